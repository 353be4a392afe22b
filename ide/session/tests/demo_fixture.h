// Test support: a gtest fixture with a debug session on the demo project over
// the simulated emulator. Header-only because it registers the simulator's
// port: test programs that include it link korsim_inproc themselves.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "ide/session/testing/demo_session.h"
#include "ide/session/testing/scripted_host.h"
#include "sim/inproc.h"

namespace tarvik::test {

// Where the start-up's messages go: to the host's prompts, as the IDE shows
// them, or only into a record, for tests that provoke link failures on purpose.
enum class LinkMessages { AsPrompts, Recorded };

// The demo is built once per test suite; every test gets a fresh SIM port, a
// link pointed at it and a Debugger wired to the project, not yet started.
template <class Host = ScriptedHost, class Waiter = PollWaiter, LinkMessages kMessages = LinkMessages::AsPrompts>
class DemoSessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { demo_ = BuildDemo("demosim"); }
  static void TearDownTestSuite() { demo_.remove(); }

  void SetUp() override {
    ASSERT_TRUE(demo_.ok()) << demo_.error;
    root = SampleRoot();
    UseSampleInstallation(root, demo_.dir / "config");
    projectPath = demo_.projectFile();
    const std::string opened =
        OpenDemoProject(projectPath, root, korsim::registerFreshSimPort, project, device, link);
    ASSERT_EQ(opened, "");
    host.scripted.onFailure = [](const std::string& what) { ADD_FAILURE() << what; };
    WireDebugger(d, host, session, project, device, root);
    if (kMessages == LinkMessages::Recorded) d.startupPrompts = &recordedMessages;
  }
  void TearDown() override {
    link.CloseLink();
    EXPECT_TRUE(host.scripted.allAnswered()) << "prompts left unanswered";
  }

  // The IDE's way in: Start Debugging, settled halted.
  void start() {
    d.StartDebugging();
    ASSERT_TRUE(session.debugActive) << ::testing::PrintToString(host.messages());
    ASSERT_EQ(session.debugState(), DebugState::Halted);
  }
  // A session started below the Debugger, halted at the reset address.
  void startDirect(int* pc = nullptr) {
    const std::string started = StartDemoDirect(link, project, device, root, info, host.scripted, session, pc);
    ASSERT_EQ(started, "");
  }

  static std::filesystem::path demoDir() { return demo_.demoDir(); }
  static const DemoBuild& demo() { return demo_; }

  static inline DemoBuild demo_;
  std::string root, projectPath;
  ProjectSettings project;
  RegisterModel device;
  DebugSession session;
  DebugInfo info;
  Waiter waiter;
  Host host;
  ScriptedPrompts recordedMessages;  // the start-up's messages when Recorded
  EmulatorLink link{waiter};
  Debugger d{session, link, info, host};
};

}  // namespace tarvik::test
