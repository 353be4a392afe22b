/*
 * Provides the lexical helpers for the assembly source: name characters, case-blind comparison,
 * line splitting, a line scanner and a file indexer. ScanLine splits one line into its label,
 * statement name, operand names, first string and the end of its code. IndexSource runs ScanLine
 * over each line from SplitLines and turns those fields into definitions, mentions, includes and
 * section switches, carrying the current section and any open macro from line to line. WordAt
 * finds the name under a column for cursor queries.
 */
#include "ide/lang/source_scan.h"

#include <cctype>
#include <set>

namespace korls {

// ScanLine starts a name with '?' or '$' only when a name character follows, so a bare "$" in
// "$+2" is no name.
bool IsNameStart(unsigned char c) { return std::isalpha(c) || c == '_' || c == '?' || c == '$'; }
bool IsNameChar(unsigned char c) { return std::isalnum(c) || c == '_' || c == '?' || c == '$'; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string Lower(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

const char* KindName(SymbolKind k) {
  switch (k) {
    case SymbolKind::Label: return "label";
    case SymbolKind::Constant: return "constant";
    case SymbolKind::Variable: return "variable";
    case SymbolKind::Register: return "register";
    case SymbolKind::Macro: return "macro";
    case SymbolKind::Section: return "section";
    case SymbolKind::Extern: return "extern";
    case SymbolKind::Global: return "global";
  }
  return "";
}

// A trailing '\r' is dropped, a final newline adds no empty line, and empty text gives no lines.
// Example: "a\r\nb\n" gives "a" and "b". The views point into `text`, which must outlive them.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t e = text.find('\n', at);
    if (e == std::string_view::npos) e = text.size();
    size_t end = e;
    if (end > at && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(at, end - at));
    at = e + 1;
  }
  return lines;
}

LineFields ScanLine(std::string_view s) {
  LineFields f;
  f.codeEnd = static_cast<int>(s.size());
  // A '*' in column 0 makes the whole line a comment, with no code.
  if (!s.empty() && s[0] == '*') {
    f.codeEnd = 0;
    return f;
  }
  bool first = true;
  bool dot = false;
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ';') {
      f.codeEnd = static_cast<int>(i);
      break;
    }
    if (c == '"' || c == '\'') {
      size_t q = i + 1;
      while (q < n && static_cast<unsigned char>(s[q]) != c) q += (s[q] == '\\' && q + 1 < n) ? 2 : 1;
      // As the assembler reads them: an unclosed quote (or '') is no string, and
      // what follows it is read on.
      if (q < n && (c == '"' || q > i + 1)) {
        // Only the first double-quoted string after the statement name is kept. Its span excludes
        // the quotes, so for `include "a.inc"` it starts one past the opening quote.
        if (f.name && f.operandStart < 0) f.operandStart = static_cast<int>(i);
        if (c == '"' && f.name && !f.firstString)
          f.firstString = Word{std::string(s.substr(i + 1, q - i - 1)), static_cast<int>(i + 1), static_cast<int>(q)};
        i = q + 1;
        first = false;
        continue;
      }
    }
    // This needs a letter or '_' as the start, or '?' or '$' followed by a name character.
    if (IsNameStart(c) && (c != '?' && c != '$' ? true : i + 1 < n && IsNameChar(static_cast<unsigned char>(s[i + 1])))) {
      size_t q = i + 1;
      while (q < n && IsNameChar(static_cast<unsigned char>(s[q]))) ++q;
      Word w{std::string(s.substr(i, q - i)), static_cast<int>(i), static_cast<int>(q)};
      const bool colon = q < n && s[q] == ':';
      // A label is the first word when it starts in column 0 or ends in ':' (one or two colons are
      // consumed). Example: "start ld r,#1" gives label "start", name "ld" and operand "r". An
      // indented "x equ 3" instead gives name "x".
      if (first && (colon || i == 0)) {
        f.label = w;
        if (colon) ++q;
        if (q < n && s[q] == ':') ++q;
      } else if (!f.name) {
        f.name = w;
      } else {
        if (f.operandStart < 0) f.operandStart = static_cast<int>(i);
        f.operandNames.push_back(std::move(w));
      }
      first = false;
      dot = false;
      i = q;
      continue;
    }
    if (std::isdigit(c)) {  // a number, with its radix letters
      size_t q = i;
      while (q < n && IsNameChar(static_cast<unsigned char>(s[q]))) ++q;
      if (f.name && f.operandStart < 0) f.operandStart = static_cast<int>(i);
      i = q;
      first = false;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    // '.' before the statement name is the directive's optional dot.
    dot = c == '.' && !f.name;
    // Any other mark after the name, such as '#' or '(', begins the operands, but a comma does
    // not.
    if (!dot && f.name && f.operandStart < 0 && c != ',') f.operandStart = static_cast<int>(i);
    first = false;
    ++i;
  }
  (void)dot;
  return f;
}

