// KOR8 instructions assembled from source text by the whole assembler, in-process; the
// code bytes and relocations are read back from the object file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/asm/core/assembler.h"
#include "tools/asm/kor8/decode.h"
#include "tools/asm/kor8/kasm88_target.h"
#include "tools/common/objfile.h"

namespace {

// Tests the KOR8 assembler end to end. Each test passes source text to assemble, which runs the
// whole assembler on an in-memory file and reads the resulting object back. It keeps each code
// record as a hex string and every relocation record in file order. Encodings compares single
// lines with expected bytes. Errors expects exactly one error, its message on the console and no
// object. The relocation test checks displacements and relocation fields. The round-trip test
// reassembles decoder text for every decodable byte pair in batches.
struct Assembled {
    kasm::Outputs out;
    std::vector<std::string> code;    // one hex string per code record
    std::vector<kor::obj::Record> relocs;
    bool objectRead = false;
};

std::string hex(const std::vector<uint8_t>& b) {
    std::string s;
    char t[4];
    for (size_t i = 0; i < b.size(); ++i) {
        // The separator is added before every byte but the first, so {0x18, 0xC2} becomes "18 C2".
        // The four-char buffer fits a space, two hex digits and the terminator.
        std::snprintf(t, sizeof t, i ? " %02X" : "%02X", b[i]);
        s += t;
    }
    return s;
}

Assembled assemble(const std::string& body) {
    kasm::MemoryFiles files;
    const std::string path = "/kor8test/t.src";
    // Every source is closed with an end statement. It is indented like the instructions in these
    // sources, while labels start at column zero.
    files.files[path] = body + " end\n";
    kasm::Options opt;
    Assembled a;
    a.out = kasm::assembleSource(kasm::kasm88Target(), opt, files, path, 0);
    // When the assembler reports an error no object is written, and code and relocs stay empty.
    // The Errors test relies on this to check objectWritten.
    if (a.out.objectWritten) {
        kor::obj::ObjectFile obj;
        std::string err;
        a.objectRead = kor::obj::readObject(a.out.object, "t.o", obj, err);
        EXPECT_TRUE(a.objectRead) << err;
        for (const kor::obj::Record& r : obj.records) {
            // One entry per code record, so the tests' size checks count records. They expect one
            // record per instruction statement.
            if (r.id == kor::obj::kCode) a.code.push_back(hex(r.bytes));
            // Section and extern relocations share one vector, in the order the object lists them,
            // and are told apart by id.
            if (r.id == kor::obj::kSectionReloc || r.id == kor::obj::kExternReloc) a.relocs.push_back(r);
        }
    }
    return a;
}

struct Case {
    const char* line;
    const char* bytes;
};

// The examples every KOR8 user meets first, and one line of each family.
TEST(Kor8Source, Encodings) {
    const Case cases[] = {
        {"ld r1, r2", "18 C2"},         {"ld 20H, r2", "29 20"},       {"ld r1, #5", "1C 05"},
        {"ld 20H, #5", "E6 20 05"},     {"add r1, r2", "02 12"},       {"add 20H, 30H", "04 30 20"},
        {"add r1, #3", "06 C1 03"},     {"jp c, 1234H", "7D 12 34"},   {"jp 1234H", "8D 12 34"},
        {"jr 8", "8B 08"},              {"ldc r2, @rr4", "C3 24"},     {"lde r2, @rr4", "C3 25"},
        {"ldc r1, 1234H", "A7 10 34 12"}, {"srp1 #0C0H", "31 C1"},     {"SRP0 #0C0H", "31 C2"},
        {"LD R1, @R4", "C7 14"},       {"xor r1, @20H", "B5 20 C1"},  {"clr @r3", "B1 C3"},
        {"incw rr4", "A0 C4"},          {"inc r1", "1E"},              {"band r1, r2.3", "67 16 C2"},
        {"bits r2.5", "77 2B"},         {"btjrt 5, r2.3", "37 27 05"}, {"djnz r3, 5", "3A 05"},
        {"cpije r1, @r2, 5", "C2 21 05"}, {"call #40H", "D4 40"},      {"call @rr4", "F4 C4"},
        {"ld r1, #10H[r2]", "87 12 10"}, {"ldc r1, #10H[rr2]", "E7 12 10"},
        {"lde r1, #1234H[rr2]", "A7 13 34 12"}, {"ldw rr4, #1234H", "C6 C4 12 34"},
        {"mult rr4, @r6", "85 C6 C4"},  {"pushud @r1, r2", "82 C1 C2"}, {"popui r1, @r2", "93 C2 C1"},
        {"ldepi @rr4, r2", "F3 25"},    {"nop", "FF"},                 {"jr nz, $", "EB FE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The leading space keeps the instruction out of the label column.
        Assembled a = assemble(std::string(" ") + c.line + "\n");
        EXPECT_EQ(a.out.errors, 0) << a.out.console;
        // An ASSERT failure inside the loop ends the whole test, not just this case.
        ASSERT_EQ(a.code.size(), 1u) << a.out.console;
        EXPECT_EQ(a.code[0], c.bytes);
    }
}

// A value-initialized Err marks sources that must assemble cleanly.
constexpr kasm::Err kNoError{};

struct ErrorCase {
    const char* source;
    kasm::Err error;
};

TEST(Kor8Source, Errors) {
    // The near/far pair brackets the reach of jr. Past 100 bytes of ds the label can be reached,
    // past 200 it cannot. jr 200 and djnz -129 show that a literal displacement must fit a signed
    // byte.
    const ErrorCase cases[] = {
        {" ld 0C3H, r1\n", kasm::Err::RegisterOutOfRange},
        {" add 0D5H, #1\n", kasm::Err::FlagRegisterAsDestination},
        {" jr far\n ds 200\nfar: nop\n", kasm::Err::OutOfRelativeJumpRange},
        {" jr near\n ds 100\nnear: nop\n", kNoError},
        {" ld r1\n", kasm::Err::OperandCountMismatch},
        {" jp xx, 1234H\n", kasm::Err::BadConditionCode},
        {" ldc r1, #1234H[rr0]\n", kasm::Err::Rr0InIndexedMode},
        {" ld @r1, @r2\n", kasm::Err::UnknownAddressingMode},
        {" jr 200\n", kasm::Err::BadValue},
        {" djnz r1, -129\n", kasm::Err::BadValue},
        {" DATA\nd1: db 0\n CODE\n jr d1\n", kasm::Err::RelativeJumpBetweenSections},
        {" bitc r1.8\n", kasm::Err::UnknownAddressingMode},
        {" ld r0+20, #1\n", kasm::Err::RegisterOutOfRange},
        {" extern ext\n jr ext\n", kasm::Err::RelativeJumpToExternSymbol},
        {"fl reg 0D5H, r\n ld fl, #1\n", kasm::Err::FirstOperandWriteViolation},
        {"wo reg 0E0H, W\n cp r1, wo\n", kasm::Err::SecondOperandReadViolation},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.source);
        Assembled a = assemble(c.source);
        if (c.error == kNoError) {
            EXPECT_EQ(a.out.errors, 0) << a.out.console;
            continue;
        }
        // Exactly one error is expected. The text for that error's number must appear somewhere in
        // the console output.
        EXPECT_EQ(a.out.errors, 1) << a.out.console;
        const char* text = kasm::kasm88ErrorText(kasm::number(c.error));
        EXPECT_NE(a.out.console.find(text), std::string::npos)
            << "expected \"" << text << "\" in:\n" << a.out.console;
        // Any error suppresses the object file.
        EXPECT_FALSE(a.out.objectWritten);
    }
}

TEST(Kor8Source, RelocationsAndRelativeTargets) {
    // A call to an external: kind 18 at offset 1 with external index 0.
    Assembled a = assemble(" extern ext\n call ext\n");
    ASSERT_EQ(a.code.size(), 1u) << a.out.console;
    EXPECT_EQ(a.code[0], "F6 00 00");
    ASSERT_EQ(a.relocs.size(), 1u);
    EXPECT_EQ(a.relocs[0].id, kor::obj::kExternReloc);
    EXPECT_EQ(a.relocs[0].kind, 18u);
    EXPECT_EQ(a.relocs[0].byteOffset, 1);
    EXPECT_EQ(a.relocs[0].externIndex, 0u);

    // A backward and a forward relative jump inside CODE: no relocation.
    Assembled b = assemble("top: nop\n jr top\n jr c, next\n nop\nnext: ldc r1, top\n");
    ASSERT_EQ(b.code.size(), 5u) << b.out.console;
    // top is at 0 and jr top occupies 1 to 2, so the displacement is 0 minus 3, that is -3, FD.
    EXPECT_EQ(b.code[1], "8B FD");
    // This jr ends at 5, the one-byte nop follows, and next is at 6, giving a displacement of 01.
    EXPECT_EQ(b.code[2], "7B 01");
    // Only the ldc absolute address needs a relocation. Its two bytes at offset 2 still hold top's
    // section offset, 0.
    EXPECT_EQ(b.code[4], "A7 10 00 00");
    ASSERT_EQ(b.relocs.size(), 1u);
    EXPECT_EQ(b.relocs[0].id, kor::obj::kSectionReloc);
    EXPECT_EQ(b.relocs[0].kind, 4u);
    EXPECT_EQ(b.relocs[0].byteOffset, 2);
    EXPECT_EQ(b.relocs[0].section, 0);

    // In a section placed with org the labels are addresses; displacements are the same.
    Assembled c = assemble(" org 1000H\ntop: nop\n jr top\n djnz r1, top\n");
    ASSERT_EQ(c.code.size(), 3u) << c.out.console;
    EXPECT_EQ(c.code[1], "8B FD");
    // top is 1000H and djnz ends at 1005H, giving -5, FB. The jr ends at 1003H and gives FD, as in
    // the unplaced section.
    EXPECT_EQ(c.code[2], "1A FB");
}

// Every instruction the decoder knows, printed as text, assembles to the same bytes
// through the whole assembler (texts with a shorter spelling and flags destinations,
// which the assembler refuses, left out).
TEST(Kor8Source, DecodedTextRoundTrip) {
    std::vector<std::pair<std::string, std::string>> stmts;  // text, bytes
    for (int b0 = 0; b0 < 256; ++b0) {
        for (int b1 = 0; b1 < 256; ++b1) {
            // The third and fourth bytes are fixed, so only the first two bytes vary.
            const uint8_t bytes[4] = {uint8_t(b0), uint8_t(b1), 0x12, 0x84};
            kor8::Decoded d;
            if (!kor8::decode(bytes, 4, d)) continue;
            // One-byte instructions do not depend on b1. Only b1 = 0 is kept and the rest of the
            // inner loop is skipped.
            if (d.length == 1 && b1) break;
            // The Errors test shows that 0D5H as a destination of such a mnemonic is refused.
            bool skip = (d.mnemonic->flags & kor8::kFlagsDestCheck) && d.op[0].type != kor8::Opd::IM &&
                        d.op[0].value == 0xD5;
            for (int i = 0; i < d.count; ++i) {
                const kor8::DecodedOperand& o = d.op[i];
                // A register address from 0C0H to 0CFH is refused by the assembler, as 0C3H is in
                // the Errors test.
                if (kor8::isRegAddrType(o.type) && o.value >= 0xC0 && o.value <= 0xCF) skip = true;
                // A long indexed offset below 128 would assemble to the short indexed form, such
                // as E7 instead of A7, so the bytes would differ.
                if (o.type == kor8::Opd::XLrr && o.second < 128) skip = true;
            }
            if (skip) continue;
            stmts.emplace_back(kor8::format(d), hex(std::vector<uint8_t>(bytes, bytes + d.length)));
        }
    }
    ASSERT_GT(stmts.size(), 20000u);
    // Each batch of up to 5000 statements is one assembler run. Its code records line up with
    // stmts through i - start.
    for (size_t start = 0; start < stmts.size(); start += 5000) {
        const size_t end = std::min(stmts.size(), start + 5000);
        std::string src;
        for (size_t i = start; i < end; ++i) src += " " + stmts[i].first + "\n";
        Assembled a = assemble(src);
        // The console is cut to 2000 characters to keep a failure readable.
        ASSERT_EQ(a.out.errors, 0) << a.out.console.substr(0, 2000);
        ASSERT_EQ(a.code.size(), end - start);
        for (size_t i = start; i < end; ++i) ASSERT_EQ(a.code[i - start], stmts[i].second) << stmts[i].first;
    }
}

}  // namespace
