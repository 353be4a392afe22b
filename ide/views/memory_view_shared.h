// What the memory view's files share: the read size, the cells of a row, and
// how the dialogs' fields are trimmed.
#pragma once

#include <cstddef>
#include <string>

namespace tarvik::memory_view_detail {

inline constexpr std::size_t kReadBlock = 240;  // bytes per memory read
inline constexpr int kCells = 16;

// Blanks and tabs only: a line end in a field is not taken away.
inline std::string TrimBlanks(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

}  // namespace tarvik::memory_view_detail
