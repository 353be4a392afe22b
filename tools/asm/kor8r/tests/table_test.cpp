// The reduced KOR8 set: its entries, its rows shared with the full table, and decoding.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tools/asm/kor8/decode.h"
#include "tools/asm/kor8r/table.h"

namespace {

using namespace kor8;

// Same spaced uppercase hex as the assembler test, so byte strings compare directly.
std::string hex(const uint8_t* b, int n) {
    std::string s;
    char t[4];
    for (int i = 0; i < n; ++i) {
        std::snprintf(t, sizeof t, i ? " %02X" : "%02X", b[i]);
        s += t;
    }
    return s;
}

// Walks the 41 entries in order against the expected rows: name, own index (10 is skipped, so ei
// is 11), both access values and the length set.
TEST(Kor8rTable, EntriesAndNumbers) {
    const InstructionSet& set = kor8r::reducedSet();
    ASSERT_EQ(set.count, 41u);
    EXPECT_FALSE(set.regAddrClass);
    struct Row {
        const char* name;
        int index, a1, a2, lengths;
    } rows[] = {
        {"adc", 0, 0, 2, 6},    {"add", 1, 0, 2, 6},   {"and", 2, 0, 2, 6},     {"call", 3, 2, 255, 6},
        {"ccf", 4, 255, 255, 1}, {"clr", 5, 1, 255, 2}, {"com", 6, 0, 255, 2},  {"cp", 7, 2, 2, 6},
        {"dec", 8, 0, 255, 2},  {"di", 9, 255, 255, 1}, {"ei", 11, 255, 255, 1}, {"idle", 12, 255, 255, 1},
        {"inc", 13, 0, 255, 3}, {"iret", 14, 255, 255, 1}, {"jp", 15, 2, 255, 6}, {"jr", 16, 255, 255, 2},
        {"ld", 17, 1, 2, 6},    {"ldc", 18, 1, 2, 14},  {"ldcd", 19, 1, 0, 2},  {"ldci", 20, 1, 0, 2},
        {"lde", 21, 1, 2, 14},  {"lded", 22, 1, 0, 2},  {"ldei", 23, 1, 0, 2},  {"nop", 24, 255, 255, 1},
        {"or", 25, 0, 2, 6},    {"pop", 26, 1, 255, 2}, {"push", 27, 2, 255, 2}, {"rcf", 28, 255, 255, 1},
        {"ret", 29, 255, 255, 1}, {"rl", 30, 0, 255, 2}, {"rlc", 31, 0, 255, 2}, {"rr", 32, 0, 255, 2},
        {"rrc", 33, 0, 255, 2}, {"sbc", 34, 0, 2, 6},   {"scf", 35, 255, 255, 1}, {"sra", 36, 0, 255, 2},
        {"stop", 37, 255, 255, 1}, {"sub", 38, 0, 2, 6}, {"tcm", 39, 2, 2, 6},   {"tm", 40, 2, 2, 6},
        {"xor", 41, 0, 2, 6},
    };
    for (size_t i = 0; i < set.count; ++i) {
        const Mnemonic& m = set.entries[i];
        const Row& r = rows[i];
        SCOPED_TRACE(r.name);
        EXPECT_STREQ(m.name, r.name);
        EXPECT_EQ(m.index, r.index);
        EXPECT_EQ(m.access[0], r.a1);
        EXPECT_EQ(m.access[1], r.a2);
        EXPECT_EQ(m.lengthSet, r.lengths);
        // The look-up by name must land on this very entry, which needs the entries sorted by
        // name.
        EXPECT_EQ(findMnemonic(set, r.name), &m);
        // The rows are the full table's own, not copies.
        uint8_t n = 0;
        const Form* full = formsOf(r.name, n);
        EXPECT_EQ(m.forms, full);
        // call alone has one form fewer than in the full table; cycle counts must match the full
        // table's entry.
        EXPECT_EQ(m.formCount, std::strcmp(r.name, "call") == 0 ? n - 1 : n);
        EXPECT_EQ(cyclesOf(m, 2), cyclesOf(*findMnemonic(r.name), 2));
    }
    // None of these names may be found; "ei " with a trailing space checks that look-up needs an
    // exact match.
    for (const char* gone : {"djnz", "ldw", "band", "srp", "mult", "wfi", "bits", "ldcpi", "ei "})
        EXPECT_EQ(findMnemonic(set, gone), nullptr) << gone;
}

// One operand value per operand kind that encode accepts, so every form of every mnemonic can be
// encoded; other kinds get zeros.
EncOperand sample(Opd t) {
    switch (t) {
    case Opd::r: return {0xC1, 0};
    case Opd::rr: case Opd::Irr: return {0xC4, 0};
    case Opd::R: case Opd::RR: return {0x20, 0};
    case Opd::Ir: return {0xC2, 0};
    case Opd::IR: case Opd::IRR: return {0x30, 0};
    case Opd::IM: return {0x12, 0};
    case Opd::DA: return {0x1234, 0};
    case Opd::RA: return {5, 0};
    case Opd::cc: return {7, 0};
    case Opd::Xr: return {0xC3, 0x10};
    case Opd::Xrr: return {0xC4, 0x10};
    case Opd::XLrr: return {0xC6, 0x1234};
    default: return {0, 0};
    }
}

// Round trip: each form is encoded with the sample operands, then decoded with the reduced set,
// which must give the same mnemonic and the same bytes.
TEST(Kor8rTable, TheDecoderReadsTheReducedSet) {
    const InstructionSet& set = kor8r::reducedSet();
    for (size_t e = 0; e < set.count; ++e) {
        const Mnemonic& m = set.entries[e];
        for (int k = 0; k < m.formCount; ++k) {
            const Form& f = m.forms[k];
            EncOperand ops[3];
            for (int i = 0; i < 3; ++i) ops[i] = sample(f.opd[i]);
            Packed p;
            ASSERT_TRUE(encode(m, f, ops, p));
            SCOPED_TRACE(std::string(m.name) + ": " + hex(p.bytes, p.length));
            Decoded d;
            ASSERT_TRUE(decode(set, p.bytes, p.length, d));
            EXPECT_STREQ(d.mnemonic->name, m.name);
            EXPECT_EQ(hex(d.bytes, d.length), hex(p.bytes, p.length));
        }
    }
    // What the reduced cores lack decodes with the full set only.
    const uint8_t missing[][4] = {{0xD4, 0x40, 0, 0}, {0x3A, 0x05, 0, 0}, {0xC6, 0xC4, 0x12, 0x34}, {0x67, 0x16, 0xC2, 0}};
    for (const auto& b : missing) {
        Decoded d;
        EXPECT_FALSE(decode(set, b, 4, d)) << hex(b, 4);
        EXPECT_TRUE(decode(kor8Set(), b, 4, d)) << hex(b, 4);
    }
}

}  // namespace
