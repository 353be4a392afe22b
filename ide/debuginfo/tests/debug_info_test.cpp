// The lookups, the older chain's list, and loads that fail: on lists written
// here line by line in the assemblers' columns.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <optional>
#include <sstream>

#include "ide/debuginfo/debug_info.h"
#include "ide/debuginfo/testing/notices.h"
#include "ide/debuginfo/testing/list_rows.h"

namespace fs = std::filesystem;

namespace tarvik {
namespace {

void WriteFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  f << text;
}

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/dbginfo.XXXXXX";
    // mkdtemp replaces the XXXXXX with unique characters and creates the directory, so each
    // fixture gets a directory of its own.
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload of remove_all keeps a failed cleanup from throwing out of the
    // destructor.
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  // Returns a string rather than a path, so dir / "main.src" can go straight to the string
  // parameters of the loader and to string comparisons.
  std::string operator/(const char* name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

std::string Row(long no, std::optional<std::uint32_t> address, std::vector<int> bytes,
                const std::string& text) {
  // Row(2, 0x0000, {0xFF}, "first:  nop") comes out as "    2  0000   FF", then nine spaces of
  // padding for the three empty byte slots, then the text. A row with no address gets six blanks
  // in place of "0000  ", so the byte and text columns stay put.
  return tarvik::fixtures::ListRow(no, address, std::move(bytes), text);
}

// A macro call (<nn>) or conditional ([nn]) line.
std::string Marked(long no, char open, int depth, const std::string& text) {
  char buf[48];
  // Marked(3, '<', 1, "        twice") gives "    3         <01>       " before the text. A '['
  // opener is closed with ']'.
  std::snprintf(buf, sizeof buf, "%5ld         %c%02X%c       ", no, open, depth, open == '<' ? '>' : ']');
  return buf + text + "\n";
}

// Only the source name varies. It follows "Source File Name : ", which is how each heading ties
// the list's statements to a source file.
std::string Heading(const std::string& source) {
  return "Sun Dec 13 06:06:13 2026                              \n"
         "     KOR8 Assembler Ver. 2.15T(Win32)                             \n"
         "    --------------------------------------------------------------------\n"
         "                       Source File Name : " + source + "\n"
         "                       Output File Name : x.o\n"
         "                       List File Name   : x.l\n";
}

// main.src and part.inc; the list adds what the assemblers put between
// statements (a report line, an unrecognized character, a continuation line)
// and one statement number past 99999, which moves the columns by one.
struct LookupFixture : ::testing::Test {
  void SetUp() override {
    WriteFile(dir / "main.src",
              "; lookups\n"
              "first:  nop\n"
              "        include \"part.inc\"\n"
              "start:: ld\tr1, #5          ; first\n"
              "loop:\n"
              "        nop\n"
              "        org     0100H\n"
              "next:   nop\n"
              "        jr      loop\n"
              "        end\n");
    WriteFile(dir / "part.inc",
              "PORT    equ     0E0H\n"
              "FLAG    bit     0E1H.2\n"
              "inc1:   db      1,2,3,4,5\n");
    // Three lines here are not statements: the warning after PORT, the line holding only 05 (the
    // fifth db byte, since a row shows four), and the Unrecognized line. Statement 123456 has six
    // digits, so its address and bytes sit one column further right.
    const std::string list = " -------  FILE NO #1 : main.l -------\n" + Heading("main.src") +
                             Row(1, {}, {}, "; lookups") + Row(2, 0x0000, {0xFF}, "first:  nop") +
                             Row(3, {}, {}, "        include \"part.inc\"") +
                             Row(4, {}, {0x00, 0xE0}, "PORT    equ     0E0H") +
                             " *** WARNING 1: NUMBER TRANSLATED AS HEXADECIMAL. CHANGE RADIX IF BINARY DESIRED.\n" +
                             Row(5, {}, {0xE1, 0x02}, "FLAG    bit     0E1H.2") +
                             Row(6, 0x0001, {1, 2, 3, 4}, "inc1:   db      1,2,3,4,5") + "              05\n" +
                             Row(7, 0x0006, {0x1C, 0x05}, "start:: ld\tr1, #5          ; first") +
                             "Unrecognized <{> at 3 line 5\n" + Row(8, {}, {}, "loop:") +
                             Row(123456, 0x0008, {0xFF}, "        nop") + Row(10, 0x0100, {}, "        org     0100H") +
                             Row(11, 0x0100, {0xFF}, "next:   nop") + Row(12, 0x0101, {0x8B, 0xFD}, "        jr      loop") +
                             Row(13, {}, {}, "        end") +
                             "\n\nTotal 13 Lines Assembled - 0 Errors, 1 Warnings\nTotal code size 0x103\n\n\n";
    WriteFile(dir / "prog.lst", list);
    // The extra lines must raise no notice: the load has to pass them over without complaint.
    ASSERT_TRUE(d.LoadListFile(dir / "prog.lst", {dir / "main.src"}, 1, false, notices.sink()));
    ASSERT_TRUE(notices.calls.empty());
  }
  // Members are destroyed in reverse order, so d goes first, before the log whose sink it was
  // given and before the directory.
  TempDir dir;
  fixtures::NoticeLog notices;
  DebugInfo d;
};

TEST_F(LookupFixture, EntriesAndFileStretches) {
  // Only rows with an address become entries: rows 2, 6, 7, 123456, 10, 11 and 12. PORT and FLAG
  // show bytes but have no address.
  ASSERT_EQ(d.lines().size(), 7u);
  const struct {
    const char* address;
    const char* bytes;
    int line;
    const char* file;
    const char* text;
    const char* label;
  } want[] = {
      {"0000", "FF", 2, "main.src", "nop", "first"},
      {"0001", "01 02 03 04", 3, "part.inc", "db      1,2,3,4,5", "inc1"},
      {"0006", "1C 05", 4, "main.src", "ld    r1, #5", "start::"},
      {"0008", "FF", 6, "main.src", "nop", "loop"},
      {"0100", "", 7, "main.src", "org     0100H", "next"},
      {"0100", "FF", 8, "main.src", "nop", "next"},
      {"0101", "8B FD", 9, "main.src", "jr      loop", ""},
  };
  // LabelText goes by address. Both 0100 entries show next, and the nop at 0008 shows loop from
  // the label-only line before it. SourceText drops the label and the comment.
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(d.AddressText(i), want[i].address);
    EXPECT_EQ(d.BytesText(i), want[i].bytes);
    EXPECT_EQ(d.lines()[size_t(i)].sourceLine, want[i].line);
    EXPECT_EQ(fs::path(d.FilePathOf(i)).filename(), want[i].file);
    EXPECT_EQ(d.SourceText(i), want[i].text);
    EXPECT_EQ(d.LabelText(i), want[i].label);
  }
  // main.src is returned to after part.inc: two stretches of it.
  ASSERT_EQ(d.fileTable().size(), 3u);
  EXPECT_EQ(d.fileTable()[1].firstLine, 1);
  EXPECT_EQ(d.fileTable()[2].firstLine, 2);
  // The ranges are entry indexes with the end excluded. Entry 0 is main.src, entry 1 is part.inc,
  // and entries 2 to 6 are main.src again.
  EXPECT_EQ(d.FileRanges(dir / "main.src"), (std::vector<std::pair<int, int>>{{0, 1}, {2, 7}}));
}

TEST_F(LookupFixture, AddressAndLineLookups) {
  // The org line and the instruction share 0100: the instruction is the place.
  auto p = d.AddressToSource(0x100);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->line, 8);
  EXPECT_EQ(p->text, "nop");
  EXPECT_EQ(p->file, dir / "main.src");
  EXPECT_TRUE(p->fileExists);
  p = d.AddressToSource(0x0006);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->text, "ld    r1, #5");
  // 0007 is the second byte of the ld at 0006. No entry starts there, so there is no place.
  EXPECT_FALSE(d.AddressToSource(0x0007));

  std::string text;
  // Line 6 lies in main.src's second stretch (after the include).
  EXPECT_EQ(d.SourceToAddress(dir / "main.src", 6, &text), 0x0008);
  EXPECT_EQ(text, "nop");
  EXPECT_EQ(d.SourceToAddress(dir / "part.inc", 3, &text), 0x0001);
  // Lines without code give -1 and their text: a label alone has none.
  EXPECT_EQ(d.SourceToAddress(dir / "main.src", 5, &text), -1);
  EXPECT_EQ(text, "");
  // end has no code, yet its text is still returned, trimmed of the leading blanks.
  EXPECT_EQ(d.SourceToAddress(dir / "main.src", 10, &text), -1);
  EXPECT_EQ(text, "end");
  // A file not in the loaded tables gives -1.
  EXPECT_EQ(d.SourceToAddress(dir / "other.src", 2, &text), -1);
  // An open editor's text comes before the file's.
  d.setSourceTextHook([&](const std::string& path, int line) -> std::optional<std::string> {
    if (path == dir / "main.src" && line == 10) return std::string("\tchanged\t; in the editor");
    return std::nullopt;
  });
  // The hook's line is trimmed like a file's line: the tab and the comment after ";" go, leaving
  // "changed".
  EXPECT_EQ(d.SourceToAddress(dir / "main.src", 10, &text), -1);
  EXPECT_EQ(text, "changed");

  // LineIndexOfAddress: the last entry of the run; the next address is found
  // from the kept position.
  EXPECT_EQ(d.LineIndexOfAddress(0x100), 5);
  EXPECT_EQ(d.LineIndexOfAddress(0x101), 6);
  EXPECT_EQ(d.LineIndexOfAddress(0x0000), 0);
  EXPECT_EQ(d.LineIndexOfAddress(0x0001), 1);
  // 0102 is the jr's second byte, not the start of any entry.
  EXPECT_EQ(d.LineIndexOfAddress(0x102), -1);

  // NextLineAddress: the entry after the last one found when it is at most 3
  // on, else the smallest address above.
  uint32_t a = 0x100;
  ASSERT_TRUE(d.AddressToSource(a));
  EXPECT_TRUE(d.NextLineAddress(a));
  EXPECT_EQ(a, 0x101u);
  a = 0x0008;
  ASSERT_TRUE(d.AddressToSource(a));
  EXPECT_TRUE(d.NextLineAddress(a));
  EXPECT_EQ(a, 0x100u);
  a = 0x0002;  // no entry of its own
  EXPECT_TRUE(d.NextLineAddress(a));
  EXPECT_EQ(a, 0x0006u);
  a = 0x101;
  // 0101 is the highest entry, and no address lies above it.
  EXPECT_FALSE(d.NextLineAddress(a));
}

