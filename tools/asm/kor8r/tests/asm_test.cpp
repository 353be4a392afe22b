// kasm86 from source: the reduced table, its numbering, texts and external-symbol rule.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tools/asm/core/assembler.h"
#include "tools/asm/kor8r/kasm86_target.h"
#include "tools/common/objfile.h"

namespace {

// The assembler's outputs plus the bytes of every code record as spaced uppercase hex, e.g. "18
// C2", so a case compares against one string.
struct Result {
    kasm::Outputs out;
    std::string code;
};

// Adds " end\n" so each body is a whole program, and keeps the source in memory at a fixed path;
// code stays empty unless an object was written, and an unreadable object fails the test.
Result assemble(const std::string& body, kasm::Options opt = {}) {
    kasm::MemoryFiles files;
    const std::string path = "/k86/t.src";
    files.files[path] = body + " end\n";
    Result r;
    r.out = kasm::assembleSource(kasm::kasm86Target(), opt, files, path, 1000000000);
    if (r.out.objectWritten) {
        kor::obj::ObjectFile obj;
        std::string err;
        EXPECT_TRUE(kor::obj::readObject(r.out.object, "t.o", obj, err)) << err;
        // Room for a space, two digits and the terminator: " %02X" writes three characters plus
        // NUL.
        char t[4];
        for (const auto& rec : obj.records)
            if (rec.id == kor::obj::kCode)
                for (uint8_t b : rec.bytes) {
                    // Only the first byte goes without a leading space, so "18 C2" has no space in
                    // front and none at the end.
                    std::snprintf(t, sizeof t, r.code.empty() ? "%02X" : " %02X", b);
                    r.code += t;
                }
    }
    return r;
}

// Each line is assembled alone and must give no errors and exactly the listed bytes; the second
// group covers every remaining mnemonic of the reduced set.
TEST(Kasm86, Encodings) {
    struct Case {
        const char* line;
        const char* bytes;
    } cases[] = {
        {"ld r1, r2", "18 C2"},       {"ld 20H, r2", "29 20"},     {"ld r1, #5", "1C 05"},
        {"ld 20H, #5", "E6 20 05"},   {"add r1, r2", "02 12"},     {"add 20H, 30H", "04 30 20"},
        {"add r1, #3", "06 C1 03"},   {"jp c, 1234H", "7D 12 34"}, {"jp 1234H", "8D 12 34"},
        {"jr 8", "8B 08"},            {"ldc r2, @rr4", "C3 24"},   {"lde r2, @rr4", "C3 25"},
        {"ldcd r2, @rr4", "E2 24"},   {"ldei r2, @rr4", "E3 25"},  {"ldc r1, 1234H", "A7 10 34 12"},
        {"call 1234H", "F6 12 34"},   {"call @rr4", "F4 C4"},      {"inc r1", "1E"},
        {"push 20H", "70 20"},        {"pop @r3", "51 C3"},        {"tm r1, #1", "76 C1 01"},
        {"iret", "BF"},               {"ld r1, #10H[r2]", "87 12 10"},
        // One line of every other mnemonic of the reduced set.
        {"adc r1, r2", "12 12"},      {"and r1, r2", "52 12"},     {"ccf", "EF"},
        {"clr r1", "B0 C1"},          {"com r1", "60 C1"},         {"cp r1, r2", "A2 12"},
        {"dec r1", "00 C1"},          {"di", "8F"},                {"ei", "9F"},
        {"idle", "6F"},               {"jp @rr4", "30 C4"},        {"jr nz, $", "EB FE"},
        {"ldci r2, @rr4", "E3 24"},   {"lded r2, @rr4", "E2 25"},  {"lde r1, 1234H", "A7 11 34 12"},
        {"nop", "FF"},                {"or r1, r2", "42 12"},      {"push @r1", "71 C1"},
        {"rcf", "CF"},                {"ret", "AF"},               {"rl r1", "90 C1"},
        {"rlc r1", "10 C1"},          {"rr r1", "E0 C1"},          {"rrc r1", "C0 C1"},
        {"sbc r1, r2", "32 12"},      {"scf", "DF"},               {"sra r1", "D0 C1"},
        {"stop", "7F"},               {"sub r1, r2", "22 12"},     {"tcm r1, r2", "62 12"},
        {"xor r1, r2", "B2 12"},
    };
    // SCOPED_TRACE names the source line in any failure inside this iteration.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Result r = assemble(std::string(" ") + c.line + "\n");
        EXPECT_EQ(r.out.errors, 0) << r.out.console;
        EXPECT_EQ(r.code, c.bytes);
    }
}

