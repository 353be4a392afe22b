// Tokens of a source line, numbers, character escapes and the symbol table.
#include <array>
#include <cstdio>
#include <cstring>

#include "tools/asm/core/internal.h"

namespace kasm {

namespace {

// Character classes of the tokenizer, one table lookup per character.
enum : uint8_t { kAlpha = 1, kDigit = 2, kHex = 4, kSingle = 8, kPairStart = 16 };

constexpr std::array<uint8_t, 256> makeClasses() {
  std::array<uint8_t, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[c] |= kAlpha;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] |= kAlpha;
  t['_'] |= kAlpha;
  for (int c = '0'; c <= '9'; ++c) t[c] |= kDigit | kHex;
  for (int c = 'a'; c <= 'f'; ++c) t[c] |= kHex;
  for (int c = 'A'; c <= 'F'; ++c) t[c] |= kHex;
  for (const char* p = "+-*/%()[]#@!~^&|<>="; *p; ++p) t[static_cast<unsigned char>(*p)] |= kSingle;
  for (const char* p = "=!><&|"; *p; ++p) t[static_cast<unsigned char>(*p)] |= kPairStart;
  return t;
}
constexpr std::array<uint8_t, 256> kClass = makeClasses();

inline bool has(unsigned char c, uint8_t bits) { return (kClass[c] & bits) != 0; }
inline bool isAlpha(unsigned char c) { return has(c, kAlpha); }
inline bool isDigit(unsigned char c) { return has(c, kDigit); }
inline bool isNameChar(unsigned char c) { return has(c, kAlpha | kDigit); }
inline bool isHex(unsigned char c) { return has(c, kHex); }

// Length of a number token at p: digits, then hexadecimal digits, then an optional H or O.
size_t numberLength(const std::string& s, size_t p) {
  size_t q = p;
  while (q < s.size() && isHex(static_cast<unsigned char>(s[q]))) ++q;
  if (q < s.size() && (s[q] == 'h' || s[q] == 'H' || s[q] == 'o' || s[q] == 'O')) ++q;
  return q - p;
}

// Length of a floating constant at p (digits [. digits] e [+-] digits), 0 if none.
size_t floatLength(const std::string& s, size_t p) {
  size_t q = p;
  while (q < s.size() && isDigit(static_cast<unsigned char>(s[q]))) ++q;
  if (q < s.size() && s[q] == '.') {
    ++q;
    while (q < s.size() && isDigit(static_cast<unsigned char>(s[q]))) ++q;
  }
  if (q >= s.size() || (s[q] != 'e' && s[q] != 'E')) return 0;
  ++q;
  if (q < s.size() && (s[q] == '+' || s[q] == '-')) ++q;
  size_t d = q;
  while (q < s.size() && isDigit(static_cast<unsigned char>(s[q]))) ++q;
  if (q == d) return 0;
  return q - p;
}

// Kept out of line: the throw would otherwise weigh on the hot loops that test for it.
[[noreturn, gnu::noinline, gnu::cold]] void tooManyTokens() { throw Fatal{"Too many tokens in one line(max 128)", 1}; }
[[noreturn, gnu::noinline, gnu::cold]] void tooManyOperands() { throw Fatal{"Too many operands(max=64)", 1}; }

const char* const kPairs[] = {"==", "!=", ">=", "<=", "<<", ">>", "&&", "||"};

// The two-character operator starting at a, b; nullptr when there is none.
inline const char* pairOperator(char a, char b) {
  if (!has(static_cast<unsigned char>(a), kPairStart)) return nullptr;
  for (const char* p : kPairs)
    if (a == p[0] && b == p[1]) return p;
  return nullptr;
}

}  // namespace

namespace {

// The scan of one line: the position and column, the token buffer and the limits. Each
// kind of token has its step; a step answers whether the scan goes on, stops (the line
// buffer is full) or did not recognize the character.
struct LineScan {
  enum class Step : uint8_t { Next, Stop, Unknown };

  Line& line;
  const std::string& s;
  const char* d;
  const size_t size;
  size_t i = 0;
  int col = 0;
  size_t total = 0, kept = 0;
  size_t used = 0;
  RTok* out;

  explicit LineScan(Line& l) : line(l), s(l.text), d(l.text.data()), size(l.text.size()), out(l.tokBuf.data()) {}