TEST_F(LookupFixture, Symbols) {
  const struct {
    const char* name;
    std::optional<std::string> value;
  } cases[] = {
      {"first", "0000"}, {"start", "0006"},  {"start::", "0006"}, {"START", std::nullopt},  // exact in this chain
      {"PORT", "00E0"},  {"FLAG", "00E1"},   {"inc1", "0001"},    {"loop", "0008"},  // a label alone: the next address
      {"next", "0100"},  {"nothere", std::nullopt},
  };
  // "start" finds "start::" without the colons, but "START" fails: names must match in case in
  // this chain.
  for (const auto& c : cases) EXPECT_EQ(d.SymbolValue(c.name), c.value) << c.name;
  std::map<std::string, int> kinds;
  for (const SymbolEntry& s : d.symbols()) {
    kinds[s.name] = s.kind;
    if (s.name == "FLAG") {
      EXPECT_EQ(s.number, 2);  // the bit number
    }
  }
  // By what each line declares: plain labels are 1, the equ constant 2, the bit 3 and the db label
  // 4.
  EXPECT_EQ(kinds, (std::map<std::string, int>{
                       {"first", 1}, {"PORT", 2}, {"FLAG", 3}, {"inc1", 4}, {"start::", 1}, {"loop", 1}, {"next", 1}}));
  EXPECT_EQ(d.LabelAtAddress(0x100), "next");
  EXPECT_EQ(d.LabelAtAddress(0x00E0), "");  // a constant is no label
  // The match is case-free and by part of the name: "OOP" finds loop.
  EXPECT_EQ(d.FindLabelAfter("OOP", 0), 0x0008);
  // The given address itself is excluded.
  EXPECT_EQ(d.FindLabelAfter("oop", 0x0008), -1);
  // From 0006 the answer is next at 0100, not PORT at 00E0. PORT contains a "t" and lies in
  // between, so constants are not searched.
  EXPECT_EQ(d.FindLabelAfter("t", 0x0006), 0x0100);
}

