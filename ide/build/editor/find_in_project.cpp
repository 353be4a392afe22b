/*
 * Searches a project's files line by line and writes and reads the "path(line):text" lines the
 * result window lists. ProjectSearchFiles lists the sources, then the include files. FindInProject
 * gets each file's text through a callback and tests every line with MatchLine, and the callback
 * can stop it. ParseResultLine and ShortResultLine read result lines back.
 */
#include "ide/build/editor/find_in_project.h"

#include <cctype>
#include <set>

#include "ide/build/editor/editor_files.h"

namespace tarvik::editor {

namespace {

bool Blank(char c) { return c == ' ' || c == '\t'; }

std::string Upper(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

}  // namespace

// Returns the 1-based column of the first accepted match, or 0 when there is none or the text is
// empty. Matching ignores case unless asked not to, by upper-casing both strings. Whole words need
// a blank or a line end on each side: "ab" in "x ab y" gives 3, but "x ab,y" gives 0.
int MatchLine(std::string_view line, std::string_view text, int options) {
  if (text.empty()) return 0;
  std::string ul, ut;
  if (!(options & kFindCaseSensitive)) {
    ul = Upper(line);
    ut = Upper(text);
    line = ul;
    text = ut;
  }
  for (std::size_t p = line.find(text); p != std::string_view::npos; p = line.find(text, p + 1)) {
    if (!(options & kFindWholeWords)) return static_cast<int>(p) + 1;
    const std::size_t end = p + text.size();
    if ((p == 0 || Blank(line[p - 1])) && (end == line.size() || Blank(line[end])))
      return static_cast<int>(p) + 1;
  }
  return 0;
}

// Tab stops fall every 4 columns: "ab\tc" becomes "ab  c".
std::string ExpandTabs(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (char c : line) {
    if (c == '\t') {
      do out.push_back(' ');
      while (out.size() % 4 != 0);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string ResultLine(const std::string& path, int line1, std::string_view text) {
  return path + "(" + std::to_string(line1) + "):" + ExpandTabs(text);
}

std::optional<ResultPlace> ParseResultLine(const std::string& result) {
  for (std::size_t open = result.find('('); open != std::string::npos;
       open = result.find('(', open + 1)) {
    std::size_t p = open + 1;
    while (p < result.size() && std::isdigit(static_cast<unsigned char>(result[p]))) ++p;
    if (p == open + 1 || p - open > 10 || result.compare(p, 2, "):") != 0) continue;
    return ResultPlace{result.substr(0, open), std::stoi(result.substr(open + 1, p - open - 1))};
  }
  return std::nullopt;
}

std::string ShortResultLine(const std::string& result) {
  const auto place = ParseResultLine(result);
  if (!place) return result;
  // The full path is swapped for its file name, and the rest of the line is kept.
  return FileNameOf(place->file) + result.substr(place->file.size());
}

std::vector<SearchFile> ProjectSearchFiles(const ProjectSettings& project) {
  std::vector<SearchFile> files;
  for (const SourceFileEntry& s : project.sources) files.push_back({s.path, false});
  std::set<std::string> seen;
  // A relative include is resolved against the project's path when the project is open. Includes
  // are listed once each by upper-cased path, while sources are not deduplicated.
  auto addInclude = [&](const std::string& entry) {
    std::string path = entry;
    if (!path.empty() && path[0] != '/' && project.IsOpen()) {
      const std::string resolved = ResolveRelativePath(project.projectPath, entry);
      if (!resolved.empty()) path = resolved;
    }
    if (seen.insert(UpperPath(path)).second) files.push_back({path, true});
  };
  for (const std::string& n : project.includeNames) addInclude(n);
  for (const IncludeFileEntry& e : project.includes) addInclude(e.path);
  return files;
}

std::vector<std::string> FindInProject(const std::vector<SearchFile>& files, const std::string& text,
                                       int options,
                                       const std::function<std::optional<std::string>(const SearchFile&)>& textOf,
                                       const std::function<bool()>& keepGoing) {
  std::vector<std::string> hits;
  if (text.empty()) return hits;
  for (const SearchFile& f : files) {
    // `keepGoing` is also asked before each file.
    if (keepGoing && !keepGoing()) break;
    const std::optional<std::string> body = textOf(f);
    // A file with no text is skipped without a hit.
    if (!body) continue;
    int n = 0;
    bool stopped = false;
    for (std::string_view line : SplitLines(*body)) {
      ++n;
      // Asking between lines of a long file keeps the window answering;
      // every 256th line is often enough.
      if (keepGoing && (n & 0xFF) == 0 && !keepGoing()) {
        stopped = true;
        break;
      }
      if (MatchLine(line, text, options)) hits.push_back(ResultLine(f.path, n, line));
    }
    if (stopped) break;
  }
  return hits;
}

std::string FindNotFoundText(const std::string& text) { return "Find string \"" + text + "\" not found..."; }

}  // namespace tarvik::editor