// A case with a nonzero number expects the text of that kasm86 number between " : " and a line end
// in the console, so the test also checks the renumbering.
TEST(Kasm86, ErrorsAndTheirNumbers) {
    struct Case {
        const char* source;
        int no;  // kasm86's number; 0 = accepted
    } cases[] = {
        {" djnz r1, 5\n", 3},
        {" ldw rr4, rr6\n", 3},
        {" band r1, r2.3\n", 3},
        {" call #40H\n", 10},
        {" extern ext\n ld r1, #ext+1\n", 45},
        {" extern ext\n ld r1, #ext-1\n", 45},
        {" extern ext\n ld r1, #ext\n", 0},
        {" ld 0C3H, r1\n", 57},
        {" add 0D5H, #1\n", 56},
        {" dec 0D5H\n", 56},
        {" ld 0D5H, #1\n", 0},                  // ld is not among the checked mnemonics
        {"a: nop\n ld r1, #a+a\n", 54},
        {" extern e1, e2\n ld r1, #e1+e2\n", 53},
        {" defvar v\nv setvar 1\nw setvar 2\n", 50},
        {"x:: defvar v\nv:: setvar 1\n", 47},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        Result r = assemble(c.source);
        // A zero number means the source must assemble without errors; nothing is looked up for
        // it.
        if (c.no == 0) {
            EXPECT_EQ(r.out.errors, 0) << r.out.console;
            continue;
        }
        EXPECT_GE(r.out.errors, 1);
        // kasm86ErrorText is only called for listed numbers 3..57, all of which have a text.
        EXPECT_NE(r.out.console.find(std::string(" : ") + kasm::kasm86ErrorText(c.no) + "\n"), std::string::npos)
            << "expected " << c.no << " in:\n" << r.out.console;
    }
}

// org 10H and then org 5H move below the current location; kasm86 reports it as 51 (ERROR ORG
// ADDRESS), and only in pass two.
TEST(Kasm86, OrgBelowTheLocationOnlyInPassTwo) {
    Result r = assemble(" org 10H\n nop\n org 5H\n nop\n");
    EXPECT_EQ(r.out.errors, 1);
    const std::string msg = std::string(" : ") + kasm::kasm86ErrorText(51) + "\n";
    const size_t p2 = r.out.console.find(" pass 2\n");
    ASSERT_NE(p2, std::string::npos);
    // The first and last occurrence coincide, so the message is not repeated in pass one and pass
    // two.
    EXPECT_EQ(r.out.console.find(msg), r.out.console.rfind(msg));
    // Reported after the " pass 2" line, so pass one stayed silent.
    EXPECT_GT(r.out.console.find(msg), p2) << r.out.console;
}

// Checks the texts at the edges of the shifted range, the empty result past 58, and that both org
// errors fold into 51 while VariableNameUsedForOtherSymbol is the first number moved down (to 46).
TEST(Kasm86, MessageNumbering) {
    EXPECT_STREQ(kasm::kasm86ErrorText(44), "NOT ALLOWED FORWARD REFERENCE IN .REG STATEMENT");
    EXPECT_STREQ(kasm::kasm86ErrorText(45), "OPERATIONS NOT ALLOWED FOR EXTERNAL SYMBOL");
    EXPECT_STREQ(kasm::kasm86ErrorText(57), "BAD REGISTER, OUT OF RANGE(00~0BFH,0D0H~0FFH)");
    EXPECT_STREQ(kasm::kasm86ErrorText(58), "LINE TOO LONG (MAX LENGTH 256)");
    EXPECT_EQ(kasm::kasm86ErrorText(59), nullptr);
    using kasm::Err;
    const std::pair<Err, int> map[] = {
        {Err::DuplicatedLabel, 1},           {Err::ForwardReferenceInReg, 44},
        {Err::OnlyAddSubtractOnExternal, 45}, {Err::NotAvailableAddress, 51},
        {Err::VariableNameUsedForOtherSymbol, 46}, {Err::ErrorOrgAddress, 51},
        {Err::TooManyRelocatableSymbols, 54}, {Err::FlagRegisterAsDestination, 56},
        {Err::LineTooLong, 58},
    };
    // The failure message prints the canonical number beside the expected kasm86 one.
    for (auto& [canonical, own] : map)
        EXPECT_EQ(kasm::kasm86ErrorNumber(canonical), own) << kasm::number(canonical);
}

