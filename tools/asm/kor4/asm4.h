// The KOR4 side of the assembler: operand classes, form choice, checks and encoding of
// one instruction statement over the table of table.h, for either core.
//
// Decisions both cores and both passes share:
//   - r is the eight 4-bit registers A..Y.  SB and C only match their own classes (their
//     number 0 would otherwise encode as A); WL is only a pointer (@WL), since its number
//     7 would be cut to YZ's 6 in a pair field.
//   - @r+DA.b: the register must be one of E..Y and is not encoded (the instruction holds
//     no register field); DA is 0..0FH and goes into the low nibble of byte 1 with the
//     bit number, as FB.b's address does.  "@r.b" is the same with DA = 0.
//   - Register-area lookups (rights and widths from the register defined at F00H..FFFH)
//     apply to data operands only: DA, DA.b and FB.b.  Program addresses (jp, jps, jr,
//     call, calls, ljp, lcall, tjp, tcall and the vent targets) are not data, and FC.@r
//     names a cell chosen by the register at run time, so none of them is looked up.
//     Lookups happen in pass 2, when every `reg` of the source is known.
//   - An odd `reg` address clears bit 7 of the width byte also when a width is written:
//     an 8-bit access needs an even address.
//   - A `bit` symbol gets the width byte 10H plus its own bit (1-bit operations on that
//     bit only) and the rights of its optional access word.
//   - A jr out of range keeps its one byte in both passes (error 36 in pass 2 only).
//   - A statement without a matching form keeps its longest length in both passes.
//   - vent0..vent15 emit their two bytes at the location counter like any instruction;
//     the table place is chosen with org.
//   - xch's first operand is A or EA, never a register-area register; its access code is
//     read and write in both cores and never takes effect.
//   - jps: P = (L AND 7000H) + 1000H when (L AND 0FFFH) is 0FFEH or above, and the target
//     must lie in P..P+0FFFH, compared unsigned (a signed compare refuses page 0).  The
//     assembler applies it to the values it knows (offsets within the statement's own
//     section, or absolute addresses); the linker applies the same rule to final addresses
//     through relocation kind 8.
//   - A relocatable or external immediate in kind 12 (cpse r,#imm4; ld r,#imm4) is error
//     41: its value sits in the high nibble, where a one-byte relocation cannot add.
#pragma once

#include <optional>
#include <string>

#include "tools/asm/core/isa.h"
#include "tools/asm/kor4/table.h"

