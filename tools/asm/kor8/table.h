// The KOR8 instruction set as one table.
//
// The assembler encodes from these rows, and the decoder (decode.h) reads them back, so
// the simulator, the disassembly and the assembler can never disagree about an opcode.
// This header and table.cpp have no dependency on the assembler core.
//
// Layout:
//   InstructionSet  — the mnemonic entries of one core variant, sorted by name
//   Mnemonic        — name, index, operand access, operand count, length set, special
//                     behaviour flags, cycle count, and its forms (tried in order)
//   Form            — opcode byte, encoding kind (1..30) and three operand types; the
//                     operand class masks are derived from the types (maskOf)
//
// A reduced variant reuses the Form arrays of this table (formsOf) and builds its own
// Mnemonic entries and InstructionSet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kor8 {

// ---- Operand class bits -------------------------------------------------------------
// Computed for every operand (and stored as a symbol's class). Matching a form compares
// only the bits outside kIgnoredBits.
enum ClassBits : uint32_t {
    kWriteOnly = 0x1,        // register symbol with mode "w"
    kReadOnly = 0x2,         // register symbol with mode "r"
    kWorkReg = 0x4,          // working register field (r, rr, @r, @rr, r.b, indexed)
    kPair = 0x8,             // register pair
    kEven = 0x10,            // value is even
    kFitsS8 = 0x20,          // -128..127
    kFitsU8 = 0x40,          // 0..255
    kFits16 = 0x80,          // -32768..65535
    kBitNo = 0x200,          // bit number 0..7
    kRamSym = 0x400,         // RAM symbol
    kRegAddr = 0x800,        // 0..0xBF or 0xD0..0xFF
    kIdx8 = 0x1000,          // indexed, 8-bit offset
    kIdxWork = 0x2000,       // indexed by a working register
    kIdx16 = 0x4000,         // indexed, 16-bit offset
    kIndirect = 0x10000,
    kBitOp = 0x20000,
    kImmediate = 0x40000,
    kIndexed = 0x80000,
    kRelocatable = 0x100000,
    kExternal = 0x200000,
    kHighByte = 0x400000,
};

constexpr uint32_t kIgnoredBits = kWriteOnly | kReadOnly | kEven | kFitsS8 | kFitsU8 | kFits16 |
                                  kRamSym | kRegAddr | kRelocatable | kExternal | kHighByte;
// Class (and mask) of an absent operand.
constexpr uint32_t kAbsent = 0xFFFFFFFFu;

// True when an operand of class `cls` fits a form operand of mask `mask`.
constexpr bool classMatches(uint32_t cls, uint32_t mask) {
    return (cls & ~kIgnoredBits) == (mask & ~kIgnoredBits);
}

// The range bits a plain value carries: kRegAddr, kFitsU8, kFitsS8, kFits16, kEven.
uint32_t rangeBits(int32_t value);

// ---- Operand types of a form --------------------------------------------------------
// Names follow the usual notation: r working register, rr pair, R register address,
// RR even register address, I.. indirect (@), IM immediate, rb/Rb bit operands, DA 16-bit
// address, RA relative target, cc condition code, Xr x[r], Xrr x[rr] (8-bit offset),
// XLrr xl[rr] (16-bit offset).
enum class Opd : uint8_t {
    None, r, rr, R, RR, Ir, Irr, IR, IRR, IM, rb, Rb, DA, RA, cc, Xr, Xrr, XLrr,
};

// Class mask of an operand type (kAbsent for None).
constexpr uint32_t maskOf(Opd t) {
    switch (t) {
    case Opd::None: return kAbsent;
    case Opd::r: return kWorkReg;
    case Opd::rr: return kWorkReg | kPair;
    case Opd::R: return kRegAddr;
    case Opd::RR: return kRegAddr | kEven;
    case Opd::Ir: return kIndirect | kWorkReg;
    case Opd::Irr: return kIndirect | kWorkReg | kPair;
    case Opd::IR: return kIndirect | kRegAddr;
    case Opd::IRR: return kIndirect | kRegAddr | kEven;
    case Opd::IM: return kImmediate;
    case Opd::rb: return kBitOp | kBitNo | kWorkReg;
    case Opd::Rb: return kBitOp | kBitNo | kFitsU8;
    case Opd::DA: return kFits16;
    case Opd::RA: return kFitsS8;
    case Opd::cc: return kFitsU8;
    case Opd::Xr: return kIndexed | kIdxWork | kWorkReg;
    case Opd::Xrr: return kIndexed | kIdx8 | kWorkReg | kPair;
    case Opd::XLrr: return kIndexed | kIdx16 | kWorkReg | kPair;
    }
    return kAbsent;
}

