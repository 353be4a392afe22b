/*
 * Turns the programmer's device list text into ProgrammerDevice records. Lines are trimmed, short
 * and '/' lines are dropped, and the rest are upper-cased and sorted before each is split into
 * fields and parsed. A field that fails to parse leaves that member at 0 and adds one message to
 * the optional `problems` list. LoadDeviceList locates the file without regard to case and returns
 * an empty list when it is missing or unreadable.
 */
#include "ide/workspace/devicelist.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "ide/workspace/ini.h"
#include "ide/workspace/paths.h"
#include "ide/workspace/project.h"

namespace tarvik {

// An unknown word, including an empty one, gives 0, the same code as OTP.
int MemoryTypeCode(std::string_view w) {
  std::string u = ToUpper(Trim(w));
  if (u == "SOTP" || u == "OTP") return 0;
  if (u == "MTP" || u == "SMTP") return 1;
  if (u == "POTP") return 2;
  if (u == "HFLASH") return 3;
  if (u == "FFLASH") return 4;
  if (u == "EPROM") return 5;
  if (u == "EEPROM") return 6;
  return 0;
}

namespace {

// The whole string must be hex digits. The unsigned result is stored as int32_t, so values above
// 7FFFFFFF come out negative, and on failure `out` is left unchanged.
bool ParseHex(const std::string& s, int32_t* out) {
  uint32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

// Stores tenths, rounded: "5" gives 50 and "4.75" gives 48. Values larger than 1e6 in magnitude
// are refused, which keeps the result within int32_t.
bool ParseTenths(const std::string& s, int32_t* out) {
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  if (s.empty() || end != s.c_str() + s.size() || !std::isfinite(v) || std::fabs(v) > 1e6) return false;
  *out = static_cast<int32_t>(std::lround(v * 10.0));
  return true;
}

}  // namespace

std::vector<ProgrammerDevice> ParseDeviceList(std::string_view text, std::vector<std::string>* problems) {
  std::vector<std::string> lines;
  size_t pos = 0;
  // Using <= processes the last line even when it has no trailing newline.
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string line = Trim(text.substr(pos, nl - pos));
    pos = nl + 1;
    if (line.size() <= 6 || line[0] == '/') continue;
    lines.push_back(ToUpper(line));
  }
  std::sort(lines.begin(), lines.end());
  std::vector<ProgrammerDevice> r;
  for (const std::string& line : lines) {
    auto f = SplitFields(line, 0);  // further fields are ignored
    // Missing fields are padded with "0", so a short line parses without problem messages.
    if (f.size() < 7) f.resize(7, "0");
    ProgrammerDevice d;
    d.name = f[0].size() > 20 ? f[0].substr(0, 20) : f[0];
    d.memoryType = MemoryTypeCode(f[1]);
    auto bad = [&](const char* what, const std::string& v) {
      if (problems) problems->push_back(d.name + ": bad " + what + " \"" + v + "\"");
    };
    // The extra number is read only for memory types 5 and 6 (EPROM and EEPROM).
    if (d.memoryType == 5 || d.memoryType == 6) {
      auto n = ParseInt(f[2]);
      if (n) d.extra = *n;
      else bad("number", f[2]);
    }
    if (!ParseTenths(f[3], &d.vccTenths)) bad("Vcc", f[3]);
    if (!ParseTenths(f[4], &d.vppTenths)) bad("Vpp", f[4]);
    if (!ParseHex(f[5], &d.startAddress)) bad("start address", f[5]);
    if (!ParseHex(f[6], &d.endAddress)) bad("end address", f[6]);
    r.push_back(std::move(d));
  }
  return r;
}

std::vector<ProgrammerDevice> LoadDeviceList(const std::string& installRoot, std::vector<std::string>* problems) {
  // A file that is not found gives an empty list with no problem message.
  std::string path = FindFileNoCase(JoinPath(installRoot, "include/dev/DeviceList.dat"));
  std::string bytes, err;
  if (path.empty()) return {};
  if (!ReadFileBytes(path, &bytes, &err)) {
    if (problems) problems->push_back(err);
    return {};
  }
  return ParseDeviceList(bytes, problems);
}

}  // namespace tarvik
