// The source-scan expression evaluator: decides IF blocks and the values of
// EQU and DEFVAR while the include tree is built from the sources. It is a
// small text-rewriting evaluator with its own operator priorities (`*` before
// `/`, `+` before `-`), deliberately not the assemblers' grammar.
//
// Limits: any number of tokens of any length are taken; names are compared in
// full. Numbers that do not fit 32 bits keep their low 32 bits (as the
// arithmetic wraps). A text longer than kMaxExpressionLength characters after
// conversion, or parentheses nested deeper than kMaxExpressionNesting, cannot
// be a statement the assemblers accept (their lines end at 256 characters):
// such a text evaluates to 0, like any text that cannot be evaluated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace tarvik {

inline constexpr std::size_t kMaxExpressionLength = 8192;
inline constexpr int kMaxExpressionNesting = 200;

// Names (compared exactly) with 32-bit values; a later set replaces the value.
struct EquateTable {
  void set(const std::string& name, std::int32_t value) { values_[name] = value; }
  std::optional<std::int32_t> get(const std::string& name) const {
    auto it = values_.find(name);
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }
  bool contains(const std::string& name) const { return values_.count(name) != 0; }
  std::size_t size() const { return values_.size(); }
  void clear() { values_.clear(); }

 private:
  std::unordered_map<std::string, std::int32_t> values_;
};

// The operand text of a statement (no comment) to a value: upper-cased,
// numbers (decimal, ...H hexadecimal, ...B binary) and names (from `equates`,
// unknown ones 0, `$` 0) turned into decimal, then EvaluateExpression. 0 when
// nothing can be evaluated.
std::int32_t EvaluateText(const std::string& text, const EquateTable& equates);

// The rewriting evaluator on a text of decimal numbers, operators and
// parentheses. Priorities, highest first: ~ * / % + - << >> & | ^ && || ==
// != >= <= > <; among equal operators the leftmost goes first.
std::int32_t EvaluateExpression(const std::string& text);

}  // namespace tarvik
