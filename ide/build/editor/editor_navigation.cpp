/*
 * Answers the editor's name look-ups (tool tip, definition, references and result lines) from a
 * korls::DocumentStore. syncOpen keeps the store's documents equal to the open editors' texts,
 * giving each open or change a higher version_. position() turns a path, line and column into a
 * store position, and every look-up goes through it, so only open documents answer. setProject
 * resets the whole store when the project changes, and warm() asks the store for each open
 * document's project files. HoverWord and PlainHover turn the language's markdown into plain
 * tool-tip text.
 */
#include "ide/build/editor/editor_navigation.h"

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "ide/build/editor/find_in_project.h"
#include "ide/lang/cross_references.h"
#include "ide/lang/hover.h"
#include "ide/lang/source_scan.h"
#include "ide/lang/uri.h"

namespace tarvik::editor {

namespace {

// Strips only spaces and tabs from both ends.
std::string Trim(std::string_view s) {
  std::size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
  return std::string(s.substr(a, b - a));
}

// Drops every backtick and each "**" pair, while a single '*' stays: "**a** `b` *c*" becomes "a b
// *c*".
std::string Unmark(std::string s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '`') continue;
    if (s[i] == '*' && i + 1 < s.size() && s[i + 1] == '*') {
      ++i;
      continue;
    }
    out += s[i];
  }
  return out;
}

// Takes the text between consecutive pipes, trimmed and unmarked. Text before the first pipe or
// after the last is dropped: "| a | b |" gives {"a", "b"}.
std::vector<std::string> Cells(const std::string& row) {
  std::vector<std::string> cells;
  std::size_t i = row.find('|');
  while (i != std::string::npos) {
    const std::size_t j = row.find('|', i + 1);
    if (j == std::string::npos) break;
    cells.push_back(Unmark(Trim(std::string_view(row).substr(i + 1, j - i - 1))));
    i = j;
  }
  return cells;
}

}  // namespace

std::optional<std::string> HoverWord(std::string_view line, int column) {
  const auto w = korls::WordAt(line, column);
  if (!w) return std::nullopt;
  // `end` is exclusive, so in "ld [x]" the word x is bracketed when the character before it is '['
  // and the character at `end` is ']'.
  const bool bracketed = w->start > 0 && line[static_cast<std::size_t>(w->start) - 1] == '[' &&
                         static_cast<std::size_t>(w->end) < line.size() && line[static_cast<std::size_t>(w->end)] == ']';
  return bracketed ? "[" + w->text + "]" : w->text;
}

// Code-fence lines and table separator rows are dropped. Table rows are gathered until a non-table
// line flushes them, and a "---" rule becomes a blank line.
std::string PlainHover(const std::string& markdown) {
  std::vector<std::string> out;
  std::vector<std::vector<std::string>> table;
  auto flushTable = [&] {
    if (table.empty()) return;
    std::vector<std::size_t> width;
    for (const auto& row : table)
      for (std::size_t c = 0; c < row.size(); ++c) {
        if (width.size() <= c) width.push_back(0);
        width[c] = std::max(width[c], row[c].size());
      }
    for (const auto& row : table) {
      std::string line;
      for (std::size_t c = 0; c < row.size(); ++c)
        line += row[c] + (c + 1 < row.size() ? std::string(width[c] - row[c].size() + 2, ' ') : "");
      out.push_back(line);
    }
    table.clear();
  };
  std::istringstream in(markdown);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("```", 0) == 0) continue;
    if (line.rfind("|---", 0) == 0) continue;
    if (!line.empty() && line[0] == '|') {
      table.push_back(Cells(line));
      continue;
    }
    flushTable();
    out.push_back(line == "---" ? "" : Unmark(line));
  }
  flushTable();
  // No blank lines at the ends, none doubled.
  std::string text;
  // Starting with `blank` true drops leading blank lines. A run of blank lines becomes one, and
  // trailing ones are never written.
  bool blank = true;
  for (const std::string& l : out) {
    if (l.empty()) {
      blank = true;
      continue;
    }
    if (!text.empty()) text += blank ? "\n\n" : "\n";
    text += l;
    blank = false;
  }
  return text;
}

