// A debug session on the KOR4 demo project (sample/Projects/demo4, built by
// korasm -57) against the simulated emulator ("SIM") running the 4-bit core:
// the Debugger's commands in register mode 1, the skip-chain rule moving a
// stop on the target, and the nibble registers and memories read back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "ide/link/registers/register_access.h"
#include "ide/session/testing/demo_session.h"
#include "ide/session/testing/scripted_host.h"
#include "sim/inproc.h"

namespace tarvik {
namespace {

namespace fs = std::filesystem;

// The demo4 project copied into a scratch folder and built there.
struct Kor4Demo {
  fs::path dir;
  std::string error;
  fs::path project() const { return dir / "demo4" / "demo4.pjt"; }
};

Kor4Demo BuildKor4Demo() {
  Kor4Demo b;
  const char* bin = std::getenv("KOR_BIN_DIR");
  if (!bin) {
    b.error = "KOR_BIN_DIR is not set";
    return b;
  }
  std::string tmpl = "/tmp/kor4sim.XXXXXX";
  if (!::mkdtemp(tmpl.data())) {
    b.error = "cannot make a scratch folder";
    return b;
  }
  b.dir = tmpl;
  std::error_code ec;
  fs::copy(test::SampleRoot() + "/Projects/demo4", b.dir / "demo4", fs::copy_options::recursive, ec);
  if (ec) {
    b.error = "cannot copy the KOR4 demo: " + ec.message();
    return b;
  }
  const std::string cmd = "cd '" + (b.dir / "demo4").string() + "' && '" + bin +
                          "/korasm' -57 -M -o demo4 main.src fill.src > /dev/null";
  if (std::system(cmd.c_str()) != 0) b.error = "the KOR4 demo did not build: " + cmd;
  return b;
}

class Kor4SessionSim : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { demo_ = BuildKor4Demo(); }
  static void TearDownTestSuite() {
    std::error_code ec;
    if (!demo_.dir.empty()) fs::remove_all(demo_.dir, ec);
  }

  void SetUp() override {
    ASSERT_TRUE(demo_.error.empty()) << demo_.error;
    root = test::SampleRoot();
    test::UseSampleInstallation(root, demo_.dir / "config");
    ASSERT_EQ(test::OpenDemoProject(demo_.project().string(), root, korsim::registerFreshSimPort, project,
                                    device, link),
              "");
    ASSERT_EQ(device.registerMode, 1);
    host.scripted.onFailure = [](const std::string& what) { ADD_FAILURE() << what; };
    test::WireDebugger(d, host, session, project, device, root);
    mainSrc = project.sources.at(0).path;
    fillSrc = project.sources.at(1).path;
  }
  void TearDown() override {
    link.CloseLink();
    EXPECT_TRUE(host.scripted.allAnswered()) << "prompts left unanswered";
  }

  void start() {
    d.StartDebugging();
    ASSERT_TRUE(session.debugActive) << ::testing::PrintToString(host.messages());
    ASSERT_EQ(session.debugState(), DebugState::Halted);
  }
  // The last stop: address, file and 1-based line.
  void expectAt(const std::string& what, int pc, const std::string& file, int line1) {
    ASSERT_FALSE(host.stops.empty()) << what;
    EXPECT_EQ(host.stops.back(), std::make_pair(pc, 0)) << what;
    EXPECT_EQ(session.currentPC, pc) << what;
    EXPECT_EQ(host.currentLineFile, file) << what;
    EXPECT_EQ(host.currentLine, line1 - 1) << what;
    EXPECT_EQ(session.debugState(), DebugState::Halted) << what;
    EXPECT_FALSE(link.commandActive()) << what;
  }
  // A register of the description read as the register windows read it.
  std::string value(const std::string& name) {
    auto [g, e] = device.FindRegister(name);
    EXPECT_GE(g, 0) << name;
    if (g < 0) return "";
    ActiveScope scope(link);
    RegisterAccess access(link, device, project.family);
    EXPECT_TRUE(access.ReadGroupValues(g, e, 1)) << name;
    return device.groups[static_cast<std::size_t>(g)].entries[static_cast<std::size_t>(e)].value;
  }

