// Breakpoint runs against the simulated emulator on the demo project built by
// korasm: pass counts of code and data breakpoints, the repeating run, Stop
// in the middle of a run, and a link that goes while the target runs.
#include <gtest/gtest.h>

#include <functional>

#include <unistd.h>

#include "ide/session/command_table.h"
#include "ide/session/tests/demo_fixture.h"

namespace tarvik {
namespace {

namespace fs = std::filesystem;

// Lets a test act in the middle of a wait of the link (the user pressing Stop,
// the emulator going away).
class HookWaiter : public PollWaiter {
 public:
  std::function<void()> onWait;
  void waitFor(int ms, int fd) override {
    PollWaiter::waitFor(ms, fd);
    if (onWait) onWait();
  }
};

// Link failures provoked on purpose are recorded, not shown as messages.
class FlagsSim : public test::DemoSessionTest<ScriptedHost, HookWaiter, test::LinkMessages::Recorded> {
 protected:
  void SetUp() override {
    DemoSessionTest::SetUp();
    if (HasFatalFailure()) return;
    mainPath = (demoDir() / "main.src").string();
    int pc = -1;
    startDirect(&pc);
    ASSERT_EQ(pc, 0x0020);  // reset, stepped onto main
  }
  void TearDown() override {
    waiter.onWait = nullptr;
    DemoSessionTest::TearDown();
  }

  // A working register of the demo (r4 the pattern index, r5 the pattern).
  int workReg(int n) {
    ActiveScope busy(link);
    return link.ReadRegisterValue(static_cast<std::uint16_t>(0xC0 + n), 2).value_or(-1);
  }

  void expectHalted(const char* what) {
    EXPECT_EQ(session.state, 2) << what;
    EXPECT_TRUE(session.debugActive) << what;
    EXPECT_FALSE(link.commandActive()) << what;
    EXPECT_EQ(host.status, "Ready") << what;
    EXPECT_TRUE(host.viewsEnabled) << what;
  }

