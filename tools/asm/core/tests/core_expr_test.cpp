// Tokens, numbers, expressions, relocation and the symbol hash.
#include "tools/asm/core/tests/helpers.h"

namespace kasm::test {
namespace {

// Reads the first four emitted bytes as a big-endian value. Output shorter than four bytes yields
// a fixed sentinel, so the comparison fails instead of indexing past the end.
uint32_t be32(const std::vector<uint8_t>& v) {
  return v.size() < 4 ? 0xDEADBEEF : uint32_t(v[0]) << 24 | uint32_t(v[1]) << 16 | uint32_t(v[2]) << 8 | v[3];
}

struct ValueCase {
  const char* expr;
  uint32_t value;
};

// Each case is the operand of a dl, so the assembler's 32-bit unsigned result can be read back
// from four bytes. Precedence traces: 1<<2+1 is 1<<3, which is 8. 6&3==2 is (6&3)==2, which is 1.
// <1234H+1 takes the high byte of the whole sum 1235H, giving 12H. -1>1 and -7/2 show that
// comparison and division are unsigned: 0FFFFFFF9H/2 is 7FFFFFFCH. 4>>33 gives 2, so the shift
// count acts as 33 mod 32. 4294967297 wraps to 1.
TEST(Expressions, ValuesFollowPrecedenceAndRadix) {
  const ValueCase cases[] = {
      {"1+2*3", 7},           {"1<<2+1", 8},          {"6&3==2", 1},        {"<1234H+1", 0x12},
      {">1234H", 0x34},       {"-1>1", 1},            {"7/2", 3},           {"-7/2", 0x7FFFFFFC},
      {"-7*2", 0xFFFFFFF2},   {"7%3", 1},             {"~0", 0xFFFFFFFF},   {"'A'", 0x41},
      {"'\\n'", 10},          {"'\\101'", 0x41},      {"'\\''", 0x27},      {"101B", 5},
      {"17O", 15},            {"0FFH", 255},          {"1||0", 1},          {"2&&0", 0},
      {"(1+2)*3", 9},         {"4>>33", 2},           {"0FFFFFFFFH+2", 1},  {"3-5", 0xFFFFFFFE},
      {"1<2", 1},             {"2>=2", 1},            {"3!=3", 0},          {"5^1|8", 12},
      {"- -3", 3},            {"+4", 4},              {"0ABCDEF12H", 0xABCDEF12}, {"4294967297", 1},
  };
  for (const ValueCase& c : cases) {
    // The end directive is appended so the dl is the only statement that produces code.
    Result r = assemble(std::string("\tdl ") + c.expr + "\n\tend\n");
    ASSERT_TRUE(r.out.objectWritten) << c.expr << "\n" << r.out.console;
    EXPECT_EQ(be32(code(r)), c.value) << c.expr;
  }
}

// Under radix 16, 101B still reads as binary 5, while 10 and 1F read as hex. Under radix 2, 101
// reads as 5, and under radix d, 10 reads as decimal. The run expects exactly one warning, and it
// carries the binary-translation text.
TEST(Expressions, RadixDirectiveAndBinaryWarning) {
  Result r = assemble("\tradix 16\n\tdl 101B, 10, 1F\n\tradix 2\n\tdl 101\n\tradix d\n\tdl 10\n\tend\n");
  ASSERT_TRUE(r.out.objectWritten) << r.out.console;
  EXPECT_EQ(hex(code(r)), "00 00 00 05 00 00 00 10 00 00 00 1F 00 00 00 05 00 00 00 0A");
  EXPECT_EQ(r.out.warnings, 1);
  EXPECT_NE(r.out.console.find("Warning 1 : NUMBER TRANSLATED AS BINARY NUMBER"), std::string::npos);
}

struct ErrorCase {
  const char* source;
  Err error;  // message expected on the console
};

// The text is " : " plus the message plus a newline, so the search matches the tail of lines such
// as " Error 1 : DIVIDED BY ZERO" whatever the error's running number is.
std::string errorText(Err e) { return std::string(" : ") + kasm88ErrorText(number(e)) + "\n"; }

// Each source must print its message and must write no object. A macro name used as an operand is
// a syntax error. Radix 12 is not an accepted value, and a second radix operand is illegal syntax.
TEST(Expressions, ErrorsAreReported) {
  const ErrorCase cases[] = {
      {"\tdb 7/0\n", Err::DividedByZero},
      {"\tdb 7%0\n", Err::DividedByZero},
      {"\tdb (1+2\n", Err::MissingRightParenthesis},
      {"\tdb 12D\n", Err::IllegalCharacterInNumber},
      {"\tradix 16\n\tdb 1AB\n", Err::IllegalCharacterInNumber},
      {"\tdb 1+\n", Err::OperandSyntaxParsing},
      {"\tdb nowhere\n", Err::UndefinedSymbolInOperand},
      {"m\tmacro\n\tendm\n\tdb m\n", Err::OperandSyntaxParsing},
      {"\tradix 12\n", Err::UnknownRadixValue},
      {"\tradix 16 8\n", Err::IllegalOperandSyntax},
  };
  for (const ErrorCase& c : cases) {
    // Appending end means the only fault in the run comes from the case itself.
    Result r = assemble(std::string(c.source) + "\tend\n");
    EXPECT_FALSE(r.out.objectWritten) << c.source;
    EXPECT_NE(r.out.console.find(errorText(c.error)), std::string::npos) << c.source << r.out.console;
  }
}

// Relocation of an operand: what the object format can carry, and error 55/54/45 for the rest.
struct RelocCase {
  const char* body;
  Err error;        // kNoError: none
  int relocs;       // 0x02 records expected
  int externRelocs; // 0x03 records expected
};

// A and B are relocatable sections. F is fixed at org 100H, so f1 is 100H and f2 is 101H. Every
// body is assembled in A. Same-section differences such as a2-a1 become plain numbers. One
// relocatable or external term plus or minus constants survives as one relocation record. Sums of
// two relocatables, cross-section differences, negation, multiplication and relocatable mixed with
// external are all rejected. In F, any arithmetic is an exact number, yet a lone f1 still gets a
// section relocation.
TEST(Relocation, ArithmeticTheObjectCanCarry) {
  const std::string head =
      "\textern ext, ext2\nA\tsection\nB\tsection\n\tA\na1:\tnop\na2:\tnop\n\tB\nb1:\tnop\n"
      "F\tsection\n\tF\n\torg 100H\nf1:\tnop\nf2:\tnop\n\tA\n";
  const RelocCase cases[] = {
      {"\tdw a2-a1\n", kNoError, 0, 0},
      {"\tdw a1+1\n", kNoError, 1, 0},
      {"\tdw a2-a1+b1\n", kNoError, 1, 0},
      {"\tdw ext+1\n", kNoError, 0, 1},
      {"\tdw ext-1\n", kNoError, 0, 1},
      {"\tdw a1+a2\n", Err::TooManyRelocatableSymbols, 0, 0},
      {"\tdw a1-b1\n", Err::TooManyRelocatableSymbols, 0, 0},
      {"\tdw -a1\n", Err::TooManyRelocatableSymbols, 0, 0},
      {"\tdw a1*2\n", Err::TooManyRelocatableSymbols, 0, 0},
      {"\tdw a1+ext\n", Err::TooManyRelocatableSymbols, 0, 0},
      {"\tdw ext+a1\n", Err::TooManyRelocatableSymbols, 0, 0},
      {"\tdw ext+ext2\n", Err::TooManyExternalSymbols, 0, 0},
      {"\tdw ext*2\n", Err::OnlyAddSubtractOnExternal, 0, 0},
      {"\tdw 2-ext\n", Err::OnlyAddSubtractOnExternal, 0, 0},
      {"\tdb <(ext+1)\n", Err::TooManyRelocatableSymbols, 0, 0},
      {"\tdb <ext\n", kNoError, 0, 1},
      {"\tdw f1+f2\n", kNoError, 0, 0},      // fixed sections: exact as plain numbers
      {"\tdw f2-f1\n", kNoError, 0, 0},
      {"\tdw f1\n", kNoError, 1, 0},
      {"\tdw f2-f1+f1\n", kNoError, 1, 0},
      {"\tif f2 > f1\n\tendif\n", kNoError, 0, 0},  // comparisons in fixed sections are plain numbers
  };
  for (const RelocCase& c : cases) {
    Result r = assemble(head + c.body + "\tend\n");
    // An error case checks only the message and the missing object. Relocation counts are
    // meaningless without an object.
    if (c.error != kNoError) {
      EXPECT_NE(r.out.console.find(errorText(c.error)), std::string::npos) << c.body << r.out.console;
      EXPECT_FALSE(r.out.objectWritten) << c.body;
      continue;
    }
    ASSERT_TRUE(r.out.objectWritten) << c.body << r.out.console;
    // Each record adds the bool result of its id comparison, so rel and ext count the section and
    // external relocation records.
    int rel = 0, ext = 0;
    for (const auto& rec : r.obj.records) {
      rel += rec.id == kor::obj::kSectionReloc;
      ext += rec.id == kor::obj::kExternReloc;
    }
    EXPECT_EQ(rel, c.relocs) << c.body;
    EXPECT_EQ(ext, c.externRelocs) << c.body;
  }
}

// lab sits at 1234H in DATA. The three section relocations come in source order: #<lab, >lab,
// <lab. The high-byte form carries the low byte 34H, which the linker needs to rebuild the full
// address after adding the section base. The low-byte form carries 0.
TEST(Relocation, HighByteKeepsTheLowByteForTheLinker) {
  Result r = assemble("\tDATA\n\tds 1234H\nlab:\tnop\n\tCODE\n\tld r1, #<lab\n\tdb >lab, <lab\n\tend\n");
  ASSERT_TRUE(r.out.objectWritten) << r.out.console;
  std::vector<std::pair<uint32_t, uint8_t>> seen;
  for (const auto& rec : r.obj.records)
    if (rec.id == kor::obj::kSectionReloc) seen.emplace_back(rec.kind, rec.lowByte);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], std::make_pair(2u, uint8_t(0x34)));
  EXPECT_EQ(seen[1], std::make_pair(1u, uint8_t(0)));
  EXPECT_EQ(seen[2], std::make_pair(2u, uint8_t(0x34)));
}

