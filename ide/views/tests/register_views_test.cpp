// The register and stack windows' models against a scripted emulator that
// keeps a register file: names and types, the red marks across stops, the
// edits (with the page register of a paged group), and the stack rows.
#include <map>
#include <string>
#include <vector>

#include "ide/link/tests/link_fixture.h"
#include "ide/session/debugger.h"
#include "ide/views/register_views.h"
#include "ide/prompts/scripted_prompts.h"

namespace tarvik::test {
namespace {

// 18 working registers (more than the 16 the window once had marks for), a
// paged system group with a write-only and a read-only register, the page
// register as the second entry of the point group, and an 8-bit stack whose
// top is the last entry of PAGE0.
std::vector<std::string> DeviceLines() {
  std::vector<std::string> lines = {"Group 05 [WORKING REGISTER]"};
  for (int i = 0; i < 18; ++i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "02 05 %04X 00 R%d", 0xC0 + i, i);
    lines.push_back(buf);
  }
  lines.insert(lines.end(), {
      "Group 15 [SYSTEM REGISTER]",
      "02 05 00D4 00 CLKCON  00 05 00D5 00 WONLY  02 00 00D6 00 RONLY",
      "Group 05 [CONTROL REGISTER]",
      "02 05 00E0 00 P0  02 05 00E1 00 P1",
      "Group 09 [POINT REGISTER]",
      "02 05 00D7 00 FLAGS 00FF",
      "02 05 00FD 00 PASR 00FF",
      "Group 03 [PAGE0]",
      "02 05 00B8 00 RB8  02 05 00B9 00 RB9  02 05 00BA 00 RBA  02 05 00BB 00 RBB",
      "02 05 00BC 00 RBC  02 05 00BD 00 RBD  02 05 00BE 00 RBE  02 05 00BF 00 RBF",
      "Group 01 [STACK]",
      "Group 40 [MEMORY MAP]",
      "SP   02 00 D8D9",
  });
  return lines;
}

class RegisterViewsTest : public LinkTest {
 protected:
  void SetUp() override {
    openSerial(kModelBelo);
    override_ = [this](const Bytes& f) { return respond(f); };
    device.Parse(WriteDeviceRecords(DeviceLines()), "88C9001", kModelBelo);
    ASSERT_GE(device.systemGroup, 0);
    ASSERT_EQ(device.pointPasr, 1);
    session.debugActive = true;
    session.set(DebugState::Halted);
    link.setCommandActive(false);
    prompts.onFailure = [](const std::string& what) { ADD_FAILURE() << what; };
  }
  void TearDown() override {
    LinkTest::TearDown();
    EXPECT_TRUE(prompts.allAnswered());
  }

  // The register file: 47 (read list) answers from it, 14 (write) changes it.
  std::optional<Response> respond(const Bytes& f) {
    if (f[4] != 0x05 || f.size() < 7) return std::nullopt;
    const std::size_t n = f[1];
    auto d = [&](std::size_t i) { return f[5 + i]; };
    Response r;
    if (d(0) == 0x47) {
      if (failReads) return r;  // acknowledged, never answered
      Bytes v;
      for (std::size_t i = 1; i + 2 < n; i += 3) v.push_back(regs[static_cast<std::uint16_t>(d(i + 1) << 8 | d(i + 2))]);
      r.chunks.push_back(ScriptedPeer::replyFrame(f[2], f[3], 0x05, v));
      return r;
    }
    if (d(0) == 0x14) {
      regs[static_cast<std::uint16_t>(d(1) << 8 | d(2))] = d(3);
      return r;
    }
    return std::nullopt;
  }

  // The view set refreshes with commandActive set.
  bool refresh(DebugViewModel& view) {
    CommandScope scope(link);
    return view.Refresh(0x100, kAfterStep);
  }

  std::vector<std::string> frames47and14() {
    std::vector<std::string> out;
    for (const auto& f : peer->frames())
      if (f.size() > 6 && f[4] == 0x05 && (f[5] == 0x47 || f[5] == 0x14)) out.push_back(notation(f));
    return out;
  }

