// The B.T.S flags against a scripted emulator: the list and its mirror in the
// emulator, the gutter, the marks of a session start, the dialogs' logic, and
// the breakpoint runs with the frames they send and what ends them.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <unistd.h>

#include "ide/link/tests/link_fixture.h"
#include "ide/session/debugger.h"
#include "ide/session/kept_flags.h"
#include "ide/prompts/notices.h"
#include "ide/session/testing/scripted_host.h"
#include "ide/debuginfo/testing/list_rows.h"

namespace tarvik::test {
namespace {

namespace fs = std::filesystem;

std::string sourceDir() {
  const char* s = std::getenv("KOR_SOURCE_DIR");
  return s ? s : ".";
}

std::string Row(long no, std::optional<std::uint32_t> address, std::vector<int> bytes,
                const std::string& text) {
  return tarvik::fixtures::ListRow(no, address, std::move(bytes), text);
}

std::string Heading(const std::string& source) {
  return "Sun Dec 13 06:06:13 2026                              \n"
         "     KOR8 Assembler Ver. 2.15T(Win32)                             \n"
         "    --------------------------------------------------------------------\n"
         "                       Source File Name : " + source + "\n"
         "                       Output File Name : x.o\n"
         "                       List File Name   : x.l\n";
}

// main.src: code on lines 2, 4, 6 (addresses 0, 1, 2) and 7 (address 3); a
// comment (1), a label alone (3), a directive (5) and "end" (8) have none.
const char* const kSource =
    "; flags\n"
    "start:  nop\n"
    "loop:\n"
    "        nop\n"
    "        global  start\n"
    "        nop\n"
    "        jr      loop\n"
    "        end\n";

class FlagsTest : public LinkTest {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/flagstest.XXXXXX";
    dir = ::mkdtemp(tmpl);
    mainPath = dir + "/main.src";
    std::ofstream(mainPath) << kSource;
    std::ofstream(dir + "/prog.lst")
        << " -------  FILE NO #1 : main.l -------\n" + Heading("main.src") + Row(1, {}, {}, "; flags") +
               Row(2, 0x0000, {0xFF}, "start:  nop") + Row(3, {}, {}, "loop:") +
               Row(4, 0x0001, {0xFF}, "        nop") + Row(5, {}, {}, "        global  start") +
               Row(6, 0x0002, {0xFF}, "        nop") + Row(7, 0x0003, {0x8B, 0xFD}, "        jr      loop") +
               Row(8, {}, {}, "        end") + "\n\nTotal 8 Lines Assembled - 0 Errors, 0 Warnings\n";
    ASSERT_TRUE(info.LoadListFile(dir + "/prog.lst", {mainPath}, 1, false, NotifyThrough(listPrompts)));
    openSerial(kModelBelo);
    link.setCommandActive(false);
    session.debugActive = true;
    session.set(DebugState::Halted);
    host.session = &session;
    host.marks[mainPath].file = mainPath;  // main.src is open in an editor
  }
  void TearDown() override {
    LinkTest::TearDown();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  void endSession() {
    session.debugActive = false;
    session.set(DebugState::Online);
  }

  // "flags / marks / emulator": flags in list order as kind letter and
  // 1-based line, main.src's marks, and the flag bits the emulator holds.
  std::string summary() {
    std::string f, m, e;
    auto add = [](std::string& s, const std::string& w) { s += (s.empty() ? "" : " ") + w; };
    for (const BtsFlag& b : d.flags)
      add(f, std::string(1, "?BTS"[b.kind]) + std::to_string(b.lineIndex + 1));
    EditorMarks& mk = host.marks[mainPath];
    std::vector<int> breaks = mk.breakLines;
    std::sort(breaks.begin(), breaks.end());
    for (int l : breaks) add(m, "b" + std::to_string(l + 1));
    auto ts = mk.triggerStops;
    std::sort(ts.begin(), ts.end());
    for (auto [l, k] : ts) add(m, std::string(k == kTriggerPoint ? "t" : "s") + std::to_string(l + 1));
    for (auto [a, bits] : emu.flags)
      if (bits) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%04X:%02X", a, bits);
        add(e, buf);
      }
    return f + "/" + m + "/" + e;
  }

  // The generic emulator answers a clear-all but keeps its table; this one
  // empties it.
  void clearAllEmpties() {
    override_ = [this](const Bytes& f) -> std::optional<Response> {
      if (f[4] != 0x09) return std::nullopt;
      emu.flags.clear();
      Response r;
      r.chunks.push_back(ScriptedPeer::statusReply(emu.pc, 0x00));
      return r;
    };
  }

  std::vector<std::string> takeMessages() {
    auto m = host.messages();
    host.scripted.calls.clear();
    host.scripted.failures.clear();
    return m;
  }