TEST(Kasm86, CaptureFileFormats) {
    kasm::Options opt;
    opt.capture = true;
    Result r = assemble(" nop\n djnz r1, 5\n blkb 70000\n", opt);
    EXPECT_NE(r.out.console.find("\nError t.src => 2: UNDEFINED MNEMONIC\n"), std::string::npos) << r.out.console;
    EXPECT_NE(r.out.console.find("\nWarning t.src => 3: BLOCK SIZE"), std::string::npos) << r.out.console;
    // No end: warning 2 in both passes.
    kasm::MemoryFiles files;
    files.files["/k86/n.src"] = " nop\n";
    // A source without end: its warning is printed in pass one with a leading space and in pass
    // two at the start of a line, as the two pass formats differ.
    kasm::Outputs o = kasm::assembleSource(kasm::kasm86Target(), opt, files, "/k86/n.src", 0);
    EXPECT_NE(o.console.find(" Warning n.src => 1: NO END"), std::string::npos) << o.console;
    EXPECT_NE(o.console.find("\nWarning n.src => 1: NO END"), std::string::npos) << o.console;
}

// -V must print the banner first and the version text; an unknown option returns 1 with the usage.
// The list heading carries the banner, and the error information file keeps the long heading.
TEST(Kasm86, TextsAndHeadings) {
    std::ostringstream v;
    EXPECT_EQ(kasm::runAssembler(kasm::kasm86Target(), {"-V"}, v), 0);
    EXPECT_EQ(v.str().rfind("KOR8 Assembler for Reduced Instruction  Ver. 2.16T(Win32)\n         ", 0), 0u)
        << v.str();
    EXPECT_NE(v.str().find("\n Version 2.18T(Win32)\n"), std::string::npos);
    std::ostringstream u;
    EXPECT_EQ(kasm::runAssembler(kasm::kasm86Target(), {"-x"}, u), 1);
    EXPECT_NE(u.str().find("  KASM86  -[eEmSV] file\n  -exxx"), std::string::npos);

    kasm::Options opt;
    opt.errFile = "t.err";
    Result r = assemble(" nop\n", opt);
    EXPECT_NE(r.out.list.find("\n\n     KOR8 Assembler for Reduced Instruction  Ver. 2.16T(Win32)\n\n"),
              std::string::npos)
        << r.out.list;
    EXPECT_NE(r.out.list.find(" : t.l\n\n\n"), std::string::npos);
    // The error information file keeps the long heading.
    EXPECT_NE(r.out.errInfo.find("                              \n     KOR8 Assembler for Reduced"),
              std::string::npos)
        << r.out.errInfo;
}

// 'ab' assembles as 'a' (0x61): "1C 61" loads r1 and "2C 63" loads r2 with 'c'; the extra
// character gives one message but no error.
TEST(Kasm86, CharacterConstantUsesItsFirstCharacter) {
    Result r = assemble(" ld r1, #'ab'\n ld r2, #'c'\n");
    EXPECT_EQ(r.code, "1C 61 2C 63") << r.out.console;
    EXPECT_EQ(r.out.errors, 0);
    const std::string msg = "Extra Character In Char Constant : 'ab'\n";
    EXPECT_NE(r.out.console.find(msg), std::string::npos) << r.out.console;
    // The message appears once in the console, not once per pass.
    EXPECT_EQ(r.out.console.find(msg), r.out.console.rfind(msg));
}

}  // namespace
