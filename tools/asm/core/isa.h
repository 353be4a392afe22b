// The contract between the assembler core and an instruction set / target.
//
// The core (tools/asm/core) owns everything that is the same for every assembler of the
// family: command line, source reading, tokens, expressions, symbols, sections, directives,
// macros, conditionals, messages, the object file and the list file.  A target supplies
//   - an InstructionSet: mnemonic lookup, register names of the operand grammar, the
//     operand classes, and the encoding of one instruction statement;
//   - a Target description: program texts (banner, usage, version), the message tables,
//     the mapping from the core's error numbers to the target's, and the few switches in
//     which the assemblers of the family differ.
//
// Error numbers.  Everywhere in this interface a message is named by Err / Warn
// (errors.h), whose values are the canonical numbers: those kasm88 uses (1..59; warnings
// 1..4).  The core maps them through Target::errorNumber before counting and printing, so
// one instruction set can serve two targets whose tables are shifted (kasm86 numbers
// 47..59 one lower).  Errors that exist only in one target and have no kasm88 counterpart
// are reported with Services::errorRaw (target number, not mapped).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/asm/core/errors.h"

namespace kasm {

// ---------------------------------------------------------------------------------------
// Tokens
// ---------------------------------------------------------------------------------------

enum class Tok : uint8_t {
  Name,      // mnemonic, directive, register, symbol (also names starting with ? or $)
  Number,    // digits with optional radix suffix; text kept as written
  Char,      // '...' ; text is the inside without the quotes (escapes not yet applied)
  String,    // "..." ; text is the inside without the quotes (escapes not yet applied)
  Float,     // 1e3, 1.5e-2 ; text as written
  Operator,  // + - * / % ( ) [ ] # @ ! ~ ^ & | < > = and == != >= <= << >> && ||
  Dot,       // "."
  Location,  // "$" alone
};

struct Token {
  Tok kind = Tok::Name;
  // As written (see above for strings and characters): a view into the statement's line,
  // valid while the statement is handled.
  std::string_view text;
  int column = 0;    // column of the first character, from 0, tabs every 8

  bool is(Tok k, std::string_view t) const { return kind == k && text == t; }
  bool isOp(std::string_view t) const { return kind == Tok::Operator && text == t; }
};

// One operand of a statement: the tokens between two commas (may be empty).  A view: the
// statement keeps the tokens while it is handled.
using TokenList = std::span<const Token>;

// Case-insensitive ASCII comparison helper for mnemonics, registers, condition codes.
inline bool equalNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Operand values
// ---------------------------------------------------------------------------------------

// Addressing form of an operand, from the core's operand grammar.
enum class Form : uint8_t {
  None,              // operand absent (no tokens)
  Register,          // REG ; REG + expr ; REG - expr        value = register (+/- expr)
  Value,             // expr                                  value
  IndirectRegister,  // @ REG                                 value = register
  IndirectValue,     // @ expr                                value
  Immediate,         // # expr                                value
  Indexed,           // # expr [ REG ]                        value = index register, value2 = offset
  RegisterBit,       // REG . expr                            value = register, value2 = bit number
  ValueBit,          // expr . expr  (also a bit symbol)      value = address, value2 = bit number
  // Only produced when Target::kor4Grammar is set:
  IndirectBit,       // @ REG . expr                          value = register, value2 = bit number
  BitByRegister,     // expr . @ REG                          value = address, value2 = register
};

// Relocation state of an operand's expression part.
enum Reloc : uint8_t { kAbsolute = 0, kRelocatable = 1, kExternal = 2 };

// Marks the core adds to Operand::cls (also stored in the object file's class fields).
constexpr uint32_t kClsRelocatable = 0x100000;
constexpr uint32_t kClsExternal = 0x200000;
constexpr uint32_t kClsHighByte = 0x400000;
// Set by `ram_ds` on the symbols it defines (RAM symbols in the debugging records).
constexpr uint32_t kClsRam = 0x400;

struct Operand {
  Form form = Form::None;
  uint32_t tokenCount = 0;    // tokens in the operand
  uint32_t cls = 0;           // class bits: names' own bits ORed in by the core, then the
                              // instruction set's classify() adds the form/range bits;
                              // the three marks above are set by the core.
  uint8_t reloc = kAbsolute;  // of the expression part (for Indexed: the offset)
  uint8_t lowBeforeHigh = 0;  // low byte of the value before '<' took the high byte
  int32_t section = 0;        // section of a relocatable value; index of an external
  int32_t value = 0;
  int32_t value2 = 0;         // bit number (bit forms) or offset (Indexed)
  bool forward = false;       // an undefined name was met (pass 1: value 0; pass 2: error 2)
  bool registerForward = false;  // the register part (@X, X.b, [X]) was an undefined name
  bool highTaken = false;     // '<' applied (same as cls & kClsHighByte)
  bool hasOperators = false;  // the expression contains an operator token (KOR4 jps check)
};

// What the instruction set may read about a symbol.
struct SymbolInfo {
  int kind = 0;        // symbol kind: 3 section .. 15 variable; 0x8000 = public
  uint32_t cls = 0;    // class bits
  int32_t section = 0; // section number, external index, ...
  int32_t value = 0;
  bool definedInPass2 = false;
};

// ---------------------------------------------------------------------------------------
// Services the core gives an instruction set while one statement is assembled
// ---------------------------------------------------------------------------------------

class Services {
 public:
  virtual ~Services() = default;

