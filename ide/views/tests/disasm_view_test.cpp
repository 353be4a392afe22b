// The disassembly view over a listing's line entries: the opening fill, the
// shown range following the stops, growing at both ends, the empty list at
// the end of a session, and the three finds.
#include <string>
#include <vector>

#include "ide/link/waiter.h"
#include "ide/views/disasm_view.h"
#include "ide/views/tests/listing_fixture.h"

namespace tarvik::test {
namespace {

constexpr int kProgram = 60;           // entries 0 (org) to 60
constexpr int kLastEntry = kProgram;   // entry e >= 1 is instruction e - 1

class DisasmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(listing.loaded);
    ASSERT_EQ(listing.info.lines().size(), static_cast<std::size_t>(kProgram + 1));
    listing.prompts.onFailure = [](const std::string& what) { ADD_FAILURE() << what; };
    view.visibleRows = 4;
  }
  // The entries shown, in row order.
  std::vector<int> entries() const {
    std::vector<int> e;
    for (int r = 0; r < view.rowCount(); ++r) e.push_back(view.entryOfRow(r));
    return e;
  }
  static std::vector<int> span(int first, int last) {
    std::vector<int> e;
    for (int i = first; i <= last; ++i) e.push_back(i);
    return e;
  }
  int selectedEntry() const { return view.selected < 0 ? -1 : view.entryOfRow(view.selected); }
  static std::uint32_t at(int entry) { return Listing::address(entry - 1); }
  const ScriptedPrompts::Call& lastCall() const { return listing.prompts.calls.back(); }

  Listing listing{kProgram};
  PollWaiter waiter;
  EmulatorLink link{waiter};
  DebugSession session;
  ViewContext ctx{link, session, listing.info, listing.prompts};
  DisasmViewModel view{ctx};
};

TEST_F(DisasmTest, OpeningFillSelectsTheInstructionAfterItsOrgLine) {
  EXPECT_TRUE(view.Refresh(0x100, 2));
  EXPECT_EQ(entries(), span(0, 8));  // two screens
  // Entries 0 and 1 share 0100: the second is the instruction.
  EXPECT_EQ(view.selected, 1);
  EXPECT_EQ(view.scrollTo, 1);
  const DisasmRow row = view.row(1);
  EXPECT_EQ(row.address, "0100");
  EXPECT_EQ(row.code, "1C 00");
  EXPECT_EQ(row.label, "start");
  EXPECT_EQ(row.instruction, "ld r1, #0");
  EXPECT_EQ(view.row(0).instruction, "org 0100H");
  EXPECT_EQ(view.row(0).code, "");
}

// The window opened before its panel laid it out (2 rows fitted then); once
// it has room for 10 rows the list is filled to two screens, and not again.
TEST_F(DisasmTest, LayoutFillsTheRowsThatFit) {
  view.visibleRows = 2;
  ASSERT_TRUE(view.Refresh(0x100, 2));
  EXPECT_EQ(entries(), span(0, 4));
  EXPECT_TRUE(view.Fit(10));
  EXPECT_EQ(entries(), span(0, 19));
  EXPECT_EQ(view.selected, 1);  // the program counter's row stays selected
  EXPECT_FALSE(view.Fit(10));
  EXPECT_FALSE(view.Fit(6));  // smaller: nothing to do
  DisasmViewModel empty{ctx};
  EXPECT_FALSE(empty.Fit(10));  // nothing shown yet: the opening fills it

  // Near the end of the table the rows before the first one fill the rest,
  // and the selection stays on its entry.
  DisasmViewModel tail{ctx};
  tail.visibleRows = 2;
  tail.FillDisasmRows(kLastEntry - 2, kLastEntry, true);
  tail.selected = 1;
  EXPECT_TRUE(tail.Fit(10));
  EXPECT_EQ(tail.rowCount(), 10);
  EXPECT_EQ(tail.firstShown(), kLastEntry - 9);
  EXPECT_EQ(tail.entryOfRow(tail.selected), kLastEntry - 1);
}

