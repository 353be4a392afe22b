#include "tools/common/long_options.h"

#include <gtest/gtest.h>

namespace kor {
namespace {

struct Parsed {
  bool quiet = false;
  std::string lst, script;
  std::vector<std::string> operands;
  std::string error;
  bool ok = false;
};

// A table like a program's: a switch with two spellings, a value, a value that
// must not be empty, and a reader before the table that takes "--port P".
Parsed parse(const std::vector<std::string>& args) {
  Parsed p;
  std::string port;
  const std::vector<LongOption> table = {
      Switch({"-q", "--quiet"}, p.quiet),
      Value({"--lst"}, p.lst),
      NonEmptyValue({"--script"}, p.script, "--script needs a file"),
  };
  const WordReader before = [&port](const std::vector<std::string>& a, std::size_t& i,
                                    std::string* error) {
    if (a[i] != "--port") return WordRead::Other;
    if (i + 1 >= a.size()) {
      *error = "--port needs a value";
      return WordRead::Failed;
    }
    port = a[++i];
    return WordRead::Taken;
  };
  p.ok = ReadLongOptions(args, table, p.operands, &p.error, before,
                         [](const std::string& w) { return w == "-claimed"; });
  return p;
}

TEST(LongOptions, ReadsSwitchesValuesAndOperandsInOrder) {
  const Parsed p = parse({"img.hex", "-q", "--lst", "a.lst", "--port", "SIM", "-", "-claimed"});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_TRUE(p.quiet);
  EXPECT_EQ(p.lst, "a.lst");
  // A lone "-" is a word (standard input), as is a word the program claims.
  EXPECT_EQ(p.operands, (std::vector<std::string>{"img.hex", "-", "-claimed"}));
}

TEST(LongOptions, RefusesWithTheMessageOfTheFirstBadWord) {
  const struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"--lst"}, "--lst needs a value"},
      {{"--port"}, "--port needs a value"},
      {{"--script", "", "--bogus"}, "--script needs a file"},
      {{"x", "--bogus", "--lst"}, "unknown option --bogus"},
      {{"--quiet=1"}, "unknown option --quiet=1"},
  };
  for (const auto& c : cases) {
    const Parsed p = parse(c.args);
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.error, c.error);
  }
}

}  // namespace
}  // namespace kor
