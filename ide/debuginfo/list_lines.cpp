// The assemblers' statement text as far as the list reader needs it and macro bodies as
// patterns; the statement helpers the lookups share.
#include "ide/debuginfo/list_lines.h"

#include <algorithm>

namespace tarvik::listing {

namespace {

// ---- the assemblers' tokens (only as far as heads, comments and names go)

enum class TK : uint8_t { Name, Label, PubLabel, Col1, Dropped, Number, String, Comma, Dot, Other };
// Offsets and lengths index the line passed to Tokenize; len covers a name's trailing ":" or "::"
// while nameLen is the bare name, so "loop::" gives len 6, nameLen 4, and non-name tokens have
// nameLen 0.
struct Token {
  TK kind;
  uint32_t off;
  uint32_t len;
  uint32_t nameLen;
};
// Dropped is left out, so a "?name:" label counts as a name neither in statement heads nor in
// macro templates.
inline bool IsNameKind(TK k) { return k == TK::Name || k == TK::Label || k == TK::PubLabel || k == TK::Col1; }

// A run of hex digits plus an optional h/o suffix; callers start it on a decimal digit, so "0FFh"
// gives 4 and "12" gives 2.
size_t NumberLength(std::string_view s, size_t p) {
  size_t q = p;
  while (q < s.size() && IsHex(static_cast<unsigned char>(s[q]))) ++q;
  if (q < s.size() && (s[q] == 'h' || s[q] == 'H' || s[q] == 'o' || s[q] == 'O')) ++q;
  return q - p;
}

// Nonzero only when an exponent with at least one digit follows: "1.5e+3" gives 6, while "1.5"
// gives 0 and so tokenizes as Number, Dot, Number.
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
  // A "*" in the first column makes the whole line a comment, reported at offset 0 before any
  // token.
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
    // "?" and "$" start a name only when a name character follows; a lone "$" becomes an Other
    // token below.
    const bool nameStart =
        IsAlpha(c) || ((c == '?' || c == '$') && i + 1 < n && IsNameChar(static_cast<unsigned char>(s[i + 1])));
    if (nameStart) {
      size_t q = i + 1;
      while (q < n && IsNameChar(static_cast<unsigned char>(s[q]))) ++q;
      const size_t nameLen = q - i;
      TK k = TK::Name;
      size_t len = nameLen;
      // "::" marks a public label, ":" a plain one; a colon-less name counts as column 1 only when
      // it sits at offset 0, with no leading blank.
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
      // "?" names used as labels or in column 1 become Dropped; "?x" elsewhere on the line stays
      // an ordinary Name.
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
      // The longer reading wins, the float one on a tie: "1e5" is 3 either way and is taken as a
      // float, "0FFh" has no exponent so the hex length stands.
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
      // A character constant needs at least one character between the quotes, so '' is not one and
      // both quotes are dropped one at a time.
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
    // Characters that are neither blanks nor operator characters are skipped without a token.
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
    // Quotes are skipped by the same rules Tokenize uses ("" is a string, '' is not); an unclosed
    // quote advances one character, so a later ";" still counts.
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
  // Every table name has at most 8 characters ("register", "address"), so anything longer, or
  // empty, gets the default: no directive, kind 1.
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
  // Lookup is case-insensitive through the lower-cased copy; for example "DW" gives no directive
  // and kind 5, and "MAC" gives kMacro.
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

// Pieces are views into `line`, which must outlive the template.
Template MakeTemplate(std::string_view line, const std::vector<std::string_view>& params) {
  Template t;
  size_t at = 0;
  if (!params.empty()) {
    // Only name tokens are compared, case-sensitively, so a parameter written inside a string or
    // after the ";" comment is not made a wildcard.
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
  // With parameters "ld a,X" and {"X"}, the pieces are "ld a," and "". Without parameters there is
  // one piece, the whole line.
  t.pieces.push_back(line.substr(at));
  return t;
}

// A single piece is an exact match, apart from trailing CRs.
bool Matches(const Template& t, std::string_view s) {
  if (t.pieces.size() == 1) return Same(s, t.pieces[0]);
  s = StripCr(s);
  std::string_view front = t.pieces.front(), back = StripCr(t.pieces.back());
  // The first piece must be a prefix and the last a suffix, each wildcard may match nothing, so
  // "ld a," plus "" matches "ld a,5" and "ld a,".
  if (s.size() < front.size() + back.size()) return false;
  if (s.substr(0, front.size()) != front || s.substr(s.size() - back.size()) != back) return false;
  size_t pos = front.size();
  const std::string_view inner = s.substr(0, s.size() - back.size());
  // Middle pieces are found left to right, each at its first place after the previous one, and
  // never inside the suffix.
  for (size_t k = 1; k + 1 < t.pieces.size(); ++k) {
    if (t.pieces[k].empty()) continue;
    size_t f = inner.find(t.pieces[k], pos);
    if (f == npos) return false;
    pos = f + t.pieces[k].size();
  }
  return true;
}

// ---- shared helpers

bool EqualNoCase(std::string_view a, std::string_view b) {
  // Only ASCII letters are folded; other bytes must be equal.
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

// The two vectors stay parallel, one entry per line.
void SplitSourceLines(std::string_view bytes, std::vector<uint32_t>& offsets, std::vector<uint32_t>& lengths) {
  offsets.clear();
  lengths.clear();
  // A Ctrl-Z byte ends the text, and nothing after it is split.
  size_t end = bytes.find('\x1a');
  if (end == npos) end = bytes.size();
  size_t pos = 0;
  while (pos < end) {
    const void* hit = std::memchr(bytes.data() + pos, '\n', end - pos);
    size_t stop = hit ? size_t(static_cast<const char*>(hit) - bytes.data()) : end;
    size_t len = stop - pos;
    // Only a CR directly before the LF is left out; a final line without LF keeps its CR. "a\r\nb"
    // gives offsets {0,3} and lengths {1,1}.
    if (hit && len > 0 && bytes[stop - 1] == '\r') --len;
    offsets.push_back(uint32_t(pos));
    lengths.push_back(uint32_t(len));
    // A trailing LF yields no empty last line, because pos then reaches end.
    pos = hit ? stop + 1 : end;
  }
}

StatementHead ParseStatementHead(std::string_view s, bool withOperands) {
  StatementHead h;
  // A "*" line has no label or name, and its comment starts at offset 0.
  h.commentLine = !s.empty() && s[0] == '*';
  if (h.commentLine) {
    h.commentAt = 0;
    return h;
  }
  // Only the tokens up to the name are needed: a label, then a name or ".name".
  Token toks[3];
  int count = 0;
  size_t scanned = 0;
  // At most three tokens are kept (label, ".", name): the scan goes on after the first only for a
  // label kind or a dot, after the second only for label then dot. Because it stops early,
  // commentAt stays npos unless a ";" came first.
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
  // A name in column 1 is a label even without a colon: "start ld a,1" gives label "start", name
  // "ld" and operands "a,1".
  if (count > 0 && (toks[0].kind == TK::Label || toks[0].kind == TK::PubLabel || toks[0].kind == TK::Col1)) {
    h.label = s.substr(toks[0].off, toks[0].nameLen);
    h.publicLabel = toks[0].kind == TK::PubLabel;
    h.labelEnd = toks[0].off + toks[0].len;
    i = 1;
  }
  size_t opStart = npos;
  // A comma straight after the label means the statement has no name.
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
  // The comment is looked for again from the end of the last token the scan reached.
  if (h.commentAt == npos) h.commentAt = FindComment(s, scanned);
  if (opStart != npos) {
    size_t end = h.commentAt == npos ? s.size() : h.commentAt;
    // Operands run from after the name to the comment, trimmed; when the name ends at or past that
    // point they stay empty.
    if (opStart < end) h.operands = Trim(s.substr(opStart, end - opStart));
  }
  return h;
}

}  // namespace tarvik::listing
