// Internal to the list reader: the assemblers' statement text as far as the reader needs
// it (heads, comments, the directives it acts on), macro bodies as patterns, and what the
// reader keeps of the list's own lines (statements and modules).
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "ide/debuginfo/list_reader.h"

namespace tarvik::listing {

inline constexpr size_t npos = std::string_view::npos;

inline bool IsAlpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
inline bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool IsNameChar(unsigned char c) { return IsAlpha(c) || IsDigit(c); }
inline bool IsHex(unsigned char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline int HexValue(unsigned char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
inline bool IsOperatorChar(unsigned char c) { return c != 0 && std::strchr("+-*/%()[]#@!~^&|<>=", c) != nullptr; }

std::string_view Trim(std::string_view s);

inline std::string_view StripCr(std::string_view s) {
  while (!s.empty() && s.back() == '\r') s.remove_suffix(1);
  return s;
}

// Listed text against source text: a source line ending in a lone CR loses it
// when the list's own CR-LF is read.
inline bool Same(std::string_view listed, std::string_view source) {
  return listed == source || StripCr(listed) == StripCr(source);
}

// The directives the reader acts on, and the symbol kind a label on a
// statement gets from its mnemonic (the watch dialog's numbering; 1 for
// instructions, macro calls and everything else).
enum class Dir : uint8_t {
  kNone, kMacro, kEndm, kInclude, kList, kIf, kIfdef, kIfndef, kElse, kEndif, kOrg, kSection, kGlobal, kBit
};
struct NameInfo {
  Dir dir = Dir::kNone;
  int kind = 1;
};

inline bool NeedsOperands(Dir d) {
  return d == Dir::kMacro || d == Dir::kInclude || d == Dir::kIf || d == Dir::kIfdef || d == Dir::kIfndef ||
         d == Dir::kGlobal;
}

NameInfo Classify(std::string_view name);

// ---- macro bodies as patterns

// A body line with its parameters as wildcards: pieces[0] * pieces[1] * ...
struct Template {
  std::vector<std::string_view> pieces;
};

Template MakeTemplate(std::string_view line, const std::vector<std::string_view>& params);
bool Matches(const Template& t, std::string_view s);

struct MacroDef {
  std::vector<Template> body;
};

// ---- the list's own lines

enum : uint8_t { kNoMark = 0, kCallMark = 1, kCondMark = 2 };

struct Stmt {
  uint32_t textOff = 0;
  uint32_t textLen = 0;
  uint32_t address = 0;
  bool hasAddress = false;
  uint8_t byteCount = 0;
  uint8_t mark = kNoMark;
  uint8_t depth = 0;
  std::array<uint8_t, 4> bytes{};
};

struct Module {
  size_t first = 0, end = 0;  // statement range
  std::string listName;       // from the merged list's " -------  FILE NO #n : name -------"
  std::string sourceName;     // from the heading's "Source File Name : name"
  bool named = false;
};

}  // namespace tarvik::listing