  static inline Kor4Demo demo_;
  std::string root, mainSrc, fillSrc;
  ProjectSettings project;
  RegisterModel device;
  DebugSession session;
  DebugInfo info;
  PollWaiter waiter;
  ScriptedHost host;
  EmulatorLink link{waiter};
  Debugger d{session, link, info, host};
};

// main.src: 13 main (0080), 17 loop (0087), 18 call fill (0089), 19-21 the
// chain of loads into A (008C-008E), 22 ld P0, A (008F), 23 incs PASS (0091),
// 25-26 the closing loop (0094, 0095); fill.src: 7 fill (0096), 11 ret (009B).
TEST_F(Kor4SessionSim, CommandsOnTheKor4Demo) {
  host.marks[mainSrc].breakLines = {21};  // ld P0, A
  start();
  expectAt("start", 0x80, mainSrc, 13);
  ASSERT_EQ(d.flags.size(), 1u);
  EXPECT_EQ(d.flags[0].address, 0x8Fu);

  auto caret = [&](const std::string& file, int line1) {
    host.activeFile = file;
    host.caretLine = line1 - 1;
  };
  struct Step {
    const char* name;
    std::function<void()> command;
    int pc;
    bool inFill;
    int line1;
  };
  const std::vector<Step> steps = {
      {"Code Breakpoint Run to the break point", [&] { d.CodeBreakpointRun(); }, 0x8F, false, 22},
      {"Step Over an instruction that is no call", [&] { d.StepOver(); }, 0x91, false, 23},
      {"Go to Cursor round the loop", [&] { caret(mainSrc, 18), d.GotoCursor(); }, 0x89, false, 18},
      {"Single Step into the call", [&] { d.SingleStep(); }, 0x96, true, 7},
      {"Go to Return runs the fill loop to its ret", [&] { d.GotoReturn(); }, 0x9B, true, 11},
      {"Single Step out of fill", [&] { d.SingleStep(); }, 0x8C, false, 19},
      // The core stops on the second load, which it skips: the stop moves past the chain.
      {"Single Step into the skip chain", [&] { d.SingleStep(); }, 0x8F, false, 22},
      {"Single Step from the moved stop runs its instruction", [&] { d.SingleStep(); }, 0x91, false, 23},
      {"Go to Address of the call", [&] { d.GotoAddress(std::optional<std::string>("0089")); }, 0x89, false, 18},
      {"Step Over the call", [&] { d.StepOver(); }, 0x8C, false, 19},
      {"Step Over into the skip chain moves the stop too", [&] { d.StepOver(); }, 0x8F, false, 22},
      {"Reset", [&] { d.Reset(); }, 0x80, false, 13},
  };
  for (const auto& s : steps) {
    s.command();
    expectAt(s.name, s.pc, s.inFill ? fillSrc : mainSrc, s.line1);
  }
  EXPECT_TRUE(host.messages().empty()) << ::testing::PrintToString(host.messages());
}

// What the registers and the nibble memory hold at the break point after the
// first pass: the chain left 5 in A (its other loads were skipped), fill wrote
// sixteen cells, and the values read on cell pages have one digit, those on
// byte pages two.
TEST_F(Kor4SessionSim, NibbleRegistersAndMemory) {
  host.marks[mainSrc].breakLines = {21};
  start();
  d.CodeBreakpointRun();
  expectAt("break point", 0x8F, mainSrc, 22);
  EXPECT_EQ(value("A"), "5");
  EXPECT_EQ(value("E"), "4");
  EXPECT_EQ(value("H"), "1");
  EXPECT_EQ(value("L"), "0") << "L wrapped after sixteen cells";
  EXPECT_EQ(value("M10"), "11") << "two cells of the pass number";
  EXPECT_EQ(value("M1E"), "11");
  EXPECT_EQ(value("M20").substr(1), "1") << "the pass cell, the low nibble of its pair";
  d.SingleStep();
  EXPECT_EQ(value("P0"), "5");

  // A register written on its cell page keeps the low nibble only.
  auto [g, e] = device.FindRegister("X");
  ASSERT_GE(g, 0);
  {
    ActiveScope scope(link);
    RegisterAccess access(link, device, project.family);
    ASSERT_TRUE(access.WriteRegisterChecked(g, e, 0xA7));
  }
  EXPECT_EQ(value("X"), "7");
  EXPECT_EQ(value("M04"), "07") << "X is cell 04 of bank 0";

  // The paged group: the page chosen goes to PASR before each access, so the
  // same entry reaches bank 3 or bank 2.
  const int ram = device.FindGroup("RAM (Page03)");
  ASSERT_GE(ram, 0);
  {
    ActiveScope scope(link);
    RegisterAccess access(link, device, project.family);
    ASSERT_TRUE(access.WriteRegisterChecked(ram, 1, 0x5A));
  }
  EXPECT_EQ(value("R02"), "5A");
  ASSERT_EQ(device.FindGroup("RAM (Page02)"), ram);
  EXPECT_EQ(value("R02"), "00");
  EXPECT_EQ(value("M02"), "10") << "bank 0 is not paged";
  EXPECT_TRUE(host.messages().empty()) << ::testing::PrintToString(host.messages());
}

// The program ends in a loop that runs until the user stops it; by then all
// fifteen passes have run and the pass count has wrapped to 0.
TEST_F(Kor4SessionSim, RunEndsInALoopThatStops) {
  start();
  d.Run();
  EXPECT_EQ(session.debugState(), DebugState::FreeRunning);
  ::usleep(100000);
  d.Stop();
  EXPECT_EQ(session.debugState(), DebugState::Halted);
  ASSERT_FALSE(host.stops.empty());
  const int pc = host.stops.back().first;
  EXPECT_TRUE(pc == 0x94 || pc == 0x95) << std::hex << pc;
  EXPECT_EQ(value("M10"), "FF");
  EXPECT_EQ(value("M20").substr(1), "0");
  EXPECT_TRUE(host.messages().empty()) << ::testing::PrintToString(host.messages());
}

}  // namespace
}  // namespace tarvik
