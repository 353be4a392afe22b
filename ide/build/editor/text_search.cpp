/*
 * Byte-level search and replace inside one string. FindInText tries each start position inside a
 * scope, forward or backward from a point, and tests it with IsMatch, which compares case-blind
 * through tolower and, for whole words, checks the bytes just outside the match with IsWordByte.
 * ScopeOf turns the options and the selection into that point and its bounds. ReplaceInText calls
 * FindInText again and again from the point, asks the confirm callback, edits the text in place
 * and stretches the scope end by each replacement's change in size. PushHistory and NotFoundText
 * serve the dialogs' history lists and their failure message.
 */
#include "ide/build/editor/text_search.h"

#include <algorithm>
#include <cctype>

namespace tarvik::editor {

// A byte counts as a word byte when it is a letter or digit, '_' or any byte ≥ 0x80.
bool IsWordByte(unsigned char c) { return std::isalnum(c) || c == '_' || c >= 0x80; }

namespace {

// The caller must keep pos + pattern.size() within text; FindInText ensures this through
// lastStart. Case folding works on single bytes only, so bytes ≥ 0x80 must match exactly.
bool EqualAt(std::string_view text, std::size_t pos, std::string_view pattern, bool matchCase) {
  if (matchCase) return text.compare(pos, pattern.size(), pattern) == 0;
  for (std::size_t i = 0; i < pattern.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[pos + i])) !=
        std::tolower(static_cast<unsigned char>(pattern[i])))
      return false;
  return true;
}

// In whole-word mode the edges of the text count as boundaries; only a word byte right before or
// right after the match rejects it.
bool IsMatch(std::string_view text, std::size_t pos, std::string_view pattern, const SearchOptions& o) {
  if (!EqualAt(text, pos, pattern, o.matchCase)) return false;
  if (!o.wholeWord) return true;
  const std::size_t end = pos + pattern.size();
  if (pos > 0 && IsWordByte(static_cast<unsigned char>(text[pos - 1]))) return false;
  if (end < text.size() && IsWordByte(static_cast<unsigned char>(text[end]))) return false;
  return true;
}

}  // namespace

std::optional<TextRange> FindInText(std::string_view text, std::string_view pattern,
                                    const SearchOptions& options, std::size_t from,
                                    std::size_t scopeBegin, std::size_t scopeEnd) {
  // Clamping lets a scope end that is too large after edits stand for the end of the text.
  scopeEnd = std::min(scopeEnd, text.size());
  // These checks also keep the unsigned subtraction that gives lastStart from wrapping.
  if (pattern.empty() || scopeBegin > scopeEnd || scopeEnd - scopeBegin < pattern.size())
    return std::nullopt;
  const std::size_t lastStart = scopeEnd - pattern.size();
  if (!options.backward) {
    // Forward starts at the later of from and scopeBegin and stops at lastStart, so every match
    // lies wholly in scope.
    for (std::size_t p = std::max(from, scopeBegin); p <= lastStart; ++p)
      if (IsMatch(text, p, pattern, options)) return TextRange{p, pattern.size()};
    return std::nullopt;
  }
  // Backward, a match must end at or before from, so the first start tried is from − size.
  from = std::min(from, scopeEnd);
  // With no room for one match that ends by from, nothing is tried.
  if (from < scopeBegin + pattern.size()) return std::nullopt;
  // p-- > scopeBegin tests before it decrements, so scopeBegin is the last start tried and p never
  // drops below it. Example: from 25 and size 4 give p = 22, then 21 is the first start tested.
  for (std::size_t p = from - pattern.size() + 1; p-- > scopeBegin;)
    if (IsMatch(text, p, pattern, options)) return TextRange{p, pattern.size()};
  return std::nullopt;
}

SearchScope ScopeOf(const SearchOptions& options, std::size_t textSize, std::size_t selStart,
                    std::size_t selEnd) {
  // By default the scope is the whole text, from 0 to textSize.
  SearchScope s{0, 0, textSize};
  // An empty selection (selEnd ≤ selStart) falls through to the caret rules.
  if (options.selectedOnly && selEnd > selStart) {
    s.begin = selStart;
    s.end = selEnd;
    s.from = options.backward ? selEnd : selStart;
    return s;
  }
  if (options.entireScope)
    s.from = options.backward ? textSize : 0;
  else
    s.from = options.backward ? selStart : selEnd;
  return s;
}

ReplaceOutcome ReplaceInText(std::string& text, std::string_view pattern, std::string_view replacement,
                             const SearchOptions& options, SearchScope scope, bool all,
                             const std::function<ReplaceAnswer(TextRange)>& confirm,
                             const std::function<void(TextRange, std::string_view)>& applied) {
  ReplaceOutcome out;
  // The comparison is exact, so a case-blind hit on "Loop" with equal pattern and replacement is
  // still left untouched.
  const bool same = pattern == replacement;
  bool toAll = false;
  std::size_t from = scope.from;
  for (;;) {
    const auto m = FindInText(text, pattern, options, from, scope.begin, scope.end);
    if (!m) break;
    ++out.found;
    out.last = *m;
    bool replace = false;
    if (!same) {
      // With no confirm callback, each match is replaced as if the answer were kAll.
      const ReplaceAnswer a = toAll ? ReplaceAnswer::kAll : (confirm ? confirm(*m) : ReplaceAnswer::kAll);
      if (a == ReplaceAnswer::kCancel) {
        out.cancelled = true;
        break;
      }
      if (a == ReplaceAnswer::kAll) toAll = true;
      replace = a != ReplaceAnswer::kNo;
    }
    // A match that was kept or skipped resumes the forward search past its end, so it is not found
    // again.
    std::size_t after = m->end();
    if (replace) {
      text.replace(m->start, m->length, replacement);
      if (applied) applied(*m, replacement);
      ++out.replaced;
      // Resuming after the inserted text keeps a replacement that holds the pattern (such as
      // "ab"→"abab") from being matched again.
      after = m->start + replacement.size();
      // The scope moves with the text it covers.
      scope.end = scope.end + replacement.size() - m->length;
      out.last = TextRange{m->start, replacement.size()};
    }
    if (!all) break;
    // Backward resumes at the match start, so the next match must end at or before it, and the new
    // text is never revisited.
    from = options.backward ? m->start : after;
  }
  return out;
}

void PushHistory(std::vector<std::string>& history, const std::string& text) {
  // An empty text never enters a history.
  if (text.empty()) return;
  // An earlier copy is removed so that the text moves to the front and appears only once.
  history.erase(std::remove(history.begin(), history.end(), text), history.end());
  history.insert(history.begin(), text);
  if (history.size() > kHistoryLimit) history.resize(kHistoryLimit);
}

std::string NotFoundText(const std::string& text) { return "Search String \"" + text + "\" not found"; }

}  // namespace tarvik::editor
