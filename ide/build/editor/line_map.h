// The line map of an editor window (each text line's entry of the debug
// information's line table, or -1) and the address gutter's texts.
#pragma once

#include <string>
#include <vector>

#include "ide/debuginfo/debug_info.h"

namespace tarvik::editor {

// For a file of `lineCount` lines: every line -1, then each line-table entry
// of the file whose source line lies in 1..lineCount sets its line (a later
// entry replaces an earlier one).
std::vector<int> BuildLineMap(const DebugInfo& info, const std::string& file, int lineCount);

// One line's gutter texts: the address (4 hexadecimal digits, 5 with wide
// program addresses) and the opcode (the entry's bytes without separators).
// A line without an entry has six blanks in each.
struct GutterText {
  std::string address;
  std::string opcode;
};
GutterText GutterTextOf(const DebugInfo& info, int entry, bool wideAddress);

// The gutter's width in digits: the longest opcode text (at least 1) plus the
// address column (5, or 6 with wide addresses so a blank still parts them).
int AddressColumnWidth(bool wideAddress);
int GutterDigits(const std::vector<GutterText>& texts, bool wideAddress);

// What the gutter shows for a line: the address padded to its column and the
// opcode, or only the padded address when the gutter is no wider than that
// column.
std::string GutterLabel(const GutterText& text, int gutterDigits, bool wideAddress);

// The gutter's layout in pixels: with no session or "ViewAddr" off 42 pixels
// and no address texts; otherwise the address column's width in digits.
inline constexpr int kPlainGutterWidth = 42;
inline constexpr int kMarkColumnsWidth = 26;  // the break and trigger/stop columns

}  // namespace tarvik::editor
