// The user utilities of the "&Utility" menu: the list the "User Define
// Utility" dialog keeps, and how a stored command line is started.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tarvik {

inline constexpr const char* kUtilityFullText = "Can not add(Max:10)...";

// Adds a command line keeping the list sorted by text; false when the list
// already holds the most it may (10).
bool AddUtility(std::vector<std::string>& list, const std::string& commandLine);

// Blanks separate words, double quotes group them (and are dropped); "" is an
// empty word. Backslashes are ordinary characters, so Windows paths survive.
std::vector<std::string> SplitUtilityCommandLine(const std::string& line);

struct UtilityLaunch {
  std::string program;
  std::vector<std::string> args;
};
// The one rule for starting a stored line, for the dialog's "&Execute" and the
// menu's items alike. The dialog stores programs' paths, blanks and all, so a
// line that names an existing file, or any absolute path, is one program
// without arguments: a path with blanks is never cut into a different program
// and its arguments. A line that begins with a double quote, or a command found
// on the PATH ("xterm -e top"), is split into program and arguments. Nothing
// ever goes through a shell. nullopt for a blank line.
std::optional<UtilityLaunch> UtilityLaunchFor(const std::string& commandLine);

}  // namespace tarvik
