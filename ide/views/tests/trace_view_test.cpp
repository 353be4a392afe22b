// The trace: the settings dialog's model and what it stores and sends, the
// Trace command's checks, the trace window's run (first index by the offset,
// failures), browsing, the backward searches and closing.
#include <string>
#include <vector>

#include "ide/session/debugger.h"
#include "ide/views/tests/listing_fixture.h"
#include "ide/views/tests/trace_ring.h"
#include "ide/views/trace_view.h"

namespace tarvik::test {
namespace {

constexpr int kProgram = 60;

class TraceTest : public LinkTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(listing.loaded);
    override_ = [this](const Bytes& f) { return ring(f); };
    openSerial();
    link.setCommandActive(false);
    session.debugActive = true;
    session.viewsLocked = true;  // as the Trace command leaves them
    session.set(DebugState::Halted);
    session.currentPC = 0x0120;
    listing.prompts.onFailure = [](const std::string& what) { ADD_FAILURE() << what; };
    trace.list().visibleRows = 5;
  }
  void run(int from, int count) {
    for (int i = 0; i < count; ++i) ring.record(Listing::address((from + i) % kProgram));
  }
  // The trace run records `count` instructions from `from`.
  void traceRecords(int from, int count) {
    ring.traceRecords.clear();
    for (int i = 0; i < count; ++i) ring.traceRecords.push_back(Listing::address((from + i) % kProgram));
  }
  std::vector<std::uint16_t> captions() const {
    std::vector<std::uint16_t> c;
    for (const auto& r : trace.rows()) c.push_back(r.caption);
    return c;
  }
  static std::vector<std::uint16_t> range(int first, int count) {
    std::vector<std::uint16_t> c;
    for (int i = 0; i < count; ++i) c.push_back(static_cast<std::uint16_t>((first + i) & 0x7FFF));
    return c;
  }
  void expectIdle(const char* what) {
    EXPECT_EQ(session.debugState(), DebugState::Halted) << what;
    EXPECT_FALSE(link.commandActive()) << what;
    EXPECT_FALSE(trace.running()) << what;
    EXPECT_TRUE(trace.runEnabled && trace.setupEnabled && trace.closeEnabled) << what;
    EXPECT_FALSE(trace.stopEnabled) << what;
  }

  Listing listing{kProgram};
  TraceRing ring;
  DebugSession session;
  ProjectSettings project;
  ViewContext ctx{link, session, listing.info, listing.prompts, nullptr, &project};
  TraceRunModel trace{ctx};
};

TEST(TraceSetDialogTest, OffsetEditAndTrackBar) {
  TraceSetup stored;
  stored.offset = 0x0100;
  stored.repeatCount = 3;
  stored.clock = 0;
  TraceSetDialog d = TraceSetDialog::Show(stored);
  EXPECT_EQ(d.offsetText, "0100");
  EXPECT_EQ(d.trackPosition, 0);
  EXPECT_EQ(d.counterText, "3");
  EXPECT_EQ(d.clock, 0);
  EXPECT_EQ(d.condition, 0);
  EXPECT_EQ(d.mode, 2);
  stored.offset = 0x7FFF;
  EXPECT_EQ(TraceSetDialog::Show(stored).trackPosition, 40);

  const struct {
    int position;
    const char* text;
    int track;
  } moves[] = {{20, "3FFF", 20}, {40, "7FFF", 40}, {0, "0000", 0}, {99, "7FFF", 40}};
  for (const auto& m : moves) {
    d.TrackMoved(m.position);
    EXPECT_EQ(d.offsetText, m.text) << m.position;
    EXPECT_EQ(d.trackPosition, m.track) << m.position;
  }

  const struct {
    const char* typed;
    const char* text;
    int track;
  } edits[] = {
      {"9000", "7FFF", 40},  // limited to the buffer
      {"4000", "4000", 20},
      {"123456789", "7FFF", 40},
      {"0", "0", 0},
      {"zz", "zz", 0},  // not a number: the bar stays
  };
  for (const auto& e : edits) {
    d.OffsetEdited(e.typed);
    EXPECT_EQ(d.offsetText, e.text) << e.typed;
    EXPECT_EQ(d.trackPosition, e.track) << e.typed;
  }
}