// The older chain: no headings (the list starts in the first source), a
// macro whose definition the sources do not hold, a constants section, and
// names compared without case.
TEST(DebugInfoOlderChain, ConstantsSectionAndCaseFreeNames) {
  TempDir dir;
  WriteFile(dir / "prog.asm",
            "; older chain\n"
            "Start:  nop\n"
            "        twice\n"
            "Again:  jr      Start\n");
  // The list opens with a page line and a blank line instead of headings. Rows 4 and 5 are the
  // twice expansion, and they use no source lines.
  WriteFile(dir / "prog.lst",
            "KORA list, page 1\n\n" + Row(1, {}, {}, "; older chain") + Row(2, 0x0000, {0xFF}, "Start:  nop") +
                Marked(3, '<', 1, "        twice") + Row(4, 0x0001, {0xFF}, "        nop") +
                Row(5, 0x0002, {0xFF}, "        nop") + Row(6, 0x0003, {0x8B, 0xFB}, "Again:  jr      Start") +
                "\n SYMBOL CONSTANTS\n"
                " COUNT 0005  LIMIT 00FFH\n"
                " MASK 0E0H.3\n"
                " SYMBOL LABELS\n"
                " START 0000  AGAIN 0003\n"
                " SYMBOL PROGRAM\n");
  ProjectSettings p;
  p.projectPath = dir / "prog.pjt";
  p.asmFlag = 0;
  p.dependency = true;
  SourceFileEntry s;
  s.path = dir / "prog.asm";
  p.sources.push_back(s);
  DebugInfo d;
  fixtures::NoticeLog notices;
  ASSERT_TRUE(d.LoadDebugInfo(p, false, notices.sink()));  // the list is the first source's, with ".lst"
  ASSERT_EQ(d.lines().size(), 4u);
  const int lines[] = {2, kMacroLine, kMacroLine, 4};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(d.lines()[size_t(i)].sourceLine, lines[i]) << i;
  EXPECT_EQ(d.lines()[1].callLine, 3);
  EXPECT_EQ(d.SourceText(1), "<macro>");
  auto place = d.AddressToSource(0x0002);
  ASSERT_TRUE(place);
  EXPECT_EQ(place->line, kMacroLine);
  EXPECT_EQ(place->callLine, 3);
  EXPECT_EQ(place->text, "<macro>");

  // The constants and labels sections are matched without case. A trailing H is dropped from
  // values, so 00FFH reads as 00FF.
  EXPECT_EQ(d.SymbolValue("count"), "0005");
  EXPECT_EQ(d.SymbolValue("Limit"), "00FF");
  EXPECT_EQ(d.SymbolValue("again"), "0003");
  EXPECT_EQ(d.SymbolValue("START"), "0000");
  int constants = 0;
  for (const SymbolEntry& e : d.symbols()) {
    if (e.kind == 2) ++constants;
    if (e.name == "MASK") {
      EXPECT_EQ(e.number, 3);
    }
  }
  EXPECT_EQ(constants, 3);  // the LABELS section holds none
}

