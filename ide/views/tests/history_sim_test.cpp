// The run history and the trace window on the simulated emulator with the
// demo program: what each refresh reason does to the history, and a trace run
// under a trigger point with its searches and its close.
#include <string>
#include <vector>

#include "ide/views/history_view.h"
#include "ide/views/tests/demo_session.h"
#include "ide/views/trace_view.h"

namespace tarvik::test {
namespace {

class HistorySim : public DemoSession {
 protected:
  void SetUp() override {
    DemoSession::SetUp();
    history.list().visibleRows = 5;
    host.views.push_back(&history);
  }
  // Consecutive captions ending at the write position.
  void expectEndsAtWritePosition(const char* what) {
    const auto& rows = history.rows();
    ASSERT_FALSE(rows.empty()) << what;
    const int p = writePosition();
    EXPECT_EQ(rows.back().caption, p) << what;
    EXPECT_EQ(history.lastPosition(), p) << what;
    for (std::size_t i = 1; i < rows.size(); ++i)
      EXPECT_EQ(rows[i].caption, (rows[i - 1].caption + 1) & 0x7FFF) << what << " row " << i;
  }
  std::vector<std::pair<std::uint16_t, std::uint32_t>> snapshot() const {
    std::vector<std::pair<std::uint16_t, std::uint32_t>> s;
    for (const auto& r : history.rows()) s.emplace_back(r.caption, r.address);
    return s;
  }

  HistoryViewModel history{ctx};
};

TEST_F(HistorySim, EachRefreshReason) {
  start();  // a start, then a reset
  ASSERT_EQ(history.rows().size(), 1u);
  EXPECT_EQ(history.rows()[0].offsetText, "7FFF");
  EXPECT_EQ(history.rows()[0].addressText, "FFFF");
  ASSERT_EQ(session.currentPC, 0x20);

  // The first step re-reads; its entry is the instruction it executed.
  d.SingleStep();
  ASSERT_EQ(session.currentPC, 0x22);
  ASSERT_EQ(history.rows().size(), 8u);
  expectEndsAtWritePosition("first step");
  EXPECT_EQ(history.rows().back().addressText, "0020");
  EXPECT_EQ(history.rows().back().label, "main");
  EXPECT_EQ(history.rows().back().code, "31 C0");
  EXPECT_EQ(history.rows().back().instruction, "srp     #0C0H");

  // The next steps append one row each, up to fifty.
  d.SingleStep();
  ASSERT_EQ(history.rows().size(), 9u);
  EXPECT_EQ(history.rows().back().address, 0x22u);
  d.run.stepCount = 60;
  d.SingleStep();
  d.run.stepCount = 1;
  EXPECT_EQ(history.rows().size(), 50u);
  expectEndsAtWritePosition("sixty steps");
  ASSERT_GE(host.stops.size(), 2u);
  EXPECT_EQ(history.rows().back().address, static_cast<std::uint32_t>(host.stops[host.stops.size() - 2].first));

  // Skipping to an address executes nothing.
  const auto before = snapshot();
  d.SkipToAddress(std::optional<std::string>("0024"));
  ASSERT_EQ(session.currentPC, 0x24);
  EXPECT_EQ(snapshot(), before);

  // A run re-reads: the last entry is the call that reached the label.
  d.GotoLabel(std::optional<std::string>("next"));
  ASSERT_EQ(session.currentPC, 0x33);
  EXPECT_EQ(history.rows().size(), 8u);
  expectEndsAtWritePosition("go to label");
  EXPECT_EQ(history.rows().back().address, 0x24u);
  EXPECT_EQ(history.rows().back().label, "loop");

  // Run and Stop: re-read at wherever the loop was.
  d.Run();
  ::usleep(20000);
  d.Stop();
  ASSERT_EQ(session.debugState(), DebugState::Halted);
  expectEndsAtWritePosition("run and stop");

  // Reset: the placeholder again; the next step re-reads.
  d.Reset();
  ASSERT_EQ(history.rows().size(), 1u);
  EXPECT_TRUE(history.rows()[0].placeholder);
  EXPECT_EQ(history.lastPosition(), 0);
  d.SingleStep();
  expectEndsAtWritePosition("step after reset");
  EXPECT_EQ(history.rows().back().address, 0x20u);

  // Stop Debugging empties the list.
  d.StopDebugging();
  EXPECT_TRUE(history.rows().empty());
  EXPECT_TRUE(host.messages().empty()) << ::testing::PrintToString(host.messages());
}

TEST_F(HistorySim, TraceRunUnderATriggerPoint) {
  start();
  ASSERT_TRUE(d.AddFlagAtAddress(0x24, kTriggerPoint));  // loop: call next_pattern
  ASSERT_EQ(TraceCommand(ctx, d.flags), TraceCommandResult::Open);
  session.viewsLocked = true;  // the window layer locks the views
  project.traceOffset = 0x10;

  TraceRunModel trace(ctx);
  trace.list().visibleRows = 5;
  ASSERT_TRUE(trace.Run());
  EXPECT_EQ(session.debugState(), DebugState::Halted);
  EXPECT_FALSE(link.commandActive());
  EXPECT_EQ(trace.writePosition(), writePosition());
  // The list starts at the trigger and numbers the entries from 0.
  const auto& rows = trace.rows();
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_EQ(rows[0].offsetText, "0000");
  EXPECT_EQ(rows[0].address, 0x24u);
  EXPECT_EQ(rows[0].label, "loop");
  EXPECT_EQ(rows[1].address, 0x33u);  // into next_pattern
  EXPECT_EQ(rows[7].caption, 7);

  auto& prompts = host.scripted;
  // A label among the rows, typed in upper case.
  prompts.expectInput("NEXT_PATTERN");
  trace.list().SearchLabel();
  ASSERT_EQ(trace.list().selected, 1);
  // An instruction beyond the loaded rows (the first of the delay macro's
  // expansion, listed as "<macro>"): the list is reloaded around it.
  prompts.expectInput("<MACRO>");
  trace.list().SearchInstruction();
  ASSERT_GE(trace.list().selected, 0);
  const TraceRow found = trace.rows()[trace.list().selected];
  EXPECT_EQ(found.address, 0x29u);
  EXPECT_EQ(found.caption, 8);
  EXPECT_EQ(found.instruction, "<macro>");
  // Back to the trigger by its address.
  prompts.expectInput("0024");
  trace.list().SearchAddress(false);
  ASSERT_GE(trace.list().selected, 0);
  EXPECT_EQ(trace.rows()[trace.list().selected].caption, 0);
  // Further back: the instructions before the trigger, numbered from 7FFF down.
  prompts.expectInput("0022");
  trace.list().SearchAddress(false);
  ASSERT_GE(trace.list().selected, 0);
  EXPECT_EQ(trace.rows()[trace.list().selected].caption, 0x7FFF);

  // Closing resets the target through the Debugger.
  auto request = trace.Close();
  ASSERT_TRUE(request && request->resetTarget);
  d.Reset();
  trace.Closed();
  EXPECT_EQ(session.debugState(), DebugState::Halted);
  EXPECT_FALSE(session.viewsLocked);
  EXPECT_FALSE(link.commandActive());
  EXPECT_EQ(session.currentPC, 0x20);
  EXPECT_TRUE(host.messages().empty()) << ::testing::PrintToString(host.messages());
}

}  // namespace
}  // namespace tarvik::test
