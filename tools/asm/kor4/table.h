// The KOR4 instruction set as one table for both cores (57 and 56).
//
// Every form row carries the opcode bytes and the encoding kind of each core side by
// side, so the two assemblers share one layout and one encoder and their differences are
// visible in the rows themselves.  No dependency on the assembler core.
//
//   Mnemonic — name, access code of each operand per core, operand count, length set,
//              the special checks it needs, its cycle count, and its forms (tried in order)
//   Form     — opcode bytes and kind per core, the operand classes, and whether kasm56
//              tries it after the others
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kor4 {

enum class Core : uint8_t { K57 = 0, K56 = 1 };

// Operand classes of the instruction forms.
enum class Cls : uint8_t {
    None,
    A, EA, SB, C,     // that register
    r,                // a 4-bit register A, E, L, H, X, W, Z, Y
    rp,               // r': a 4-bit register other than A
    rr,               // a pair with a pair field: EA, HL, WX, YZ (WL only as @WL)
    rrp,              // rr': HL, WX or YZ
    IHL, IWX, IEA,    // that indirect register
    Irr,              // @HL, @WX or @WL
    Imm4,             // #-8..15
    Imm8,             // #-128..4095 (low 8 bits used)
    n,                // 0..15
    DA,               // 00H..FFH or F00H..FFFH
    ADR,              // program address
    rel,              // relative target of jr
    DAb,              // memory bit outside FB0H-FBFH / FF0H-FFFH
    FBb,              // memory bit inside FB0H-FBFH / FF0H-FFFH
    FCr,              // FC0H..FFFH . @r'
    IrDAb,            // @r'+DA.b
};

// Register table of the operand grammar.  `id` is what the assembler's REG terminal
// returns as the value (unique per name); `number` goes into the encodings.
enum class RegKind : uint8_t { Acc, Reg4, ExtAcc, Pair, PointerPair, StackBank, Carry };
struct Register {
    const char* name;
    uint8_t id;
    uint8_t number;
    RegKind kind;
};
const Register* findRegister(std::string_view name);  // case-insensitive; nullptr if none
const Register* registerById(int id);                 // nullptr if none

// Access codes.
constexpr uint8_t kRead = 0x10, kWrite = 0x20, kReadWrite = 0x30, kNoCheck = 0xFF;

// Checks some mnemonics make before their forms are matched.
enum class Special : uint8_t {
    None, Srb, Ref, TableJump, Jp, LongJp, Calls, Jps, Jr, Vent,
};

struct Form {
    uint8_t op[2][2];  // [core][byte]: opcode bytes (byte 1 unused by one-byte kinds)
    uint8_t kind[2];   // [core]: encoding kind 1..21
    Cls opd[3];
    bool late56;       // kasm56 tries this form after the others of its mnemonic

    int operandCount() const {
        return opd[0] == Cls::None ? 0 : opd[1] == Cls::None ? 1 : opd[2] == Cls::None ? 2 : 3;
    }
};

struct Mnemonic {
    const char* name;        // lower case, at most 7 characters
    uint8_t access[2][3];    // [core][operand]
    uint8_t operandCount;
    uint8_t lengthSet;       // 1 one byte, 2 two bytes, 4 three bytes
    Special special;
    uint8_t cycles;          // of every form on both cores; 0: one per byte
    uint8_t formCount;
    const Form* forms;

    bool hasSingleLength() const { return lengthSet && !(lengthSet & (lengthSet - 1)); }
    int maxLength() const { return (lengthSet & 4) ? 3 : (lengthSet & 2) ? 2 : (lengthSet & 1) ? 1 : 0; }
};

// Length of an encoding kind: 1 to 5 one byte, 6 to 18 and 20 two, 19 and 21 three.
int kindLength(int kind);

// Cycle count of `m` in a form of `length` bytes.
inline int cyclesOf(const Mnemonic& m, int length) { return m.cycles ? m.cycles : length; }

// The 69 entries (vent0..vent15 are one entry each), sorted by name.
const Mnemonic* entries(size_t& count);
const Mnemonic* findMnemonic(std::string_view name);  // case-insensitive; nullptr if none

// The forms of `m` in the order `core` tries them.
int formOrder(const Mnemonic& m, Core core, const Form* out[], int max);

// ---- Packing -------------------------------------------------------------------------
// Operand values as the encoder needs them: the register's encoding number for register
// classes (for Irr the pair's number), the value for value classes, the displacement for
// rel; `bit` is the bit number of bit classes; for FCr and IrDAb `value` is the address
// (FCr) or the offset (IrDAb).
struct EncOperand {
    int32_t value = 0;
    int32_t bit = 0;
};

struct Reloc {
    uint8_t offset;   // byte of the instruction
    uint8_t operand;  // operand the value comes from
    uint8_t rkind;    // relocation kind of the object format
};

struct Packed {
    uint8_t length = 0;
    uint8_t bytes[3] = {};
    uint8_t attr[3] = {};
    uint8_t relocCount = 0;
    Reloc reloc[1] = {};
};

// Packs form `f` of `m` for `core`.  Values are cut to their fields.  False only for an
// unknown encoding kind.
bool pack(const Mnemonic& m, const Form& f, Core core, const EncOperand ops[3], Packed& out);

}  // namespace kor4
