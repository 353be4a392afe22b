/*
 * Checks that include trees are built correctly, either by scanning source text or, when asmFlag
 * is 0 and dependency is off, by reading the MODULE lines of the project's ".sit" file. Each test
 * writes its files into a fresh TempDir, runs ScanIncludeTree or BuildIncludeTree, and compares
 * the flattened Shape text and the cross-checks in ExpectConsistent. The tree is flat: each source
 * owns a run of includes starting at firstInclude, and each include records its source and its
 * parent index. The linker test is compiled only without KOR_NO_TOOLCHAIN and needs KOR_BIN_DIR to
 * point at the built tools.
 */
#include "ide/debuginfo/include_tree.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ide/debuginfo/testing/notices.h"

namespace tarvik {
namespace {

namespace fs = std::filesystem;

// Owns a unique directory under the system temp folder for one test and deletes it with everything
// inside when it goes out of scope.
class TempDir {
 public:
  TempDir() {
    std::string t = (fs::temp_directory_path() / "tarvik-inc-XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX of the buffer in place, so it needs the writable buffer
    // that std::string::data() gives since C++17; on failure path_ stays empty.
    char* p = ::mkdtemp(t.data());
    path_ = p ? p : "";
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing if removal fails.
    fs::remove_all(path_, ec);
  }
  // Plain string joining with "/", with no normalisation, so d / "" ends in a slash; longPath
  // relies on that to measure the directory prefix.
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Creates the parent directories first, so nested names like "sub/c.inc" work; binary mode writes
// "\r\n" and the UTF-8 mark byte for byte.
void Write(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The tree as text, one line per entry, indented by depth, so that a whole
// tree is checked at once: "main.src" then "  a.inc" ...
std::string Shape(const IncludeTree& t) {
  std::string r;
  for (std::size_t s = 0; s < t.sources.size(); ++s) {
    r += fs::path(t.sources[s].path).filename().string() + "\n";
    // An explicit stack; children are pushed in reverse so they pop in the order children()
    // returns them, giving a preorder walk.
    std::vector<std::pair<int, int>> todo;  // (entry, depth), depth-first through children()
    // children(s) gives a source's top-level includes; children(s, i) gives the includes nested in
    // entry i.
    std::vector<int> top = t.children(static_cast<int>(s));
    for (auto it = top.rbegin(); it != top.rend(); ++it) todo.push_back({*it, 1});
    while (!todo.empty()) {
      auto [i, depth] = todo.back();
      todo.pop_back();
      // Indent is two spaces per depth and only file names are printed, so a.inc holding
      // nested.inc under main.src reads "main.src\n  a.inc\n    nested.inc\n".
      r += std::string(static_cast<std::size_t>(2 * depth), ' ') +
           fs::path(t.includes[static_cast<std::size_t>(i)].path).filename().string() + "\n";
      std::vector<int> kids = t.children(static_cast<int>(s), i);
      for (auto it = kids.rbegin(); it != kids.rend(); ++it) todo.push_back({*it, depth + 1});
    }
  }
  return r;
}

// Every way of reading the tree agrees: parent links, counts, ranges.
void ExpectConsistent(const IncludeTree& t) {
  for (std::size_t s = 0; s < t.sources.size(); ++s) {
    const auto& src = t.sources[s];
    // A source's includeCount counts only its direct includes, while totalIncludes covers its
    // whole run of entries.
    EXPECT_EQ(static_cast<int>(t.children(static_cast<int>(s)).size()), src.includeCount);
    for (int k = 0; k < src.totalIncludes; ++k) {
      const IncludeFile& e = t.includes[static_cast<std::size_t>(src.firstInclude + k)];
      EXPECT_EQ(e.source, static_cast<int>(s));
      if (e.parent >= 0) {
        // A parent always comes before its child in the run, which is what a preorder layout
        // gives.
        EXPECT_LT(e.parent, src.firstInclude + k);
      }
    }
  }
  for (std::size_t i = 0; i < t.includes.size(); ++i) {
    const IncludeFile& e = t.includes[i];
    std::vector<int> kids = t.children(e.source, static_cast<int>(i));
    EXPECT_EQ(static_cast<int>(kids.size()), e.includeCount) << e.path;
    for (int k : kids) EXPECT_EQ(t.includes[static_cast<std::size_t>(k)].parent, static_cast<int>(i));
    // Nested entries follow their parent directly, so firstNested is i+1 when there are any and -1
    // otherwise.
    EXPECT_EQ(e.firstNested, e.nestedTotal ? static_cast<int>(i) + 1 : -1);
  }
}

// b.inc never appears. It is skipped by false or unread IF branches, by a comment line, by a
// comment after ';' and by the text after END. KOR88X.REG is skipped as a register file, and
// missing.inc adds no entry and raises no notice.
TEST(IncludeTree, ScanFollowsConditionsEquatesAndNesting) {
  TempDir d;
  Write(d / "main.src",
        "COUNT   EQU 2                 ; a comment: INCLUDE \"b.inc\"\n"
        "        DEFVAR =COUNT+1,LEVEL,DEPTH\n"
        "        IF LATER\n"              // defined further down: 0 here
        "        INCLUDE \"b.inc\"\n"
        "        ENDIF\n"
        "LATER:  EQU 1\n"
        "        IF COUNT==2\n"
        "        INCLUDE \"a.inc\"\n"
        "        ELSE\n"
        "        INCLUDE \"b.inc\"\n"
        "        ENDIF\n"
        "        if (level > 5) && depth\n"
        "        include \"b.inc\"\n"
        "        endif\n"
        "        IF 0\n"
        "          IF 1\n"
        "          INCLUDE \"b.inc\"\n"
        "          ELSE\n"
        "          INCLUDE \"b.inc\"\n"   // the ELSE of a block inside a false one stays false
        "          ENDIF\n"
        "        ELSE\n"
        "        IF FROMA\n"              // set by a.inc
        "        INCLUDE \"e.inc\"\n"
        "        ENDIF\n"
        "        ENDIF\n"
        "*       INCLUDE \"b.inc\"\n"     // a comment line
        "        INCLUDE \"KOR88X.REG\"\n"
        "        INCLUDE \"kor88x.Reg\"\n"
        "        INCLUDE \"missing.inc\"\n"
        "        .include \"sub/c.inc\"\r\n"
        "        END\n"
        "        INCLUDE \"b.inc\"\n");  // after END: never read
  Write(d / "a.inc", "\xEF\xBB\xBF" "FROMA EQU 1\n  include 'nested.inc'\n");  // with a UTF-8 mark
  Write(d / "nested.inc", "  nop\n");
  Write(d / "b.inc", "  nop\n");
  Write(d / "e.inc", "  nop\n");
  Write(d / "sub/c.inc", "  INCLUDE \"d.inc\"\n");  // next to c.inc, not to main.src
  Write(d / "sub/d.inc", "  nop\n");
  // Another source: its own equates (COUNT is unknown here) and the same a.inc again.
  Write(d / "util.src", "  IF COUNT==2\n  INCLUDE \"b.inc\"\n  ENDIF\n  INCLUDE \"a.inc\"\n");
  Write(d / "KOR88X.REG", "  INCLUDE \"b.inc\"\n");

  fixtures::NoticeLog notices;
  IncludeTree t;
  ASSERT_TRUE(ScanIncludeTree({d / "main.src", d / "util.src"}, notices.sink(), t));
  EXPECT_TRUE(notices.calls.empty());
  EXPECT_EQ(Shape(t),
            "main.src\n  a.inc\n    nested.inc\n  e.inc\n  c.inc\n    d.inc\n"
            "util.src\n  a.inc\n    nested.inc\n");
  ExpectConsistent(t);

  // main.src has 3 direct includes (a, e, c) and 5 in all with nested.inc and d.inc, so util.src's
  // run starts at index 5.
  ASSERT_EQ(t.sources.size(), 2u);
  EXPECT_EQ(t.sources[0].includeCount, 3);
  EXPECT_EQ(t.sources[0].firstInclude, 0);
  EXPECT_EQ(t.sources[0].totalIncludes, 5);
  EXPECT_EQ(t.sources[1].firstInclude, 5);
  EXPECT_EQ(t.includes[0].path, d / "a.inc");
  EXPECT_EQ(t.includes[4].path, d / "sub/d.inc");
  // Index 3 is sub/c.inc, the parent of d.inc, and d.inc is its only nested entry.
  EXPECT_EQ(t.includes[4].parent, 3);
  EXPECT_EQ(t.includes[3].nestedTotal, 1);
  // Upper case, each file once though two sources include a.inc.
  std::vector<std::string> names;
  // includeNames holds each distinct file once, as an upper-cased full path in first-seen order,
  // so util's second a.inc and nested.inc add nothing.
  for (const char* n : {"a.inc", "nested.inc", "e.inc", "sub/c.inc", "sub/d.inc"}) {
    std::string u = d / n;
    for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    names.push_back(u);
  }
  EXPECT_EQ(t.includeNames, names);
}

TEST(IncludeTree, ScanIncludeCycleEntersEachFileOncePerChain) {
  TempDir d;
  Write(d / "main.src", "  INCLUDE \"self.inc\"\n  INCLUDE \"a.inc\"\n  INCLUDE \"./main.src\"\n");
  Write(d / "self.inc", "  INCLUDE \"self.inc\"\n  INCLUDE \"SELF.INC\"\n");
  Write(d / "a.inc", "  INCLUDE \"b.inc\"\n");
  Write(d / "b.inc", "  INCLUDE \"a.inc\"\n  INCLUDE \"c.inc\"\n");
  Write(d / "c.inc", "  INCLUDE \"../" + fs::path(d.path()).filename().string() + "/b.inc\"\n");
  fixtures::NoticeLog notices;
  IncludeTree t;
  ASSERT_TRUE(ScanIncludeTree({d / "main.src"}, notices.sink(), t));
  EXPECT_EQ(Shape(t), "main.src\n  self.inc\n  a.inc\n    b.inc\n      c.inc\n");
  ExpectConsistent(t);
}

// Files written on Windows: backslashes, another letter case, drive letters.
TEST(IncludeTree, ScanResolvesWindowsNames) {
  TempDir d;
  // The project file is empty; its folder is where "SHARED\COMMON.INC" is found when it is not
  // beside the source.
  Write(d / "prj/demo.pjt", "");
  Write(d / "prj/src/main.src",
        "  INCLUDE \"..\\INC\\Defs.INC\"\n"   // ../inc/defs.inc
        "  INCLUDE \"C:\\WORK\\defs.inc\"\n"  // a drive letter: missing
        "  INCLUDE \"\\ROOT.INC\"\n"
        "  INCLUDE \"SHARED\\COMMON.INC\"\n");  // not beside main.src: the project's folder
  Write(d / "prj/inc/defs.inc", "  nop\n");
  Write(d / "prj/shared/common.inc", "  nop\n");

  ProjectSettings p;
  p.projectPath = d / "prj/demo.pjt";
  // The wrong letter case is resolved to the file that exists, as the check of sources[0].path
  // shows.
  p.sources.push_back({d / "prj/SRC/MAIN.SRC"});  // the file is src/main.src
  fixtures::NoticeLog notices;
  IncludeTree t;
  ASSERT_TRUE(BuildIncludeTree(p, notices.sink(), t));
  // The drive-letter and root-relative includes produce no entries.
  EXPECT_EQ(Shape(t), "main.src\n  defs.inc\n  common.inc\n");
  EXPECT_EQ(t.sources[0].path, d / "prj/src/main.src");
  EXPECT_EQ(t.includes[0].path, d / "prj/inc/defs.inc");
  EXPECT_EQ(t.includes[1].path, d / "prj/shared/common.inc");
}

TEST(IncludeTree, LongSourcePathStopsTheScan) {
  TempDir d;
  Write(d / "first.src", "  INCLUDE \"a.inc\"\n");
  Write(d / "a.inc", "");
  // Paths of exactly 199 and 200 characters.
  auto longPath = [&](std::size_t length) {
    // dir includes the trailing slash, and 4 is the length of ".src". With a 30-character dir and
    // a length of 199, for example, 165 x's are written.
    std::string dir = d / "";
    std::string p = dir + std::string(length - dir.size() - 4, 'x') + ".src";
    Write(p, "  INCLUDE \"a.inc\"\n");
    return p;
  };
  std::string ok = longPath(199), tooLong = longPath(200);
  ASSERT_EQ(ok.size(), 199u);
  ASSERT_EQ(tooLong.size(), 200u);

  fixtures::NoticeLog quiet;
  IncludeTree t;
  EXPECT_TRUE(ScanIncludeTree({d / "first.src", ok}, quiet.sink(), t));
  EXPECT_TRUE(quiet.calls.empty());

  fixtures::NoticeLog notices;
  // The 200-character path stops the scan with one warning, even though the valid path follows it
  // in the list.
  EXPECT_FALSE(ScanIncludeTree({d / "first.src", tooLong, ok}, notices.sink(), t));
  ASSERT_EQ(notices.calls.size(), 1u);
  EXPECT_EQ(notices.calls[0].caption, "WARNING");
  EXPECT_EQ(notices.calls[0].text, "File Path is so long. Please remake your path name");
  EXPECT_EQ(notices.calls[0].kind, NoticeKind::Warning);
  // What was scanned before stays; every source still has its entry.
  ASSERT_EQ(t.sources.size(), 3u);
  EXPECT_EQ(t.sources[0].includeCount, 1);
  EXPECT_EQ(t.sources[2].includeCount, 0);
  EXPECT_EQ(t.includes.size(), 1u);
}

// The Kora chain with "Dependency" off reads the ".sit" MODULE lines.
TEST(IncludeTree, SymbolInfoModuleLines) {
  TempDir d;
  for (const char* f : {"main.src", "util.src", "a.inc", "b.inc", "c.inc", "top.inc"}) Write(d / f, "");
  const std::string dir = d.path();
  // A MODULE naming a file that is not on the current chain enters it as a child of the current
  // file; naming one that is already on the chain returns to it.
  Write(d / "demo.sit",
        "260691KLO\nFORMULA 1, (PROGRAM)(ADDRESS)\nFORMULA 2, (DATA)(ADDRESS)\n"
        "MODULE top, " + dir + "/top.inc\n"          // before its source: belongs to main
        "CONSTANT LED, 0x1\n"
        "MODULE KOR88X, " + dir + "/KOR88X.REG\n"    // never entered
        "MODULE main, " + dir + "/main.src\r\n"
        "LINE 1:0x0, 3, FF                                   \n"
        "MODULE a, " + dir + "/a.inc\n"
        "MODULE b, " + dir + "/b.inc\n"
        "MODULE c, " + dir + "/c.inc\n"
        "MODULE a, " + dir + "/a.inc\n"              // back two levels
        "MODULE main, " + dir + "/main.src\n"
        "MODULE b, " + dir + "/b.inc\n"              // main's last include ...
        "MODULE main, " + dir + "/main.src\n"        // ... returned from
        "MODULE top, " + dir + "/top.inc\n"          // util's first include
        "MODULE util, " + dir + "/util.src\n"
        "MODULE B, " + dir + "/B.INC\n");            // another case, not returned from
  ProjectSettings p;
  // The ".sit" read is demo.sit beside demo.pjt.
  p.projectPath = d / "demo.pjt";
  p.asmFlag = 0;
  p.dependency = false;
  p.sources = {{d / "main.src"}, {d / "util.src"}};
  fixtures::NoticeLog notices;
  IncludeTree t;
  ASSERT_TRUE(BuildIncludeTree(p, notices.sink(), t));
  EXPECT_EQ(Shape(t), "main.src\n  top.inc\n  a.inc\n    b.inc\n      c.inc\n  b.inc\nutil.src\n  top.inc\n  b.inc\n");
  // "B.INC" matched the existing b.inc despite its letter case, so the stored path uses the file's
  // real name.
  EXPECT_EQ(t.includes.back().path, d / "b.inc");
  ExpectConsistent(t);

  // The kasm chain, or "Dependency" on, scans the (empty) sources instead.
  p.dependency = true;
  // Scanning the empty sources finds nothing, and t comes back with its includes emptied rather
  // than added to.
  ASSERT_TRUE(BuildIncludeTree(p, notices.sink(), t));
  EXPECT_TRUE(t.includes.empty());
  p.dependency = false;
  p.asmFlag = 1;
  ASSERT_TRUE(BuildIncludeTree(p, notices.sink(), t));
  EXPECT_TRUE(t.includes.empty());
  EXPECT_TRUE(notices.calls.empty());
}

TEST(IncludeTree, SymbolInfoWrittenOnWindows) {
  TempDir d;
  Write(d / "Main.src", "");
  Write(d / "inc/defs.inc", "");
  // A path with a drive letter is matched to the source by its file name, and a relative path is
  // taken from the project folder. A path that cannot be found is kept with its backslashes turned
  // into slashes.
  Write(d / "DEMO.SIT",
        "260691KLO\r\n"
        "MODULE MAIN, C:\\WORK\\DEMO\\MAIN.SRC\r\n"    // a drive letter: the source by its name
        "MODULE DEFS, INC\\DEFS.INC\r\n"               // relative to the project
        "MODULE X, C:\\WORK\\LIB\\X.INC\r\n"           // cannot be found: kept as written
        "MODULE MY, FILE, C:\\WORK\\MY, FILE.INC\r\n"  // ", " inside the name
        "MODULE X, C:\\WORK\\LIB\\X.INC\r\n"
        "MODULE DEFS, inc/defs.inc\r\n"
        "MODULE MAIN, C:\\WORK\\DEMO\\MAIN.SRC\r\n");
  ProjectSettings p;
  p.projectPath = d / "demo.pjt";
  p.asmFlag = 0;
  p.dependency = false;
  p.sources = {{d / "MAIN.SRC"}};
  fixtures::NoticeLog notices;
  IncludeTree t;
  ASSERT_TRUE(BuildIncludeTree(p, notices.sink(), t));
  ASSERT_EQ(t.includes.size(), 3u);
  EXPECT_EQ(t.sources[0].path, d / "Main.src");
  EXPECT_EQ(t.includes[0].path, d / "inc/defs.inc");
  EXPECT_EQ(t.includes[1].path, "C:/WORK/LIB/X.INC");
  EXPECT_EQ(t.includes[2].path, "C:/WORK/MY, FILE.INC");
  // The file with ", " in its name is nested in X.INC, the entry just before it, and the later X
  // and DEFS lines only return up the chain.
  EXPECT_EQ(t.includes[2].parent, 1);
  EXPECT_EQ(t.sources[0].includeCount, 1);
  // Unresolved paths go into includeNames as written; the found one is upper-cased like the
  // others.
  EXPECT_EQ(t.includeNames, (std::vector<std::string>{[&] {
              std::string u = d / "inc/defs.inc";
              for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
              return u;
            }(), "C:/WORK/LIB/X.INC", "C:/WORK/MY, FILE.INC"}));
}

// Our own assembler and linker write the ".sit"; the tree read from it is
// the one the sources describe.
#ifndef KOR_NO_TOOLCHAIN
TEST(IncludeTree, SymbolInfoFromOurLinker) {
  const char* bin = std::getenv("KOR_BIN_DIR");
  ASSERT_TRUE(bin) << "KOR_BIN_DIR not set";
  for (const char* tool : {"kasm88", "klink88"})
    ASSERT_TRUE(fs::exists(fs::path(bin) / tool)) << tool << " not built";
  TempDir d;
  Write(d / "main.src",
        "            include \"demo.inc\"\n"
        "            include \"KOR88X.REG\"\n"
        "main:       nop\n"
        "            include \"sub/a.inc\"\n"
        "            nop\n"
        "            include \"tail.inc\"\n"
        "            end\n");
  Write(d / "util.src", "            include \"demo.inc\"\n            ret\n            end\n");
  Write(d / "demo.inc", "LED EQU 1\n");
  Write(d / "KOR88X.REG", "P0 EQU 0\n");
  Write(d / "sub/a.inc", "            nop\n            include \"b.inc\"\n            nop\n");
  Write(d / "sub/b.inc", "            nop\n");
  Write(d / "tail.inc", "            nop\n");
  const std::string q = "'" + std::string(bin) + "/";
  // Both sources are assembled with -S and linked into demo, with all output sent to out.txt, so
  // that the link writes demo.sit.
  std::string cmd = "(cd '" + d.path() + "' && " + q + "kasm88' -S main.src && " + q + "kasm88' -S util.src && " +
                    q + "klink88' -S -o demo main.o util.o) > " + (d / "out.txt") + " 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  ASSERT_TRUE(fs::exists(d / "demo.sit"));

  ProjectSettings p;
  p.projectPath = d / "demo.pjt";
  p.asmFlag = 0;
  p.dependency = false;
  p.sources = {{d / "main.src"}, {d / "util.src"}};
  fixtures::NoticeLog notices;
  IncludeTree fromSit, scanned;
  ASSERT_TRUE(BuildIncludeTree(p, notices.sink(), fromSit));
  const std::string want = "main.src\n  demo.inc\n  a.inc\n    b.inc\n  tail.inc\nutil.src\n  demo.inc\n";
  EXPECT_EQ(Shape(fromSit), want);
  p.dependency = true;
  // The tree read from the linker's ".sit" and the one scanned from the sources must agree;
  // KOR88X.REG appears in neither.
  ASSERT_TRUE(BuildIncludeTree(p, notices.sink(), scanned));
  EXPECT_EQ(Shape(scanned), want);
}

#endif  // KOR_NO_TOOLCHAIN

TEST(IncludeTree, RegisterFileNames) {
  struct Case {
    const char* name;
    bool reg;
  } cases[] = {{"KOR88X.REG", true}, {"kor88x.reg", true}, {"\"dev.Reg\" ", true}, {"MYREG", true},
               {"REG.INC", false},   {"reg.inc", false},   {"", false},          {"EG", false}};
  for (const Case& c : cases) EXPECT_EQ(IsRegisterFileName(c.name), c.reg) << c.name;
}

}  // namespace
}  // namespace tarvik
