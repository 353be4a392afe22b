// Searching and replacing inside one text (the editor's buffer as bytes), and
// the search settings the Find and Replace dialogs share for the whole run.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik::editor {

struct SearchOptions {
  bool matchCase = false;
  bool wholeWord = false;
  bool backward = false;
  bool selectedOnly = false;
  bool entireScope = false;  // from the start (or end, backward) rather than the caret
};

struct TextRange {
  std::size_t start = 0;
  std::size_t length = 0;
  std::size_t end() const { return start + length; }
  bool operator==(const TextRange&) const = default;
};

// Word characters of the editor's whole-word search: letters, digits, '_'
// and every byte of a multi-byte character.
bool IsWordByte(unsigned char c);

// The match nearest to `from` in [scopeBegin, scopeEnd): forward the first
// starting at or after `from`, backward the last ending at or before it.
std::optional<TextRange> FindInText(std::string_view text, std::string_view pattern,
                                    const SearchOptions& options, std::size_t from,
                                    std::size_t scopeBegin, std::size_t scopeEnd);

// Where a search starts and what it may cover, from the caret and selection.
struct SearchScope {
  std::size_t from = 0, begin = 0, end = 0;
};
SearchScope ScopeOf(const SearchOptions& options, std::size_t textSize, std::size_t selStart,
                    std::size_t selEnd);

// The answer of the replace confirmation for one match.
enum class ReplaceAnswer { kYes, kNo, kAll, kCancel };

struct ReplaceOutcome {
  int found = 0;      // matches met (skipped ones included)
  int replaced = 0;
  bool cancelled = false;
  std::optional<TextRange> last;  // the last match met (after its replacement)
};

// Replaces in `text`: every match when `all`, else the first one. A match is
// skipped without a question when the replacement equals the search text;
// otherwise `confirm` decides (until it answers kAll). `applied` sees each
// replacement as it is made (start, length replaced, new text) so a window
// can make the same edit in its buffer.
ReplaceOutcome ReplaceInText(std::string& text, std::string_view pattern, std::string_view replacement,
                             const SearchOptions& options, SearchScope scope, bool all,
                             const std::function<ReplaceAnswer(TextRange)>& confirm,
                             const std::function<void(TextRange, std::string_view)>& applied = {});

// The search settings of the run: options, texts and their histories (newest
// first, at most 10, no duplicates).
struct SearchSettings {
  SearchOptions options;
  bool fromCaret = false;  // "Search from &caret"
  std::string searchText, replaceText;
  std::vector<std::string> searchHistory, replaceHistory;
};
inline constexpr std::size_t kHistoryLimit = 10;
void PushHistory(std::vector<std::string>& history, const std::string& text);

// "Search String \"text\" not found" — the message of a search that failed.
std::string NotFoundText(const std::string& text);

}  // namespace tarvik::editor