  std::string dir, mainPath;
  ScriptedPrompts listPrompts;
  DebugInfo info;
  DebugSession session;
  ScriptedHost host;
  Debugger d{session, link, info, host};
};

TEST_F(FlagsTest, GutterCyclesWithAndWithoutASession) {
  struct Step {
    const char* name;
    bool session;
    int line1;
    int column;
    const char* want;
  };
  const std::vector<Step> steps = {
      {"a comment line has no code", true, 1, kBreakColumn, "//"},
      {"a label alone has no code", true, 3, kBreakColumn, "//"},
      {"a directive generates no code", true, 5, kBreakColumn, "//"},
      {"break point on", true, 2, kBreakColumn, "B2/b2/0000:02"},
      {"trigger point", true, 4, kTriggerStopColumn, "B2 T4/b2 t4/0000:02 0001:04"},
      {"turns into a stop point", true, 4, kTriggerStopColumn, "B2 S4/b2 s4/0000:02 0001:08"},
      {"and goes", true, 4, kTriggerStopColumn, "B2/b2/0000:02"},
      {"break point off", true, 2, kBreakColumn, "//"},
      {"no column", true, 2, kNoColumn, "//"},
      {"without a session only the mark", false, 6, kBreakColumn, "/b6/"},
      {"trigger mark", false, 6, kTriggerStopColumn, "/b6 t6/"},
      {"stop mark", false, 6, kTriggerStopColumn, "/b6 s6/"},
      {"no mark", false, 6, kTriggerStopColumn, "/b6/"},
      {"break mark off", false, 6, kBreakColumn, "//"},
  };
  for (const auto& st : steps) {
    if (!st.session) endSession();
    d.GutterClick(mainPath, st.line1 - 1, 8, st.column);
    EXPECT_EQ(summary(), st.want) << st.name;
    EXPECT_TRUE(takeMessages().empty()) << st.name;
    EXPECT_FALSE(link.commandActive()) << st.name;
  }
  // A click while a command talks to the emulator is ignored.
  link.setCommandActive(true);
  d.GutterClick(mainPath, 1, 8, kBreakColumn);
  link.setCommandActive(false);
  EXPECT_EQ(summary(), "//");
}

TEST_F(FlagsTest, AddFlagAtLineTakesTheFirstLineThatGeneratesCode) {
  // From the label line on: the flag goes to the instruction after it.
  EXPECT_TRUE(d.AddFlagAtLine(mainPath, 2, 8, kBreakPoint));
  ASSERT_EQ(d.flags.size(), 1u);
  EXPECT_EQ(d.flags[0].lineIndex, 3);
  EXPECT_EQ(d.flags[0].address, 0x0001u);
  EXPECT_EQ(d.flags[0].command, "nop");
  EXPECT_EQ(d.flags[0].file, mainPath);
  // The first line with text is a directive: nothing.
  EXPECT_FALSE(d.AddFlagAtLine(mainPath, 4, 8, kBreakPoint));
  // Past the line count nothing is looked at.
  EXPECT_FALSE(d.AddFlagAtLine(mainPath, 5, 5, kTriggerPoint));
  // The same break point again, the file named in another case: no second one.
  EXPECT_TRUE(d.AddFlagAtLine("MAIN.SRC", 3, 8, kBreakPoint));
  EXPECT_EQ(d.FindFlag("Main.Src", 3, kBreakPoint), 0);
  EXPECT_EQ(d.FindFlagAt(0x0001, kBreakPoint), 0);
  EXPECT_EQ(d.FindFlagAt(0x0001, kTriggerPoint), -1);
  EXPECT_EQ(summary(), "B4/b4/0001:02");

  // While a command runs the views are locked: flags do not change.
  session.viewsLocked = true;
  EXPECT_FALSE(d.AddFlagAtLine(mainPath, 5, 8, kBreakPoint));
  EXPECT_FALSE(d.AddFlagAtAddress(0x0003, kBreakPoint));
  d.DeleteFlag(0);
  d.DeleteFlagsOfKind(kBreakPoint);
  d.DeleteAllFlags();
  EXPECT_EQ(summary(), "B4/b4/0001:02");
  EXPECT_TRUE(takeMessages().empty());
}

TEST_F(FlagsTest, TriggerAndStopPointsCannotShareAnAddress) {
  struct Step {
    const char* name;
    std::function<Outcome()> add;
    bool result;
    std::vector<std::string> messages;
  };
  const std::vector<Step> steps = {
      {"a stop point", [&] { return d.AddFlagAtAddress(0x0002, kStopPoint); }, true, {}},
      {"a trigger point on it", [&] { return d.AddFlagAtAddress(0x0002, kTriggerPoint); }, false,
       {"Error: Alread flag..."}},
      {"the same from the gutter's line", [&] { return d.AddFlagAtLine(mainPath, 5, 8, kTriggerPoint); },
       false, {"Error: Alread flag..."}},
      {"a break point may share it", [&] { return d.AddFlagAtAddress(0x0002, kBreakPoint); }, true, {}},
      {"an address without a source line", [&] { return d.AddFlagAtAddress(0x0050, kBreakPoint); },
       false, {"Error: Invalid address..."}},
  };
  for (const auto& st : steps) {
    const Outcome o = st.add();
    EXPECT_EQ(o.ok(), st.result) << st.name;
    // A refusal is a failed outcome carrying the text of its box.
    if (!st.result) {
      EXPECT_EQ("Error: " + o.message, st.messages.at(0)) << st.name;
    }
    EXPECT_EQ(takeMessages(), st.messages) << st.name;
  }
  EXPECT_EQ(summary(), "S6 B6/b6 s6/0002:0A");
}

TEST_F(FlagsTest, FlagTheEmulatorRefusesIsNotListed) {
  // The emulator acknowledges the set but its read-back shows no flag bit.
  override_ = [](const Bytes& f) -> std::optional<Response> {
    if (f[4] == 0x07) return Response{};
    if (f[4] != 0x08) return std::nullopt;
    Response r;
    r.chunks.push_back(ScriptedPeer::replyFrame(f[2], f[3], 0x05, {0x00, 0x00, 0x00}));
    return r;
  };
  EXPECT_FALSE(d.AddFlagAtLine(mainPath, 1, 8, kBreakPoint));
  EXPECT_EQ(takeMessages(), std::vector<std::string>{"Error: Set flag error..."});
  // A mark the emulator refuses at session start goes too.
  host.marks[mainPath].breakLines = {3};
  d.MarksToFlags();
  EXPECT_EQ(takeMessages(), std::vector<std::string>{"Error: Set flag error..."});
  EXPECT_EQ(summary(), "//");
  EXPECT_FALSE(link.commandActive());
}

TEST_F(FlagsTest, MarksBecomeFlagsAtSessionStart) {
  const std::string other = dir + "/other.src";
  host.marks[mainPath].breakLines = {2, 3, 7};  // label alone, code, "end"
  host.marks[mainPath].triggerStops = {{5, kTriggerPoint}, {6, kStopPoint}};
  host.marks[other] = EditorMarks{other, {1}, {}};  // not in the debug information: left alone
  d.flags.push_back(BtsFlag{mainPath, 6, kStopPoint, 0x0003, "jr      loop"});  // kept from before
  d.MarksToFlags();
  EXPECT_EQ(summary(), "S7 B4 T6/b4 t6 s7/0001:02 0002:04");
  EXPECT_EQ(host.marks[other].breakLines, std::vector<int>{1});
  EXPECT_TRUE(takeMessages().empty());
}

TEST_F(FlagsTest, ResolveFlagsSetsThemAgainWhereTheirLinesAreNow) {
  // Flags kept from an earlier session in a file no editor shows: one whose
  // address moved, one whose line no longer generates code. The emulator
  // still holds the old flag.
  clearAllEmpties();
  emu.flags[0x0099] = 0x02;
  host.marks.clear();  // main.src is not open
  d.flags = {BtsFlag{mainPath, 3, kBreakPoint, 0x0099, "nop"}, BtsFlag{mainPath, 4, kTriggerPoint, 0x0002, "nop"}};
  d.ResolveFlags();
  EXPECT_EQ(summary(), "B4//0001:02");
  EXPECT_EQ(d.flags[0].address, 0x0001u);
  EXPECT_EQ(sentFrames().front(), "01 00 00 09 | 00");
}

TEST_F(FlagsTest, AFlagFollowsItsMarkWhenTheTextMovedBetweenSessions) {
  // The break point was set on line 6; lines were inserted above it since, so
  // its mark is on line 4 now. One mark, one flag, at the mark's line.
  clearAllEmpties();
  d.flags = {BtsFlag{mainPath, 5, kBreakPoint, 0x0003, "jr      loop"},
             BtsFlag{mainPath, 6, kTriggerPoint, 0x0003, "jr      loop"}};
  host.marks[mainPath].breakLines = {3};
  host.marks[mainPath].triggerStops = {{5, kTriggerPoint}};
  d.ResolveFlags();
  d.MarksToFlags();
  EXPECT_EQ(summary(), "B4 T6/b4 t6/0001:02 0002:04");
  EXPECT_TRUE(takeMessages().empty());
}

TEST_F(FlagsTest, KeptFlagsComeBackAndThoseWithoutCodeAreDroppedWithOneNotice) {
  // The project kept a break point on code (line 4), one on the label alone
  // (line 3, its code moved away since) and a trigger point on the directive
  // (line 5); main.src is open in one case (the flags are drawn as marks and
  // the marks set them), closed in the other (the flags are set at their lines).
  const std::vector<BtsFlag> kept = {{mainPath, 3, kBreakPoint, 0, {}},
                                     {mainPath, 2, kBreakPoint, 0, {}},
                                     {mainPath, 4, kTriggerPoint, 0, {}}};
  const std::string notice =
      "Information: These kept flags were dropped: their lines no longer hold code.\r\n"
      "main.src line 3 (Break)\r\nmain.src line 5 (Trigger)";
  for (bool open : {true, false}) {
    SCOPED_TRACE(open ? "open in an editor" : "no editor");
    clearAllEmpties();
    d.DeleteAllFlags();
    host.marks.clear();
    if (open) host.marks[mainPath].file = mainPath;
    endSession();
    d.RestoreKeptFlags(kept);
    EXPECT_EQ(summary(), open ? "B4 B3 T5/b3 b4 t5/" : "B4 B3 T5//");
    if (!open) host.marks.clear();  // summary() looked at main.src's marks
    session.debugActive = true;
    d.ResolveFlags();
    d.MarksToFlags();
    EXPECT_EQ(summary(), open ? "B4/b4/0001:02" : "B4//0001:02");
    std::vector<std::string> told = takeMessages();
    std::sort(told.begin(), told.end());
    EXPECT_EQ(told, std::vector<std::string>{notice});
    // Told once: the next session start finds nothing kept to check.
    d.ResolveFlags();
    d.MarksToFlags();
    EXPECT_TRUE(takeMessages().empty());
  }
  // Flags that were never kept go as they always went, without a word.
  host.marks[mainPath].breakLines = {0};
  d.flags.push_back(BtsFlag{mainPath, 4, kStopPoint, 0, {}});
  d.ResolveFlags();
  d.MarksToFlags();
  EXPECT_TRUE(takeMessages().empty());
}

TEST_F(FlagsTest, KeptFlagsAreTheListDuringASessionAndTheMarksOfOpenFilesWithout) {
  const std::string other = dir + "/other.src";
  std::ofstream(other) << "nop\n";
  ASSERT_TRUE(d.AddFlagAtLine(mainPath, 1, 8, kBreakPoint));
  d.flags.push_back(BtsFlag{other, 0, kStopPoint, 0, {}});  // other.src is closed
  auto texts = [](const std::vector<BtsFlag>& flags) {
    std::vector<std::string> r;
    for (const BtsFlag& f : flags)
      r.push_back(fs::path(f.file).filename().string() + ":" + std::to_string(f.lineIndex) + ":" +
                  std::to_string(f.kind));
    return r;
  };
  EXPECT_EQ(texts(d.KeptFlagsNow()), (std::vector<std::string>{"main.src:1:1", "other.src:0:3"}));
  // Without a session the open file's marks are what counts: moved by an edit.
  endSession();
  host.marks[mainPath].breakLines = {5};
  host.marks[dir + "/NONAME1.SRC"] = EditorMarks{dir + "/NONAME1.SRC", {0}, {}};  // not on disk
  EXPECT_EQ(texts(d.KeptFlagsNow()), (std::vector<std::string>{"other.src:0:3", "main.src:5:1"}));
}

std::string ReadAll(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(FlagsTest, TheKeeperWritesEachChangeAndTheNextOpenSetsThemAgain) {
  clearAllEmpties();
  ProjectSettings project;
  project.projectPath = dir + "/prog.pjt";
  std::ofstream(project.projectPath) << "[Project]\nVer=VOKA 1.00 PRJ\n";
  const std::string kept = dir + "/prog.flags";
  FlagKeeper keeper(d, host.scripted);
  endSession();
  keeper.Open(project, true);
  keeper.Changed();
  EXPECT_FALSE(fs::exists(kept));  // no flag yet: no file

  // Marks on code (line 4), on the label alone (3) and on the directive (5).
  host.marks[mainPath].breakLines = {3};
  keeper.Changed();
  EXPECT_EQ(ReadAll(kept), "TARVIK-FLAGS 1\nBreak 4 ./main.src\n");
  EXPECT_EQ(project.keptFlagsFile, kept);
  EXPECT_EQ(ReadAll(project.projectPath), "[Project]\nVer=VOKA 1.00 PRJ\n\n[Kept Flags]\nFile=./prog.flags\n");
  host.marks[mainPath].breakLines = {3, 2};
  host.marks[mainPath].triggerStops = {{4, kTriggerPoint}};
  keeper.Changed();
  const std::string written = "TARVIK-FLAGS 1\nBreak 3 ./main.src\nBreak 4 ./main.src\nTrigger 5 ./main.src\n";
  EXPECT_EQ(ReadAll(kept), written);
  keeper.Close();
  d.DeleteAllFlags();  // the project's flags go with it
  keeper.Changed();
  EXPECT_EQ(ReadAll(kept), written);

  // The IDE starts again; main.src is not open yet.
  host.marks.clear();
  ProjectSettings again;
  ASSERT_TRUE(ReadProject(project.projectPath, again));
  EXPECT_EQ(again.keptFlagsFile, kept);
  keeper.Open(again, true);
  EXPECT_EQ(summary(), "B3 B4 T5//");
  host.marks.clear();
  session.debugActive = true;
  d.ResolveFlags();
  d.MarksToFlags();
  EXPECT_EQ(summary(), "B4//0001:02");
  EXPECT_EQ(takeMessages(), std::vector<std::string>{
                                "Information: These kept flags were dropped: their lines no longer hold code.\r\n"
                                "main.src line 3 (Break)\r\nmain.src line 5 (Trigger)"});
  keeper.Changed();
  EXPECT_EQ(ReadAll(kept), "TARVIK-FLAGS 1\nBreak 4 ./main.src\n");
  keeper.Close();
}

TEST_F(FlagsTest, TheKeeperLeavesClassicProjectsAndRefusedFilesAlone) {
  ProjectSettings project;
  project.projectPath = dir + "/prog.pjt";
  const std::string pjt = "[Project]\nVer=VOKA 1.00 PRJ\n[Kept Flags]\nFile=./prog.flags\n";
  std::ofstream(project.projectPath) << pjt;
  const std::string kept = dir + "/prog.flags";
  const std::string old = "TARVIK-FLAGS 1\nBreak 4 ./main.src\n";
  std::ofstream(kept) << old;
  ASSERT_TRUE(ReadProject(project.projectPath, project));
  FlagKeeper keeper(d, host.scripted);
  endSession();

  // Keeping off: nothing is read, nothing written, whatever changes.
  keeper.Open(project, false);
  EXPECT_TRUE(d.flags.empty());
  host.marks[mainPath].breakLines = {5};
  keeper.Changed();
  keeper.Close();
  EXPECT_EQ(ReadAll(kept), old);
  ProjectSettings classic;
  classic.projectPath = dir + "/classic.pjt";
  std::ofstream(classic.projectPath) << "[Project]\n";
  keeper.Open(classic, false);
  keeper.Changed();
  keeper.Close();
  EXPECT_FALSE(fs::exists(dir + "/classic.flags"));
  EXPECT_EQ(ReadAll(classic.projectPath), "[Project]\n");
  EXPECT_TRUE(takeMessages().empty());

  // A file that is not one of kept flags: told once, nothing taken from it,
  // and it stays until the user changes a flag.
  host.marks.clear();
  std::ofstream(kept) << "TARVIK-FLAGS 1\nBreak 4 main.src\nBreak x main.src\n";
  keeper.Open(project, true);
  EXPECT_EQ(takeMessages(), std::vector<std::string>{"Warning: The kept flags were not read:\r\n" + kept +
                                                      ", line 3: bad line number"});
  EXPECT_TRUE(d.flags.empty());
  keeper.Changed();
  EXPECT_EQ(ReadAll(kept), "TARVIK-FLAGS 1\nBreak 4 main.src\nBreak x main.src\n");
  host.marks[mainPath].breakLines = {1};
  keeper.Changed();
  EXPECT_EQ(ReadAll(kept), "TARVIK-FLAGS 1\nBreak 2 ./main.src\n");
  EXPECT_EQ(ReadAll(project.projectPath), pjt);
  keeper.Close();
}

TEST_F(FlagsTest, NavigationWrapsForwardAndBackward) {
  d.FlagViewForward();  // no flags: nothing
  EXPECT_TRUE(host.log.empty());
  ASSERT_TRUE(d.AddFlagAtAddress(0x0003, kStopPoint));
  ASSERT_TRUE(d.AddFlagAtAddress(0x0001, kBreakPoint));
  ASSERT_TRUE(d.AddFlagAtAddress(0x0002, kTriggerPoint));
  ASSERT_TRUE(d.AddFlagAtAddress(0x0001, kTriggerPoint));
  host.log.clear();
  auto shown = [&] {
    std::string s;
    for (const auto& l : host.log)
      if (l.rfind("show ", 0) == 0) s += l.substr(l.rfind(' ') + 1) + " ";
    host.log.clear();
    return s;
  };
  d.flagViewPosition = 0;
  for (int i = 0; i < 4; ++i) d.FlagViewForward();
  EXPECT_EQ(shown(), "4 6 7 4 ");
  EXPECT_EQ(d.flagViewPosition, 0x0001u);
  for (int i = 0; i < 4; ++i) d.FlagViewBackward();
  EXPECT_EQ(shown(), "7 6 4 7 ");
  EXPECT_EQ(d.flagViewPosition, 0x0003u);
  EXPECT_EQ(host.caretLine, 6);
}

TEST_F(FlagsTest, FlagListRowsAndItsCommands) {
  ASSERT_TRUE(d.AddFlagAtLine(mainPath, 5, 8, kBreakPoint));
  ASSERT_TRUE(d.AddFlagAtLine(mainPath, 1, 8, kBreakPoint));
  ASSERT_TRUE(d.AddFlagAtLine(mainPath, 3, 8, kTriggerPoint));
  auto texts = [](const std::vector<FlagListRow>& rows) {
    std::vector<std::string> v;
    for (const auto& r : rows)
      v.push_back(r.fileText + "|" + r.kindText + "|" + r.lineText + "|" +
                  r.addressText + "|" + r.command);
    return v;
  };
  const std::vector<std::string> inSession = {"main.src|Break|2|0000|nop", "main.src|Trigger|4|0001|nop",
                                            "main.src|Break|6|0002|nop"};
  EXPECT_EQ(texts(d.FlagListRows()), inSession);
  EXPECT_EQ(d.FlagListRows()[0].file, mainPath);  // the row still finds its file
  link.setModel(kModelCirro);
  EXPECT_EQ(d.FlagListRows()[0].addressText, "00000");
  link.setModel(kModelBelo);

  // "Delete" on the trigger point's row.
  d.FlagListDelete({d.FlagListRows()[1]});
  EXPECT_EQ(summary(), "B6 B2/b2 b6/0000:02 0002:02");
  EXPECT_TRUE(d.FlagListEditable());
  session.set(DebugState::FreeRunning);
  EXPECT_FALSE(d.FlagListEditable());
  session.set(DebugState::Halted);

  // Without a session the rows are the editors' marks.
  endSession();
  host.marks[mainPath].triggerStops = {{6, kStopPoint}};
  EXPECT_EQ(texts(d.FlagListRows()), (std::vector<std::string>{"main.src|Break|2|????|????", "main.src|Break|6|????|????",
                                                               "main.src|Stop|7|????|????"}));
  d.FlagListDelete({d.FlagListRows()[0]});
  EXPECT_EQ(summary(), "B6/b6 s7/0000:02 0002:02");

  // "Break point" and "All" of "Delete all", back in a session. The flag
  // deleted without a session stays in the emulator until the next start
  // sets the flags anew.
  session.debugActive = true;
  session.set(DebugState::Halted);
  ASSERT_TRUE(d.AddFlagAtAddress(0x0003, kStopPoint));
  d.DeleteFlagsOfKind(kBreakPoint);
  EXPECT_EQ(summary(), "S7/s7/0000:02 0003:08");
  host.marks[mainPath].breakLines = {1};
  clearAllEmpties();
  d.FlagListDeleteAll();
  EXPECT_EQ(summary(), "//");
  EXPECT_EQ(sentFrames().back(), "01 00 00 09 | 00");
}

// A flag on a project source keeps the project's spelling of its path (the
// debug information may spell it otherwise) and is found under any case.
TEST_F(FlagsTest, FlagRecordsKeepTheProjectsPathForm) {
  ProjectSettings project;
  const std::string projectForm = dir + "/MAIN.SRC";
  project.sources.push_back({projectForm});
  d.project = &project;
  ASSERT_TRUE(d.AddFlagAtLine(mainPath, 1, 8, kBreakPoint));
  ASSERT_TRUE(d.AddFlagAtAddress(0x0002, kTriggerPoint));
  ASSERT_EQ(d.flags.size(), 2u);
  for (const BtsFlag& f : d.flags) EXPECT_EQ(f.file, projectForm);
  EXPECT_EQ(d.FindFlag(mainPath, 1, kBreakPoint), 0);
  EXPECT_EQ(d.FindFlag(dir + "/Main.Src", 5, kTriggerPoint), 1);
  EXPECT_EQ(d.FlagListRows()[0].fileText, "MAIN.SRC");
  d.project = nullptr;
}

TEST_F(FlagsTest, AddFlagDialog) {
  AddFlagDialog dlg = d.AddFlagDialogFor(mainPath);
  EXPECT_EQ(dlg.kindItems, (std::vector<std::string>{"&Break point", "&Trigger point", "&Stop point"}));
  EXPECT_TRUE(dlg.addressChoicesEnabled);
  link.setModel(kModelArdo);
  EXPECT_EQ(d.AddFlagDialogFor(mainPath).kindItems, std::vector<std::string>{"&Break point"});
  link.setModel(kModelBelo);

  struct Step {
    const char* name;
    AddFlagDialog::Choice choice;
    int kindItem;
    std::string file, line, address, label;
    bool closes;
    std::vector<std::string> messages;
    const char* focus;
    const char* want;
  };
  const std::string other = dir + "/other.src";
  const std::vector<Step> steps = {
      {"nothing entered", AddFlagDialog::kSourceLine, 0, mainPath, "", "", "", false, {}, "", "//"},
      {"not a number", AddFlagDialog::kSourceLine, 0, mainPath, "2x", "", "", false,
       {"Error: Invalid line no."}, "line", "//"},
      {"a break point", AddFlagDialog::kSourceLine, 0, mainPath, "2", "", "", true, {}, "", "B2/b2/0000:02"},
      {"the same again", AddFlagDialog::kSourceLine, 0, mainPath, " 2 ", "", "", false,
       {"Warning: Exists flag..."}, "", "B2/b2/0000:02"},
      {"a label line: the flag takes the next line", AddFlagDialog::kSourceLine, 1, mainPath, "3", "", "",
       true, {}, "", "B2 T4/b2 t4/0000:02 0001:04"},
      {"no editor shows the file", AddFlagDialog::kSourceLine, 0, other, "2", "", "", false, {}, "",
       "B2 T4/b2 t4/0000:02 0001:04"},
      {"not hexadecimal", AddFlagDialog::kAddress, 0, mainPath, "", "3G", "", false,
       {"Error: Invalid address..."}, "address", "B2 T4/b2 t4/0000:02 0001:04"},
      {"a stop point by address", AddFlagDialog::kAddress, 2, mainPath, "", "0003", "", true, {}, "",
       "B2 T4 S7/b2 t4 s7/0000:02 0001:04 0003:08"},
      {"a label the program lacks", AddFlagDialog::kLabel, 0, mainPath, "", "", "nowhere", false,
       {"Error: Invalid label..."}, "", "B2 T4 S7/b2 t4 s7/0000:02 0001:04 0003:08"},
  };
  for (const auto& st : steps) {
    AddFlagDialog x = d.AddFlagDialogFor(st.file);
    x.choice = st.choice;
    x.kindItem = st.kindItem;
    x.lineText = st.line;
    x.addressText = st.address;
    x.labelText = st.label;
    EXPECT_EQ(d.AddFlagDialogOk(x), st.closes) << st.name;
    EXPECT_EQ(takeMessages(), st.messages) << st.name;
    EXPECT_EQ(x.focus, st.focus) << st.name;
    EXPECT_EQ(summary(), st.want) << st.name;
    EXPECT_FALSE(host.busy) << st.name;
  }
  // Without a session the dialog draws the mark alone.
  endSession();
  AddFlagDialog x = d.AddFlagDialogFor(mainPath);
  EXPECT_FALSE(x.addressChoicesEnabled);
  x.kindItem = 0;
  x.lineText = "6";
  EXPECT_TRUE(d.AddFlagDialogOk(x));
  EXPECT_EQ(summary(), "B2 T4 S7/b2 b6 t4 s7/0000:02 0001:04 0003:08");
}

TEST_F(FlagsTest, IntervalsCountsAndMasks) {
  EXPECT_EQ(IntervalItems().size(), 32u);
  EXPECT_EQ(IntervalItems()[1], "0.5 sec");
  EXPECT_EQ(IntervalItems().back(), "30 sec");
  const struct {
    int item;
    std::uint32_t ticks;
  } intervals[] = {{0, 0}, {1, 5}, {2, 10}, {4, 30}, {31, 300}};
  for (const auto& c : intervals) {
    EXPECT_EQ(IntervalFromItem(c.item), c.ticks) << c.item;
    EXPECT_EQ(ItemFromInterval(c.ticks), c.item) << c.ticks;
  }
  EXPECT_EQ(IntervalFromItem(-1), 0u);  // none selected

  ProjectSettings project;
  d.project = &project;
  d.run.breakPassCount = 7;
  d.run.breakInterval = 10;
  BreakCountDialog bc = BreakCountDialog::Show(d.run);
  EXPECT_EQ(bc.count, 7);
  EXPECT_EQ(IntervalItems()[static_cast<std::size_t>(bc.intervalItem)], "1 sec");
  bc.count = 300;
  bc.intervalItem = 4;  // "3 sec"
  bc.Ok(d);
  EXPECT_EQ(d.run.breakPassCount, 255);
  EXPECT_EQ(d.run.breakInterval, 30u);
  EXPECT_EQ(project.breakPointCnt, 255);
  EXPECT_EQ(project.breakPointInterval, 30);

  const struct {
    const char* text;
    std::optional<std::uint8_t> mask;
  } masks[] = {{"1111XXXX", 0xF0}, {"11111111", 0xFF}, {"XXXXXXXX", 0x00}, {" 1x1X1010 ", 0xAA},
               {"111", std::nullopt}, {"111111111", std::nullopt}, {"", std::nullopt}};
  for (const auto& c : masks) EXPECT_EQ(ParseMaskText(c.text), c.mask) << c.text;
  EXPECT_EQ(MaskText(0xF0), "1111XXXX");
  EXPECT_EQ(MaskText(0x81), "1XXXXXX1");

  const struct {
    int width, x, column;
  } gutter[] = {{45, 15, kNoColumn}, {45, 16, kBreakColumn}, {45, 29, kBreakColumn}, {45, 30, kNoColumn},
                {45, 31, kTriggerStopColumn}, {45, 44, kTriggerStopColumn}, {45, 45, kNoColumn}};
  for (const auto& c : gutter) EXPECT_EQ(GutterColumn(c.width, c.x), c.column) << c.x;
}

TEST_F(FlagsTest, DataBreakpointDialog) {
  RegisterModel device;
  ASSERT_TRUE(LoadDeviceDescription(device, sourceDir() + "/sample/include/dev", "88C9001", kModelBelo));
  ProjectSettings project;
  project.family = "KOR8";
  d.device = &device;
  d.project = &project;

  DataBreakDialog dlg = DataBreakDialog::Show(&device, d.dataBreak);
  std::vector<std::string> names;
  for (const auto& s : dlg.segments) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"WORKING REGISTER", "SYSTEM REGISTER", "CONTROL REGISTER",
                                             "BANK1 REGISTER", "PAGE0"}));
  EXPECT_EQ(FindDataBreakSegment(dlg.segments, "control register"), 2);
  EXPECT_FALSE(dlg.addressEditVisible);  // segment 0 is a register group
  EXPECT_EQ(dlg.registerNames.front(), "R0");
  EXPECT_EQ(dlg.maskText, "11111111");
  dlg.SelectSegment(&device, 4);
  EXPECT_TRUE(dlg.addressEditVisible);
  EXPECT_EQ(dlg.addressText, "00");

  struct Step {
    const char* name;
    int segment;
    std::string address;
    int registerItem;
    std::string data, mask;
    const char* message;
  };
  const std::vector<Step> refused = {
      {"no segment", -1, "", 0, "04", "11111111", "Information: Invalid segment!"},
      {"a memory segment without an address", 4, " ", 0, "04", "11111111", "Information: You must be input Address!"},
      {"a register group without a register", 2, "", -1, "04", "11111111", "Information: Invalid register!"},
      {"no data", 2, "", 0, "", "11111111", "Information: You must be input data value!"},
      {"a short mask", 2, "", 0, "04", "111", "Information: You must be input data mask!"},
  };
  for (const auto& st : refused) {
    dlg.SelectSegment(&device, st.segment);
    if (dlg.addressEditVisible) dlg.addressText = st.address;
    dlg.registerItem = st.registerItem;
    dlg.dataText = st.data;
    dlg.maskText = st.mask;
    EXPECT_FALSE(dlg.Ok(d)) << st.name;
    EXPECT_EQ(takeMessages(), std::vector<std::string>{st.message}) << st.name;
  }
  EXPECT_EQ(peer->frames().size(), 0u);

  // P0 of the control registers, data 14 compared under 1111XXXX.
  dlg.use = true;
  dlg.SelectSegment(&device, 2);
  dlg.dataText = "14";
  dlg.maskText = "1111XXXX";
  ASSERT_TRUE(dlg.Ok(d));
  EXPECT_TRUE(d.dataBreak.use);
  EXPECT_EQ(d.dataBreak.segment, 2);
  EXPECT_EQ(d.dataBreak.mask, 0xF0);
  EXPECT_EQ(project.dataBreaks[0].mask, 0xF0);
  EXPECT_EQ(sentFrames(), (std::vector<std::string>{"03 80 10 06 | 00 00 02", "03 80 11 06 | 00 E0 02",
                                                    "03 80 12 06 | 00 F0 02", "03 80 13 06 | 00 10 02"}));
  DataBreakDialog again = DataBreakDialog::Show(&device, d.dataBreak);
  EXPECT_EQ(again.registerItem, 0);
  EXPECT_EQ(again.dataText, "14");
  EXPECT_EQ(again.maskText, "1111XXXX");
  // A memory segment: the address edit with two digits; KOR8 address bytes
  // above BF take segment 80 + the page bits.
  d.dataBreak.segment = 4;
  d.dataBreak.address = 0xC5;
  EXPECT_EQ(DataBreakDialog::Show(&device, d.dataBreak).addressText, "C5");
  const auto c = d.DataBreakConditionOf(d.dataBreak);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->segment, 80);
  EXPECT_EQ(c->address, 0xC5);
}

