// The tools' output turned into error entries for the error window, and an
// entry turned back into a file and a line.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tarvik {

struct ProjectSettings;

struct ParsedErrors {
  std::vector<std::string> entries;  // in the order collected
  bool failed = false;               // an " Error " line was found
};

// Scans the assembler's part of korasm's output: only the pass that reports
// the errors (pass 1 when it found any, else pass 2), so an error is listed
// once. An entry is the location line, " | " and the error line.
ParsedErrors ParseKasmOutput(const std::vector<std::string>& lines);

// The linker's message file: its " ERROR : " lines (no file or line to open).
std::vector<std::string> LinkerErrorLines(const std::vector<std::string>& mg2Lines);

// The Kora chain: lines of the ".msg" file that begin with "*ERROR*".
std::vector<std::string> KoraErrorEntries(const std::vector<std::string>& msgLines);
// What the build window shows of Kora's list file: the lines after the last
// line holding a "-" (only the last line when none does).
std::vector<std::string> KoraListTail(const std::vector<std::string>& listLines);

struct ErrorLocation {
  std::string fileName;  // as the tool wrote it (base name and extension)
  int line = 0;
};
// The file and line of an entry of either chain; nothing for other entries.
std::optional<ErrorLocation> ParseErrorEntry(const std::string& entry);

// The project's file of that name: a source (name compared without regard to
// case), else an include file. "" when the project has none.
std::string ResolveErrorFile(const ProjectSettings& project, const std::string& fileName);

}  // namespace tarvik
