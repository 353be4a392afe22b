// The real-time watch windows' models against a scripted emulator: the watch
// words, the exchanges of a run and their failures, the sample rows and their
// timing, leaving the watch mode, and what the main window does afterwards.
#include <map>
#include <string>
#include <vector>

#include "ide/link/tests/link_fixture.h"
#include "ide/session/debugger.h"
#include "ide/session/testing/scripted_host.h"
#include "ide/views/realtime_watch.h"
#include "ide/prompts/scripted_prompts.h"

namespace tarvik::test {
namespace {

// Device records for the tests. The groups offered as segments are WORKING, BANK1, PAGE0 and
// PAGE1, and the point group is not among them. R185 in PAGE1 sits at 0x0185.
std::vector<std::string> DeviceLines() {
  return {
      "Group 05 [WORKING REGISTER]",
      "02 05 00C0 00 R0  02 05 00C1 00 R1  02 05 00C2 00 R2",
      "Group 05 [BANK1 REGISTER]",
      "01 04 00E0 00 P0PUR  01 04 00E1 00 P1PUR",
      "Group 09 [POINT REGISTER]",
      "02 05 00D5 00 FLAGS 00FF",
      "Group 03 [PAGE0]",
      "02 05 0000 00 R00  02 05 0001 00 R01",
      "Group 03 [PAGE1]",
      "02 05 0100 00 R100  02 05 0101 00 R101  02 05 0185 00 R185",
  };
}

// Fixture on a Dorn link with a session halted at PC 0x0321. Emulator frames go to respond first,
// and the clock is driven by the test.
class RealtimeTest : public LinkTest {
 protected:
  void SetUp() override {
    openSerial(kModelDorn);
    // Every frame the IDE sends is offered to respond. Frames it returns nullopt for get the
    // fixture's usual answers, such as the status after a stop.
    override_ = [this](const Bytes& f) { return respond(f); };
    device.Parse(WriteDeviceRecords(DeviceLines()), "88C9001", kModelDorn);
    session.debugActive = true;
    session.set(DebugState::Halted);
    session.currentPC = 0x0321;
    link.setCommandActive(false);
    // Any prompt the test did not expect fails the test with its description.
    prompts.onFailure = [](const std::string& what) { ADD_FAILURE() << what; };
    // Each reading of the time of day advances now by step, so consecutive samples are always 125
    // ms apart and the average interval comes out as 0.125.
    clock.timeOfDayMs = [this] { return now += step; };
    clock.wait = [this](int ms) { waits.push_back(ms); };
    // processEvents is where a running model yields during its loop; onEvents, set by stopAfter,
    // presses Stop from there.
    clock.processEvents = [this] {
      if (onEvents) onEvents();
    };
  }
  void TearDown() override {
    LinkTest::TearDown();
    // Every prompt a test scripted must have been used by the time it ends.
    EXPECT_TRUE(prompts.allAnswered());
  }