TEST_F(DisasmTest, StopsMoveTheShownRange) {
  ASSERT_TRUE(view.Refresh(0x100, 3));
  const struct {
    const char* what;
    int entry;
    int first, last;
  } stops[] = {
      {"a few rows after the last: just the missing rows and a screen", 11, 0, 15},
      {"more than a screen after: one screen each side", 31, 27, 35},
      {"a few rows before the first: inserted at the top", 25, 21, 35},
      {"more than a screen before", 6, 2, 10},
      {"the last entry: the range ends with the table", kLastEntry, 56, kLastEntry},
      {"inside the rows: the range stays", 58, 56, kLastEntry},
  };
  for (const auto& s : stops) {
    EXPECT_TRUE(view.ShowDisasmAddress(at(s.entry))) << s.what;
    EXPECT_EQ(entries(), span(s.first, s.last)) << s.what;
    EXPECT_EQ(view.firstShown(), s.first) << s.what;
    EXPECT_EQ(view.lastShown(), s.last) << s.what;
    EXPECT_EQ(selectedEntry(), s.entry) << s.what;
    EXPECT_EQ(view.scrollTo, view.selected) << s.what;
  }
  // An address without a line entry changes nothing.
  const int selected = view.selected;
  EXPECT_FALSE(view.ShowDisasmAddress(0x101));
  EXPECT_FALSE(view.ShowDisasmAddress(0x5000));
  EXPECT_EQ(entries(), span(56, kLastEntry));
  EXPECT_EQ(view.selected, selected);
}

TEST_F(DisasmTest, GrowsAtBothEnds) {
  ASSERT_TRUE(view.Refresh(at(kLastEntry), 0));  // rows 0..8, then a restart at the end
  ASSERT_EQ(entries(), span(56, kLastEntry));
  ASSERT_EQ(selectedEntry(), kLastEntry);

  // After the table's last entry nothing comes; the key is still swallowed.
  view.Grow(kGrowAfter);
  EXPECT_EQ(entries(), span(56, kLastEntry));
  EXPECT_TRUE(view.HandleKey(ListKey::Down));
  EXPECT_EQ(entries(), span(56, kLastEntry));
  EXPECT_EQ(selectedEntry(), kLastEntry);

  // A screen before the first row; the row above the former first is shown.
  view.Grow(kGrowBefore);
  EXPECT_EQ(entries(), span(52, kLastEntry));
  EXPECT_EQ(view.scrollTo, 3);
  EXPECT_EQ(selectedEntry(), kLastEntry);  // the selection stays on its entry
  view.selected = 0;
  EXPECT_TRUE(view.HandleKey(ListKey::PageUp));
  EXPECT_EQ(entries(), span(48, kLastEntry));
  EXPECT_EQ(view.selected, 0);
  EXPECT_EQ(selectedEntry(), 48);
  view.selected = 2;
  EXPECT_FALSE(view.HandleKey(ListKey::Up));
  EXPECT_FALSE(view.HandleKey(ListKey::PageDown));

  // Up to the table's first entry, and no further.
  for (int i = 0; i < 20; ++i) view.Grow(kGrowPageBefore);
  EXPECT_EQ(entries(), span(0, kLastEntry));
  view.selected = 0;
  EXPECT_TRUE(view.HandleKey(ListKey::Up));
  EXPECT_EQ(entries(), span(0, kLastEntry));

  // From the start, a screen after the last row; the first added row is shown.
  DisasmViewModel top(ctx);
  top.visibleRows = 4;
  ASSERT_TRUE(top.Refresh(0x100, 0));
  top.Grow(kGrowBefore);
  EXPECT_EQ(top.rowCount(), 9);
  top.Grow(kGrowPageAfter);
  EXPECT_EQ(top.rowCount(), 13);
  EXPECT_EQ(top.lastShown(), 12);
  EXPECT_EQ(top.scrollTo, 9);
}

