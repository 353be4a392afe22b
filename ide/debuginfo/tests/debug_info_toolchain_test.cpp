// Programs built with our own tool chain (korasm running the assemblers and
// linkers of every family), loaded back: every line entry must name the source
// line whose text its list line shows, and every instruction the linker's
// symbol information file records must map back to its file and line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "ide/debuginfo/debug_info.h"
#include "ide/debuginfo/testing/notices.h"

namespace fs = std::filesystem;

namespace tarvik {
namespace {

std::string ReadFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void WriteFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  f << text;
}

// Lines as the assemblers read them.
std::vector<std::string> FileLines(const fs::path& p) {
  std::vector<std::string> out;
  std::string s = ReadFile(p);
  if (size_t eof = s.find('\x1a'); eof != std::string::npos) s.resize(eof);
  size_t pos = 0;
  while (pos < s.size()) {
    size_t nl = s.find('\n', pos);
    size_t end = nl == std::string::npos ? s.size() : nl;
    std::string line = s.substr(pos, end - pos);
    if (nl != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
    pos = nl == std::string::npos ? s.size() : nl + 1;
  }
  return out;
}

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/dbginfo.XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

bool ToolsBuilt() {
  const char* bin = std::getenv("KOR_BIN_DIR");
  if (!bin) return false;
  for (const char* t : {"korasm", "kasm88", "kasm86", "kasm57", "kasm56", "klink88", "klink57"})
    if (!fs::exists(fs::path(bin) / t)) return false;
  return true;
}

// Runs korasm in `dir`; false with the tool output in *out on failure.
bool Korasm(const fs::path& dir, const std::string& args, std::string* out, bool mustLink = true) {
  const fs::path korasm = fs::absolute(fs::path(std::getenv("KOR_BIN_DIR")) / "korasm");
  const std::string cmd = "cd '" + dir.string() + "' && '" + korasm.string() +
                          "' " + args + " > build.txt 2>&1";
  const int rc = std::system(cmd.c_str());
  *out = ReadFile(dir / "build.txt");
  if (!mustLink) return fs::exists(dir / "prog.lst");
  return rc == 0 && ReadFile(dir / "prog.mg2").find("Linking Status: Success") != std::string::npos;
}

struct SitLine {
  uint32_t address;
  std::string file;
  int line;
};

// The LINE records of the symbol information file, with the MODULE path in force.
std::vector<SitLine> ReadSit(const fs::path& p) {
  std::vector<SitLine> out;
  std::istringstream in(ReadFile(p));
  std::string line, module;
  while (std::getline(in, line)) {
    if (line.rfind("MODULE ", 0) == 0) {
      module = line.substr(line.rfind(", ") + 2);
    } else if (line.rfind("LINE 1:0x", 0) == 0) {
      size_t comma = line.find(',');
      SitLine s;
      s.address = uint32_t(std::stoul(line.substr(9, comma - 9), nullptr, 16));
      s.line = std::stoi(line.substr(comma + 1));
      s.file = module;
      out.push_back(s);
    }
  }
  return out;
}

// List lines that carry an address (continuation lines do not).
int AddressedListLines(const std::string& list) {
  int n = 0;
  std::istringstream in(list);
  std::string l;
  while (std::getline(in, l)) {
    if (l.size() < 13 || !std::isdigit(static_cast<unsigned char>(l[4])) || l.compare(5, 2, "  ") != 0) continue;
    if (std::isxdigit(static_cast<unsigned char>(l[7])) && std::isxdigit(static_cast<unsigned char>(l[10]))) ++n;
  }
  return n;
}

bool SamePath(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::toupper(x) == std::toupper(y); });
}