namespace kor4 {

// The KOR4 assemblers' own messages, by their numbers in the KOR4 table (below 41 the
// numbers and texts are the family's).  The instruction set reports those without a kasm88
// counterpart with Services::errorRaw; kor4ErrorNumber maps the canonical ones here.
enum class Kor4Err : int {
    BadOperand = 41,
    InvalidOperandValue = 42,
    TableJumpPlace = 43,                  // "TJP OR TCALL SHOULD LOCATED BETWEEN 20H TO 7FH"
    TableAddressRange = 44,               // "SYMBOL NOT IN VALID ADDRESS RANGE (SHOULD BETWEEN 20H-7FH)"
    OnlyZeroOrOne = 45,                   // "ONLY 0 OR 1 ALLOWED"
    NoMatchMacroArgument = 46,
    OutOfRamRange = 47,
    RamOrgNotDeclared = 48,               // "NOT DECLERED RAM_OGR DIRECTIVE"
    OnlyAddSubtractOnExternal = 49,
    VariableNameUsedForOtherSymbol = 50,
    SetvarOnNonVariable = 51,
    GlobalAndExternal = 52,
    GlobalAndDefvar = 53,
    UndefinedVarSymbol = 54,
    OperandOutOfRange = 55,
    ErrorOrgAddress = 56,
    JpsExternal = 57,                     // "CANNOT USE EXTERNAL SYMBOL IN JPS"
    JpsExpression = 58,                   // "CANNOT USE EXPRESSION IN JPS"
    NewLineBeforeEndOfFile = 59,
    TooManyExternalSymbols = 60,
    TooManyRelocatableSymbols = 61,
    MacroArgumentNull = 62,
    OperandWidth = 63,                    // "ONE OF THE OPERANDS NOT ALLOWED IN 1BIT, 4BIT OR 8BIT OPERATION"
    LineTooLong = 64,
};
inline constexpr Kor4Err kFirstKor4Error = Kor4Err::BadOperand;
inline constexpr Kor4Err kLastKor4Error = Kor4Err::LineTooLong;
constexpr int number(Kor4Err e) { return static_cast<int>(e); }

// Class bits an operand carries after classify() (the core's relocation marks 0x100000,
// 0x200000 and 0x400000 are kept as they are).
enum ClassBits : uint32_t {
    kFitsS4 = 0x1,        // -8..7
    kFitsU4 = 0x2,        // 0..15
    kFitsS8 = 0x4,        // -128..127
    kFitsU8 = 0x8,        // 0..255, or F00H..FFFH (the register area through 8 bits)
    kFits11 = 0x10,       // 0..7FFH
    kFits12 = 0x20,       // 0..0FFFH
    kFits14 = 0x40,       // 0..3FFFH
    kArea = 0x80,         // F00H..FFFH: a register-area address
    kAreaFB = 0x100,      // bit address in FB0H..FBFH or FF0H..FFFH
    kAreaFC = 0x200,      // FC0H..FFFH
    kIndirect = 0x10000,
    kBitOp = 0x20000,
    kImmediate = 0x40000,
    kRegister = 0x800000,      // the operand names a register (identity below)
    kRegIdShift = 24,          // bits 24..27: the register's id (table.h)
};

// What a register or bit defined with `reg`/`bit` carries in its symbol's class bits:
// its rights and width byte.  The register-area names ("0xf80", "0xfb3.2") carry the same.
constexpr uint32_t kSymRead = 0x1000, kSymWrite = 0x2000, kSymDefined = 0x4000;
constexpr uint32_t symbolClass(bool read, bool write, uint8_t width) {
    return kSymDefined | (read ? kSymRead : 0u) | (write ? kSymWrite : 0u) | width;
}
constexpr uint8_t widthOf(uint32_t symCls) { return uint8_t(symCls & 0xFF); }

// Register-area names: "0x%x" of the address, "0x%x.%x" of address and bit number.
std::string areaName(uint32_t address);
std::string areaBitName(uint32_t address, uint32_t bit);

class Isa : public kasm::InstructionSet {
 public:
    // `pageRecords`: accept the savepage / checkpage directives (kasm57).
    Isa(Core core, bool pageRecords) : core_(core), pageRecords_(pageRecords) {}

    int findMnemonic(std::string_view name) const override;
    std::vector<std::string> mnemonicNames() const override;
    std::optional<std::pair<int32_t, uint32_t>> registerName(std::string_view name) const override;
    void classify(kasm::Services& svc, kasm::Operand& op) const override;
    uint32_t assemble(kasm::Services& svc, int index,
                      std::span<const kasm::TokenList> operands) const override;
    uint32_t passOneSize(int index) const override;

    // The `reg` / `bit` directive of the KOR4 assemblers.  `address` is the evaluated
    // first operand; `rest` the operands after it: for `reg` an optional access word
    // ("rw", "r", "w", "wr") and an optional width byte, or the width byte alone; for
    // `bit` an optional access word.  The class carries rights and width (symbolClass);
    // the alias is the register-area name for an address in F00H..FFFH.  Reports errors
    // 4, 8 and 11 through svc.
    std::optional<kasm::RegisterDefinition> registerDirective(
        kasm::Services& svc, bool bit, const kasm::Operand& address,
        std::span<const kasm::TokenList> rest) const override;

    // savepage / checkpage (kasm57 only): no operands, label ignored, records 0x50 / 0x51.
    int findDirective(std::string_view name) const override;
    void directive(kasm::Services& svc, int index,
                   std::span<const kasm::TokenList> operands) const override;

    Core core() const { return core_; }

 private:

    Core core_;
    bool pageRecords_;
};

}  // namespace kor4
