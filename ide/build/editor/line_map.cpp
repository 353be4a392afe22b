/*
 * Turns debug information into a source window's gutter text: a map from each source line to its
 * line entry, and the address and opcode shown beside it. GutterDigits sizes the column from all
 * texts and GutterLabel pads each text to it.
 */
#include "ide/build/editor/line_map.h"

#include <algorithm>
#include <cstdio>

namespace tarvik::editor {

std::vector<int> BuildLineMap(const DebugInfo& info, const std::string& file, int lineCount) {
  std::vector<int> map(static_cast<std::size_t>(std::max(lineCount, 0)), -1);
  for (const auto& [first, end] : info.FileRanges(file))
    for (int i = first; i < end; ++i) {
      const int s = info.lines()[static_cast<std::size_t>(i)].sourceLine;
      // Source lines count from 1; lines beyond lineCount are skipped, and a later entry for the
      // same line replaces an earlier one.
      if (s >= 1 && s <= lineCount) map[static_cast<std::size_t>(s - 1)] = i;
    }
  return map;
}

GutterText GutterTextOf(const DebugInfo& info, int entry, bool wideAddress) {
  if (entry < 0 || entry >= static_cast<int>(info.lines().size())) return {"      ", "      "};
  const LineEntry& e = info.lines()[static_cast<std::size_t>(entry)];
  char buf[16];
  std::snprintf(buf, sizeof buf, wideAddress ? "%05X" : "%04X", e.address);
  GutterText t{buf, {}};
  // At most 4 bytes: address 0x1A2 with bytes 3E 05 gives "01A2" and "3E05".
  for (int i = 0; i < std::min<int>(e.byteCount, 4); ++i) {
    std::snprintf(buf, sizeof buf, "%02X", e.bytes[static_cast<std::size_t>(i)]);
    t.opcode += buf;
  }
  return t;
}

int AddressColumnWidth(bool wideAddress) { return wideAddress ? 6 : 5; }

int GutterDigits(const std::vector<GutterText>& texts, bool wideAddress) {
  std::size_t longest = 1;
  for (const GutterText& t : texts)
    if (t.opcode.find_first_not_of(' ') != std::string::npos) longest = std::max(longest, t.opcode.size());
  return static_cast<int>(longest) + AddressColumnWidth(wideAddress);
}

std::string GutterLabel(const GutterText& text, int gutterDigits, bool wideAddress) {
  const std::size_t column = static_cast<std::size_t>(AddressColumnWidth(wideAddress));
  std::string s = text.address;
  if (s.size() < column) s.append(column - s.size(), ' ');
  // The opcode is added only when the width leaves room past the address column.
  if (gutterDigits > static_cast<int>(column)) s += text.opcode;
  return s;
}

}  // namespace tarvik::editor
