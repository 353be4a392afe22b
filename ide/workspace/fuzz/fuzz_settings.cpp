// The environment file: any content loads with sane values and saves.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "ide/workspace/environment.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string dir = [] {
    char t[] = "/tmp/tarvik-fuzz-env-XXXXXX";
    std::string d = ::mkdtemp(t);
    std::filesystem::create_directories(d + "/root/bin");
    std::filesystem::create_directories(d + "/config");
    return d;
  }();
  {
    std::ofstream out(dir + "/config/voka.env", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  tarvik::EnvironmentPaths paths{dir + "/root", dir + "/config", true};
  tarvik::EnvironmentSettings e = tarvik::LoadEnvironment(paths);
  if (e.recentProjects.size() > 8 || e.utilities.size() > 10 || e.emulator < 0 || e.emulator > 3) std::abort();
  if (e.baudrate != 19200 && e.baudrate != 38400 && e.baudrate != 57600 && e.baudrate != 115200) std::abort();
  (void)e.DevicePathOf(e.commPort);
  if (!tarvik::SaveEnvironment(e)) std::abort();
  tarvik::EnvironmentSettings again = tarvik::LoadEnvironment(paths);
  if (again.commPort != e.commPort || again.recentProjects != e.recentProjects || again.tabSize != e.tabSize)
    std::abort();
  return 0;
}
