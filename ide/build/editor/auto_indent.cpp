#include "ide/build/editor/auto_indent.h"

#include <vector>

#include "ide/lang/source_scan.h"

namespace tarvik::editor {

namespace {

// The lines of `text`, whatever their ends (LF, CR LF or CR); a final line
// without an end counts, even when empty.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n' || text[i] == '\r') {
      lines.push_back(text.substr(start, i - start));
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = i + 1;
    }
  lines.push_back(text.substr(start));
  return lines;
}

std::string_view LeadingSpace(std::string_view line) {
  return line.substr(0, std::min(line.find_first_not_of(" \t"), line.size()));
}

bool Blank(std::string_view line) { return line.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// The directives that give the label in front of them a value: the next line
// is most likely another such definition, whose name goes in the first column.
bool NamesItsLabel(std::string_view name) {
  for (const char* d : {"equ", "equal", "equate", "ram_equ", "ram_ds", "reg", "register", "bit", "setvar"})
    if (korls::EqualNoCase(name, d)) return true;
  return false;
}

// Whitespace that reaches visual column `column`: tabs when the line it is
// taken from used them, else spaces.
std::string Reach(int column, bool tabs, int tabWidth) {
  std::string s;
  if (tabs && tabWidth > 0) s.append(static_cast<std::size_t>(column / tabWidth), '\t');
  s.append(static_cast<std::size_t>(tabs && tabWidth > 0 ? column % tabWidth : column), ' ');
  return s;
}

int VisualColumn(std::string_view text, int tabWidth) {
  int col = 0;
  for (char c : text) col = c == '\t' && tabWidth > 0 ? (col / tabWidth + 1) * tabWidth : col + 1;
  return col;
}

// The indentation of the statement on `line`, which has a label in front of
// it: the statement's column, reached as the line reaches it.
std::string StatementIndent(std::string_view line, int column, int tabWidth) {
  const std::string_view head = line.substr(0, static_cast<std::size_t>(column));
  return Reach(VisualColumn(head, tabWidth), head.find('\t') != std::string_view::npos, tabWidth);
}

// What the line after a statement starts with.
std::string IndentAfter(std::string_view line, int tabWidth) {
  const korls::LineFields f = korls::ScanLine(line);
  if (!f.label) return std::string(LeadingSpace(line));
  if (NamesItsLabel(f.name->text)) return std::string(LeadingSpace(line));
  // A directive's optional dot belongs to the statement.
  int column = f.name->start;
  if (column > 0 && line[static_cast<std::size_t>(column - 1)] == '.') --column;
  return StatementIndent(line, column, tabWidth);
}

}  // namespace

std::optional<std::string> NewLineIndent(std::string_view before, std::string_view after, int tabWidth) {
  const std::vector<std::string_view> lines = Lines(before);
  const std::string_view head = lines.back();
  if (head.empty() && !Blank(after)) return std::nullopt;
  // A label moved down (a colon says it is one wherever it stands) keeps the
  // first column.
  if (const korls::LineFields moved = korls::ScanLine(after);
      moved.label && moved.label->start == 0 && static_cast<std::size_t>(moved.label->end) < after.size() &&
      after[static_cast<std::size_t>(moved.label->end)] == ':')
    return std::nullopt;
  // Whitespace the user put on the line is kept as it is.
  if (!head.empty() && Blank(head)) return std::string(head);
  // After a label alone (here or above a blank line) code follows: never in
  // the first column, where it would be read as a label.
  bool wantCode = false;
  constexpr std::size_t kLookBack = 200;
  for (std::size_t i = lines.size(), seen = 0; i-- > 0 && seen < kLookBack; ++seen) {
    const std::string_view line = lines[i];
    if (Blank(line)) continue;
    const korls::LineFields f = korls::ScanLine(line);
    if (!f.label && !f.name) {
      // An indented comment: the next line goes under it. One in the first
      // column says nothing of where code goes, and code may follow it: a
      // comment is one wherever it starts, an instruction is not.
      if (i + 1 == lines.size() && !LeadingSpace(line).empty()) return std::string(LeadingSpace(line));
      if (i + 1 == lines.size()) wantCode = true;
      continue;
    }
    if (!f.name) {
      wantCode = true;
      continue;
    }
    std::string indent = IndentAfter(line, tabWidth);
    if (wantCode && indent.empty()) indent = "\t";
    return indent;
  }
  return wantCode ? std::string("\t") : std::string();
}

}  // namespace tarvik::editor
