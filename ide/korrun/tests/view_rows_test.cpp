// korrun's view rows on the demo program in the simulated emulator: every
// command's rows checked against what the link reads directly, the watch row
// printed at later stops, and the errors of bad arguments.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "ide/korrun/view_rows.h"
#include "ide/views/tests/demo_session.h"

namespace tarvik {
namespace {

// The lines of a text that begin with "<view>: ", split at the tabs.
std::vector<std::vector<std::string>> Rows(const std::string& text, const std::string& view) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text);
  const std::string head = view + ": ";
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(head, 0) != 0) continue;
    std::vector<std::string> cells;
    std::size_t at = head.size();
    for (;;) {
      const std::size_t tab = line.find('\t', at);
      cells.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
      if (tab == std::string::npos) break;
      at = tab + 1;
    }
    rows.push_back(cells);
  }
  return rows;
}

std::string Hex(unsigned v, int digits) {
  char b[16];
  std::snprintf(b, sizeof b, "%0*X", digits, v);
  return b;
}

// The demo session, driven through korrun's console host and views: every
// message goes to `messages` as korrun prints it.
class ViewRows : public test::DemoSession {
 protected:
  void SetUp() override {
    DemoSession::SetUp();
    if (HasFatalFailure()) return;
    console.project = d.project;
    console.device = d.device;
    console.startup = d.startup;
  }

  void startConsole() {
    console.StartDebugging();
    ASSERT_TRUE(session.debugActive) << messages.str();
    ASSERT_FALSE(prompts.failed) << messages.str();
  }
  // Steps to the first instruction of a source line of main.src.
  void toLine(int line) {
    const std::int32_t a = info.SourceToAddress("main.src", line);
    ASSERT_GE(a, 0);
    for (int i = 0; i < 200 && session.currentPC != static_cast<std::uint32_t>(a); ++i) console.SingleStep();
    ASSERT_EQ(session.currentPC, static_cast<std::uint32_t>(a));
  }
  int reg(std::uint16_t address) {
    CommandScope scope(link);
    return link.ReadRegisterValue(address, 2).value_or(-1);
  }
  Bytes program(std::uint32_t address, std::size_t n) {
    CommandScope scope(link);
    return link.ReadMemory(address, 4, n).value_or({});
  }

  std::ostringstream messages;
  ConsolePrompts prompts{messages, QuestionAnswers::ByQuestion};
  ConsoleViews views{ViewContext{link, session, info, prompts, &device, &project, "KOR8"}};
  ConsoleViewsHost consoleHost{session, prompts, waiter, views};
  Debugger console{session, link, info, consoleHost};
  std::ostringstream out;
};

TEST_F(ViewRows, NothingWithoutASession) {
  EXPECT_FALSE(views.Regs(out));
  EXPECT_EQ(views.error(), "no debug session");
  EXPECT_FALSE(views.Mem(out, "prog", "0"));
  EXPECT_FALSE(views.Disasm(out));
  EXPECT_EQ(out.str(), "");
}

