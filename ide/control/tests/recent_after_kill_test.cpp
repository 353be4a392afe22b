// The real IDE, killed with SIGKILL right after it opened a project: the
// project is already on top of the recent list and is the last project, and
// what another Tarvik wrote is still there.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ide/workspace/environment.h"
#include "ide/workspace/ini.h"

namespace tarvik {
namespace {

namespace fs = std::filesystem;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::vector<std::string> RecentOf(const std::string& envFile, std::string* last = nullptr) {
  IniFile f;
  f.Load(envFile);
  std::vector<std::string> r;
  for (int i = 0; i < f.GetInt("Recent Project", "Recent count", 0); ++i)
    r.push_back(f.GetString("Recent Project", "RecentProj" + std::to_string(i)));
  if (last) *last = f.GetString("Project Information", "ProjName");
  return r;
}

TEST(RecentProjects, WrittenWhenAProjectOpensSoAKillLosesNothing) {
  const std::string bin = Env("KOR_BIN_DIR"), build = Env("KOR_BUILD_DIR"), src = Env("KOR_SOURCE_DIR");
  ASSERT_FALSE(bin.empty() || build.empty() || src.empty());
  char tmpl[] = "/tmp/recent-kill.XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  fs::copy(src + "/sample/Projects/demo", dir + "/demo", fs::copy_options::recursive);
  const std::string project = dir + "/demo/demo.pjt";
  const std::string envFile = dir + "/config/tarvik/voka.env";
  fs::create_directories(dir + "/config/tarvik");
  fs::create_directories(dir + "/home");
  std::ofstream(envFile) << "[Comm Information]\nCommPort=SIM\n[System Infomation]\nEmulator=1\n"
                            "[System Information]\nAutoSave=0\n"
                            "[Recent Project]\nRecent count=1\nRecentProj0=/p/older.pjt\n";

  // A second Tarvik opened a project of its own just before.
  EnvironmentSettings other;
  other.envFile = envFile;
  std::string err;
  ASSERT_TRUE(RecordOpenedProject(other, "/p/second.pjt", "88C9001", "kasm88", &err)) << err;

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setenv("HOME", (dir + "/home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (dir + "/state").c_str(), 1);
    ::setenv("TARVIK_ROOT", build.c_str(), 1);  // the build tree is laid out as an installation
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::string ide = bin + "/Tarvik";
    ::execl(ide.c_str(), ide.c_str(), "--no-splash", project.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  bool written = false;
  for (int i = 0; i < 600 && !written; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto r = RecentOf(envFile);
    written = !r.empty() && r.front() == project;
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, WNOHANG), 0) << "the IDE ended by itself";
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(written) << "the recent list did not get the opened project";

  std::string last;
  EXPECT_EQ(RecentOf(envFile, &last), (std::vector<std::string>{project, "/p/second.pjt", "/p/older.pjt"}));
  EXPECT_EQ(last, project);
  IniFile f;
  ASSERT_TRUE(f.Load(envFile));
  EXPECT_EQ(f.GetString("Comm Information", "CommPort"), "SIM");  // the rest as it was
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tarvik