TEST(Symbols, HashSlotsAsComputedByHand) {
  // h = h + c; h = (h << 3) + c + (h >> 10, arithmetic); slot = h mod 16384.
  EXPECT_EQ(symbolSlot("a"), 873u);  // 97 -> 97*8 + 97
  // These slots follow the formula above. The public-table test relies on the slots of a, start
  // and abcdefghijkl.
  EXPECT_EQ(symbolSlot("start"), 7994u);
  EXPECT_EQ(symbolSlot("CODE"), 15776u);
  EXPECT_EQ(symbolSlot("abcdefghijkl"), 9320u);            // longer than 11
  EXPECT_EQ(symbolSlot("LongLabelName_12345"), 13137u);
  EXPECT_EQ(symbolSlot("this_is_a_very_long_label_name_exceeding_31"), 7351u);  // only 31 count
  EXPECT_EQ(symbolSlot("this_is_a_very_long_label_name_e"), 7351u);
  EXPECT_EQ(symbolSlot("\xc3\xa9t\xc3\xa9"), 11532u);      // bytes above 127 count as negative
}

// Labels differing only after 31 identical characters clash as DuplicatedLabel. Labels differing
// only in case are distinct, and register names are accepted in either case.
TEST(Symbols, SignificantLengthAndCase) {
  std::string n40(40, 'x'), n40b = std::string(31, 'x') + "yyyyyyyyy";
  Result same = assemble(n40 + ":\tnop\n" + n40b + ":\tnop\n\tend\n");
  EXPECT_NE(same.out.console.find(errorText(Err::DuplicatedLabel)), std::string::npos);
  Result differ = assemble("Label:\tnop\nlabel:\tnop\n\tld R0, r1\n\tend\n");
  EXPECT_TRUE(differ.out.objectWritten) << differ.out.console;
}

