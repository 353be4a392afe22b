// The environment file: any content reads with sane values, and what was read
// survives writing it back and reading again (in memory; the file handling is
// covered by the unit tests).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ide/workspace/environment.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tarvik::IniFile f = tarvik::IniFile::Parse(std::string(reinterpret_cast<const char*>(data), size));
  tarvik::EnvironmentSettings e;
  tarvik::ReadEnvironmentFile(f, e);
  if (e.recentProjects.size() > 8 || e.utilities.size() > 10 || e.emulator < 0 || e.emulator > 3) std::abort();
  if (e.baudrate != 19200 && e.baudrate != 38400 && e.baudrate != 57600 && e.baudrate != 115200) std::abort();
  (void)e.DevicePathOf(e.commPort);
  tarvik::WriteEnvironmentFile(f, e);
  tarvik::EnvironmentSettings again;
  tarvik::ReadEnvironmentFile(tarvik::IniFile::Parse(f.Serialize()), again);
  if (again.commPort != e.commPort || again.recentProjects != e.recentProjects || again.tabSize != e.tabSize ||
      again.devName != e.devName || again.editorClr != e.editorClr || again.fontName != e.fontName ||
      again.windowState != e.windowState)
    std::abort();
  return 0;
}
