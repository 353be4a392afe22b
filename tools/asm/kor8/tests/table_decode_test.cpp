// The KOR8 table, packer and decoder, without the assembler.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tools/asm/kor8/decode.h"
#include "tools/asm/kor8/table.h"

namespace {

using namespace kor8;

// Tests the KOR8 instruction table, operand packer and decoder directly. Table tests check the 78
// mnemonics' invariants, condition names, cycle counts and operand-class matching. Round trips
// pack sample operands for every form and decode them, then decode every two-byte prefix with
// three tails and pack the result again. The tests call adjustOperands on operands before pack,
// while encode gets the decoded operands as they are. Fixed cases check decoded text, relative
// targets, attribute bytes and relocation slots. hex takes a raw pointer and count.
std::string hex(const uint8_t* b, int n) {
    std::string s;
    char t[4];
    for (int i = 0; i < n; ++i) {
        std::snprintf(t, sizeof t, i ? " %02X" : "%02X", b[i]);
        s += t;
    }
    return s;
}

TEST(Kor8Table, EntriesAreConsistent) {
    const InstructionSet& set = kor8Set();
    ASSERT_EQ(set.count, 78u);
    std::set<std::string> names;
    for (size_t i = 0; i < set.count; ++i) {
        const Mnemonic& m = set.entries[i];
        SCOPED_TRACE(m.name);
        // Each entry's index equals its position in the table.
        EXPECT_EQ(m.index, i);
        EXPECT_LE(std::strlen(m.name), 7u);
        if (i) {
            // Names must be strictly increasing, so the table is sorted and has no repeated name.
            EXPECT_LT(std::string(set.entries[i - 1].name), std::string(m.name));
        }
        names.insert(m.name);
        ASSERT_GT(m.formCount, 0);
        int lengths = 0;
        for (int k = 0; k < m.formCount; ++k) {
            const Form& f = m.forms[k];
            const int len = kindLength(f.kind);
            ASSERT_GT(len, 0);
            // Each form sets bit len-1. For example, forms of lengths 2 and 3 give 0b110, which
            // must equal lengthSet.
            lengths |= 1 << (len - 1);
            if (kindHasRegNibble(f.kind)) {
                // Forms with a register nibble keep the opcode's high nibble zero so a register
                // number can fill it. For example, inc r1 is 1E and ld r1, r2 starts 18.
                EXPECT_EQ(f.opcode & 0xF0, 0);
            }
            const int n = f.operandCount();
            // With kOptionalFirst a form may drop the first operand, as jp 1234H does beside jp c,
            // 1234H.
            EXPECT_TRUE(n == m.operandCount || ((m.flags & kOptionalFirst) && n == m.operandCount - 1));
        }
        // The length set is exactly the lengths the forms produce.
        EXPECT_EQ(lengths, m.lengthSet);
    }
    EXPECT_EQ(names.size(), 78u);
    // Lookup ignores case.
    EXPECT_EQ(findMnemonic("LdC"), findMnemonic("ldc"));
    EXPECT_EQ(findMnemonic("ldx"), nullptr);
    EXPECT_EQ(findMnemonic(""), nullptr);
    // srp0 adds 2 to the operand byte, matching 31 C2 for srp0 #0C0H.
    EXPECT_EQ(findMnemonic("srp0")->srpAdd, 2);
}

TEST(Kor8Table, ConditionCodes) {
    const std::pair<const char*, int> cases[] = {
        {"f", 0}, {"LT", 1}, {"le", 2}, {"ule", 3}, {"ov", 4}, {"mi", 5}, {"eq", 6}, {"Z", 6},
        {"c", 7}, {"ult", 7}, {"t", 8}, {"ge", 9}, {"gt", 10}, {"ugt", 11}, {"nov", 12},
        {"pl", 13}, {"ne", 14}, {"nz", 14}, {"nc", 15}, {"uge", 15}, {"x", -1}, {"", -1}, {"eqq", -1}};
    for (auto& [name, code] : cases) EXPECT_EQ(findCondition(name), code) << name;
    // Eq and Z share code 6. Whichever spelling conditionName returns for a code must map back to
    // that code.
    for (int c = 0; c < 16; ++c) EXPECT_EQ(findCondition(conditionName(c)), c);
}

// The simulator's dispatch takes its cycle counts from here: the length's base, what an
// operation adds, or its own count. A reduced set copies the entries and with them the counts.
TEST(Kor8Table, CyclesByLengthPlusTheOperation) {
    const struct {
        const char* name;
        int length, cycles;
    } cases[] = {
        {"nop", 1, 4},  {"ld", 2, 6},    {"ld", 3, 10},    {"and", 3, 10},  {"call", 2, 14},
        {"call", 3, 18}, {"push", 2, 8}, {"pushud", 3, 12}, {"ldw", 3, 12}, {"ldw", 4, 14},
        {"ldc", 2, 10}, {"lde", 4, 16},  {"ldepi", 2, 10},  {"mult", 3, 24}, {"div", 3, 28},
        {"ret", 1, 10}, {"iret", 1, 12}, {"enter", 1, 20},  {"next", 1, 10}, {"jp", 3, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.length));
        const Mnemonic* m = findMnemonic(c.name);
        ASSERT_NE(m, nullptr);
        // Only lengths the mnemonic's forms produce are asked for.
        EXPECT_TRUE(m->lengthSet & (1 << (c.length - 1)));
        EXPECT_EQ(cyclesOf(*m, c.length), c.cycles);
    }
    const Mnemonic& call = *findMnemonic("call");
    // Cycles can also be asked for by form. call DA and call @rr give the same 18 and 14 as their
    // lengths 3 and 2.
    EXPECT_EQ(cyclesOf(call, call.forms[0]), 18);  // call DA
    EXPECT_EQ(cyclesOf(call, call.forms[1]), 14);  // call @rr
}

