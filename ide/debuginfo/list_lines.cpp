// The assemblers' statement text as far as the list reader needs it, macro bodies as
// patterns, and the list's own lines; the statement helpers the lookups share.
#include "ide/debuginfo/list_lines.h"

#include <algorithm>

namespace tarvik::listing {

namespace {

// ---- the assemblers' tokens (only as far as heads, comments and names go)

enum class TK : uint8_t { Name, Label, PubLabel, Col1, Dropped, Number, String, Comma, Dot, Other };
struct Token {
  TK kind;
  uint32_t off;
  uint32_t len;
  uint32_t nameLen;
};
inline bool IsNameKind(TK k) { return k == TK::Name || k == TK::Label || k == TK::PubLabel || k == TK::Col1; }

size_t NumberLength(std::string_view s, size_t p) {
  size_t q = p;
  while (q < s.size() && IsHex(static_cast<unsigned char>(s[q]))) ++q;
  if (q < s.size() && (s[q] == 'h' || s[q] == 'H' || s[q] == 'o' || s[q] == 'O')) ++q;
  return q - p;
}

size_t FloatLength(std::string_view s, size_t p) {
  size_t q = p;
  while (q < s.size() && IsDigit(static_cast<unsigned char>(s[q]))) ++q;
  if (q < s.size() && s[q] == '.') {
    ++q;
    while (q < s.size() && IsDigit(static_cast<unsigned char>(s[q]))) ++q;
  }
  if (q >= s.size() || (s[q] != 'e' && s[q] != 'E')) return 0;
  ++q;
  if (q < s.size() && (s[q] == '+' || s[q] == '-')) ++q;
  size_t d = q;
  while (q < s.size() && IsDigit(static_cast<unsigned char>(s[q]))) ++q;
  return q == d ? 0 : q - p;
}

// Calls f for every token until f returns false; returns the offset of the
// comment (npos when none, or when f stopped the scan first).
template <class F>
size_t Tokenize(std::string_view s, F&& f) {
  const size_t n = s.size();
  if (n && s[0] == '*') return 0;
  size_t i = 0;
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const size_t start = i;
    if (c == ' ' || c == '\t') {
      ++i;
      continue;
    }
    if (c == ';') return i;
    const bool nameStart =
        IsAlpha(c) || ((c == '?' || c == '$') && i + 1 < n && IsNameChar(static_cast<unsigned char>(s[i + 1])));
    if (nameStart) {
      size_t q = i + 1;
      while (q < n && IsNameChar(static_cast<unsigned char>(s[q]))) ++q;
      const size_t nameLen = q - i;
      TK k = TK::Name;
      size_t len = nameLen;
      if (q < n && s[q] == ':') {
        if (q + 1 < n && s[q + 1] == ':') {
          k = TK::PubLabel;
          len += 2;
        } else {
          k = TK::Label;
          len += 1;
        }
      } else if (start == 0) {
        k = TK::Col1;
      }
      i += len;
      if (c == '?' && k != TK::Name) k = TK::Dropped;  // ?name: and ?name in column 1 are dropped
      if (!f(Token{k, uint32_t(start), uint32_t(len), uint32_t(nameLen)})) return npos;
      continue;
    }
    if (c == '$') {
      ++i;
      if (!f(Token{TK::Other, uint32_t(start), 1, 0})) return npos;
      continue;
    }
    if (IsDigit(c)) {
      const size_t nl = NumberLength(s, i), fl = FloatLength(s, i);
      const size_t len = fl > 0 && fl >= nl ? fl : nl;
      i += len;
      if (!f(Token{TK::Number, uint32_t(start), uint32_t(len), 0})) return npos;
      continue;
    }
    if (c == '"') {
      size_t q = i + 1;
      while (q < n && s[q] != '"') q += (s[q] == '\\' && q + 1 < n) ? 2 : 1;
      if (q < n) {
        i = q + 1;
        if (!f(Token{TK::String, uint32_t(start), uint32_t(i - start), 0})) return npos;
        continue;
      }
    } else if (c == '\'') {
      size_t q = i + 1, chars = 0;
      while (q < n && s[q] != '\'') {
        q += (s[q] == '\\' && q + 1 < n) ? 2 : 1;
        ++chars;
      }
      if (q < n && chars > 0) {
        i = q + 1;
        if (!f(Token{TK::Other, uint32_t(start), uint32_t(i - start), 0})) return npos;
        continue;
      }
    } else if (c == ',') {
      ++i;
      if (!f(Token{TK::Comma, uint32_t(start), 1, 0})) return npos;
      continue;
    } else if (c == '.') {
      ++i;
      if (!f(Token{TK::Dot, uint32_t(start), 1, 0})) return npos;
      continue;
    }
    ++i;  // an operator character, or one the assemblers drop
    if (IsOperatorChar(c) && !f(Token{TK::Other, uint32_t(start), 1, 0})) return npos;
  }
  return npos;
}

// The ";" that starts the comment, looking from a token boundary: only
// strings and character constants can hide one.
size_t FindComment(std::string_view s, size_t i) {
  const size_t n = s.size();
  while (i < n) {
    const char c = s[i];
    if (c == ';') return i;
    if (c == '"' || c == '\'') {
      size_t q = i + 1, chars = 0;
      while (q < n && s[q] != c) {
        q += (s[q] == '\\' && q + 1 < n) ? 2 : 1;
        ++chars;
      }
      if (q < n && (c == '"' || chars > 0)) {
        i = q + 1;
        continue;
      }
    }
    ++i;
  }
  return npos;
}

}  // namespace

