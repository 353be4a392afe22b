#include "ide/workspace/user_utilities.h"

#include <gtest/gtest.h>

#include "ide/workspace/tests/testutil.h"

namespace tarvik {
namespace {

TEST(UserUtilities, CommandLineSplitIntoArgv) {
  struct Case {
    const char* line;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"xterm -e top", {"xterm", "-e", "top"}},
      {"  ed\t file  ", {"ed", "file"}},
      {"\"/opt/my tools/ed\" -x \"a b\"", {"/opt/my tools/ed", "-x", "a b"}},
      {"run \"\" last", {"run", "", "last"}},
      {"pre\"fix suf\"fix", {"prefix suffix"}},
      {"C:\\Tools\\x.exe /q", {"C:\\Tools\\x.exe", "/q"}},
      // Shell syntax is text like any other: it reaches the program as words.
      {"echo $(rm -rf x); ls | wc > f", {"echo", "$(rm", "-rf", "x);", "ls", "|", "wc", ">", "f"}},
      {"open \"unterminated arg", {"open", "unterminated arg"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitUtilityCommandLine(c.line), c.words) << c.line;

  auto l = UtilityLaunchFor("sh -c 'touch x'");
  ASSERT_TRUE(l);
  EXPECT_EQ(l->program, "sh");
  EXPECT_EQ(l->args, (std::vector<std::string>{"-c", "'touch", "x'"}));
  EXPECT_FALSE(UtilityLaunchFor("   "));
  EXPECT_FALSE(UtilityLaunchFor("\"\" x"));
}

TEST(UserUtilities, ExistingPathStartsWithoutArguments) {
  test::TempDir d;
  std::string prog = d / "my tool -v";  // blanks and a dash in the name itself
  test::WriteFile(prog, "#!/bin/sh\n");
  auto l = UtilityLaunchFor(prog);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->program, prog);
  EXPECT_TRUE(l->args.empty());
}

// A stored path is one program whatever part of it names another file: the
// menu's items and the dialog's "&Execute" start the same program.
TEST(UserUtilities, StoredPathIsNeverCutIntoAnotherProgram) {
  test::TempDir d;
  test::WriteFile(d / "ut", "#!/bin/sh\n");  // would run if the line were split
  test::WriteFile(d / "ut dir/tool", "#!/bin/sh\n");
  struct Case {
    std::string line;
    std::string program;
    std::vector<std::string> args;
  } cases[] = {
      {d / "ut dir/tool", d / "ut dir/tool", {}},
      {d / "ut gone/tool", d / "ut gone/tool", {}},  // missing: fails as itself
      {"  " + d / "ut dir/tool" + " ", d / "ut dir/tool", {}},
      {"\"" + d / "ut" + "\" dir/tool", d / "ut", {"dir/tool"}},  // quoted: arguments wanted
      {"xterm -e top", "xterm", {"-e", "top"}},
  };
  for (const Case& c : cases) {
    auto l = UtilityLaunchFor(c.line);
    ASSERT_TRUE(l) << c.line;
    EXPECT_EQ(l->program, c.program) << c.line;
    EXPECT_EQ(l->args, c.args) << c.line;
  }
}

TEST(UserUtilities, ListKeptSortedAndAtMostTen) {
  std::vector<std::string> list;
  for (const char* u : {"zed", "ant", "mole"}) EXPECT_TRUE(AddUtility(list, u));
  EXPECT_EQ(list, (std::vector<std::string>{"ant", "mole", "zed"}));
  for (int i = 0; i < 7; ++i) EXPECT_TRUE(AddUtility(list, "u" + std::to_string(i)));
  EXPECT_FALSE(AddUtility(list, "eleventh"));
  EXPECT_EQ(list.size(), 10u);
}

}  // namespace
}  // namespace tarvik
