// One expression outside a source: the same value the assembler gives the same
// text in an operand, names taken from the caller, and the place of a fault.
#include "tools/asm/core/expression.h"
#include "tools/asm/core/tests/helpers.h"

namespace kasm::test {
namespace {

uint32_t be32(const std::vector<uint8_t>& v) {
  return v.size() < 4 ? 0xDEADBEEF : uint32_t(v[0]) << 24 | uint32_t(v[1]) << 16 | uint32_t(v[2]) << 8 | v[3];
}

// This is the name resolver handed to the evaluator. A memory read is always refused with an empty
// reason. Only five (5) and seven (7) resolve. Any other name fails, and its "no <name>" text
// becomes the evaluator's error.
NameValue names(std::string_view name, bool memory) {
  NameValue v;
  if (memory) return v;
  v.ok = name == "five" || name == "seven";
  v.value = name == "five" ? 5 : 7;
  if (!v.ok) v.why = "no " + std::string(name);
  return v;
}

// Each text is assembled after equates giving five and seven the same values the resolver returns.
// The standalone evaluation must then equal the emitted four bytes.
TEST(ExpressionText, AgreesWithTheAssembledOperand) {
  const char* const cases[] = {"1+2*3",  "1<<2+1",  "6&3==2", "<1234H+1",   ">1234H", "-7/2",
                               "~0",     "'A'",     "101B",   "(1+2)*3",    "4>>33",  "5^1|8",
                               "1||0",   "- -3",    "17O",    "five*2+seven", "(five+seven)*2", "<five*100H"};
  for (const char* c : cases) {
    Result r = assemble(std::string("five equ 5\nseven equ 7\n\tdl ") + c + "\n\tend\n");
    ASSERT_TRUE(r.out.objectWritten) << c << "\n" << r.out.console;
    const ExpressionValue v = evaluateExpressionText(kasm88Target(), c, names);
    EXPECT_TRUE(v.ok) << c << ": " << v.error;
    EXPECT_EQ(v.value, be32(code(r))) << c;
  }
}

// column is the zero-based position of the fault, or -1 when no place applies. In "five+nine" it
// is 5, where nine begins. In "(1+2" it is 4, the end of the text. parsed is true only when the
// text parsed and evaluation failed, as with division by zero.
TEST(ExpressionText, FaultsNameTheirPlace) {
  struct Case {
    const char* text;
    const char* error;
    int column;
    bool parsed;
  } const cases[] = {
      {"(1+2", "MISSING ')'", 4, false},
      {"1 + * 2", "OPERAND SYNTAX PARSING", 4, false},
      {"3 4", "OPERAND SYNTAX PARSING", 2, false},
      {"12D", "ILLEGAL CHARACTER IN NUMBER CONSTANT", 0, false},
      {"five+nine", "no nine", 5, false},
      {"\tfive+nine", "no nine", 6, false},  // a tab counts as one column
      {"[five]", "", 1, false},              // the resolver refused the memory read
      {"[1]", "a memory read takes one name: [name]", 0, false},
      {"five/(seven-7)", "DIVIDED BY ZERO", -1, true},
      {"", "the expression is empty", -1, false},
  };
  for (const Case& c : cases) {
    const ExpressionValue v = evaluateExpressionText(kasm88Target(), c.text, names);
    EXPECT_FALSE(v.ok) << c.text;
    EXPECT_EQ(v.error, c.error) << c.text;
    EXPECT_EQ(v.column, c.column) << c.text;
    EXPECT_EQ(v.parsed, c.parsed) << c.text;
  }
}

}  // namespace
}  // namespace kasm::test
