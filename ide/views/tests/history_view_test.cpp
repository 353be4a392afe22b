// The run-history view against a scripted emulator with a trace buffer: the
// update by refresh reason, growth per step, the reads at the buffer's wrap,
// failed exchanges, growing at both ends and the searches.
#include <string>
#include <vector>

#include "ide/session/debugger.h"
#include "ide/views/history_view.h"
#include "ide/views/tests/listing_fixture.h"
#include "ide/views/tests/trace_ring.h"

namespace tarvik::test {
namespace {

constexpr int kProgram = 60;  // instructions of the listing

class HistoryTest : public LinkTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(listing.loaded);
    override_ = [this](const Bytes& f) { return ring(f); };
    open();
    session.debugActive = true;
    session.set(DebugState::Halted);
    history.list().visibleRows = 5;  // a load shows 8 rows
    listing.prompts.onFailure = [](const std::string& what) { ADD_FAILURE() << what; };
  }
  virtual void open() { openSerial(); }

  // The program executes `count` instructions from instruction `from` on.
  void run(int from, int count) {
    for (int i = 0; i < count; ++i) ring.record(Listing::address((from + i) % kProgram));
  }
  std::vector<std::uint16_t> captions() const {
    std::vector<std::uint16_t> c;
    for (const auto& r : history.rows()) c.push_back(r.caption);
    return c;
  }
  static std::vector<std::uint16_t> range(int first, int count) {
    std::vector<std::uint16_t> c;
    for (int i = 0; i < count; ++i) c.push_back(static_cast<std::uint16_t>((first + i) & 0x7FFF));
    return c;
  }
  // (start, count) of the history reads since the last clear.
  std::vector<std::pair<int, int>> historyReads() const {
    std::vector<std::pair<int, int>> r;
    for (const auto& f : peer->frames())
      if (TraceRing::isHistoryRead(f)) r.emplace_back((f[2] << 8) | f[3], f[7]);
    return r;
  }
  std::size_t pointerReads() const {
    std::size_t n = 0;
    for (const auto& f : peer->frames()) n += TraceRing::isPointerRead(f);
    return n;
  }
  void browse() { link.setCommandActive(false); }

  Listing listing{kProgram};
  TraceRing ring;
  DebugSession session;
  ViewContext ctx{link, session, listing.info, listing.prompts};
  HistoryViewModel history{ctx};
};

TEST_F(HistoryTest, RefreshFollowsTheReason) {
  run(0, 20);
  // Start and reset: the lone placeholder row, without an exchange.
  for (int reason : {kAfterStart, kAfterReset}) {
    ASSERT_TRUE(history.Refresh(0, reason));
    ASSERT_EQ(history.rows().size(), 1u);
    EXPECT_TRUE(history.rows()[0].placeholder);
    EXPECT_EQ(history.rows()[0].offsetText, "7FFF");
    EXPECT_EQ(history.rows()[0].addressText, "FFFF");
    EXPECT_EQ(history.rows()[0].code, "");
    EXPECT_EQ(history.lastPosition(), 0);
  }
  EXPECT_TRUE(peer->frames().empty());

  // The first step after a reset re-reads: eight entries ending at the write
  // position, each captioned with the write position after it.
  run(20, 1);
  ASSERT_TRUE(history.Refresh(0, kAfterStep));
  EXPECT_EQ(captions(), range(14, 8));
  EXPECT_EQ(history.lastPosition(), 21);
  const TraceRow& last = history.rows().back();
  EXPECT_EQ(last.offsetText, "0015");
  EXPECT_EQ(last.addressText, "0128");
  EXPECT_EQ(last.code, "1C 14");
  EXPECT_EQ(last.label, "L20");
  EXPECT_EQ(last.instruction, "ld r1, #20");
  EXPECT_EQ(historyReads(), (std::vector<std::pair<int, int>>{{13, 8}}));

  // The next step appends its one entry.
  peer->clear();
  run(21, 1);
  ASSERT_TRUE(history.Refresh(0, kAfterStep));
  EXPECT_EQ(captions(), range(14, 9));
  EXPECT_EQ(history.rows().back().address, Listing::address(21));
  EXPECT_EQ(pointerReads(), 1u);
  EXPECT_EQ(historyReads(), (std::vector<std::pair<int, int>>{{21, 1}}));

  // Setting the program counter executes nothing.
  peer->clear();
  ASSERT_TRUE(history.Refresh(0, kAfterSetPC));
  EXPECT_EQ(captions(), range(14, 9));
  EXPECT_TRUE(peer->frames().empty());

  // A run re-reads at the write position.
  run(22, 30);
  ASSERT_TRUE(history.Refresh(0, kAfterRun));
  EXPECT_EQ(captions(), range(52 - 7, 8));
  EXPECT_EQ(history.rows().back().address, Listing::address(51));
  EXPECT_EQ(history.rows().front().address, Listing::address(44));
}

