// Run control through the Debugger against the in-process simulated emulator
// ("SIM") with the sample installation, on the demo project built by our own
// tool chain: every command's way through a session, the stop messages, and
// Stop in the middle of a loop and of a wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "ide/session/command_table.h"
#include "ide/session/tests/demo_fixture.h"

namespace tarvik {
namespace {

// The console waiter with a hook that runs whenever the link lets events
// through, as the IDE's buttons would during a wait; waits are cut into
// short slices so that the hook runs often.
class HookWaiter : public PollWaiter {
 public:
  std::function<void()> hook;
  void processEvents() override {
    PollWaiter::processEvents();
    if (hook) hook();
  }
  void waitFor(int ms, int fd) override {
    PollWaiter::waitFor(std::min(ms, 20), fd);
    if (hook) hook();
  }
};

class RunControlSim : public test::DemoSessionTest<ScriptedHost, HookWaiter> {
 protected:
  void SetUp() override {
    DemoSessionTest::SetUp();
    if (HasFatalFailure()) return;
    mainSrc = project.sources.at(0).path;
    utilSrc = project.sources.at(1).path;
  }
  void TearDown() override {
    waiter.hook = nullptr;
    DemoSessionTest::TearDown();
  }

  // The stop the last command settled on: address, file and 0-based line.
  void expectAt(const std::string& what, int pc, const std::string& file, int line) {
    ASSERT_FALSE(host.stops.empty()) << what;
    EXPECT_EQ(host.stops.back(), std::make_pair(pc, 0)) << what;
    EXPECT_EQ(session.currentPC, pc) << what;
    EXPECT_EQ(host.currentLineFile, file) << what;
    EXPECT_EQ(host.currentLine, line) << what;
  }
  void expectHalted(const std::string& what) {
    EXPECT_EQ(session.debugState(), DebugState::Halted) << what;
    EXPECT_FALSE(link.commandActive()) << what;
    EXPECT_EQ(host.status, "Ready") << what;
    EXPECT_TRUE(host.viewsEnabled) << what;
    EXPECT_FALSE(host.busy) << what;
  }