TEST_F(FlagsTest, CodeBreakpointRunFrames) {
  // Without break points nothing is sent.
  d.CodeBreakpointRun();
  d.ContinueCodeBreakpointRun();
  EXPECT_EQ(takeMessages(), (std::vector<std::string>{"VOKA Tarvik-Belo: Can not find breakpoint flag...",
                                                       "VOKA Tarvik-Belo: Can not find breakpoint flag..."}));
  d.DataBreakpointRun();
  EXPECT_EQ(takeMessages(), std::vector<std::string>{"VOKA Tarvik-Belo: Can not run data breakpoint..."});
  EXPECT_EQ(peer->frames().size(), 0u);

  ASSERT_TRUE(d.AddFlagAtLine(mainPath, 1, 8, kBreakPoint));
  peer->clear();
  host.log.clear();
  emu.pc = 0x0000;  // the break point's address
  d.run.breakPassCount = 3;
  d.run.beepFlag = true;
  d.CodeBreakpointRun();
  EXPECT_EQ(sentFrames(), (std::vector<std::string>{"03 80 04 06 | 00 C4 02", "03 80 04 06 | 00 C4 02",
                                                    "03 80 08 06 | 00 FC 02", "03 80 08 06 | 00 FC 02",
                                                    "01 00 00 05 | 02", "03 80 04 06 | 00 C4 02"}));
  std::vector<std::string> states;
  for (const auto& l : host.log)
    if (l.rfind("state", 0) == 0 || l == "beep") states.push_back(l);
  EXPECT_EQ(states, (std::vector<std::string>{"state 4", "state 4", "state 5", "state 4", "beep", "state 2"}));
  EXPECT_EQ(host.status, "Ready");
  EXPECT_FALSE(host.dots);
  EXPECT_FALSE(link.commandActive());
  EXPECT_TRUE(takeMessages().empty());
}

