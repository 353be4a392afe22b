/*
 * Text helpers shared by the debug views: fixed-width upper-case hex, hex parsing, the ASCII
 * column and nibble swap. It also holds the per-view table of desktop key, default dock panel,
 * View menu item and message name, indexed by ViewKind and read through Info.
 */
#include "ide/views/view_common.h"

#include <algorithm>
#include <cstring>

#include "ide/session/command_table.h"

namespace tarvik {

std::string HexDigits(std::uint32_t value, int digits) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s(static_cast<std::size_t>(digits), '0');
  // Digits are filled from the right, four bits at a time, so higher digits are dropped:
  // HexDigits(0x12345, 4) gives "2345".
  for (int i = digits - 1; i >= 0; --i, value >>= 4) s[static_cast<std::size_t>(i)] = kDigits[value & 15];
  return s;
}

std::string HexAddress(std::uint32_t address, bool wide) { return HexDigits(address, wide ? 5 : 4); }

std::string HexByte(std::uint8_t value) { return HexDigits(value, 2); }

std::optional<std::uint32_t> ParseHex(std::string_view text, std::size_t maxDigits) {
  // Eight hex digits fill a uint32 exactly, so the shift below cannot lose bits. A text longer
  // than maxDigits is rejected rather than cut.
  if (text.empty() || text.size() > maxDigits || text.size() > 8) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : text) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else return std::nullopt;
    v = (v << 4) | static_cast<std::uint32_t>(d);
  }
  return v;
}

char AsciiChar(std::uint8_t byte) {
  // 127 counts as printable here, along with 32 to 126.
  return byte >= 32 && byte <= 127 ? static_cast<char>(byte) : '.';
}

std::string AsciiColumn(std::string_view chars) {
  // For example, 12 characters give the first 8, one blank, then the last 4. Characters past 16
  // are dropped.
  chars = chars.substr(0, 16);
  if (chars.size() <= 8) return std::string(chars);
  return std::string(chars.substr(0, 8)) + " " + std::string(chars.substr(8));
}

char AsciiOfText(std::string_view valueText) {
  auto v = ParseHex(valueText, 2);
  return v ? AsciiChar(static_cast<std::uint8_t>(*v)) : '.';
}

std::string SwapNibbles(const std::string& cell) {
  // "xx" and any text that is not exactly two characters are returned as they are.
  if (cell.size() != 2 || cell == kUnreadable) return cell;
  return std::string{cell[1], cell[0]};
}

bool ChangeMarks::Update(std::size_t i, bool changed) {
  // An index past the marks stores nothing and reports not red.
  if (i >= marks_.size()) return false;
  marks_[i] = changed ? 1 : 0;
  return changed;
}

namespace {

struct ViewInfo {
  const char* key;
  int panel;
  const char* menuItem;  // the command table's id of its View item
  const char* name;
};

// Indexed by ViewKind.
constexpr std::array<ViewInfo, kViewKinds> kInfo = {{
    {"WatchWnd", kDockBottom, cmd::kWatch, "watch"},
    {"WorkingWnd", kDockLeft, cmd::kWorkingRegisters, "working registers"},
    {"SystemWnd", kDockBottom, cmd::kSystemRegisters, "system registers"},
    {"ControlWnd", kDockBottom, cmd::kControlRegisters, "control registers"},
    {"StackWnd", kDockLeft, cmd::kStackRegisters, "stack"},
    {"MemoryWnd", kDockBottom, cmd::kMemory, "memory"},
    {"DisasmWnd", kDockRight, cmd::kDisassembly, "disassembly"},
    {"HistoryWnd", kDockBottom, cmd::kRunHistory, "run history"},
}};

const ViewInfo& Info(ViewKind kind) {
  const int i = static_cast<int>(kind);
  // An out-of-range kind falls back to entry 0, the watch view, instead of reading outside the
  // table.
  return kInfo[static_cast<std::size_t>(i >= 0 && i < kViewKinds ? i : 0)];
}

}  // namespace

int DefaultDockPanel(ViewKind kind) { return Info(kind).panel; }
const char* DesktopKey(ViewKind kind) { return Info(kind).key; }
std::string BoundsKey(ViewKind kind, std::string_view side) {
  return std::string(Info(kind).key) + std::string(side);
}
const char* ViewMenuItem(ViewKind kind) { return Info(kind).menuItem; }
const char* ViewName(ViewKind kind) { return Info(kind).name; }

int DesktopIndex(ViewKind kind) {
  // A linear search for the view's key in kDesktopWindowNames. -1 when the key is not among them.
  const char* key = DesktopKey(kind);
  for (int i = 0; i < kDesktopWindowCount; ++i)
    if (std::strcmp(kDesktopWindowNames[static_cast<std::size_t>(i)], key) == 0) return i;
  return -1;
}

}  // namespace tarvik
