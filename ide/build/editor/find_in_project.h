// "Find in project": the search of every project source and include file,
// line by line, and the result lines of the "Find result" window.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ide/workspace/project.h"

namespace tarvik::editor {

// The option bits kept for the run.
inline constexpr int kFindWholeWords = 1;
inline constexpr int kFindCaseSensitive = 2;

// The column (from 1) of the line's hit, or 0. Without case sensitivity both
// are compared in upper case; with whole words a match must begin the line or
// follow a blank or tab, and be followed by a blank, a tab or the line's end.
int MatchLine(std::string_view line, std::string_view text, int options);

// Tabs expanded to blanks up to the next multiple of 4 columns.
std::string ExpandTabs(std::string_view line);

// "path(line):text" with the line's tabs expanded.
std::string ResultLine(const std::string& path, int line1, std::string_view text);

// The file and line a result line names; nullopt when it names none. The
// line number is the digits between "(" and "):"; a "(" inside the path is
// passed over.
struct ResultPlace {
  std::string file;
  int line1 = 0;
};
std::optional<ResultPlace> ParseResultLine(const std::string& result);

// A result line as a roomy window shows it: "file(line):text" with the file's
// name alone (its path goes to the tool tip); a line naming no place stays.
std::string ShortResultLine(const std::string& result);

// A file to search, in order: every source, then every include file.
struct SearchFile {
  std::string path;
  bool include = false;
};
std::vector<SearchFile> ProjectSearchFiles(const ProjectSettings& project);

// Searches the files. `textOf` gives a file's text (an open editor's, else
// the disk's; nullopt skips the file); `keepGoing` runs before each file and
// each line and stops the search when false.
std::vector<std::string> FindInProject(const std::vector<SearchFile>& files, const std::string& text,
                                       int options,
                                       const std::function<std::optional<std::string>(const SearchFile&)>& textOf,
                                       const std::function<bool()>& keepGoing = {});

// "Find string \"text\" not found..."
std::string FindNotFoundText(const std::string& text);

}  // namespace tarvik::editor