// Operand types that name a plain register address: such an operand must lie in
// 0..0xBF or 0xD0..0xFF (a working register must use the working-register form).
constexpr bool isRegAddrType(Opd t) {
    return t == Opd::R || t == Opd::RR || t == Opd::IR || t == Opd::IRR || t == Opd::Rb;
}

// ---- Forms and encoding kinds -------------------------------------------------------
struct Form {
    uint8_t opcode;   // for nibble kinds (see kindHasRegNibble) the high nibble is 0
    uint8_t kind;     // encoding kind 1..30
    Opd opd[3];       // operand types, Opd::None when absent
    constexpr uint32_t mask(int i) const { return maskOf(opd[i]); }
    constexpr int operandCount() const {
        return opd[0] == Opd::None ? 0 : opd[1] == Opd::None ? 1 : opd[2] == Opd::None ? 2 : 3;
    }
};

// Where an encoding kind asks for a relocation entry: byte `offset` of the code, taken
// from operand `operand`, relocation kind `rkind` (1 byte, 4 two bytes low first, 18 two
// bytes high first). A kind-1 entry becomes kind 2 for an operand whose high byte was taken.
struct RelocSlot {
    uint8_t offset;
    uint8_t operand;
    uint8_t rkind;
};

struct KindInfo {
    uint8_t length;          // 0 for an unknown kind
    bool regNibble;          // the first operand's (or, kind 12, second's) 4-bit value goes
                             // into the high nibble of the opcode byte
    uint8_t relocCount;
    RelocSlot reloc[2];
};

// Description of encoding kind 1..30 (length 0 for anything else).
const KindInfo& kindInfo(int kind);
inline int kindLength(int kind) { return kindInfo(kind).length; }
inline bool kindHasRegNibble(int kind) { return kindInfo(kind).regNibble; }

// ---- Mnemonic entries ---------------------------------------------------------------
enum Access : uint8_t { kAccRW = 0, kAccWrite = 1, kAccRead = 2, kAccNone = 255 };

// Special behaviour of a mnemonic (bits of Mnemonic::flags).
enum MnemonicFlags : uint16_t {
    kFlagsDestCheck = 0x1,    // a non-immediate first operand 0xD5 (flags) is an error
    kPairBit0Clear = 0x2,     // pair in indirect/indexed form gets bit 0 cleared (ldc..)
    kPairBit0Set = 0x4,       // ... bit 0 set (lde..)
    kNoLongIndexRR0 = 0x8,    // xl[rr0] refused
    kSrp = 0x10,              // immediate becomes value & 0xF8, plus srpAdd
    kCondFirst = 0x20,        // with two operands the first is a condition code
    kRelative = 0x40,         // has a relative target operand (relOperand)
    kDispCheck = 0x80,        // an absolute displacement must fit -128..127 (every
                              // relative mnemonic: a wider value would be cut silently)
    kOptionalFirst = 0x100,   // accepts operandCount - 1 operands too (jp, jr)
    kRTriesFirst = 0x200,     // documents that "R, r" is tried before "r, R"
};

// Cycles of a mnemonic's forms: the base of the form's length (4, 6, 10, 12 for one to four
// bytes) plus `add`, or `fixed` whatever the length when that is not 0. A taken branch costs
// more at run time; these are the counts of the instruction itself.
struct Cycles {
    uint8_t add;
    uint8_t fixed;
};

