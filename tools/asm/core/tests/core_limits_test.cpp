// Limits of one line, list line numbers past five digits and mnemonic lookup.
#include <cctype>

#include "tools/asm/core/tests/helpers.h"

namespace kasm::test {
namespace {

std::string repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

TEST(CoreLimits, TokensAndOperandsPerLine) {
  struct Case {
    const char* what;
    std::string line;
    const char* fatal;  // nullptr: assembles
    int bytes;
  };
  const Case cases[] = {
      // "1+1+...": 2m tokens with the mnemonic, one more with a label.
      {"126 tokens", " db " + repeat("1+", 62) + "1", nullptr, 1},
      {"127 tokens", "L: db " + repeat("1+", 62) + "1", nullptr, 1},
      // 128 one-character tokens stay inside the 256 characters kept for a line.
      {"128 tokens", " " + repeat("1+", 64), "Too many tokens in one line(max 128)", 0},
      {"63 operands", " db " + repeat("1,", 62) + "1", nullptr, 63},
      {"64 operands (empty ones)", " db " + repeat(",", 63), "Too many operands(max=64)", 0},
      {"trailing comma, 64 operands", " db " + repeat("1,", 63), "Too many operands(max=64)", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result r = assemble(c.line + "\n end\n");
    if (c.fatal) {
      EXPECT_TRUE(r.out.fatal);
      EXPECT_EQ(r.out.exitStatus, 1);
      EXPECT_NE(r.out.console.find(c.fatal), std::string::npos) << r.out.console;
      EXPECT_FALSE(r.out.objectWritten);
    } else {
      EXPECT_FALSE(r.out.fatal) << r.out.console;
      EXPECT_EQ(r.out.errors, 0) << r.out.console;
      EXPECT_EQ(code(r).size(), static_cast<size_t>(c.bytes));
    }
  }
}

TEST(CoreLimits, TrailingCommaIsAnEmptyLastOperand) {
  // 62 values and a trailing comma: 63 operands, the last one empty.  It must neither
  // crash nor be taken silently as a value.
  Result r = assemble(" db " + repeat("1,", 62) + "\n end\n");
  EXPECT_FALSE(r.out.fatal) << r.out.console;
  EXPECT_GE(r.out.errors, 1) << r.out.console;
}

TEST(CoreLimits, ListLineNumbersPastFiveDigits) {
  // The number column is five wide; larger numbers widen it instead of being cut.
  const int n = 100001;
  Result r = assemble(repeat(";\n", n) + " end\n");
  ASSERT_EQ(r.out.errors, 0) << r.out.console.substr(0, 400);
  std::vector<std::string> lines = listLines(r.out);
  ASSERT_GE(lines.size(), static_cast<size_t>(n + 1));
  struct Row {
    size_t index;
    const char* prefix;
  };
  const Row rows[] = {{0, "    1  "}, {9998, " 9999  "}, {99998, "99999  "}, {99999, "100000  "},
                      {100000, "100001  "}, {100001, "100002  "}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.prefix);
    EXPECT_EQ(lines[row.index].rfind(row.prefix, 0), 0u) << lines[row.index];
  }
}

TEST(CoreLimits, MnemonicLookupIgnoresCaseAndLength) {
  const InstructionSet& isa = kor8InstructionSet();
  std::vector<std::string> names = isa.mnemonicNames();
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const int idx = isa.findMnemonic(name);
    ASSERT_GE(idx, 0);
    std::string upper = name, mixed = name;
    for (size_t i = 0; i < name.size(); ++i) {
      upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
      if (i % 2 == 0) mixed[i] = upper[i];
    }
    EXPECT_EQ(isa.findMnemonic(upper), idx);
    EXPECT_EQ(isa.findMnemonic(mixed), idx);
    // A longer name with the mnemonic as its prefix is another name.
    for (const std::string& longer : {name + "x", name + "XXXXXXXX", name + repeat("q", 12)}) {
      bool isName = false;
      for (const std::string& other : names) isName = isName || equalNoCase(other, longer);
      if (!isName) EXPECT_EQ(isa.findMnemonic(longer), -1) << longer;
    }
    // A prefix that is not itself a mnemonic is not one either.
    std::string shorter = name.substr(0, name.size() - 1);
    bool isName = false;
    for (const std::string& other : names) isName = isName || equalNoCase(other, shorter);
    if (!isName) EXPECT_EQ(isa.findMnemonic(shorter), -1) << shorter;
  }
  for (const char* bad : {"", "x", "ldepdxxxxx", "verylongmnemonicname", "nop nop"}) EXPECT_EQ(isa.findMnemonic(bad), -1);
}

}  // namespace
}  // namespace kasm::test
