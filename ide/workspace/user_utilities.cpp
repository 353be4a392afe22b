/*
 * Keeps the user utility list and turns a stored command line into a program and its arguments. A
 * line without a drive letter that names an existing file, or that starts with '/', is launched
 * whole. Any other line is split into words, and the first word is the program.
 */
#include "ide/workspace/user_utilities.h"

#include <algorithm>

#include "ide/workspace/environment.h"
#include "ide/workspace/ini.h"
#include "ide/workspace/paths.h"
#include "ide/prompts/prompts.h"

namespace tarvik {

bool AddUtility(std::vector<std::string>& list, const std::string& commandLine) {
  if (list.size() >= static_cast<size_t>(kMaxUtilities)) return false;
  // upper_bound puts a new line after any equal ones, so duplicates are allowed and keep the order
  // they were added in.
  list.insert(std::upper_bound(list.begin(), list.end(), commandLine), commandLine);
  return true;
}

std::vector<std::string> SplitUtilityCommandLine(const std::string& line) {
  return SplitCommandLine(line);
}

std::optional<UtilityLaunch> UtilityLaunchFor(const std::string& commandLine) {
  std::string line = Trim(commandLine);
  if (line.empty()) return std::nullopt;
  std::string asPath = ToSlashes(line);
  // A line that starts with a drive letter skips the path checks and is always split.
  if (!HasDriveLetter(asPath)) {
    std::string real = FindFileNoCase(asPath);
    if (!real.empty() && FileExists(real)) return UtilityLaunch{real, {}};
    if (asPath.front() == '/') return UtilityLaunch{asPath, {}};  // stored path, gone since
  }
  std::vector<std::string> words = SplitUtilityCommandLine(line);
  // A leading quoted empty word ("\"\" x") names no program.
  if (words.empty() || words.front().empty()) return std::nullopt;
  UtilityLaunch l;
  l.program = words.front();
  l.args.assign(words.begin() + 1, words.end());
  return l;
}

}  // namespace tarvik