TEST(TraceSetupTest, ProjectValuesAreBroughtIntoRange) {
  ProjectSettings p;
  p.traceCondition = 5;
  p.traceClock = -1;
  p.traceMode = 9;
  p.traceRepeatCnt = 0x1FF;
  p.traceOffset = 0x9000;
  const TraceSetup s = TraceSetupFromProject(p);
  EXPECT_EQ(s.condition, 1);
  EXPECT_EQ(s.clock, 0);
  EXPECT_EQ(s.mode, 2);
  EXPECT_EQ(s.repeatCount, 0xFF);
  EXPECT_EQ(s.offset, 0x7FFF);
  const TraceSettings t = LinkTraceSettings(s);
  EXPECT_EQ(t.samplingClock, 0);
  EXPECT_EQ(t.offset, 0x7FFF);
}

TEST_F(TraceTest, SettingsOkStoresAndSendsTheCounter) {
  TraceSetup stored;
  const struct {
    const char* counter;
    int repeat;
    const char* frame;  // the counter as SetTraceCounter sends it
  } cases[] = {
      {"7", 7, "03 00 08 06 | 00 F8 02"},
      {"", 1, "03 00 08 06 | 00 FE 02"},
      {"abc", 1, "03 00 08 06 | 00 FE 02"},
      {"300", 44, "03 00 08 06 | 00 D3 02"},  // its low 8 bits
  };
  for (const auto& c : cases) {
    peer->clear();
    TraceSetDialog d = TraceSetDialog::Show(stored);
    d.counterText = c.counter;
    d.clock = 2;
    d.OffsetEdited("1A0");
    bool sent = false;
    ASSERT_TRUE(d.Ok(ctx, stored, &sent)) << c.counter;
    EXPECT_TRUE(sent) << c.counter;
    EXPECT_EQ(stored.repeatCount, c.repeat) << c.counter;
    EXPECT_EQ(project.traceRepeatCnt, c.repeat) << c.counter;
    EXPECT_EQ(project.traceOffset, 0x1A0) << c.counter;
    EXPECT_EQ(project.traceClock, 2) << c.counter;
    EXPECT_EQ(sentFrames(), std::vector<std::string>{c.frame}) << c.counter;
    EXPECT_FALSE(link.commandActive());
  }

  // Without a session the choices are stored; the counter goes with the next run.
  session.debugActive = false;
  peer->clear();
  TraceSetDialog d = TraceSetDialog::Show(stored);
  d.counterText = "9";
  bool sent = true;
  ASSERT_TRUE(d.Ok(ctx, stored, &sent));
  EXPECT_FALSE(sent);
  EXPECT_EQ(project.traceRepeatCnt, 9);
  EXPECT_TRUE(peer->frames().empty());

  // An offset that is not hexadecimal keeps the dialog open and stores nothing.
  listing.prompts.expectMessage();
  d.offsetText = "12X";
  d.counterText = "4";
  EXPECT_FALSE(d.Ok(ctx, stored, &sent));
  EXPECT_EQ(listing.prompts.calls.back().text, "Invalid offset...");
  EXPECT_EQ(project.traceRepeatCnt, 9);
  EXPECT_EQ(stored.repeatCount, 9);
}