TEST(DebugInfoLoad, FailuresLeaveEmptyTablesAndSayWhy) {
  TempDir dir;
  WriteFile(dir / "main.src", "        nop\n");
  const std::string good = Heading("main.src") + Row(1, 0x0010, {0xFF}, "        nop");
  WriteFile(dir / "good.lst", good);
  {  // a sparse file one byte over the limit is refused without being read
    // ftruncate makes the file that size without writing its data, so only the size check can
    // refuse it.
    int fd = ::open((dir / "huge.lst").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t(kMaxListFileBytes) + 1), 0);
    ::close(fd);
  }
  // A directory named like a list passes the file-type check of the cases above but cannot be
  // read.
  fs::create_directories(dir.path() / "dir.lst");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo.lst").c_str(), 0600), 0);  // no writer: open would block
  const struct {
    std::string path;
    const char* caption;
    const char* says;  // part of the message
  } cases[] = {
      {dir / "missing.lst", "Warning", "List file not found!"},
      {dir / "huge.lst", "Warning", "64 MB"},
      {"/dev/zero", "Warning", "not a regular file"},  // would never end
      {dir / "fifo.lst", "Warning", "not a regular file"},
      {dir / "dir.lst", "Warning", "Can not read list file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    DebugInfo d;
    fixtures::NoticeLog notices;
    // A good load comes first, so each case also shows that a failed load clears what the earlier
    // one left.
    ASSERT_TRUE(d.LoadListFile(dir / "good.lst", {dir / "main.src"}, 1, false, notices.sink()));
    ASSERT_TRUE(d.IsLoaded());
    EXPECT_FALSE(d.LoadListFile(c.path, {dir / "main.src"}, 1, false, notices.sink()));
    ASSERT_EQ(notices.calls.size(), 1u);
    EXPECT_EQ(notices.calls[0].caption, c.caption);
    EXPECT_NE(notices.calls[0].text.find(c.says), std::string::npos) << notices.calls[0].text;
    if (c.path != dir / "missing.lst") {
      EXPECT_NE(notices.calls[0].text.find(c.path), std::string::npos) << "the message names the file";
    }
    // Nothing of the earlier load is left, and the lookups fail quietly.
    EXPECT_FALSE(d.IsLoaded());
    EXPECT_TRUE(d.lines().empty());
    EXPECT_FALSE(d.AddressToSource(0x10));
    // The text is set beforehand so the check shows SourceToAddress clears it.
    std::string text = "x";
    EXPECT_EQ(d.SourceToAddress(dir / "main.src", 1, &text), -1);
    EXPECT_EQ(text, "");
    EXPECT_FALSE(d.SymbolValue("x"));
    EXPECT_EQ(d.LabelAtAddress(0x10), "");
    EXPECT_EQ(d.FindLabelAfter("", 0), -1);
    uint32_t a = 0;
    EXPECT_FALSE(d.NextLineAddress(a));
    EXPECT_EQ(d.LineIndexOfAddress(0x10), -1);
  }
}

