/*
 * Turns the tools' output into error-window entries, and an entry back into a project file and
 * line. ParseKasmOutput picks one pass's block from the last pass headings and pairs each error
 * line with the line before it. The linker and Kora filters keep lines by their prefix.
 * ParseErrorEntry reads both entry forms, and ResolveErrorFile finds the file by base name,
 * searching sources before includes.
 */
#include "ide/workspace/ini.h"
#include "ide/build/build_messages.h"

#include <algorithm>
#include <cctype>

#include "ide/workspace/paths.h"
#include "ide/workspace/project.h"

namespace tarvik {

namespace {

bool StartsWith(const std::string& s, const char* prefix) {
  return s.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

ParsedErrors ParseKasmOutput(const std::vector<std::string>& lines) {
  ParsedErrors r;
  const size_t n = lines.size();
  if (n == 0) return r;
  // The last pass headings (0 for none: the banner always comes first).
  size_t a = 0, b = 0;
  // A heading on the last line is never recorded, because i stops one short of it.
  for (size_t i = 0; i + 1 < n; ++i) {
    if (StartsWith(lines[i], " pass 1")) a = i;
    if (StartsWith(lines[i], " pass 2")) b = i;
  }
  size_t from = 0, to = 0;  // inclusive range; empty when from > to
  bool scan = true;
  if (b == a + 2 || b == a) {
    scan = false;
  } else if (b == a + 1) {
    from = b;
    to = n - 1;
  } else if (b == 0) {
    from = a;
    to = n - 1;
  } else {
    from = a;
    to = b;
  }
  if (!scan || from > to) return r;
  bool bareErrorTaken = false;
  // j starts at 1 at least, so lines[j - 1], the location line, exists.
  for (size_t j = std::max<size_t>(from, 1); j <= to && j < n; ++j) {
    const std::string& line = lines[j];
    if (StartsWith(line, " Error ")) {
      r.entries.push_back(lines[j - 1] + " | " + line);
      r.failed = true;
    } else if (line == "Error" && !bareErrorTaken) {
      r.entries.push_back(line);
      bareErrorTaken = true;
    }
  }
  return r;
}

std::vector<std::string> LinkerErrorLines(const std::vector<std::string>& mg2Lines) {
  std::vector<std::string> out;
  for (const auto& l : mg2Lines)
    if (StartsWith(l, " ERROR : ")) out.push_back(l);
  return out;
}

std::vector<std::string> KoraErrorEntries(const std::vector<std::string>& msgLines) {
  std::vector<std::string> out;
  for (const auto& l : msgLines)
    if (StartsWith(l, "*ERROR*")) out.push_back(l);
  return out;
}

std::vector<std::string> KoraListTail(const std::vector<std::string>& listLines) {
  if (listLines.empty()) return {};
  size_t last = listLines.size();
  for (size_t i = listLines.size(); i-- > 0;)
    if (listLines[i].find('-') != std::string::npos) {
      last = i;
      break;
    }
  // Without any '-' only the last line is shown; when the last '-' is on the final line, nothing
  // is shown.
  if (last == listLines.size()) return {listLines.back()};
  return {listLines.begin() + static_cast<long>(last) + 1, listLines.end()};
}

std::optional<ErrorLocation> ParseErrorEntry(const std::string& entry) {
  size_t bar = entry.find('|');
  // The error word is looked for three characters past the bar, after " | "; the offset is capped
  // at the size so compare does not throw on a short entry.
  if (bar != std::string::npos && entry.compare(bar + 3 < entry.size() ? bar + 3 : entry.size(),
                                                6, "Error ") == 0) {
    // " main.src 13: statement | Error 1 : message": the name and the number
    // come before the first colon, the number being the last word there.
    size_t colon = entry.find(':');
    if (colon == std::string::npos || colon > bar) return std::nullopt;
    std::string head = Trim(entry.substr(1, colon - 1));
    size_t blank = head.find_last_of(" \t");
    if (blank == std::string::npos) return std::nullopt;
    auto line = ParseLineNumber(head.substr(blank + 1));
    std::string name = Trim(head.substr(0, blank));
    if (!line || name.empty()) return std::nullopt;
    return ErrorLocation{name, *line};
  }
  if (StartsWith(entry, "*ERROR*")) {
    // The name runs from index 8, one character past "*ERROR*", to the first '(' after it; the
    // line number sits between that '(' and the next ')'.
    size_t open = entry.find('(', 8);
    if (open == std::string::npos || entry.size() < 8) return std::nullopt;
    size_t close = entry.find(')', open + 1);
    if (close == std::string::npos) return std::nullopt;
    std::string name = Trim(entry.substr(8, open - 8));
    auto line = ParseLineNumber(entry.substr(open + 1, close - open - 1));
    if (!line || name.empty()) return std::nullopt;
    return ErrorLocation{name, *line};
  }
  return std::nullopt;
}

std::string ResolveErrorFile(const ProjectSettings& project, const std::string& fileName) {
  const std::string want = Lower(BaseName(ToSlashes(fileName)));
  for (const auto& s : project.sources)
    if (!s.path.empty() && Lower(BaseName(ToSlashes(s.path))) == want) return s.path;
  for (const auto& inc : project.includes) {
    std::string p = ToSlashes(inc.path);
    if (p.empty() || Lower(BaseName(p)) != want) continue;
    // The first include with the name wins. A relative path is taken from the project directory,
    // and that path is returned even when FindFileNoCase finds no file.
    if (p[0] != '/') p = NormalizePath(JoinPath(project.ProjectDir(), p));
    std::string real = FindFileNoCase(p);
    return real.empty() ? p : real;
  }
  return "";
}

}  // namespace tarvik
