// The text rules the flag code reads, shared by flags.cpp and
// break_runs.cpp only: names without regard to case, hex numbers as typed.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "ide/workspace/ini.h"

namespace tarvik::flag_text {

inline std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Hexadecimal digits only (no prefix or suffix), at most eight.
inline std::optional<std::uint32_t> ParseHex(const std::string& text) {
  const std::string t = Trim(text);
  if (t.empty() || t.size() > 8) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : t) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    const int d = std::isdigit(static_cast<unsigned char>(c))
                      ? c - '0'
                      : std::toupper(static_cast<unsigned char>(c)) - 'A' + 10;
    v = v * 16 + static_cast<std::uint32_t>(d);
  }
  return v;
}

inline std::string Hex2(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02X", v);
  return buf;
}

}  // namespace tarvik::flag_text
