#include "ide/debuginfo/evaluator.h"

#include <array>
#include <cstring>
#include <string_view>
#include <vector>

namespace tarvik {

namespace {

enum class Op {
  Not, Mul, Div, Mod, Add, Sub, Shl, Shr, And, Or, Xor, LAnd, LOr, Eq, Ne, Ge, Le, Gt, Lt, Count
};
constexpr std::size_t kOpCount = static_cast<std::size_t>(Op::Count);
constexpr std::size_t kNone = std::string_view::npos;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Characters that end an operand; parentheses delimit groups.
bool IsDelimiter(char c) { return c != '\0' && std::strchr("~*/%+-<>&|^!=()", c) != nullptr; }

// A '-' is a binary operator when it follows a digit or a closing parenthesis;
// anywhere else it is the sign of the operand after it.
bool IsBinaryMinus(std::string_view t, std::size_t i) {
  return i > 0 && (IsDigit(t[i - 1]) || t[i - 1] == ')');
}

// A number as the rewriting leaves it: signs and opening parentheses, digits,
// and as many closing parentheses as were opened ("-5", "(7)", "-(-(3))").
// Digits beyond 32 bits keep the low 32 bits.
bool ReadPlainNumber(std::string_view t, std::int32_t& value) {
  std::size_t i = 0;
  int open = 0;
  bool negative = false;
  while (i < t.size() && (t[i] == '(' || t[i] == '-')) {
    if (t[i] == '(') ++open;
    else negative = !negative;
    ++i;
  }
  std::size_t digits = i;
  std::uint32_t acc = 0;
  while (i < t.size() && IsDigit(t[i])) acc = acc * 10u + static_cast<std::uint32_t>(t[i++] - '0');
  if (i == digits) return false;
  int close = 0;
  while (i < t.size() && t[i] == ')') {
    ++close;
    ++i;
  }
  if (i != t.size() || close != open) return false;
  value = static_cast<std::int32_t>(negative ? 0u - acc : acc);
  return true;
}

struct Found {
  Op op = Op::Count;
  std::size_t pos = kNone;
  std::size_t len = 0;
};

// One pass records the leftmost occurrence of every operator; the one highest
// in the priority list wins.
Found FindOperator(std::string_view t) {
  std::array<std::size_t, kOpCount> first;
  first.fill(kNone);
  auto note = [&](Op op, std::size_t i) {
    std::size_t& f = first[static_cast<std::size_t>(op)];
    if (f == kNone) f = i;
  };
  const std::size_t n = t.size();
  for (std::size_t i = 0; i < n; ++i) {
    char c = t[i];
    char next = i + 1 < n ? t[i + 1] : '\0';
    char prev = i > 0 ? t[i - 1] : '\0';
    switch (c) {
      case '~': note(Op::Not, i); break;
      case '*': note(Op::Mul, i); break;
      case '/': note(Op::Div, i); break;
      case '%': note(Op::Mod, i); break;
      case '+': note(Op::Add, i); break;
      case '^': note(Op::Xor, i); break;
      case '-':
        if (IsBinaryMinus(t, i)) note(Op::Sub, i);
        break;
      case '<':
        if (next == '<') note(Op::Shl, i);
        if (next == '=') note(Op::Le, i);
        note(Op::Lt, i);
        break;
      case '>':
        if (next == '>') note(Op::Shr, i);
        if (next == '=') note(Op::Ge, i);
        note(Op::Gt, i);
        break;
      case '&':
        if (next == '&') note(Op::LAnd, i);
        if (next != '&' && prev != '&') note(Op::And, i);
        break;
      case '|':
        if (next == '|') note(Op::LOr, i);
        if (next != '|' && prev != '|') note(Op::Or, i);
        break;
      case '=':
        if (next == '=') note(Op::Eq, i);
        break;
      case '!':
        if (next == '=') note(Op::Ne, i);
        break;
      default: break;
    }
  }
  for (std::size_t k = 0; k < kOpCount; ++k) {
    if (first[k] == kNone) continue;
    Op op = static_cast<Op>(k);
    bool two = op == Op::Shl || op == Op::Shr || op == Op::LAnd || op == Op::LOr || op == Op::Eq ||
               op == Op::Ne || op == Op::Ge || op == Op::Le;
    return {op, first[k], two ? 2u : 1u};
  }
  return {};
}

// End of the operand that starts at p: its signs, then a parenthesized group
// or a run of operand characters.
std::size_t RightOperandEnd(std::string_view t, std::size_t p) {
  std::size_t q = p;
  while (q < t.size() && t[q] == '-') ++q;
  if (q < t.size() && t[q] == '(') {
    int depth = 0;
    for (; q < t.size(); ++q) {
      if (t[q] == '(') ++depth;
      else if (t[q] == ')' && --depth == 0) return q + 1;
    }
    return t.size();  // unbalanced: the group runs to the end
  }
  while (q < t.size() && !IsDelimiter(t[q])) ++q;
  return q;
}

// Start of the operand that ends just before p, with the signs written in
// front of it.
std::size_t LeftOperandStart(std::string_view t, std::size_t p) {
  std::size_t q = p;
  if (q > 0 && t[q - 1] == ')') {
    int depth = 0;
    while (q > 0) {
      --q;
      if (t[q] == ')') ++depth;
      else if (t[q] == '(' && --depth == 0) break;
    }
  } else {
    while (q > 0 && !IsDelimiter(t[q - 1])) --q;
  }
  while (q > 0 && t[q - 1] == '-' && !IsBinaryMinus(t, q - 1)) --q;
  return q;
}

std::int32_t Apply(Op op, std::int32_t a, std::int32_t b) {
  const std::uint32_t ua = static_cast<std::uint32_t>(a), ub = static_cast<std::uint32_t>(b);
  switch (op) {
    case Op::Not: return static_cast<std::int32_t>(~ub);
    case Op::Mul: return static_cast<std::int32_t>(ua * ub);
    case Op::Div:
      if (b == 0) return 0;
      if (b == -1) return static_cast<std::int32_t>(0u - ua);  // INT_MIN / -1 wraps
      return a / b;
    case Op::Mod:
      if (b == 0 || b == -1) return 0;
      return a % b;
    case Op::Add: return static_cast<std::int32_t>(ua + ub);
    case Op::Sub: return static_cast<std::int32_t>(ua - ub);
    case Op::Shl: return static_cast<std::int32_t>(ua << (ub & 31u));
    case Op::Shr: return static_cast<std::int32_t>(ua >> (ub & 31u));
    case Op::And: return static_cast<std::int32_t>(ua & ub);
    case Op::Or: return static_cast<std::int32_t>(ua | ub);
    case Op::Xor: return static_cast<std::int32_t>(ua ^ ub);
    case Op::LAnd: return (a != 0 && b != 0) ? 1 : 0;
    case Op::LOr: return (a != 0 || b != 0) ? 1 : 0;
    case Op::Eq: return a == b ? 1 : 0;
    case Op::Ne: return a != b ? 1 : 0;
    case Op::Ge: return a >= b ? 1 : 0;
    case Op::Le: return a <= b ? 1 : 0;
    case Op::Gt: return a > b ? 1 : 0;
    case Op::Lt: return a < b ? 1 : 0;
    case Op::Count: break;
  }
  return 0;
}

std::int32_t Rewrite(std::string text, int depth);

std::int32_t OperandValue(std::string_view t, int depth) {
  if (t.empty()) return 0;  // "5+" and "+5" take the missing side as 0
  std::int32_t v = 0;
  if (ReadPlainNumber(t, v)) return v;
  return Rewrite(std::string(t), depth + 1);
}

std::int32_t Rewrite(std::string text, int depth) {
  if (depth > kMaxExpressionNesting || text.size() > kMaxExpressionLength) return 0;
  // Every step consumes an operator; the bound only guards against a text
  // that a step fails to shorten.
  const std::size_t maxSteps = 2 * text.size() + 16;
  for (std::size_t step = 0; step < maxSteps; ++step) {
    std::int32_t value = 0;
    if (ReadPlainNumber(text, value)) return value;
    Found f = FindOperator(text);
    if (f.pos == kNone) return 0;
    // In "~~x" the complement nearest the operand goes first.
    if (f.op == Op::Not)
      while (f.pos + 1 < text.size() && text[f.pos + 1] == '~') ++f.pos;
    const std::size_t end = RightOperandEnd(text, f.pos + f.len);
    const std::size_t start = f.op == Op::Not ? f.pos : LeftOperandStart(text, f.pos);
    std::string_view t(text);
    std::int32_t a = f.op == Op::Not ? 0 : OperandValue(t.substr(start, f.pos - start), depth);
    std::int32_t b = OperandValue(t.substr(f.pos + f.len, end - f.pos - f.len), depth);
    std::string next;
    next.reserve(text.size() + 12);
    next.append(text, 0, start);
    next += std::to_string(Apply(f.op, a, b));
    next.append(text, end, std::string::npos);
    if (next == text) return 0;
    text.swap(next);
  }
  return 0;
}

// A number operand of the source: ...H hexadecimal, ...B binary, otherwise
// decimal; the low 32 bits of a longer one. nullopt when it is not a number.
std::optional<std::uint32_t> ConvertNumber(std::string_view tok) {
  unsigned base = 10;
  if (tok.size() > 1 && tok.back() == 'H') {
    base = 16;
    tok.remove_suffix(1);
  } else if (tok.size() > 1 && tok.back() == 'B') {
    base = 2;
    tok.remove_suffix(1);
  }
  std::uint32_t acc = 0;
  for (char c : tok) {
    unsigned d;
    if (IsDigit(c)) d = static_cast<unsigned>(c - '0');
    else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
    else return std::nullopt;
    if (d >= base) return std::nullopt;
    acc = acc * base + d;
  }
  return acc;
}

bool IsKept(char c) {
  return IsDigit(c) || (c >= 'A' && c <= 'Z') || (c != '\0' && std::strchr("!$%&()*+-/<=>^_|~", c) != nullptr);
}

}  // namespace

std::int32_t EvaluateExpression(const std::string& text) { return Rewrite(text, 0); }

std::int32_t EvaluateText(const std::string& text, const EquateTable& equates) {
  std::string kept;
  kept.reserve(text.size());
  for (char c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (IsKept(c)) kept.push_back(c);
  }
  if (kept.size() > kMaxExpressionLength) return 0;

  std::string joined;
  std::size_t tokens = 0;
  const std::size_t n = kept.size();
  for (std::size_t i = 0; i < n;) {
    char c = kept[i];
    ++tokens;
    if (std::strchr("$%()*+-/^~", c)) {
      joined += c == '$' ? '0' : c;  // `$`, the location counter, is not known here
      ++i;
    } else if (std::strchr("!&<=>|", c)) {
      joined += c;
      ++i;
      if (i < n && std::strchr("&=|", kept[i])) joined += kept[i++];
    } else {
      std::size_t j = i;
      while (j < n && !std::strchr("!$%&()*+-/<=>^|~", kept[j])) ++j;
      std::string_view tok(kept.data() + i, j - i);
      std::int32_t v = 0;
      if (IsDigit(tok[0])) {
        v = static_cast<std::int32_t>(ConvertNumber(tok).value_or(0));
      } else if (auto e = equates.get(std::string(tok))) {
        v = *e;
      }
      joined += std::to_string(v);
      i = j;
    }
  }
  if (tokens < 2) {
    std::int32_t v = 0;
    return ReadPlainNumber(joined, v) ? v : 0;
  }
  return Rewrite(std::move(joined), 0);
}

}  // namespace tarvik