// Loaded for the rows that fitted before the panel laid the window out, the
// list is read again, at the same write position, once there is room.
TEST_F(HistoryTest, LayoutReadsTheRowsThatFit) {
  run(0, 40);
  history.list().visibleRows = 1;
  ASSERT_TRUE(history.Refresh(0, kAfterRun));
  ASSERT_EQ(history.rows().size(), 4u);
  browse();
  peer->clear();
  EXPECT_TRUE(history.Fit(20));
  EXPECT_EQ(captions(), range(40 - 22, 23));
  EXPECT_FALSE(link.commandActive());
  peer->clear();
  EXPECT_FALSE(history.Fit(20));  // full: no exchange
  session.set(DebugState::FreeRunning);
  EXPECT_FALSE(history.Fit(40));  // the target runs: not now
  session.set(DebugState::Halted);
  EXPECT_TRUE(peer->frames().empty());
  ASSERT_TRUE(history.Refresh(0, kAfterReset));  // the placeholder row is not filled up
  EXPECT_FALSE(history.Fit(40));
}

TEST_F(HistoryTest, StepsGrowTheListToFiftyRows) {
  run(0, 10);
  ASSERT_TRUE(history.Refresh(0, kAfterRun));
  for (int i = 0; i < 60; ++i) {
    run(10 + i, 1);
    ASSERT_TRUE(history.Refresh(0, kAfterStep)) << i;
  }
  // Every step appended (one single-entry read each), the oldest rows went.
  for (const auto& r : historyReads()) {
    if (r == std::make_pair(2, 8)) continue;  // the first load
    EXPECT_EQ(r.second, 1);
  }
  EXPECT_EQ(captions(), range(70 - 49, 50));
  EXPECT_EQ(history.rows().back().address, Listing::address(69 % kProgram));

  // A list longer than fifty rows is read again after a step.
  history.list().visibleRows = 60;
  ASSERT_TRUE(history.Refresh(0, kAfterRun));
  ASSERT_EQ(history.rows().size(), 63u);
  run(70, 1);
  peer->clear();
  ASSERT_TRUE(history.Refresh(0, kAfterStep));
  EXPECT_EQ(captions(), range(71 - 62, 63));
  EXPECT_EQ(historyReads(), (std::vector<std::pair<int, int>>{{71 - 63, 63}}));
}

TEST_F(HistoryTest, AStepRecordingNoneOrSeveralEntries) {
  run(0, 10);
  ASSERT_TRUE(history.Refresh(0, kAfterRun));
  // Nothing recorded: no row is repeated.
  peer->clear();
  ASSERT_TRUE(history.Refresh(0, kAfterStep));
  EXPECT_EQ(captions(), range(3, 8));
  EXPECT_TRUE(historyReads().empty());
  // Three recorded (an interrupt on the way): none is left out.
  run(10, 3);
  ASSERT_TRUE(history.Refresh(0, kAfterStep));
  EXPECT_EQ(captions(), range(6, 8));
  EXPECT_EQ(history.rows().back().address, Listing::address(12));
}

TEST_F(HistoryTest, ReadsWrapAtTheEndOfTheBuffer) {
  ring.pos = 0x7FF9;
  run(0, 10);  // positions 7FF9..0002 written, the write position is 3
  ASSERT_TRUE(history.Refresh(0, kAfterRun));
  EXPECT_EQ(historyReads(), (std::vector<std::pair<int, int>>{{0x7FFB, 5}, {0x0000, 3}}));
  EXPECT_EQ(captions(), (std::vector<std::uint16_t>{0x7FFC, 0x7FFD, 0x7FFE, 0x7FFF, 0, 1, 2, 3}));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(history.rows()[i].address, Listing::address(2 + i)) << i;
}