TEST(Kor8Table, ClassMatchingIgnoresRangeAndRelocationBits) {
    // A plain value (any range bits, relocatable) fits R, DA, RA alike but no register form.
    const uint32_t value = rangeBits(0x20) | kRelocatable | kExternal | kHighByte | kWriteOnly;
    EXPECT_TRUE(classMatches(value, maskOf(Opd::R)));
    EXPECT_TRUE(classMatches(value, maskOf(Opd::DA)));
    EXPECT_FALSE(classMatches(value, maskOf(Opd::r)));
    EXPECT_FALSE(classMatches(value, maskOf(Opd::IM)));
    // A working register alone does not fit the rr class.
    EXPECT_FALSE(classMatches(kWorkReg, maskOf(Opd::rr)));
    EXPECT_TRUE(classMatches(kAbsent, maskOf(Opd::None)));
    EXPECT_FALSE(classMatches(kAbsent, maskOf(Opd::R)));
    // Range bits.
    EXPECT_EQ(rangeBits(0xC3) & kRegAddr, 0u);
    EXPECT_NE(rangeBits(0xBF) & kRegAddr, 0u);
    EXPECT_NE(rangeBits(0xD0) & kRegAddr, 0u);
    EXPECT_EQ(rangeBits(0x100) & (kRegAddr | kFitsU8), 0u);
    // -1 fits a signed byte and 16 bits but is not even.
    EXPECT_EQ(rangeBits(-1) & (kFitsS8 | kFits16 | kEven), kFitsS8 | kFits16);
    EXPECT_EQ(rangeBits(65536) & kFits16, 0u);
}

// Sample operand values of each type; the packer and the decoder must agree on them.
EncOperand sample(Opd t, int variant) {
    switch (t) {
    // Variant 0 and variant 1 give two different values per type, often near the low and high
    // ends. For example, 0C3H and 0CFH for r, 127 and -128 for RA.
    case Opd::r: case Opd::Ir: return {variant ? 0xCF : 0xC3, 0};
    case Opd::rr: case Opd::Irr: return {variant ? 0xCE : 0xC4, 0};
    case Opd::R: case Opd::IR: return {variant ? 0xFF : 0x20, 0};
    case Opd::RR: case Opd::IRR: return {variant ? 0xD6 : 0x3A, 0};
    case Opd::IM: return {variant ? 0xF8 : 0x58, 0};
    // For bit operands the second field is the bit number, 0 to 7.
    case Opd::rb: return {variant ? 0xCE : 0xC5, variant ? 7 : 0};
    case Opd::Rb: return {variant ? 0xFE : 0x11, variant ? 0 : 6};
    case Opd::DA: return {variant ? 0xFFFF : 0x1234, 0};
    case Opd::RA: return {variant ? -128 : 127, 0};
    case Opd::cc: return {variant ? 15 : 7, 0};
    case Opd::Xr: return {variant ? 0xCF : 0xC2, variant ? 0xFF : 0x10};
    // Xrr offsets are signed bytes, while XLrr offsets span 16 bits.
    case Opd::Xrr: return {variant ? 0xCE : 0xC2, variant ? -128 : 0x7F};
    case Opd::XLrr: return {variant ? 0xCE : 0xC2, variant ? 0xFFFF : 0x1234};
    case Opd::None: break;
    }
    // None, or any type not listed, yields a zeroed operand.
    return {};
}