  [[gnu::always_inline]] bool push(RK k, Tok kind, size_t start, size_t len, size_t textOff, size_t n, int c) {
    if (total + n > 256 || kept + n + 1 > 256) {
      line.tooLong = true;
      return false;
    }
    if (used + 1 >= Line::kMaxLineTokens) tooManyTokens();
    total += n;
    kept += n + 1;
    RTok& t = out[used++];
    t.k = k;
    t.off = static_cast<uint16_t>(start > 65535 ? 65535 : start);
    t.len = static_cast<uint16_t>(len > 65535 ? 65535 : len);
    t.kind = kind;
    t.textOff = static_cast<uint32_t>(textOff);
    t.textLen = static_cast<uint32_t>(n);
    t.column = c;
    return true;
  }
  [[gnu::always_inline]] Step pushed(bool ok) { return ok ? Step::Next : Step::Stop; }

  // Columns: tabs stop every 8.  Only strings and character constants can hold a tab; the
  // other tokens move the column by their length.
  [[gnu::always_inline]] void advanceText(size_t n) {
    for (size_t k = 0; k < n && i < size; ++k, ++i) col = (s[i] == '\t') ? (col / 8 + 1) * 8 : col + 1;
  }
  [[gnu::always_inline]] void advancePlain(size_t n) {
    i += n;
    col += static_cast<int>(n);
  }

  // A name, a label ("name:", public "name::") or a name in column 1.
  [[gnu::always_inline]] Step name(unsigned char c, size_t start, int startCol) {
    size_t q = i + 1;
    while (q < size && isNameChar(static_cast<unsigned char>(d[q]))) ++q;
    size_t nameLen = q - i;
    RK k = RK::Tok;
    size_t len = nameLen;
    if (q < size && d[q] == ':') {
      if (q + 1 < size && d[q + 1] == ':') { k = RK::PubLabel; len += 2; }
      else { k = RK::Label; len += 1; }
    } else if (start == 0) {
      k = RK::Col1;
    }
    advancePlain(len);
    if (c == '?' && (k != RK::Tok)) return Step::Next;  // ?name: and ?name in column 1 are dropped
    return pushed(push(k, Tok::Name, start, len, start, nameLen, startCol));
  }

  [[gnu::always_inline]] Step number(size_t start, int startCol) {
    size_t nl = numberLength(s, i), fl = floatLength(s, i);
    bool isFloat = fl > 0 && fl >= nl;
    size_t len = isFloat ? fl : nl;
    advancePlain(len);
    return pushed(push(RK::Tok, isFloat ? Tok::Float : Tok::Number, start, len, start, len, startCol));
  }

  // A string, or a character constant of at least one character; unknown when unclosed.
  [[gnu::always_inline]] Step quoted(unsigned char c, size_t start, int startCol) {
    size_t q = i + 1;
    if (c == '"') {
      while (q < size && d[q] != '"') q += (d[q] == '\\' && q + 1 < size) ? 2 : 1;
      if (q >= size) return Step::Unknown;
      advanceText(q + 1 - i);
      return pushed(push(RK::Tok, Tok::String, start, q + 1 - start, start + 1, q - start - 1, startCol));
    }
    size_t chars = 0;
    while (q < size && d[q] != '\'') {
      q += (d[q] == '\\' && q + 1 < size) ? 2 : 1;
      ++chars;
    }
    if (q >= size || chars == 0) return Step::Unknown;
    advanceText(q + 1 - i);
    return pushed(push(RK::Tok, Tok::Char, start, q + 1 - start, start + 1, q - start - 1, startCol));
  }

  // A comma, a dot, a two-character operator or a one-character operator.
  [[gnu::always_inline]] Step punctuation(unsigned char c, size_t start, int startCol) {
    if (c == ',') {
      advancePlain(1);
      return pushed(push(RK::Comma, Tok::Operator, start, 1, start, 1, startCol));
    }
    if (c == '.') {
      advancePlain(1);
      return pushed(push(RK::Tok, Tok::Dot, start, 1, start, 1, startCol));
    }
    if (i + 1 < size && pairOperator(d[i], d[i + 1])) {
      advancePlain(2);
      return pushed(push(RK::Tok, Tok::Operator, start, 2, start, 2, startCol));
    }
    if (has(c, kSingle)) {
      advancePlain(1);
      return pushed(push(RK::Tok, Tok::Operator, start, 1, start, 1, startCol));
    }
    return Step::Unknown;
  }

  [[gnu::always_inline]] Step token(unsigned char c, size_t start, int startCol) {
    bool nameStart = isAlpha(c) ||
                     ((c == '?' || c == '$') && i + 1 < size && isNameChar(static_cast<unsigned char>(d[i + 1])));
    if (nameStart) return name(c, start, startCol);
    if (c == '$') {
      advancePlain(1);
      return pushed(push(RK::Tok, Tok::Location, start, 1, start, 1, startCol));
    }
    if (isDigit(c)) return number(start, startCol);
    if (c == '"' || c == '\'') return quoted(c, start, startCol);
    return punctuation(c, start, startCol);
  }
};

}  // namespace