// The register bar and the three register windows; a register changed by a
// step is red (ends in "*") after that step and plain after the next one.
TEST_F(ViewRows, RegsShowTheBarAndTheRegisterWindowsWithTheirRedMarks) {
  startConsole();
  toLine(13);  // call next_pattern
  ASSERT_TRUE(views.Regs(out)) << views.error();
  auto bar = Rows(out.str(), "bar");
  ASSERT_EQ(bar.size(), 1u);
  EXPECT_EQ(bar[0].front(), "PC:" + Hex(session.currentPC, 4));
  EXPECT_EQ(bar[0].back(), "CLOCK:5.000MHz");
  auto working = Rows(out.str(), "working");
  ASSERT_GE(working.size(), 17u);
  EXPECT_EQ(working[0], (std::vector<std::string>{"Name", "Data"}));
  EXPECT_EQ(working[5], (std::vector<std::string>{"R4", Hex(reg(0xC4), 2)}));
  auto system = Rows(out.str(), "system");
  ASSERT_GE(system.size(), 2u);
  EXPECT_EQ(system[0], (std::vector<std::string>{"Name", "Addr", "Data", "Type"}));
  EXPECT_EQ(system[1].size(), 4u);
  EXPECT_FALSE(Rows(out.str(), "control").empty());

  // Into next_pattern and on to its inc r4: that step changes R4.
  console.SingleStep();  // call next_pattern
  for (int i = 0; i < 3; ++i) console.SingleStep();  // ld r6; ld r7; ldc
  out.str("");
  ASSERT_TRUE(views.Regs(out));
  EXPECT_EQ(Rows(out.str(), "working")[5], (std::vector<std::string>{"R4", Hex(reg(0xC4), 2)}));
  console.SingleStep();  // inc r4
  out.str("");
  ASSERT_TRUE(views.Regs(out));
  EXPECT_EQ(Rows(out.str(), "working")[5], (std::vector<std::string>{"R4", Hex(reg(0xC4), 2) + "*"}));
  EXPECT_EQ(Rows(out.str(), "bar")[0].front(), "PC:" + Hex(session.currentPC, 4));
  console.SingleStep();  // and r4, #7 leaves 1 as it is
  out.str("");
  ASSERT_TRUE(views.Regs(out));
  EXPECT_EQ(Rows(out.str(), "working")[5], (std::vector<std::string>{"R4", Hex(reg(0xC4), 2)}));

  // A second session: the views korrun had open show their rows again.
  console.StopDebugging();
  EXPECT_FALSE(views.Regs(out));
  startConsole();
  out.str("");
  ASSERT_TRUE(views.Regs(out)) << views.error();
  EXPECT_EQ(Rows(out.str(), "working").size(), working.size());
  ASSERT_TRUE(views.Mem(out, "prog", "0", "16")) << views.error();
  EXPECT_EQ(messages.str().find("message:"), std::string::npos) << messages.str();
}

// Every way of naming program memory and an address gives the rows of the
// bytes the link reads; a range gives the whole rows that cover it.
TEST_F(ViewRows, MemPrintsWholeRowsOfTheSpace) {
  startConsole();
  const Bytes bytes = program(0x10, 48);
  ASSERT_EQ(bytes.size(), 48u);
  struct Case {
    const char* space;
    const char* address;
    const char* length;
  } cases[] = {{"prog", "0x0018", "20"}, {"Program", "18H", "20"}, {"PROGRAM", "18", "20"},
               {"code", "0018", "20"},   {"04", "1f", "2"}};
  for (const Case& c : cases) {
    out.str("");
    ASSERT_TRUE(views.Mem(out, c.space, c.address, c.length)) << c.space << ": " << views.error();
    auto rows = Rows(out.str(), "mem");
    ASSERT_EQ(rows.size(), 3u) << c.space << "\n" << out.str();  // captions, 0010, 0020
    EXPECT_EQ(rows[0].front(), "Addr");
    EXPECT_EQ(rows[0][16], "F");
    EXPECT_EQ(rows[0].back(), "ASCII");
    for (int r = 0; r < 2; ++r) {
      ASSERT_EQ(rows[1 + r].size(), 18u);
      EXPECT_EQ(rows[1 + r][0], Hex(0x10 + 16 * r, 4));
      for (int i = 0; i < 16; ++i) EXPECT_EQ(rows[1 + r][1 + i], Hex(bytes[16 * r + i], 2)) << c.space;
    }
  }
  // --mem's other memory codes: the attributes through the hidden memory's
  // bank code, the data window as "EXTERNAL".
  for (auto [space, code] : {std::pair{"attr", 5}, std::pair{"05", 5}, std::pair{"data", 0x10}}) {
    Bytes direct;
    {
      CommandScope scope(link);
      direct = link.ReadMemory(0x20, static_cast<std::uint8_t>(code), 16).value_or({});
    }
    ASSERT_EQ(direct.size(), 16u);
    out.str("");
    ASSERT_TRUE(views.Mem(out, space, "20", "16")) << space << ": " << views.error();
    auto rows = Rows(out.str(), "mem");
    ASSERT_EQ(rows.size(), 2u) << space << "\n" << out.str();
    for (int i = 0; i < 16; ++i) EXPECT_EQ(rows[1][1 + i], Hex(direct[i], 2)) << space;
  }
  EXPECT_EQ(views.memory().spaceText(), "EXTERNAL");

  // The default length: 256 bytes, 16 rows.
  out.str("");
  ASSERT_TRUE(views.Mem(out, "prog", "0"));
  EXPECT_EQ(Rows(out.str(), "mem").size(), 17u);

  // The register file as the memory window shows a register group.
  out.str("");
  const std::string group = views.memory().spaces().size() > 1 ? views.memory().spaces()[1] : "";
  ASSERT_FALSE(group.empty());
  std::string typed = group;
  for (char& ch : typed) ch = ch == ' ' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  ASSERT_TRUE(views.Mem(out, typed, Hex(views.memory().space().first, 4), "1")) << views.error();
  EXPECT_EQ(views.memory().spaceText(), group);
  EXPECT_EQ(Rows(out.str(), "mem").size(), 2u) << out.str();
}