TEST_F(TraceTest, TraceCommandChecks) {
  std::vector<BtsFlag> flags(1);
  flags[0].kind = kBreakPoint;

  session.debugActive = false;
  link.setCommandActive(true);
  EXPECT_EQ(TraceCommand(ctx, flags), TraceCommandResult::NoSession);
  EXPECT_FALSE(link.commandActive());

  session.debugActive = true;
  link.setCommandActive(true);
  EXPECT_EQ(TraceCommand(ctx, flags), TraceCommandResult::Busy);
  link.setCommandActive(false);
  session.set(DebugState::FreeRunning);
  EXPECT_EQ(TraceCommand(ctx, flags), TraceCommandResult::Busy);
  session.set(DebugState::Halted);

  listing.prompts.expectMessage();
  EXPECT_EQ(TraceCommand(ctx, flags), TraceCommandResult::NoTrigger);
  EXPECT_EQ(listing.prompts.calls.back().caption, link.applicationTitle());
  EXPECT_EQ(listing.prompts.calls.back().text, "Can not find trace condition flag...");
  EXPECT_EQ(session.debugState(), DebugState::Halted);

  flags.push_back(BtsFlag{});
  flags.back().kind = kTriggerPoint;
  EXPECT_EQ(TraceCommand(ctx, flags), TraceCommandResult::Open);
  EXPECT_EQ(session.debugState(), DebugState::Stepping);
}

TEST_F(TraceTest, RunShowsTheEntriesFromTheTrigger) {
  EXPECT_EQ(TraceRunModel(ctx).startPC(), 0x0120);
  EXPECT_EQ(trace.addressColumnWidth(), 40);
  run(0, 0x400);
  const struct {
    int offset;
    int back;  // entries before the write position where the list starts
    std::vector<std::uint16_t> captions;
  } cases[] = {
      {0x0100, 0x0102, range(0, 8)},  // a zero low byte: one entry more
      {0x0041, 0x0042, range(0, 8)},
      {5, 6, range(0, 6)},            // fewer entries than rows
      {0, 2, range(0, 1)},
  };
  for (const auto& c : cases) {
    project.traceOffset = c.offset;
    traceRecords(7, 0x150);
    ASSERT_TRUE(trace.Run()) << c.offset;
    const std::uint16_t p = ring.pos;
    EXPECT_EQ(trace.writePosition(), p) << c.offset;
    EXPECT_EQ(trace.firstIndex(), (p - c.back) & 0x7FFF) << c.offset;
    EXPECT_EQ(captions(), c.captions) << c.offset;
    EXPECT_EQ(trace.rows().front().entry, (p - c.back) & 0x7FFF) << c.offset;
    EXPECT_EQ(trace.rows().front().address, ring.ring[(p - c.back) & 0x7FFF]) << c.offset;
    EXPECT_EQ(trace.list().scrollTo, 0) << c.offset;
    expectIdle("after a run");
  }
  // With offset 0 the list may grow by the one entry after it, no further;
  // before its first row the numbering wraps.
  trace.list().Grow(kGrowPageAfter);
  EXPECT_EQ(captions(), range(0, 2));
  trace.list().Grow(kGrowBefore);
  EXPECT_EQ(captions(), (std::vector<std::uint16_t>{0x7FFF, 0, 1}));
}

// The windows hear of the run's start and end with the state set, so the
// editors hide the current line while the target runs and show it after.
TEST_F(TraceTest, ARunTellsItsStartAndEnd) {
  run(0, 0x100);
  project.traceOffset = 0x20;
  traceRecords(0, 0x40);
  std::vector<DebugState> told;
  trace.stateChanged = [&] { told.push_back(session.debugState()); };
  ASSERT_TRUE(trace.Run());
  EXPECT_EQ(told, (std::vector<DebugState>{DebugState::WaitingForBreak, DebugState::Halted}));
  told.clear();
  ring.failTrace = true;
  EXPECT_FALSE(trace.Run());
  EXPECT_EQ(told, (std::vector<DebugState>{DebugState::WaitingForBreak, DebugState::Halted}));
}

TEST_F(TraceTest, AFailedRunLeavesTheList) {
  run(0, 0x100);
  project.traceOffset = 0x20;
  traceRecords(0, 0x40);
  ASSERT_TRUE(trace.Run());
  const auto before = captions();
  const std::uint16_t first = trace.firstIndex();
  ring.failTrace = true;
  EXPECT_FALSE(trace.Run());
  EXPECT_EQ(captions(), before);
  EXPECT_EQ(trace.firstIndex(), first);
  expectIdle("after a failed run");
  // The run succeeds, but its entries cannot be read.
  ring.failTrace = false;
  ring.failHistory = true;
  EXPECT_FALSE(trace.Run());
  EXPECT_EQ(captions(), before);
  EXPECT_EQ(trace.firstIndex(), first);
  EXPECT_EQ(trace.rows().front().entry, first);
  expectIdle("after a failed read");
}