// Splits one line into tokens.  Unrecognized characters are recorded as messages and
// dropped; a line whose tokens exceed the line buffer gets tooLong and loses the rest.
void tokenizeLine(Line& line, long lineNo) {
  line.unrecognized.clear();
  line.tooLong = false;
  if (!line.text.empty() && line.text[0] == '*') {
    line.tokCount = 0;
    return;
  }
  LineScan sc(line);
  while (sc.i < sc.size) {
    unsigned char c = static_cast<unsigned char>(sc.d[sc.i]);
    int startCol = sc.col;
    size_t start = sc.i;
    if (c == ' ') { ++sc.i; ++sc.col; continue; }
    if (c == '\t') { ++sc.i; sc.col = (sc.col / 8 + 1) * 8; continue; }
    if (c == ';') break;
    LineScan::Step step = sc.token(c, start, startCol);
    if (step == LineScan::Step::Next) continue;
    if (step == LineScan::Step::Stop) break;
    char buf[96];
    std::snprintf(buf, sizeof buf, "Unrecognized <%c> at %d line %ld\n", c, startCol, lineNo);
    line.unrecognized.emplace_back(buf);
    sc.advanceText(1);
  }
  line.tokCount = sc.used;
}

// Builds the statement's head from a line's tokens: label and name.  The operands follow
// from st.opsFrom (buildOperands).
void buildHead(const Line& line, Stmt& st) {
  if (!st.renamed.empty()) st.renamed.clear();
  st.hasLabel = st.pub = st.hasName = st.dotted = false;
  st.label = {};
  st.name = {};
  size_t i = 0;
  const std::span<const RTok> t = line.toks();
  const std::string& text = line.text;
  if (i < t.size() && (t[i].k == RK::Label || t[i].k == RK::PubLabel || t[i].k == RK::Col1)) {
    st.hasLabel = true;
    st.pub = t[i].k == RK::PubLabel;
    st.label = std::string_view(text.data() + t[i].textOff, t[i].textLen);
    ++i;
  }
  if (i < t.size() && t[i].k != RK::Comma) {
    if (t[i].kind == Tok::Name) {
      st.hasName = true;
      st.name = std::string_view(text.data() + t[i].textOff, t[i].textLen);
      ++i;
    } else if (t[i].kind == Tok::Dot && i + 1 < t.size() && t[i + 1].kind == Tok::Name &&
               t[i + 1].k != RK::Comma) {
      st.hasName = true;
      st.dotted = true;
      st.name = std::string_view(text.data() + t[i + 1].textOff, t[i + 1].textLen);
      i += 2;
    }
  }
  st.opsFrom = i;
}

// Builds the operands (the tokens from st.opsFrom, split at commas).  The tokens view the
// line's text; the operands view the statement's token buffer, which keeps its capacity
// from statement to statement.
void buildOperands(const Line& line, Stmt& st) {
  st.ops.clear();
  st.spans.clear();
  const RTok* tk = line.tokBuf.data();
  const size_t nt = line.tokCount;
  size_t i = st.opsFrom;
  if (i >= nt) {
    st.toks.clear();
    return;
  }
  st.toks.resize(nt - i);  // room for all: the views below must not move
  Token* d = st.toks.data();
  const char* base = line.text.data();
  size_t n = 0;
  for (;;) {
    const size_t first = n;
    size_t e = i;
    for (; e < nt && tk[e].k != RK::Comma; ++e, ++n) {
      const RTok& r = tk[e];
      d[n].kind = r.kind;
      d[n].column = r.column;
      d[n].text = std::string_view(base + r.textOff, r.textLen);
    }
    st.ops.emplace_back(d + first, n - first);
    std::pair<int, int> span{-1, -1};
    if (e > i) span = {tk[i].off, tk[e - 1].off + tk[e - 1].len};
    st.spans.push_back(span);
    if (e >= nt) break;
    if (st.ops.size() + 1 >= 64) tooManyOperands();
    i = e + 1;  // past the comma: a trailing comma leaves an empty last operand
  }
  st.toks.resize(n);  // shrinking keeps the buffer where it is
}

// Leaves the statement without operands (pass 1 sizing an instruction that does not need
// them).  False, with nothing changed, when the operands must be built after all: so many
// of them that building reports the fatal error in this pass, as it would otherwise.
bool skipOperands(const Line& line, Stmt& st) {
  size_t commas = 0;
  for (const RTok& r : line.toks().subspan(std::min(st.opsFrom, line.tokCount)))
    commas += r.k == RK::Comma;
  if (commas + 2 >= 64) return false;
  st.toks.clear();
  st.ops.clear();
  st.spans.clear();
  return true;
}

