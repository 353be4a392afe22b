// Test support: a debug session on the demo project, built by our own tool
// chain and run on the in-process simulated emulator ("SIM"), with a host
// that hands every refresh and clear of the views to the models under test.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ide/link/registers/register_model.h"
#include "ide/session/debugger.h"
#include "ide/session/testing/scripted_host.h"
#include "ide/views/view_context.h"
#include "ide/workspace/project.h"
#include "sim/inproc.h"

namespace tarvik::test {

class ViewsHost : public ScriptedHost {
 public:
  std::vector<DebugViewModel*> views;
  bool refreshViews(std::uint32_t pc, int reason) override {
    ScriptedHost::refreshViews(pc, reason);
    for (DebugViewModel* v : views)
      if (!v->Refresh(pc, reason)) return false;
    return true;
  }
  void clearViews() override {
    ScriptedHost::clearViews();
    for (DebugViewModel* v : views) v->Clear();
  }
};

class DemoSession : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/viewsim.XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    std::filesystem::copy(sourceDir() + "/sample/Projects/demo", dir_ / "demo");
    const char* bin = std::getenv("KOR_BIN_DIR");
    built_ = bin && std::system(("cd '" + (dir_ / "demo").string() + "' && '" + bin +
                                 "/korasm' -88 -M -o demo main.src util.src > /dev/null")
                                    .c_str()) == 0;
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }
  static std::string sourceDir() {
    const char* s = std::getenv("KOR_SOURCE_DIR");
    return s ? s : ".";
  }

  void SetUp() override {
    ASSERT_TRUE(built_) << "the demo project did not build (KOR_BIN_DIR?)";
    const std::string root = sourceDir() + "/sample";
    ::setenv("TARVIK_ROOT", root.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    ASSERT_TRUE(ReadProject((dir_ / "demo/demo.pjt").string(), project));
    korsim::registerFreshSimPort(kModelBelo, root, project.device);
    ASSERT_TRUE(LoadDeviceDescription(device, root + "/include/dev", project.device, kModelBelo));
    link.setModel(kModelBelo);
    link.portSettings.portName = "SIM";
    link.portSettings.baudRate = 115200;
    host.session = &session;
    host.scripted.onFailure = [](const std::string& what) { ADD_FAILURE() << what; };
    d.project = &project;
    d.device = &device;
    d.startup.systemDir = root + "/System";
    d.startup.family = project.family;
    d.startup.device = project.device;
    d.startup.clockKHz = project.clockValue;
    d.startup.eosVer = project.eosVer;
    d.startup.eidVer = project.eidVer;
  }
  void TearDown() override {
    link.CloseLink();
    EXPECT_TRUE(host.scripted.allAnswered());
  }

  void start() {
    d.StartDebugging();
    ASSERT_TRUE(session.debugActive) << ::testing::PrintToString(host.messages());
    ASSERT_EQ(session.debugState(), DebugState::Halted);
  }
  // The emulator's trace write position, read as the views read it.
  int writePosition() {
    link.setCommandActive(true);
    const int p = link.ReadHistoryPointer();
    link.setCommandActive(false);
    return p < 0 ? p : p & 0x7FFF;
  }

  static inline std::filesystem::path dir_;
  static inline bool built_ = false;
  ProjectSettings project;
  RegisterModel device;
  DebugSession session;
  DebugInfo info;
  PollWaiter waiter;
  ViewsHost host;
  EmulatorLink link{waiter, &host.linkMessages};
  Debugger d{session, link, info, host};
  ViewContext ctx{link, session, info, host.scripted, &device, &project};
};

}  // namespace tarvik::test
