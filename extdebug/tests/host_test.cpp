// The library inside hosts it cannot share Qt with: it says why on standard
// error and returns, never aborting the host.
#include <dlfcn.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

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

// A host without Qt of its own, on a display nobody serves: each export says why
// and returns; the host is not aborted.
TEST(ExtDebugHost, UnreachableDisplayIsRefusedWithoutAbortingTheHost) {
  ASSERT_NE(::access("/tmp/.X11-unix/X97", F_OK), 0) << "display :97 is served here";
  const std::string home = testing::TempDir() + "tarvikdll-host-home";
  ::mkdir(home.c_str(), 0700);
  struct Case {
    std::vector<std::string> env;
    const char* said;
  } cases[] = {
      {{"DISPLAY=:97"}, "cannot open the display \":97\""},
      {{"DISPLAY=:97", "QT_QPA_PLATFORM=xcb"}, "cannot open the display \":97\""},
      {{"WAYLAND_DISPLAY=wayland-97", "XDG_RUNTIME_DIR=" + home},
       "cannot reach the Wayland display"},
      {{"QT_QPA_PLATFORM=bogus"}, "QT_QPA_PLATFORM=bogus: Qt has no platform plugin \"bogus\""},
      // eglfs without a DRM device (the case wherever tests run without one).
      {{"QT_QPA_PLATFORM=eglfs"}, "\"eglfs\" needs a display device"},
  };
  const bool drm = ::access("/dev/dri", F_OK) == 0;
  for (const Case& c : cases) {
    if (drm && c.env[0] == "QT_QPA_PLATFORM=eglfs") continue;
    for (const char* e : {"Belo_Config_View", "Belo_Config_Set"}) {
      SCOPED_TRACE(std::string(e) + " " + c.env[0]);
      std::vector<std::string> env{"HOME=" + home, "XDG_CONFIG_HOME=" + home};
      env.insert(env.end(), c.env.begin(), c.env.end());
      std::vector<char*> envp;
      for (auto& v : env) envp.push_back(v.data());
      envp.push_back(nullptr);
      std::vector<std::string> args{DISPLAY_HOST_PATH, TARVIKDLL_PATH, e};
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      const std::string errFile = home + "/stderr.txt";
      posix_spawn_file_actions_t fa;
      posix_spawn_file_actions_init(&fa);
      posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      pid_t pid = -1;
      ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()), 0);
      posix_spawn_file_actions_destroy(&fa);
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << "status " << status << (WIFSIGNALED(status) ? " (signal)" : "");
      std::string said;
      if (FILE* f = std::fopen(errFile.c_str(), "r")) {
        char buf[4096];
        said.assign(buf, std::fread(buf, 1, sizeof buf, f));
        std::fclose(f);
      }
      EXPECT_NE(said.find("tarvikdll: "), std::string::npos) << said;
      EXPECT_NE(said.find(c.said), std::string::npos) << said;
    }
  }
}

}  // namespace
