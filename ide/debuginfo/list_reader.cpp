// Reading a list text into line entries, file stretches and symbols. The
// rules that tie list lines to source lines are described in debug_info.cpp.
#include "ide/debuginfo/list_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

#include "ide/debuginfo/evaluator.h"
#include "ide/workspace/paths.h"
#include "tools/common/readfile.h"

namespace tarvik {

using namespace listing;

namespace {

constexpr size_t npos = std::string_view::npos;

inline bool IsAlpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
inline bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool IsNameChar(unsigned char c) { return IsAlpha(c) || IsDigit(c); }
inline bool IsHex(unsigned char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline int HexValue(unsigned char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
inline bool IsOperatorChar(unsigned char c) { return c != 0 && std::strchr("+-*/%()[]#@!~^&|<>=", c) != nullptr; }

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

std::string_view Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

std::string_view StripCr(std::string_view s) {
  while (!s.empty() && s.back() == '\r') s.remove_suffix(1);
  return s;
}

// Listed text against source text: a source line ending in a lone CR loses it
// when the list's own CR-LF is read.
inline bool Same(std::string_view listed, std::string_view source) {
  return listed == source || StripCr(listed) == StripCr(source);
}

// The directives the reader acts on, and the symbol kind a label on a
// statement gets from its mnemonic (the watch dialog's numbering; 1 for
// instructions, macro calls and everything else).
enum class Dir : uint8_t {
  kNone, kMacro, kEndm, kInclude, kList, kIf, kIfdef, kIfndef, kElse, kEndif, kOrg, kSection, kGlobal, kBit
};
struct NameInfo {
  Dir dir = Dir::kNone;
  int kind = 1;
};

bool NeedsOperands(Dir d) {
  return d == Dir::kMacro || d == Dir::kInclude || d == Dir::kIf || d == Dir::kIfdef || d == Dir::kIfndef ||
         d == Dir::kGlobal;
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

// ---- macro bodies as patterns

// A body line with its parameters as wildcards: pieces[0] * pieces[1] * ...
struct Template {
  std::vector<std::string_view> pieces;
};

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

struct MacroDef {
  std::vector<Template> body;
};

// ---- the list's own lines

enum : uint8_t { kNoMark = 0, kCallMark = 1, kCondMark = 2 };

struct Stmt {
  uint32_t textOff = 0;
  uint32_t textLen = 0;
  uint32_t address = 0;
  bool hasAddress = false;
  uint8_t byteCount = 0;
  uint8_t mark = kNoMark;
  uint8_t depth = 0;
  std::array<uint8_t, 4> bytes{};
};

struct Module {
  size_t first = 0, end = 0;  // statement range
  std::string listName;       // from the merged list's " -------  FILE NO #n : name -------"
  std::string sourceName;     // from the heading's "Source File Name : name"
  bool named = false;
};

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

// ---- source files

struct Src {
  std::string path;
  bool readable = false;
  std::string bytes;
  std::vector<uint32_t> off, len;
  bool indexed = false;
  std::unordered_map<std::string_view, std::vector<int>> index;  // line text -> line indexes

  int count() const { return int(off.size()); }
  std::string_view line(int i) const { return std::string_view(bytes).substr(off[size_t(i)], len[size_t(i)]); }
  void buildIndex() {
    if (indexed) return;
    indexed = true;
    index.reserve(off.size());
    for (int i = 0; i < count(); ++i) index[StripCr(line(i))].push_back(i);
  }
};

class Reader {
 public:
  Reader(const ListReadOptions& o, DebugInfo::Tables& t) : o_(o), t_(t) {}
  bool Run();

 private:
  static constexpr int kConfirm = 4;      // statements that must agree to take a place in a file
  static constexpr int kMaxCandidates = 32;  // places tried per look-ahead
  static constexpr size_t kMaxDepth = 64;    // include files within each other (the assemblers stop at 9)
  static constexpr size_t kMaxPending = 1024;

  struct Frame {
    int src = -1;
    int next = 0;         // 0-based index of the next line expected
    bool opaque = false;  // never read (REG) or unreadable: its end is found by the including file
  };
  struct Expansion {
    const MacroDef* def = nullptr;
    size_t next = 0;
  };
  struct Cond {
    bool parent = true;
    bool cond = true;
  };
  struct Pending {
    std::string name;
    int kind = 1;
  };

  bool Scan();
  bool Align();
  void RunModule(const Module& m);

  std::string_view Text(size_t k) const {
    const Stmt& s = stmts_[k];
    return std::string_view(t_.listText).substr(s.textOff, s.textLen);
  }

  int SrcFor(const std::string& path, bool open);
  std::string ResolvePath(const std::string& path) const;
  std::string ModuleSource(const Module& m);

  void Statement(size_t k);
  bool InExpansion(size_t k);
  void AtSource(size_t k);
  void Matched(size_t k, int lineNo);
  void Unplaced(size_t k);
  void Place(size_t k, int line, int src, int callLine);
  void Include(size_t k, const StatementHead& h);
  void Call(size_t k, std::string_view name, int callLine, bool atSource);
  void CondDirective(size_t k, const StatementHead& h, Dir d);
  bool Defined(std::string_view name);
  void Symbols(size_t k, const StatementHead& h, NameInfo info);
  void AddSymbol(std::string name, uint32_t value, int kind, std::optional<int> number = std::nullopt);
  void Evidence();
  bool Truth() const { return conds_.empty() || (conds_.back().parent && conds_.back().cond); }

  int CollectMacro(int src, int line, const StatementHead& h);
  void SkipLines(int src, int from, int to);
  bool Resync(size_t k);
  int FindForward(int src, int from, size_t k);
  int RunFrom(size_t k, int src, int line, bool* conclusive) const;
  bool Confirmed(size_t k, int src, int line) const;
  int ExpectedFrame() const;
  int SourceRun(size_t k) const;
  bool ContinuesSource(size_t k) const;
  int TemplateRun(size_t k, const MacroDef& d) const;
  bool StopsRun(std::string_view text) const;
  const std::vector<MacroDef>* FindMacro(std::string_view name) const;
  bool Progress(int percent);

  const ListReadOptions& o_;
  DebugInfo::Tables& t_;
  std::vector<Stmt> stmts_;
  std::vector<Module> modules_;
  std::vector<std::unique_ptr<Src>> srcs_;
  std::vector<int> srcFile_;  // src -> index into the file list
  std::unordered_set<size_t> usedSources_;  // project sources a module has taken
  std::unordered_map<std::string, int> srcByPath_;
  int lastPercent_ = -1;
  bool cancelled_ = false;

  // per module
  size_t moduleEnd_ = 0;
  std::vector<Frame> frames_;
  std::vector<Expansion> exps_;
  bool fallback_ = false;  // inside the expansion of a macro whose body is not known
  int callLine_ = 0;
  int hiddenDepth_ = 1 << 20;  // lowest call depth seen without its expansion
  std::unordered_map<std::string, std::vector<MacroDef>> macros_;
  int defSrc_ = -1, defEnd_ = -1;  // the macro definition being listed: its file and the line of its end
  std::vector<Cond> conds_;
  std::vector<Pending> pending_;
  EquateTable equates_;
  size_t moduleSymbols_ = 0;  // the first symbol of the module
  bool ifdefSeen_ = false;
  std::unordered_set<std::string> defined_;
  long budget_ = 0;  // line comparisons left for look-aheads (a list far from its sources must not take forever)
  std::unordered_set<std::string> sections_;
};

bool Reader::Progress(int percent) {
  if (!o_.progress || percent == lastPercent_) return true;
  lastPercent_ = percent;
  return o_.progress(percent);
}

// Pass 1: the statements, the module headings and (older chain) the constants sections.
bool Reader::Scan() {
  const std::string& text = t_.listText;
  const size_t size = text.size();
  stmts_.reserve(size / 48 + 16);
  modules_.push_back(Module{});
  bool inConstants = false;
  size_t pos = 0, nextCheck = 0;
  std::string name;
  while (pos < size) {
    if (pos >= nextCheck) {
      nextCheck = pos + (1u << 18);
      if (!Progress(int(uint64_t(pos) * 50 / size))) return false;
    }
    const char* base = text.data();
    const void* hit = std::memchr(base + pos, '\n', size - pos);
    const size_t stop = hit ? size_t(static_cast<const char*>(hit) - base) : size;
    size_t len = stop - pos;
    if (len > 0 && base[stop - 1] == '\r') --len;
    std::string_view line(base + pos, len);
    Stmt st;
    if (ParseStatementLine(line, pos, st)) {
      stmts_.push_back(st);
    } else if (o_.asmFlag != 0) {
      Module& cur = modules_.back();
      if (ParseMergeHeading(line, name)) {
        cur.end = stmts_.size();
        Module m;
        m.first = stmts_.size();
        m.listName = name;
        m.named = true;
        modules_.push_back(std::move(m));
      } else if (ParseSourceHeading(line, name)) {
        if (!cur.sourceName.empty() || cur.first != stmts_.size()) {
          cur.end = stmts_.size();
          Module m;
          m.first = stmts_.size();
          modules_.push_back(std::move(m));
        }
        modules_.back().sourceName = name;
        modules_.back().named = true;
      }
    } else {
      std::vector<std::string_view> w = Words(line);
      if (w.size() >= 2 && EqualNoCase(w[1], "CONSTANTS")) {
        inConstants = true;
      } else if (w.size() >= 2 && (EqualNoCase(w[1], "LABELS") || EqualNoCase(w[1], "PROGRAM"))) {
        inConstants = false;
      } else if (inConstants) {
        for (size_t k = 0; k + 1 < w.size(); k += 2) {
          std::string_view v = w[k + 1];
          size_t sep = v.find_first_of(":,.");
          uint32_t value = 0;
          if (!ParseHexValue(v.substr(0, sep), value)) continue;
          std::optional<int> number;
          if (sep != npos) {
            std::string_view d = v.substr(sep + 1);
            if (!d.empty() && d.size() <= 4 &&
                std::all_of(d.begin(), d.end(), [](char c) { return IsDigit(static_cast<unsigned char>(c)); }))
              number = std::stoi(std::string(d));
          }
          AddSymbol(std::string(w[k]), value, 2, number);
        }
      }
    }
    pos = hit ? stop + 1 : size;
  }
  modules_.back().end = stmts_.size();
  return true;
}

bool Reader::Run() {
  if (!Scan()) return false;
  return Align();
}

bool Reader::Align() {
  budget_ = 64 * long(stmts_.size()) + 100000;
  size_t addressed = 0;
  for (const Stmt& st : stmts_) addressed += st.hasAddress;
  t_.lines.reserve(addressed);
  size_t done = 0;
  const size_t total = stmts_.size();
  for (const Module& m : modules_) {
    if (m.first == m.end && !m.named) continue;
    RunModule(m);
    if (cancelled_) return false;
    done += m.end - m.first;
    if (total && !Progress(50 + int(uint64_t(done) * 50 / total))) return false;
  }
  return true;
}

std::string Reader::ResolvePath(const std::string& path) const {
  if (path.empty() || HasDriveLetter(path)) return path;
  std::string p = NormalizePath(ToSlashes(path));
  if (FileExists(p)) return p;
  std::string found = FindFileNoCase(p);
  return found.empty() ? p : found;
}

// The source of a module: the project source its heading names (by name, or
// by stem: kasm56 names every source ".src"), else the file beside the list.
std::string Reader::ModuleSource(const Module& m) {
  auto base = [](const std::string& p) { return BaseName(ToSlashes(p)); };
  if (m.sourceName.empty() && m.listName.empty()) return o_.sources.empty() ? std::string() : o_.sources.front();
  // Sources of one name in two directories: each module takes the next one not taken yet.
  auto pick = [&](auto&& matches) -> std::optional<std::string> {
    int first = -1;
    for (size_t i = 0; i < o_.sources.size(); ++i) {
      if (!matches(o_.sources[i])) continue;
      if (!usedSources_.count(i)) {
        usedSources_.insert(i);
        return o_.sources[i];
      }
      if (first < 0) first = int(i);
    }
    if (first >= 0) return o_.sources[size_t(first)];
    return std::nullopt;
  };
  if (!m.sourceName.empty())
    if (auto s = pick([&](const std::string& p) { return EqualNoCase(base(p), m.sourceName); })) return *s;
  for (const std::string& stem : {Stem(m.sourceName), Stem(m.listName)}) {
    if (stem.empty()) continue;
    if (auto s = pick([&](const std::string& p) { return EqualNoCase(Stem(base(p)), stem); })) return *s;
  }
  std::string name = !m.sourceName.empty() ? m.sourceName : Stem(m.listName) + ".src";
  return JoinPath(o_.baseDir, ToSlashes(name));
}

int Reader::SrcFor(const std::string& rawPath, bool open) {
  std::string path = ResolvePath(rawPath);
  std::string key = (open ? "1" : "0") + path;
  auto it = srcByPath_.find(key);
  if (it != srcByPath_.end()) return it->second;
  auto s = std::make_unique<Src>();
  s->path = path;
  bool exists = !path.empty() && !HasDriveLetter(path) && FileExists(path);
  if (open && exists && ReadRegularFileLimited(path, size_t(kMaxListFileBytes), &s->bytes)) {
    s->readable = true;
    SplitSourceLines(s->bytes, s->off, s->len);
  }
  // Files reached by other names (another case, "x/../") are one file.
  int id = -1;
  for (size_t i = 0; i < t_.files.size(); ++i)
    if (t_.files[i].path == path) id = int(i);
  if (id < 0) {
    id = int(t_.files.size());
    t_.files.push_back(SourceFileInfo{path, exists});
  }
  const int index = int(srcs_.size());
  srcs_.push_back(std::move(s));
  srcFile_.push_back(id);
  srcByPath_.emplace(std::move(key), index);
  return index;
}

void Reader::RunModule(const Module& m) {
  moduleEnd_ = m.end;
  frames_.clear();
  exps_.clear();
  fallback_ = false;
  callLine_ = 0;
  hiddenDepth_ = 1 << 20;
  macros_.clear();
  defSrc_ = defEnd_ = -1;
  conds_.clear();
  pending_.clear();
  equates_.clear();
  moduleSymbols_ = t_.symbols.size();
  ifdefSeen_ = false;
  defined_.clear();
  sections_.clear();
  const int main = SrcFor(ModuleSource(m), true);
  frames_.push_back(Frame{main, 0, !srcs_[size_t(main)]->readable});
  for (size_t k = m.first; k < m.end; ++k) {
    Statement(k);
    if (((k - m.first) & 4095) == 4095 && !stmts_.empty() && o_.progress) {
      // keeps a cancel responsive inside one large module
      if (!Progress(50 + int(uint64_t(k) * 50 / stmts_.size()))) {
        cancelled_ = true;
        return;
      }
    }
  }
}

void Reader::Statement(size_t k) {
  if ((!exps_.empty() || fallback_) && InExpansion(k)) return;
  AtSource(k);
}

bool Reader::InExpansion(size_t k) {
  const Stmt& s = stmts_[k];
  const int src = frames_.back().src;
  if (fallback_) {
    if (ContinuesSource(k)) {
      fallback_ = false;
      return false;
    }
    Place(k, kMacroLine, src, callLine_);
    return true;
  }
  const Expansion& e = exps_.back();
  if (!Matches(e.def->body[e.next], Text(k)) && ContinuesSource(k)) {
    exps_.clear();  // the expansion ended early: the list goes on with the source
    return false;
  }
  Place(k, kMacroLine, src, callLine_);
  ++exps_.back().next;
  if (s.mark == kCallMark) {
    Call(k, ParseStatementHead(Text(k), false).name, callLine_, false);
  }
  while (!exps_.empty() && exps_.back().next >= exps_.back().def->body.size()) exps_.pop_back();
  return true;
}

void Reader::AtSource(size_t k) {
  const std::string_view text = Text(k);
  for (;;) {
    Frame& f = frames_.back();
    if (f.opaque) {
      int a = int(frames_.size()) - 2;
      while (a >= 0 && frames_[size_t(a)].opaque) --a;
      if (a >= 0 && Confirmed(k, frames_[size_t(a)].src, frames_[size_t(a)].next)) {
        frames_.resize(size_t(a) + 1);
        continue;
      }
      Place(k, kUnknownLine, f.src, kUnknownLine);
      const StatementHead h = ParseStatementHead(text);
      Symbols(k, h, Classify(h.name));  // a register file's constants, say
      return;
    }
    const Src& src = *srcs_[size_t(f.src)];
    if (f.next >= src.count()) {
      if (frames_.size() > 1) {
        frames_.pop_back();
        continue;
      }
      Unplaced(k);
      return;
    }
    if (Same(text, src.line(f.next))) {
      Matched(k, ++f.next);
      return;
    }
    if (Resync(k)) continue;
    Unplaced(k);
    return;
  }
}

void Reader::Unplaced(size_t k) {
  Place(k, kUnknownLine, frames_.back().src, kUnknownLine);
  const StatementHead h = ParseStatementHead(Text(k));
  Symbols(k, h, Classify(h.name));
}

void Reader::Matched(size_t k, int lineNo) {
  const Stmt& s = stmts_[k];
  const int src = frames_.back().src;
  if (src == defSrc_ && lineNo - 1 <= defEnd_) {  // a line of a macro definition
    Place(k, lineNo, src, lineNo);
    return;
  }
  StatementHead h = ParseStatementHead(Text(k), false);
  const NameInfo info = Classify(h.name);
  if (NeedsOperands(info.dir)) h = ParseStatementHead(Text(k));
  if (info.dir == Dir::kMacro && !h.label.empty()) {
    defEnd_ = CollectMacro(src, lineNo - 1, h);
    defSrc_ = src;
    Place(k, lineNo, src, lineNo);
    return;
  }
  if (s.mark == kCondMark) CondDirective(k, h, info.dir);
  if (s.hasAddress || s.byteCount) Evidence();
  if (!pending_.empty() && (info.dir == Dir::kOrg || info.dir == Dir::kSection || h.name == "CODE" ||
                            h.name == "DATA" || sections_.count(std::string(h.name))))
    pending_.clear();
  Place(k, lineNo, src, lineNo);
  Symbols(k, h, info);
  if (info.dir == Dir::kInclude) {
    Include(k, h);
  } else if (s.mark == kCallMark) {
    Call(k, h.name, lineNo, true);
  }
}

void Reader::Place(size_t k, int line, int src, int callLine) {
  const Stmt& s = stmts_[k];
  if (!s.hasAddress) return;
  const int file = srcFile_[size_t(src)];
  if (t_.fileTable.empty() || t_.fileTable.back().file != file)
    t_.fileTable.push_back(FileTableEntry{t_.files[size_t(file)].path, int32_t(t_.lines.size()), file});
  LineEntry e;
  e.sourceLine = line;
  e.callLine = line == kMacroLine ? callLine : line;
  e.file = file;
  e.address = s.address;
  e.textOffset = s.textOff;
  e.textLength = s.textLen;
  e.byteCount = s.byteCount;
  e.bytes = s.bytes;
  t_.lines.push_back(e);
  if (!pending_.empty()) {
    for (Pending& p : pending_) AddSymbol(std::move(p.name), s.address, p.kind);
    pending_.clear();
  }
}

// ---- include files

void Reader::Include(size_t k, const StatementHead& h) {
  // The name is the first string operand, as written (the assemblers apply no escapes to it).
  std::string_view ops = h.operands;
  size_t q1 = ops.find('"');
  if (q1 == npos) return;
  size_t q2 = ops.find('"', q1 + 1);
  if (q2 == npos) return;
  const std::string written(ops.substr(q1 + 1, q2 - q1 - 1));
  const std::string name = ToSlashes(written);
  if (name.empty()) return;
  const bool more = k + 1 < moduleEnd_;
  // A file that cannot be read is taken as entered only when the list does
  // not go on with the including file at once (it may sit in a false block).
  const bool parentGoesOn = SourceRun(k + 1) > 0;
  const std::string includer = srcs_[size_t(frames_.back().src)]->path;

  std::vector<std::string> tries;
  const bool absolute = !name.empty() && name[0] == '/';
  if (absolute) tries.push_back(name);
  else if (!o_.baseDir.empty()) tries.push_back(JoinPath(o_.baseDir, name));
  if (written.find_first_of("\\/:") == std::string::npos && !includer.empty())
    tries.push_back(JoinPath(DirName(includer), name));
  if (!o_.regDir.empty()) tries.push_back(JoinPath(ToSlashes(o_.regDir), name));
  if (tries.empty()) tries.push_back(name);

  std::string upper = UpperCase(BaseName(name));
  if (upper.size() >= 3 && upper.compare(upper.size() - 3, 3, "REG") == 0) {
    if (frames_.size() >= kMaxDepth) return;
  // Register definition files are never opened: their statements are passed over.
    if (more && !parentGoesOn) frames_.push_back(Frame{SrcFor(tries.front(), false), 0, true});
    return;
  }
  int best = -1, bestRun = 0;
  bool anyReadable = false;
  for (const std::string& p : tries) {
    if (HasDriveLetter(p)) continue;
    int id = SrcFor(p, true);
    if (!srcs_[size_t(id)]->readable) continue;
    anyReadable = true;
    bool conclusive = false;
    int run = RunFrom(k + 1, id, 0, &conclusive);
    if (run > bestRun) best = id, bestRun = run;
  }
  if (best >= 0 && bestRun >= SourceRun(k + 1)) {
    frames_.push_back(Frame{best, 0, false});
  } else if (!anyReadable && more && !parentGoesOn) {
    frames_.push_back(Frame{SrcFor(tries.front(), false), 0, true});
  }
}

// ---- macros

int Reader::CollectMacro(int src, int line, const StatementHead& h) {
  const Src& s = *srcs_[size_t(src)];
  std::vector<std::string_view> params;
  std::string_view ops = h.operands;
  while (!ops.empty()) {
    size_t c = ops.find(',');
    std::string_view p = Trim(ops.substr(0, c));
    if (!p.empty()) params.push_back(p);
    if (c == npos) break;
    ops.remove_prefix(c + 1);
  }
  MacroDef def;
  int l = line + 1;
  for (; l < s.count(); ++l) {
    std::string_view text = s.line(l);
    StatementHead b = ParseStatementHead(text, false);
    const Dir d = Classify(b.name).dir;
    if (d == Dir::kEndm) break;
    if (d == Dir::kMacro) continue;  // refused inside a definition, not part of the body
    def.body.push_back(MakeTemplate(text, params));
  }
  macros_[std::string(h.label)].push_back(std::move(def));
  return l;
}

void Reader::SkipLines(int src, int from, int to) {
  const Src& s = *srcs_[size_t(src)];
  for (int l = from; l < to && l < s.count(); ++l) {
    std::string_view text = s.line(l);
    StatementHead h = ParseStatementHead(text, false);
    if (Classify(h.name).dir == Dir::kMacro && !h.label.empty()) l = CollectMacro(src, l, ParseStatementHead(text));
  }
}

const std::vector<MacroDef>* Reader::FindMacro(std::string_view name) const {
  if (name.empty()) return nullptr;
  auto it = macros_.find(std::string(name));
  if (it != macros_.end()) return &it->second;
  for (const auto& [n, defs] : macros_)
    if (EqualNoCase(n, name)) return &defs;
  return nullptr;
}

int Reader::TemplateRun(size_t k, const MacroDef& d) const {
  int n = 0;
  while (n < kConfirm && size_t(n) < d.body.size() && k + size_t(n) < moduleEnd_) {
    const size_t j = k + size_t(n);
    if (!Matches(d.body[size_t(n)], Text(j))) break;
    ++n;
    if (stmts_[j].mark == kCallMark) break;
  }
  return n;
}

void Reader::Call(size_t k, std::string_view name, int callLine, bool atSource) {
  const int depth = stmts_[k].depth;
  const std::vector<MacroDef>* defs = FindMacro(name);
  if (!defs) {
    if (atSource && k + 1 < moduleEnd_ && !ContinuesSource(k + 1)) {
      fallback_ = true;
      callLine_ = callLine;
    }
    return;
  }
  const MacroDef* best = nullptr;
  int bestRun = 0;
  bool anyBody = false;
  for (const MacroDef& d : *defs) {
    if (d.body.empty()) continue;
    anyBody = true;
    int run = TemplateRun(k + 1, d);
    if (run > bestRun) best = &d, bestRun = run;
  }
  if (!best) {
    if (anyBody) hiddenDepth_ = std::min(hiddenDepth_, depth);
    return;
  }
  if (atSource) {
    // The body may begin like the source goes on: the longer agreement wins,
    // a tie goes by what the macro level showed before.
    const int srcRun = SourceRun(k + 1);
    bool shown = bestRun > srcRun;
    if (bestRun == srcRun) {
      // When the whole body fitted, the source must go on right after it.
      const size_t after = k + 1 + best->body.size();
      bool nested = false;
      for (size_t j = k + 1; j < after && j < moduleEnd_; ++j) nested = nested || stmts_[j].mark == kCallMark;
      const int fi = ExpectedFrame();
      if (bestRun == int(best->body.size()) && !nested && fi >= 0)
        shown = after >= moduleEnd_ || Confirmed(after, frames_[size_t(fi)].src, frames_[size_t(fi)].next);
      else
        shown = depth < hiddenDepth_;
    }
    if (!shown) {
      hiddenDepth_ = std::min(hiddenDepth_, depth);
      return;
    }
    callLine_ = callLine;
  } else if (depth >= hiddenDepth_ && bestRun < kConfirm && bestRun < int(best->body.size())) {
    return;
  }
  exps_.push_back(Expansion{best, 0});
}

// ---- conditional blocks and symbols

void Reader::CondDirective(size_t, const StatementHead& h, Dir d) {
  switch (d) {
    case Dir::kIf: conds_.push_back(Cond{Truth(), EvaluateText(std::string(h.operands), equates_) != 0}); break;
    case Dir::kIfdef: conds_.push_back(Cond{Truth(), Defined(Trim(h.operands))}); break;
    case Dir::kIfndef: conds_.push_back(Cond{Truth(), !Defined(Trim(h.operands))}); break;
    case Dir::kElse:
      if (!conds_.empty()) conds_.back().cond = !conds_.back().cond;
      break;
    case Dir::kEndif:
      if (!conds_.empty()) conds_.pop_back();
      break;
    default: break;
  }
}

// Whether this module defined the name before (labels, constants, labels
// still waiting for their address). The set is kept from the first IFDEF on.
bool Reader::Defined(std::string_view name) {
  if (!ifdefSeen_) {
    ifdefSeen_ = true;
    for (size_t i = moduleSymbols_; i < t_.symbols.size(); ++i) defined_.insert(t_.symbols[i].name);
    for (const Pending& p : pending_) defined_.insert(p.name);
  }
  std::string n(name);
  return defined_.count(n) || defined_.count(n + "::");
}

void Reader::Evidence() {
  if (Truth()) return;
  for (Cond& c : conds_) c.parent = c.cond = true;
}

void Reader::AddSymbol(std::string name, uint32_t value, int kind, std::optional<int> number) {
  if (ifdefSeen_) defined_.insert(name);
  SymbolEntry& e = t_.symbols.emplace_back();
  static const char kHex[] = "0123456789ABCDEF";
  char buf[8];
  int n = 0;
  for (uint32_t v = value; v || n < (o_.wide ? 5 : 4); v >>= 4) buf[n++] = kHex[v & 15];
  e.value.assign(size_t(n), '0');
  for (int i = 0; i < n; ++i) e.value[size_t(i)] = buf[n - 1 - i];
  e.name = std::move(name);
  e.numeric = value;
  e.number = number;
  e.kind = kind;
}

void Reader::Symbols(size_t k, const StatementHead& h, NameInfo info) {
  const Stmt& s = stmts_[k];
  if (!Truth()) return;
  if (info.dir == Dir::kSection && !h.label.empty()) sections_.insert(std::string(h.label));
  if (info.dir == Dir::kGlobal && s.hasAddress) {
    std::string_view ops = h.operands;
    while (!ops.empty()) {
      size_t c = ops.find(',');
      std::string_view n = Trim(ops.substr(0, c));
      if (!n.empty()) AddSymbol(std::string(n), s.address, 1);
      if (c == npos) break;
      ops.remove_prefix(c + 1);
    }
  }
  if (h.label.empty() || info.dir == Dir::kMacro || info.dir == Dir::kSection) return;
  std::string name;
  name.reserve(h.label.size() + 2);
  name = h.label;
  if (h.publicLabel) name += "::";
  if (s.hasAddress) {
    AddSymbol(std::move(name), s.address, info.kind);
  } else if (s.byteCount) {
    uint32_t value = 0;
    std::optional<int> number;
    if (info.dir == Dir::kBit && s.byteCount >= 2) {
      value = s.bytes[0];
      number = s.bytes[1];
    } else {
      for (int b = 0; b < s.byteCount; ++b) value = (value << 8) | s.bytes[size_t(b)];
    }
    equates_.set(UpperCase(h.label), int32_t(value));
    AddSymbol(std::move(name), value, info.kind, number);
  } else {
    if (pending_.size() >= kMaxPending) pending_.clear();
    if (ifdefSeen_) defined_.insert(name);
    pending_.push_back(Pending{std::move(name), info.kind});
  }
}

// ---- agreement between the list and the sources

bool Reader::StopsRun(std::string_view text) const {
  const Dir d = Classify(ParseStatementHead(text, false).name).dir;
  return d == Dir::kInclude || d == Dir::kList;
}

// Statements from k that show lines `line`... of src, up to kConfirm. The run
// is conclusive when it could go no further for a reason that is not a
// disagreement: the file or the module ended, or an include, list directive or
// macro call puts other statements next.
int Reader::RunFrom(size_t k, int src, int line, bool* conclusive) const {
  const Src& s = *srcs_[size_t(src)];
  int n = 0;
  *conclusive = false;
  while (n < kConfirm) {
    if (k + size_t(n) >= moduleEnd_ || line + n >= s.count()) {
      *conclusive = true;
      break;
    }
    const size_t j = k + size_t(n);
    const std::string_view text = Text(j);
    if (!Same(text, s.line(line + n))) {
      // A "list" line that turned listing off is not listed itself.
      *conclusive = n > 0 && StopsRun(s.line(line + n));
      break;
    }
    ++n;
    if (stmts_[j].mark == kCallMark || StopsRun(text)) {
      *conclusive = true;
      break;
    }
  }
  return n;
}

bool Reader::Confirmed(size_t k, int src, int line) const {
  bool conclusive = false;
  int run = RunFrom(k, src, line, &conclusive);
  return run >= 1 && (run >= kConfirm || conclusive);
}

// The frame whose next line the list should show next (files already read to
// their end are left); -1 when that is not known.
int Reader::ExpectedFrame() const {
  for (int i = int(frames_.size()) - 1; i >= 0; --i) {
    const Frame& f = frames_[size_t(i)];
    if (f.opaque) continue;
    if (f.next >= srcs_[size_t(f.src)]->count()) continue;
    return i;
  }
  return -1;
}

int Reader::SourceRun(size_t k) const {
  int i = ExpectedFrame();
  if (i < 0) return 0;
  bool conclusive = false;
  return RunFrom(k, frames_[size_t(i)].src, frames_[size_t(i)].next, &conclusive);
}

bool Reader::ContinuesSource(size_t k) const {
  int i = ExpectedFrame();
  return i >= 0 && Confirmed(k, frames_[size_t(i)].src, frames_[size_t(i)].next);
}

int Reader::FindForward(int src, int from, size_t k) {
  Src& s = *srcs_[size_t(src)];
  s.buildIndex();
  auto it = s.index.find(StripCr(Text(k)));
  if (it == s.index.end()) return -1;
  const std::vector<int>& at = it->second;
  int tried = 0;
  for (auto p = std::lower_bound(at.begin(), at.end(), from); p != at.end() && tried < kMaxCandidates; ++p, ++tried) {
    if ((budget_ -= kConfirm) < 0) return -1;
    if (Confirmed(k, src, *p)) return *p;
  }
  return -1;
}

bool Reader::Resync(size_t k) {
  for (int i = int(frames_.size()) - 1; i >= 0; --i) {
    const Frame f = frames_[size_t(i)];
    if (f.opaque) continue;
    int l = FindForward(f.src, f.next, k);
    if (l < 0) continue;
    SkipLines(f.src, f.next, l);
    frames_.resize(size_t(i) + 1);
    frames_[size_t(i)].next = l;
    return true;
  }
  return false;
}

}  // namespace

// ---- shared helpers

namespace listing {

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

}  // namespace listing

bool ReadListText(const ListReadOptions& options, DebugInfo::Tables& t) {
  Reader r(options, t);
  return r.Run();
}

}  // namespace tarvik