std::optional<Word> WordAt(std::string_view s, int col) {
  if (col < 0) return std::nullopt;
  size_t c = static_cast<size_t>(col);
  if (c > s.size()) c = s.size();
  auto isName = [&](size_t k) { return k < s.size() && IsNameChar(static_cast<unsigned char>(s[k])); };
  // With the cursor just past a name (on punctuation or at the end), the name to its left is
  // taken. Example: in "ld r1,x", column 5 gives "r1" (columns 3 to 5).
  if (!isName(c) && c > 0 && isName(c - 1)) --c;
  if (!isName(c)) return std::nullopt;
  size_t b = c, e = c;
  while (b > 0 && isName(b - 1)) --b;
  while (isName(e)) ++e;
  if (!IsNameStart(static_cast<unsigned char>(s[b]))) return std::nullopt;  // a number
  return Word{std::string(s.substr(b, e - b)), static_cast<int>(b), static_cast<int>(e)};
}

namespace {

std::string Trimmed(std::string_view s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  // Trailing '\r' is trimmed as well as blanks.
  size_t e = s.find_last_not_of(" \t\r");
  return std::string(s.substr(b, e - b + 1));
}

bool Among(std::string_view name, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (EqualNoCase(name, n)) return true;
  return false;
}

}  // namespace

// `isReserved`, called with `context`, decides which statement names are built-in words. Each
// definition records its line, columns, an end line that starts equal to its line, its trimmed
// code text and the section current at that point.
FileIndex IndexSource(std::string_view text, bool (*isReserved)(std::string_view, const void*),
                      const void* context) {
  FileIndex x;
  const std::vector<std::string_view> lines = SplitLines(text);
  int openMacro = -1;  // index in definitions of the macro being read
  std::string section;
  std::set<std::string> macros;
  for (size_t ln = 0; ln < lines.size(); ++ln) {
    const std::string_view line = lines[ln];
    const LineFields f = ScanLine(line);
    const int L = static_cast<int>(ln);
    auto mention = [&](const Word& w) { x.mentions.push_back({w.text, L, w.start, w.end}); };
    auto define = [&](const Word& w, SymbolKind k) {
      x.definitions.push_back({w.text, k, L, w.start, w.end, L,
                               Trimmed(line.substr(0, static_cast<size_t>(f.codeEnd))), section});
      if (k == SymbolKind::Section) section = w.text;
      if (k == SymbolKind::Macro) macros.insert(w.text);
    };
    const std::string dir = f.name ? Lower(f.name->text) : std::string();
    // A closing "endm" or "macend" sets the end line of the open macro. A macro label seen while
    // one is still open does not replace it.
    if (openMacro >= 0 && (dir == "endm" || dir == "macend")) {
      x.definitions[static_cast<size_t>(openMacro)].endLine = L;
      openMacro = -1;
    }
    if (f.label) {
      mention(*f.label);
      SymbolKind k = SymbolKind::Label;
      // The statement name decides what a label defines, compared without case. Any other name, or
      // none, makes it a plain label.
      if (Among(dir, {"equ", "equal", "equate", "ram_equ"})) k = SymbolKind::Constant;
      else if (Among(dir, {"setvar", "ram_ds"})) k = SymbolKind::Variable;
      else if (Among(dir, {"reg", "register", "bit"})) k = SymbolKind::Register;
      else if (Among(dir, {"macro", "mac"})) k = SymbolKind::Macro;
      else if (Among(dir, {"section", "sec"})) k = SymbolKind::Section;
      // setvar changes a variable that defvar made: a mention, not a definition.
      if (dir != "setvar") {
        define(*f.label, k);
        if (k == SymbolKind::Macro && openMacro < 0) openMacro = static_cast<int>(x.definitions.size()) - 1;
      }
    }
    if (f.name) {
      if (dir == "include" && f.firstString) {
        x.includes.push_back({f.firstString->text, L, f.firstString->start, f.firstString->end});
      } else if (!isReserved(f.name->text, context)) {
        // A macro call, or a section named alone to switch to it.
        mention(*f.name);
        // A bare non-reserved name with no operands and no label counts as a section switch unless
        // it is a macro defined on an earlier line. A bare call to a macro defined further down is
        // therefore counted as a switch.
        if (f.operandNames.empty() && f.operandStart < 0 && !f.label && !macros.count(f.name->text)) {
          x.sectionSwitches.push_back(f.name->text);
          section = f.name->text;
        }
      }
    }
    const bool ext = Among(dir, {"extern", "external"}), glob = Among(dir, {"global", "public"});
    const bool var = dir == "defvar";
    // Every operand name is mentioned, and after extern, global or defvar it is also defined.
    for (const Word& w : f.operandNames) {
      mention(w);
      if (ext) define(w, SymbolKind::Extern);
      else if (glob) define(w, SymbolKind::Global);
      else if (var) define(w, SymbolKind::Variable);
    }
  }
  return x;
}

}  // namespace korls