  // WatchRead answers with a counter per read and word: sample k, word i -> 16k + i.
  std::optional<Response> respond(const Bytes& f) {
    // In the notation, the bytes before '|' are f[1] to f[4]: f[1] counts the data bytes after
    // '|', and f[4] is the command.
    const std::uint8_t c = f[4];
    // The prepare frame carries its page in f[6] (80 for page 0, 81 for page 1). The same command
    // with f[6] zero is sent after the stop when the mode is left, so it never counts as a
    // prepare.
    const bool prepare = c == 0x06 && f[2] == 0x80 && f[3] == 0x16 && f[6] != 0x00;
    const bool start = c == 0x05 && f[5] == 0x08;
    // Without the default acknowledgement, the model sees its Initialize or Run step fail.
    if ((prepare && failPrepare) || (start && failStart)) {
      Response r;
      r.defaultAck = false;
      return r;
    }
    // With failRead, the returned Response has no reply chunk and the read is not counted, so the
    // Get value step fails.
    if (c == 0x18) {
      Response r;
      if (failRead) return r;
      ++reads;
      Bytes v;
      // One value per two-byte word in the data, f[1] / 2 of them; the uint8 cast keeps the low
      // byte. For example, the 21st read gives 21 * 16 = 336 = 0x150, shown as 50, and the 3rd
      // read of two words gives 30 and 31.
      for (std::size_t i = 0; i + 1 < f[1]; i += 2) v.push_back(static_cast<std::uint8_t>(reads * 16 + i / 2));
      r.chunks.push_back(ScriptedPeer::replyFrame(f[2], f[3], 0x05, v));
      return r;
    }
    return std::nullopt;
  }
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    for (const auto& f : peer->frames()) out.push_back(notation(f));
    return out;
  }
  // Presses Stop once the model has taken n samples.
  void stopAfter(RealtimeWatchBase& m, int n) {
    // The check runs on each processEvents call, so Stop lands in the same pass as the nth sample,
    // before that sample's wait.
    onEvents = [&m, n] {
      if (m.sampleCount() >= n) m.Stop();
    };
  }
  // Joins the caption and cells with '|', e.g. "21|50|0.125" for sample 21's value and interval;
  // an empty cell leaves a trailing '|'.
  std::vector<std::string> rowsText(const std::vector<RealtimeRow>& rows) {
    std::vector<std::string> out;
    for (const RealtimeRow& r : rows) {
      std::string s = r.caption;
      for (const auto& c : r.cells) s += "|" + c;
      out.push_back(s);
    }
    return out;
  }