std::string_view Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

NameInfo Classify(std::string_view name) {
  char low[8];
  if (name.empty() || name.size() > sizeof low) return NameInfo{};
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    low[i] = c >= 'A' && c <= 'Z' ? char(c + 32) : c;
  }
  const std::string_view n(low, name.size());
  struct Entry {
    std::string_view name;
    NameInfo info;
  };
  auto pick = [&](std::initializer_list<Entry> entries) {
    for (const Entry& e : entries)
      if (e.name == n) return e.info;
    return NameInfo{};
  };
  switch (low[0]) {
    case 'a':
      return pick({{"addr", {Dir::kNone, 5}}, {"address", {Dir::kNone, 5}}, {"align", {Dir::kOrg, 1}},
                   {"ascii", {Dir::kNone, 8}}, {"asciz", {Dir::kNone, 8}}});
    case 'b':
      return pick({{"bit", {Dir::kBit, 3}}, {"blkb", {Dir::kNone, 4}}, {"block", {Dir::kNone, 4}},
                   {"blkw", {Dir::kNone, 5}}, {"byte", {Dir::kNone, 4}}});
    case 'd':
      return pick({{"db", {Dir::kNone, 4}}, {"dw", {Dir::kNone, 5}}, {"dl", {Dir::kNone, 6}}, {"ds", {Dir::kNone, 4}},
                   {"defs", {Dir::kNone, 4}}, {"defvar", {Dir::kNone, 2}}, {"double", {Dir::kNone, 9}}});
    case 'e':
      return pick({{"equ", {Dir::kNone, 2}}, {"equal", {Dir::kNone, 2}}, {"equate", {Dir::kNone, 3}},
                   {"endm", {Dir::kEndm, 1}}, {"else", {Dir::kElse, 1}}, {"endif", {Dir::kEndif, 1}}});
    case 'f': return pick({{"float", {Dir::kNone, 7}}});
    case 'g': return pick({{"global", {Dir::kGlobal, 1}}});
    case 'i':
      return pick({{"include", {Dir::kInclude, 1}}, {"if", {Dir::kIf, 1}}, {"ifdef", {Dir::kIfdef, 1}},
                   {"ifndef", {Dir::kIfndef, 1}}});
    case 'l': return pick({{"list", {Dir::kList, 1}}, {"long", {Dir::kNone, 6}}});
    case 'm': return pick({{"macro", {Dir::kMacro, 1}}, {"mac", {Dir::kMacro, 1}}, {"macend", {Dir::kEndm, 1}}});
    case 'o': return pick({{"org", {Dir::kOrg, 1}}, {"origin", {Dir::kOrg, 1}}});
    case 'p': return pick({{"public", {Dir::kGlobal, 1}}});
    case 'r':
      return pick({{"reg", {Dir::kNone, 3}}, {"register", {Dir::kNone, 3}}, {"ram_equ", {Dir::kNone, 2}},
                   {"ram_ds", {Dir::kNone, 2}}});
    case 's':
      return pick({{"setvar", {Dir::kNone, 2}}, {"sdb", {Dir::kNone, 8}}, {"section", {Dir::kSection, 1}},
                   {"sec", {Dir::kSection, 1}}});
    case 'w': return pick({{"word", {Dir::kNone, 5}}});
    default: return NameInfo{};
  }
}