  std::string mainPath;
};

TEST_F(FlagsSim, CodeBreakpointOnALineInsideTheLoopWithPassCounts) {
  // main.src:14 "ld LED_PORT, r5", right after the call that advances r4.
  ASSERT_TRUE(d.AddFlagAtLine(mainPath, 13, 17, kBreakPoint));
  ASSERT_EQ(d.flags.size(), 1u);
  EXPECT_EQ(d.flags[0].address, 0x0027u);
  const struct {
    int count;
    int r4;
  } runs[] = {{1, 1}, {3, 4}, {1, 5}};
  for (const auto& run : runs) {
    d.run.breakPassCount = run.count;
    d.CodeBreakpointRun();
    EXPECT_EQ(workReg(4), run.r4) << "count " << run.count;
    EXPECT_EQ(session.currentPC, 0x0027) << "count " << run.count;
    EXPECT_EQ(host.currentLine, 13) << "count " << run.count;
    expectHalted("code breakpoint run");
  }
  EXPECT_TRUE(host.messages().empty());
  // The target really stands on the break point: one step executes it.
  ActiveScope busy(link);
  EXPECT_EQ(link.StepTarget().value_or(-1), 0x0029);
}

// The Visual Studio Code scheme's F5 while halted: a run to the break points
// when one is set, else a free run until Stop.
TEST_F(FlagsSim, StartOrContinueRunsToABreakPointOrLetsTheTargetGo) {
  ASSERT_TRUE(d.AddFlagAtLine(mainPath, 13, 17, kBreakPoint));
  EXPECT_TRUE(RunCommand(d, cmd::kStartOrContinue).stopped());
  EXPECT_EQ(session.currentPC, 0x0027);
  expectHalted("continued to the break point");

  d.DeleteAllFlags();
  EXPECT_EQ(RunCommand(d, cmd::kStartOrContinue).kind, OutcomeKind::Running);
  EXPECT_EQ(session.debugState(), DebugState::FreeRunning);
  EXPECT_EQ(host.status, "Run");
  ::usleep(20000);
  d.Stop();
  expectHalted("stopped after the free run");
  EXPECT_TRUE(host.messages().empty());
}

TEST_F(FlagsSim, ContinueCodeBreakpointRunGoesOnUntilStop) {
  ASSERT_TRUE(d.AddFlagAtLine(mainPath, 13, 17, kBreakPoint));
  d.run.breakInterval = 1;
  bool pressed = false;
  host.onPump = [&] {
    // In the second pause between runs.
    if (!pressed && host.ticksWaited == 2 && session.state == 4) {
      pressed = true;
      d.Stop();
    }
  };
  d.ContinueCodeBreakpointRun();
  EXPECT_TRUE(pressed);
  EXPECT_EQ(workReg(4), 2);
  EXPECT_EQ(host.ticksWaited, 2u);
  EXPECT_EQ(session.currentPC, 0x0027);
  expectHalted("continued run");
  EXPECT_TRUE(host.messages().empty());
}

TEST_F(FlagsSim, DataBreakpointRunsWithPassCounts) {
  // P0 of the control registers is the LED port the loop writes.
  d.dataBreak.use = true;
  d.dataBreak.segment = 2;
  d.dataBreak.address = 0;
  const struct {
    std::uint8_t data, mask;
    int count;
    int r4, r5;
  } runs[] = {
      {0x04, 0xFF, 1, 3, 0x04},  // the third pattern
      {0x00, 0x00, 2, 5, 0x10},  // any value: the second write from here
  };
  for (const auto& run : runs) {
    d.dataBreak.data = run.data;
    d.dataBreak.mask = run.mask;
    d.run.breakPassCount = run.count;
    d.DataBreakpointRun();
    EXPECT_EQ(workReg(4), run.r4);
    EXPECT_EQ(workReg(5), run.r5);
    expectHalted("data breakpoint run");
  }
  // Stopped after the write, in the delay that follows it.
  EXPECT_EQ(session.currentPC, 0x0029);
  EXPECT_TRUE(host.messages().empty());
}

TEST_F(FlagsSim, StopEndsTheWaitOfABreakpointRun) {
  // A value the loop never writes: only Stop ends the run.
  d.dataBreak.use = true;
  d.dataBreak.segment = 2;
  d.dataBreak.data = 0x03;
  int waits = 0;
  waiter.onWait = [&] {
    if (session.state == 5 && ++waits == 1) d.Stop();
  };
  d.DataBreakpointRun();
  EXPECT_EQ(waits, 1);
  expectHalted("stopped run");
  EXPECT_TRUE(host.messages().empty());
  // The emulator is halted and answers as usual.
  EXPECT_GE(workReg(4), 0);
}

TEST_F(FlagsSim, LinkLostInTheMiddleOfABreakpointRun) {
  d.dataBreak.use = true;
  d.dataBreak.segment = 2;
  d.dataBreak.data = 0x03;
  int waits = 0;
  waiter.onWait = [&] {
    if (session.state == 5 && ++waits == 1) link.CloseLink();
  };
  host.scripted.expectMessage();
  d.DataBreakpointRun();
  EXPECT_EQ(host.messages(), std::vector<std::string>{"VOKA Tarvik-Belo: Run fail..."});
  expectHalted("run without a link");
}

TEST_F(FlagsSim, FlagsByLabelAndAddressFromTheDialog) {
  AddFlagDialog dlg = d.AddFlagDialogFor(mainPath);
  ASSERT_NE(std::find(dlg.labels.begin(), dlg.labels.end(), "next_pattern"), dlg.labels.end());
  dlg.choice = AddFlagDialog::kLabel;
  dlg.labelText = "next_pattern";
  ASSERT_TRUE(d.AddFlagDialogOk(dlg));
  dlg.choice = AddFlagDialog::kAddress;
  dlg.kindItem = 1;
  dlg.addressText = "3F";  // util.src's "ret"
  ASSERT_TRUE(d.AddFlagDialogOk(dlg));
  std::vector<std::string> rows;
  for (const auto& r : d.FlagListRows())
    rows.push_back(fs::path(r.file).filename().string() + ":" + r.lineText + " " + r.kindText + " " +
                   r.addressText + " " + r.command);
  EXPECT_EQ(rows, (std::vector<std::string>{"util.src:7 Break 0033 ld      r6, #0",
                                            "util.src:12 Trigger 003F ret"}));
  // The break point at the label is reached by the next run.
  d.CodeBreakpointRun();
  EXPECT_EQ(session.currentPC, 0x0033);
  EXPECT_TRUE(host.messages().empty());
}

}  // namespace
}  // namespace tarvik
