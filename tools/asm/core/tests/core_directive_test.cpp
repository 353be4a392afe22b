// Directives, macros and conditional assembly.
#include "tools/asm/core/tests/helpers.h"

namespace kasm::test {
namespace {

// This is the exact text searched for in the console after an error number.
std::string errorText(Err e) { return std::string(" : ") + kasm88ErrorText(number(e)) + "\n"; }

struct BytesCase {
  const char* body;
  const char* bytes;
};

TEST(Directives, DataBytes) {
  // db keeps only the low byte, so 300 gives 2CH. float and double give big-endian IEEE bytes; for
  // example, 1.5 gives 3F C0 00 00. blkb fills with zero by default, and the vector emits only its
  // two-byte value.
  const BytesCase cases[] = {
      {"\tdb 300, -1, 'a'\n", "2C FF 61"},
      {"\tbyte 1\n", "01"},
      {"\tdw 1234H\n", "12 34"},
      {"\tword 1, 2\n\taddr 3\n\taddress 4\n", "00 01 00 02 00 03 00 04"},
      {"\tdl 12345678H\n\tlong 1\n", "12 34 56 78 00 00 00 01"},
      {"\tfloat 1.5, -2\n", "3F C0 00 00 C0 00 00 00"},
      {"\tfloat 1e3\n", "44 7A 00 00"},
      {"\tdouble 1.5\n", "3F F8 00 00 00 00 00 00"},
      {"\tdouble 0.5e-2\n", "3F 74 7A E1 47 AE 14 7B"},
      {"\tascii \"ab\\n\", \"\\\"\"\n", "61 62 0A 22"},
      {"\tasciz \"a\", \"b\"\n", "61 00 62 00"},
      {"\tsdb \"a\\tb\", 41H\n", "61 20 62 41"},  // string at column 12: count 14, 'a' -> 15, tab -> 16
      {"\tsdb \"\\tx\"\n", "20 20 78"},            // count 14: the tab reaches 16
      {"\tblkw 3, 1234H\n", "12 34 12 34 12 34"},
      {"\tblkb 3\n", "00 00 00"},
      {"\tblock 2, 0FFH\n", "FF FF"},
      {"\tvector 10H, 1234H\n", "12 34"},
  };
  for (const BytesCase& c : cases) {
    // Each case gets its own end line and is assembled alone.
    Result r = assemble(std::string(c.body) + "\tend\n");
    ASSERT_TRUE(r.out.objectWritten) << c.body << r.out.console;
    EXPECT_EQ(hex(code(r)), c.bytes) << c.body;
  }
}

TEST(Directives, LocationCounterAndLabels) {
  // ds, align, org and vector move the counter; labels take the location after the directive.
  Result r = assemble(
      "\tnop\nd1:\tds 3\na1:\talign 8\n\tnop\no1:\torg 20H\n\tnop\nv1:\tvector 40H, 0\n"
      "\tdw d1, a1, o1, v1, $\n\tend\n");
  ASSERT_TRUE(r.out.objectWritten) << r.out.console;
  auto c = code(r);
  // The 15 bytes are three nops, the vector's two bytes and five words; reserved and skipped space
  // contributes no code bytes.
  ASSERT_EQ(c.size(), 15u);
  // After the first five bytes come the words: d1=1, a1=8, o1=20H, v1=40H and $=42H, which is past
  // the vector's two bytes.
  EXPECT_EQ(hex(std::vector<uint8_t>(c.begin() + 5, c.end())), "00 01 00 08 00 20 00 40 00 42");
}

TEST(Directives, BlockLimitAndErrors) {
  // A block larger than 64K is clamped to 0FFFFH with one warning, and the object is still
  // written.
  Result big = assemble("\tblkb 70000\n\tend\n");
  EXPECT_EQ(big.out.warnings, 1);
  EXPECT_NE(big.out.console.find("Warning 1 : BLOCK SIZE TOO LARGE(MAX 64K), 0FFFFH(65535) USED"), std::string::npos);
  EXPECT_NE(big.out.console.find("Total code size 0xFFFF"), std::string::npos);

  // Each body on its own must report its error and write no object.
  const struct { const char* body; Err error; } cases[] = {
      {"\tdb #1\n", Err::BadValue},
      {"\tdb @20H\n", Err::BadValue},
      {"\tascii 'a'\n", Err::IllegalOperandSyntax},
      {"\tascii 5\n", Err::IllegalOperandSyntax},
      {"\tdb\n", Err::OperandCountMismatch},
      {"\tequ 5\n", Err::MissingLabel},
      {"x\tequ r1\n", Err::BadValue},
      {"x\tequ 1\nx\tequ 2\n", Err::DuplicatedLabel},
      {"\torg 10H\n\torg 5\n", Err::NotAvailableAddress},
      {"\talign 0\n", Err::BadValue},
      {"\tradix 16, 2\n", Err::OperandCountMismatch},
      {"r\treg 0D5H, q\n", Err::IllegalReadWriteMode},
      {"\tdefvar x\nx\tequ 1\n", Err::DuplicatedLabel},
      {"y\tequ 1\n\tdefvar y\n", Err::VariableNameUsedForOtherSymbol},
      {"y\tsetvar 1\n", Err::UndefinedVarSymbol},
      {"y\tequ 1\ny\tsetvar 1\n", Err::SetvarOnNonVariable},
      {"\textern e\ne\tequ 1\n", Err::DuplicatedLabel},
      {"e\tequ 1\n\textern e\n", Err::ExternLabelDefinedAlready},
      {"\textern 1+2\n", Err::MustBeOnlyOneSymbol},
      {"\tglobal nosuch\n", Err::UndefinedSymbolInOperand},
      {"\textern e\n\tglobal e\n", Err::GlobalAndExternal},
      {"\tdefvar v\n\tglobal v\n", Err::GlobalAndDefvar},
      {"s\tsection Funny\n", Err::IllegalSectionOption},
      {"s\tsection Direct\n", Err::OperandCountMismatch},
      {"\tsection\n", Err::MissingLabel},
      {"s\tsection\ns\tsection\n", Err::DuplicatedLabel},
      {"\tnosuchthing 1\n", Err::UndefinedMnemonic},
      {"\t.nop\n", Err::UndefinedMnemonic},
      {"\tram_range 10H, 20H\n\tram_org 30H\n", Err::OutOfRamRange},
      {"\tram_range 10H, 20H\nx\tram_ds 1\n", Err::RamOrgNotDeclared},
      {"\tinclude \"missing.inc\"\n", Err::IncludeFileOpenFailed},
      {"\tinclude \"\"\n", Err::IncludeFileOpenFailed},
  };
  for (const auto& c : cases) {
    Result r = assemble(std::string(c.body) + "\tend\n");
    EXPECT_FALSE(r.out.objectWritten) << c.body;
    EXPECT_NE(r.out.console.find(errorText(c.error)), std::string::npos) << c.body << r.out.console;
  }
}

TEST(Directives, SymbolsOfEveryKindInTheObject) {
  Result r = assemble(
      "c\tequ 1234H\nrg\treg 0D5H, r\nbt\tbit 20H.3\n\tdefvar = 5, v\nv\tsetvar v+1\n\tdw v\n"
      "\tram_range 100H, 1FFH\n\tram_org 100H\nram1::\tram_ds 2\nram2\tram_ds 1\n\tdw ram2\n"
      "pub::\tnop\n\tglobal c\n\textern x1, x2\n\tend\n");
  ASSERT_TRUE(r.out.objectWritten) << r.out.console;
  // dw v gives 6 after setvar adds 1 to 5. dw ram2 gives 102H, after the two bytes of ram1 at
  // 100H. pub is a nop.
  EXPECT_EQ(hex(code(r)), "00 06 01 02 FF");
  ASSERT_EQ(r.obj.externs.size(), 2u);
  EXPECT_EQ(r.obj.externs[0].name, "x1");
  EXPECT_EQ(r.obj.externs[1].section, 1u);
  std::map<std::string, kor::obj::Symbol> pub;
  for (const auto& s : r.obj.publics) pub[s.name] = s;
  // The three publics are c through global, plus pub and ram1 through the double colon; ram2 stays
  // private.
  ASSERT_EQ(pub.size(), 3u);
  EXPECT_EQ(pub["c"].kind, 0x800Bu);
  EXPECT_EQ(pub["c"].value, 0x1234u);
  EXPECT_EQ(pub["pub"].kind, 0x800Au);
  EXPECT_EQ(pub["ram1"].value, 0x100u);
  EXPECT_TRUE(pub["ram1"].classBits & 0x400);
}

TEST(Directives, RegisterForwardUseIsError44) {
  // Using a register before its reg line is refused, while the same use after the definition
  // assembles.
  Result fwd = assemble("\tld r1, rg\nrg\treg 20H\n\tend\n");
  EXPECT_NE(fwd.out.console.find(errorText(Err::ForwardReferenceInReg)), std::string::npos) << fwd.out.console;
  Result ok = assemble("rg\treg 20H\n\tld r1, rg\n\tend\n");
  EXPECT_TRUE(ok.out.objectWritten) << ok.out.console;
}

TEST(Directives, SectionsAndTypes) {
  Result r = assemble(
      "s1\tsection\ns2\tsection Ref\ns3\tsection Direct, Stacked\ns4\tsection Direct, 101H\n"
      "s5\tsection Indirect, Stacked\ns6\tsec Indirect, 20H\n\ts4\n\tnop\n\tDATA\n\tdb 1\n\tend\n");
  ASSERT_TRUE(r.out.objectWritten) << r.out.console;
  // The object holds eight sections, two more than the six declared here.
  ASSERT_EQ(r.obj.sections.size(), 8u);
  const uint32_t types[] = {1, 1, 1, 2, 3, 4, 5, 6};
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(r.obj.sections[i].type, types[i]) << i;
  // Section 5 is s4, whose origin 101H is rounded up to 102H; section 7 is s6, set at 20H.
  EXPECT_EQ(r.obj.sections[5].offset, 0x102u);  // odd origin rounded up
  EXPECT_EQ(r.obj.sections[7].indirOffset, 0x20u);
  // The nop after switching to s4 and the db after DATA each give their section one byte.
  EXPECT_EQ(r.obj.sections[5].size, 1u);
  EXPECT_EQ(r.obj.sections[1].size, 1u);
  EXPECT_EQ(r.obj.sections[0].dirty, 0u);
  std::string many;
  // These 254 sections, added to the two sections the first case shows beyond the declared ones,
  // pass the 255 limit.
  for (int i = 0; i < 254; ++i) many += "s" + std::to_string(i) + "\tsection\n";
  Result over = assemble(many + "\tend\n");
  EXPECT_NE(over.out.console.find(errorText(Err::TooManySections)), std::string::npos);
}

TEST(Macros, LocalLabelsArgumentsAndNesting) {
  Result r = assemble(
      "spin\tmacro n, reg\n\tld reg, #n\nloop:\tdjnz reg, loop\n\tendm\n"
      "twice\tmacro a\n\tspin a, r2\n\tld r3, #a\n\tendm\n"
      "\tspin 1, r1\n\tspin 2, r1\n\tspin 3, r1\n\ttwice 9\n\tend\n");
  ASSERT_TRUE(r.out.objectWritten) << r.out.console;
  // Each expansion gets its own loop label, so the three spin calls do not clash. twice 9 expands
  // to spin 9, r2 and then ld r3.
  EXPECT_EQ(hex(code(r)), "1C 01 1A FE 1C 02 1A FE 1C 03 1A FE 2C 09 2A FE 3C 09");
  // "m 1,," passes three operands, "m ,2" has an empty first argument, and a macro calling itself
  // exceeds the expansion depth.
  const struct { const char* src; Err error; } cases[] = {
      {"m\tmacro a, b\n\tnop\n\tendm\n\tm 1\n", Err::NoMatchMacroArguments},
      {"m\tmacro a, b\n\tnop\n\tendm\n\tm 1,,\n", Err::NoMatchMacroArguments},
      {"m\tmacro a, b\n\tnop\n\tendm\n\tm ,2\n", Err::MacroArgumentNull},
      {"m\tmacro\n\tm\n\tendm\n\tm\n", Err::MacroDepthOverflow},
      {"m\tmacro\n\tnop\n", Err::MissingEndm},
      {"m\tmacro\nn\tmacro\n\tendm\n", Err::MissingEndm},
      {"\tendm\n", Err::EndmWithoutMacro},
      {"m\tmacro\n\tendm\nm\tmacro\n\tendm\n", Err::DuplicatedLabel},
  };
  for (const auto& c : cases) {
    Result e = assemble(std::string(c.src) + "\tend\n");
    EXPECT_FALSE(e.out.objectWritten) << c.src;
    EXPECT_NE(e.out.console.find(errorText(c.error)), std::string::npos) << c.src << e.out.console;
  }
  // Any label of an expansion is local, equates included; the listing shows the arguments.
  Result eq = assemble("m\tmacro v\nk\tequ v\n\tld r1, #k\n\tendm\n\tm 5\n\tm 6\n\tend\n");
  ASSERT_TRUE(eq.out.objectWritten) << eq.out.console;
  EXPECT_EQ(hex(code(eq)), "1C 05 1C 06");
  // The listing shows the expansion's lines with the argument substituted.
  EXPECT_NE(eq.out.list.find("k\tequ 6\n"), std::string::npos);
}

TEST(Conditionals, BlocksDepthAndErrors) {
  Result r = assemble(
      "\tif 0\n\tdb 1\n\telse\n\tdb 2\n\tendif\n\tif 1\n\tif 0\n\tdb 3\n\telse\n\tdb 4\n\tendif\n\tendif\n"
      "\tifdef later\n\tdb 5\n\tendif\n\tifndef nothere\n\tdb 6\n\tendif\nlater:\tnop\n\tend\n");
  ASSERT_TRUE(r.out.objectWritten) << r.out.console;
  // pass 2: "later" is not yet met when ifdef is read
  EXPECT_EQ(hex(code(r)), "02 04 06 FF");
  // Labels of skipped statements are not defined.
  Result skipped = assemble("\tif 0\nx:\tnop\n\tendif\nx:\tnop\n\tend\n");
  EXPECT_TRUE(skipped.out.objectWritten) << skipped.out.console;
  std::string deep;
  // 33 nested ifs exceed the 32-level limit.
  for (int i = 0; i < 33; ++i) deep += "\tif 1\n";
  for (int i = 0; i < 33; ++i) deep += "\tendif\n";
  const struct { std::string src; Err error; } cases[] = {
      {"\tendif\n", Err::UnbalancedEndif},
      {deep, Err::IfElseDepthOverflow},
      {"\tif 1\n", Err::EndifMissingAtEnd},
      {"\tif undefinedname\n\tendif\n", Err::UndefinedSymbolInOperand},
      {"\tif 1, 2\n\tendif\n", Err::OperandCountMismatch},
      {"\tif 1\n\telse 3\n\tendif\n", Err::OperandCountMismatch},
      {"\tifdef a b\n\tendif\n", Err::BadValue},
  };
  for (const auto& c : cases) {
    Result e = assemble(c.src + "\tend\n");
    EXPECT_FALSE(e.out.objectWritten) << c.src;
    EXPECT_NE(e.out.console.find(errorText(c.error)), std::string::npos) << c.src << e.out.console;
  }
}

TEST(Includes, SearchOrderDepthAndEnd) {
  MemoryFiles fs;
  fs.files["/mem/a.inc"] = "\tdb 1\n";
  fs.files["/reg/b.inc"] = "\tdb 2\n";
  Options o;
  o.regDir = "/reg";
  // a.inc is found at /mem/a.inc, while b.inc is found only through the register directory.
  Result r = assemble("\tinclude \"a.inc\"\n\tinclude \"b.inc\"\n\tdb 3\n\tend\n", o, &fs);
  ASSERT_TRUE(r.out.objectWritten) << r.out.console;
  EXPECT_EQ(hex(code(r)), "01 02 03");

  MemoryFiles chain;
  // The chain i1 to i10 fails at i8's include of i9, because the main file and i1 to i8 already
  // fill the nine readers.
  for (int i = 1; i <= 9; ++i)
    chain.files["/mem/i" + std::to_string(i) + ".inc"] = "\tinclude \"i" + std::to_string(i + 1) + ".inc\"\n";
  chain.files["/mem/i10.inc"] = "\tnop\n";
  Result deep = assemble("\tinclude \"i1.inc\"\n\tend\n", {}, &chain);
  EXPECT_NE(deep.out.console.find(" i8.inc 1: \tinclude \"i9.inc\"\n Error 1 : INCLUDE DEPTH OVERFLOW"),
            std::string::npos)
      << deep.out.console;

  MemoryFiles endInc;
  endInc.files["/mem/e.inc"] = "\tend\n";
  // An end line inside an included file is reported as an error.
  Result e = assemble("\tinclude \"e.inc\"\n\tdb 1\n\tend\n", {}, &endInc);
  EXPECT_NE(e.out.console.find(errorText(Err::EndInIncludedFile)), std::string::npos);
}

}  // namespace
}  // namespace kasm::test
