// The text rules run control reads: an instruction split as the skip-chain
// rule compares it, hex addresses as the input boxes take them, paths as the
// project and the editors name one file. Shared by run_control.cpp and
// run_to.cpp only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include "ide/debuginfo/debug_info.h"
#include "ide/link/status.h"

namespace tarvik::run_text {

inline std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

inline std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

inline bool startsWith(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

// A program counter as the messages show it; a failed one (-1) shows as the
// 16 bits it would be.
inline std::string hex4(int pc) {
  char b[16];
  std::snprintf(b, sizeof b, "%04X", pc < 0 ? static_cast<unsigned>(pc) & 0xFFFFu
                                            : static_cast<unsigned>(pc));
  return b;
}

inline std::string timeStamp() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char b[40];
  std::strftime(b, sizeof b, "%Y-%m-%d %I:%M:%S %p", &tm);
  return b;
}

// Paths from the project, the list and the editors name one file however
// their separators and letter case were written.
inline std::string pathKey(const std::string& path) {
  std::string p = path;
  std::replace(p.begin(), p.end(), '\\', '/');
  return upper(std::filesystem::path(p).lexically_normal().string());
}

inline bool lowPowerError(const Status& e) {
  return e.code == LinkError::TargetIdle || e.code == LinkError::TargetInStop;
}

// 0-based editor line of a stop: a macro expansion shows its call.
inline int editorLine(const SourcePlace& p) {
  const int line = p.line > 0 ? p.line : p.callLine;
  return line > 0 ? line - 1 : -1;
}

// An instruction split as the skip-chain rule compares it: mnemonic and two
// operands, upper case, at most 20 characters each.
struct Split {
  std::string mnemonic, op1, op2;
  std::string label;  // the first operand as written (a REF's label)
};

inline Split splitInstruction(const std::string& text) {
  std::string t = text.substr(0, text.find(';'));
  Split s;
  std::string* parts[] = {&s.mnemonic, &s.op1, &s.op2};
  std::size_t k = 0, i = 0;
  while (k < 3) {
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == ',')) ++i;
    if (i >= t.size()) break;
    std::size_t j = i;
    while (j < t.size() && t[j] != ' ' && t[j] != '\t' && t[j] != ',') ++j;
    const std::string token = t.substr(i, std::min<std::size_t>(j - i, 20));
    if (k == 1) s.label = token;
    *parts[k++] = upper(token);
    i = j;
  }
  return s;
}

inline bool isLoadImmediate(const Split& s, bool hl) {
  if (s.mnemonic != "LD" || s.op2.empty() || s.op2[0] != '#') return false;
  return hl ? s.op1 == "HL" : (s.op1 == "EA" || s.op1 == "A");
}

inline std::optional<std::uint32_t> parseHexAddress(const std::string& text) {
  const std::string t = trim(text);
  if (t.empty() || t.size() > 8) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : t) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    v = v * 16 + static_cast<std::uint32_t>(d);
  }
  return v;
}

}  // namespace tarvik::run_text
