/*
 * Fills and applies the dialog for the system file versions of EOS and EID. Versions are found
 * from files named prefix plus three digits plus ".dat", shown through VersionForDisplay, and
 * written back to the project in three-digit form through VersionFromDisplay. The prefixes come
 * from the caller, or else from the project's family and the emulator model.
 */
#include "ide/programming/rom/system_versions.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "ide/workspace/environment.h"
#include "ide/workspace/ini.h"
#include "ide/workspace/paths.h"

namespace tarvik {

std::vector<std::string> SystemFileVersions(const std::string& systemDir,
                                            const std::string& prefix) {
  std::vector<int> versions;
  for (const std::string& name : ListMatching(systemDir, prefix + "*.dat")) {
    // Exactly three digits must follow the prefix; for example "Eos8120.dat" yields 120, which is
    // shown from "120".
    if (name.size() < prefix.size() + 3) continue;
    std::string digits = name.substr(prefix.size(), 3);
    if (!std::all_of(digits.begin(), digits.end(),
                     [](unsigned char c) { return std::isdigit(c) != 0; }))
      continue;
    versions.push_back(std::atoi(digits.c_str()));
  }
  std::sort(versions.begin(), versions.end());
  versions.erase(std::unique(versions.begin(), versions.end()), versions.end());
  std::vector<std::string> out;
  char buf[16];
  for (int v : versions) {
    // Restores the leading zeros that atoi dropped.
    std::snprintf(buf, sizeof buf, "%03d", v);
    out.push_back(VersionForDisplay(buf));
  }
  return out;
}

SystemVersionsForm SystemVersionsOnShow(int model, const std::string& systemDir,
                                        const ProjectSettings& project,
                                        const SystemFilePrefixes& prefixes) {
  SystemVersionsForm f;
  std::string eos, eid;
  // Both prefixes are needed to use the caller's; otherwise the KOR4 family wins over the model.
  if (!prefixes.eos.empty() && !prefixes.eid.empty()) {
    eos = prefixes.eos;
    eid = prefixes.eid;
  } else {
    bool kor4 = EqualsNoCase(project.family, "KOR4");
    eos = kor4 ? "Eos4" : model == kEmuCirro ? "Eos68" : "Eos8";
    eid = kor4 ? "Eid4" : model == kEmuCirro ? "Eid68" : "Eid8";
  }
  f.eosVersions = SystemFileVersions(systemDir, eos);
  f.eidVersions = SystemFileVersions(systemDir, eid);
  f.eosText = VersionForDisplay(project.eosVer);
  f.eidText = VersionForDisplay(project.eidVer);
  f.eosSelect = project.eosFlg != 0;
  f.eidSelect = project.eidFlg != 0;
  return f;
}

// Choosing new clears the fixed-version flag and takes the highest listed version, since the list
// is sorted ascending; an empty list leaves the text as it was.
void SystemVersionsChooseNew(SystemVersionsForm& form, bool eos) {
  auto& list = eos ? form.eosVersions : form.eidVersions;
  (eos ? form.eosSelect : form.eidSelect) = false;
  if (!list.empty()) (eos ? form.eosText : form.eidText) = list.back();
}

std::optional<std::string> VersionFromDisplay(const std::string& text) {
  std::string t = text;
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
  size_t b = t.find_first_not_of(" \t");
  if (b == std::string::npos) return std::nullopt;
  t = t.substr(b);
  char* end = nullptr;
  double v = std::strtod(t.c_str(), &end);
  // Rejects text that is not a number, has trailing characters, is not finite, or falls outside 0
  // to below 1000. For example "1.20" gives 120, stored as "120", and "0.5" gives "050".
  if (end == t.c_str() || *end != '\0' || !std::isfinite(v) || v < 0 || v >= 1000) return std::nullopt;
  long n = std::lround(v * 100);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%03ld", n);
  return std::string(buf);
}

// Both flags are always written; a version text that does not parse leaves the project's version
// unchanged.
void SystemVersionsApply(const SystemVersionsForm& form, ProjectSettings& project) {
  project.eosFlg = form.eosSelect ? 1 : 0;
  project.eidFlg = form.eidSelect ? 1 : 0;
  if (auto v = VersionFromDisplay(form.eosText)) project.eosVer = *v;
  if (auto v = VersionFromDisplay(form.eidText)) project.eidVer = *v;
}

}  // namespace tarvik