TEST_F(FlagsTest, BreakpointRunFailuresEndHalted) {
  RegisterModel device;
  ASSERT_TRUE(LoadDeviceDescription(device, sourceDir() + "/sample/include/dev", "88C9001", kModelBelo));
  d.device = &device;
  d.dataBreak.use = true;
  d.dataBreak.segment = 2;
  ASSERT_TRUE(d.AddFlagAtLine(mainPath, 1, 8, kBreakPoint));
  // Static: the peer's thread may still look at a frame after the test body ends.
  static const Bytes waitFrame{0x00, 0x01, 0x00, 0x00, 0x05, 0x02};
  static const auto isWait = [](const Bytes& f) {
    return f.size() > 6 && std::equal(waitFrame.begin(), waitFrame.end(), f.begin());
  };
  struct Case {
    const char* name;
    bool data;
    std::function<std::optional<Response>(const Bytes&)> peer;
    std::function<void()> duringWait;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"the pass count is not acknowledged", false,
       [](const Bytes& f) -> std::optional<Response> {
         if (f[4] != 0x06 || f[3] != 0x08) return std::nullopt;
         Response r;
         r.defaultAck = false;
         return r;
       },
       {}, "VOKA Tarvik-Belo: Set rombreak mode fail..."},
      {"the data break mode is not acknowledged", true,
       [](const Bytes& f) -> std::optional<Response> {
         if (f[4] != 0x06 || f[3] != 0x0F) return std::nullopt;
         Response r;
         r.defaultAck = false;
         return r;
       },
       {}, "VOKA Tarvik-Belo: Set data break mode fail..."},
      {"the emulator answers the wait with an error text", false,
       [&](const Bytes& f) -> std::optional<Response> {
         if (!isWait(f)) return std::nullopt;
         Response r;
         const std::string t = "~00BAD STATE";
         r.chunks.push_back(Bytes(t.begin(), t.end()));
         return r;
       },
       {}, "VOKA Tarvik-Belo: Run fail..."},
      {"the link goes while the target runs", true,
       [&](const Bytes& f) -> std::optional<Response> {
         if (!isWait(f)) return std::nullopt;
         return Response{};  // acknowledged, never answered
       },
       [&] { link.CloseLink(); }, "VOKA Tarvik-Belo: Run fail..."},
  };
  for (const auto& c : cases) {
    if (!link.portOpen()) openSerial(kModelBelo);
    link.setCommandActive(false);
    override_ = c.peer;
    waiter.onEvents = [&] {
      if (session.state == 5 && c.duringWait) c.duringWait();
    };
    if (c.data)
      d.DataBreakpointRun();
    else
      d.CodeBreakpointRun();
    waiter.onEvents = nullptr;
    EXPECT_EQ(takeMessages(), std::vector<std::string>{c.message}) << c.name;
    EXPECT_EQ(session.state, 2) << c.name;
    EXPECT_TRUE(session.debugActive) << c.name;
    EXPECT_FALSE(link.commandActive()) << c.name;
    EXPECT_EQ(host.status, "Ready") << c.name;
    EXPECT_TRUE(host.viewsEnabled) << c.name;
  }
}