TEST_F(ViewRows, MemRefusesWhatItCannotRead) {
  startConsole();
  struct Case {
    const char* space;
    const char* address;
    const char* length;
    const char* error;  // the start of the message
  } cases[] = {{"nowhere", "0", "", "no memory space nowhere (the spaces: Program"},
               {"prog", "12G4", "", "ADDR 12G4 is not a hexadecimal address"},
               {"prog", "0", "0", "LEN 0 is not a decimal byte count"},
               {"prog", "0", "1f", "LEN 1f is not a decimal byte count"},
               {"prog", "10000", "", "ADDR 10000 lies outside Program (0000 to FFFF)"}};
  for (const Case& c : cases) {
    EXPECT_FALSE(views.Mem(out, c.space, c.address, c.length));
    EXPECT_EQ(views.error().rfind(c.error, 0), 0u) << views.error();
  }
  EXPECT_EQ(out.str(), "");
  // The end of the space cuts the range.
  ASSERT_TRUE(views.Mem(out, "prog", "FFF8", "100"));
  auto rows = Rows(out.str(), "mem");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1][0], "FFF0");
}

// A watch of a register and symbols prints its captions and the values now,
// then a row at every later stop.
TEST_F(ViewRows, WatchPrintsARowNowAndAtEveryLaterStop) {
  startConsole();
  views.watchOut = &out;
  EXPECT_FALSE(views.Watch(out, {"R4", "nosuch"}));
  EXPECT_EQ(views.error(), "nosuch is neither a register nor a symbol");
  EXPECT_FALSE(views.Watch(out, {"pattern[3]"}));  // a DB symbol takes no length
  EXPECT_EQ(out.str(), "");
  ASSERT_TRUE(views.Watch(out, {"R4", "pattern", "title[4]"})) << views.error();
  auto rows = Rows(out.str(), "watch");
  ASSERT_EQ(rows.size(), 2u) << out.str();
  EXPECT_EQ(rows[0], (std::vector<std::string>{"PC", "R4", "pattern", "title[4]"}));
  EXPECT_EQ(rows[1], (std::vector<std::string>{Hex(session.currentPC, 4), Hex(reg(0xC4), 2), "01", "KOR8"}));
  out.str("");
  console.SingleStep();
  console.SingleStep();
  rows = Rows(out.str(), "watch");
  ASSERT_EQ(rows.size(), 2u) << out.str();
  EXPECT_EQ(rows[1][0], Hex(session.currentPC, 4));
  EXPECT_EQ(rows[1][1], Hex(reg(0xC4), 2));
  EXPECT_TRUE(project.watches.size() == 3u);  // in the project's list, never written
}

// The stack after the call of next_pattern holds the return address.
TEST_F(ViewRows, StackShowsTheReturnAddressAfterACall) {
  startConsole();
  toLine(13);
  const std::int32_t back = info.SourceToAddress("main.src", 14);
  console.SingleStep();  // into next_pattern
  ASSERT_TRUE(views.Stack(out)) << views.error();
  auto rows = Rows(out.str(), "stack");
  ASSERT_GE(rows.size(), 2u) << out.str();
  EXPECT_EQ(rows[0], (std::vector<std::string>{"Addr", "H", "L"}));
  // Without byte swap "H" shows the pair's odd entry, "L" the even one: the
  // return address was pushed low byte first, so L and H read it in order.
  EXPECT_EQ(rows.back()[2] + rows.back()[1], Hex(static_cast<unsigned>(back), 4)) << out.str();
}