TEST_F(HistoryTest, AFailedExchangeKeepsTheRows) {
  run(0, 10);
  ASSERT_TRUE(history.Refresh(0, kAfterRun));
  const auto before = captions();
  run(10, 5);
  ring.failPointer = true;
  EXPECT_FALSE(history.Refresh(0, kAfterRun));
  EXPECT_EQ(captions(), before);
  // The caller learns what the link said.
  EXPECT_FALSE(history.linkStatus().ok());
  ring.failPointer = false;
  ring.failHistory = true;
  EXPECT_FALSE(history.Refresh(0, kAfterRun));
  EXPECT_FALSE(history.linkStatus().ok());
  EXPECT_FALSE(history.Refresh(0, kAfterStep));
  EXPECT_FALSE(history.linkStatus().ok());
  EXPECT_EQ(captions(), before);
  EXPECT_EQ(history.lastPosition(), 10);
  // Once the emulator answers again, the next stop catches up.
  ring.failHistory = false;
  ASSERT_TRUE(history.Refresh(0, kAfterStep));
  EXPECT_EQ(captions(), range(8, 8));
  EXPECT_TRUE(history.linkStatus().ok());
}

TEST_F(HistoryTest, GrowsAtBothEndsWithinTheBuffer) {
  run(0, 40);
  ASSERT_TRUE(history.Refresh(0, kAfterRun));  // captions 0x21..0x28
  browse();
  TraceList& list = history.list();
  list.Grow(kGrowAfter);  // the last row is the newest entry
  EXPECT_EQ(captions(), range(0x21, 8));
  list.Grow(kGrowBefore);
  EXPECT_EQ(captions(), range(0x20, 9));
  EXPECT_EQ(list.scrollTo, 0);
  list.Grow(kGrowPageBefore);
  EXPECT_EQ(captions(), range(0x1B, 14));
  EXPECT_EQ(list.scrollTo, 4);

  // Keys on the first and last rows grow the list and are swallowed.
  list.selected = 0;
  EXPECT_TRUE(list.HandleKey(ListKey::Up));
  EXPECT_EQ(captions(), range(0x1A, 15));
  EXPECT_EQ(list.selected, 0);
  EXPECT_TRUE(list.HandleKey(ListKey::PageUp));
  EXPECT_EQ(captions(), range(0x15, 20));
  list.selected = 19;
  EXPECT_TRUE(list.HandleKey(ListKey::PageDown));
  EXPECT_EQ(list.selected, 19);
  list.selected = 3;
  EXPECT_FALSE(list.HandleKey(ListKey::Up));
  EXPECT_FALSE(list.HandleKey(ListKey::Down));
  EXPECT_TRUE(list.HandleKey(ListKey::Home));
  EXPECT_EQ(captions(), range(0x15, 20));

  // Not while the views are locked or an exchange is going on.
  session.viewsLocked = true;
  list.Grow(kGrowPageBefore);
  session.viewsLocked = false;
  link.setCommandActive(true);
  list.Grow(kGrowPageBefore);
  EXPECT_EQ(captions(), range(0x15, 20));
  browse();

  EXPECT_FALSE(link.commandActive());

  // Never further back than the buffer holds.
  link.setCommandActive(true);
  EXPECT_EQ(list.GrowBefore(0x9000), 0x8000 - 20);
  EXPECT_EQ(list.rows().size(), 0x8000u);
  EXPECT_EQ(list.GrowBefore(1), 0);
  EXPECT_EQ(list.rows().front().caption, 0x29);  // the oldest entry, after the newest's 0x28
}