// The heart of these tests: every entry's line shows what the list shows, and
// every instruction of the symbol information maps back to its line (the line
// of the call for a statement of a macro expansion). `hidden` instructions have
// no list line (list off, macro level).
void ExpectAgreement(DebugInfo& d, const fs::path& dir, int hidden, bool expectAll = true) {
  std::map<std::string, std::vector<std::string>> texts;
  int placed = 0;
  for (int i = 0; i < int(d.lines().size()); ++i) {
    const LineEntry& e = d.lines()[size_t(i)];
    if (e.sourceLine <= 0) continue;
    ++placed;
    const std::string& path = d.FilePathOf(i);
    auto it = texts.find(path);
    if (it == texts.end()) it = texts.emplace(path, FileLines(path)).first;
    ASSERT_LE(size_t(e.sourceLine), it->second.size()) << path;
    EXPECT_EQ(it->second[size_t(e.sourceLine) - 1], std::string(d.ListedText(i)))
        << "entry " << i << " at " << d.AddressText(i) << ": " << path << " line " << e.sourceLine;
  }
  EXPECT_GT(placed, 0);
  EXPECT_EQ(int(d.lines().size()), AddressedListLines(ReadFile(dir / "prog.lst")));
  int missing = 0;
  for (const SitLine& s : ReadSit(dir / "prog.sit")) {
    auto p = d.AddressToSource(s.address);
    if (!p) {
      ++missing;
      continue;
    }
    EXPECT_TRUE(SamePath(p->file, s.file)) << std::hex << s.address << ": " << p->file << " vs " << s.file;
    if (p->line == kMacroLine)
      EXPECT_EQ(p->callLine, s.line) << "expansion at " << std::hex << s.address;
    else
      EXPECT_EQ(p->line, s.line) << "at " << std::hex << s.address << " " << p->text;
    if (!expectAll) continue;
    EXPECT_TRUE(p->fileExists);
  }
  EXPECT_EQ(missing, hidden);
}

struct Family {
  const char* digits;
  const char* load;  // an instruction taking a small number
};

void PrintTo(const Family& f, std::ostream* os) { *os << "kasm" << f.digits; }

const Family kFamilies[] = {{"88", "ld      r2, #"}, {"86", "ld      r2, #"}, {"57", "ld      A,#"}, {"56", "ld      A,#"}};

// Two modules sharing an include file (CR-LF lines) with nested includes and
// macros: nested calls, a local label, a conditional inside a body, a call
// as the last line of an include file, a labelled call, and a macro whose
// expansion reads exactly like the source line after the call. Conditionals
// with an include and a second macro definition in the false block (and a
// false include just before "list off", whose own line is never listed);
// long data in a DATA section; lines hidden by "list off"; an include written on
// Windows ("SUB\Deep.INC" for sub/deep.inc); a public label; a last line
// without line end.
void WriteProgram(const fs::path& dir, const Family& f) {
  const std::string L = f.load;
  std::string defs =
      "; definitions\n"
      "FLAG    equ     1\n"
      "        include \"sub/inner.inc\"\n"
      "once    macro   v\n"
      "        " + L + "v\n"
      "        endm\n"
      "twice   macro   v\n"
      "        once    v\n"
      "tw:     nop\n"
      "        endm\n"
      "pick    macro   c\n"
      "        if      c\n"
      "        nop\n"
      "        else\n"
      "        " + L + "7\n"
      "        endif\n"
      "        endm\n";
  std::string crlf;
  for (char c : defs) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  WriteFile(dir / "defs.inc", crlf);
  WriteFile(dir / "sub/inner.inc",
            "; nested include (from defs.inc)\n"
            "INNER   equ     2\n"
            "inner:  nop\n");
  WriteFile(dir / "sub/deep.inc",
            "deep:   nop\n"
            "        nop\n"
            "        once    6\n");
  WriteFile(dir / "main.src",
            "; main module\n"
            "        include \"defs.inc\"\n"
            "        include \"SUB\\Deep.INC\"\n"
            "        global  start\n"
            "        extern  helper\n"
            "start:  nop\n"
            "        once    5\n"
            "        " + L + "5\n"
            "        if      FLAG\n"
            "        " + L + "1\n"
            "        else\n"
            "        " + L + "2\n"
            "        include \"nothere.inc\"\n"
            "        endif\n"
            "        if      FLAG-1\n"
            "twice   macro   q\n"
            "        nop\n"
            "        endm\n"
            "        endif\n"
            "twc:    twice   4\n"
            "        if      FLAG-1\n"
            "        include \"nothere.inc\"\n"
            "        endif\n"
            "        list    off\n"
            "        nop\n"
            "        list    on\n"
            "        db      1,2,3,4,5,6,7,8,9\n"
            "x1:\n"
            "        nop\t\t; tabbed comment\n"
            "        call    helper\n"
            "        DATA\n"
            "tab:    db      1,2,3,4,5\n"
            "msg:    ascii   \"hello; world\"\n"
            "        CODE\n"
            "back::  nop\n"
            "        pick    1\n"
            "        end\n");
  WriteFile(dir / "util.src",
            "        include \"defs.inc\"\n"
            "        global  helper\n"
            "helper: nop\n"
            "        once    3\n"
            "        ret\n"
            "        end");
}