  virtual int pass() const = 0;                 // 1 or 2
  virtual uint32_t location() const = 0;        // current section's location counter
                                                // (the statement's own address)
  virtual int currentSection() const = 0;       // section number of the statement
  virtual bool sectionIsFixed(int section) const = 0;  // placed by `org` (labels hold
                                                       // absolute addresses): not movable
  virtual uint32_t romSize() const = 0;

  // Parse and evaluate one operand with the core grammar (the core owns expressions,
  // relocation budget, external checks, forward references), then let the instruction
  // set's classify() add the class bits.  Reports errors through the pending error.
  // An empty token list gives Form::None.
  virtual Operand evaluate(const TokenList& tokens) = 0;

  // Evaluate a plain expression (no addressing-form prefixes); same reporting.
  virtual Operand evaluateExpression(const TokenList& tokens) = 0;

  virtual std::optional<SymbolInfo> findSymbol(std::string_view name) const = 0;

  // Messages.  error() sets the statement's pending error only when none is pending
  // (the rule "most checks only set an error when none is pending"); replaceError()
  // overrides a pending one.  Messages are named by their canonical numbers (see top of file).
  virtual void error(Err e) = 0;
  virtual void replaceError(Err e) = 0;
  virtual void errorRaw(int targetNo) = 0;      // target's own number, not mapped
  virtual bool hasError() const = 0;
  virtual void warning(Warn w) = 0;

  // Output of the statement (pass 2; in pass 1 these calls are accepted and ignored).
  // One attribute byte per code byte.  At most 255 bytes per instruction statement.
  virtual void emit(uint8_t code, uint8_t attribute) = 0;
  // A relocation entry for the field at byteOffset of this statement's bytes, taken from
  // the operand's expression part: nothing when the operand is absolute; record 0x02
  // (section) or 0x03 (external) otherwise.  A kind-1 entry of an operand whose high byte
  // was taken ('<') becomes kind 2 with the remembered low byte.
  virtual void relocate(uint8_t kind, int byteOffset, const Operand& op) = 0;
  // A record written as is into the object stream after this statement's records
  // (KOR4 page records 0x50 / 0x51).
  virtual void rawRecord(std::span<const uint8_t> bytes) = 0;
};

// ---------------------------------------------------------------------------------------
// Instruction set
// ---------------------------------------------------------------------------------------

// What a target's own `reg` / `bit` handling defines (see registerDirective).
struct RegisterDefinition {
  uint32_t cls = 0;     // class bits stored in the symbol (instead of the KOR8 rule)
  std::string alias;    // a second name for the same symbol ("" for none)
};

class InstructionSet {
 public:
  virtual ~InstructionSet() = default;

  // Mnemonic index (>= 0) of a name, compared without regard to case; -1 when the name
  // is not a mnemonic.  Called for every statement: keep it fast.
  virtual int findMnemonic(std::string_view name) const = 0;

  // All mnemonic names (for editors' syntax colouring and for tests).
  virtual std::vector<std::string> mnemonicNames() const = 0;

  // The REG terminal of the operand grammar: when `name` is a register of the target
  // (KOR8: r0..r15, rr0..rr14; compared without case), return its value and own class
  // bits.  Symbols whose class has a bit of Target::registerClassMask are registers too;
  // the core handles those.
  virtual std::optional<std::pair<int32_t, uint32_t>> registerName(std::string_view name) const = 0;

  // Complete the class bits of an evaluated operand from its form, value and the names'
  // own bits already in op.cls (KOR8: the operand class table).  May report errors
  // (register range) through svc.  Called by Services::evaluate and by the directives
  // that store an operand's class (`reg`, `bit`).
  virtual void classify(Services& svc, Operand& op) const = 0;