void EditorNavigation::setProject(const std::string& projectFile) {
  // Naming the same project again keeps what is indexed.
  if (store_.projectOverride == projectFile) return;
  store_ = korls::DocumentStore();
  store_.projectOverride = projectFile;
}

void EditorNavigation::syncOpen(const std::vector<std::pair<std::string, std::string>>& texts) {
  std::set<std::string> listed;
  for (const auto& [path, text] : texts) {
    listed.insert(path);
    if (korls::Document* d = store_.find(path)) {
      // An unchanged text is not sent again. Each open or change gets the next value of version_.
      if (d->text != text) store_.change(*d, text, ++version_);
    } else {
      store_.open(korls::PathToUri(path), text, ++version_);
    }
  }
  // Documents no longer listed are gathered first and closed in a second pass, not while
  // documents() is being walked.
  std::vector<std::string> gone;
  for (const auto& [path, doc] : store_.documents())
    if (!listed.count(path)) gone.push_back(path);
  for (const std::string& p : gone) store_.close(p);
}

void EditorNavigation::warm() {
  std::vector<std::pair<std::string, korls::ProjectContext>> open;
  // Paths and contexts are copied out before projectFiles is called for each one.
  for (const auto& [path, doc] : store_.documents()) open.push_back({path, doc.ctx});
  for (const auto& [path, ctx] : open) store_.projectFiles(path, ctx);  // each file indexed on the way
}

std::optional<korls::DocumentPosition> EditorNavigation::position(const std::string& path, int line, int column) {
  korls::Document* d = store_.find(path);
  // A path that is not open in the store gives nullopt, so every look-up returns empty for it.
  if (!d) return std::nullopt;
  return store_.positionIn(*d, path, line, column);
}

std::string EditorNavigation::NameAt(const std::string& path, int line, int column) {
  const auto a = position(path, line, column);
  if (!a) return {};
  const auto w = korls::WordAt(a->text, column);
  return w ? w->text : std::string();
}

std::string EditorNavigation::HoverText(const std::string& path, int line, int column, EditorDebugging* debugging) {
  const auto a = position(path, line, column);
  if (!a) return {};
  std::string text;
  // The target's value comes first, and only during a halted session. The sources' hover follows,
  // separated by a blank line.
  if (debugging && debugging->sessionActive() && debugging->debugState() == Halted)
    if (const auto word = HoverWord(a->text, column))
      if (auto value = debugging->HoverValue(*word)) text = *value;
  if (const auto h = korls::HoverAt(store_, *a)) {
    const std::string plain = PlainHover(h->markdown);
    if (!plain.empty()) text += (text.empty() ? "" : "\n\n") + plain;
  }
  return text;
}

std::vector<NavPlace> EditorNavigation::Definition(const std::string& path, int line, int column) {
  std::vector<NavPlace> r;
  if (const auto a = position(path, line, column))
    for (const korls::Location& l : korls::DefinitionAt(store_, *a)) r.push_back({l.path, l.line, l.start, l.end});
  return r;
}

std::vector<NavPlace> EditorNavigation::References(const std::string& path, int line, int column) {
  std::vector<NavPlace> r;
  if (const auto a = position(path, line, column))
    for (const korls::Location& l : korls::ReferencesAt(store_, *a, true)) r.push_back({l.path, l.line, l.start, l.end});
  return r;
}

std::vector<std::string> EditorNavigation::ReferenceLines(const std::vector<NavPlace>& places) {
  std::vector<std::string> lines;
  // A path's text is read from the store on its first place only. A line outside the text gives
  // empty text, and lines are written 1-based.
  std::map<std::string, std::string> texts;  // each file read once
  for (const NavPlace& p : places) {
    auto it = texts.find(p.path);
    if (it == texts.end()) {
      std::string t;
      store_.textOf(p.path, t);
      it = texts.emplace(p.path, std::move(t)).first;
    }
    const std::vector<std::string_view> split = korls::SplitLines(it->second);
    const std::string_view text =
        p.line >= 0 && static_cast<std::size_t>(p.line) < split.size() ? split[static_cast<std::size_t>(p.line)] : "";
    lines.push_back(ResultLine(p.path, p.line + 1, text));
  }
  return lines;
}

}  // namespace tarvik::editor