TEST_F(TraceTest, SearchesBothWays) {
  run(0, 8 * kProgram);  // the trace run goes on from instruction 0
  project.traceOffset = 0x40;
  traceRecords(0, 0x80);
  ASSERT_TRUE(trace.Run());  // rows: the trace's instructions 0x3F to 0x46 (3 to 10)
  TraceList& list = trace.list();
  auto& prompts = listing.prompts;

  // Backward beyond the loaded rows: reloaded around the entry found.
  prompts.expectInput("l50");
  list.SearchLabel(false);
  EXPECT_EQ(prompts.calls.back().caption, "Search Label(Backward)");
  ASSERT_GE(list.selected, 0);
  const TraceRow found = list.rows()[list.selected];
  EXPECT_EQ(found.label, "L50");
  EXPECT_EQ(found.caption, (0x32 - 0x3F) & 0x7FFF);  // instruction 50 of the trace's first pass
  // Search Next goes on backward.
  list.SearchNext();
  ASSERT_GE(list.selected, 0);
  EXPECT_EQ(list.rows()[list.selected].caption, (found.caption - kProgram) & 0x7FFF);

  // Forward and backward titles of the trace window.
  prompts.expectInput("#45");
  list.SearchInstruction(true);
  EXPECT_EQ(prompts.calls.back().caption, "Search Insttruction");
  ASSERT_GE(list.selected, 0);
  EXPECT_EQ(list.rows()[list.selected].instruction, "ld r1, #45");
  const std::uint16_t at45 = list.rows()[list.selected].caption;
  prompts.expectInput("#45");
  list.SearchInstruction(false);
  EXPECT_EQ(prompts.calls.back().caption, "Search Insttruction(Backward)");
  EXPECT_EQ(list.rows()[list.selected].caption, (at45 - kProgram) & 0x7FFF);
  prompts.expectInput("0110");
  list.SearchAddress(false);
  EXPECT_EQ(prompts.calls.back().caption, "Search Address(Backward)");
  EXPECT_EQ(list.rows()[list.selected].address, Listing::address(8));

  // The offset search: a loaded number is selected, another reloads from it.
  prompts.expectInput("0");
  list.SearchOffset();
  EXPECT_EQ(list.rows()[list.selected].caption, 0);
  EXPECT_EQ(list.rows()[list.selected].address, Listing::address(0x3F % kProgram));

  // Nothing while a run is going on or the session is not halted.
  session.set(DebugState::WaitingForBreak);
  list.SearchNext();
  list.Grow(kGrowPageBefore);
  session.set(DebugState::Halted);
  EXPECT_FALSE(link.commandActive());
}

TEST_F(TraceTest, ClosingAsksForAReset) {
  // Refused while a trace run waits for its end.
  std::optional<std::optional<TraceCloseRequest>> during;
  waiter.onEvents = [&] {
    if (trace.running() && !during) during = trace.Close();
  };
  traceRecords(0, 4);
  project.traceOffset = 2;
  ASSERT_TRUE(trace.Run());
  waiter.onEvents = nullptr;
  ASSERT_TRUE(during.has_value());
  EXPECT_FALSE(during->has_value());

  auto request = trace.Close();
  ASSERT_TRUE(request.has_value());
  EXPECT_TRUE(request->resetTarget);
  EXPECT_TRUE(request->unlockViewMenus);
  EXPECT_EQ(request->status, "Ready");
  link.setCommandActive(true);
  session.set(DebugState::Stepping);
  trace.Closed();
  EXPECT_FALSE(link.commandActive());
  EXPECT_EQ(session.debugState(), DebugState::Halted);
  EXPECT_FALSE(session.viewsLocked);
}

}  // namespace
}  // namespace tarvik::test