  // Assemble one instruction statement whose name is mnemonic `index` (from findMnemonic).
  // `operands` are the raw token lists between commas (macro arguments already
  // substituted); an empty list is an absent operand.  The instruction set evaluates them
  // with svc.evaluate() (or reads a condition code name directly from the tokens), checks,
  // and returns the statement's size in bytes; in pass 2 it also calls svc.emit() exactly
  // that many times and svc.relocate() for its fields.  The size must be the same in both
  // passes (the rules of the instruction set ensure that; the core does not re-check).
  virtual uint32_t assemble(Services& svc, int index, std::span<const TokenList> operands) const = 0;

  // The size pass 1 may take for mnemonic `index` without its operands: non-zero only when
  // assemble() in pass 1 would return that size without looking at them (a single
  // possible length).  The core then skips building the operands in pass 1.
  virtual uint32_t passOneSize(int /*index*/) const { return 0; }

  // Optional: a target's own reading of the `reg` / `bit` directives.  `address` is the
  // evaluated first operand, `rest` the operands after it.  Return nullopt (the default)
  // for the KOR8 rule (one optional access word "rw"/"r"/"w"/"wr"; class = the operand's
  // class plus the access bits); otherwise the class to store and an optional alias name,
  // having reported operand errors (4, 8, 11) through svc.  The core still defines the
  // symbol (kind 8 or 7), checks pass 2 (errors 1, 7, 44) and lists the statement.
  virtual std::optional<RegisterDefinition> registerDirective(Services& /*svc*/, bool /*bit*/,
                                                              const Operand& /*address*/,
                                                              std::span<const TokenList> /*rest*/) const {
    return std::nullopt;
  }

  // Optional: directives of the target's own (beside the core's table).  findDirective
  // returns an index (>= 0) for a name, compared without regard to case, or -1 (the
  // default: none).  It is asked only for names that are neither mnemonics nor core
  // directives.  The statement's label is ignored and it is listed without an address
  // or bytes; directive() checks the operands, reports errors through svc and may write
  // records with svc.rawRecord() (kept in pass 2 only).  Such a directive has no size.
  virtual int findDirective(std::string_view /*name*/) const { return -1; }
  virtual void directive(Services& /*svc*/, int /*index*/, std::span<const TokenList> /*operands*/) const {}
};

// ---------------------------------------------------------------------------------------
// Target description
// ---------------------------------------------------------------------------------------

struct Target {
  const char* programName;   // "kasm88": used for messages only (program names lower case)
  const char* banner;        // "KOR8 Assembler Ver. 2.15T(Win32)" (no line end)
  const char* notice;        // the maker's notice line printed after the banner (no "\n")
  const char* versionText;   // full -V output including "\n", e.g. " Version 2.15T(Win32)\n"
  const char* usage;         // usage text, one "%d" for the macro list level default

  // Messages: errorText(n) / warningText(n) with the target's numbers; nullptr = none.
  const char* (*errorText)(int targetNo);
  const char* (*warningText)(int targetNo);
  // Canonical (kasm88) error -> target number (the canonical number for kasm88).
  int (*errorNumber)(Err e);

  // List file and error-information file headings (printf formats, arguments in order:
  // time, banner, rule line, then three times label/base/extension).
  const char* listHeading;
  const char* errInfoHeading;
  const char* errInfoTrailer;  // "Assembly Error Information File: %s\n\n" or a variant

  // Capture-file (-s) formats: "%s%s" file name, "%ld" line.
  const char* captureError;        // " Error %s%s => %ld: "
  const char* captureWarningPass1; // " Warning %s%s => %ld: "
  const char* captureWarningPass2; // " Warning %s%s => %ld: "

  // Operator tokens that may not be applied to an external symbol (pass 2, error 45).
  std::span<const std::string_view> externalForbiddenOps;

  // Directive differences: names (lower case) of table directives this target lacks.
  std::span<const std::string_view> missingDirectives;

  uint32_t registerClassMask;  // class bits that make a symbol a REG terminal (KOR8 0x4)
  bool kor4Grammar;            // accept the @REG.expr and expr.@REG forms
  bool lineTooLongError;       // report the over-long-line error (false: silently cut)
  bool orgBelowPass2Only;      // `org` below the location: error only in pass 2
  const char* extraCharInCharConstant;  // message for '...' of 2+ chars, nullptr = silent

  const InstructionSet* isa;

  // What follows the notice line of the banner (kasm86 prints a single line end).
  const char* bannerTail = "\n\n";
};

}  // namespace kasm
