// The disassembly view through a session on the simulated emulator with the
// demo program: the program counter's row after every stop, the shown range
// moving with the stops and growing to both ends of the table, and the range
// kept from one session to the next.
#include <string>
#include <vector>

#include "ide/views/disasm_view.h"
#include "ide/views/tests/demo_session.h"

namespace tarvik::test {
namespace {

class DisasmSim : public DemoSession {
 protected:
  void SetUp() override {
    DemoSession::SetUp();
    view.visibleRows = 2;
    host.views.push_back(&view);
  }
  // The line entry of an address (its instruction where a label or org line
  // shares it).
  int entryAt(std::uint32_t address) { return info.LineIndexOfAddress(address); }
  int selectedEntry() const { return view.selected < 0 ? -1 : view.entryOfRow(view.selected); }
  void expectRange(const char* what, int first, int last) {
    EXPECT_EQ(view.firstShown(), first) << what;
    EXPECT_EQ(view.lastShown(), last) << what;
    ASSERT_EQ(view.rowCount(), last - first + 1) << what;
    for (int r = 0; r < view.rowCount(); ++r) EXPECT_EQ(view.entryOfRow(r), first + r) << what;
  }
  void expectAtPC(const char* what) {
    EXPECT_EQ(selectedEntry(), entryAt(session.currentPC)) << what;
    EXPECT_EQ(view.scrollTo, view.selected) << what;
  }

  DisasmViewModel view{ctx};
};

TEST_F(DisasmSim, FollowsTheStopsAndGrowsToBothEnds) {
  start();
  const int last = static_cast<int>(info.lines().size()) - 1;
  const int main = entryAt(0x20), call = entryAt(0x24), helper = entryAt(0x33), back = entryAt(0x27);
  ASSERT_GT(main, 0);
  ASSERT_EQ(info.lines()[main - 1].address, 0x20u);  // the org line before main
  ASSERT_GT(helper - call, 2 * view.visibleRows);     // next_pattern is listed far after the call

  // The opening fill shows two screens from the table's start; main's row,
  // not its org line's, is selected.
  expectRange("start", 0, 4);
  expectAtPC("start");
  EXPECT_EQ(view.row(view.selected).label, "main");
  EXPECT_EQ(view.row(view.selected).address, "0020");
  EXPECT_EQ(view.row(view.selected).code, "31 C0");

  d.SingleStep();
  d.SingleStep();
  ASSERT_EQ(session.currentPC, 0x24);
  expectRange("inside the rows", 0, 4);
  expectAtPC("inside the rows");

  // Into next_pattern, listed more than a screen later: a screen around it.
  d.SingleStep();
  ASSERT_EQ(session.currentPC, 0x33);
  expectRange("far after", helper - 2, helper + 2);
  expectAtPC("far after");
  EXPECT_EQ(view.row(view.selected).label, "next_pattern");

  // Back to the caller, listed more than a screen before.
  d.GotoAddress(std::optional<std::string>("0027"));
  ASSERT_EQ(session.currentPC, 0x27);
  expectRange("far before", back - 2, back + 2);
  expectAtPC("far before");

  // A few rows after the last: just those and a screen more are appended.
  d.SkipToAddress(std::optional<std::string>("002D"));
  const int skip = entryAt(0x2D);
  ASSERT_LE(skip - (back + 2), view.visibleRows);
  expectRange("a few after", back - 2, skip + 2);
  expectAtPC("a few after");

  // Growing: to the table's first entry and no further, then to its last.
  for (int i = 0; i < 10; ++i) view.Grow(kGrowBefore);
  expectRange("grown to the top", 0, skip + 2);
  for (int i = 0; i < 10; ++i) view.Grow(kGrowPageAfter);
  expectRange("grown to the end", 0, last);
  EXPECT_EQ(selectedEntry(), skip);  // the selection stays on its entry

  // The next session shows the same range again.
  d.StopDebugging();
  EXPECT_EQ(view.rowCount(), 0);
  start();
  expectRange("second session", 0, last);
  expectAtPC("second session");
  EXPECT_TRUE(host.messages().empty()) << ::testing::PrintToString(host.messages());
}

}  // namespace
}  // namespace tarvik::test