Template MakeTemplate(std::string_view line, const std::vector<std::string_view>& params) {
  Template t;
  size_t at = 0;
  if (!params.empty()) {
    Tokenize(line, [&](const Token& k) {
      if (!IsNameKind(k.kind)) return true;
      std::string_view name = line.substr(k.off, k.nameLen);
      for (std::string_view p : params) {
        if (p == name) {
          t.pieces.push_back(line.substr(at, k.off - at));
          at = k.off + k.nameLen;
          break;
        }
      }
      return true;
    });
  }
  t.pieces.push_back(line.substr(at));
  return t;
}

bool Matches(const Template& t, std::string_view s) {
  if (t.pieces.size() == 1) return Same(s, t.pieces[0]);
  s = StripCr(s);
  std::string_view front = t.pieces.front(), back = StripCr(t.pieces.back());
  if (s.size() < front.size() + back.size()) return false;
  if (s.substr(0, front.size()) != front || s.substr(s.size() - back.size()) != back) return false;
  size_t pos = front.size();
  const std::string_view inner = s.substr(0, s.size() - back.size());
  for (size_t k = 1; k + 1 < t.pieces.size(); ++k) {
    if (t.pieces[k].empty()) continue;
    size_t f = inner.find(t.pieces[k], pos);
    if (f == npos) return false;
    pos = f + t.pieces[k].size();
  }
  return true;
}

// Parses a list line "%5ld  %04lX  bytes text"; false for any other line.
bool ParseStatementLine(std::string_view line, size_t lineOff, Stmt& st) {
  const size_t n = line.size();
  size_t i = 0;
  while (i < n && line[i] == ' ') ++i;
  if (i > 4) return false;  // "%5ld": at most four blanks before the number
  const size_t d0 = i;
  while (i < n && IsDigit(static_cast<unsigned char>(line[i]))) ++i;
  if (i == d0 || i + 2 > n || line[i] != ' ' || line[i + 1] != ' ') return false;
  size_t p = i + 2;
  st = Stmt{};
  size_t h = 0;
  while (p + h < n && h < 9 && IsHex(static_cast<unsigned char>(line[p + h]))) ++h;
  size_t field;
  if (h >= 4 && h <= 8 && (p + h == n || line[p + h] == ' ')) {
    uint32_t v = 0;
    for (size_t k = 0; k < h; ++k) v = (v << 4) | uint32_t(HexValue(static_cast<unsigned char>(line[p + k])));
    st.address = v;
    st.hasAddress = true;
    field = p + h + 2;
  } else {
    field = p + 6;
  }
  if (field >= n) {
    st.textOff = uint32_t(lineOff + n);
    return true;
  }
  auto at = [&](size_t k) -> unsigned char { return field + k < n ? static_cast<unsigned char>(line[field + k]) : 0; };
  if (at(0) == ' ' && (at(1) == '<' || at(1) == '[') && at(4) == (at(1) == '<' ? '>' : ']') && IsHex(at(2)) &&
      IsHex(at(3))) {
    st.mark = at(1) == '<' ? kCallMark : kCondMark;
    st.depth = uint8_t(HexValue(at(2)) * 16 + HexValue(at(3)));
  } else {
    for (size_t b = 0; b < 4; ++b) {
      if (at(3 * b) != ' ' || !IsHex(at(3 * b + 1)) || !IsHex(at(3 * b + 2))) break;
      st.bytes[b] = uint8_t(HexValue(at(3 * b + 1)) * 16 + HexValue(at(3 * b + 2)));
      st.byteCount = uint8_t(b + 1);
    }
    // A two-byte block fill: " FFEE[  100]".
    if (st.byteCount == 1 && IsHex(at(3)) && IsHex(at(4)) && at(5) == '[') {
      st.bytes[1] = uint8_t(HexValue(at(3)) * 16 + HexValue(at(4)));
      st.byteCount = 2;
    }
  }
  const size_t text = std::min(field + 12, n);
  st.textOff = uint32_t(lineOff + text);
  st.textLen = uint32_t(n - text);
  return true;
}

// " -------  FILE NO #3 : util.l -------"
bool ParseMergeHeading(std::string_view line, std::string& name) {
  static constexpr std::string_view kHead = " -------  FILE NO #";
  static constexpr std::string_view kTail = " -------";
  if (line.substr(0, kHead.size()) != kHead) return false;
  std::string_view rest = line.substr(kHead.size());
  size_t colon = rest.find(" : ");
  if (colon == npos) return false;
  rest = rest.substr(colon + 3);
  if (rest.size() >= kTail.size() && rest.substr(rest.size() - kTail.size()) == kTail)
    rest.remove_suffix(kTail.size());
  name = std::string(Trim(rest));
  return true;
}

