// Run control against a scripted emulator: the exchanges each command makes,
// what it does when one of them fails, the low-power answers, and the rules
// of the 4-bit register mode (skip chains, STOP and IDLE), on programs whose
// list files are written here.
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <unistd.h>

#include "ide/link/tests/link_fixture.h"
#include "ide/session/command_table.h"
#include "ide/session/debugger.h"
#include "ide/prompts/notices.h"
#include "ide/session/testing/scripted_host.h"
#include "ide/debuginfo/testing/list_rows.h"

namespace tarvik::test {
namespace {

namespace fs = std::filesystem;

// Builds one list-file row by passing every argument to the shared fixture. A row with no address,
// such as the opening comment or the `end` line of the programs below, carries only its text.
std::string row(long no, std::optional<std::uint32_t> address, std::vector<int> bytes,
                const std::string& text) {
  return tarvik::fixtures::ListRow(no, address, std::move(bytes), text);
}

// Builds the list file's header block. The source path written into it is the same path that
// `load` writes the program text to. The output and list file names stay fixed.
std::string heading(const std::string& source) {
  return " -------  FILE NO #1 : x.l -------\n"
         "                       Source File Name : " + source + "\n"
         "                       Output File Name : x.o\n"
         "                       List File Name   : x.l\n";
}

// One program line. It has an address and bytes only when it produces code. `load` writes its text
// both to the source file and into the matching list row.
struct Line {
  std::optional<std::uint32_t> address;
  std::vector<int> bytes;
  std::string text;
};

// An 8-bit program with a call, and a 4-bit one with the instructions the
// register-mode rules look at.
const std::vector<Line> kProgram8 = {
    {{}, {}, "; scripted program"},
    {0x0100, {0x1C, 0x00}, "start:  ld      r1, #0"},
    {0x0102, {0xF6, 0x01, 0x08}, "        call    sub"},
    {0x0105, {0xFF}, "        nop"},
    {0x0106, {0x8B, 0xF8}, "        jr      start"},
    {0x0108, {0x1E}, "sub:    inc     r1"},
    {0x0109, {0xAF}, "        ret"},
    {{}, {}, "        end"},
};
const std::vector<Line> kProgram4 = {
    {{}, {}, "; 4-bit program"},
    {0x0010, {0x01}, "        ld      a, #1"},
    {0x0011, {0x02}, "        ld      a, #2"},
    {0x0012, {0x03}, "        ld      a, #3"},
    {0x0013, {0x04}, "        nop"},
    {0x0014, {0x05}, "        ld      hl, #5"},
    {0x0015, {0x06}, "        ld      hl, #6"},
    {0x0016, {0x07}, "        adc     a, #1"},
    {0x0017, {0x08}, "        ads     a, #2"},
    {0x0018, {0x09}, "        sbc     a, #1"},
    {0x0019, {0x0A}, "        ads     a, #3"},
    {0x001A, {0x0B}, "        stop"},
    {0x001B, {0x0C}, "        idle"},
    {0x001C, {0x0D}, "        nop"},
    {0x001D, {0x0E}, "        ref     tab"},
    {0x001E, {0x0F}, "tab:    ld      a, #7"},
    {0x001F, {0x10}, "        nop"},
    {{}, {}, "        end"},
};

// Formats four uppercase hex digits. Tests split the result into byte pairs for frame notation:
// 0x0108 becomes "0108", which gives "01" and "08".
std::string hexWord(std::uint32_t v) {
  char b[8];
  std::snprintf(b, sizeof b, "%04X", v);
  return b;
}

// Fixture that drives a real Debugger over the LinkTest serial link to a scripted peer.
// `override_` sends every frame through `respond` first. Each test starts inside a session, halted
// at 0x0100, on the 8-bit program.
class RunControlTest : public LinkTest {
 protected:
  void SetUp() override {
    // `mkdtemp` fills in the X's of `tmpl` in place. `dir` keeps a copy, because the array ends
    // with SetUp.
    char tmpl[] = "/tmp/runctl.XXXXXX";
    dir = ::mkdtemp(tmpl);
    host.session = &session;
    // A message box the script did not expect, or one that got an unexpected answer, is reported
    // as a test failure instead of passing unnoticed.
    host.scripted.onFailure = [](const std::string& what) { ADD_FAILURE() << what; };
    // The Belo model is opened, which is why the expected boxes in these tests carry the "VOKA
    // Tarvik-Belo" title.
    openSerial(kModelBelo);
    override_ = [this](const Bytes& f) { return respond(f); };
    load(kProgram8);
    // Created after `load` so that the Debugger's `info` already holds the list file. The device
    // is attached before any command runs.
    d = std::make_unique<Debugger>(session, link, info, host);
    d->device = &device;
    // Marks the session as active and halted directly, so commands can run without a start-up
    // exchange. A command is refused while another one is active, so the flag is cleared last.
    session.debugActive = true;
    session.set(DebugState::Halted);
    session.currentPC = 0x0100;
    link.setCommandActive(false);
  }
  // Ends the link first and then removes the files. The last check fails any case that queued a
  // message answer which no box consumed.
  void TearDown() override {
    LinkTest::TearDown();
    fs::remove_all(dir);
    EXPECT_TRUE(host.scripted.allAnswered());
  }

  // Writes the source and its list file into `dir`. Row numbers start at 1, so list row n
  // describes source line n. The `quiet` prompts take any notices the loader raises.
  void load(const std::vector<Line>& program) {
    const std::string src = (dir / "m.src").string();
    std::string source, list = heading(src);
    int no = 0;
    for (const auto& l : program) {
      source += l.text + "\n";
      list += row(++no, l.address, l.bytes, l.text);
    }
    std::ofstream(src) << source;
    std::ofstream(dir / "m.lst") << list;
    ScriptedPrompts quiet;
    ASSERT_TRUE(info.LoadListFile((dir / "m.lst").string(), {src}, 1, false, NotifyThrough(quiet)));
  }
  std::string src() const { return (dir / "m.src").string(); }

  // The 4-bit register mode, with the carry in the point group's PSW.
  void registerMode1(bool withPsw = true) {
    // Loads the 4-bit program and switches the device to register mode 1. With `withPsw`, it adds
    // a single point group whose PSW entry `respond` answers with the `psw` field.
    load(kProgram4);
    device.registerMode = 1;
    if (withPsw) {
      RegisterGroup g;
      g.name = "Point";
      g.type = GroupType::Point;
      RegisterEntry e;
      e.name = "PSW";
      e.readPage = 0x01;
      e.address = 0x003F;
      g.entries = {e};
      device.groups = {g};
      device.pointGroup = 0;
    }
  }