struct Mnemonic {
    const char* name;        // lower case, at most 7 characters
    uint8_t index;           // the mnemonic's number within its set
    uint8_t access[2];       // Access of first and second operand
    uint8_t operandCount;    // operands required (jp/jr: the larger count)
    uint8_t lengthSet;       // bit 0 = 1 byte, bit 1 = 2, bit 2 = 3, bit 3 = 4
    uint16_t flags;          // MnemonicFlags
    int8_t relOperand;       // index of the relative target operand; -1 = the last one
    uint8_t relLength;       // instruction length the displacement is counted from
    uint8_t srpAdd;          // added after masking for kSrp mnemonics
    Cycles cycles;
    uint8_t formCount;
    const Form* forms;

    bool hasSingleLength() const { return lengthSet && !(lengthSet & (lengthSet - 1)); }
    int maxLength() const {
        for (int n = 4; n >= 1; --n)
            if (lengthSet & (1u << (n - 1))) return n;
        return 0;
    }
    int minLength() const {
        for (int n = 1; n <= 4; ++n)
            if (lengthSet & (1u << (n - 1))) return n;
        return 0;
    }
};

struct InstructionSet {
    const char* name;            // "KOR8"
    const Mnemonic* entries;     // sorted by name (case-insensitive)
    size_t count;
    bool regAddrClass;           // values carry kRegAddr (a reduced variant may not)
};

// The full KOR8 set (78 entries).
const InstructionSet& kor8Set();

// Case-insensitive lookup; nullptr when unknown.
const Mnemonic* findMnemonic(const InstructionSet& set, std::string_view name);
inline const Mnemonic* findMnemonic(std::string_view name) { return findMnemonic(kor8Set(), name); }

// Cycle count of `m` in a form of `length` bytes (1..4), and in form `form`.
int cyclesOf(const Mnemonic& m, int length);
inline int cyclesOf(const Mnemonic& m, const Form& form) { return cyclesOf(m, kindLength(form.kind)); }

// ---- Condition codes ----------------------------------------------------------------
struct CondCode {
    const char* name;
    uint8_t code;
};
// All 20 names in table order.
const CondCode* conditionCodes(size_t& count);
// Code 0..15 of a condition name (case-insensitive), or -1.
int findCondition(std::string_view name);
// The preferred name of a code 0..15 ("f", "lt", ..., "eq", "c", ..., "ne", "nc").
const char* conditionName(int code);

// ---- Packing ------------------------------------------------------------------------
// One operand as the packer sees it: `value` (register address, immediate, address,
// displacement or condition code) and `second` (bit number or index offset).
struct EncOperand {
    int32_t value = 0;
    int32_t second = 0;
};

struct Reloc {
    uint8_t offset;    // byte of the code the entry patches
    uint8_t operand;   // operand (0..2) the value comes from
    uint8_t rkind;     // 1, 4 or 18 (the caller turns 1 into 2 for a high-byte operand)
};

struct Packed {
    uint8_t length = 0;
    uint8_t bytes[4] = {};
    uint8_t attr[4] = {};
    uint8_t relocCount = 0;
    Reloc reloc[2] = {};
};

// Packs a form with operand values already adjusted (see adjustOperands). Values are
// truncated to their fields; the result is false only for an unknown encoding kind.
bool pack(const Form& form, const EncOperand ops[3], Packed& out);

// Applies the value changes a mnemonic makes before packing (srp masking and offset,
// ldc/lde pair bit 0) for the chosen form.
void adjustOperands(const Mnemonic& m, const Form& form, EncOperand ops[3]);

// adjustOperands on a copy, then pack: the bytes of `m` in form `form` with operands as
// written in source (or as decode() gives them).
bool encode(const Mnemonic& m, const Form& form, const EncOperand ops[3], Packed& out);

// Attribute bytes of an instruction: 0x30 on the first byte of a one-byte encoding,
// 0x10 otherwise, 0x20 on a relative displacement byte, 0 elsewhere.
void attributes(const Form& form, uint8_t attr[4]);

// The Form arrays of one mnemonic of the full set (for variants that share them). The
// immediate form of `call` is its last row, so a variant without it takes count - 1 rows.
const Form* formsOf(std::string_view name, uint8_t& count);

}  // namespace kor8
