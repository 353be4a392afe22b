#include "ide/workspace/sysversions.h"

#include "ide/workspace/environment.h"
#include "ide/workspace/ini.h"
#include "ide/workspace/paths.h"

namespace tarvik {

std::string NewestSystemFileVersion(const std::string& systemDir, const std::string& prefix) {
  auto names = ListMatching(systemDir, prefix + "???.dat");
  if (names.empty()) return "";
  // Example: prefix "Eos8" and last name "Eos8105.dat" give "105".
  return names.back().substr(prefix.size(), 3);
}

std::string VersionForDisplay(const std::string& version) {
  auto n = ParseInt(version);
  // A non-number or negative version is returned as stored.
  if (!n || *n < 0) return version;
  // The hundreds form the whole part and the rest is always two digits: 105 gives "1.05", 7 gives
  // "0.07".
  std::string s = std::to_string(*n / 100) + ".";
  int frac = *n % 100;
  s += static_cast<char>('0' + frac / 10);
  s += static_cast<char>('0' + frac % 10);
  return s;
}

void DetermineSystemVersions(int model, const std::string& systemDir, ProjectSettings& p,
                             SystemFilePrefixes& prefixes, ProjectMessages* msgs) {
  if (model == kEmuDorn) return;  // the Dorn emulator settles its files itself
  if (model == kEmuArdo) {
    p.eosVer = "100";
    p.eidVer = "100";
    return;
  }
  if (!prefixes.eos.empty() && !prefixes.eid.empty()) {
    bool ok = true;
    if (!p.eosFlg) {
      std::string v = NewestSystemFileVersion(systemDir, prefixes.eos);
      if (v.empty()) ok = false;
      else p.eosVer = v;
    }
    if (ok && !p.eidFlg) {
      std::string v = NewestSystemFileVersion(systemDir, prefixes.eid);
      if (v.empty()) ok = false;
      else p.eidVer = v;
    }
    if (ok) return;
    // The family-based names are used from now on.
    prefixes.eos.clear();
    prefixes.eid.clear();
  }
  bool kor4 = EqualsNoCase(p.family, "KOR4");
  std::string eos = kor4 ? "Eos4" : model == kEmuCirro ? "Eos68" : "Eos8";
  std::string eid = kor4 ? "Eid4" : model == kEmuCirro ? "Eid68" : "Eid8";
  if (!p.eosFlg) {
    std::string v = NewestSystemFileVersion(systemDir, eos);
    if (v.empty()) {
      if (msgs) msgs->push_back({"", "Cannot find EOS file..."});
      return;
    }
    p.eosVer = v;
  }
  if (!p.eidFlg) {
    std::string v = NewestSystemFileVersion(systemDir, eid);
    if (v.empty()) {
      if (msgs) msgs->push_back({"", "Cannot find EID file..."});
      return;
    }
    p.eidVer = v;
  }
}

}  // namespace tarvik