// Every row of the table, packed from sample operands, decodes to the same mnemonic and
// length, and the decoded operands pack to the same bytes again.
TEST(Kor8Table, EveryRowRoundTripsThroughTheDecoder) {
    const InstructionSet& set = kor8Set();
    int rows = 0;
    for (size_t e = 0; e < set.count; ++e) {
        const Mnemonic& m = set.entries[e];
        for (int k = 0; k < m.formCount; ++k) {
            const Form& f = m.forms[k];
            for (int variant = 0; variant < 2; ++variant) {
                EncOperand ops[3];
                for (int i = 0; i < 3; ++i) ops[i] = sample(f.opd[i], variant);
                if (f.opd[0] == Opd::cc && f.kind == 22 && ops[0].value == 8) ops[0].value = 9;
                adjustOperands(m, f, ops);
                Packed p;
                ASSERT_TRUE(pack(f, ops, p));
                // Every form has one fixed length, given by its kind.
                ASSERT_EQ(p.length, kindLength(f.kind));
                SCOPED_TRACE(std::string(m.name) + " form " + std::to_string(k) + ": " + hex(p.bytes, p.length));
                Decoded d;
                ASSERT_TRUE(decode(p.bytes, p.length, d));
                EXPECT_STREQ(d.mnemonic->name, m.name);
                EXPECT_EQ(d.length, p.length);
                EXPECT_EQ(hex(d.bytes, d.length), hex(p.bytes, p.length));
                EncOperand again[3];
                // Turn the decoded operands back into encoder input. encode then checks that the
                // decoded mnemonic and form reproduce the same bytes and attributes.
                d.encOperands(again);
                Packed q;
                ASSERT_TRUE(encode(*d.mnemonic, *d.form, again, q));
                EXPECT_EQ(hex(q.bytes, q.length), hex(p.bytes, p.length));
                // Attributes come one per instruction byte and must match too.
                EXPECT_EQ(hex(q.attr, q.length), hex(p.attr, p.length));
                // One byte short is never an instruction.
                EXPECT_FALSE(decode(p.bytes, p.length - 1, d));
                ++rows;
            }
        }
    }
    // Two variants per form must give more than 400 packed rows in all.
    EXPECT_GT(rows, 2 * 200);
}

// Whatever the decoder accepts, packing its result gives the same bytes back, and every
// first byte but the few unused ones starts some instruction.
TEST(Kor8Decode, EveryAcceptedSequencePacksBack) {
    // The tails vary the trailing bytes through zero, ordinary values and the sign bit.
    const uint8_t tails[][2] = {{0x00, 0x00}, {0x12, 0x34}, {0xFF, 0x80}};
    std::set<int> firstBytes;
    for (int b0 = 0; b0 < 256; ++b0) {
        for (int b1 = 0; b1 < 256; ++b1) {
            for (const auto& tail : tails) {
                const uint8_t bytes[4] = {uint8_t(b0), uint8_t(b1), tail[0], tail[1]};
                Decoded d;
                if (!decode(bytes, 4, d)) continue;
                firstBytes.insert(b0);
                EncOperand ops[3];
                d.encOperands(ops);
                // Same order as the row test: adjust the decoded operands, then pack.
                adjustOperands(*d.mnemonic, *d.form, ops);
                Packed p;
                ASSERT_TRUE(pack(*d.form, ops, p));
                ASSERT_EQ(hex(p.bytes, p.length), hex(bytes, d.length)) << format(d);
                ASSERT_FALSE(format(d).empty());
            }
        }
    }
    EXPECT_EQ(firstBytes.size(), 255u);  // only D5 is unused
}