  std::map<std::uint16_t, std::uint8_t> regs;
  bool failReads = false;
  DebugSession session;
  DebugInfo info;
  ScriptedPrompts prompts;
  RegisterModel device;
  ViewContext ctx{link, session, info, prompts, &device};
};

TEST(RegisterColumns, AClickBelongsToTheFirstColumnWhoseEdgeLiesBeyondIt) {
  const std::vector<int> widths = {60, 40, 40, 40};
  EXPECT_EQ(RegisterColumnAt(widths, 0), 0);
  EXPECT_EQ(RegisterColumnAt(widths, 57), 0);
  EXPECT_EQ(RegisterColumnAt(widths, 58), 1);  // 58 + 2 is not below 60
  EXPECT_EQ(RegisterColumnAt(widths, 137), 2);
  EXPECT_EQ(RegisterColumnAt(widths, 178), -1);
}

TEST_F(RegisterViewsTest, NamesAddressesAndAccessTypesOfEveryRegister) {
  RegisterViewModel working(ctx, ViewKind::Working), system(ctx, ViewKind::System),
      control(ctx, ViewKind::Control);
  EXPECT_EQ(working.caption(), "Working registers");
  EXPECT_EQ(system.caption(), "System registers");
  EXPECT_EQ(control.caption(), "Control registers");
  ASSERT_EQ(system.columns().size(), 4u);
  EXPECT_EQ(system.columns()[3].caption, "Type");
  EXPECT_EQ(working.columns().size(), 2u);

  working.Opened();
  ASSERT_EQ(working.rows().size(), 18u);  // the whole group, beyond 16
  EXPECT_EQ(working.rows()[17].name, "R17");
  EXPECT_EQ(working.rows()[0].value, "");  // nothing read yet

  system.Opened();
  ASSERT_EQ(system.rows().size(), 3u);
  const std::vector<std::vector<std::string>> expected = {
      {"CLKCON", "D4", "R/W"}, {"WONLY", "D5", "W"}, {"RONLY", "D6", "R"}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(system.rows()[i].name, expected[i][0]);
    EXPECT_EQ(system.rows()[i].address, expected[i][1]);
    EXPECT_EQ(system.rows()[i].type, expected[i][2]);
  }
  regs[0xD4] = 0x12;
  regs[0xD6] = 0x34;
  ASSERT_TRUE(refresh(system));
  EXPECT_EQ(system.rows()[0].value, "12");
  EXPECT_EQ(system.rows()[1].value, "xx");  // write-only
  EXPECT_EQ(system.rows()[2].value, "34");

  // An empty list reads nothing; a device without the group has no rows.
  peer->clear();
  control.Clear();
  EXPECT_TRUE(refresh(control));
  EXPECT_TRUE(peer->frames().empty());
}

TEST_F(RegisterViewsTest, AChangedValueIsRedUntilTheNextStopWithoutChange) {
  RegisterViewModel working(ctx, ViewKind::Working);
  working.Opened();
  auto red = [&] {
    std::vector<int> r;
    for (std::size_t i = 0; i < working.rows().size(); ++i)
      if (working.rows()[i].red()) r.push_back(static_cast<int>(i));
    return r;
  };
  struct Stop {
    std::map<std::uint16_t, std::uint8_t> writes;
    std::vector<int> red;
  };
  const std::vector<Stop> stops = {
      {{}, {}},                             // first values: nothing was shown before
      {{{0xC1, 0x05}}, {1}},                // R1 changed
      {{{0xC1, 0x06}, {0xD1, 0x01}}, {1, 17}},  // R1 again, and R17 past the 16th row
      {{}, {}},                             // no change: normal again
      {{}, {}},
      {{{0xC1, 0x07}}, {1}},
  };
  int n = 0;
  for (const Stop& s : stops) {
    for (auto [a, v] : s.writes) regs[a] = v;
    ASSERT_TRUE(refresh(working)) << n;
    EXPECT_EQ(red(), s.red) << "stop " << n;
    ++n;
  }
  EXPECT_EQ(working.rows()[1].value, "07");
  EXPECT_EQ(working.rows()[1].change, 1);
  // One more quiet stop marks it "changed one refresh earlier", then plain.
  ASSERT_TRUE(refresh(working));
  EXPECT_EQ(working.rows()[1].change, 2);
  ASSERT_TRUE(refresh(working));
  EXPECT_EQ(working.rows()[1].change, 0);
}

TEST_F(RegisterViewsTest, AGroupThatCannotBeReadIsReportedAndEndsTheRefresh) {
  RegisterViewModel control(ctx, ViewKind::Control);
  control.Opened();
  failReads = true;
  prompts.expectMessage();
  EXPECT_FALSE(refresh(control));
  ASSERT_EQ(prompts.calls.size(), 1u);
  EXPECT_EQ(prompts.calls[0].caption, "VOKA Tarvik-Belo");
  EXPECT_EQ(prompts.calls[0].text, "CONTROL REGISTER register read error...");
  EXPECT_EQ(prompts.calls[0].icon, PromptIcon::Error);
}

TEST_F(RegisterViewsTest, RenameAndValueChangeThroughTheInputBoxes) {
  RegisterViewModel working(ctx, ViewKind::Working);
  working.Opened();
  ASSERT_TRUE(refresh(working));

  prompts.expectInput(std::string("COUNTER_WITH_A_NAME_LONGER_THAN_THIRTY"));
  EXPECT_TRUE(working.Edit(2, 0));
  EXPECT_EQ(prompts.calls.back().caption, "Change working register name");
  EXPECT_EQ(prompts.calls.back().text, "New name");
  EXPECT_EQ(working.rows()[2].name, "COUNTER_WITH_A_NAME_LONGER_THA");
  EXPECT_EQ(device.groups[device.workingGroup].entries[2].alias, working.rows()[2].name);
  EXPECT_EQ(device.FindRegister("R2").second, 2);  // still found by its name

  peer->clear();
  prompts.expectInput(std::string("a5"));
  EXPECT_TRUE(working.Edit(2, 1));
  EXPECT_EQ(prompts.calls.back().caption, "Change working register value(Hex value)");
  EXPECT_EQ(prompts.calls.back().text, "New value(COUNTER_WITH_A_NAME_LONGER_THA)");
  EXPECT_EQ(frames47and14(), (std::vector<std::string>{"04 00 05 05 | 14 00 C2 A5", "04 00 00 05 | 47 02 00 C2"}));
  EXPECT_EQ(working.rows()[2].value, "A5");
  EXPECT_FALSE(link.commandActive());

  // Text that is not a byte is refused before anything is sent.
  peer->clear();
  for (const char* bad : {"1FF", "G1", "0x1"}) {
    prompts.expectInput(std::string(bad)).expectMessage();
    EXPECT_FALSE(working.Edit(2, 1)) << bad;
    EXPECT_EQ(prompts.calls.back().text, "\"" + std::string(bad) + "\" is not a hexadecimal byte value (00 to FF).");
  }
  // Cancel, locked views and no session change nothing and ask nothing more.
  prompts.expectInput(std::nullopt);
  EXPECT_FALSE(working.Edit(2, 1));
  session.viewsLocked = true;
  EXPECT_FALSE(working.Edit(2, 1));
  session.viewsLocked = false;
  session.debugActive = false;
  EXPECT_FALSE(working.Edit(2, 0));
  EXPECT_TRUE(peer->frames().empty());
}

TEST_F(RegisterViewsTest, AValueChangeInAPagedGroupGoesThroughThePageRegister) {
  RegisterViewModel system(ctx, ViewKind::System);
  system.Opened();
  device.currentPage = 0x02;
  regs[0xFD] = 0x07;  // the page selected before
  peer->clear();
  prompts.expectInput(std::string("3A"));
  ASSERT_TRUE(system.Edit(0, 2));
  EXPECT_EQ(prompts.calls.back().caption, "Change System register value(Hex value)");
  EXPECT_EQ(prompts.calls.back().text, "New value(CLKCON)");
  const auto sent = frames47and14();
  ASSERT_GE(sent.size(), 4u);
  EXPECT_EQ(sent[0], "04 00 00 05 | 47 02 00 FD");  // the page register saved
  EXPECT_EQ(sent[1], "04 00 05 05 | 14 00 FD 02");  // the page of the group set
  EXPECT_EQ(sent[2], "04 00 05 05 | 14 00 D4 3A");  // the register written
  EXPECT_EQ(sent.back(), "04 00 05 05 | 14 00 FD 07");  // the saved page put back
  EXPECT_EQ(regs[0xD4], 0x3A);
  EXPECT_EQ(regs[0xFD], 0x07);
  EXPECT_EQ(system.rows()[0].value, "3A");

  // A write-only register is written; a read-only one is refused with the
  // register model's message.
  prompts.expectInput(std::string("5"));
  EXPECT_TRUE(system.Edit(1, 2));
  EXPECT_EQ(regs[0xD5], 0x05);
  peer->clear();
  prompts.expectInput(std::string("5")).expectMessage();
  EXPECT_FALSE(system.Edit(2, 2));
  ASSERT_FALSE(prompts.calls.empty());
  EXPECT_EQ(prompts.calls.back().text, "This register can not write...");
  EXPECT_EQ(frames47and14(), std::vector<std::string>{});
}

TEST_F(RegisterViewsTest, ValuesWrittenElsewhereAreShownWithoutMarks) {
  RegisterViewModel control(ctx, ViewKind::Control);
  control.Opened();
  ASSERT_TRUE(refresh(control));
  device.groups[device.controlGroup].entries[1].value = "99";
  control.ShowEntryValues();
  EXPECT_EQ(control.rows()[1].value, "99");
  EXPECT_FALSE(control.rows()[1].red());
}

// ---------------------------------------------------------------- stack

TEST_F(RegisterViewsTest, StackRowsPairTheBytesFromTheTopDown) {
  StackViewModel stack(ctx);
  EXPECT_EQ(stack.caption(), "Stack");
  stack.Opened();
  regs[0xD8D9] = 0xBB;  // the stack pointer: entries BB..BF, five of them
  for (int a = 0xBB; a <= 0xBF; ++a) regs[static_cast<std::uint16_t>(a)] = static_cast<std::uint8_t>(a - 0xBB + 0x10);
  ASSERT_TRUE(refresh(stack));
  EXPECT_EQ(stack.lastStackPointer(), 0xBB);
  auto rowsText = [&] {
    std::vector<std::string> out;
    for (const StackRow& r : stack.rows()) out.push_back(r.address + " " + r.high + " " + r.low);
    return out;
  };
  // Without byte swap "H" is the odd entry of a pair; the top pair lacks one.
  EXPECT_EQ(rowsText(), (std::vector<std::string>{"BF xx 14", "BD 13 12", "BB 11 10"}));

  ASSERT_TRUE(stack.ToggleByteSwap());
  EXPECT_EQ(stack.columns()[1].caption, "L");
  EXPECT_EQ(rowsText(), (std::vector<std::string>{"BF 14 xx", "BD 12 13", "BB 10 11"}));
  ASSERT_TRUE(stack.ToggleByteSwap());
  EXPECT_EQ(stack.columns()[1].caption, "H");
  EXPECT_EQ(rowsText(), (std::vector<std::string>{"BF xx 14", "BD 13 12", "BB 11 10"}));

  // The same stack pointer: nothing more is read even though the bytes changed.
  regs[0xBB] = 0x77;
  peer->clear();
  ASSERT_TRUE(refresh(stack));
  EXPECT_EQ(frames47and14(), std::vector<std::string>{"04 00 00 05 | 47 02 D8 D9"});
  EXPECT_EQ(stack.rows()[2].low, "10");

  // Emptying the list forgets the pointer, so the next refresh reads again.
  stack.Clear();
  EXPECT_EQ(stack.lastStackPointer(), 0);
  ASSERT_TRUE(refresh(stack));
  EXPECT_EQ(stack.rows()[2].low, "77");
}

TEST_F(RegisterViewsTest, AFailedStackReadIsTriedAgainAtTheNextStop) {
  StackViewModel stack(ctx);
  stack.Opened();
  regs[0xD8D9] = 0xBE;
  // The pointer is answered, the stack bytes are not.
  override_ = [this](const Bytes& f) -> std::optional<Response> {
    if (f[4] == 0x05 && f[5] == 0x47 && f[1] > 4) return Response{};
    return respond(f);
  };
  prompts.expectMessage();
  EXPECT_FALSE(refresh(stack));
  ASSERT_FALSE(prompts.calls.empty());
  EXPECT_EQ(prompts.calls.back().text, "Stack read error...");
  EXPECT_EQ(stack.lastStackPointer(), 0);
  override_ = [this](const Bytes& f) { return respond(f); };
  regs[0xBE] = 0x21;
  regs[0xBF] = 0x43;
  ASSERT_TRUE(refresh(stack));
  ASSERT_EQ(stack.rows().size(), 1u);
  EXPECT_EQ(stack.rows()[0].high, "43");
  EXPECT_EQ(stack.rows()[0].low, "21");
}

TEST_F(RegisterViewsTest, AStackCellIsChangedInTheEntryItShows) {
  StackViewModel stack(ctx);
  stack.Opened();
  regs[0xD8D9] = 0xBC;  // BC..BF: two full rows
  ASSERT_TRUE(refresh(stack));
  ASSERT_EQ(stack.rows().size(), 2u);
  struct Case {
    bool swap;
    int row, column;
    std::uint16_t address;
  };
  for (const Case& c : {Case{false, 0, 1, 0xBF}, Case{false, 1, 2, 0xBC}, Case{true, 0, 1, 0xBE},
                        Case{true, 1, 2, 0xBD}}) {
    if (stack.byteSwap() != c.swap) {
      ASSERT_TRUE(stack.ToggleByteSwap());
    }
    char addr[8];
    std::snprintf(addr, sizeof addr, "%04X", c.address);
    prompts.expectInput(std::string("5C"));
    ASSERT_TRUE(stack.Edit(c.row, c.column)) << addr;
    EXPECT_EQ(prompts.calls.back().caption, "Change Stack value(Hexadecimal)");
    EXPECT_EQ(prompts.calls.back().text, std::string("New value(Addr:") + addr + ")");
    EXPECT_EQ(regs[c.address], 0x5C) << addr;
    EXPECT_EQ(c.column == 1 ? stack.rows()[c.row].high : stack.rows()[c.row].low, "5C");
    regs[c.address] = 0;
  }
  // Only while halted.
  session.set(DebugState::FreeRunning);
  EXPECT_FALSE(stack.Edit(0, 1));
}

}  // namespace
}  // namespace tarvik::test