TEST_F(FlagsTest, StopEndsAContinuedBreakpointRunInItsWait) {
  ASSERT_TRUE(d.AddFlagAtLine(mainPath, 1, 8, kBreakPoint));
  // The target never reaches the break point; the break request stops it.
  override_ = [](const Bytes& f) -> std::optional<Response> {
    if (f[4] == 0x05 && f[5] == 0x02) return Response{};
    return std::nullopt;
  };
  peer->setRawHandler([](std::uint8_t b) -> Bytes {
    return b == 0x9E ? ScriptedPeer::statusReply(0x0003, 0x02) : Bytes{};
  });
  peer->clear();
  int waits = 0;
  waiter.onEvents = [&] {
    if (session.state == 5 && ++waits == 3) d.Stop();
  };
  d.ContinueCodeBreakpointRun();
  waiter.onEvents = nullptr;
  int waitFrames = 0;
  for (const auto& f : sentFrames()) waitFrames += f == "01 00 00 05 | 02";
  EXPECT_EQ(waitFrames, 1);
  EXPECT_EQ(peer->rawBytes(), Bytes{0x9E});
  EXPECT_EQ(sentFrames().back(), "03 80 04 06 | 00 C4 02");  // the mode is left
  EXPECT_EQ(session.state, 2);
  EXPECT_EQ(host.status, "Ready");
  EXPECT_FALSE(link.commandActive());
  EXPECT_TRUE(takeMessages().empty());
}

