// Settings files: parsing never fails, an untouched document serializes to the
// same bytes, and edits keep the document readable.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ide/workspace/ini.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  tarvik::IniFile f = tarvik::IniFile::Parse(bytes);
  if (f.Serialize() != bytes) std::abort();
  for (const std::string& s : f.Sections()) {
    for (const auto& [k, v] : f.Entries(s)) {
      (void)f.GetInt(s, k, 0);
      (void)f.GetBool(s, k, false);
    }
  }
  // Edit with names taken from the input, then read the values back.
  std::string sec = size > 4 ? bytes.substr(0, 4) : "S";
  std::string key = size > 8 ? bytes.substr(4, 4) : "K";
  if (sec.find_first_of("[]\r\n") != std::string::npos || key.find_first_of("=;#[\r\n") != std::string::npos)
    return 0;
  if (tarvik::Trim(sec) != sec || tarvik::Trim(key) != key || sec.empty() || key.empty()) return 0;
  f.Set(sec, key, "value");
  f.ClearSection("Project Information");
  f.Set("Project Information", "Device", "88C9001");
  tarvik::IniFile g = tarvik::IniFile::Parse(f.Serialize());
  if (g.Get(sec, key) != std::optional<std::string>("value") && !tarvik::EqualsNoCase(sec, "Project Information"))
    std::abort();
  if (g.Get("Project Information", "Device") != std::optional<std::string>("88C9001")) std::abort();
  return 0;
}