  // now starts at ten hours, in milliseconds; step is how far each clock reading advances it.
  std::int64_t now = 10 * 3600 * 1000, step = 125;
  std::vector<int> waits;
  std::function<void()> onEvents;
  RealtimeClock clock;
  // reads counts answered 18 frames over every run in a test, so a second run continues the
  // numbering rather than restarting it.
  int reads = 0;
  bool failPrepare = false, failStart = false, failRead = false;
  DebugSession session;
  DebugInfo info;
  ScriptedPrompts prompts;
  RegisterModel device;
  // ctx is declared after the members it refers to, so they are constructed before it.
  ViewContext ctx{link, session, info, prompts, &device};
};

TEST(RealtimeText, WatchWordsNamesIntervalsAndTheTimeBox) {
  struct Word {
    std::uint16_t address;
    std::uint8_t page;
    std::uint16_t word;
  };
  // Each case pins the 16-bit word a read frame sends for an address on a page. An address already
  // above one byte comes back unchanged.
  for (const Word& w : {Word{0x85, 2, 0x0185}, Word{0xC5, 2, 0x0205}, Word{0xC5, 1, 0x0225}, Word{0xC5, 3, 0x01C5},
                        Word{0xC0, 2, 0x0200}, Word{0xC0, 1, 0x0220}, Word{0x0185, 2, 0x0185}})
    EXPECT_EQ(RealtimeWatchWord(w.address, w.page), w.word) << std::hex << w.address << " page " << int(w.page);

  // A group name stops at the first space or parenthesis; hyphens, underscores and digits stay in
  // it.
  EXPECT_EQ(RealtimeGroupName("WORKING REGISTER"), "WORKING");
  EXPECT_EQ(RealtimeGroupName("DATA(EEPROM)"), "DATA");
  EXPECT_EQ(RealtimeGroupName("A-B_C9 D"), "A-B_C9");

  EXPECT_EQ(RealtimeIntervalText(125), "0.125");
  EXPECT_EQ(RealtimeIntervalText(61005), "61.005");
  EXPECT_EQ(RealtimeIntervalText(3725125), "3725.125");  // an hour and more, whole

  // An empty box means 0 ms; a point or a value too large gives no result.
  EXPECT_EQ(ParseTimeResolution(""), 0);
  EXPECT_EQ(ParseTimeResolution("250"), 250);
  EXPECT_EQ(ParseTimeResolution("1.5"), std::nullopt);
  EXPECT_EQ(ParseTimeResolution("99999999999"), std::nullopt);
  // The box accepts a point as a keystroke, so text like "2.5" can reach Run, which refuses it.
  EXPECT_TRUE(TimeResolutionAcceptsKey('.'));
  EXPECT_TRUE(TimeResolutionAcceptsKey('\b'));
  EXPECT_FALSE(TimeResolutionAcceptsKey('a'));
}

TEST_F(RealtimeTest, SingleModeKeepsTheNewestSamplesOnTop) {
  RealTimeWatchModel m(ctx, clock);
  // The point group is left out of the segments.
  EXPECT_EQ(m.segments, (std::vector<std::string>{"WORKING", "BANK1", "PAGE0", "PAGE1"}));
  m.Shown();
  EXPECT_TRUE(m.modeEnabled);  // Dorn
  EXPECT_FALSE(m.saveEnabled);
  m.SelectAddress(1);  // R1
  m.timeResolutionText = "7";
  stopAfter(m, 21);
  m.Run();
  const auto frames = sent();
  // 23 frames: one prepare, one start and 21 reads, one per sample.
  ASSERT_EQ(frames.size(), 23u);
  EXPECT_EQ(frames[0], "03 80 16 06 | 00 80 02");  // WatchPrepare, page 0
  EXPECT_EQ(frames[1], "02 00 00 05 | 08 00");     // WatchStart
  EXPECT_EQ(frames[2], "02 00 00 18 | 02 01");     // R1: C1 on page 2
  // Only 20 rows are kept, so sample 1 was dropped when sample 21 arrived.
  ASSERT_EQ(m.rows.size(), 20u);
  EXPECT_EQ(m.rows.front().caption, "21");
  EXPECT_EQ(m.rows.back().caption, "2");
  EXPECT_EQ(rowsText({m.rows.front()}), std::vector<std::string>{"21|50|0.125"});  // 21 * 16 = 0x150
  EXPECT_EQ(m.status[2], "Average time");
  EXPECT_EQ(m.status[3], "0.125");
  EXPECT_EQ(waits, std::vector<int>(20, 7));  // the last sample ended the loop at once
  EXPECT_FALSE(link.commandActive());
  // After Stop the link's command flag is cleared and every control except Stop is enabled again.
  EXPECT_TRUE(m.runEnabled && m.saveEnabled && m.closeEnabled && m.combosEnabled);
  EXPECT_FALSE(m.stopEnabled);
  EXPECT_TRUE(m.watchModeEntered());

  // A second run stays in the watch mode: no prepare, no start.
  peer->clear();
  // This run's read is the 22nd, so its value is 22 * 16 = 0x160, shown as 60 in the saved text
  // below. The rows restart from one sample.
  stopAfter(m, 1);
  m.Run();
  EXPECT_EQ(sent(), std::vector<std::string>{"02 00 00 18 | 02 01"});
  EXPECT_EQ(m.rows.size(), 1u);

  // rfind from position 0 is a prefix test: the saved text starts with the header naming the
  // WORKING segment and R1.
  EXPECT_EQ(m.SaveText().rfind("Result of Real Time Watch\nSegment : WORKING\nAddress(Register) : R1\n"
                                "No    Value       Time(sec)\n---------------------------\n",
                                0),
            0u);
  EXPECT_NE(m.SaveText().find("\n1     60              0.125\n"), std::string::npos) << m.SaveText();
}

TEST_F(RealtimeTest, GroupModeFillsTheValueOfEveryRegister) {
  RealTimeWatchModel m(ctx, clock);
  m.Shown();
  m.SelectSegment(1);  // BANK1: registers at E0 on page 1
  m.SetMode(RealTimeWatchModel::Mode::Group);
  EXPECT_EQ(m.columns[0].caption, "Addr");
  // Before any run the value cells are empty, hence the trailing '|'.
  EXPECT_EQ(rowsText(m.rows), (std::vector<std::string>{"00E0|P0PUR|", "00E1|P1PUR|"}));
  stopAfter(m, 3);
  m.Run();
  // BANK1's E0 and E1 on page 1 become the words 0240 and 0241, read together in one frame.
  EXPECT_EQ(sent().at(2), "04 00 00 18 | 02 40 02 41");
  // After three samples, the last read's values are 3 * 16 = 0x30 and 0x31.
  EXPECT_EQ(rowsText(m.rows), (std::vector<std::string>{"00E0|P0PUR|30", "00E1|P1PUR|31"}));
  EXPECT_NE(m.SaveText().find("Addr   Reg Name      Value\n"), std::string::npos);
  EXPECT_NE(m.SaveText().find("00E0           P0PUR     30\n"), std::string::npos) << m.SaveText();
  // In Single mode the group rows are dropped and the first column holds the sample number again.
  m.SetMode(RealTimeWatchModel::Mode::Single);
  EXPECT_EQ(m.columns[0].caption, "No");
  EXPECT_TRUE(m.rows.empty());
}

TEST_F(RealtimeTest, ATimeResolutionWithAPointIsRefused) {
  RealTimeWatchModel m(ctx, clock);
  m.Shown();
  m.timeResolutionText = "2.5";
  prompts.expectMessage();
  // The refusal happens before anything reaches the link, and the controls stay ready for another
  // try.
  m.Run();
  EXPECT_TRUE(peer->frames().empty());
  EXPECT_EQ(prompts.calls.back().text, "The time resolution \"2.5\" is not a whole number of milliseconds.");
  EXPECT_TRUE(m.runEnabled);
  EXPECT_FALSE(link.commandActive());
  // Enter in the box takes a good value at once.
  m.timeResolutionText = "40";
  EXPECT_TRUE(m.ApplyTimeResolution());
  EXPECT_EQ(m.timeResolution(), 40);
}

TEST_F(RealtimeTest, FailuresShowTheirStatusAndRestoreTheControls) {
  struct Case {
    bool prepare, start, read;
    const char* text;
  };
  for (const Case& c : {Case{true, false, false, "Initialize..."}, Case{false, true, false, "Run..."},
                        Case{false, false, true, "Get value..."}}) {
    // Each case makes one step fail: the prepare, the start or the first read.
    failPrepare = c.prepare, failStart = c.start, failRead = c.read;
    RealTimeWatchModel m(ctx, clock);
    m.Shown();
    m.Run();
    EXPECT_EQ(m.status[0], "Error") << c.text;
    EXPECT_EQ(m.status[1], c.text);
    EXPECT_TRUE(m.runEnabled && m.closeEnabled && m.combosEnabled) << c.text;
    EXPECT_FALSE(m.stopEnabled);
    EXPECT_FALSE(link.commandActive());
    // After any of the three failures the model is not running and holds no samples.
    EXPECT_FALSE(m.running());
    EXPECT_EQ(m.sampleCount(), 0);
  }
}

TEST_F(RealtimeTest, ClosingLeavesTheWatchModeAndAnotherPageEntersItAnew) {
  // emu.pc is the program counter the emulator reports when the watch mode is left; resultPC takes
  // it once a leave happens below.
  emu.pc = 0x0456;
  RealTimeWatchModel m(ctx, clock);
  m.Shown();
  m.resultPC = 0x0321;
  m.Close();  // never ran: nothing to leave
  EXPECT_TRUE(peer->frames().empty());
  EXPECT_EQ(m.resultPC, 0x0321);

  // PAGE1 prepares page 1 (81 in the frame) and starts with 08 01.
  m.SelectSegment(3);  // PAGE1
  stopAfter(m, 1);
  m.Run();
  EXPECT_EQ(sent().at(0), "03 80 16 06 | 00 81 02");
  EXPECT_EQ(sent().at(1), "02 00 00 05 | 08 01");
  EXPECT_EQ(sent().at(2), "02 00 00 18 | 01 00");  // R100, the first register
  EXPECT_EQ(m.pageInUse(), 1);

  // A segment without "PAGE" keeps the mode; PAGE0 is another page and leaves it.
  peer->clear();
  m.SelectSegment(0);
  EXPECT_TRUE(peer->frames().empty());
  // Leaving sends the 05 09 stop and then the prepare command with a zero page byte; resultPC then
  // holds the emulator's 0x0456.
  m.SelectSegment(2);
  EXPECT_EQ(sent(), (std::vector<std::string>{"01 00 00 05 | 09", "03 80 16 06 | 00 00 02"}));
  EXPECT_FALSE(m.watchModeEntered());
  EXPECT_EQ(m.resultPC, 0x0456);

  peer->clear();
  m.Run();  // page 0 now
  EXPECT_EQ(sent().at(0), "03 80 16 06 | 00 80 02");
  peer->clear();
  // Closing after a run on page 0 leaves the mode with the same two frames.
  m.Close();
  EXPECT_EQ(sent(), (std::vector<std::string>{"01 00 00 05 | 09", "03 80 16 06 | 00 00 02"}));
  EXPECT_FALSE(link.commandActive());
}

// The page list walks the registers of every group, also of the groups the
// window does not offer (a data memory on page 2 here).
TEST_F(RealtimeTest, TheSecondWindowsPagesComeFromEveryGroup) {
  RegisterGroup data;
  data.flags = 0x02;  // a memory, not offered
  data.name = "DATA MEMORY";
  RegisterEntry d0;
  d0.name = "D0";
  d0.address = 0x0200;
  data.entries.push_back(d0);
  device.groups.push_back(data);
  RealTimeWatch2Model m(ctx, clock);
  // D0 at 0x0200 adds page 2 even though its group is not offered.
  EXPECT_EQ(m.pages, (std::vector<std::string>{"0", "1", "2"}));
}

TEST_F(RealtimeTest, TheSecondWindowWatchesAFreeListOfOnePage) {
  RealTimeWatch2Model m(ctx, clock);
  m.Shown();
  EXPECT_TRUE(m.runEnabled);
  EXPECT_EQ(m.pages, (std::vector<std::string>{"0", "1"}));
  auto groupNames = [&] {
    std::vector<std::string> out;
    for (const auto& g : m.pageGroups) out.push_back(g.name);
    return out;
  };
  // Page 0 lists the groups that have registers on it; PAGE1 is not among them.
  EXPECT_EQ(groupNames(), (std::vector<std::string>{"WORKING", "BANK1", "PAGE0"}));
  EXPECT_EQ(rowsText(m.registers), (std::vector<std::string>{"00C0|R0", "00C1|R1", "00C2|R2"}));
  // Add takes entry indexes in the selected group: R0 and R2 here, then P1PUR from BANK1.
  m.Add({0, 2});
  m.SelectGroup(1);
  m.Add({1, 1});
  // Each key holds the group index and then the entry index, four hex digits each, in the order
  // the rows were added.
  EXPECT_EQ(m.keys, (std::vector<std::string>{"00000000", "00000002", "00010001"}));
  // Delete takes row indexes, so row 1 removes R2.
  m.Delete({1});
  EXPECT_EQ(rowsText(m.rows), (std::vector<std::string>{"00C0|R0|", "00E1|P1PUR|"}));
  stopAfter(m, 2);
  m.Run();
  EXPECT_EQ(sent().at(0), "03 80 16 06 | 00 80 02");
  EXPECT_EQ(sent().at(2), "04 00 00 18 | 02 00 02 41");  // R0, then P1PUR, in row order
  // After two samples, the second read's values are 0x20 and 0x21.
  EXPECT_EQ(rowsText(m.rows), (std::vector<std::string>{"00C0|R0|20", "00E1|P1PUR|21"}));
  EXPECT_FALSE(link.commandActive());

  // Another page refills the groups and leaves the watch mode.
  peer->clear();
  m.SelectPage(1);
  EXPECT_EQ(groupNames(), (std::vector<std::string>{"WORKING", "BANK1", "PAGE1"}));
  EXPECT_EQ(sent(), (std::vector<std::string>{"01 00 00 05 | 09", "03 80 16 06 | 00 00 02"}));
  // Closing empties the watch list.
  m.Close();
  EXPECT_TRUE(m.keys.empty());

  // Other models cannot use it.
  link.setModel(kModelBelo);
  RealTimeWatch2Model other(ctx, clock);
  other.Shown();
  // On a Belo link every control stays disabled.
  EXPECT_FALSE(other.runEnabled || other.addEnabled || other.deleteEnabled || other.combosEnabled);
}

TEST_F(RealtimeTest, AfterTheWindowTheMainWindowResetsOrRefreshes) {
  // A result PC of 0xFFFF asks for a reset and any other PC for a refresh; a session without
  // debugging gets Nothing.
  EXPECT_EQ(RealtimeCloseAction(session, 0xFFFF), RealtimeAfterClose::Reset);
  EXPECT_EQ(RealtimeCloseAction(session, 0x0100), RealtimeAfterClose::Refresh);
  DebugSession off;
  EXPECT_EQ(RealtimeCloseAction(off, 0x0100), RealtimeAfterClose::Nothing);

  ScriptedHost host;
  host.session = &session;
  host.scripted.onFailure = [](const std::string& what) { ADD_FAILURE() << what; };
  // The scripted host records each stop the debugger reports in host.stops.
  Debugger d(session, link, info, host);
  d.device = &device;

  // Closed without a run: the views are refreshed at currentPC with reason 4.
  RealTimeWatchModel quiet(ctx, clock);
  // Closing without a run leaves nothing, so resultPC stays at the session's currentPC.
  ASSERT_TRUE(RunRealtimeWatchCommand(d, quiet, [&] { quiet.Close(); }));
  EXPECT_EQ(quiet.resultPC, 0x0321);
  ASSERT_FALSE(host.stops.empty());
  EXPECT_EQ(host.stops.back().first, 0x0321);
  EXPECT_FALSE(link.commandActive());

  // The emulator gave no program counter when the mode was left: a reset.
  RealTimeWatchModel lost(ctx, clock);
  // From here the stop frame gets an empty Response, so no status and no program counter come
  // back.
  override_ = [this](const Bytes& f) -> std::optional<Response> {
    if (f[4] == 0x05 && f[5] == 0x09) return Response{};  // no status after the stop
    return respond(f);
  };
  peer->clear();
  host.scripted.expectMessage();  // Reset's "no source" message for the step's PC
  ASSERT_TRUE(RunRealtimeWatchCommand(d, lost, [&] {
    lost.Shown();
    stopAfter(lost, 1);
    lost.Run();
    lost.Close();
  }));
  // The missing status gives 0xFFFF and a NoAnswer link status. The quiet model keeps its own
  // status unchanged.
  EXPECT_EQ(lost.resultPC, 0xFFFF);
  EXPECT_EQ(lost.linkStatus().code, LinkError::NoAnswer);
  EXPECT_TRUE(quiet.linkStatus().ok());
  const auto frames = sent();
  EXPECT_NE(std::find(frames.begin(), frames.end(), "01 00 00 05 | 06"), frames.end());  // reset
  EXPECT_EQ(host.stops.back().first, 0x1234);  // where the reset's step stopped
  EXPECT_FALSE(link.commandActive());

  // Ignored while a command is active.
  link.setCommandActive(true);
  bool shown = false;
  // While a command is active, RunRealtimeWatchCommand returns false without calling the body.
  EXPECT_FALSE(RunRealtimeWatchCommand(d, quiet, [&] { shown = true; }));
  EXPECT_FALSE(shown);
  link.setCommandActive(false);
}

}  // namespace
}  // namespace tarvik::test
