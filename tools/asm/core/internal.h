// Internal state of one assembly run (not part of the public interface).
#pragma once

#include <array>
#include <deque>
#include <functional>
#include <tuple>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tools/asm/core/assembler.h"
#include "tools/asm/core/isa.h"
#include "tools/common/objfile.h"
#include "tools/common/textfile.h"

namespace kasm {

// Symbol kinds: the codes the object file's symbol tables carry.
enum Kind : int {
  kSection = kor::obj::kSymSection,
  kMacro = kor::obj::kSymMacro,
  kBitSym = kor::obj::kSymBit,
  kRegSym = kor::obj::kSymRegister,
  kDsLabel = kor::obj::kSymDsLabel,
  kLabel = kor::obj::kSymLabel,
  kEquAbs = kor::obj::kSymEquAbs,
  kEquRel = kor::obj::kSymEquRel,
  kExtern = kor::obj::kSymExtern,
  kVariable = kor::obj::kSymVariable,
};
constexpr int kPublic = kor::obj::kPublicBit;
constexpr int kSymbolSlots = 16384;
constexpr int kMaxSymbols = 8193;
constexpr size_t kSignificant = 31;

struct Symbol {
  std::string name;       // at most 31 characters
  bool used = false;      // slot occupied
  int kind = 0;           // with kPublic
  uint32_t cls = 0;
  int32_t section = 0;
  int32_t value = 0;
  bool definedPass2 = false;
  int usesPass2 = 0;
  bool usedPass1AfterDef = false;
  bool forwardPass1 = false;  // pass-1 value came from a forward reference
  int defPass = 0;            // pass of the last defvar
  int base() const { return kind & ~kPublic; }
};

// Open addressing over kSymbolSlots slots.  A slot holds the index of its symbol and the
// rest of the name's hash value (the bits above the slot number): the hash is weak and
// names of one shape crowd together, so a probe compares those bits first and reads a
// symbol only when they match.  The symbols themselves live in a deque (stable addresses), so a
// run only touches the memory of the symbols it defines.
class SymbolTable {
 public:
  SymbolTable() : index_(kSymbolSlots, kEmpty) {}
  Symbol* find(std::string_view name);
  // nullptr when the name exists already; throws Fatal on overflow.
  Symbol* insert(std::string_view name);
  int count() const { return count_; }
  // The symbols in slot order (the object's public table follows this order).
  template <class F>
  void forEachInSlotOrder(F f) const {
    for (uint32_t e : index_)
      if (e != kEmpty) f(symbols_[e & kIndexMask]);
  }

 private:
  // A slot: the hash bits above the slot number (18) over the symbol's index (14 bits).
  static constexpr uint32_t kIndexBits = 14, kIndexMask = (1u << kIndexBits) - 1, kEmpty = ~0u;
  static_assert(kMaxSymbols < kIndexMask && (1 << kIndexBits) == kSymbolSlots);
  static uint32_t tagOf(uint32_t hash) { return (hash >> kIndexBits) << kIndexBits; }
  std::vector<uint32_t> index_;  // tagOf(hash) | symbol index; kEmpty when free
  std::deque<Symbol> symbols_;
  int count_ = 0;
};

struct Fatal {
  std::string message;
  int status = 1;
};

// Tokens of one line as the reader keeps them.
enum class RK : uint8_t { Tok, Label, PubLabel, Col1, Comma };
// The token's text is a slice of the line ([textOff, textOff + textLen)): the label's name
// without its colons, a string's inside without its quotes; nothing is copied here.
struct RTok {
  RK k = RK::Tok;
  Tok kind = Tok::Name;
  uint16_t off = 0, len = 0;  // span in the line text
  uint32_t textOff = 0, textLen = 0;
  int column = 0;
  std::string_view text(const std::string& line) const { return std::string_view(line).substr(textOff, textLen); }
};

struct Line {
  std::string text;
  // A line holds at most kMaxLineTokens tokens (more is fatal): a fixed array spares the
  // tokenizer a size check and a bounds reload per token.
  static constexpr size_t kMaxLineTokens = 128;
  std::array<RTok, kMaxLineTokens> tokBuf;
  size_t tokCount = 0;
  std::span<const RTok> toks() const { return {tokBuf.data(), tokCount}; }
  std::vector<std::string> unrecognized;  // messages, in order
  bool tooLong = false;
};

// label and name are slices of the line's text (valid while the statement is handled).
struct Stmt {
  bool hasLabel = false, pub = false;
  std::string_view label;
  bool hasName = false, dotted = false;
  std::string_view name;
  std::vector<Token> toks;                 // the operands' tokens, commas left out
  std::vector<TokenList> ops;              // views of toks
  std::vector<std::pair<int, int>> spans;  // text span [begin, end) of each operand
  std::deque<std::string> renamed;         // texts of renamed macro-local labels (tokens view them)
  size_t opsFrom = 0;                      // first token of the operands
};

struct Section {
  std::string name;
  int type = kor::obj::kSecAsk;
  int no = 0;
  bool used = false;
  bool dirty = false;
  uint32_t size = 0;
  uint32_t loc = 0;
  uint32_t origin = 0;
  uint32_t indirOrigin = 0;
};

struct MacroLine {
  std::string text;
  std::vector<std::tuple<int, int, int>> params;  // offset, length, parameter index
};
struct Macro {
  std::string name;
  std::vector<std::string> params;
  std::vector<MacroLine> body;
};
struct Frame {
  int macro = 0;
  size_t next = 0;
  std::vector<std::string> args;  // argument texts
};

struct Reader {
  std::string path;     // as opened
  std::string display;  // base name and extension
  kor::LineReader lines;
  long line = 0;
};

struct CondLevel {
  bool saved;  // state before the if
  bool cond;   // this block's own condition
};

enum class Mode : uint8_t { Source = 0, Location = 1, Value = 2, Code = 3, MacroCall = 4, Cond = 8 };

struct RelocEntry {
  uint32_t kind;
  int offset;
  bool external;
  int32_t target;  // section or external index
  uint8_t low;
};

// Everything one statement produced.
struct Out {
  Mode mode = Mode::Source;
  std::vector<uint8_t> code, attr;
  std::vector<RelocEntry> relocs;
  bool block = false;
  uint32_t blockSize = 0;
  std::vector<uint8_t> fill;
  std::vector<uint8_t> value;        // bytes shown in mode 2
  bool valueRel = false;             // mode 2 value is relocatable
  int valueSection = 0;
  int32_t valueRaw = 0;
  bool showAddress = true;
  uint32_t address = 0;              // address shown (mode 1, 3)
  int depth = 0;                     // mark of modes 4 and 8
  int control = 0;                   // pending control record id (0 none)
  uint32_t controlValue = 0;
  int elemSize = 1;                  // data element size (piece boundaries)
  bool instruction = false;
  bool macroCall = false;
  std::string macroName;
  std::vector<std::vector<uint8_t>> raw;  // raw records (instruction set)
  std::function<void()> compilerRecord;   // compiler debugging record writer

  // Back to the initial state, keeping the buffers' capacity (one Out serves every statement).
  void reset() {
    mode = Mode::Source;
    code.clear();
    attr.clear();
    relocs.clear();
    block = false;
    blockSize = 0;
    fill.clear();
    value.clear();
    valueRel = false;
    valueSection = 0;
    valueRaw = 0;
    showAddress = true;
    address = 0;
    depth = 0;
    control = 0;
    controlValue = 0;
    elemSize = 1;
    instruction = false;
    macroCall = false;
    macroName.clear();
    raw.clear();
    compilerRecord = nullptr;
  }
};

class Assembler;

}  // namespace kasm