struct DecodeCase {
    std::vector<uint8_t> bytes;
    const char* text;  // nullptr: not an instruction
};

TEST(Kor8Decode, BytesToText) {
    // In bit forms the second byte holds the working register in its high nibble. The low nibble
    // holds twice the bit number plus a flag. So 37 2A is btjrf 5, r2.5 (A = 5·2+0) and 2B sets
    // the flag for btjrt. ldc and lde likewise differ only in the low bit of the second byte.
    const DecodeCase cases[] = {
        {{0x18, 0xC2}, "ld r1, r2"},
        {{0x29, 0x20}, "ld 20H, r2"},
        {{0x1C, 0x05}, "ld r1, #05H"},
        {{0xE6, 0x20, 0x05}, "ld 20H, #05H"},
        {{0xE4, 0xD5, 0x20}, "ld 20H, 0D5H"},
        {{0x87, 0x12, 0x80}, "ld r1, #80H[r2]"},
        {{0x02, 0x12}, "add r1, r2"},
        {{0x04, 0x30, 0x20}, "add 20H, 30H"},
        {{0x04, 0xC2, 0x20}, "add 20H, r2"},
        {{0x06, 0xC1, 0x03}, "add r1, #03H"},
        {{0xB5, 0xC3, 0xC1}, "xor r1, @r3"},
        {{0x7D, 0x12, 0x34}, "jp c, 1234H"},
        {{0x8D, 0x12, 0x34}, "jp 1234H"},
        {{0x30, 0xC4}, "jp @rr4"},
        {{0x30, 0x42}, "jp @42H"},
        {{0x8B, 0x08}, "jr 8"},
        {{0xEB, 0xFE}, "jr ne, -2"},
        {{0x3A, 0x80}, "djnz r3, -128"},
        {{0xC2, 0x45, 0x10}, "cpije r5, @r4, 16"},
        {{0x37, 0x2A, 0x05}, "btjrf 5, r2.5"},
        {{0x37, 0x2B, 0xFB}, "btjrt -5, r2.5"},
        {{0x57, 0x2E}, "bitc r2.7"},
        {{0x77, 0x20}, "bitr r2.0"},
        {{0x77, 0x21}, "bits r2.0"},
        {{0x67, 0x16, 0x20}, "band r1, 20H.3"},
        {{0x67, 0x17, 0xC5}, "band r5.3, r1"},
        {{0x1E}, "inc r1"},
        {{0x20, 0x20}, "inc 20H"},
        {{0x21, 0xC3}, "inc @r3"},
        {{0xA0, 0xC4}, "incw rr4"},
        {{0xC3, 0x24}, "ldc r2, @rr4"},
        {{0xC3, 0x25}, "lde r2, @rr4"},
        {{0xD3, 0x24}, "ldc @rr4, r2"},
        {{0xA7, 0x10, 0x34, 0x12}, "ldc r1, 1234H"},
        {{0xA7, 0x11, 0x34, 0x12}, "lde r1, 1234H"},
        {{0xA7, 0x12, 0x34, 0x12}, "ldc r1, #1234H[rr2]"},
        {{0xB7, 0x13, 0x00, 0x01}, "lde #0100H[rr2], r1"},
        {{0xE7, 0x12, 0xFB}, "ldc r1, #-05H[rr2]"},
        {{0xE3, 0x35}, "ldei r3, @rr4"},
        {{0xF2, 0x34}, "ldcpd @rr4, r3"},
        {{0xC6, 0xC4, 0x12, 0x34}, "ldw rr4, #1234H"},
        {{0xC4, 0x20, 0x30}, "ldw 30H, 20H"},
        {{0x86, 0x07, 0xC4}, "mult rr4, #07H"},
        {{0x82, 0xC1, 0x20}, "pushud @r1, 20H"},
        {{0x93, 0x20, 0xC1}, "popui r1, @20H"},
        {{0x31, 0xC0}, "srp #0C0H"},
        {{0x31, 0xC1}, "srp1 #0C0H"},
        {{0x31, 0xC2}, "srp0 #0C0H"},
        {{0xD4, 0x40}, "call #40H"},
        {{0xF6, 0xAB, 0xCD}, "call 0ABCDH"},
        {{0xFF}, "nop"},
        {{0x1F}, "enter"},
        {{0xD5, 0x00, 0x00}, nullptr},        // no instruction starts with D5
        {{0x31, 0xC3}, nullptr},              // no srp variant adds 3
        {{0xE6, 0x20}, nullptr},              // cut short
        {{}, nullptr},
    };
    for (const DecodeCase& c : cases) {
        Decoded d;
        const bool ok = decode(c.bytes.data(), c.bytes.size(), d);
        SCOPED_TRACE(hex(c.bytes.data(), int(c.bytes.size())));
        if (!c.text) {
            EXPECT_FALSE(ok);
            // A failed decode leaves mnemonic null.
            EXPECT_EQ(d.mnemonic, nullptr);
            continue;
        }
        ASSERT_TRUE(ok);
        EXPECT_EQ(d.length, c.bytes.size());
        EXPECT_EQ(format(d), c.text);
    }
}