  std::string mainSrc, utilSrc;
};

TEST_F(RunControlSim, EveryCommandThroughASession) {
  // A gutter mark made before the session becomes a flag at its start.
  host.marks[mainSrc].breakLines = {13};
  start();
  expectAt("start", 0x20, mainSrc, 10);
  EXPECT_FALSE(host.downloadTime.empty());
  EXPECT_TRUE(host.readOnly);
  ASSERT_EQ(d.flags.size(), 1u);
  EXPECT_EQ(d.flags[0].address, 0x27u);
  EXPECT_EQ(d.flags[0].kind, kBreakPoint);

  struct Step {
    const char* name;
    std::function<void()> command;
    int pc;
    bool inUtil;
    int line;
  };
  auto caret = [&](const std::string& file, int line) {
    host.activeFile = file;
    host.caretLine = line;
  };
  const std::vector<Step> steps = {
      {"Single Step", [&] { d.SingleStep(); }, 0x22, false, 11},
      {"Single Step onto the call", [&] { d.SingleStep(); }, 0x24, false, 12},
      {"Step Over the call (past its break point's line)", [&] { d.StepOver(); }, 0x27, false, 13},
      {"Step Over an instruction", [&] { d.StepOver(); }, 0x29, false, 14},
      {"Single Step inside a macro expansion shows its call", [&] { d.SingleStep(); }, 0x2B, false, 14},
      {"Go to Cursor", [&] { caret(utilSrc, 9), d.GotoCursor(); }, 0x3B, true, 9},
      {"Go to Return", [&] { d.GotoReturn(); }, 0x3F, true, 11},
      {"Skip to Address", [&] { d.SkipToAddress(std::optional<std::string>("0024")); }, 0x24, false, 12},
      {"Go to Label (a part of the name)", [&] { d.GotoLabel(std::optional<std::string>("next")); },
       0x33, true, 6},
      {"Go to Address", [&] { d.GotoAddress(std::optional<std::string>("27")); }, 0x27, false, 13},
      {"Skip to Cursor", [&] { caret(mainSrc, 12), d.SkipToCursor(); }, 0x24, false, 12},
      {"Single Step with a count of three",
       [&] {
         d.run.stepCount = 3;
         d.SingleStep();
         d.run.stepCount = 1;
       },
       0x37, true, 8},
      {"Reset", [&] { d.Reset(); }, 0x20, false, 10},
  };
  for (const auto& s : steps) {
    const std::size_t before = host.stops.size();
    s.command();
    expectAt(s.name, s.pc, s.inUtil ? utilSrc : mainSrc, s.line);
    EXPECT_EQ(host.stops.size(), before + (std::string(s.name).find("three") != std::string::npos ? 3 : 1))
        << s.name;
    expectHalted(s.name);
  }
  EXPECT_TRUE(host.messages().empty()) << ::testing::PrintToString(host.messages());

  // Run and Reset and Run leave the target running until Stop.
  for (bool withReset : {false, true}) {
    const char* name = withReset ? "Reset and Run" : "Run";
    withReset ? d.ResetAndRun() : d.Run();
    EXPECT_EQ(session.debugState(), DebugState::FreeRunning) << name;
    EXPECT_EQ(host.status, "Run") << name;
    EXPECT_FALSE(host.viewsEnabled) << name;
    EXPECT_FALSE(host.flagPopups) << name;
    EXPECT_TRUE(d.MenuItemEnabled("Stop1")) << name;
    EXPECT_FALSE(d.MenuItemEnabled("Step1")) << name;
    ::usleep(20000);
    d.Stop();
    expectHalted(name);
    EXPECT_TRUE(host.flagPopups) << name;
    EXPECT_EQ(host.lastRefreshReason, kAfterRun) << name;
    EXPECT_EQ(host.stops.back().second, 0) << name;
    EXPECT_EQ(host.stops.back().first, session.currentPC) << name;
  }

  // A second session downloads nothing; Download in state 1 does.
  d.StopDebugging();
  EXPECT_EQ(session.debugState(), DebugState::Online);
  EXPECT_FALSE(session.debugActive);
  EXPECT_FALSE(host.readOnly);
  host.downloadTime.clear();
  start();
  EXPECT_TRUE(host.downloadTime.empty());
  expectAt("second start", 0x20, mainSrc, 10);
  d.StopDebugging();
  // File for Download: a file chosen is downloaded; the state stays.
  for (bool chosen : {false, true}) {
    host.downloadTime.clear();
    host.scripted.calls.clear();
    host.scripted.expectOpenFile(chosen ? std::optional<std::string>((demoDir() / "demo.hex").string())
                                        : std::nullopt);
    d.FileForDownload();
    ASSERT_EQ(host.scripted.calls.size(), 1u);
    EXPECT_EQ(host.scripted.calls[0].caption, "Open Download File");
    EXPECT_EQ(host.scripted.calls[0].text, "Source File(*.hex)|*.hex|All File(*.*)|*.*");
    EXPECT_EQ(host.downloadTime.empty(), !chosen);
    EXPECT_EQ(session.debugState(), DebugState::Online);
    EXPECT_FALSE(link.commandActive());
  }
  d.Download();
  EXPECT_FALSE(host.downloadTime.empty());
  expectAt("download", 0x20, mainSrc, 10);
  expectHalted("download");
  EXPECT_TRUE(host.messages().empty()) << ::testing::PrintToString(host.messages());
}

// Start Debugging and Download find another model than the one set: both
// say so and leave the emulator offline; only Start Debugging offers itself
// again (Download never took its item away).
TEST_F(RunControlSim, AnotherModelRefusesStartDebuggingAndDownload) {
  struct Case {
    const char* name;
    std::function<Outcome()> command;
    bool offersStartAgain;
  };
  const std::vector<Case> cases = {
      {"start debugging", [&] { return d.StartDebugging(); }, true},
      {"download", [&] { return d.Download(); }, false},
  };
  const std::string text = "Emulator is different from setting...";
  for (const Case& c : cases) {
    link.setModel(kModelCirro);  // the simulator answers as Belo
    host.items.clear();
    host.scripted.calls.clear();
    host.scripted.expectMessage();
    const Outcome o = c.command();
    EXPECT_EQ(o.kind, OutcomeKind::Refused) << c.name;
    EXPECT_EQ(o.message, text) << c.name;
    EXPECT_EQ(host.messages(), std::vector<std::string>{"Warning: " + text}) << c.name;
    EXPECT_EQ(session.debugState(), DebugState::Offline) << c.name;
    EXPECT_FALSE(session.debugActive) << c.name;
    const auto item = host.items.find(cmd::kStartDebugging);
    EXPECT_EQ(item != host.items.end() && item->second, c.offersStartAgain) << c.name;
  }
}

TEST_F(RunControlSim, StopMessagesAndRefusedInput) {
  start();
  const std::string title = "VOKA Tarvik-Belo: ";
  struct Case {
    const char* name;
    std::function<void()> setup, command;
    std::string message;
  };
  auto noop = [] {};
  const std::vector<Case> cases = {
      {"a stop where no line is",
       [&] {
         link.setCommandActive(true);
         ASSERT_TRUE(link.SetProgramCounter(0x60));
         link.setCommandActive(false);
       },
       [&] { d.SingleStep(); }, title + "Source not found at 0x0061"},
      {"a stop in a file outside the project",
       [&] { project.sources.pop_back(); },
       [&] { d.GotoLabel(std::optional<std::string>("next")); }, title + "Source not found at 0x0033"},
      {"a stop in a file that does not open", [&] { host.existingFiles = {mainSrc}; },
       [&] { d.GotoLabel(std::optional<std::string>("next")); },
       title + "Go To Label\r\nSource file not found."},
      {"Go to Cursor on a comment line",
       [&] {
         host.activeFile = mainSrc;
         host.caretLine = 0;
       },
       [&] { d.GotoCursor(); }, title + "Line select error..."},
      {"Skip to Address with a letter that is no hex digit", noop,
       [&] { d.SkipToAddress(std::optional<std::string>("0G12")); }, "Error: Invalid hex address..."},
      {"Go to Address without a line", noop,
       [&] { d.GotoAddress(std::optional<std::string>("0060")); }, "Error: Can not find address..."},
      {"Go to Label that no label matches", noop,
       [&] { d.GotoLabel(std::optional<std::string>("nothing")); }, "Find: Can not find label..."},
  };
  for (const auto& c : cases) {
    project = ProjectSettings();
    ASSERT_TRUE(ReadProject((demoDir() / "demo.pjt").string(), project));
    host.existingFiles.clear();
    d.Reset();
    host.scripted.calls.clear();
    c.setup();
    host.scripted.expectMessage();
    c.command();
    EXPECT_EQ(host.messages(), std::vector<std::string>{c.message}) << c.name;
    expectHalted(c.name);
  }
}

TEST_F(RunControlSim, StopEndsContinueSingleStepAfterTheCurrentStep) {
  start();
  const std::size_t before = host.stops.size();
  int pumps = 0;
  host.onPump = [&] {
    if (++pumps == 5) d.Stop();
  };
  d.ContinueSingleStep();
  host.onPump = nullptr;
  EXPECT_EQ(host.stops.size(), before + 5);
  expectHalted("continue single step");
  EXPECT_TRUE(host.messages().empty());
}

// Go to Address on the reset vector, which the loop never reaches: Stop
// ends the wait with the break request, and the stop shows where the
// target was; the temporary flag does not stay behind.
TEST_F(RunControlSim, StopEndsTheWaitOfARunToAnAddress) {
  start();
  const auto t0 = waiter.nowMs();
  bool pressed = false;
  waiter.hook = [&] {
    if (!pressed && session.debugState() == DebugState::WaitingForBreak && waiter.nowMs() - t0 > 300) {
      pressed = true;
      d.Stop();
    }
  };
  d.GotoAddress(std::optional<std::string>("0000"));
  waiter.hook = nullptr;
  EXPECT_TRUE(pressed);
  expectHalted("stopped wait");
  EXPECT_TRUE(host.messages().empty()) << ::testing::PrintToString(host.messages());
  ASSERT_FALSE(host.stops.empty());
  EXPECT_EQ(host.stops.back().second, 0);
  EXPECT_GE(host.stops.back().first, 0x24);
  link.CloseLink();
  EXPECT_EQ(korsim::simEngine().flagMemory()[0x0000], 0);
}

// With more than ten break points the run clears them all at once and sets
// them again; the one on the way would otherwise stop it.
TEST_F(RunControlSim, GoToCursorPastTwelveBreakPoints) {
  start();
  const std::vector<std::uint32_t> at = {0x24, 0x27, 0x29, 0x2B, 0x2D, 0x2F,
                                         0x31, 0x33, 0x35, 0x37, 0x3B, 0x3C};
  link.setCommandActive(true);
  for (auto a : at) {
    ASSERT_TRUE(link.SetFlag(a, kBreakPoint));
    d.flags.push_back({mainSrc, 0, kBreakPoint, a, "x"});
  }
  ASSERT_TRUE(link.SetFlag(0x22, kTriggerPoint));
  d.flags.push_back({mainSrc, 11, kTriggerPoint, 0x22, "ld r4, #0"});
  link.setCommandActive(false);
  host.activeFile = utilSrc;
  host.caretLine = 11;  // ret
  d.GotoCursor();
  expectAt("go to cursor", 0x3F, utilSrc, 11);
  expectHalted("go to cursor");
  link.CloseLink();
  const auto& flagMemory = korsim::simEngine().flagMemory();
  for (auto a : at) EXPECT_EQ(flagMemory[a] & 0x02, 0x02) << std::hex << a;
  EXPECT_EQ(flagMemory[0x22] & 0x04, 0x04);
  EXPECT_EQ(flagMemory[0x3F], 0);
}

}  // namespace
}  // namespace tarvik
