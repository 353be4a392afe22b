// Decoding KOR8 machine code with the instruction table (table.h), and formatting a
// decoded instruction as assembler text. No dependency on the assembler core.
//
//   kor8::Decoded d;
//   if (kor8::decode(mem + pc, avail, d)) {
//       // d.mnemonic->name, d.length, d.op[i].type / value / second
//       std::string text = kor8::format(d, {.address = pc, .showTargets = true});
//   }
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/asm/kor8/table.h"

namespace kor8 {

// One decoded operand. Values are given as an assembler source would write them, so
// that encoding the decoded instruction again yields the same bytes:
//   r, rr, Ir, Irr, rb, Xr, Xrr, XLrr : value = register address 0xC0..0xCF (a pair
//                                       used by ldc/lde has bit 0 clear: rr4 = 0xC4)
//   R, RR, IR, IRR, Rb                : value = register address 0..0xFF
//   IM                                : value = immediate byte (16-bit for ldw's
//                                       immediate; srp family: the byte & 0xF8)
//   DA                                : value = 16-bit address
//   RA                                : value = signed displacement -128..127
//   cc                                : value = condition code 0..15
//   rb, Rb                            : second = bit number 0..7
//   Xr                                : second = offset 0..255
//   Xrr                               : second = offset -128..127 (sign-extended)
//   XLrr                              : second = offset 0..65535
struct DecodedOperand {
    Opd type = Opd::None;
    int32_t value = 0;
    int32_t second = 0;
};

struct Decoded {
    const Mnemonic* mnemonic = nullptr;
    const Form* form = nullptr;
    uint8_t length = 0;        // 1..4
    uint8_t count = 0;         // operands present
    DecodedOperand op[3];
    uint8_t bytes[4] = {};     // the instruction's bytes

    // Operands in packer form (what pack() needs to reproduce `bytes`).
    void encOperands(EncOperand out[3]) const;
};

// Decodes the instruction at `bytes` (at most `avail` bytes readable). Returns false for
// a byte sequence that is no instruction of the set or is cut short by `avail`; `out` is
// then reset. When several table rows give the same bytes, the row that can express every
// byte value is chosen (for example "R, R" rather than "r, R"; "jp DA" rather than
// "jp t, DA").
bool decode(const InstructionSet& set, const uint8_t* bytes, size_t avail, Decoded& out);
inline bool decode(const uint8_t* bytes, size_t avail, Decoded& out) {
    return decode(kor8Set(), bytes, avail, out);
}

// Target address of a relative operand: address + length + displacement (16 bits).
uint32_t relativeTarget(const Decoded& d, uint32_t address);

struct FormatOptions {
    uint32_t address = 0;        // the instruction's address (for showTargets)
    bool showTargets = false;    // relative operands as target "1234H" instead of the
                                 // displacement (the displacement re-assembles exactly)
    bool upperCase = false;      // mnemonic and register names in upper case
};

// Assembler text, e.g. "ld r1, r2", "add 30H, #05H", "jp c, 1234H", "ldc r1, #12H[rr4]",
// "btjrf 5, r2.3". Register addresses 0xC0..0xCF in R positions print as working
// registers (r1 / rr4) because the assembler refuses them as plain addresses; numbers
// are hexadecimal with an H suffix (a leading 0 when they begin with a letter).
std::string format(const Decoded& d, const FormatOptions& opt = {});

}  // namespace kor8
