// Test fixtures: list-file lines in the assemblers' columns, for tests that
// feed the debug-information loader hand-made lists.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace tarvik::fixtures {

// A list line: number, address (none: a line without code), up to four
// bytes, the statement.
inline std::string ListRow(long no, std::optional<std::uint32_t> address, std::vector<int> bytes,
                           const std::string& text) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%5ld  ", no);
  std::string s = buf;
  if (address) {
    std::snprintf(buf, sizeof buf, "%04X  ", static_cast<unsigned>(*address));
    s += buf;
  } else {
    s += "      ";
  }
  for (int b : bytes) {
    std::snprintf(buf, sizeof buf, " %02X", b);
    s += buf;
  }
  if (bytes.size() < 4) s.append(3 * (4 - bytes.size()), ' ');
  return s + text + "\n";
}

}  // namespace tarvik::fixtures
