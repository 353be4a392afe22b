// Project files: any bytes read without a crash, and what was read survives
// writing the sections back and reading them again (in memory; the file
// operations themselves are covered by the unit tests).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ide/workspace/ini.h"
#include "ide/workspace/project.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = "/nonexistent-fuzz/proj/p.pjt";
  tarvik::IniFile f = tarvik::IniFile::Parse(std::string(reinterpret_cast<const char*>(data), size));
  tarvik::ProjectSettings p;
  tarvik::ProjectMessages msgs;
  tarvik::ReadProjectSections(f, path, p, &msgs);
  (void)p.HexPath();
  (void)p.ListPath();
  tarvik::WriteProjectSections(f, p);
  tarvik::WriteFileListSections(f, p);
  tarvik::IniFile g = tarvik::IniFile::Parse(f.Serialize());
  tarvik::ProjectSettings q;
  tarvik::ReadProjectSections(g, path, q, &msgs);
  if (q.device != p.device || q.family != p.family || q.clockValue != p.clockValue ||
      q.eosVer != p.eosVer || q.watches.size() != p.watches.size() || q.sources.size() != p.sources.size() ||
      q.libraries.size() != p.libraries.size() || q.includes.size() != p.includes.size())
    std::abort();
  for (size_t i = 0; i < p.sources.size(); ++i)
    if (q.sources[i].openFlag != p.sources[i].openFlag || q.sources[i].includeCount != p.sources[i].includeCount)
      std::abort();
  for (size_t i = 0; i < p.watches.size(); ++i)
    if (q.watches[i].address != p.watches[i].address || q.watches[i].kind != p.watches[i].kind) std::abort();
  return 0;
}
