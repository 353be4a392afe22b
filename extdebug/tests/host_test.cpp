// The library inside hosts it cannot share Qt with: it says why on standard
// error and returns, never aborting the host.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <thread>

namespace {

using Export = void (*)();

Export load(const char* name) {
  void* lib = dlopen(TARVIKDLL_PATH, RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(lib, nullptr) << dlerror();
  return lib ? reinterpret_cast<Export>(dlsym(lib, name)) : nullptr;
}

TEST(ExtDebugHost, ApplicationWithoutWindowsIsRefused) {
  int argc = 1;
  char name[] = "host";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  for (const char* e : {"Belo_Config_View", "Belo_Config_Set"}) {
    Export f = load(e);
    ASSERT_NE(f, nullptr);
    testing::internal::CaptureStderr();
    f();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("no windows"), std::string::npos) << e;
  }
  // From another thread than the application's: refused as well, for the same reason first.
  Export set = load("Belo_Config_Set");
  testing::internal::CaptureStderr();
  std::thread([set] { set(); }).join();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("tarvikdll:"), std::string::npos);
}

}  // namespace
