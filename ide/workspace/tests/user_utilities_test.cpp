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
  // The same line with a word more is split.
  l = UtilityLaunchFor(prog + " x");
  ASSERT_TRUE(l);
  EXPECT_EQ(l->program, d / "my");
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