  // The emulator's answers beyond the generic ones.
  std::optional<Response> respond(const Bytes& f) {
    // `f[4]` is the command code and `f[5]` the first data byte. `d0` is only read from frames
    // longer than 6 bytes and is 0 otherwise, so a frame with no data never matches a sub-command.
    const std::uint8_t c = f[4], d0 = f.size() > 6 ? f[5] : 0;
    // Order of precedence: a case's `special` answer, then the `fail` filter, then the answers
    // below. Returning `nullopt` leaves the frame to the peer's generic answers.
    if (special)
      if (auto r = special(f)) return r;
    // A failing frame gets no reply chunks. With `failAck` it is still acknowledged; without it,
    // even the acknowledgement is missing.
    if (fail && fail(f)) {
      Response r;
      r.defaultAck = failAck;
      return r;
    }
    if (c == 0x05 && d0 == 0x03) {  // step
      Response r;
      // Each step frame takes the next queued answer, in order. An empty entry sends nothing, so
      // that step waits for an answer that never comes. Once the queue is empty, steps land on
      // `emu.pc`.
      if (!stepAnswers.empty()) {
        Bytes a = stepAnswers.front();
        stepAnswers.pop_front();
        if (!a.empty()) r.chunks.push_back(a);
        r.chunkDelayMs = stepDelayMs;
      } else {
        r.chunks.push_back(ScriptedPeer::statusReply(emu.pc, 0x03));
      }
      return r;
    }
    if (c == 0x04 && d0 == 0x07) {  // trace write position
      Response r;
      r.chunks.push_back(ScriptedPeer::replyFrame(f[2], f[3], 0x05, {0x00, 0x21}));
      return r;
    }
    // The address goes out low byte first: `previous` = 0x001D is sent as {0x1D, 0x00}. The
    // register-mode-1 cases use this to set what ran before the stop.
    if (c == 0x03) {  // the last trace entry
      Response r;
      r.chunks.push_back(ScriptedPeer::replyFrame(f[2], f[3], 0x05,
                                                  {static_cast<std::uint8_t>(previous),
                                                   static_cast<std::uint8_t>(previous >> 8)}));
      return r;
    }
    if (c == 0x05 && d0 == 0x47) {  // PSW
      Response r;
      r.chunks.push_back(ScriptedPeer::replyFrame(f[2], f[3], 0x05, {psw}));
      return r;
    }
    return std::nullopt;
  }
  // Every scripted stop uses the same second argument as the step fallback, so a queued stop
  // differs from the default only in its pc.
  static Bytes status(std::uint32_t pc) { return ScriptedPeer::statusReply(pc, 0x03); }
  // Raw bytes, not a frame. The tests use these for the emulator's text answers such as "~00IDLE
  // MODE".
  static Bytes text(const std::string& t) { return Bytes(t.begin(), t.end()); }

  // Frames sent since the last clear, in notation, of one command code.
  std::vector<std::string> framesOf(std::uint8_t command) {
    // Collects the frames the peer received since its last `clear` with this command code, in
    // notation, in the order they were sent. Frames of 5 bytes or fewer are skipped.
    std::vector<std::string> out;
    for (const auto& f : peer->frames())
      if (f.size() > 5 && f[4] == command) out.push_back(notation(f));
    return out;
  }
  // Checked after every command, whether it succeeded or failed. A command must never leave the
  // target stepping, the link busy, or the views disabled.
  void expectHalted(const std::string& what) {
    EXPECT_EQ(session.debugState(), DebugState::Halted) << what;
    EXPECT_FALSE(link.commandActive()) << what;
    EXPECT_EQ(host.status, "Ready") << what;
    EXPECT_TRUE(host.viewsEnabled) << what;
    EXPECT_FALSE(host.busy) << what;
  }

