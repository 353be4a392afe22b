/*
 * Colours assembly text in a QScintilla editor. `Keywords` builds one lower-case set on first use,
 * from the KOR8, reduced KOR8 and KOR4 mnemonic tables plus the directive names. `styleText` scans
 * from the start of the first affected line and gives every byte one of five styles; a name
 * becomes a keyword only when `IsKeyword` finds it and it is not a first-column label.
 * `setColours` replaces the colours and fonts the constructor sets.
 */
#include "ide/build/editor/asm_lexer.h"

#include <Qsci/qsciscintilla.h>

#include <cctype>
#include <vector>

#include "tools/asm/core/directive_names.h"
#include "tools/asm/kor4/table.h"
#include "tools/asm/kor8/table.h"
#include "tools/asm/kor8r/table.h"

namespace tarvik::editor {

namespace {

// The cast to unsigned char keeps `tolower` defined for bytes above 127.
std::string Lower(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

// Dot, `$` and `?` count as name characters, so ".org" or "a$1" scan as one word.
bool NameStart(unsigned char c) { return std::isalpha(c) || c == '_' || c == '.' || c == '$' || c == '?'; }
bool NamePart(unsigned char c) { return std::isalnum(c) || c == '_' || c == '.' || c == '$' || c == '?'; }

}  // namespace

const std::unordered_set<std::string>& AsmLexer::Keywords() {
  // The set is built once, on the first call, and shared by every lexer after that.
  static const std::unordered_set<std::string> words = [] {
    std::unordered_set<std::string> w;
    for (const kor8::InstructionSet* set : {&kor8::kor8Set(), &kor8r::reducedSet()})
      for (std::size_t i = 0; i < set->count; ++i) w.insert(Lower(set->entries[i].name));
    std::size_t n = 0;
    const kor4::Mnemonic* m4 = kor4::entries(n);
    for (std::size_t i = 0; i < n; ++i) w.insert(Lower(m4[i].name));
    // Directive names go in unchanged, while `IsKeyword` lowers the word it looks up, so only
    // lower-case directive names can ever match.
    for (const std::string& d : kasm::DirectiveNames()) w.insert(d);
    return w;
  }();
  return words;
}

bool AsmLexer::IsKeyword(std::string_view word) {
  // A word longer than 16 characters is reported as no keyword without lowering or lookup.
  if (word.empty() || word.size() > 16) return false;
  return Keywords().count(Lower(word)) != 0;
}

AsmLexer::AsmLexer(QObject* parent) : QsciLexerCustom(parent) {
  setDefaultColor(Qt::black);
  setColor(QColor(0, 128, 0), kComment);    // green
  setColor(QColor(128, 0, 128), kNumber);   // purple
  setColor(Qt::black, kKeyword);
  setColor(QColor(128, 0, 0), kString);
  QFont bold = defaultFont();
  bold.setBold(true);
  setFont(bold, kKeyword);
}

QString AsmLexer::description(int style) const {
  switch (style) {
    case kDefault: return "Default";
    case kComment: return "Comment";
    case kNumber: return "Number";
    case kKeyword: return "Keyword";
    case kString: return "String";
  }
  return {};
}

void AsmLexer::setColours(const QColor& comment, const QColor& number, const QColor& keyword,
                          const QColor& paper, const QColor& text, const QFont& font) {
  setDefaultFont(font);
  setDefaultPaper(paper);
  setDefaultColor(text);
  // This loop relies on kDefault through kString being the consecutive values 0 to 4.
  for (int s = kDefault; s <= kString; ++s) {
    QFont f = font;
    f.setBold(s == kKeyword);
    setFont(f, s);
    setPaper(paper, s);
  }
  setColor(text, kDefault);
  setColor(text, kString);
  setColor(comment, kComment);
  setColor(number, kNumber);
  setColor(keyword, kKeyword);
}

void AsmLexer::styleText(int start, int end) {
  QsciScintilla* ed = editor();
  if (!ed || end <= start) return;
  // Style whole lines: a comment or string state never crosses a line end.
  const long line0 = ed->SendScintilla(QsciScintillaBase::SCI_LINEFROMPOSITION, start);
  // `start` moves back to its line's start while `end` stays, so `n` counts from there.
  start = static_cast<int>(ed->SendScintilla(QsciScintillaBase::SCI_POSITIONFROMLINE, line0));
  const char* p = reinterpret_cast<const char*>(
      ed->SendScintilla(QsciScintillaBase::SCI_GETRANGEPOINTER, start, static_cast<long>(end - start)));
  if (!p) return;
  const int n = end - start;
  // The `setStyling` lengths must follow each other with no gap: each branch moves `j` past `i`,
  // so every byte gets a style.
  startStyling(start);
  int i = 0;
  auto put = [&](int len, int style) {
    if (len > 0) setStyling(len, style);
  };
  bool lineStart = true;
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(p[i]);
    int j = i + 1;
    if (c == ';') {
      while (j < n && p[j] != '\n') ++j;
      put(j - i, kComment);
    } else if (c == '"' || c == '\'') {
      while (j < n && p[j] != static_cast<char>(c) && p[j] != '\n') ++j;
      // The closing quote is styled with the string; an unclosed one stops before the line end,
      // which the default branch then takes.
      if (j < n && p[j] == static_cast<char>(c)) ++j;
      put(j - i, kString);
    } else if (std::isdigit(c)) {
      while (j < n && std::isalnum(static_cast<unsigned char>(p[j]))) ++j;
      put(j - i, kNumber);
    } else if (NameStart(c)) {
      while (j < n && NamePart(static_cast<unsigned char>(p[j]))) ++j;
      // A label in the first column is a name of the program, whatever it spells.
      const bool label = lineStart && (j >= n || p[j] == ':');
      put(j - i, !label && IsKeyword(std::string_view(p + i, static_cast<std::size_t>(j - i))) ? kKeyword
                                                                                              : kDefault);
    } else {
      // A default run stops before any byte that starts another token and takes at most one line
      // end.
      while (j < n && !(p[j] == ';' || p[j] == '"' || p[j] == '\'' ||
                        std::isalnum(static_cast<unsigned char>(p[j])) ||
                        NameStart(static_cast<unsigned char>(p[j])) || p[j] == '\n'))
        ++j;
      if (j < n && p[j] == '\n') ++j;
      put(j - i, kDefault);
    }
    // Position 0 is a line start, hence the initial true.
    lineStart = j > 0 && p[j - 1] == '\n';
    i = j;
  }
}

}  // namespace tarvik::editor