TEST_F(DisasmTest, TheRangeOutlivesTheSession) {
  ASSERT_TRUE(view.Refresh(0x100, 3));
  ASSERT_TRUE(view.ShowDisasmAddress(at(31)));
  view.Clear();
  EXPECT_EQ(view.rowCount(), 0);
  EXPECT_EQ(view.selected, -1);
  EXPECT_FALSE(view.ShowDisasmAddress(at(31)));  // nothing to show in
  // The next session shows the same range again.
  ASSERT_TRUE(view.Refresh(at(30), 3));
  EXPECT_EQ(entries(), span(27, 35));
  EXPECT_EQ(selectedEntry(), 30);
  view.Opened();
  EXPECT_EQ(view.rowCount(), 0);
  ASSERT_TRUE(view.Refresh(at(30), 2));
  EXPECT_EQ(entries(), span(27, 35));
}

TEST_F(DisasmTest, Finds) {
  auto& prompts = listing.prompts;
  ASSERT_TRUE(view.Refresh(0x100, 3));

  // Find Instruction: from the selected row on, case-sensitive.
  prompts.expectInput("r1, #5");
  view.FindInstruction();
  EXPECT_EQ(lastCall().caption, "Find text");
  EXPECT_EQ(lastCall().text, "Text");
  EXPECT_EQ(selectedEntry(), 6);
  prompts.expectInput("#5");
  view.FindInstruction();  // the selected row has it: it stays
  EXPECT_EQ(selectedEntry(), 6);
  prompts.expectInput("LD").expectMessage();
  view.FindInstruction();
  EXPECT_EQ(lastCall().caption, "Error");
  EXPECT_EQ(lastCall().text, "Can not find Text...");
  EXPECT_EQ(selectedEntry(), 6);

  // Find Label: the first label containing the text after the selected row's address.
  prompts.expectInput("l2");
  view.FindLabel();
  EXPECT_EQ(selectedEntry(), 21);  // L20
  EXPECT_EQ(entries(), span(17, 25));
  prompts.expectInput("l2").expectMessage();
  view.FindLabel();  // L20 is not after itself
  EXPECT_EQ(lastCall().caption, "Find");
  EXPECT_EQ(lastCall().text, "Can not find label...");
  EXPECT_EQ(lastCall().icon, PromptIcon::Error);

  // Find Address.
  const struct {
    const char* text;
    const char* message;  // empty: found
    int entry;
  } finds[] = {
      {"13c", "", 31},
      {"A12", "Can not find address...", 31},
      {"0A12", "Can not find address...", 31},
      {"1X2", "Invalid hex address...", 31},
      {"", "Invalid hex address...", 31},
      {"0000000000013E", "", 32},  // leading zeros are harmless
      {"1000000013E", "Can not find address...", 32},
      {"0116", "", 12},
  };
  for (const auto& f : finds) {
    prompts.expectInput(f.text);
    if (*f.message) prompts.expectMessage();
    view.FindAddress();
    if (*f.message) {
      EXPECT_EQ(lastCall().text, f.message) << f.text;
    }
    EXPECT_EQ(selectedEntry(), f.entry) << f.text;
  }
  EXPECT_EQ(lastCall().caption, "Find Address(Hex)");
  EXPECT_EQ(lastCall().text, "Address(Ex: 0A12)");

  // Cancelled boxes do nothing.
  prompts.expectInput(std::nullopt).expectInput(std::nullopt).expectInput(std::nullopt);
  view.FindInstruction();
  view.FindLabel();
  view.FindAddress();
  EXPECT_EQ(selectedEntry(), 12);
  EXPECT_TRUE(prompts.allAnswered());
}

TEST_F(DisasmTest, WideAddressesOnCirro) {
  link.setModel(kModelCirro);
  ASSERT_TRUE(view.Refresh(0x100, 3));
  EXPECT_EQ(view.row(1).address, "00100");
}

TEST(DisasmEmptyTest, NoDebugInformation) {
  DebugInfo info;
  ScriptedPrompts prompts;
  PollWaiter waiter;
  EmulatorLink link{waiter};
  DebugSession session;
  ViewContext ctx{link, session, info, prompts};
  DisasmViewModel view{ctx};
  EXPECT_TRUE(view.Refresh(0x100, 3));
  EXPECT_EQ(view.rowCount(), 0);
  view.Grow(kGrowAfter);
  EXPECT_FALSE(view.HandleKey(ListKey::Down));
  EXPECT_EQ(view.rowCount(), 0);
}

}  // namespace
}  // namespace tarvik::test