// The run history ends with the instructions just stepped; N limits the rows.
TEST_F(ViewRows, HistoryEndsWithTheStepsTaken) {
  startConsole();
  std::vector<std::uint32_t> pcs;
  for (int i = 0; i < 5; ++i) {
    pcs.push_back(session.currentPC);
    console.SingleStep();
  }
  EXPECT_FALSE(views.History(out, "0"));
  ASSERT_TRUE(views.History(out, "3")) << views.error();
  auto rows = Rows(out.str(), "history");
  ASSERT_EQ(rows.size(), 4u) << out.str();
  EXPECT_EQ(rows[0], (std::vector<std::string>{"Offset", "Addr", "Code", "Label", "Instruction"}));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rows[1 + i][1], Hex(pcs[2 + i], 4)) << out.str();
  // More rows than the view holds are read.
  out.str("");
  ASSERT_TRUE(views.History(out, "30"));
  EXPECT_EQ(Rows(out.str(), "history").size(), 31u);
}

TEST_F(ViewRows, DisasmFromThePcALabelOrALine) {
  startConsole();
  toLine(13);
  ASSERT_TRUE(views.Disasm(out, "", "3")) << views.error();
  auto rows = Rows(out.str(), "disasm");
  ASSERT_EQ(rows.size(), 4u) << out.str();
  EXPECT_EQ(rows[0], (std::vector<std::string>{"Addr", "Code", "Label", "Instruction"}));
  EXPECT_EQ(rows[1][0], Hex(session.currentPC, 4));
  EXPECT_NE(rows[1][3].find("call"), std::string::npos) << out.str();

  const std::string atLoop = out.str();
  for (const char* where : {"loop", "main.src:13"}) {
    out.str("");
    ASSERT_TRUE(views.Disasm(out, where, "3")) << where << ": " << views.error();
    EXPECT_EQ(out.str(), atLoop) << where;
  }
  out.str("");
  ASSERT_TRUE(views.Disasm(out, "next_pattern", "40"));
  rows = Rows(out.str(), "disasm");
  EXPECT_EQ(rows[1][2], "next_pattern") << out.str();
  EXPECT_LT(rows.size(), 41u);  // the program ends before 40 rows

  struct Case {
    const char* where;
    const char* count;
    const char* error;
  } cases[] = {{"nolabel", "", "no code label nolabel"},
               {"main.src:1", "", "main.src:1 generates no code"},
               {"0x7000", "", "no line of the program at 7000"},
               {"", "0", "N 0 is not a row count from 1"}};
  for (const Case& c : cases) {
    EXPECT_FALSE(views.Disasm(out, c.where, c.count));
    EXPECT_EQ(views.error(), c.error);
  }
}

// A trace run to the trigger point, its rows, then the target reset as the
// trace window's Close does.
TEST_F(ViewRows, TraceRunsToTheTriggerThenResets) {
  startConsole();
  EXPECT_FALSE(views.Trace(out, console));
  EXPECT_EQ(views.error(), "a trace needs a trigger point");
  prompts.failed = false;
  const std::int32_t trigger = info.SourceToAddress("main.src", 14);
  console.AddFlagAtAddress(static_cast<std::uint32_t>(trigger), kTriggerPoint);
  EXPECT_FALSE(views.Trace(out, console, "8000"));
  ASSERT_TRUE(views.Trace(out, console, "4")) << views.error() << messages.str();
  auto rows = Rows(out.str(), "trace");
  ASSERT_GE(rows.size(), 2u) << out.str();
  EXPECT_EQ(rows[1][0], "0000");
  bool seen = false;
  for (const auto& r : rows) seen = seen || r[1] == Hex(static_cast<unsigned>(trigger), 4);
  EXPECT_TRUE(seen) << out.str();
  EXPECT_EQ(session.debugState(), DebugState::Halted);
  EXPECT_FALSE(session.viewsLocked);
  EXPECT_EQ(project.traceOffset, 0);  // the project keeps its own offset
}

}  // namespace
}  // namespace tarvik
