// Watch expressions without a target: the assembler's operator rules over
// symbols, registers, "[name]" memory reads and "$", and the reasons a refused
// expression gives.
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "ide/views/watch_expression.h"

namespace tarvik::test {
namespace {

// Symbols as the debug information gives them (hexadecimal text), two
// registers (one without a read page) and a few bytes of memory.
class FakeNames : public WatchNames {
 public:
  std::map<std::string, std::string> symbols{
      {"a", "0003"}, {"b", "0004"}, {"pattern", "0200"}, {"LED", "00E0"}, {"text", "HELLO"}, {"far", "0300"}};
  std::map<std::string, std::uint32_t> registers{{"R0", 0x12}, {"FLAGS", 0x80}};
  std::map<std::uint32_t, std::uint8_t> memory{{0x200, 0xA5}, {0xE0, 0x01}};
  int reads = 0;

  std::optional<std::string> SymbolText(const std::string& name) const override {
    auto it = symbols.find(name);
    return it == symbols.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  bool IsRegister(const std::string& name) const override { return registers.count(name) || name == "WONLY"; }
  WatchRead ReadRegister(const std::string& name) override {
    ++reads;
    if (name == "WONLY") return {false, 0, "the register WONLY cannot be read"};
    return {true, registers.at(name), ""};
  }
  WatchRead ReadByte(std::uint32_t address) override {
    ++reads;
    auto it = memory.find(address);
    if (it == memory.end()) return {false, 0, "the memory at 0300 could not be read"};
    return {true, it->second, ""};
  }
  std::uint32_t Pc() const override { return 0x0123; }
};

TEST(WatchExpression, ValuesFollowTheAssemblersRules) {
  struct Case {
    const char* text;
    const char* cell;
  } const cases[] = {
      // priorities: * over +, + over <<, & over ==, & | ^ at one level left to right
      {"a+b*2", "0B"},        {"(a+b)*2", "0E"},     {"1<<2+1", "08"},     {"6&3==2", "01"},
      {"5^1|8", "0C"},        {"~0&0FFH", "FF"},     {"-1", "FFFFFFFF"},   {"7%b", "03"},
      // '<' takes the high byte and '>' the low byte of all that follows
      {"<1234H", "12"},       {">1234H+1", "35"},    {"<pattern", "02"},   {"'A'+1", "42"},
      {"101B", "05"},         {"17O", "0F"},         {"0FFH+1", "0100"},   {"LED", "E0"},
      // registers, memory at a symbol's address, the program counter
      {"R0", "12"},           {"R0*2+a", "27"},      {"[pattern]", "A5"},  {"[pattern]+R0", "B7"},
      {"[LED]&FLAGS", "00"},  {"FLAGS>>7", "01"},    {"$", "0123"},        {"$+[LED]", "0124"},
      {"  a  +  b  ", "07"},  {"pattern*10000H", "02000000"},
  };
  for (const Case& c : cases) {
    FakeNames names;
    const WatchExpressionValue v = EvaluateWatchExpression(c.text, names);
    EXPECT_TRUE(v.ok) << c.text << ": " << v.Reason();
    EXPECT_EQ(v.CellText(), c.cell) << c.text;
  }
}

TEST(WatchExpression, RefusalsSayWhyAndWhere) {
  struct Case {
    const char* text;
    const char* reason;
  } const cases[] = {
      {"(a+b", "column 5: MISSING ')'"},
      {"a+", "column 3: OPERAND SYNTAX PARSING"},
      {"a b", "column 3: OPERAND SYNTAX PARSING"},
      {"a,b", "column 2: OPERAND SYNTAX PARSING"},
      {"12D", "column 1: ILLEGAL CHARACTER IN NUMBER CONSTANT"},
      {"2*nowhere", "column 3: unknown symbol nowhere"},
      {"[a+1]", "column 1: a memory read takes one name: [name]"},
      {"1+[R0]", "column 4: [R0] reads memory at a symbol's address; R0 is a register"},
      {"[nowhere]", "column 2: unknown symbol nowhere"},
      {"text+1", "column 1: the symbol text has no numeric value (\"HELLO\")"},
      {"WONLY+1", "column 1: the register WONLY cannot be read"},
      {"[far]", "column 2: the memory at 0300 could not be read"},
      {"a/(b-4)", "DIVIDED BY ZERO"},
      {"   ", "the expression is empty"},
  };
  for (const Case& c : cases) {
    FakeNames names;
    const WatchExpressionValue v = EvaluateWatchExpression(c.text, names);
    EXPECT_FALSE(v.ok) << c.text;
    EXPECT_EQ(v.Reason(), c.reason) << c.text;
    EXPECT_EQ(v.CellText(), std::string("? ") + c.reason) << c.text;
  }
}

// The check before adding reads nothing: the syntax and the names are enough,
// and a division by a value read later is not held against the expression.
TEST(WatchExpression, CheckReadsNothing) {
  FakeNames names;
  EXPECT_TRUE(CheckWatchExpression("[pattern]+WONLY", names).ok);
  EXPECT_TRUE(CheckWatchExpression("a/(R0-12H)", names).ok);
  EXPECT_EQ(CheckWatchExpression("(nowhere", names).Reason(), "column 2: unknown symbol nowhere");
  EXPECT_EQ(CheckWatchExpression("a+(b", names).Reason(), "column 5: MISSING ')'");
  EXPECT_EQ(names.reads, 0);
  // A syntax error is reported before anything is read.
  EXPECT_EQ(EvaluateWatchExpression("[pattern]+", names).Reason(), "column 11: OPERAND SYNTAX PARSING");
  EXPECT_EQ(names.reads, 0);
}

}  // namespace
}  // namespace tarvik::test