ProjectSettings Project(const fs::path& dir) {
  ProjectSettings p;
  p.projectPath = (dir / "prog.pjt").string();
  p.asmFlag = 1;
  for (const char* s : {"main.src", "util.src"}) {
    SourceFileEntry e;
    e.path = (dir / s).string();
    p.sources.push_back(e);
  }
  return p;
}

class EveryFamily : public ::testing::TestWithParam<Family> {};

TEST_P(EveryFamily, EntriesAgreeWithTheSourcesAtEveryMacroLevel) {
  ASSERT_TRUE(ToolsBuilt()) << "the tool chain is not in $KOR_BIN_DIR";
  const Family& f = GetParam();
  // -P64 shows every expansion; -P1 hides the nested one; -P0 hides all of
  // them, so the source line after "once 5" must not be taken for its expansion.
  const struct {
    const char* option;
    int hidden;
  } levels[] = {{"", 1}, {"-P1", 2}, {"-P0", 7}};
  for (const auto& level : levels) {
    SCOPED_TRACE(std::string(f.digits) + " " + level.option);
    TempDir tmp;
    WriteProgram(tmp.path(), f);
    std::string out;
    ASSERT_TRUE(Korasm(tmp.path(), std::string("-") + f.digits + " -M -s -S " + level.option +
                                       " -oprog.hex main.src util.src", &out))
        << out;
    DebugInfo d;
    fixtures::NoticeLog notices;
    ASSERT_TRUE(d.LoadDebugInfo(Project(tmp.path()), false, notices.sink()));
    EXPECT_TRUE(notices.calls.empty());
    ExpectAgreement(d, tmp.path(), level.hidden);

    // A few things the program shows by construction.
    const std::string main = (tmp.path() / "main.src").string();
    std::string text;
    const int32_t a = d.SourceToAddress(main, 29, &text);
    ASSERT_GE(a, 0);
    EXPECT_EQ(text, "nop");  // the tabbed comment is gone
    auto place = d.AddressToSource(uint32_t(a));
    ASSERT_TRUE(place);
    EXPECT_EQ(place->line, 29);
    EXPECT_EQ(d.SymbolValue("back"), d.SymbolValue("back::"));
    ASSERT_TRUE(d.SymbolValue("back"));
    EXPECT_EQ(std::stoul(*d.SymbolValue("back"), nullptr, 16), uint32_t(d.SourceToAddress(main, 35)));
    EXPECT_EQ(d.SymbolValue("x1"), d.HexText(uint32_t(a)));  // a label alone takes the next address
    EXPECT_EQ(d.SymbolValue("FLAG"), d.HexText(1));
    // A ";" inside a string is no comment.
    EXPECT_NE(d.SourceToAddress(main, 33, &text), -1);
    EXPECT_EQ(text, "ascii   \"hello; world\"");
    // A label on a macro call is the address of the expansion's first code,
    // when the expansion is listed.
    if (*level.option == 0) {
      int first = -1;
      for (int i = 0; i < int(d.lines().size()) && first < 0; ++i)
        if (d.lines()[size_t(i)].sourceLine == kMacroLine && d.lines()[size_t(i)].callLine == 20) first = i;
      ASSERT_GE(first, 0);
      EXPECT_EQ(d.SymbolValue("twc"), d.AddressText(first));
      // The call's line stands for its expansion's code.
      EXPECT_EQ(d.SourceToAddress(main, 20, &text), int32_t(d.lines()[size_t(first)].address));
      EXPECT_EQ(text, "twice   4");
    }
    // defs.inc and sub/inner.inc are read in both modules: the code of
    // inner.inc has an entry in each, and main.src is returned to after them.
    EXPECT_EQ(d.FileRanges((tmp.path() / "sub/inner.inc").string()).size(), 2u);
    EXPECT_EQ(d.includeTree().sources.size(), 2u);
    // A statement of the false block has no address, nor has a call whose expansion is not listed.
    EXPECT_EQ(d.SourceToAddress(main, 12), -1);
    if (std::string(level.option) == "-P0") {
      EXPECT_EQ(d.SourceToAddress(main, 20), -1);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Families, EveryFamily, ::testing::ValuesIn(kFamilies),
                         [](const auto& info) { return std::string("kasm") + info.param.digits; });

// The same program as written and read on Windows: the project names its
// sources with backslashes and in upper case, the list has CR-LF line ends
// and upper-case names in its headings.
TEST(DebugInfoToolchain, ListAndProjectWrittenOnWindows) {
  ASSERT_TRUE(ToolsBuilt()) << "the tool chain is not in $KOR_BIN_DIR";
  TempDir tmp;
  WriteProgram(tmp.path(), kFamilies[0]);
  std::string out;
  ASSERT_TRUE(Korasm(tmp.path(), "-88 -M -s -S -oprog.hex main.src util.src", &out)) << out;
  std::string list = ReadFile(tmp.path() / "prog.lst"), crlf;
  for (char c : list) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  for (const char* name : {"main", "util"}) {
    for (const char* ext : {".src", ".l"}) {
      const std::string from = std::string(name) + ext;
      std::string to = from;
      for (char& c : to) c = char(std::toupper(c));
      for (size_t at; (at = crlf.find(" : " + from)) != std::string::npos;) crlf.replace(at + 3, from.size(), to);
    }
  }
  WriteFile(tmp.path() / "prog.lst", crlf);
  WriteFile(tmp.path() / "prog.pjt",
            "[Project]\r\nVer=VOKA 1.00 PRJ\r\n[Project Information]\r\nFamily=KOR8\r\nDevice=88C9001\r\n"
            "AsmFlag=1\r\n[SourceFiles]\r\nCount=2\r\nSrc0=.\\MAIN.SRC,0,0,0,0\r\nSrc1=.\\UTIL.SRC,0,0,0,0\r\n");
  ProjectSettings p;
  ASSERT_TRUE(ReadProject((tmp.path() / "prog.pjt").string(), p));
  ASSERT_EQ(p.sources.size(), 2u);
  DebugInfo d;
  fixtures::NoticeLog notices;
  ASSERT_TRUE(d.LoadDebugInfo(p, false, notices.sink()));
  ExpectAgreement(d, tmp.path(), 1);
  // The debugger keeps file names in upper case.
  std::string upper = (tmp.path() / "util.src").string();
  for (char& c : upper) c = char(std::toupper(c));
  std::string text;
  EXPECT_GE(d.SourceToAddress(upper, 3, &text), 0);
  EXPECT_EQ(text, "nop");
  auto place = d.AddressToSource(uint32_t(d.SourceToAddress(upper, 3)));
  ASSERT_TRUE(place);
  EXPECT_EQ(place->file, (tmp.path() / "util.src").string());
}

// Two sources of one name in two directories: the merged list names both
// "main.l" / "main.src"; each module takes its own.
TEST(DebugInfoToolchain, SourcesOfOneNameInTwoDirectories) {
  ASSERT_TRUE(ToolsBuilt()) << "the tool chain is not in $KOR_BIN_DIR";
  TempDir tmp;
  WriteFile(tmp.path() / "a/main.src", "        global  one\none:    nop\n        end\n");
  WriteFile(tmp.path() / "b/main.src", "; second\n        nop\ntwo:    nop\n        end\n");
  std::string out;
  ASSERT_TRUE(Korasm(tmp.path(), "-88 -M -s -S -oprog.hex a/main.src b/main.src", &out)) << out;
  ProjectSettings p = Project(tmp.path());
  p.sources[0].path = (tmp.path() / "a/main.src").string();
  p.sources[1].path = (tmp.path() / "b/main.src").string();
  DebugInfo d;
  fixtures::NoticeLog notices;
  ASSERT_TRUE(d.LoadDebugInfo(p, false, notices.sink()));
  ExpectAgreement(d, tmp.path(), 0);
  EXPECT_EQ(d.SourceToAddress(p.sources[1].path, 3), 2);
}

// Code that runs past 0FFFFH is listed with five-digit addresses, moving the
// columns after them by one.
TEST(DebugInfoToolchain, FiveDigitAddresses) {
  ASSERT_TRUE(ToolsBuilt()) << "the tool chain is not in $KOR_BIN_DIR";
  TempDir tmp;
  WriteFile(tmp.path() / "main.src",
            "        org     0FFFEH\n"
            "        nop\n"
            "        ld      r2, #1\n"
            "last:   nop\t; past the bank\n"
            "tab:    db      1,2,3,4,5,6\n"
            "        end\n");
  std::string out;
  // The linker cannot patch five digits into the list (it says so); the list keeps the assembler's.
  ASSERT_TRUE(Korasm(tmp.path(), "-88 -M -s -oprog.hex main.src", &out, false)) << out;
  for (bool wide : {true, false}) {
    SCOPED_TRACE(wide ? "wide" : "narrow");
    DebugInfo d;
    fixtures::NoticeLog notices;
    ASSERT_TRUE(d.LoadListFile((tmp.path() / "prog.lst").string(), {(tmp.path() / "main.src").string()}, 1, wide,
                               notices.sink()));
    ASSERT_EQ(d.lines().size(), 5u);
    const char* want[][2] = {{"0FFFE", "FFFE"}, {"0FFFE", "FFFE"}, {"0FFFF", "FFFF"}, {"10001", "10001"},
                             {"10002", "10002"}};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(d.AddressText(i), want[i][wide ? 0 : 1]) << i;
    EXPECT_EQ(d.BytesText(4), "01 02 03 04");
    auto p = d.AddressToSource(0x10001);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->line, 4);
    EXPECT_EQ(p->text, "nop");
    EXPECT_EQ(d.SymbolValue("tab"), "10002");
    EXPECT_EQ(d.SymbolValue("last"), "10001");
    EXPECT_EQ(d.SourceToAddress((tmp.path() / "main.src").string(), 3), 0xFFFF);
  }
}

// Opening a FIFO blocks until a writer comes: a helper thread plays the
// writer and notes whether anyone was waiting to read.
class FifoWatch {
 public:
  explicit FifoWatch(const fs::path& p) : path_(p) {
    thread_ = std::thread([this] {
      while (!done_) {
        int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
          opened_ = true;
          ::close(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  bool Finish() {
    done_ = true;
    thread_.join();
    return opened_;
  }

 private:
  fs::path path_;
  std::atomic<bool> done_{false}, opened_{false};
  std::thread thread_;
};

// Register definition files are never opened; their symbols still come from
// the list, and the including file goes on right after them. An include file
// that has gone since the build gives entries without a line, and a source
// edited since the build still has its statements found.
TEST(DebugInfoToolchain, RegisterFilesMissingIncludesAndEditedSources) {
  ASSERT_TRUE(ToolsBuilt()) << "the tool chain is not in $KOR_BIN_DIR";
  TempDir tmp;
  WriteProgram(tmp.path(), kFamilies[0]);
  WriteFile(tmp.path() / "88C9001.REG",
            "; registers\n"
            "P0      equ     0E0H\n"
            "P1      reg     0E1H\n"
            "RDY     bit     0E2H.3\n"
            "        nop\n");
  std::string main = ReadFile(tmp.path() / "main.src");
  main.insert(main.find("        global"), "        include \"88c9001.reg\"\n");
  WriteFile(tmp.path() / "main.src", main);
  std::string out;
  ASSERT_TRUE(Korasm(tmp.path(), "-88 -M -s -S -oprog.hex main.src util.src", &out)) << out;

  fs::remove(tmp.path() / "88C9001.REG");
  ASSERT_EQ(::mkfifo((tmp.path() / "88C9001.REG").c_str(), 0600), 0);
  fs::remove(tmp.path() / "sub/deep.inc");
  std::string util = ReadFile(tmp.path() / "util.src");
  WriteFile(tmp.path() / "util.src", "; a line added after the build\n" + util);

  FifoWatch watch(tmp.path() / "88C9001.REG");
  DebugInfo d;
  fixtures::NoticeLog notices;
  const bool ok = d.LoadListFile((tmp.path() / "prog.lst").string(),
                                 {(tmp.path() / "main.src").string(), (tmp.path() / "util.src").string()}, 1, false,
                                 notices.sink());
  EXPECT_FALSE(watch.Finish()) << "the register file was opened";
  ASSERT_TRUE(ok);
  EXPECT_EQ(d.SymbolValue("P0"), "00E0");
  EXPECT_EQ(d.SymbolValue("P1"), "00E1");
  ASSERT_TRUE(d.SymbolValue("RDY"));
  for (const SymbolEntry& s : d.symbols())
    if (s.name == "RDY") {
      EXPECT_EQ(s.number, 3);
    }

  int regEntries = 0, deepEntries = 0;
  for (int i = 0; i < int(d.lines().size()); ++i) {
    const std::string& path = d.FilePathOf(i);
    if (path.find("88C9001.REG") != std::string::npos || path.find("88c9001.reg") != std::string::npos) {
      ++regEntries;
      EXPECT_EQ(d.lines()[size_t(i)].sourceLine, kUnknownLine);
    }
    if (SamePath(path, (tmp.path() / "sub/deep.inc").string())) {
      ++deepEntries;
      EXPECT_EQ(d.lines()[size_t(i)].sourceLine, kUnknownLine);
      EXPECT_FALSE(d.files()[size_t(d.lines()[size_t(i)].file)].exists);
    }
  }
  EXPECT_EQ(regEntries, 1);
  EXPECT_EQ(deepEntries, 3);  // its macro call's expansion too
  // Everything else is where it was: util.src one line further down.
  std::string text;
  EXPECT_GE(d.SourceToAddress((tmp.path() / "util.src").string(), 4, &text), 0);
  EXPECT_EQ(text, "nop");
  for (int i = 0; i < int(d.lines().size()); ++i) {
    const LineEntry& e = d.lines()[size_t(i)];
    if (e.sourceLine <= 0) continue;
    std::vector<std::string> lines = FileLines(d.FilePathOf(i));
    ASSERT_LE(size_t(e.sourceLine), lines.size());
    EXPECT_EQ(lines[size_t(e.sourceLine) - 1], d.ListedText(i)) << i;
  }
}

}  // namespace
}  // namespace tarvik
