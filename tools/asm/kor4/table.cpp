// The KOR4 table: both cores' opcode columns, and the packer.
#include "tools/asm/kor4/table.h"

#include "tools/asm/core/name_index.h"
#include "tools/common/objcodes.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace kor4 {

namespace {

using C = Cls;

// F(57 byte 0, 57 byte 1, 56 byte 0, 56 byte 1, 57 kind, 56 kind, operand classes...)
constexpr Form F(uint8_t a0, uint8_t a1, uint8_t b0, uint8_t b1, uint8_t k57, uint8_t k56,
                 C x = C::None, C y = C::None, C z = C::None, bool late56 = false) {
    // Byte pairs are laid out as op[core][byte], so the a-bytes land in the K57 row (index 0) and
    // the b-bytes in the K56 row (index 1); the two kinds follow the same order.
    return Form{{{a0, a1}, {b0, b1}}, {k57, k56}, {x, y, z}, late56};
}
// One-byte and same-kind rows.
constexpr Form F1(uint8_t a, uint8_t b, uint8_t kind, C x = C::None, C y = C::None) {
    // Byte 1 is passed as 0 because one-byte kinds never read it; both cores get the same kind.
    return F(a, 0, b, 0, kind, kind, x, y);
}
constexpr Form F2(uint8_t a0, uint8_t a1, uint8_t b0, uint8_t b1, uint8_t kind, C x = C::None,
                  C y = C::None) {
    return F(a0, a1, b0, b1, kind, kind, x, y);
}

constexpr Form kScf[] = {F1(0xE7, 0xE7, 1)};
constexpr Form kRcf[] = {F1(0xE6, 0xE6, 1)};
constexpr Form kCcf[] = {F1(0xD6, 0xD6, 1)};
constexpr Form kEi[] = {F2(0xFF, 0xB2, 0x9D, 0xB2, 6)};
constexpr Form kDi[] = {F2(0xFE, 0xB2, 0x9C, 0xB2, 6)};
constexpr Form kIdle[] = {F2(0xFF, 0xA3, 0x9D, 0xA3, 6)};
constexpr Form kStop[] = {F2(0xFF, 0xB3, 0x9D, 0xB3, 6)};
constexpr Form kNop[] = {F1(0xA0, 0x60, 1)};
// Kind 8 with class n first ORs the low nibble of n into byte 1; for example, smb 3 packs as DD 43
// on K57 and 99 13 on K56.
constexpr Form kSmb[] = {F2(0xDD, 0x40, 0x99, 0x10, 8, C::n)};
constexpr Form kSrb[] = {F2(0xDD, 0x50, 0x99, 0x20, 8, C::n)};
// In the kind 12 row, the immediate goes into the high nibble of byte 1 and the register number
// into the low three bits; for example, cpse L,#5 (L is number 2) packs as D9 52 on K57.
constexpr Form kCpse[] = {
    F2(0xD9, 0x00, 0x9A, 0x00, 12, C::r, C::Imm4), F2(0xDD, 0x70, 0x99, 0x60, 8, C::IHL, C::Imm4),
    F2(0xDD, 0x68, 0x99, 0x08, 14, C::A, C::r),    F1(0x38, 0x80, 1, C::A, C::IHL),
    F2(0xDC, 0x09, 0xAA, 0x19, 6, C::EA, C::IHL),  F2(0xDC, 0xE8, 0xAA, 0x48, 15, C::EA, C::rr),
};
// Kind 19 is three bytes: address bits 8..15 are ORed into byte 1 and the low byte becomes byte 2,
// so jp 1234H packs as DB 12 34 on K57.
constexpr Form kJp[] = {F2(0xDB, 0x00, 0xAB, 0x00, 19, C::ADR)};
// Kind 20 builds byte 0 from the address's high byte ORed into the opcode byte here (0x00 for tjp,
// 0x40 for tcall) and uses the low byte as byte 1.
constexpr Form kTjp[] = {F2(0x00, 0x00, 0x00, 0x00, 20, C::ADR)};
// The two cores encode jps with different kinds (9 on K57, 10 on K56), and calls swaps them; pack
// treats 9 and 10 alike, so only the relocation kind, chosen by name, differs.
constexpr Form kJps[] = {F(0x90, 0x00, 0x50, 0x00, 9, 10, C::ADR)};
// The rel form is one byte, while the @WX and @EA forms are two bytes, which gives jr the length
// set {1, 2}.
constexpr Form kJr[] = {F1(0x00, 0x00, 3, C::rel), F2(0xDD, 0x64, 0x99, 0x04, 6, C::IWX),
                        F2(0xDD, 0x60, 0x99, 0x00, 6, C::IEA)};
constexpr Form kLjp[] = {F2(0xD8, 0x00, 0xBB, 0x00, 21, C::ADR)};
constexpr Form kCall[] = {F2(0xDB, 0x40, 0xAB, 0x40, 19, C::ADR)};
constexpr Form kTcall[] = {F2(0x40, 0x00, 0x40, 0x00, 20, C::ADR)};
constexpr Form kCalls[] = {F(0xE8, 0x00, 0x40, 0x00, 10, 9, C::ADR)};
constexpr Form kLcall[] = {F2(0xDA, 0x00, 0xBA, 0x00, 21, C::ADR)};
constexpr Form kRet[] = {F1(0xC5, 0xEE, 1)};
constexpr Form kIret[] = {F1(0xD5, 0xEF, 1)};
constexpr Form kSret[] = {F1(0xE5, 0xE0, 1)};
constexpr Form kXch[] = {
    F2(0x79, 0x00, 0xB3, 0x00, 11, C::A, C::DA),   F1(0x68, 0xD8, 5, C::A, C::rp),
    F1(0x78, 0xE8, 5, C::A, C::Irr),               F2(0xCF, 0x00, 0xB2, 0x00, 11, C::EA, C::DA),
    F2(0xDC, 0xE0, 0xAA, 0x40, 15, C::EA, C::rrp), F2(0xDC, 0x01, 0xAA, 0x11, 6, C::EA, C::IHL),
};
constexpr Form kXchi[] = {F1(0x7A, 0xEA, 1, C::A, C::IHL)};
constexpr Form kXchd[] = {F1(0x7B, 0xEB, 1, C::A, C::IHL)};
// kasm56 tries "r, #imm4" and "rr, #imm8" last.
constexpr Form kLd[] = {
    F1(0xB0, 0x70, 3, C::A, C::Imm4),
    F1(0x88, 0xE0, 5, C::A, C::Irr),
    F2(0x8C, 0x00, 0xA3, 0x00, 11, C::A, C::DA),
    F2(0xDD, 0x08, 0x99, 0x78, 14, C::A, C::rp),
    F(0xD9, 0x08, 0x9A, 0x08, 12, 12, C::r, C::Imm4, C::None, true),
    F(0x81, 0x00, 0x89, 0x00, 13, 13, C::rr, C::Imm8, C::None, true),
    F2(0x89, 0x00, 0x93, 0x00, 11, C::DA, C::A),
    F2(0xDD, 0x00, 0x99, 0x70, 14, C::rp, C::A),
    F2(0xDC, 0x08, 0xAA, 0x18, 6, C::EA, C::IHL),
    F2(0xCE, 0x00, 0xA2, 0x00, 11, C::EA, C::DA),
    F2(0xDC, 0xF8, 0xAA, 0x58, 15, C::EA, C::rrp),
    F1(0xC4, 0xE8, 1, C::IHL, C::A),
    F2(0xCD, 0x00, 0x92, 0x00, 11, C::DA, C::EA),
    F2(0xDC, 0xF0, 0xAA, 0x50, 15, C::rrp, C::EA),
    F2(0xDC, 0x00, 0xAA, 0x10, 6, C::IHL, C::EA),
};
constexpr Form kLdi[] = {F1(0x8A, 0xE2, 1, C::A, C::IHL)};
constexpr Form kLdd[] = {F1(0x8B, 0xE3, 1, C::A, C::IHL)};
constexpr Form kLdc[] = {F1(0xCC, 0xD4, 1, C::EA, C::IWX), F1(0xC8, 0xD0, 1, C::EA, C::IEA)};
constexpr Form kRrc[] = {F1(0x88, 0x98, 1, C::A)};
constexpr Form kPush[] = {F1(0x29, 0x49, 4, C::rr), F2(0xDD, 0x67, 0x99, 0x07, 6, C::SB)};
constexpr Form kPop[] = {F1(0x28, 0x48, 4, C::rr), F2(0xDD, 0x66, 0x99, 0x06, 6, C::SB)};

// and / or / xor: A,#imm4 (kind 8), A,@HL (1), EA,rr (15), rr',EA (15).
constexpr std::array<Form, 4> logic(uint8_t i57, uint8_t i56, uint8_t h57, uint8_t h56, uint8_t e57,
                                    uint8_t e56) {
    return {F2(0xDD, i57, 0x99, i56, 8, C::A, C::Imm4), F1(h57, h56, 1, C::A, C::IHL),
            F2(0xDC, e57, 0xAA, e56, 15, C::EA, C::rr),
            F2(0xDC, uint8_t(e57 - 8), 0xAA, uint8_t(e56 - 8), 15, C::rrp, C::EA)};
}
constexpr auto kAnd = logic(0x10, 0x30, 0x39, 0x90, 0x18, 0x98);
constexpr auto kOr = logic(0x20, 0x40, 0x3A, 0xA0, 0x28, 0xA8);
constexpr auto kXor = logic(0x30, 0x50, 0x3B, 0xB0, 0x38, 0xB8);
constexpr Form kCom[] = {F2(0xDD, 0x3F, 0x99, 0x5F, 6, C::A)};

// adc / sbc / sbs: A,@HL (1), EA,rr (15), rr',EA (15).
constexpr std::array<Form, 3> arith(uint8_t h57, uint8_t h56, uint8_t e57, uint8_t e56) {
    return {F1(h57, h56, 1, C::A, C::IHL), F2(0xDC, e57, 0xAA, e56, 15, C::EA, C::rr),
            F2(0xDC, uint8_t(e57 - 8), 0xAA, uint8_t(e56 - 8), 15, C::rrp, C::EA)};
}
constexpr auto kAdc = arith(0x3E, 0xA9, 0xA8, 0xD8);
constexpr auto kSbc = arith(0x3C, 0xB8, 0xC8, 0xF8);
constexpr auto kSbs = arith(0x3D, 0xA8, 0xB8, 0xE8);
constexpr Form kAds[] = {
    F1(0xA0, 0x60, 3, C::A, C::Imm4),              F2(0xC9, 0x00, 0xB9, 0x00, 11, C::EA, C::Imm8),
    F1(0x3F, 0xD2, 1, C::A, C::IHL),               F2(0xDC, 0x98, 0xAA, 0xC8, 15, C::EA, C::rr),
    F2(0xDC, 0x90, 0xAA, 0xC0, 15, C::rrp, C::EA),
};
// Kind 5 with r first ORs the register number's low three bits into byte 0, so decs Y (number 7)
// packs as 4F on K57.
constexpr Form kDecs[] = {F1(0x48, 0xC8, 5, C::r), F2(0xDC, 0xD8, 0xAA, 0x68, 15, C::rr)};
constexpr Form kIncs[] = {F1(0x58, 0xC0, 5, C::r), F2(0xCA, 0x00, 0x82, 0x00, 11, C::DA),
                          F2(0xDD, 0x62, 0x99, 0x02, 6, C::IHL), F1(0x80, 0x88, 4, C::rrp)};

// Bit instructions: FB.b (kind 17, byte 1 = 80), FC.@r (kind 8, 40), @r+DA.b (kind 17, 00)
// after an optional DA.b row (kind 16).
constexpr std::array<Form, 3> bitRows(uint8_t b57, uint8_t b56, C first = C::None, C last = C::None) {
    // When `first` is given, the bit class becomes the second operand (as in band C,bit);
    // otherwise, when `last` is given, it is first (as in ldb bit,C); `first` wins if both are
    // set.
    auto row = [&](uint8_t lo, uint8_t kind, C bitCls) {
        if (first != C::None) return F2(b57, lo, b56, lo, kind, first, bitCls);
        if (last != C::None) return F2(b57, lo, b56, lo, kind, bitCls, last);
        return F2(b57, lo, b56, lo, kind, bitCls);
    };
    // Byte 1's base (80H, 40H, 00H) is what tells FB.b, FC.@r and @r+DA.b apart in the encoding.
    return {row(0x80, 17, C::FBb), row(0x40, 8, C::FCr), row(0x00, 17, C::IrDAb)};
}
constexpr auto kBtstB = bitRows(0xF9, 0xBF), kBtsfB = bitRows(0xF8, 0xBE), kBtstzB = bitRows(0xFD, 0x9F),
               kBitsB = bitRows(0xFF, 0x9D), kBitrB = bitRows(0xFE, 0x9C);
// btst alone has a one-byte C form, which is tried before the memory-bit forms.
constexpr Form kBtst[] = {F1(0xD7, 0xD7, 1, C::C), F2(0xC3, 0x00, 0x87, 0x00, 16, C::DAb), kBtstB[0],
                          kBtstB[1], kBtstB[2]};
constexpr Form kBtsf[] = {F2(0xC2, 0x00, 0x86, 0x00, 16, C::DAb), kBtsfB[0], kBtsfB[1], kBtsfB[2]};
constexpr Form kBits[] = {F2(0xC1, 0x00, 0x85, 0x00, 16, C::DAb), kBitsB[0], kBitsB[1], kBitsB[2]};
constexpr Form kBitr[] = {F2(0xC0, 0x00, 0x84, 0x00, 16, C::DAb), kBitrB[0], kBitrB[1], kBitrB[2]};
constexpr auto kBand = bitRows(0xF5, 0xAC, C::C), kBor = bitRows(0xF6, 0xAE, C::C),
               kBxor = bitRows(0xF7, 0xBC, C::C);
constexpr auto kLdbTo = bitRows(0xFC, 0x9B, C::None, C::C), kLdbFrom = bitRows(0xF4, 0xBD, C::C);
// The three forms that write a bit from C come before the three that load C from a bit.
constexpr Form kLdb[] = {kLdbTo[0], kLdbTo[1], kLdbTo[2], kLdbFrom[0], kLdbFrom[1], kLdbFrom[2]};
// For kind 2 on K57, pack keeps the high nibble and shifts the low nibble right by one, so ref 2AH
// gives 25H; K56 uses the whole byte.
constexpr Form kRef[] = {F1(0x00, 0x00, 2, C::DA)};
// For kind 7, byte 0 gets 80H if the first n is nonzero, 40H if the second is nonzero, plus
// address bits 8..13; byte 1 is the low address byte. For example, 1, 0, 123H packs as 81 23.
constexpr Form kVent[] = {F(0x00, 0x00, 0x00, 0x00, 7, 7, C::n, C::n, C::ADR)};

// These overloads let the M macro take both plain arrays and the std::array values returned by
// logic, arith and bitRows.
template <size_t N>
constexpr uint8_t countOf(const std::array<Form, N>&) { return uint8_t(N); }
template <size_t N>
constexpr uint8_t countOf(const Form (&)[N]) { return uint8_t(N); }
template <size_t N>
constexpr const Form* ptrOf(const std::array<Form, N>& a) { return a.data(); }
template <size_t N>
constexpr const Form* ptrOf(const Form (&a)[N]) { return a; }

constexpr uint8_t R = kRead, W = kWrite, RW = kReadWrite, NO = kNoCheck;

// Name, access (kasm57), access (kasm56), special, cycles, forms.  Operand count and
// length set are derived from the forms.  Cycles: PB one per byte, or the count of every
// form (the calls, the returns, and what moves a pair through memory or the stack).
constexpr uint8_t PB = 0;
// operandCount and lengthSet start at 0 here; buildTable fills them in from the forms.
#define M(name, a1, a2, a3, b1, b2, b3, sp, cy, forms) \
    Mnemonic{name, {{a1, a2, a3}, {b1, b2, b3}}, 0, 0, Special::sp, cy, countOf(forms), ptrOf(forms)}
// The third operand is never checked, and both cores use the same two access codes.
#define SAME(name, a1, a2, sp, cy, forms) M(name, a1, a2, NO, a1, a2, NO, sp, cy, forms)

constexpr Mnemonic kNamed[] = {
    SAME("scf", NO, NO, None, PB, kScf),       SAME("rcf", NO, NO, None, PB, kRcf),
    SAME("ccf", NO, NO, None, PB, kCcf),       SAME("ei", NO, NO, None, PB, kEi),
    SAME("di", NO, NO, None, PB, kDi),         SAME("idle", NO, NO, None, PB, kIdle),
    SAME("stop", NO, NO, None, PB, kStop),     SAME("nop", NO, NO, None, PB, kNop),
    SAME("smb", NO, NO, None, PB, kSmb),       SAME("srb", NO, NO, Srb, PB, kSrb),
    SAME("cpse", NO, NO, None, PB, kCpse),     SAME("jp", NO, NO, Jp, PB, kJp),
    SAME("tjp", NO, NO, TableJump, PB, kTjp),  SAME("jps", NO, NO, Jps, PB, kJps),
    SAME("jr", NO, NO, Jr, 2, kJr),            SAME("ljp", NO, NO, LongJp, PB, kLjp),
    SAME("call", NO, NO, Jp, 4, kCall),        SAME("tcall", NO, NO, TableJump, PB, kTcall),
    SAME("calls", NO, NO, Calls, 3, kCalls),   SAME("lcall", NO, NO, LongJp, 4, kLcall),
    SAME("ret", NO, NO, None, 3, kRet),        SAME("iret", NO, NO, None, 3, kIret),
    SAME("sret", NO, NO, None, 3, kSret),
    // The first operand of xch is always A or EA, never a register-area register; it is
    // marked read and write for what the instruction does.
    M("xch", RW, RW, NO, RW, R, NO, None, PB, kXch),
    SAME("xchi", NO, NO, None, 2, kXchi),      SAME("xchd", NO, NO, None, 2, kXchd),
    SAME("ld", W, R, None, PB, kLd),           SAME("ldi", NO, NO, None, 2, kLdi),
    SAME("ldd", NO, NO, None, 2, kLdd),        SAME("ldc", NO, NO, None, 2, kLdc),
    SAME("rrc", NO, NO, None, PB, kRrc),       SAME("push", R, NO, None, 2, kPush),
    SAME("pop", W, NO, None, 2, kPop),         SAME("and", RW, R, None, PB, kAnd),
    SAME("or", RW, R, None, PB, kOr),          SAME("xor", RW, R, None, PB, kXor),
    SAME("com", NO, NO, None, PB, kCom),       SAME("adc", RW, R, None, PB, kAdc),
    SAME("ads", RW, R, None, PB, kAds),        SAME("sbc", RW, R, None, PB, kSbc),
    SAME("sbs", RW, R, None, PB, kSbs),        SAME("decs", RW, NO, None, PB, kDecs),
    SAME("incs", RW, NO, None, PB, kIncs),     SAME("btst", R, NO, None, PB, kBtst),
    SAME("btsf", R, NO, None, PB, kBtsf),      SAME("btstz", RW, NO, None, PB, kBtstzB),
    SAME("bits", W, NO, None, PB, kBits),      SAME("bitr", W, NO, None, PB, kBitr),
    SAME("band", RW, R, None, PB, kBand),      SAME("bor", RW, R, None, PB, kBor),
    SAME("bxor", RW, R, None, PB, kBxor),      SAME("ldb", W, R, None, PB, kLdb),
    SAME("ref", R, NO, Ref, 3, kRef),
};
#undef SAME
#undef M
// These 53 entries plus the 16 vent entries make the 69 that entries() returns.
static_assert(sizeof(kNamed) / sizeof(kNamed[0]) == 53);

const char* const kVentNames[16] = {"vent0",  "vent1",  "vent2",  "vent3", "vent4",  "vent5",
                                    "vent6",  "vent7",  "vent8",  "vent9", "vent10", "vent11",
                                    "vent12", "vent13", "vent14", "vent15"};

// Only ASCII letters are folded.
int lowerc(int c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// The comparison ignores case, and when one name is a prefix of the other the shorter sorts first,
// so "jp" sorts before "jps".
int compareName(std::string_view a, std::string_view b) {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        int d = lowerc((unsigned char)a[i]) - lowerc((unsigned char)b[i]);
        if (d) return d;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

std::vector<Mnemonic> buildTable() {
    std::vector<Mnemonic> v(std::begin(kNamed), std::end(kNamed));
    // Each vent entry has Special::Vent and shares the single kVent form.
    for (const char* n : kVentNames)
        v.push_back(Mnemonic{n, {{NO, NO, NO}, {NO, NO, NO}}, 0, 0, Special::Vent, PB, 1, kVent});
    for (Mnemonic& m : v) {
        // The operand count is taken from the first form only.
        m.operandCount = uint8_t(m.forms[0].operandCount());
        for (int k = 0; k < m.formCount; ++k) {
            // Lengths come from the K57 kinds alone; this holds for K56 too because rows differ in
            // kind only for jps and calls, where kinds 9 and 10 are both two bytes. For example,
            // jr's kinds 3 and 6 give lengthSet 3 and maxLength 2.
            int len = kindLength(m.forms[k].kind[0]);
            m.lengthSet = uint8_t(m.lengthSet | (1 << (len - 1)));
        }
    }
    // findMnemonic's index and entries() both rely on this name order.
    std::sort(v.begin(), v.end(),
              [](const Mnemonic& a, const Mnemonic& b) { return compareName(a.name, b.name) < 0; });
    return v;
}

const std::vector<Mnemonic>& table() {
    // This is built once, on the first call of table(), entries() or findMnemonic().
    static const std::vector<Mnemonic> t = buildTable();
    return t;
}

// The id runs 1..15 in table order, which registerById relies on. A and EA share encoding number
// 0, as do SB and C; only their classes keep them apart.
constexpr Register kRegisters[] = {
    {"A", 1, 0, RegKind::Acc},          {"E", 2, 1, RegKind::Reg4},
    {"L", 3, 2, RegKind::Reg4},         {"H", 4, 3, RegKind::Reg4},
    {"X", 5, 4, RegKind::Reg4},         {"W", 6, 5, RegKind::Reg4},
    {"Z", 7, 6, RegKind::Reg4},         {"Y", 8, 7, RegKind::Reg4},
    {"EA", 9, 0, RegKind::ExtAcc},      {"HL", 10, 2, RegKind::Pair},
    {"WX", 11, 4, RegKind::Pair},       {"YZ", 12, 6, RegKind::Pair},
    {"WL", 13, 7, RegKind::PointerPair}, {"SB", 14, 0, RegKind::StackBank},
    {"C", 15, 0, RegKind::Carry},
};

}  // namespace

// Register names are one or two letters: compare them packed, without a loop over the table
// per character (operand parsing asks for every name it meets).
const Register* findRegister(std::string_view name) {
    if (name.empty() || name.size() > 2) return nullptr;
    auto up = [](char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; };
    // A one-letter name sets b to 0, which matches the terminator of a one-letter table name; so
    // "E" finds E and never EA.
    const char a = up(name[0]), b = name.size() > 1 ? up(name[1]) : 0;
    for (const Register& r : kRegisters)
        if (r.name[0] == a && r.name[1] == b) return &r;
    return nullptr;
}

const Register* registerById(int id) {
    // The table is in id order from 1.
    static_assert(kRegisters[0].id == 1 && kRegisters[14].id == 15);
    // An id outside 1..15, including 0 and negative values, gives nullptr.
    if (id < 1 || id > int(std::size(kRegisters))) return nullptr;
    return &kRegisters[id - 1];
}

int kindLength(int kind) {
    if (kind >= 1 && kind <= 5) return 1;
    if ((kind >= 6 && kind <= 18) || kind == 20) return 2;
    if (kind == 19 || kind == 21) return 3;
    // An unknown kind gives length 0, which makes pack return false.
    return 0;
}

const Mnemonic* entries(size_t& count) {
    const std::vector<Mnemonic>& t = table();
    count = t.size();
    return t.data();
}

const Mnemonic* findMnemonic(std::string_view name) {
    static const kasm::ShortNameIndex index(table().size(), [](size_t i) { return std::string_view(table()[i].name); });
    const int i = index.find(name);
    // A negative index means the name is not known.
    return i < 0 ? nullptr : &table()[size_t(i)];
}

int formOrder(const Mnemonic& m, Core core, const Form* out[], int max) {
    int n = 0;
    for (int pass = 0; pass < 2; ++pass)
        for (int k = 0; k < m.formCount && n < max; ++k) {
            // On K57 `late` is always false, so every form comes out in the first pass in row
            // order. On K56, ld's two late rows move from positions 4 and 5 to the end; forms past
            // `max` are dropped.
            const bool late = core == Core::K56 && m.forms[k].late56;
            if (late == (pass == 1)) out[n++] = &m.forms[k];
        }
    return n;
}

namespace {

// Pointer code of kind 5's "A, @rr" forms, by pair number (HL 2, WX 4, WL 7).
uint8_t pointerCode(int pairNumber, Core core) {
    // For example, WX (4) gives 6 on K57 and 4 on K56, and any other pair (WL) gives 7 or 5; so ld
    // A,@WX packs as 8E on K57.
    if (core == Core::K57) return pairNumber == 2 ? 5 : pairNumber == 4 ? 6 : 7;
    return pairNumber == 2 ? 1 : pairNumber == 4 ? 4 : 5;
}

// This returns the first operand position holding any of the listed classes, or -1 when none does.
int indexOf(const Form& f, std::initializer_list<Cls> classes) {
    for (int i = 0; i < 3; ++i)
        for (Cls c : classes)
            if (f.opd[i] == c) return i;
    return -1;
}

// Vent entries get 0; otherwise the value is picked by the mnemonic's name and the packed length,
// and calls has its own value only on K57.
uint8_t attribute0(const Mnemonic& m, int length, Core core) {
    const std::string_view n = m.name;
    if (m.special == Special::Vent) return 0;
    if (length == 1) {
        if (n == "ret" || n == "iret" || n == "sret" || n == "ldc" || n == "ref") return 0x30;
        if (n == "jr" || n == "ldi" || n == "ldd" || n == "xchi" || n == "xchd") return 0x90;
        return 0x10;
    }
    if (n == "calls" && core == Core::K57) return 0x30;
    return 0x10;
}

}  // namespace

bool pack(const Mnemonic& m, const Form& f, Core core, const EncOperand ops[3], Packed& out) {
    namespace obj = kor::obj;
    // Resetting `out` first leaves relocCount at 0 for kinds that record nothing; at most one
    // relocation is kept, since each reloc() call overwrites slot 0.
    out = Packed{};
    const int c = int(core);
    const int kind = f.kind[c];
    const int len = kindLength(kind);
    if (!len) return false;
    uint8_t b0 = f.op[c][0], b1 = f.op[c][1], b2 = 0;
    // The values are taken as unsigned so that shifts and masks act on the two's-complement bits
    // of negative values.
    const uint32_t v1 = uint32_t(ops[0].value), v2 = uint32_t(ops[1].value), v3 = uint32_t(ops[2].value);
    auto reloc = [&](uint8_t offset, int operand, uint8_t rkind) {
        out.reloc[0] = Reloc{offset, uint8_t(operand), rkind};
        out.relocCount = 1;
    };
    switch (kind) {
    case 1: break;
    case 2:
        b0 = core == Core::K57 ? uint8_t((v1 & 0xF0) | ((v1 & 0x0F) >> 1)) : uint8_t(v1);
        reloc(0, 0, obj::kRelK4Table);
        break;
    case 3:
        if (f.opd[0] == Cls::rel) {
            const int32_t d = ops[0].value;
            // On K57, a positive displacement sets 10H and keeps its low nibble, so +3 gives 13H,
            // -3 gives 0DH and 0 gives 00H; K56 uses the whole byte, and neither core adds a
            // relocation.
            b0 = core == Core::K57 ? uint8_t((d > 0 ? 0x10 : 0) | (d & 0x0F)) : uint8_t(d);
        } else {
            // For A,#imm4, the immediate's low nibble goes into byte 0 with a low relocation on
            // operand 1, so ld A,#9 packs as B9 on K57.
            b0 = uint8_t(b0 | (v2 & 0x0F));
            reloc(0, 1, obj::kRelLow);
        }
        break;
    // Masking with 6 keeps the pair field: EA 0, HL 2, WX 4, YZ 6.
    case 4: b0 = uint8_t(b0 | (v1 & 6)); break;
    case 5:
        if (int i = indexOf(f, {Cls::Irr}); i >= 0) b0 = uint8_t(b0 | pointerCode(ops[i].value, core));
        else if (f.opd[0] == Cls::r) b0 = uint8_t(b0 | (v1 & 7));
        else b0 = uint8_t(b0 | (v2 & 7));
        break;
    case 6: break;
    case 7:
        b0 = uint8_t((v1 ? 0x80 : 0) | (v2 ? 0x40 : 0) | ((v3 >> 8) & 0x3F));
        b1 = uint8_t(v3);
        // K57 relocates the whole two-byte target from byte 0, while K56 relocates only byte 1.
        if (core == Core::K57) reloc(0, 2, obj::kRelCall);
        else reloc(1, 2, obj::kRelLow);
        break;
    case 8:
        // For FC.@r, the address shifted right by two supplies the nibble, so FC8H gives 2;
        // without n or FCr, the second operand's low nibble is used.
        if (f.opd[0] == Cls::n) b1 = uint8_t(b1 | (v1 & 0x0F));
        else if (int i = indexOf(f, {Cls::FCr}); i >= 0)
            b1 = uint8_t(b1 | ((uint32_t(ops[i].value) >> 2) & 0x0F));
        else b1 = uint8_t(b1 | (v2 & 0x0F));
        break;
    case 9: case 10:
        // Opcodes with bit 3 set (calls on K57) keep three high address bits instead of four; for
        // example, jps 345H packs as 93 45 on K57 and calls 7FFH as EF FF.
        b0 = uint8_t(b0 | ((v1 >> 8) & ((b0 & 0x08) ? 7 : 0x0F)));
        b1 = uint8_t(v1);
        reloc(0, 0, std::string_view(m.name) == "jps" ? obj::kRelK4Page12 : obj::kRelK4Bits11);
        break;
    case 11: {
        const int i = indexOf(f, {Cls::DA, Cls::Imm8});
        b1 = uint8_t(ops[i].value);
        // ads EA,#imm8 on K56 is the only kind 11 case packed without a relocation.
        if (!(core == Core::K56 && f.opd[i] == Cls::Imm8)) reloc(1, i, obj::kRelLow);
        break;
    }
    case 12:
        b1 = uint8_t(b1 | ((v2 << 4) & 0xF0) | (v1 & 7));
        reloc(1, 1, obj::kRelLow);
        break;
    case 13:
        // ld HL,#34H packs as 83 34 on K57, with the pair number in byte 0 and the full low byte
        // of the immediate in byte 1.
        b0 = uint8_t(b0 | (v1 & 6));
        b1 = uint8_t(b1 | v2);
        reloc(1, 1, obj::kRelLow);
        break;
    case 14: {
        // The r' register can be either operand (ld A,r' or ld r',A), so its position decides
        // which value fills byte 1's low nibble.
        const int i = f.opd[0] == Cls::rp ? 0 : 1;
        b1 = uint8_t(b1 | (uint32_t(ops[i].value) & 0x0F));
        break;
    }
    case 15: {
        int i = indexOf(f, {Cls::rr, Cls::rrp});
        b1 = uint8_t(b1 | (uint32_t(ops[i].value) & 6));
        break;
    }
    case 16:
        // The bit number fills bits 4..5 of byte 0, so btst 23H.2 packs as E3 23 on K57; only K57
        // relocates the address byte.
        b0 = uint8_t(b0 | ((uint32_t(ops[0].bit) << 4) & 0x30));
        b1 = uint8_t(b1 | (v1 & 0xFF));
        if (core == Core::K57) reloc(1, 0, obj::kRelLow);
        break;
    case 17: {
        const int i = indexOf(f, {Cls::FBb, Cls::IrDAb});
        const uint32_t a = uint32_t(ops[i].value);
        b1 = uint8_t(b1 | ((uint32_t(ops[i].bit) << 4) & 0x30) | (a & 0x0F));
        // Addresses from FC0H up (the FF0H..FFFH bits) also set 40H, so FB5H.1 gives 95H and
        // FF5H.1 gives D5H. For @r+DA.b, `a` is the offset.
        if (f.opd[i] == Cls::FBb && (a & 0xFFF) >= 0xFC0) b1 = uint8_t(b1 | 0x40);
        break;
    }
    case 18: b1 = uint8_t(b1 | ((v2 & 7) << 4) | (v1 & 0x0F)); break;
    case 19: case 21:
        b1 = uint8_t(b1 | ((v1 >> 8) & 0xFF));
        b2 = uint8_t(v1);
        // jp and call (kind 19) relocate with kRelK4Bits14, while ljp and lcall (kind 21) use
        // kRelK4Bits15.
        reloc(1, 0, kind == 19 ? obj::kRelK4Bits14 : obj::kRelK4Bits15);
        break;
    case 20:
        b0 = uint8_t(b0 | ((v1 >> 8) & 0xFF));
        b1 = uint8_t(v1);
        reloc(0, 0, obj::kRelK4Bits14);
        break;
    default: return false;
    }
    out.length = uint8_t(len);
    out.bytes[0] = b0;
    out.bytes[1] = b1;
    out.bytes[2] = b2;
    out.attr[0] = attribute0(m, len, core);
    // Only the two-byte jr forms (@WX and @EA) mark byte 1's attribute.
    if (std::string_view(m.name) == "jr" && len == 2) out.attr[1] = 0x80;
    return true;
}

}  // namespace kor4
