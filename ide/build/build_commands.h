// What a build runs: the filtered link options, and every tool command line as
// a program plus its arguments (no shell ever sees a user-typed option), with
// the text the build window shows.
#pragma once

#include <string>
#include <vector>

#include "ide/build/tool_paths.h"
#include "ide/workspace/part_number.h"  // FamilyDigits: the family the build chooses by

namespace tarvik {

struct ProjectSettings;

enum class BuildKind { Make = 1, BuildAll = 2, Compile = 3 };

// The build window's caption for the kind ("Make...", "Build All...", "Compile...";
// the Kora chain says "Build..." for Build All).
std::string BuildCaption(BuildKind kind, bool koraChain = false);

struct ToolCommand {
  std::string program;            // path of the program to start
  std::vector<std::string> args;  // its arguments, program name not included
  std::string display;            // the command line as the build window shows it
};

// Link options without the ones the build sets itself (-M -O -a -f -t, and for
// Compile also -C -c -g -m -o). A dropped option keeps the blank before the
// next option, so the remaining words stay apart.
std::string FilterLinkOptions(const std::string& options, bool compile);

// korasm runs of the kasm chain.
ToolCommand AssembleCommand(const std::string& binDir, const std::string& family,
                            const std::string& asmOption, const std::string& source, bool make);
// Link step of Make and Build All; `libFiles` is the library list file's full
// path or "" when the project has no libraries.
ToolCommand LinkCommand(const std::string& binDir, const std::string& family,
                        const std::string& filteredOptions, const std::string& projectPath,
                        const std::string& libFiles);
// Compile's second step: the one file assembled again with message files.
ToolCommand CompileLinkCommand(const std::string& binDir, const std::string& family,
                               const std::string& filteredOptions);
// The single-file assembler of the older chain.
ToolCommand KoraCommand(const std::string& binDir, const std::string& firstSource,
                        const std::string& asmOption);

// Writes a text file of lines through a temporary name; false with *error.
bool WriteLinesFile(const std::string& path, const std::vector<std::string>& lines,
                    std::string* error = nullptr);
// Lines of a text file (CR-LF and LF alike); false when it cannot be read.
bool ReadLinesFile(const std::string& path, std::vector<std::string>* lines);
// Splits text at line ends; a last line without its line end counts.
std::vector<std::string> SplitLines(const std::string& text);

// True when `a` exists and its modification time is later than `b`'s.
bool FileIsNewer(const std::string& a, const std::string& b);

}  // namespace tarvik
