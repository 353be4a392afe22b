#include "ide/debuginfo/evaluator.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvik {
namespace {

EquateTable SampleEquates() {
  EquateTable t;
  t.set("COUNT", 3);
  t.set("NEG", -3);
  t.set("BIG", 0x7FFFFFFF);
  t.set("_UNDER", 9);
  t.set("COUNT", 4);  // a later definition replaces the earlier one
  return t;
}

TEST(Evaluator, TextCases) {
  const EquateTable equates = SampleEquates();
  struct Case {
    const char* text;
    std::int32_t value;
  } cases[] = {
      // Priorities: `*` before `/`, `+` before `-`, leftmost first among equals.
      {"2+3*4", 14},
      {"(2+3)*4", 20},
      {"8-2-1", 5},
      {"8/2*2", 2},
      {"100/10/2", 5},
      {"1-2+3", -4},
      {"2*(3+4)", 14},
      {"(1+2)*(3+4)", 21},
      {"((2+3))*4", 20},
      {"(2+3)-1", 4},
      {"-(2+3)-1", -6},
      {"1-(2-3)", 2},
      // Numbers.
      {"10H+1", 17},
      {"0FFh", 255},
      {"101B", 5},
      {"0BH", 11},
      {"12B", 0},        // not binary: cannot be converted
      {"1E", 0},
      {"4294967297", 1},  // the low 32 bits of a longer number
      {"123456789ABH", static_cast<std::int32_t>(0x456789ABu)},
      {"$", 0},
      {"$+2", 2},
      {"", 0},
      {"  7  ", 7},
      // Names.
      {"COUNT", 4},
      {"count*2", 8},
      {"_under+1", 10},
      {"UNKNOWN", 0},
      {"UNKNOWN+5", 5},
      {"NEG", -3},
      {"NEG*NEG", 9},
      {"1-NEG", 4},
      {"NEG-1", -4},
      {"2*NEG", -6},
      {"BIG+1", static_cast<std::int32_t>(0x80000000u)},
      // Negative numbers and wrapping.
      {"-5", -5},
      {"-5+3", -2},
      {"5--3", 8},
      {"3*-2*4", -24},
      {"65536*65536", 0},
      {"0-2147483647-2", 2147483647},
      // Division and remainder.
      {"5/0", 0},
      {"5%0", 0},
      {"7%3", 1},
      {"-7/2", -3},
      {"(0-2147483647-1)/-1", static_cast<std::int32_t>(0x80000000u)},
      {"(0-2147483647-1)%-1", 0},
      // Shifts are two tokens side by side; the count is taken modulo 32.
      {"1<<4", 16},
      {"1 < < 4", 16},
      {"1<<31", static_cast<std::int32_t>(0x80000000u)},
      {"1<<33", 2},
      {"-1>>28", 15},
      {"256>>4+1", 8},
      // Bitwise and logical operators.
      {"6&3", 2},
      {"6|1", 7},
      {"6^3", 5},
      {"~0", -1},
      {"~5+1", -5},
      {"~(1+2)", -4},
      {"~~5", 5},
      {"-~0", 1},
      {"2*~~3", 6},
      {"2&&3", 1},
      {"2&&0", 0},
      {"0||5", 1},
      {"0||0", 0},
      {"(1==1)&&(2>1)", 1},
      {"3>5&&3", 1},  // && before >: 3>(5&&3)
      // Comparisons are signed.
      {"3==3", 1},
      {"3!=3", 0},
      {"1+1==2", 1},
      {"-1<0", 1},
      {"-1>0", 0},
      {"2>=2", 1},
      {"2<=1", 0},
      {"NEG<COUNT", 1},
      // What the scan hands over: blanks, quotes and other characters dropped.
      {"#COUNT, +1", 5},
      {"COUNT 1", 0},  // blanks are dropped: one name, COUNT1
      {"'A'", 0},
      // Malformed text evaluates to something, never hangs.
      {"(2+3", 0},
      {"5+", 5},
      {"+5", 5},
      {"=5", 0},
      {"2(3)", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(EvaluateText(c.text, equates), c.value) << '"' << c.text << '"';
}

TEST(Evaluator, ExpressionOnDecimalText) {
  struct Case {
    const char* text;
    std::int32_t value;
  } cases[] = {
      {"14", 14}, {"(14)", 14}, {"-14", -14}, {"(-14)", -14}, {"-(-14)", 14},
      {"2+3*4", 14}, {"2*-(1+2)", -6}, {"", 0}, {"ABC", 0}, {"1+ABC", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(EvaluateExpression(c.text), c.value) << '"' << c.text << '"';
}

// Inputs far beyond what a source line can hold still give an answer.
TEST(Evaluator, LongAndDeepInputs) {
  std::string sum = "1";
  for (int i = 0; i < 1000; ++i) sum += "+1";
  EXPECT_EQ(EvaluateText(sum, {}), 1001);  // far more than 50 tokens

  std::string name(100, 'N');
  EquateTable t;
  t.set(name, 12);
  EXPECT_EQ(EvaluateText(name + "+1", t), 13);  // names are compared in full
  EXPECT_EQ(EvaluateText(name.substr(0, 30) + "+1", t), 1);

  auto nested = [](int levels) {
    std::string s;
    for (int i = 0; i < levels; ++i) s += "1*(";
    return s + "1+1" + std::string(static_cast<std::size_t>(levels), ')');
  };
  EXPECT_EQ(EvaluateText(nested(150), {}), 2);
  EXPECT_EQ(EvaluateText(nested(kMaxExpressionNesting + 50), {}), 0);
  EXPECT_EQ(EvaluateText(std::string(150, '(') + "1+2" + std::string(150, ')') + "*2", {}), 6);

  EXPECT_EQ(EvaluateText(std::string(4000, '~') + "5", {}), 5);
  EXPECT_EQ(EvaluateText(std::string(3001, '~') + "5", {}), -6);
  EXPECT_EQ(EvaluateText(std::string(3000, '-') + "1", {}), 1);
  EXPECT_EQ(EvaluateText(std::string(kMaxExpressionLength + 1, '1'), {}), 0);
  EXPECT_EQ(EvaluateText(std::string(100000, '('), {}), 0);
}

}  // namespace
}  // namespace tarvik