// The fatal message gives the count at the first symbol the table refuses, 8193. 8200 equates are
// enough to reach it.
TEST(Symbols, TableOverflowIsFatal) {
  std::string src;
  for (int i = 0; i < 8200; ++i) src += "s" + std::to_string(i) + "\tequ " + std::to_string(i) + "\n";
  Result r = assemble(src + "\tend\n");
  EXPECT_TRUE(r.out.fatal);
  EXPECT_EQ(r.out.exitStatus, 1);
  EXPECT_NE(r.out.console.find(" Hash Table OverFlow. No of symbols = 8193\n"), std::string::npos);
}

// Covered here: an unknown character reported with its column and line, a 300-digit line over the
// line limit, and a last line without a newline. That last line is an error unless it is the end
// directive. 71 operands exceed the fatal limit of 64.
TEST(Tokens, UnrecognizedCharactersAndLongLines) {
  Result r = assemble("\tnop {\n\tend\n");
  EXPECT_NE(r.out.console.find("Unrecognized <{> at 12 line 1\n"), std::string::npos) << r.out.console;
  std::string longLine = "\tdb " + std::string(300, '1') + "\n";
  Result l = assemble(longLine + "\tend\n");
  EXPECT_NE(l.out.console.find(errorText(Err::LineTooLong)), std::string::npos);
  Result last = assemble("\tnop\n\tnop");
  EXPECT_NE(last.out.console.find(errorText(Err::NewLineBeforeEndOfFile)), std::string::npos);
  Result endNoEol = assemble("\tnop\n\tend");
  EXPECT_TRUE(endNoEol.out.objectWritten) << endNoEol.out.console;
  std::string many = "\tdb 1";
  for (int i = 0; i < 70; ++i) many += ",1";
  Result ops = assemble(many + "\n\tend\n");
  EXPECT_TRUE(ops.out.fatal);
  EXPECT_NE(ops.out.console.find("Too many operands(max=64)"), std::string::npos) << ops.out.console;
}

}  // namespace
}  // namespace kasm::test