// "                       Source File Name : main.src"
bool ParseSourceHeading(std::string_view line, std::string& name) {
  std::string_view t = Trim(line);
  static constexpr std::string_view kWords[] = {"Source", "File", "Name"};
  for (std::string_view w : kWords) {
    if (t.substr(0, w.size()) != w) return false;
    t = Trim(t.substr(w.size()));
  }
  if (t.empty() || t[0] != ':') return false;
  name = std::string(Trim(t.substr(1)));
  return !name.empty();
}

std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> w;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    size_t j = i;
    while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
    if (j > i) w.push_back(s.substr(i, j - i));
    i = j;
  }
  return w;
}

bool ParseHexValue(std::string_view s, uint32_t& v) {
  if (!s.empty() && (s.back() == 'h' || s.back() == 'H')) s.remove_suffix(1);
  if (s.empty() || s.size() > 8) return false;
  v = 0;
  for (char c : s) {
    if (!IsHex(static_cast<unsigned char>(c))) return false;
    v = (v << 4) | uint32_t(HexValue(static_cast<unsigned char>(c)));
  }
  return true;
}

std::string Stem(const std::string& fileName) {
  size_t dot = fileName.find('.');
  return dot == std::string::npos ? fileName : fileName.substr(0, dot);
}

// ---- shared helpers

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

std::string UpperCase(std::string_view s) {
  std::string u(s);
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return u;
}

void SplitSourceLines(std::string_view bytes, std::vector<uint32_t>& offsets, std::vector<uint32_t>& lengths) {
  offsets.clear();
  lengths.clear();
  size_t end = bytes.find('\x1a');
  if (end == npos) end = bytes.size();
  size_t pos = 0;
  while (pos < end) {
    const void* hit = std::memchr(bytes.data() + pos, '\n', end - pos);
    size_t stop = hit ? size_t(static_cast<const char*>(hit) - bytes.data()) : end;
    size_t len = stop - pos;
    if (hit && len > 0 && bytes[stop - 1] == '\r') --len;
    offsets.push_back(uint32_t(pos));
    lengths.push_back(uint32_t(len));
    pos = hit ? stop + 1 : end;
  }
}

StatementHead ParseStatementHead(std::string_view s, bool withOperands) {
  StatementHead h;
  h.commentLine = !s.empty() && s[0] == '*';
  if (h.commentLine) {
    h.commentAt = 0;
    return h;
  }
  // Only the tokens up to the name are needed: a label, then a name or ".name".
  Token toks[3];
  int count = 0;
  size_t scanned = 0;
  h.commentAt = Tokenize(s, [&](const Token& t) {
    scanned = t.off + t.len;
    if (t.kind == TK::Dropped) return true;
    toks[count++] = t;
    const bool label0 = toks[0].kind == TK::Label || toks[0].kind == TK::PubLabel || toks[0].kind == TK::Col1;
    if (count == 1) return label0 || t.kind == TK::Dot;
    if (count == 2) return label0 && t.kind == TK::Dot;
    return false;
  });
  int i = 0;
  if (count > 0 && (toks[0].kind == TK::Label || toks[0].kind == TK::PubLabel || toks[0].kind == TK::Col1)) {
    h.label = s.substr(toks[0].off, toks[0].nameLen);
    h.publicLabel = toks[0].kind == TK::PubLabel;
    h.labelEnd = toks[0].off + toks[0].len;
    i = 1;
  }
  size_t opStart = npos;
  if (i < count && toks[i].kind != TK::Comma) {
    if (IsNameKind(toks[i].kind)) {
      h.name = s.substr(toks[i].off, toks[i].nameLen);
      opStart = toks[i].off + toks[i].len;
    } else if (toks[i].kind == TK::Dot && i + 1 < count && IsNameKind(toks[i + 1].kind)) {
      h.name = s.substr(toks[i + 1].off, toks[i + 1].nameLen);
      h.dotted = true;
      opStart = toks[i + 1].off + toks[i + 1].len;
    }
  }
  if (!withOperands) return h;
  if (h.commentAt == npos) h.commentAt = FindComment(s, scanned);
  if (opStart != npos) {
    size_t end = h.commentAt == npos ? s.size() : h.commentAt;
    if (opStart < end) h.operands = Trim(s.substr(opStart, end - opStart));
  }
  return h;
}

}  // namespace tarvik::listing