TEST_F(FlagsTest, FourBitCoreRunsOnPastABreakInsideASkipChain) {
  // The 4-bit core skips the loads that follow a load of the same form: a
  // break reported inside such a chain makes the run wait for the next one.
  std::ofstream(dir + "/chain.src") << "; chain\nstart:  ld      a, #1\n        ld      a, #2\n"
                                       "        ld      a, #3\n        nop\n        end\n";
  std::ofstream(dir + "/chain.lst")
      << " -------  FILE NO #1 : chain.l -------\n" + Heading("chain.src") + Row(1, {}, {}, "; chain") +
             Row(2, 0x0000, {0x41}, "start:  ld      a, #1") + Row(3, 0x0001, {0x42}, "        ld      a, #2") +
             Row(4, 0x0002, {0x43}, "        ld      a, #3") + Row(5, 0x0003, {0x00}, "        nop") +
             Row(6, {}, {}, "        end") + "\n\nTotal 6 Lines Assembled - 0 Errors, 0 Warnings\n";
  ASSERT_TRUE(info.LoadListFile(dir + "/chain.lst", {dir + "/chain.src"}, 1, false, NotifyThrough(listPrompts)));
  RegisterModel device;
  device.registerMode = 1;
  d.device = &device;
  host.marks[dir + "/chain.src"].file = dir + "/chain.src";
  ASSERT_TRUE(d.AddFlagAtLine(dir + "/chain.src", 4, 6, kBreakPoint));

  int waits = 0;
  override_ = [&](const Bytes& f) -> std::optional<Response> {
    Response r;
    if (f[4] == 0x05 && f[5] == 0x02) {  // the first break lands inside the chain
      r.chunks.push_back(ScriptedPeer::statusReply(++waits == 1 ? 0x0001 : 0x0003, 0x02));
      return r;
    }
    if (f[4] == 0x03) {  // the trace's last entry: the load at 0000 ran before
      r.chunks.push_back(ScriptedPeer::replyFrame(f[2], f[3], 0x05, {0x00, 0x00}));
      return r;
    }
    return std::nullopt;
  };
  d.CodeBreakpointRun();
  EXPECT_EQ(waits, 2);
  EXPECT_EQ(session.currentPC, 0x0003);
  EXPECT_EQ(session.state, 2);
  EXPECT_TRUE(takeMessages().empty());
}

}  // namespace
}  // namespace tarvik::test