TEST(Kor8Decode, RelativeTargetsAndOptions) {
    const uint8_t jr[] = {0x8B, 0xFE};
    Decoded d;
    ASSERT_TRUE(decode(jr, 2, d));
    // The target is the address plus the length 2 plus the displacement -2, back to 1000H.
    EXPECT_EQ(relativeTarget(d, 0x1000), 0x1000u);
    FormatOptions o;
    o.address = 0x1000;
    o.showTargets = true;
    o.upperCase = true;
    // showTargets prints the absolute target in place of the displacement, and upperCase
    // capitalizes the mnemonic.
    EXPECT_EQ(format(d, o), "JR 1000H");
    const uint8_t btj[] = {0x37, 0x2A, 0x05};
    ASSERT_TRUE(decode(btj, 3, d));
    // FFF0H plus length 3 plus displacement 5 gives FFF8H.
    EXPECT_EQ(relativeTarget(d, 0xFFF0), 0xFFF8u);  // wraps within 16 bits
}

TEST(Kor8Pack, AttributesAndRelocationSlots) {
    struct Case {
        const char* mnemonic;
        int form;
        const char* attr;
        int relocs;
    };
    // Operands are left zeroed. attr has one byte per instruction byte, and relocs counts the
    // slots pack fills.
    const Case cases[] = {
        {"nop", 0, "30", 0},         {"inc", 0, "30", 0},       {"jr", 1, "10 20", 1},
        {"jr", 0, "10 20", 0},       {"djnz", 0, "10 20", 0},   {"btjrf", 0, "10 00 20", 0},
        {"cpijne", 0, "10 00 20", 0}, {"ld", 4, "10 00 00", 2}, {"ldw", 8, "10 00 00 00", 2},
        {"ldc", 6, "10 00 00 00", 1}, {"jp", 0, "10 00 00", 1},
    };
    for (const Case& c : cases) {
        const Mnemonic* m = findMnemonic(c.mnemonic);
        ASSERT_NE(m, nullptr);
        EncOperand ops[3];
        Packed p;
        ASSERT_TRUE(pack(m->forms[c.form], ops, p));
        EXPECT_EQ(hex(p.attr, p.length), c.attr) << c.mnemonic;
        EXPECT_EQ(p.relocCount, c.relocs) << c.mnemonic;
    }
    // ldw's immediate: low byte of the register at 1 (kind 1), the word at 2 high first.
    Packed p;
    EncOperand ops[3] = {{0x20, 0}, {0x1234, 0}, {}};
    ASSERT_TRUE(pack(findMnemonic("ldw")->forms[9], ops, p));
    EXPECT_EQ(hex(p.bytes, p.length), "C6 20 12 34");
    // The second slot belongs to the 16-bit immediate. Its kind 18 is also the kind the assembler
    // test sees on an extern call address.
    EXPECT_EQ(p.reloc[1].offset, 2);
    EXPECT_EQ(p.reloc[1].operand, 1);
    EXPECT_EQ(p.reloc[1].rkind, 18);
}

}  // namespace
