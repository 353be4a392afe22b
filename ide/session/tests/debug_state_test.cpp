// The debug states' menu enabling and the command frame.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>
#include <stdexcept>

#include "ide/session/command_frame.h"
#include "ide/session/debug_state.h"
#include "ide/link/registers/register_model.h"
#include "ide/link/emulator_link.h"

namespace tarvik {
namespace {

// Fails the test when an item appears twice, so a later lookup cannot hide a duplicate behind its
// last value.
std::map<std::string, bool> asMap(const Enabling& e) {
  std::map<std::string, bool> m;
  for (const auto& [k, v] : e) {
    EXPECT_EQ(m.count(k), 0u) << "item listed twice: " << k;
    m[k] = v;
  }
  return m;
}

// Reference rows: state 0, 1, 2 (models 1-3), 2 (model 0), 3-5. '-' leaves the item.
struct Row {
  const char* item;
  const char* cols;
};
const Row kStateTable[] = {
    {"StartDebugging1", "1100" "0"},
    {"Download1", "0100" "0"},
    {"FileforDownload1", "0100" "0"},
    {"StopDebugging1", "0011" "0"},
    {"Run1", "0011" "0"},
    {"Reset1", "0011" "0"},
    {"ResetandRun1", "0011" "0"},
    {"Step1", "0011" "0"},
    {"Continue1", "0011" "0"},
    {"Stop1", "0000" "1"},
    {"GotoCursor1", "0011" "0"},
    {"SkiptoCursor1", "0011" "0"},
    {"CodeBreakpointRun1", "0011" "0"},
    {"ContinueCodeBPRun1", "0011" "0"},
    {"RealTimeWatch1", "0011" "0"},
    {"RealTimeWatch2", "0011" "0"},
    {"StepOver1", "001-" "0"},
    {"GotoReturn1", "001-" "0"},
    {"DataBreakpointRun1", "001-" "0"},
    {"Trace2", "001-" "0"},
    {"TraceSetting1", "001-" "0"},
    {"DataBreakpointSetting1", "001-" "0"},
    {"TimerSetting1", "001-" "0"},
    {"GotoLabel1", "001-" "0"},
    {"GotoAddress1", "001-" "0"},
    {"SkiptoAddress1", "001-" "0"},
    {"Trace1", "001-" "0"},
    {"TimerRun1", "001-" "0"},
    {"cbEmulator", "1100" "0"},
    {"RecentProj", "1100" "0"},
    {"CodeCoverage1", "1111" "0"},
};

TEST(StateEnabling, EveryStateAndModelFollowsTheTable) {
  for (int state = 0; state <= 5; ++state) {
    for (int model = 0; model <= 3; ++model) {
      auto m = asMap(StateEnabling(static_cast<std::uint8_t>(state), model));
      // Picks the table column: state 2 on model 0 reads column 3, state 2 on models 1 to 3 reads
      // column 2, and states 3, 4 and 5 all read column 4.
      int col = state == 0 ? 0 : state == 1 ? 1 : state == 2 ? (model == 0 ? 3 : 2) : 4;
      size_t listed = 0;
      for (const Row& r : kStateTable) {
        char want = r.cols[col];
        SCOPED_TRACE(std::string(r.item) + " state " + std::to_string(state) + " model " +
                     std::to_string(model));
        // A '-' item must be absent from the enabling, not merely disabled.
        if (want == '-') {
          EXPECT_EQ(m.count(r.item), 0u);
        } else {
          ++listed;
          ASSERT_EQ(m.count(r.item), 1u);
          EXPECT_EQ(m[r.item], want == '1');
        }
      }
      // Only non-'-' items are counted, so any item outside the table makes the sizes differ.
      EXPECT_EQ(m.size(), listed) << "items beyond the table";
    }
  }
  // States above 5 produce no enabling at all, including the out-of-range 200.
  for (std::uint8_t s : {6, 7, 200}) EXPECT_TRUE(StateEnabling(s, 1).empty());
}

TEST(ModelEnabling, FullModelsEnableAndArdoDisables) {
  const char* common[] = {"UserDefined1", "SendingProblems1", "System1", "StepCount1",
                          "CountcodeBPRun1", "Disassembly1", "Trace1", "TimerRun1", "Watch1",
                          "GotoReturn1"};
  for (int model = 0; model <= 3; ++model) {
    SCOPED_TRACE(model);
    ModelMenus mm = ModelEnabling(model);
    auto m = asMap(mm.enabling);
    // Model 0 disables the shared items and every other model enables them. PROM1 is off only on
    // model 3.
    for (const char* c : common) EXPECT_EQ(m.at(c), model != 0) << c;
    EXPECT_EQ(m.at("PROM1"), model != 3);
    EXPECT_EQ(mm.showUtilities, model != 0);
    for (const char* c : {"GotoLabel1", "GotoAddress1", "SkiptoAddress1"}) {
      // The label and address items are listed, disabled, only for model 0; full models leave them
      // out.
      if (model == 0) EXPECT_FALSE(m.at(c));
      else EXPECT_EQ(m.count(c), 0u);
    }
  }
}

TEST(ViewMenuEnabling, DeviceAndModelLimits) {
  struct Case {
    bool on;
    int model;
    bool ctl, stack;
    bool wantCtl, wantStack, wantWatch, wantMemory;
  } cases[] = {
      {true, 1, true, true, true, true, true, true},
      {true, 1, false, false, false, false, true, true},
      {true, 0, true, true, true, true, false, true},  // Ardo has no watch
      {false, 2, true, true, false, false, false, false},
  };
  // Watch and Disassembly share one expectation. With the views off, everything but Environment's
  // own flag reads false, Memory included.
  for (const auto& c : cases) {
    auto m = asMap(ViewMenuEnabling(c.on, c.model, c.ctl, c.stack));
    EXPECT_EQ(m.at("ControlRegisters1"), c.wantCtl);
    EXPECT_EQ(m.at("StackRegisters1"), c.wantStack);
    EXPECT_EQ(m.at("Watch1"), c.wantWatch);
    EXPECT_EQ(m.at("Disassembly1"), c.wantWatch);
    EXPECT_EQ(m.at("Memory1"), c.wantMemory);
    EXPECT_EQ(m.at("Environment1"), c.on);
  }
}

// The control and stack items follow the groups the device has, not merely a
// loaded device.
TEST(ViewMenuEnabling, ControlAndStackFollowTheDeviceGroups) {
  RegisterModel full;
  // The device has three groups: group 1, the control group, with two entries, and group 2, the
  // stack group, with one.
  full.groups.resize(3);
  full.groups[1].entries.resize(2);
  full.groups[2].entries.resize(1);
  full.controlGroup = 1;
  full.stackGroup = 2;
  RegisterModel bare = full;  // working registers only
  bare.controlGroup = bare.stackGroup = -1;
  // The cases make the two groups differ: a stack group with no entries still enables its item,
  // while an empty control group disables its item.
  RegisterModel emptyStack = full;  // as described: its rows come from the stack pointer
  emptyStack.groups[2].entries.clear();
  RegisterModel emptyControl = full;
  emptyControl.groups[1].entries.clear();
  struct Case {
    const char* what;
    const RegisterModel* device;
    bool ctl, stack;
  } cases[] = {
      {"no device", nullptr, false, false},
      {"both groups", &full, true, true},
      {"neither group", &bare, false, false},
      {"stack group without registers", &emptyStack, true, true},
      {"control group without registers", &emptyControl, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const DeviceViewGroups g = ViewGroupsOf(c.device);
    auto m = asMap(ViewMenuEnabling(true, 1, g.control, g.stack));
    EXPECT_EQ(m.at("ControlRegisters1"), c.ctl);
    EXPECT_EQ(m.at("StackRegisters1"), c.stack);
    EXPECT_TRUE(m.at("WorkingRegisters1"));
  }
}

TEST(DotCounter, GrowsAndWrapsAfterFifty) {
  DotCounter d;
  d.start("Run");
  EXPECT_EQ(d.tick(), "Run.");
  // Ticks 2 to 50 only grow the dots. The 51st tick wraps back to a single dot.
  for (int i = 2; i <= 50; ++i) d.tick();
  EXPECT_EQ(d.count(), 50);
  EXPECT_EQ(d.tick(), "Run.");
}


// ---- the command frame

struct Host : FrameHost {
  DebugSession* s = nullptr;
  std::vector<std::string> log;
  bool rebuildAnswer = true;
  bool viewsOn = true, busy = false, dots = false;
  std::string status;
  void applyDebugState() override { log.push_back("state " + std::to_string(s->state)); }
  void enableViewMenus(bool on) override {
    viewsOn = on;
    s->viewsLocked = !on;
  }
  void setBusyCursor(bool on) override { busy = on; }
  void setCommandStatus(const std::string& t) override { status = t; }
  void startDots(bool on) override { dots = on; }
  bool askRebuild() override {
    log.push_back("ask rebuild");
    return rebuildAnswer;
  }
  void showCurrentLine() override { log.push_back("current line"); }
  void reportCommandError(const std::string& w) override { log.push_back("error " + w); }
};

// Each test starts from an active, halted session. `host.s` must point at the session before any
// Run, because Host dereferences it in applyDebugState and enableViewMenus.
struct FrameFixture : ::testing::Test {
  FakeClockWaiter waiter;
  EmulatorLink link{waiter};
  DebugSession session;
  Host host;
  CommandFrame frame{session, link, host};
  FrameFixture() {
    host.s = &session;
    session.debugActive = true;
    session.set(DebugState::Halted);
  }
};

TEST_F(FrameFixture, PreconditionsKeepACommandFromStarting) {
  struct Case {
    bool debugActive, rebuildPending, rebuildAnswer, commandActive, needsSession;
    bool runs;
  } cases[] = {
      {false, false, true, true, true, false},   // no session: also clears the busy flag
      {false, false, true, false, false, true},  // a command that needs no session
      {true, true, false, false, true, false},   // rebuild question cancelled
      {true, true, true, false, true, true},
      {true, false, true, true, true, false},    // another command is running
  };
  for (const auto& c : cases) {
    // Each case sets the session, the rebuild answer and the link's busy flag itself, and frees
    // the link at the end so the next case starts idle.
    session.debugActive = c.debugActive;
    session.rebuildPending = c.rebuildPending;
    host.rebuildAnswer = c.rebuildAnswer;
    link.setCommandActive(c.commandActive);
    bool ran = false;
    // The third field of the command carries the case's needsSession. `ran` shows whether the body
    // ran, separately from what Run returned.
    bool started = frame.Run({"Run", DebugState::FreeRunning, c.needsSession, false}, [&] { ran = true; });
    EXPECT_EQ(started, c.runs);
    EXPECT_EQ(ran, c.runs);
    // A refused command without a session clears the link's busy flag, even when the flag was set
    // before the call.
    if (!c.debugActive && c.needsSession) {
      EXPECT_FALSE(link.commandActive());
    }
    link.setCommandActive(false);
  }
}

TEST_F(FrameFixture, SecondCommandDuringAWaitReturnsAndStopEndsTheLoop) {
  int iterations = 0, secondRan = 0, waitsSeen = 0;
  bool secondStarted = true;
  std::vector<std::string> statusDuring;
  // The hook runs inside every waitFor of the loop. The second wait tries a nested command and the
  // fourth presses Stop.
  waiter.onEvents = [&] {
    ++waitsSeen;
    if (waitsSeen == 2) {
      // A handler running inside the wait: another command is refused at once.
      secondStarted = frame.Run({"Reset"}, [&] { ++secondRan; });
    }
    if (waitsSeen == 4) frame.StopLoop();  // the Stop button
  };
  bool started = frame.Run({"Continue Single step", DebugState::Stepping, true, true}, [&] {
    // The cap of 100 only guards against a Stop that never ends the loop. With Stop pressed in the
    // fourth wait, the next Running check fails, leaving `iterations` at 4.
    while (frame.Running(DebugState::Stepping) && iterations < 100) {
      ++iterations;
      EXPECT_TRUE(link.commandActive());
      EXPECT_TRUE(session.viewsLocked);
      statusDuring.push_back(host.status);
      link.waiter().waitFor(100, -1);
    }
  });
  EXPECT_TRUE(started);
  EXPECT_FALSE(secondStarted);
  EXPECT_EQ(secondRan, 0);
  EXPECT_EQ(iterations, 4);  // ended at the first check after Stop
  // The command's status text is shown from its first iteration on.
  EXPECT_EQ(statusDuring.front(), "Continue Single step");
  // End step.
  EXPECT_EQ(session.debugState(), DebugState::Halted);
  EXPECT_FALSE(link.commandActive());
  EXPECT_FALSE(session.viewsLocked);
  EXPECT_EQ(host.status, "Ready");
  EXPECT_FALSE(host.busy);
  EXPECT_FALSE(host.dots);
  // The end step finishes by showing the current line.
  EXPECT_EQ(host.log.back(), "current line");
}

// Single Step and Step Over have no status text: panel 3 keeps what it
// showed during the whole command (a long multi-step must not look idle),
// and the end step writes "Ready" as for every command.
TEST_F(FrameFixture, ACommandWithoutStatusTextLeavesThePanel) {
  host.status = "Ready";
  std::string during = "?";
  // An empty status text leaves whatever the panel already showed; the second Run checks this with
  // a text other than "Ready".
  EXPECT_TRUE(frame.Run({"", DebugState::Stepping}, [&] { during = host.status; }));
  EXPECT_EQ(during, "Ready");
  host.status = "Go to cursor";
  EXPECT_TRUE(frame.Run({"", DebugState::WaitingForBreak}, [&] { during = host.status; }));
  EXPECT_EQ(during, "Go to cursor");
  EXPECT_EQ(host.status, "Ready");
}

TEST_F(FrameFixture, EndStepRunsAfterAnExceptionAndAfterTheSessionWasStopped) {
  // The frame catches the exception, reports it as "error " plus its message, still runs the end
  // step and returns true.
  EXPECT_TRUE(frame.Run({"Run", DebugState::FreeRunning}, [] { throw std::runtime_error("port gone"); }));
  EXPECT_EQ(session.debugState(), DebugState::Halted);
  EXPECT_FALSE(link.commandActive());
  EXPECT_NE(std::find(host.log.begin(), host.log.end(), "error port gone"), host.log.end());

  // The link failed and the session was stopped inside the command.
  EXPECT_TRUE(frame.Run({"Single step"}, [&] {
    // This simulates the stopping code inside a command. The end step leaves the state and status
    // it set, but still unlocks the link, the views and the cursor.
    session.debugActive = false;
    session.set(DebugState::Online);
    host.status = "Stopped";
  }));
  EXPECT_EQ(session.debugState(), DebugState::Online);  // left as the stopping code set it
  EXPECT_EQ(host.status, "Stopped");
  EXPECT_FALSE(link.commandActive());  // but nothing stays locked
  EXPECT_FALSE(session.viewsLocked);
  EXPECT_FALSE(host.busy);
}

}  // namespace
}  // namespace tarvik
