// What every debug view shares: how addresses and bytes are written, the
// ASCII column, nibble swap, the red marks of values that changed at a stop,
// the dock codes with each view's default panel and its desktop keys.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ide/views/view_context.h"

namespace tarvik {

// A value that could not be read.
inline constexpr const char* kUnreadable = "xx";

// Upper-case hexadecimal with a fixed number of digits (the value is cut to them).
std::string HexDigits(std::uint32_t value, int digits);
// 4 digits, or 5 when `wide` (program addresses and the PC of the 24-bit model).
std::string HexAddress(std::uint32_t address, bool wide = false);
// 2 digits.
std::string HexByte(std::uint8_t value);

// A whole text of hexadecimal digits (at most maxDigits, when given); nullopt
// for an empty text, any other character, or too many digits.
std::optional<std::uint32_t> ParseHex(std::string_view text, std::size_t maxDigits = 8);

// The character an ASCII column shows for a byte: itself for 32 to 127, else '.'.
char AsciiChar(std::uint8_t byte);
// Up to 16 characters as two groups of 8 separated by one blank (the blank
// only when there is a second group).
std::string AsciiColumn(std::string_view chars);
// The ASCII character of a shown value text ("3F", "7"); '.' for "xx".
char AsciiOfText(std::string_view valueText);

// Exchanges the two digits of a shown byte ("A5" -> "5A"); other texts stay.
std::string SwapNibbles(const std::string& cell);

// Red marks: a value that changed at the last stop is drawn red until the
// next stop at which it does not change. One mark per value.
class ChangeMarks {
 public:
  void Reset(std::size_t count) { marks_.assign(count, 0); }
  std::size_t size() const { return marks_.size(); }
  // The refresh's verdict for value i; returns whether it is red now.
  bool Update(std::size_t i, bool changed);
  bool red(std::size_t i) const { return i < marks_.size() && marks_[i]; }
  void Clear() { std::fill(marks_.begin(), marks_.end(), 0); }

 private:
  std::vector<std::uint8_t> marks_;
};

// Where a view is: kept per view in the project's desktop information.
enum DockCode : int {
  kDockClosed = 0,
  kDockLeft = 1,
  kDockRight = 2,
  kDockBottom = 3,
  kDockFloating = 4,
};

// The panel a view docks into when its code is not 1 to 3 and "DockFlag" is on.
int DefaultDockPanel(ViewKind kind);

// "WatchWnd", "WorkingWnd", ... and the floating bounds keys "WatchWndLeft",
// "WatchWndTop", "WatchWndRight", "WatchWndBottom".
const char* DesktopKey(ViewKind kind);
std::string BoundsKey(ViewKind kind, std::string_view side);  // side "Left", "Top", "Right", "Bottom"
// Index of the view's entries in DesktopLayout (the project file's order).
int DesktopIndex(ViewKind kind);

// The views in the order ReopenViews opens them.
inline constexpr std::array<ViewKind, kViewKinds> kReopenOrder = {
    ViewKind::Watch,  ViewKind::Working, ViewKind::Stack,   ViewKind::System,
    ViewKind::Control, ViewKind::Memory, ViewKind::History, ViewKind::Disasm};

// The views in the order a stop refreshes them; the run history comes last.
inline constexpr std::array<ViewKind, kViewKinds> kRefreshOrder = {
    ViewKind::Disasm, ViewKind::Watch,  ViewKind::Working, ViewKind::System,
    ViewKind::Control, ViewKind::Stack, ViewKind::Memory,  ViewKind::History};

// The View menu item of each view ("Watch1", "WorkingRegisters1", ...).
const char* ViewMenuItem(ViewKind kind);
// A name for messages and logs ("watch", "memory", ...).
const char* ViewName(ViewKind kind);

}  // namespace tarvik
