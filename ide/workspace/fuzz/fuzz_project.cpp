// Project files: reading any bytes never crashes, and what was read survives a
// save and a second read.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "ide/workspace/project.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string dir = [] {
    char t[] = "/tmp/tarvik-fuzz-pjt-XXXXXX";
    return std::string(::mkdtemp(t));
  }();
  const std::string path = dir + "/p.pjt";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  tarvik::ProjectSettings p;
  tarvik::ProjectMessages msgs;
  if (!tarvik::ReadProject(path, p, &msgs)) return 0;
  (void)tarvik::ValidateProjectFile(path);
  (void)p.HexPath();
  if (p.device.empty()) p.device = "88C9001";
  std::string err;
  if (tarvik::SaveProject(p, &err) == tarvik::SaveResult::kFailed) std::abort();
  if (tarvik::SaveFileLists(p, {}, &err) == tarvik::SaveResult::kFailed) std::abort();
  tarvik::ProjectSettings q;
  if (!tarvik::ReadProject(path, q, &msgs)) std::abort();
  if (q.device != p.device.substr(0, 16) || q.clockValue != p.clockValue || q.watches.size() != p.watches.size() ||
      q.sources.size() != p.sources.size())
    std::abort();
  return 0;
}