TEST(DebugInfoLoad, RunningOutOfMemorySaysSo) {
  TempDir dir;
  WriteFile(dir / "main.src", "        nop\n");
  WriteFile(dir / "prog.lst", Heading("main.src") + Row(1, 0x0010, {0xFF}, "        nop"));
  DebugInfo d;
  fixtures::NoticeLog notices;
  // Throwing from the progress callback at 50 percent stands for an allocation failing mid-load.
  // The load must catch it and report an Error.
  EXPECT_FALSE(d.LoadListFile(dir / "prog.lst", {dir / "main.src"}, 1, false, notices.sink(), [](int percent) -> bool {
    if (percent >= 50) throw std::bad_alloc();
    return true;
  }));
  ASSERT_EQ(notices.calls.size(), 1u);
  EXPECT_EQ(notices.calls[0].caption, "Error");
  EXPECT_EQ(notices.calls[0].text, "Memory allocation error!");
  EXPECT_FALSE(d.IsLoaded());
  EXPECT_TRUE(d.lines().empty());
}

TEST(DebugInfoLoad, CancelStopsTheLoadQuietly) {
  TempDir dir;
  std::string list = Heading("main.src"), source;
  // Twenty thousand statements give the progress callback many steps between 0 and 100.
  for (int i = 1; i <= 20000; ++i) {
    source += "        nop\n";
    list += Row(i, uint32_t(i), {0xFF}, "        nop");
  }
  WriteFile(dir / "main.src", source);
  WriteFile(dir / "prog.lst", list);
  // The callback cancels by returning false. With stopAt 0 the first report already returns false,
  // since 0 < 0 fails.
  for (int stopAt : {0, 30, 60}) {
    SCOPED_TRACE(stopAt);
    DebugInfo d;
    fixtures::NoticeLog notices;
    int last = -1;
    bool ok = d.LoadListFile(dir / "prog.lst", {dir / "main.src"}, 1, false, notices.sink(), [&](int percent) {
      // Reported percentages never go down within one load.
      EXPECT_GE(percent, last);
      last = percent;
      return percent < stopAt;  // 0: cancelled at once
    });
    EXPECT_FALSE(ok);
    EXPECT_TRUE(notices.calls.empty());
    EXPECT_TRUE(d.lines().empty());
    EXPECT_FALSE(d.IsLoaded());
  }
  DebugInfo d;
  fixtures::NoticeLog notices;
  int last = -1;
  ASSERT_TRUE(d.LoadListFile(dir / "prog.lst", {dir / "main.src"}, 1, false, notices.sink(), [&](int p) {
    last = p;
    return true;
  }));
  // A load that completes reports 100 last.
  EXPECT_EQ(last, 100);
  EXPECT_EQ(d.lines().size(), 20000u);
  EXPECT_EQ(d.lines().back().sourceLine, 20000);
}

}  // namespace
}  // namespace tarvik