  fs::path dir;
  DebugSession session;
  DebugInfo info;
  ScriptedHost host;
  RegisterModel device;
  std::unique_ptr<Debugger> d;
  // Consumed from the front, one entry per step frame. Leftover entries would answer the next
  // case, so the loops clear or reassign this queue.
  std::deque<Bytes> stepAnswers;
  int stepDelayMs = 0;
  std::uint32_t previous = 0;  // address in the last trace entry
  // The byte `respond` returns for a PSW read. The cases use 0x80 for "with carry" and 0x00 for
  // "without".
  std::uint8_t psw = 0;
  std::function<bool(const Bytes&)> fail;  // frames left unanswered
  bool failAck = true;
  std::function<std::optional<Response>(const Bytes&)> special;  // answers of one case
};

// ---------------------------------------------------------------- stepping

TEST_F(RunControlTest, StepOverCallsRunsToTheNextLineAndOtherwiseSteps) {
  // `steps` are the landing addresses of successive step frames. `stepFrames` is the number of
  // step frames expected to be sent.
  struct Case {
    const char* name;
    std::uint16_t from;
    std::vector<std::uint32_t> steps;  // where each step lands
    std::uint32_t limit;
    int stopAfterSteps;  // Stop pressed after this many steps (0: never)
    std::uint32_t pc;
    std::vector<std::string> messages;
    std::size_t stepFrames;
  };
  const std::string title = "VOKA Tarvik-Belo: ";
  // "steps through code without lines": 0x0500 and 0x0501 have no list row, so the walk goes on
  // until 0x0108, which has one, after three steps. With a limit of 4, the fifth queued answer is
  // never used and the walk shows 0x0503 with two boxes.
  const std::vector<Case> cases = {
      {"a call runs to the next instruction", 0x0102, {}, 100000, 0, 0x0105, {}, 0},
      {"one step onto a line", 0x0100, {0x0102}, 100000, 0, 0x0102, {}, 1},
      {"steps through code without lines", 0x0105, {0x0500, 0x0501, 0x0108}, 100000, 0, 0x0108, {}, 3},
      {"the step limit ends the walk",
       0x0105, {0x0500, 0x0501, 0x0502, 0x0503, 0x0504}, 4, 0, 0x0503,
       {title + "Step over stopped after 4 steps.", title + "Source not found at 0x0503"}, 4},
      {"Stop ends the walk", 0x0105, {0x0500, 0x0501, 0x0502, 0x0503}, 100000, 2, 0x0501,
       {title + "Source not found at 0x0501"}, 2},
  };
  for (const auto& c : cases) {
    peer->clear();
    host.stops.clear();
    host.scripted.calls.clear();
    session.currentPC = c.from;
    d->run.stepOverLimit = c.limit;
    // The call case sends no step: it waits for a break, and the wait is answered at 0x0105, the
    // instruction after the call.
    emu.pc = 0x0105;  // where the wait for the break answers
    stepAnswers.clear();
    for (auto s : c.steps) stepAnswers.push_back(status(s));
    for (std::size_t i = 0; i < c.messages.size(); ++i) host.scripted.expectMessage();
    int pumps = 0;
    // Counts pumps as steps. With `stopAfterSteps` = 2, Stop comes after the second landing, so
    // the walk ends at 0x0501 and shows that address.
    host.onPump = [&] {
      if (c.stopAfterSteps && ++pumps == c.stopAfterSteps) d->Stop();
    };
    d->StepOver();
    host.onPump = nullptr;
    ASSERT_FALSE(host.stops.empty()) << c.name;
    EXPECT_EQ(host.stops.back().first, static_cast<int>(c.pc)) << c.name;
    EXPECT_EQ(host.messages(), c.messages) << c.name;
    std::size_t steps = 0;
    // Other 0x05 frames, such as the wait for a break, are not steps. Only the exact step frame is
    // counted.
    for (const auto& f : framesOf(0x05)) steps += f == "01 00 00 05 | 03";
    EXPECT_EQ(steps, c.stepFrames) << c.name;
    expectHalted(c.name);
  }
}

// Tests stepping with a count and an interval. Three steps at interval 10 expect 20 ticks: two
// waits of 10 between the steps, and none after the last one.
TEST_F(RunControlTest, SingleStepCountIntervalAndStop) {
  struct Case {
    const char* name;
    std::uint32_t count, interval;
    bool stopInTheWait;
    std::size_t steps;
    std::uint64_t ticks;
  };
  const std::vector<Case> cases = {
      {"three steps, a second apart, none after the last", 3, 10, false, 3, 20},
      {"Stop in the first wait takes no further step", 3, 10, true, 1, 1},
      {"Auto: no pause", 4, 0, false, 4, 0},
  };
  for (const auto& c : cases) {
    peer->clear();
    host.ticksWaited = 0;
    d->run.stepCount = c.count;
    d->run.stepInterval = c.interval;
    // Queues four answers alternating between 0x0100 and 0x0102, both of which have lines, so no
    // step raises a box. The leftovers are cleared after each case.
    for (int i = 0; i < 4; ++i) stepAnswers.push_back(status(0x0100 + 2 * (i % 2)));
    host.onPump = [&] {
      // Stop during the first tick ends the count after the single step already made, so the case
      // expects 1 frame and 1 tick.
      if (c.stopInTheWait && host.ticksWaited == 1) d->Stop();
    };
    d->SingleStep();
    host.onPump = nullptr;
    stepAnswers.clear();
    EXPECT_EQ(framesOf(0x05).size(), c.steps) << c.name;
    EXPECT_EQ(host.ticksWaited, c.ticks) << c.name;
    expectHalted(c.name);
  }
}

TEST_F(RunControlTest, GoToReturnStopsOnTheReturnBeforeRunningIt) {
  // From the RET itself it first steps away.
  session.currentPC = 0x0109;
  // From 0x0109 the six queued steps walk through nop, jr, ld, call, and inc back to the ret at
  // 0x0109. The walk stops there without stepping the ret, as the six frames and the final stop
  // show.
  session.currentInstruction = "RET";
  for (auto pc : {0x0105, 0x0106, 0x0100, 0x0102, 0x0108, 0x0109}) stepAnswers.push_back(status(pc));
  d->GotoReturn();
  EXPECT_EQ(framesOf(0x05).size(), 6u);
  ASSERT_FALSE(host.stops.empty());
  EXPECT_EQ(host.stops.back(), std::make_pair(0x0109, 0));
  EXPECT_EQ(host.status, "Ready");
  expectHalted("go to return");
}

// ---------------------------------------------------------------- run to an address

TEST_F(RunControlTest, RunToAddressTakesTheBreakPointsOutAndPutsThemBack) {
  // `expected` lists the 0x07 and 0x09 frames in order. Each 0x07 frame carries the address bytes,
  // the flag bit (break 2, trigger 4, stop 8), and 01 to set or 02 to clear.
  struct Case {
    const char* name;
    int breaks;
    std::vector<std::string> expected;  // flag frames (07, 08 read-backs left out, 09)
  };
  auto set = [](std::uint32_t a, int bit) {
    return "02 " + hexWord(a).substr(0, 2) + " " + hexWord(a).substr(2) + " 07 | 0" +
           std::to_string(bit) + " 01";
  };
  auto clear = [](std::uint32_t a, int bit) {
    return "02 " + hexWord(a).substr(0, 2) + " " + hexWord(a).substr(2) + " 07 | 0" +
           std::to_string(bit) + " 02";
  };
  // With three break points, each one is cleared, then the temporary flag at 0x0108 is set and
  // cleared, then the three are set again one by one.
  std::vector<std::string> few = {clear(0x0200, 2), clear(0x0201, 2), clear(0x0202, 2),
                                  set(0x0108, 2), clear(0x0108, 2), set(0x0200, 2),
                                  set(0x0201, 2), set(0x0202, 2)};
  // With more than ten, one 0x09 frame replaces the single clears. Afterwards every flag is set
  // again, including the trigger and stop points, which were never cleared one by one.
  std::vector<std::string> many = {"01 00 00 09 | 00", set(0x0108, 2), clear(0x0108, 2)};
  for (int i = 0; i < 12; ++i) many.push_back(set(0x0200 + i, 2));
  many.push_back(set(0x0300, 4));
  many.push_back(set(0x0301, 8));
  const std::vector<Case> cases = {{"three break points, one by one", 3, few},
                                   {"twelve: one clear-all, every flag set again", 12, many}};
  for (const auto& c : cases) {
    d->flags.clear();
    for (int i = 0; i < c.breaks; ++i) d->flags.push_back({src(), 0, kBreakPoint, 0x0200u + i, "nop"});
    if (c.breaks > 10) {
      d->flags.push_back({src(), 0, kTriggerPoint, 0x0300, "nop"});
      d->flags.push_back({src(), 0, kStopPoint, 0x0301, "nop"});
    }
    peer->clear();
    // The wait for the break is answered at 0x0108, the cursor's address, so the run counts as
    // arriving.
    emu.pc = 0x0108;
    host.activeFile = src();
    host.caretLine = 5;  // sub: inc r1
    d->GotoCursor();
    std::vector<std::string> flagFrames;
    for (const auto& f : peer->frames())
      if (f[4] == 0x07 || f[4] == 0x09) flagFrames.push_back(notation(f));
    EXPECT_EQ(flagFrames, c.expected) << c.name;
    EXPECT_EQ(host.stops.back(), std::make_pair(0x0108, 0)) << c.name;
    EXPECT_TRUE(host.messages().empty()) << c.name;
    expectHalted(c.name);
  }
}

// ---------------------------------------------------------------- failures

TEST_F(RunControlTest, ALinkFailureEndsEachCommandHaltedWithItsMessage) {
  const std::string title = "VOKA Tarvik-Belo: ";
  struct Case {
    const char* name;
    std::function<bool(const Bytes&)> fail;
    bool ack;  // the failing frame is still acknowledged
    std::function<void()> command;
    std::string message;
  };
  // Builds a filter for one command code and its first data byte. It needs more than 6 bytes, so
  // the same short-frame rule as `respond` applies.
  auto sub = [](std::uint8_t c, std::uint8_t d0) {
    return [=](const Bytes& f) { return f[4] == c && f.size() > 6 && f[5] == d0; };
  };
  // Two break points that a run to an address must take out. The "run to" cases check that both
  // come back even when the run fails.
  d->flags = {{src(), 0, kBreakPoint, 0x0200, "nop"}, {src(), 0, kBreakPoint, 0x0201, "nop"}};
  const std::vector<Case> cases = {
      {"a step without its answer", sub(0x05, 0x03), true, [&] { d->SingleStep(); },
       title + "Step fail..."},
      {"Go to Return's step", sub(0x05, 0x03), true, [&] { d->GotoReturn(); },
       title + "Step fail..."},
      {"run to an address: the temporary flag refused",
       [](const Bytes& f) { return f[4] == 0x08 && f[2] == 0x01 && f[3] == 0x08; }, true,
       [&] { d->GotoLabel(std::optional<std::string>("sub")); }, title + "Run fail..."},
      {"run to an address: the wait ends without a stop", nullptr, true,
       [&] {
         // The emulator answers the wait with a text that is no stop.
         special = [](const Bytes& f) -> std::optional<Response> {
           if (f[4] != 0x05 || f[5] != 0x02) return std::nullopt;
           Response r;
           r.chunks.push_back(text("~00NOT READY"));
           return r;
         };
         d->GotoAddress(std::optional<std::string>("0108"));
         // Cleared inside the command, so the text answer cannot reach the cases that follow.
         special = nullptr;
       },
       title + "Run fail..."},
      {"reset not acknowledged", sub(0x05, 0x06), false, [&] { d->Reset(); },
       title + "Reset fail..."},
      {"reset and run: the reset", sub(0x05, 0x06), false, [&] { d->ResetAndRun(); },
       title + "Reset fail..."},
      {"run not acknowledged", sub(0x05, 0x01), false, [&] { d->Run(); }, title + "Run fail..."},
      {"stop without an answer",
       [](const Bytes&) { return false; }, true,
       [&] {
         d->Run();
         ASSERT_EQ(session.debugState(), DebugState::FreeRunning);
         // From here on the peer answers no raw byte, so the Stop that follows gets no answer.
         peer->setRawHandler([](std::uint8_t) { return Bytes{}; });
         d->Stop();
       },
       title + "Stop fail..."},
      {"skip: the program counter not taken", sub(0x04, 0x06), true,
       [&] { d->SkipToAddress(std::optional<std::string>("0108")); }, title + "Skip fail..."},
  };
  for (const auto& c : cases) {
    peer->clear();
    host.scripted.calls.clear();
    host.stops.clear();
    // Every case starts from an ordinary instruction at 0x0100, so no case's step is taken as a
    // RET, STOP or IDLE.
    session.currentPC = 0x0100;
    session.currentInstruction = "LD      R1, #0";
    fail = c.fail;
    failAck = c.ack;
    host.scripted.expectMessage();
    c.command();
    fail = nullptr;
    EXPECT_EQ(host.messages(), std::vector<std::string>{c.message}) << c.name;
    EXPECT_TRUE(host.stops.empty()) << c.name;
    expectHalted(c.name);
    EXPECT_TRUE(host.flagPopups) << c.name;
    // Break points taken out for the run are back in the emulator.
    if (std::string(c.name).rfind("run to", 0) == 0) {
      // The last two set frames must be the two break points, put back in order: 0x0200 as "02 02
      // 00", then 0x0201 as "02 02 01", both with bit 2 set.
      auto sets = framesOf(0x07);
      ASSERT_GE(sets.size(), 2u) << c.name;
      EXPECT_EQ(sets[sets.size() - 2], "02 02 00 07 | 02 01") << c.name;
      EXPECT_EQ(sets.back(), "02 02 01 07 | 02 01") << c.name;
    }
  }
}

// ---------------------------------------------------------------- low-power mode

TEST_F(RunControlTest, LowPowerAnswersOfferAReset) {
  // `stop` is the pair the host recorded for the one stop shown. `reply` answers the Yes/No box
  // that the low-power answer raises.
  struct Case {
    const char* name;
    std::string answer;
    PromptAnswer reply;
    std::vector<std::string> messages;
    std::pair<int, int> stop;
  };
  const std::vector<Case> cases = {
      {"IDLE, Yes resets and shows the reset's stop", "~00IDLE MODE", PromptAnswer::Yes,
       {"warning: Program is \"IDLE mode\".\r\nDo you want Reset?"}, {0x0100, 0}},
      {"STOP, No goes on with the failed program counter", "~00STOP MODE", PromptAnswer::No,
       {"warning: Program is \"STOP mode\".\r\nDo you want Reset?",
        "VOKA Tarvik-Belo: Source not found at 0xFFFF"},
       {-1, 2}},
  };
  for (const auto& c : cases) {
    peer->clear();
    host.stops.clear();
    host.scripted.calls.clear();
    // The first step gets the text answer. Only Yes uses the second entry, which the reset's step
    // consumes.
    stepAnswers = {text(c.answer), status(0x0100)};  // the second: the reset's step
    host.scripted.expectMessage(c.reply);
    // Only the No path goes on to show the failed step's stop, and that stop raises a second box.
    if (c.messages.size() > 1) host.scripted.expectMessage();
    d->SingleStep();
    EXPECT_EQ(host.messages(), c.messages) << c.name;
    ASSERT_EQ(host.stops.size(), 1u) << c.name;
    EXPECT_EQ(host.stops[0], c.stop) << c.name;
    EXPECT_EQ(host.scripted.calls[0].buttons, PromptButtons::YesNo) << c.name;
    const auto sent = framesOf(0x05);
    // The reset is detected by its frame, the one the failure test fails with `sub(0x05, 0x06)`.
    // It must be sent exactly when the answer was Yes.
    const bool reset = std::find(sent.begin(), sent.end(), "01 00 00 05 | 06") != sent.end();
    EXPECT_EQ(reset, c.reply == PromptAnswer::Yes) << c.name;
    expectHalted(c.name);
    // The low-power answer was cleared: the next step asks nothing.
    host.scripted.calls.clear();
    // A plain step right after must raise no box, which shows the low-power state did not linger.
    stepAnswers = {status(0x0100)};
    d->SingleStep();
    EXPECT_TRUE(host.messages().empty()) << c.name;
  }
}

// ---------------------------------------------------------------- register mode 1

TEST_F(RunControlTest, SkipChainRuleMovesStopsInsideSkippedChains) {
  // `previous` is the address of the last trace entry, and `psw` is the carry byte. `shown` is
  // where the stop is settled and shown.
  struct Case {
    const char* name;
    std::uint32_t stop, previous;
    std::uint8_t psw;
    bool withPsw;
    std::uint32_t shown;                // where UpdateAfterStop settles
    std::optional<std::uint32_t> skip;  // the pending skip the next stop takes
  };
  // Example: a stop at 0x0011 (`ld a, #2`) after 0x0010 (`ld a, #1`) lies inside an LD A chain. It
  // is shown at 0x0013, the nop after the chain, and the program counter is written there.
  const std::vector<Case> cases = {
      {"LD A after LD A: past the chain", 0x0011, 0x0010, 0, true, 0x0013, {}},
      {"LD A after another instruction stays", 0x0011, 0x0013, 0, true, 0x0011, {}},
      {"LD HL after LD HL", 0x0015, 0x0014, 0, true, 0x0016, {}},
      {"a REF counts as its label's instruction", 0x0011, 0x001D, 0, true, 0x0013, {}},
      {"ADS after ADC with carry: skipped", 0x0017, 0x0016, 0x80, true, 0x0018, {}},
      {"ADS after ADC without carry: runs next time", 0x0017, 0x0016, 0x00, true, 0x0017, 0x0018},
      {"ADS after SBC with carry: runs next time", 0x0019, 0x0018, 0x80, true, 0x0019, 0x001A},
      {"ADS after SBC without carry: skipped", 0x0019, 0x0018, 0x00, true, 0x001A, {}},
      {"no PSW in the device: the carry moves nothing", 0x0017, 0x0016, 0x80, false, 0x0017, {}},
  };
  for (const auto& c : cases) {
    // A fresh device for each case, so the case without a PSW really has no point group left over
    // from an earlier case.
    device = RegisterModel();
    registerMode1(c.withPsw);
    peer->clear();
    host.stops.clear();
    previous = c.previous;
    psw = c.psw;
    stepAnswers = {status(c.stop)};
    // Clears the instruction text left by the previous case, so it cannot steer this step.
    session.currentInstruction.clear();
    d->SingleStep();
    ASSERT_EQ(host.stops.size(), 1u) << c.name;
    EXPECT_EQ(host.stops[0], std::make_pair(static_cast<int>(c.shown), 0)) << c.name;
    std::vector<std::string> setPc;
    // Keeps the 0x04 frames whose data starts with 06, which are the program-counter writes.
    for (const auto& f : framesOf(0x04))
      if (f.find("| 06") != std::string::npos) setPc.push_back(f);
    // When the stop is moved, exactly one write of the new address is expected: for 0x0013 that is
    // "05 00 13 04 | 06 00 00 00 00".
    if (c.shown != c.stop) {
      ASSERT_EQ(setPc.size(), 1u) << c.name;
      EXPECT_EQ(setPc[0], "05 00 " + hexWord(c.shown).substr(2) + " 04 | 06 00 00 00 00") << c.name;
    }
    // The next stop starts at the skip.
    peer->clear();
    // The follow-up step lands at 0x001C. A pending skip shows the skip address instead, for
    // example 0x0018 after ADS following ADC without carry. Otherwise the stop shows 0x001C as it
    // is.
    stepAnswers = {status(0x001C)};
    d->SingleStep();
    ASSERT_EQ(host.stops.size(), 2u) << c.name;
    EXPECT_EQ(host.stops[1].first, static_cast<int>(c.skip.value_or(0x001C))) << c.name;
    EXPECT_TRUE(host.messages().empty()) << c.name;
  }
}

// Go to Cursor onto an instruction of a skip chain: a stop reached through
// the chain is no arrival, so the run goes to the same address once more.
TEST_F(RunControlTest, GoToCursorRunsAgainWhenItStoppedInsideAChain) {
  // `firstPrevious` is what ran before the first arrival. `waits` is how many run-and-wait frames
  // the Go to Cursor should send.
  struct Case {
    const char* name;
    std::uint32_t firstPrevious;
    std::size_t waits;
  };
  const std::vector<Case> cases = {
      {"reached through the chain: once more", 0x0010, 2},
      {"reached from elsewhere: that stop", 0x0013, 1},
  };
  registerMode1();
  for (const auto& c : cases) {
    peer->clear();
    host.stops.clear();
    // Every wait is answered at 0x0011, which is `ld a, #2`, the line under the caret.
    emu.pc = 0x0011;
    previous = c.firstPrevious;
    int waits = 0;
    // On the second wait frame, the trace is made to show 0x0013, so the second arrival counts as
    // coming from outside the chain. The increment only runs for wait frames.
    special = [&](const Bytes& f) -> std::optional<Response> {
      if (f[4] == 0x05 && f[5] == 0x02 && ++waits == 2) previous = 0x0013;
      return std::nullopt;
    };
    host.activeFile = src();
    host.caretLine = 2;  // ld a, #2
    d->GotoCursor();
    special = nullptr;
    std::size_t sent = 0;
    for (const auto& f : framesOf(0x05)) sent += f == "01 00 00 05 | 02";
    EXPECT_EQ(sent, c.waits) << c.name;
    ASSERT_EQ(host.stops.size(), 1u) << c.name;
    EXPECT_EQ(host.stops[0], std::make_pair(0x0011, 0)) << c.name;
    EXPECT_TRUE(host.messages().empty()) << c.name;
    expectHalted(c.name);
  }
}

// Tests that STOP and IDLE steps are not timed out. In mode 1, only the step the target answers
// itself or the one ended by Stop may end the wait. In mode 2, a 400 ms answer is already too late
// and the step fails.
TEST_F(RunControlTest, StopAndIdleAreSteppedWithoutATimeOut) {
  struct Case {
    const char* name;
    int mode;
    std::string instruction;
    bool wakes;  // the target answers late by itself; else Stop ends the wait
    std::vector<std::string> messages;
  };
  const std::vector<Case> cases = {
      {"STOP waits until Stop sends the break", 1, "STOP", false, {}},
      {"IDLE waits until the target wakes", 1, "IDLE", true, {}},
      {"outside register mode 1 STOP is an ordinary step", 2, "STOP", true,
       {"VOKA Tarvik-Belo: Step fail..."}},
  };
  for (const auto& c : cases) {
    device = RegisterModel();
    registerMode1();
    // Overrides the mode set by `registerMode1` and keeps its program and PSW, so mode 2 differs
    // from mode 1 only in the mode number.
    device.registerMode = c.mode;
    peer->clear();
    host.log.clear();
    host.stops.clear();
    host.scripted.calls.clear();
    session.currentPC = 0x001A;
    session.currentInstruction = c.instruction;
    // An empty entry leaves the step unanswered, so only Stop can end that wait.
    stepAnswers = {c.wakes ? status(0x001B) : Bytes{}};
    stepDelayMs = c.wakes ? 400 : 0;  // longer than a counted step waits
    // The raw byte 0x9E gets a stop at 0x001C, so a stop there shows that the wait was ended by
    // Stop.
    peer->setRawHandler([](std::uint8_t b) { return b == 0x9E ? status(0x001C) : Bytes{}; });
    const std::int64_t start = waiter.nowMs();
    bool pressed = false;
    // Presses Stop only after 5 s with no answer, far beyond the 400 ms a counted step waits, and
    // only once.
    waiter.onEvents = [&] {
      if (!c.wakes && !pressed && waiter.nowMs() - start > 5000) {
        pressed = true;
        d->Stop();
      }
    };
    for (std::size_t i = 0; i < c.messages.size(); ++i) host.scripted.expectMessage();
    d->SingleStep();
    waiter.onEvents = nullptr;
    stepDelayMs = 0;
    EXPECT_EQ(host.messages(), c.messages) << c.name;
    if (c.messages.empty()) {
      ASSERT_EQ(host.stops.size(), 1u) << c.name;
      EXPECT_EQ(host.stops[0].first, c.wakes ? 0x001B : 0x001C) << c.name;
      EXPECT_NE(std::find(host.log.begin(), host.log.end(), "state 5"), host.log.end()) << c.name;
      // No raw byte reaches the peer when the target wakes by itself. Bytes are sent when Stop
      // ends the wait.
      EXPECT_EQ(peer->rawBytes().empty(), c.wakes) << c.name;
    }
    expectHalted(c.name);
  }
}

// ---------------------------------------------------------------- preconditions

TEST_F(RunControlTest, RebuildQuestionBeforeACommand) {
  // `stepped` means some 0x05 frame was sent. `stillPending` and `sessionActive` are the session
  // flags after the answer. `logged` is the host action expected in its log.
  struct Case {
    const char* name;
    PromptAnswer answer;
    bool stepped, stillPending, sessionActive;
    const char* logged;
  };
  const std::vector<Case> cases = {
      {"Cancel abandons the command", PromptAnswer::Cancel, false, true, true, nullptr},
      {"No writes backups and goes on", PromptAnswer::No, true, false, true, "backups"},
      {"Yes ends the session and rebuilds; nothing is left to step", PromptAnswer::Yes, false,
       false, false, "rebuild"},
  };
  for (const auto& c : cases) {
    peer->clear();
    host.log.clear();
    host.scripted.calls.clear();
    session.debugActive = true;
    session.set(DebugState::Halted);
    // With a rebuild pending, the step first asks the question. The queued answer only matters for
    // No, the one answer that goes on to step.
    session.rebuildPending = true;
    stepAnswers = {status(0x0100)};
    host.scripted.expectMessage(c.answer);
    d->SingleStep();
    ASSERT_EQ(host.scripted.calls.size(), 1u) << c.name;
    EXPECT_EQ(host.scripted.calls[0].caption, "Confirmation");
    EXPECT_EQ(host.scripted.calls[0].text,
              "Source has been modified. Rebuild?\r\nIf select no to make backup file(*.$$$) and "
              "continue.");
    EXPECT_EQ(host.scripted.calls[0].buttons, PromptButtons::YesNoCancel);
    // Only No steps: Cancel abandons the command, and Yes ends the session before any step frame.
    EXPECT_EQ(!framesOf(0x05).empty(), c.stepped) << c.name;
    EXPECT_EQ(session.rebuildPending, c.stillPending) << c.name;
    EXPECT_EQ(session.debugActive, c.sessionActive) << c.name;
    if (c.logged) {
      EXPECT_NE(std::find(host.log.begin(), host.log.end(), c.logged), host.log.end()) << c.name;
    }
  }
}

// What a command showed travels in its outcome, in order and with the
// answers given, nested commands' boxes included; the next command starts
// with a list of its own.
TEST_F(RunControlTest, AnOutcomeListsTheBoxesItsCommandShowed) {
  const std::string title = "VOKA Tarvik-Belo";
  session.currentPC = 0x0100;
  session.currentInstruction = "LD      R1, #0";
  // Step frames are acknowledged but never answered, so the step fails with one error box.
  fail = [](const Bytes& f) { return f[4] == 0x05 && f.size() > 6 && f[5] == 0x03; };
  failAck = true;
  host.scripted.expectMessage();
  // Goes through the command table rather than calling the method directly. The same box list must
  // still come back in the outcome.
  const Outcome failedStep = RunCommand(*d, cmd::kStep);
  fail = nullptr;
  ASSERT_EQ(failedStep.kind, OutcomeKind::Failed);
  ASSERT_EQ(failedStep.told.size(), 1u);
  EXPECT_EQ(failedStep.told[0].caption, title);
  EXPECT_EQ(failedStep.told[0].text, "Step fail...");
  EXPECT_EQ(failedStep.told[0].icon, PromptIcon::Error);

  // A step landing on a line shows nothing. Its empty `told` proves the failed step's box did not
  // carry over.
  stepAnswers = {status(0x0102)};
  const Outcome quiet = d->SingleStep();
  EXPECT_TRUE(quiet.stopped());
  EXPECT_TRUE(quiet.told.empty());

  // The rebuild question's No writes backups, and the step goes on: one list.
  session.rebuildPending = true;
  // Answering No writes backups and goes on with the step. The question and its answer are the
  // only entry in this command's list.
  stepAnswers = {status(0x0100)};
  host.scripted.expectMessage(PromptAnswer::No);
  const Outcome asked = d->SingleStep();
  ASSERT_EQ(asked.told.size(), 1u);
  EXPECT_EQ(asked.told[0].caption, "Confirmation");
  EXPECT_EQ(asked.told[0].buttons, PromptButtons::YesNoCancel);
  EXPECT_EQ(asked.told[0].answer, PromptAnswer::No);
}

TEST_F(RunControlTest, MenuItemsFollowStateAndModel) {
  struct Case {
    int model;
    DebugState state;
    const char* item;
    bool on;
  };
  const std::vector<Case> cases = {
      {kModelBelo, DebugState::Halted, "Step1", true},
      {kModelBelo, DebugState::Halted, "Stop1", false},
      {kModelBelo, DebugState::FreeRunning, "Stop1", true},
      {kModelBelo, DebugState::FreeRunning, "Step1", false},
      {kModelBelo, DebugState::Online, "StartDebugging1", true},
      {kModelBelo, DebugState::Online, "GotoCursor1", false},
      {kModelBelo, DebugState::Halted, "GotoLabel1", true},
      {kModelArdo, DebugState::Halted, "GotoLabel1", false},
      {kModelArdo, DebugState::Halted, "StepOver1", false},
      {kModelArdo, DebugState::Halted, "Step1", true},
      {kModelBelo, DebugState::Stepping, "Currentline1", true},
  };
  // Only the model and state change between rows. The same Debugger answers each item, so a row
  // depends on nothing from the row before it.
  for (const auto& c : cases) {
    link.setModel(c.model);
    session.set(c.state);
    EXPECT_EQ(d->MenuItemEnabled(c.item), c.on) << c.item << " model " << c.model << " state "
                                                << int(session.state);
  }
}

// ---------------------------------------------------------------- outcomes

// What each command returns for the front ends to act on, next to the
// boxes it shows: the stop, the failure with its text and status, the
// low-power answers, the refusals and the cancel.
TEST_F(RunControlTest, CommandsReturnHowTheyEnded) {
  // Tests what each command returns. The `shown` strings are the boxes in "caption: text" form.
  // `answers` must match them one for one, or the script check in TearDown fails.
  const std::string title = "VOKA Tarvik-Belo: ";
  auto sub = [](std::uint8_t c, std::uint8_t d0) {
    return [=](const Bytes& f) { return f[4] == c && f.size() > 6 && f[5] == d0; };
  };
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<Outcome()> command;
    // One scripted answer per box, in the order the boxes appear.
    std::vector<PromptAnswer> answers;  // one per message box, in order
    OutcomeKind kind;
    std::uint32_t pc;  // Stopped, Cancelled: where
    StopCause cause;
    LinkError status;
    std::string message;
    std::vector<std::string> shown;
  };
  const PromptAnswer ok = PromptAnswer::Ok;
  const std::string idle = "warning: Program is \"IDLE mode\".\r\nDo you want Reset?";
  const std::string stop = "warning: Program is \"STOP mode\".\r\nDo you want Reset?";
  const std::vector<Case> cases = {
      {"a step stops", [&] { stepAnswers = {status(0x0102)}; }, [&] { return d->SingleStep(); },
       {}, OutcomeKind::Stopped, 0x0102, StopCause::Step, LinkError::None, "", {}},
      {"a stop without source carries its message", [&] { stepAnswers = {status(0x0500)}; },
       [&] { return d->SingleStep(); }, {ok}, OutcomeKind::Stopped, 0x0500, StopCause::Step,
       LinkError::None, "Source not found at 0x0500", {title + "Source not found at 0x0500"}},
      {"a step without its answer fails", [&] { fail = sub(0x05, 0x03); },
       [&] { return d->SingleStep(); }, {ok}, OutcomeKind::Failed, 0, StopCause::None,
       LinkError::NoAnswer, "Step fail...", {title + "Step fail..."}},
      {"a run not acknowledged fails",
       [&] {
         // Without an acknowledgement, the run frame fails at once, giving NoAnswer and "Run
         // fail...".
         fail = sub(0x05, 0x01);
         failAck = false;
       },
       [&] { return d->Run(); }, {ok}, OutcomeKind::Failed, 0, StopCause::None,
       LinkError::NoAnswer, "Run fail...", {title + "Run fail..."}},
      {"a run lets the target go", nullptr, [&] { return d->Run(); }, {}, OutcomeKind::Running, 0,
       StopCause::None, LinkError::None, "", {}},
      {"Go to Label runs to its label", nullptr,
       [&] { return d->GotoLabel(std::optional<std::string>("sub")); }, {}, OutcomeKind::Stopped,
       0x0108, StopCause::Location, LinkError::None, "", {}},
      {"IDLE, not reset: the stop of the failed step",
       [&] { stepAnswers = {text("~00IDLE MODE")}; }, [&] { return d->SingleStep(); },
       {PromptAnswer::No, ok}, OutcomeKind::Stopped, 0xFFFFFFFFu, StopCause::Step,
       LinkError::TargetIdle, "Source not found at 0xFFFF",
       {idle, title + "Source not found at 0xFFFF"}},
      {"STOP, reset: stopped by the reset",
       [&] { stepAnswers = {text("~00STOP MODE"), status(0x0100)}; },
       [&] { return d->SingleStep(); }, {PromptAnswer::Yes}, OutcomeKind::Stopped, 0x0100,
       StopCause::Reset, LinkError::TargetInStop, "", {stop}},
      {"no session: refused, nothing shown", [&] { session.debugActive = false; },
       [&] { return d->Run(); }, {}, OutcomeKind::Refused, 0, StopCause::None, LinkError::None, "",
       {}},
      {"another command busy: refused", [&] { link.setCommandActive(true); },
       [&] { return d->SingleStep(); }, {}, OutcomeKind::Refused, 0, StopCause::None,
       LinkError::None, "", {}},
      {"nothing to run to: refused with its message", [&] { d->flags.clear(); },
       [&] { return d->CodeBreakpointRun(); }, {ok}, OutcomeKind::Refused, 0, StopCause::None,
       LinkError::None, "Can not find breakpoint flag...",
       {title + "Can not find breakpoint flag..."}},
      {"the rebuild question cancelled", [&] { session.rebuildPending = true; },
       [&] { return d->SingleStep(); }, {PromptAnswer::Cancel}, OutcomeKind::Cancelled, 0,
       StopCause::None, LinkError::None, "",
       {"Confirmation: Source has been modified. Rebuild?\r\nIf select no to make backup "
        "file(*.$$$) and continue."}},
      {"the input box cancelled", nullptr, [&] { return d->GotoAddress(std::nullopt); }, {},
       OutcomeKind::Cancelled, 0, StopCause::None, LinkError::None, "", {}},
      {"an address without source: failed before anything was sent", nullptr,
       [&] { return d->SkipToAddress(std::optional<std::string>("0FFF")); }, {ok},
       OutcomeKind::Failed, 0, StopCause::None, LinkError::BadArgument, "Can not find address...",
       {"Error: Can not find address..."}},
      {"Stop Debugging ends the session", nullptr, [&] { return d->StopDebugging(); }, {},
       OutcomeKind::Ended, 0, StopCause::None, LinkError::None, "", {}},
  };
  // Resets everything an earlier case may have changed: the session cleared by "no session", the
  // busy link, the cleared flags, the pending rebuild, and the `fail` filter.
  for (const auto& c : cases) {
    peer->clear();
    host.scripted.calls.clear();
    session.debugActive = true;
    session.set(DebugState::Halted);
    session.rebuildPending = false;
    session.currentPC = 0x0100;
    session.currentInstruction = "LD      R1, #0";
    link.setCommandActive(false);
    // A single break point, so Code Breakpoint Run has a flag unless a case clears the list.
    d->flags = {{src(), 0, kBreakPoint, 0x0200, "nop"}};
    stepAnswers.clear();
    fail = nullptr;
    failAck = true;
    // Run-to waits stop at 0x0108, which is why Go to Label "sub" ends as Stopped there with cause
    // Location.
    emu.pc = 0x0108;  // where a wait for a break answers
    if (c.arrange) c.arrange();
    for (PromptAnswer a : c.answers) host.scripted.expectMessage(a);
    const Outcome o = c.command();
    fail = nullptr;
    // Compared as names, so a mismatch prints a readable kind and code instead of a number.
    EXPECT_EQ(OutcomeKindName(o.kind), std::string(OutcomeKindName(c.kind))) << c.name;
    EXPECT_EQ(LinkErrorName(o.status.code), std::string(LinkErrorName(c.status))) << c.name;
    EXPECT_EQ(o.message, c.message) << c.name;
    EXPECT_EQ(host.messages(), c.shown) << c.name;
    if (c.kind == OutcomeKind::Stopped) {
      EXPECT_EQ(o.pc, c.pc) << c.name;
      EXPECT_EQ(static_cast<int>(o.cause), static_cast<int>(c.cause)) << c.name;
    }
    if (c.kind == OutcomeKind::Running) {
      // Stop answers with where the break halted the free run.
      peer->setRawHandler([](std::uint8_t b) { return b == 0x9E ? status(0x0108) : Bytes{}; });
      // The free run is halted through the raw byte 0x9E, which the handler answers with a stop at
      // 0x0108. The cause must be Pause. The handler is removed afterwards, because later cases
      // must not get this answer.
      const Outcome halted = d->Stop();
      peer->setRawHandler(nullptr);
      EXPECT_EQ(halted.kind, OutcomeKind::Stopped);
      EXPECT_EQ(halted.cause, StopCause::Pause);
      EXPECT_EQ(halted.pc, 0x0108u);
    }
  }
}

// The serial port hanging up under a command ends the session inside the
// command: Ended with PortHungUp and the text its box showed.
TEST_F(RunControlTest, AHangUpUnderACommandEndsTheSession) {
  // Closing the peer makes the next exchange find the line hung up. The step fails first, and then
  // the link reports the communication error.
  peer.reset();  // the other end of the line closes
  host.scripted.expectMessage();  // the step's failure
  host.scripted.expectMessage();  // the communication error
  const Outcome o = d->SingleStep();
  // The port path is the fixture's `slavePath`, so the expected text names the same
  // pseudo-terminal the link opened.
  const std::string commError = "Communication error.\r\nCheck your commport(" + slavePath + ")...";
  EXPECT_EQ(o.kind, OutcomeKind::Ended);
  EXPECT_EQ(o.status.code, LinkError::PortHungUp);
  EXPECT_TRUE(o.emulatorGone());
  EXPECT_EQ(o.message, commError);
  EXPECT_EQ(host.messages(),
            (std::vector<std::string>{"VOKA Tarvik-Belo: Step fail...", "error: " + commError}));
  // The command itself ends the session and closes the port before it returns. The front end has
  // nothing left to clean up.
  EXPECT_FALSE(session.debugActive);
  EXPECT_FALSE(link.portOpen());
  // Once ended, the check of the front ends finds nothing more to end.
  EXPECT_EQ(d->EndIfEmulatorGone().kind, OutcomeKind::Done);
}

}  // namespace
}  // namespace tarvik::test