TEST_F(HistoryTest, Searches) {
  run(0, kProgram);
  run(0, kProgram);  // the program twice: entries 0..119
  ASSERT_TRUE(history.Refresh(0, kAfterRun));  // captions 0x71..0x78: instructions 52..59
  browse();
  TraceList& list = history.list();
  auto& prompts = listing.prompts;

  // An address among the loaded rows, from the top row.
  prompts.expectInput("16E");
  list.SearchAddress();
  EXPECT_EQ(list.selected, 3);
  EXPECT_EQ(list.rows()[3].address, Listing::address(55));
  // Search Next: nothing newer; the selection stays.
  prompts.expectMessage();
  list.SearchNext();
  EXPECT_EQ(prompts.calls.back().caption, "Result");
  EXPECT_EQ(prompts.calls.back().text, "Can not find Address \"0x016E\"");
  EXPECT_EQ(list.selected, 3);

  // An offset that is not loaded reloads the list from it.
  prompts.expectInput("10");
  list.SearchOffset();
  EXPECT_EQ(captions(), range(0x10, 8));
  EXPECT_EQ(list.selected, 0);
  EXPECT_EQ(prompts.calls.back().caption, "Search Offset");
  EXPECT_EQ(prompts.calls.back().text, "Input Offset");

  // A label beyond the loaded rows, given in lower case: the list is
  // reloaded around it; Search Next finds the next execution.
  prompts.expectInput("l50");
  list.SearchLabel();
  ASSERT_GE(list.selected, 0);
  EXPECT_EQ(list.rows()[list.selected].label, "L50");
  EXPECT_EQ(list.rows()[list.selected].caption, 51);
  EXPECT_EQ(list.scrollTo, list.selected);
  list.SearchNext();
  ASSERT_GE(list.selected, 0);
  EXPECT_EQ(list.rows()[list.selected].caption, 111);

  // An instruction contains the text, without regard to case; a miss reports
  // it with the label search's words.
  prompts.expectInput("LD R1, #58");
  list.SearchInstruction();
  ASSERT_GE(list.selected, 0);
  EXPECT_EQ(list.rows()[list.selected].caption, 119);
  EXPECT_EQ(prompts.calls.back().caption, "Search Instruction");
  const int found = list.selected;
  prompts.expectInput("xyz").expectMessage();
  list.SearchInstruction();
  EXPECT_EQ(prompts.calls.back().text, "Can not find Label \"xyz\"");
  EXPECT_EQ(list.selected, found);

  // Bad input.
  prompts.expectInput("zz").expectMessage();
  list.SearchOffset();
  EXPECT_EQ(prompts.calls.back().caption, "Warning");
  EXPECT_EQ(prompts.calls.back().text, "Can not find offset \"zz\"...");
  prompts.expectInput("12G").expectMessage();
  list.SearchAddress();
  EXPECT_EQ(prompts.calls.back().text, "Invalid hex address...");
  // A cancelled box does nothing.
  prompts.expectInput(std::nullopt);
  list.SearchLabel();
  EXPECT_EQ(list.selected, found);
  EXPECT_FALSE(link.commandActive());
}

TEST_F(HistoryTest, NothingToSearchOrBrowseWithoutEntries) {
  ASSERT_TRUE(history.Refresh(0, kAfterReset));
  browse();
  history.list().SearchNext();  // no prompt expected
  history.list().Grow(kGrowBefore);
  EXPECT_EQ(history.rows().size(), 1u);
  history.Clear();
  EXPECT_TRUE(history.rows().empty());
  // Opened during a session with an empty list: the rows are read.
  link.setCommandActive(true);
  run(0, 9);
  ASSERT_TRUE(history.Refresh(0, kAfterSetPC));
  EXPECT_EQ(captions(), range(2, 8));
  // Opened again after steps it did not see: read afresh, not the old rows.
  run(9, 4);
  history.Opened();
  EXPECT_TRUE(history.rows().empty());
  ASSERT_TRUE(history.Refresh(0, kAfterSetPC));
  EXPECT_EQ(captions(), range(6, 8));
}

class CirroHistoryTest : public HistoryTest {
  void open() override {
    ring.model = kModelCirro;
    openSerial(kModelCirro);
  }
};

TEST_F(CirroHistoryTest, EntriesCarryTheirBank) {
  ring.record(0x20100);
  ring.record(0x00102);
  ASSERT_TRUE(history.Refresh(0, kAfterRun));
  ASSERT_EQ(history.rows().size(), 8u);
  EXPECT_EQ(history.rows()[6].addressText, "20100");
  EXPECT_EQ(history.rows()[6].code, "");
  EXPECT_EQ(history.rows()[7].addressText, "00102");
  EXPECT_EQ(history.rows()[7].code, "1C 01");
  EXPECT_EQ(history.list().addressColumnWidth(), 48);
}

}  // namespace
}  // namespace tarvik::test
