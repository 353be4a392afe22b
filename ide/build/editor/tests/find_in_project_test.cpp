// "Find in project": line matching, result lines, the file order and which
// text is searched.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "ide/build/editor/find_in_project.h"

namespace tarvik::editor {
namespace {

TEST(FindInProjectTest, MatchLineCases) {
  struct Case {
    const char* line;
    const char* text;
    int options;
    int column;
  } cases[] = {
      {"\tld r0, count", "COUNT", 0, 9},
      {"\tld r0, count", "COUNT", kFindCaseSensitive, 0},
      {"countdown count", "count", kFindWholeWords, 11},   // inside a longer word: passed over
      {"ld count,r1", "count", kFindWholeWords, 0},        // followed by a comma: no hit
      {"count", "count", kFindWholeWords, 1},
      {"x\tcount\t; c", "count", kFindWholeWords, 3},
      {"ld r0,count", "count", kFindWholeWords, 0},        // only blanks and tabs part words
      {"", "x", 0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(MatchLine(c.line, c.text, c.options), c.column) << c.line;
}

TEST(FindInProjectTest, ResultLines) {
  EXPECT_EQ(ExpandTabs("a\tb"), "a   b");
  EXPECT_EQ(ExpandTabs("ab\tc"), "ab  c");  // a tab at column 3 reaches column 5
  EXPECT_EQ(ExpandTabs("\t\tx"), "        x");
  EXPECT_EQ(ResultLine("/p/main.src", 12, "\tnop"), "/p/main.src(12):    nop");

  auto p = ParseResultLine("/p/main.src(12):    ld (r1), r2 ; (3):");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->file, "/p/main.src");
  EXPECT_EQ(p->line1, 12);
  p = ParseResultLine("/p/v(1)/a.src(7):x");  // a "(" in the path
  ASSERT_TRUE(p);
  EXPECT_EQ(p->file, "/p/v(1)/a.src");
  EXPECT_EQ(p->line1, 7);
  EXPECT_FALSE(ParseResultLine("no place here"));
}

TEST(FindInProjectTest, ShortResultLinesKeepTheFileNameAndLine) {
  struct Case {
    const char* result;
    const char* shown;
  } cases[] = {
      {"/p/main.src(12):    ld (r1), r2 ; (3):", "main.src(12):    ld (r1), r2 ; (3):"},
      {"/p/v(1)/a.src(7):x", "a.src(7):x"},  // a "(" in the path
      {"main.src(3):loop:", "main.src(3):loop:"},
      {"no place here", "no place here"},
  };
  for (const Case& c : cases) EXPECT_EQ(ShortResultLine(c.result), c.shown) << c.result;
}

TEST(FindInProjectTest, SearchesSourcesThenIncludesOnceEach) {
  char tmpl[] = "/tmp/fip.XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  ProjectSettings p;
  p.projectPath = dir + "/demo.pjt";
  p.sources = {{dir + "/main.src"}, {dir + "/util.src"}};
  p.includes = {{"demo.inc"}, {dir + "/DEMO.INC"}};
  p.includeNames = {"demo.inc"};
  { std::ofstream(dir + "/demo.inc") << "LED equ 1\n"; }
  { std::ofstream(dir + "/main.src") << "from disk\n"; }
  const auto files = ProjectSearchFiles(p);
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[2].path, dir + "/demo.inc");
  EXPECT_TRUE(files[2].include);

  // util.src is open in a window (its text, not the disk's); main.src is read.
  auto textOf = [&](const SearchFile& f) -> std::optional<std::string> {
    if (f.path == dir + "/util.src") return std::string("\tld LED,r1\r\nled LED led\r\n");
    std::ifstream in(f.path);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const auto hits = FindInProject(files, "led", 0, textOf);
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0], dir + "/util.src(1):    ld LED,r1");
  EXPECT_EQ(hits[1], dir + "/util.src(2):led LED led");  // two matches, one line
  EXPECT_EQ(hits[2], dir + "/demo.inc(1):LED equ 1");
  EXPECT_EQ(FindInProject(files, "led", kFindCaseSensitive, textOf).size(), 1u);

  int calls = 0;
  // Cancelled before the third file: the hits found so far stay.
  EXPECT_EQ(FindInProject(files, "led", 0, textOf, [&] { return ++calls < 3; }).size(), 2u);
  EXPECT_EQ(FindNotFoundText("x"), "Find string \"x\" not found...");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tarvik::editor
