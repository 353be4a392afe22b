// Expressions on the watch list ("Add Expression..."): what the user types is
// read by the assembler's own operator rules over the program's symbols (the
// debug information's values), the device's registers (their current values),
// "[name]" (the byte of memory at a symbol's address) and "$" (the program
// counter of the stop).
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarvik {

// A value read for an expression, or why there is none.
struct WatchRead {
  bool ok = false;
  std::uint32_t value = 0;
  std::string why;
};

// Where the names of an expression get their values.
class WatchNames {
 public:
  virtual ~WatchNames() = default;
  // The debug information's value text of a symbol (hexadecimal); nullopt when unknown.
  virtual std::optional<std::string> SymbolText(const std::string& name) const = 0;
  // Whether the device has a register of that name.
  virtual bool IsRegister(const std::string& name) const = 0;
  // The register's current value.
  virtual WatchRead ReadRegister(const std::string& name) = 0;
  // One byte of memory.
  virtual WatchRead ReadByte(std::uint32_t address) = 0;
  // The program counter of the stop ("$").
  virtual std::uint32_t Pc() const = 0;
};

struct WatchExpressionValue {
  bool ok = false;
  std::uint32_t value = 0;
  std::string error;  // why the expression was refused
  int column = -1;    // where (from 0); -1 when the fault has no one place

  // "column 5: MISSING ')'" or the bare reason.
  std::string Reason() const;
  // What the watch cell shows: the value in hexadecimal (2, 4 or 8 digits as
  // it needs), or "?" and the reason.
  std::string CellText() const;
};

// Evaluates `text`, reading registers and memory through `names`. A device
// register wins over a symbol of the same name (the assembler reserves
// register names too).
WatchExpressionValue EvaluateWatchExpression(const std::string& text, WatchNames& names);
// The checks that need no target: the syntax, and that every name is a known
// symbol or register; nothing is read (names count as 0).
WatchExpressionValue CheckWatchExpression(const std::string& text, const WatchNames& names);

class IniFile;
struct WatchItem;
// The expressions of a watch list file or project: [WatchExpressions], one
// "place,text" entry each, apart from the fixed [WatchInfo] records (which an
// older reader reads alone). Reading puts them back at their places among
// `items` (`names` holds the names taken, expressions as "=text"); writing
// returns the fixed records, in order, for [WatchInfo].
void ReadExpressionSection(const IniFile& f, std::vector<WatchItem>& items, std::set<std::string>& names,
                           std::vector<std::string>& problems);
std::vector<WatchItem> WriteExpressionSection(IniFile& f, const std::vector<WatchItem>& all);

}  // namespace tarvik
