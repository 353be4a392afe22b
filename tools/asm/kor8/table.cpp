// The KOR8 mnemonic table, its forms, the encoding kinds and the packer.
#include "tools/asm/kor8/table.h"

#include "tools/common/objcodes.h"

#include <array>
#include <cstring>

namespace kor8 {

namespace {

using O = Opd;

// Builds one table row: opcode byte, encoding kind and up to three operand types, with unused
// slots left as None.
constexpr Form F(uint8_t op, uint8_t kind, O a = O::None, O b = O::None, O c = O::None) {
    return Form{op, kind, {a, b, c}};
}

// Two-operand arithmetic and logic with high nibble h. Some mnemonics list "R, r" before
// "r, R"; both give the same bytes, the order is kept as the family lists it.
constexpr std::array<Form, 10> arith(uint8_t h, bool rFirst) {
    // Opcodes share the high nibble h and differ in the low nibble 2..6; for cp (h = 0xA) they are
    // 0xA2..0xA6.
    const uint8_t h2 = uint8_t(h << 4 | 2), h3 = uint8_t(h << 4 | 3), h4 = uint8_t(h << 4 | 4),
                  h5 = uint8_t(h << 4 | 5), h6 = uint8_t(h << 4 | 6);
    // Kind 3 packs both working registers into one byte after the opcode; kind 14 writes the
    // source byte before the destination byte; kind 13 writes the destination and then the
    // immediate.
    return {
        F(h2, 3, O::r, O::r),
        F(h3, 3, O::r, O::Ir),
        rFirst ? F(h4, 14, O::R, O::r) : F(h4, 14, O::r, O::R),
        rFirst ? F(h4, 14, O::r, O::R) : F(h4, 14, O::R, O::r),
        F(h4, 14, O::R, O::R),
        F(h5, 14, O::r, O::IR),
        F(h5, 14, O::R, O::Ir),
        F(h5, 14, O::R, O::IR),
        F(h6, 13, O::r, O::IM),
        F(h6, 13, O::R, O::IM),
    };
}

// Single operand: op for r / R, op + 1 for @r / @R.
constexpr std::array<Form, 4> single(uint8_t op, uint8_t kind = 5) {
    // Kinds 5 and 6 pack identically, as the opcode followed by one operand byte, so a working
    // register r3 is written in full as 0xC3.
    return {F(op, kind, O::r), F(op, kind, O::R), F(uint8_t(op + 1), kind, O::Ir),
            F(uint8_t(op + 1), kind, O::IR)};
}

// decw / incw: op for rr / RR, op + 1 for @r / @R.
constexpr std::array<Form, 4> singleWord(uint8_t op) {
    // Same layout as single(), with register pairs in place of single registers.
    return {F(op, 5, O::rr), F(op, 5, O::RR), F(uint8_t(op + 1), 5, O::Ir),
            F(uint8_t(op + 1), 5, O::IR)};
}

// band, bor, bxor, ldb: r, r.b / r, R.b (kind 15), r.b, r / R.b, r (kind 16).
constexpr std::array<Form, 4> bitOp(uint8_t op) {
    // Kind 15 puts the working register in the high nibble and the bit number times two below it,
    // with bit 0 clear; kind 16 sets bit 0. For band r1, r2.3 this gives 0x67, 0x16, 0xC2.
    return {F(op, 15, O::r, O::rb), F(op, 15, O::r, O::Rb), F(op, 16, O::rb, O::r),
            F(op, 16, O::Rb, O::r)};
}

// mult / div: RR, R (op), RR, @R (op + 1), RR, IM (op + 2); rr and r accepted in place.
constexpr std::array<Form, 10> multDiv(uint8_t op) {
    // The register, indirect and immediate variants use three consecutive opcodes, e.g. 0x84,
    // 0x85, 0x86 for mult.
    const uint8_t o1 = uint8_t(op + 1), o2 = uint8_t(op + 2);
    // Every form is kind 14, so the source byte comes before the destination pair's byte.
    return {F(op, 14, O::rr, O::r),  F(op, 14, O::rr, O::R),  F(op, 14, O::RR, O::r),
            F(op, 14, O::RR, O::R),  F(o1, 14, O::rr, O::Ir), F(o1, 14, O::rr, O::IR),
            F(o1, 14, O::RR, O::Ir), F(o1, 14, O::RR, O::IR), F(o2, 14, O::rr, O::IM),
            F(o2, 14, O::RR, O::IM)};
}

// pushud / pushui: @r or @R, r or R (kind 13).
constexpr std::array<Form, 4> pushU(uint8_t op) {
    // Kind 13 writes the indirect stack pointer byte first and then the pushed register.
    return {F(op, 13, O::Ir, O::r), F(op, 13, O::Ir, O::R), F(op, 13, O::IR, O::r),
            F(op, 13, O::IR, O::R)};
}

// popud / popui: r or R, @r or @R (kind 14).
constexpr std::array<Form, 4> popU(uint8_t op) {
    // Kind 14 also writes the indirect operand (the source) first and the destination second.
    return {F(op, 14, O::r, O::Ir), F(op, 14, O::r, O::IR), F(op, 14, O::R, O::Ir),
            F(op, 14, O::R, O::IR)};
}

// ldc (long-address kinds 25/26) and lde (27/28).
constexpr std::array<Form, 8> ldcLde(bool e) {
    // The direct-address rows share opcodes 0xA7/0xB7 with the long-index rows; kinds 25/26 leave
    // 0 in the second byte's low nibble and kinds 27/28 put 1 there, while kinds 23/24 put the
    // pair's nibble there, so a pair nibble of 0 or 1 would give the same bytes as a direct
    // address.
    return {F(0xC3, 3, O::r, O::Irr),   F(0xD3, 4, O::Irr, O::r),
            F(0xE7, 19, O::r, O::Xrr),  F(0xF7, 20, O::Xrr, O::r),
            F(0xA7, 23, O::r, O::XLrr), F(0xB7, 24, O::XLrr, O::r),
            F(0xA7, e ? 27 : 25, O::r, O::DA), F(0xB7, e ? 28 : 26, O::DA, O::r)};
}

// The bool only chooses whether "R, r" is listed before "r, R"; the high nibble is what separates
// one mnemonic's opcodes from another's.
constexpr auto kAdc = arith(0x1, false), kAdd = arith(0x0, false), kAnd = arith(0x5, true),
               kCp = arith(0xA, true), kOr = arith(0x4, false), kSbc = arith(0x3, true),
               kSub = arith(0x2, true), kTcm = arith(0x6, true), kTm = arith(0x7, true),
               kXor = arith(0xB, true);

// Each of these takes its register form at the given opcode and its indirect form at the next one;
// push alone uses kind 6.
constexpr auto kClr = single(0xB0), kCom = single(0x60), kDa = single(0x40), kDec = single(0x00),
               kRl = single(0x90), kRlc = single(0x10), kRr = single(0xE0), kRrc = single(0xC0),
               kSra = single(0xD0), kSwap = single(0xF0), kPop = single(0x50),
               kPush = single(0x70, 6);
// decw uses 0x80/0x81 and incw uses 0xA0/0xA1.
constexpr auto kDecw = singleWord(0x80), kIncw = singleWord(0xA0);
// The working-register form of inc is one byte, with the register nibble above 0x0E (inc r5 is
// 0x5E), so inc's length mask allows both 1 and 2.
constexpr Form kInc[] = {F(0x0E, 2, O::r), F(0x20, 5, O::R), F(0x21, 5, O::Ir), F(0x21, 5, O::IR)};

// The four bit operations share the low nibble 7 and differ in the high nibble.
constexpr auto kBand = bitOp(0x67), kBor = bitOp(0x07), kBxor = bitOp(0x27), kLdb = bitOp(0x47);
constexpr Form kBcp[] = {F(0x17, 15, O::r, O::rb), F(0x17, 15, O::r, O::Rb)};
// Kind 7 packs register and bit number into one byte with bit 0 clear, and kind 8 sets that bit.
// So bitr r3.5 gives 0x77, 0x3A and bits r3.5 gives 0x77, 0x3B, both on the same opcode.
constexpr Form kBitc[] = {F(0x57, 7, O::rb)};
constexpr Form kBitr[] = {F(0x77, 7, O::rb)};
constexpr Form kBits[] = {F(0x77, 8, O::rb)};
// Kind 17 puts the register and the bit number in byte 1 and the displacement in byte 2; btjrt's
// kind 30 packs the same way but sets bit 0 of byte 1.
constexpr Form kBtjrf[] = {F(0x37, 17, O::RA, O::rb)};
constexpr Form kBtjrt[] = {F(0x37, 30, O::RA, O::rb)};

// Kind 22 merges the condition into the opcode's high nibble, e.g. jp c, 1234H gives 0x7D, 0x12,
// 0x34; 0x8D is the same byte as condition 8 ("t").
constexpr Form kJp[] = {F(0x0D, 22, O::cc, O::DA), F(0x8D, 21, O::DA), F(0x30, 5, O::Irr),
                        F(0x30, 5, O::IRR)};
// As with jp, the unconditional 0x8B equals condition 8 merged into 0x0B.
constexpr Form kJr[] = {F(0x0B, 10, O::cc, O::RA), F(0x8B, 6, O::RA)};
// Kind 9 merges the counter register's nibble into the opcode, so djnz r2 starts with 0x2A.
constexpr Form kDjnz[] = {F(0x0A, 9, O::r, O::RA)};
// Kind 18 puts the indirect register's nibble high and the compared register's nibble low in byte
// 1, and the displacement in byte 2.
constexpr Form kCpije[] = {F(0xC2, 18, O::r, O::Ir, O::RA)};
constexpr Form kCpijne[] = {F(0xD2, 18, O::r, O::Ir, O::RA)};
// The immediate form stays last so that a variant without it can take a prefix.
constexpr Form kCall[] = {F(0xF6, 21, O::DA), F(0xF4, 5, O::Irr), F(0xF4, 5, O::IRR),
                          F(0xD4, 5, O::IM)};

// Kind 11 merges the destination nibble into the opcode and writes the second operand as a full
// byte (ld r1, r2 gives 0x18, 0xC2); kind 12 merges the source nibble instead. The Xr rows put the
// index register in byte 1's low nibble and the offset in byte 2.
constexpr Form kLd[] = {
    F(0x08, 11, O::r, O::r),   F(0x08, 11, O::r, O::R),   F(0x09, 12, O::R, O::r),
    F(0x0C, 11, O::r, O::IM),  F(0xE6, 13, O::R, O::IM),  F(0xC7, 3, O::r, O::Ir),
    F(0xD7, 3, O::Ir, O::r),   F(0xE4, 14, O::R, O::R),   F(0xE5, 14, O::r, O::IR),
    F(0xE5, 14, O::R, O::Ir),  F(0xE5, 14, O::R, O::IR),  F(0xD6, 13, O::Ir, O::IM),
    F(0xD6, 13, O::IR, O::IM), F(0xF5, 14, O::Ir, O::R),  F(0xF5, 14, O::IR, O::r),
    F(0xF5, 14, O::IR, O::R),  F(0x87, 19, O::r, O::Xr),  F(0x97, 20, O::Xr, O::r),
};
constexpr auto kLdc = ldcLde(false), kLde = ldcLde(true);
// Shared by the ldc and lde mnemonic families; only the pair flag decides bit 0 of the pair, e.g.
// ldcd r1, @rr4 packs 0x14 and lded r1, @rr4 packs 0x15.
constexpr Form kLdcd[] = {F(0xE2, 3, O::r, O::Irr)};
constexpr Form kLdci[] = {F(0xE3, 3, O::r, O::Irr)};
constexpr Form kLdcpd[] = {F(0xF2, 4, O::Irr, O::r)};
constexpr Form kLdcpi[] = {F(0xF3, 4, O::Irr, O::r)};
// Kind 29 writes the 16-bit immediate high byte first, as four bytes in all; the register forms
// are three bytes, which is why ldw's length mask is 3 or 4.
constexpr Form kLdw[] = {
    F(0xC4, 14, O::rr, O::rr), F(0xC4, 14, O::rr, O::RR), F(0xC4, 14, O::RR, O::rr),
    F(0xC4, 14, O::RR, O::RR), F(0xC5, 14, O::rr, O::Ir), F(0xC5, 14, O::rr, O::IR),
    F(0xC5, 14, O::RR, O::Ir), F(0xC5, 14, O::RR, O::IR), F(0xC6, 29, O::rr, O::IM),
    F(0xC6, 29, O::RR, O::IM),
};
// mult occupies 0x84..0x86 and div 0x94..0x96.
constexpr auto kMult = multDiv(0x84), kDiv = multDiv(0x94);
// Push variants take opcodes 0x82/0x83 and pop variants 0x92/0x93.
constexpr auto kPushud = pushU(0x82), kPushui = pushU(0x83), kPopud = popU(0x92),
               kPopui = popU(0x93);
// Shared by srp, srp0 and srp1; adjustOperands keeps the value's top five bits and adds the
// mnemonic's srpAdd, so srp0 #30H packs 0x31, 0x32.
constexpr Form kSrpForms[] = {F(0x31, 6, O::IM)};

// One-byte instructions, one form each.
constexpr Form kCcf[] = {F(0xEF, 1)}, kDi[] = {F(0x8F, 1)}, kEi[] = {F(0x9F, 1)},
               kEnter[] = {F(0x1F, 1)}, kExit[] = {F(0x2F, 1)}, kIdle[] = {F(0x6F, 1)},
               kIret[] = {F(0xBF, 1)}, kNext[] = {F(0x0F, 1)}, kNop[] = {F(0xFF, 1)},
               kRcf[] = {F(0xCF, 1)}, kRet[] = {F(0xAF, 1)}, kSb0[] = {F(0x4F, 1)},
               kSb1[] = {F(0x5F, 1)}, kScf[] = {F(0xDF, 1)}, kStop[] = {F(0x7F, 1)},
               kWfi[] = {F(0x3F, 1)};

// countOf and ptrOf let the M macro take both the helpers' std::array results and plain arrays;
// the count is cut to uint8_t, so a form list must stay below 256 rows.
template <size_t N>
constexpr uint8_t countOf(const std::array<Form, N>&) { return uint8_t(N); }
template <size_t N>
constexpr uint8_t countOf(const Form (&)[N]) { return uint8_t(N); }
template <size_t N>
constexpr const Form* ptrOf(const std::array<Form, N>& a) { return a.data(); }
template <size_t N>
constexpr const Form* ptrOf(const Form (&a)[N]) { return a; }

// Each length mask sets bit n-1 for every instruction length n its forms can have, e.g. L234 = 0xE
// for ldc's 2-, 3- and 4-byte forms.
constexpr uint8_t L1 = 0x1, L2 = 0x2, L12 = 0x3, L23 = 0x6, L3 = 0x4, L234 = 0xE, L34 = 0xC;
constexpr uint8_t RW = kAccRW, WR = kAccWrite, RD = kAccRead, NO = kAccNone;

constexpr uint16_t FL = kFlagsDestCheck;
// Each combines the pair bit-0 rule with kNoLongIndexRR0.
constexpr uint16_t PC0 = kPairBit0Clear | kNoLongIndexRR0, PS1 = kPairBit0Set | kNoLongIndexRR0;

// Cycle columns: by the form's length, that plus n, or n for every form.
constexpr Cycles BY_LEN{0, 0};
// The first Cycles field is added to the base cost for the length; the second, when nonzero,
// replaces the whole count (see cyclesOf).
constexpr Cycles plus(uint8_t n) { return {n, 0}; }
constexpr Cycles only(uint8_t n) { return {0, n}; }

// The form count and pointer are taken from the form list itself, so they cannot disagree with it.
#define M(name, idx, a1, a2, cnt, len, flags, relOp, relLen, srpAdd, cycles, forms) \
    Mnemonic{name, idx, {a1, a2}, cnt, len, uint16_t(flags), relOp, relLen, srpAdd, cycles, countOf(forms), ptrOf(forms)}

// Sorted by name; the index is the position.
constexpr Mnemonic kEntries[] = {
    M("adc", 0, RW, RD, 2, L23, FL, -1, 0, 0, BY_LEN, kAdc),
    M("add", 1, RW, RD, 2, L23, FL, -1, 0, 0, BY_LEN, kAdd),
    M("and", 2, RW, RD, 2, L23, FL | kRTriesFirst, -1, 0, 0, BY_LEN, kAnd),
    M("band", 3, RW, RD, 2, L3, FL, -1, 0, 0, BY_LEN, kBand),
    M("bcp", 4, RD, RD, 2, L3, 0, -1, 0, 0, BY_LEN, kBcp),
    M("bitc", 5, RW, NO, 1, L2, 0, -1, 0, 0, BY_LEN, kBitc),
    M("bitr", 6, WR, NO, 1, L2, 0, -1, 0, 0, BY_LEN, kBitr),
    M("bits", 7, WR, NO, 1, L2, 0, -1, 0, 0, BY_LEN, kBits),
    M("bor", 8, RW, RD, 2, L3, FL, -1, 0, 0, BY_LEN, kBor),
    M("btjrf", 9, NO, RD, 2, L3, kRelative | kDispCheck, 0, 3, 0, BY_LEN, kBtjrf),
    M("btjrt", 10, NO, RD, 2, L3, kRelative | kDispCheck, 0, 3, 0, BY_LEN, kBtjrt),
    M("bxor", 11, RW, RD, 2, L3, FL, -1, 0, 0, BY_LEN, kBxor),
    M("call", 12, RD, NO, 1, L23, 0, -1, 0, 0, plus(8), kCall),
    M("ccf", 13, NO, NO, 0, L1, 0, -1, 0, 0, BY_LEN, kCcf),
    M("clr", 14, WR, NO, 1, L2, 0, -1, 0, 0, BY_LEN, kClr),
    M("com", 15, RW, NO, 1, L2, FL, -1, 0, 0, BY_LEN, kCom),
    M("cp", 16, RD, RD, 2, L23, FL | kRTriesFirst, -1, 0, 0, BY_LEN, kCp),
    M("cpije", 17, RD, RD, 3, L3, kRelative | kDispCheck, 2, 3, 0, BY_LEN, kCpije),
    M("cpijne", 18, RD, RD, 3, L3, kRelative | kDispCheck, 2, 3, 0, BY_LEN, kCpijne),
    M("da", 19, RW, NO, 1, L2, FL, -1, 0, 0, BY_LEN, kDa),
    M("dec", 20, RW, NO, 1, L2, FL, -1, 0, 0, BY_LEN, kDec),
    M("decw", 21, RW, NO, 1, L2, FL, -1, 0, 0, plus(2), kDecw),
    M("di", 22, NO, NO, 0, L1, 0, -1, 0, 0, BY_LEN, kDi),
    M("div", 23, RW, RD, 2, L3, FL, -1, 0, 0, only(28), kDiv),
    M("djnz", 24, RW, NO, 2, L2, kRelative | kDispCheck, 1, 2, 0, BY_LEN, kDjnz),
    M("ei", 25, NO, NO, 0, L1, 0, -1, 0, 0, BY_LEN, kEi),
    M("enter", 26, NO, NO, 0, L1, 0, -1, 0, 0, only(20), kEnter),
    M("exit", 27, NO, NO, 0, L1, 0, -1, 0, 0, only(20), kExit),
    M("idle", 28, NO, NO, 0, L1, 0, -1, 0, 0, BY_LEN, kIdle),
    M("inc", 29, RW, NO, 1, L12, FL, -1, 0, 0, BY_LEN, kInc),
    M("incw", 30, RW, NO, 1, L2, FL, -1, 0, 0, plus(2), kIncw),
    M("iret", 31, NO, NO, 0, L1, 0, -1, 0, 0, only(12), kIret),
    M("jp", 32, RD, NO, 2, L23, kCondFirst | kOptionalFirst, -1, 0, 0, BY_LEN, kJp),
    M("jr", 33, NO, NO, 2, L2, kCondFirst | kOptionalFirst | kRelative | kDispCheck, -1, 2, 0, BY_LEN, kJr),
    M("ld", 34, WR, RD, 2, L23, 0, -1, 0, 0, BY_LEN, kLd),
    M("ldb", 35, WR, RD, 2, L3, 0, -1, 0, 0, BY_LEN, kLdb),
    M("ldc", 36, WR, RD, 2, L234, PC0, -1, 0, 0, plus(4), kLdc),
    M("ldcd", 37, WR, RW, 2, L2, PC0, -1, 0, 0, plus(4), kLdcd),
    M("ldci", 38, WR, RW, 2, L2, PC0, -1, 0, 0, plus(4), kLdci),
    M("ldcpd", 39, RW, RD, 2, L2, PC0, -1, 0, 0, plus(4), kLdcpd),
    M("ldcpi", 40, RW, RD, 2, L2, PC0, -1, 0, 0, plus(4), kLdcpi),
    M("lde", 41, WR, RD, 2, L234, PS1, -1, 0, 0, plus(4), kLde),
    M("lded", 42, WR, RW, 2, L2, PS1, -1, 0, 0, plus(4), kLdcd),
    M("ldei", 43, WR, RW, 2, L2, PS1, -1, 0, 0, plus(4), kLdci),
    M("ldepd", 44, RW, RD, 2, L2, PS1, -1, 0, 0, plus(4), kLdcpd),
    M("ldepi", 45, RW, RD, 2, L2, PS1, -1, 0, 0, plus(4), kLdcpi),
    M("ldw", 46, RW, RD, 2, L34, 0, -1, 0, 0, plus(2), kLdw),
    M("mult", 47, RW, RD, 2, L3, FL, -1, 0, 0, only(24), kMult),
    M("next", 48, NO, NO, 0, L1, 0, -1, 0, 0, only(10), kNext),
    M("nop", 49, NO, NO, 0, L1, 0, -1, 0, 0, BY_LEN, kNop),
    M("or", 50, RW, RD, 2, L23, FL, -1, 0, 0, BY_LEN, kOr),
    M("pop", 51, WR, NO, 1, L2, 0, -1, 0, 0, plus(2), kPop),
    M("popud", 52, WR, RW, 2, L3, 0, -1, 0, 0, plus(2), kPopud),
    M("popui", 53, WR, RW, 2, L3, 0, -1, 0, 0, plus(2), kPopui),
    M("push", 54, RD, NO, 1, L2, 0, -1, 0, 0, plus(2), kPush),
    M("pushud", 55, RW, RD, 2, L3, 0, -1, 0, 0, plus(2), kPushud),
    M("pushui", 56, RW, RD, 2, L3, 0, -1, 0, 0, plus(2), kPushui),
    M("rcf", 57, NO, NO, 0, L1, 0, -1, 0, 0, BY_LEN, kRcf),
    M("ret", 58, NO, NO, 0, L1, 0, -1, 0, 0, only(10), kRet),
    M("rl", 59, RW, NO, 1, L2, FL, -1, 0, 0, BY_LEN, kRl),
    M("rlc", 60, RW, NO, 1, L2, FL, -1, 0, 0, BY_LEN, kRlc),
    M("rr", 61, RW, NO, 1, L2, FL, -1, 0, 0, BY_LEN, kRr),
    M("rrc", 62, RW, NO, 1, L2, FL, -1, 0, 0, BY_LEN, kRrc),
    M("sb0", 63, NO, NO, 0, L1, 0, -1, 0, 0, BY_LEN, kSb0),
    M("sb1", 64, NO, NO, 0, L1, 0, -1, 0, 0, BY_LEN, kSb1),
    M("sbc", 65, RW, RD, 2, L23, FL | kRTriesFirst, -1, 0, 0, BY_LEN, kSbc),
    M("scf", 66, NO, NO, 0, L1, 0, -1, 0, 0, BY_LEN, kScf),
    M("sra", 67, RW, NO, 1, L2, FL, -1, 0, 0, BY_LEN, kSra),
    M("srp", 68, NO, NO, 1, L2, kSrp, -1, 0, 0, BY_LEN, kSrpForms),
    M("srp0", 69, NO, NO, 1, L2, kSrp, -1, 0, 2, BY_LEN, kSrpForms),
    M("srp1", 70, NO, NO, 1, L2, kSrp, -1, 0, 1, BY_LEN, kSrpForms),
    M("stop", 71, NO, NO, 0, L1, 0, -1, 0, 0, BY_LEN, kStop),
    M("sub", 72, RW, RD, 2, L23, FL | kRTriesFirst, -1, 0, 0, BY_LEN, kSub),
    M("swap", 73, RW, NO, 1, L2, FL, -1, 0, 0, BY_LEN, kSwap),
    M("tcm", 74, RD, RD, 2, L23, FL | kRTriesFirst, -1, 0, 0, BY_LEN, kTcm),
    M("tm", 75, RD, RD, 2, L23, FL | kRTriesFirst, -1, 0, 0, BY_LEN, kTm),
    M("wfi", 76, NO, NO, 0, L1, 0, -1, 0, 0, BY_LEN, kWfi),
    M("xor", 77, RW, RD, 2, L23, FL | kRTriesFirst, -1, 0, 0, BY_LEN, kXor),
};
#undef M

// Pins the entry count; the alphabetical order that findMnemonic's binary search needs, and index
// equal to position, are not checked by the compiler.
static_assert(sizeof(kEntries) / sizeof(kEntries[0]) == 78);

// The shared instance that kor8Set() returns.
constexpr InstructionSet kSet{"KOR8", kEntries, sizeof(kEntries) / sizeof(kEntries[0]), true};

// Relocation kinds of the encodings: a byte, a word low byte first, a word high byte first.
using kor::obj::kRelLow;
using kor::obj::kRelWordLH;
using kor::obj::kRelCall;

// Encoding kinds 1..30: length, whether the opcode's high nibble takes a 4-bit value, and
// the relocation slots (offset, operand, kind).
constexpr KindInfo kKinds[31] = {
    {0, false, 0, {}},
    /* 1 */ {1, false, 0, {}},
    /* 2 */ {1, true, 0, {}},
    /* 3 */ {2, false, 0, {}},
    /* 4 */ {2, false, 0, {}},
    /* 5 */ {2, false, 1, {{1, 0, kRelLow}}},
    /* 6 */ {2, false, 1, {{1, 0, kRelLow}}},
    /* 7 */ {2, false, 0, {}},
    /* 8 */ {2, false, 0, {}},
    /* 9 */ {2, true, 0, {}},
    /* 10 */ {2, true, 0, {}},
    /* 11 */ {2, true, 1, {{1, 1, kRelLow}}},
    /* 12 */ {2, true, 1, {{1, 0, kRelLow}}},
    /* 13 */ {3, false, 2, {{1, 0, kRelLow}, {2, 1, kRelLow}}},
    /* 14 */ {3, false, 2, {{1, 1, kRelLow}, {2, 0, kRelLow}}},
    /* 15 */ {3, false, 1, {{2, 1, kRelLow}}},
    /* 16 */ {3, false, 1, {{2, 0, kRelLow}}},
    /* 17 */ {3, false, 0, {}},
    /* 18 */ {3, false, 0, {}},
    /* 19 */ {3, false, 1, {{2, 1, kRelLow}}},
    /* 20 */ {3, false, 1, {{2, 0, kRelLow}}},
    /* 21 */ {3, false, 1, {{1, 0, kRelCall}}},
    /* 22 */ {3, true, 1, {{1, 1, kRelCall}}},
    /* 23 */ {4, false, 1, {{2, 1, kRelWordLH}}},
    /* 24 */ {4, false, 1, {{2, 0, kRelWordLH}}},
    /* 25 */ {4, false, 1, {{2, 1, kRelWordLH}}},
    /* 26 */ {4, false, 1, {{2, 0, kRelWordLH}}},
    /* 27 */ {4, false, 1, {{2, 1, kRelWordLH}}},
    /* 28 */ {4, false, 1, {{2, 0, kRelWordLH}}},
    /* 29 */ {4, false, 2, {{1, 0, kRelLow}, {2, 1, kRelCall}}},
    /* 30 */ {3, false, 0, {}},
};

// Several names share a code (eq and z are 6, c and ult are 7, ne and nz are 14, nc and uge are
// 15); findCondition accepts any of them, while conditionName prints only one per code.
constexpr CondCode kConds[] = {
    {"f", 0},   {"lt", 1},   {"le", 2},  {"ule", 3}, {"ov", 4},  {"mi", 5}, {"eq", 6},
    {"z", 6},   {"c", 7},    {"ult", 7}, {"t", 8},   {"ge", 9},  {"gt", 10}, {"ugt", 11},
    {"nov", 12}, {"pl", 13}, {"ne", 14}, {"nz", 14}, {"nc", 15}, {"uge", 15},
};

// Folds ASCII letters only; other bytes are compared unchanged.
int lowerc(int c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// Case-insensitive three-way compare of a NUL-terminated name with a view.
int compareName(const char* a, std::string_view b) {
    // Stops at a's NUL or at b's end, whichever comes first.
    size_t i = 0;
    for (; a[i] && i < b.size(); ++i) {
        int d = lowerc((unsigned char)a[i]) - lowerc((unsigned char)b[i]);
        if (d) return d;
    }
    // When one name is a prefix of the other, the shorter one sorts first: "ld" against "ldc"
    // gives -1, matching the table order.
    if (a[i]) return 1;
    if (i < b.size()) return -1;
    return 0;
}

}  // namespace

// Classifies a value for operand matching. 0xC0..0xCF is left out of kRegAddr; 0xC5 gets kFitsU8
// and kFits16 only, while -1 gets kFitsS8 and kFits16.
uint32_t rangeBits(int32_t v) {
    uint32_t c = 0;
    if ((v >= 0 && v <= 0xBF) || (v >= 0xD0 && v <= 0xFF)) c |= kRegAddr;
    if (v >= 0 && v <= 255) c |= kFitsU8;
    if (v >= -128 && v <= 127) c |= kFitsS8;
    // Accepts both the signed and the unsigned reading of 16 bits.
    if (v >= -32768 && v <= 65535) c |= kFits16;
    if ((v & 1) == 0) c |= kEven;
    return c;
}

// Kind 0 and any kind above 30 get the empty entry, whose length 0 makes pack() fail.
const KindInfo& kindInfo(int kind) {
    if (kind < 1 || kind > 30) return kKinds[0];
    return kKinds[kind];
}

const InstructionSet& kor8Set() { return kSet; }

// A nonzero fixed count wins; otherwise the base for the length plus the extra. For example call
// DA (3 bytes, plus(8)) gives 10 + 8 = 18, and ldw with an immediate (4 bytes, plus(2)) gives 12 +
// 2 = 14.
int cyclesOf(const Mnemonic& m, int length) {
    static constexpr uint8_t kBase[5] = {0, 4, 6, 10, 12};
    if (m.cycles.fixed) return m.cycles.fixed;
    return (length >= 1 && length <= 4 ? kBase[length] : 0) + m.cycles.add;
}

// Case-insensitive binary search, which needs set.entries sorted under compareName; it returns
// nullptr when the name is missing or the set is empty.
const Mnemonic* findMnemonic(const InstructionSet& set, std::string_view name) {
    size_t lo = 0, hi = set.count;
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        int c = compareName(set.entries[mid].name, name);
        if (c == 0) return &set.entries[mid];
        if (c < 0) lo = mid + 1;
        else hi = mid;
    }
    return nullptr;
}

// Hands out the whole alias list, including the duplicate codes.
const CondCode* conditionCodes(size_t& count) {
    count = sizeof(kConds) / sizeof(kConds[0]);
    return kConds;
}

// Linear scan that returns the first matching name's code, or -1 for an unknown name.
int findCondition(std::string_view name) {
    for (const CondCode& c : kConds)
        if (compareName(c.name, name) == 0) return c.code;
    return -1;
}

// Codes outside 0..15 print as "?".
const char* conditionName(int code) {
    static const char* const names[16] = {"f",  "lt", "le",  "ule", "ov",  "mi", "eq", "c",
                                          "t",  "ge", "gt",  "ugt", "nov", "pl", "ne", "nc"};
    return (code >= 0 && code < 16) ? names[code] : "?";
}

void adjustOperands(const Mnemonic& m, const Form& form, EncOperand ops[3]) {
    // For the srp family the immediate keeps its top five bits and gains the per-mnemonic srpAdd
    // (0, 2 or 1).
    if (m.flags & kSrp) ops[0].value = int32_t((uint32_t(ops[0].value) & 0xF8u) + m.srpAdd);
    // Forces bit 0 of every pair operand in an Irr, Xrr or XLrr slot: set for lde-family flags
    // (rr4 becomes 0xC5), clear for ldc. DA slots are left alone.
    if (m.flags & (kPairBit0Clear | kPairBit0Set)) {
        for (int i = 0; i < 3; ++i) {
            Opd t = form.opd[i];
            if (t != Opd::Irr && t != Opd::Xrr && t != Opd::XLrr) continue;
            if (m.flags & kPairBit0Set) ops[i].value |= 1;
            else ops[i].value &= ~1;
        }
    }
}

// attr[0] is 0x30 for the one-byte kinds 1 and 2 and 0x10 for the rest. Then 0x20 marks the byte
// that holds a relative displacement: byte 1 for djnz and jr, byte 2 for btjrf/btjrt and
// cpije/cpijne.
void attributes(const Form& form, uint8_t attr[4]) {
    std::memset(attr, 0, 4);
    attr[0] = (form.kind == 1 || form.kind == 2) ? 0x30 : 0x10;
    // Switches on the table opcode, not on the packed byte, so a conditional jr (table 0x0B) is
    // matched even though its first byte carries the condition.
    switch (form.opcode) {
    case 0x0A: case 0x0B: case 0x8B: attr[1] = 0x20; break;
    case 0x37: case 0xC2: case 0xD2: attr[2] = 0x20; break;
    default: break;
    }
}

bool pack(const Form& form, const EncOperand ops[3], Packed& out) {
    // Resets the output first, so a failed pack leaves a zero length and no relocations.
    out = Packed{};
    const KindInfo& ki = kindInfo(form.kind);
    if (!ki.length) return false;
    // Operands are taken as unsigned so negative values pack as their low bits: a displacement of
    // -2 becomes 0xFE.
    const uint32_t A = uint32_t(ops[0].value), B = uint32_t(ops[1].value), C = uint32_t(ops[2].value);
    const uint32_t XA = uint32_t(ops[0].second), XB = uint32_t(ops[1].second);
    auto lo = [](uint32_t v) { return uint8_t(v & 0xFF); };
    auto hi = [](uint32_t v) { return uint8_t((v >> 8) & 0xFF); };
    auto n4 = [](uint32_t v) { return uint32_t(v & 0xF); };
    // Puts a bit number 0..7 into bits 1..3 of the byte, leaving bit 0 for kinds that set it.
    auto bit2 = [](uint32_t b) { return uint32_t((b & 7) << 1); };
    const uint8_t OP = form.opcode;
    uint8_t* o = out.bytes;
    switch (form.kind) {
    case 1: o[0] = OP; break;
    case 2: o[0] = lo(n4(A) * 16 + OP); break;
    case 3: o[0] = OP; o[1] = lo(n4(A) * 16 + n4(B)); break;
    case 4: o[0] = OP; o[1] = lo(n4(B) * 16 + n4(A)); break;
    case 5: case 6: o[0] = OP; o[1] = lo(A); break;
    case 7: o[0] = OP; o[1] = lo(n4(A) * 16 + bit2(XA)); break;
    case 8: o[0] = OP; o[1] = lo(n4(A) * 16 + bit2(XA) + 1); break;
    // These kinds merge the first operand's nibble (register or condition) into the opcode's high
    // half.
    case 9: case 10: case 11: o[0] = lo(n4(A) * 16 + OP); o[1] = lo(B); break;
    case 12: o[0] = lo(n4(B) * 16 + OP); o[1] = lo(A); break;
    case 13: o[0] = OP; o[1] = lo(A); o[2] = lo(B); break;
    case 14: o[0] = OP; o[1] = lo(B); o[2] = lo(A); break;
    case 15: o[0] = OP; o[1] = lo(n4(A) * 16 + bit2(XB)); o[2] = lo(B); break;
    case 16: o[0] = OP; o[1] = lo(n4(B) * 16 + bit2(XA) + 1); o[2] = lo(A); break;
    case 17: o[0] = OP; o[1] = lo(n4(B) * 16 + bit2(XB)); o[2] = lo(A); break;
    case 18: o[0] = OP; o[1] = lo(n4(B) * 16 + n4(A)); o[2] = lo(C); break;
    case 19: o[0] = OP; o[1] = lo(n4(A) * 16 + n4(B)); o[2] = lo(XB); break;
    case 20: o[0] = OP; o[1] = lo(n4(B) * 16 + n4(A)); o[2] = lo(XA); break;
    // The 16-bit address goes out high byte first: 1234H gives 0x12, 0x34.
    case 21: o[0] = OP; o[1] = hi(A); o[2] = lo(A); break;
    case 22: o[0] = lo(n4(A) * 16 + OP); o[1] = hi(B); o[2] = lo(B); break;
    case 23: o[0] = OP; o[1] = lo(n4(A) * 16 + n4(B)); o[2] = lo(XB); o[3] = hi(XB); break;
    case 24: o[0] = OP; o[1] = lo(n4(B) * 16 + n4(A)); o[2] = lo(XA); o[3] = hi(XA); break;
    case 25: o[0] = OP; o[1] = lo(n4(A) * 16); o[2] = lo(B); o[3] = hi(B); break;
    case 26: o[0] = OP; o[1] = lo(n4(B) * 16); o[2] = lo(A); o[3] = hi(A); break;
    case 27: o[0] = OP; o[1] = lo(n4(A) * 16 + 1); o[2] = lo(B); o[3] = hi(B); break;
    case 28: o[0] = OP; o[1] = lo(n4(B) * 16 + 1); o[2] = lo(A); o[3] = hi(A); break;
    // The pair's byte comes first, then the immediate high byte first.
    case 29: o[0] = OP; o[1] = lo(A); o[2] = hi(B); o[3] = lo(B); break;
    case 30: o[0] = OP; o[1] = lo(n4(B) * 16 + bit2(XB) + 1); o[2] = lo(A); break;
    default: return false;
    }
    // The length comes from the kind table, not from the bytes written above.
    out.length = ki.length;
    attributes(form, out.attr);
    out.relocCount = ki.relocCount;
    // Copies the kind's relocation slots (byte offset, operand index, relocation kind) unchanged.
    for (int i = 0; i < ki.relocCount; ++i)
        out.reloc[i] = Reloc{ki.reloc[i].offset, ki.reloc[i].operand, ki.reloc[i].rkind};
    return true;
}

bool encode(const Mnemonic& m, const Form& form, const EncOperand ops[3], Packed& out) {
    // Works on a copy so that the srp and pair-bit adjustments do not change the caller's
    // operands.
    EncOperand copy[3] = {ops[0], ops[1], ops[2]};
    adjustOperands(m, form, copy);
    return pack(form, copy, out);
}

// An unknown name gives nullptr with count 0.
const Form* formsOf(std::string_view name, uint8_t& count) {
    const Mnemonic* m = findMnemonic(kSet, name);
    count = m ? m->formCount : 0;
    return m ? m->forms : nullptr;
}

}  // namespace kor8