// Builds the statement from a line's tokens: label, name, operands.
void buildStatement(const Line& line, Stmt& st) {
  buildHead(line, st);
  buildOperands(line, st);
}

// Applies the escapes of character and string constants.
std::string unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c != '\\' || i + 1 >= s.size()) { out.push_back(c); continue; }
    char e = s[++i];
    switch (e) {
      case 'a': out.push_back(7); break;
      case 'b': out.push_back(8); break;
      case 'f': out.push_back(12); break;
      case 'n': out.push_back(10); break;
      case 'r': out.push_back(13); break;
      case 't': out.push_back(9); break;
      case 'v': out.push_back(11); break;
      default:
        if (e >= '0' && e <= '7') {
          unsigned v = 0;
          size_t k = 0;
          while (k < 3 && i < s.size() && s[i] >= '0' && s[i] <= '7') { v = v * 8 + unsigned(s[i] - '0'); ++i; ++k; }
          --i;
          out.push_back(static_cast<char>(v & 0xFF));
        } else {
          out.push_back(e);
        }
    }
  }
  return out;
}

// Value of a number token.  bad: a digit outside the radix; binaryWarning: a B suffix
// read while the default radix is 16.
uint32_t numberValue(std::string_view s, int radix, bool& bad, bool& binaryWarning) {
  bad = false;
  binaryWarning = false;
  if (s.empty()) { bad = true; return 0; }
  char last = s.back();
  std::string_view digits = s;
  int r = radix;
  if (last == 'b' || last == 'B') {
    if (radix == 16) binaryWarning = true;
    r = 2;
    digits = s.substr(0, s.size() - 1);
  } else if (last == 'h' || last == 'H') {
    r = 16;
    digits = s.substr(0, s.size() - 1);
  } else if (last == 'o' || last == 'O') {
    r = 8;
    digits = s.substr(0, s.size() - 1);
  }
  uint32_t v = 0;
  if (digits.empty()) { bad = true; return 0; }
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else d = 99;
    if (d >= r) { bad = true; return 0; }
    v = v * static_cast<uint32_t>(r) + static_cast<uint32_t>(d);
  }
  return v;
}

namespace {

// The hash value of a name's significant characters (its slot is this modulo the slots).
uint32_t symbolHash(std::string_view name) {
  uint32_t h = 0;
  size_t n = name.size() < kSignificant ? name.size() : kSignificant;
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(name[i])));
    h += c;
    uint32_t shifted = static_cast<uint32_t>(static_cast<int32_t>(h) >> 10);
    h = (h << 3) + c + shifted;
  }
  return h;
}

std::string_view significant(std::string_view n) { return n.size() > kSignificant ? n.substr(0, kSignificant) : n; }

}  // namespace

uint32_t symbolSlot(std::string_view name) { return symbolHash(name) % kSymbolSlots; }

Symbol* SymbolTable::find(std::string_view name) {
  name = significant(name);
  const uint32_t h = symbolHash(name);
  uint32_t slot = h % kSymbolSlots;
  for (int probes = 0; probes < kSymbolSlots; ++probes) {
    const uint32_t e = index_[slot];
    if (e == kEmpty) return nullptr;
    if ((e & ~kIndexMask) == tagOf(h)) {
      Symbol& s = symbols_[e & kIndexMask];
      if (s.name == name) return &s;
    }
    slot = (slot + 1) % kSymbolSlots;
  }
  return nullptr;
}

Symbol* SymbolTable::insert(std::string_view name) {
  name = significant(name);
  const uint32_t h = symbolHash(name);
  uint32_t slot = h % kSymbolSlots;
  for (int probes = 0; probes < kSymbolSlots; ++probes) {
    const uint32_t e = index_[slot];
    if (e == kEmpty) {
      if (count_ >= kMaxSymbols) {
        char buf[80];
        std::snprintf(buf, sizeof buf, " Hash Table OverFlow. No of symbols = %d\n", count_);
        throw Fatal{buf, 1};
      }
      Symbol& s = symbols_.emplace_back();
      s.used = true;
      s.name = std::string(name);
      index_[slot] = tagOf(h) | static_cast<uint32_t>(symbols_.size() - 1);
      ++count_;
      return &s;
    }
    if ((e & ~kIndexMask) == tagOf(h) && symbols_[e & kIndexMask].name == name) return nullptr;
    slot = (slot + 1) % kSymbolSlots;
  }
  throw Fatal{" Hash Table OverFlow.", 1};
}

}  // namespace kasm
