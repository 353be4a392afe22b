// The library dialogs without windows: the korasm run that compiles library
// modules, the runs of the librarian for each library operation, and the
// librarian's result and module list files.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "ide/build/build_commands.h"

namespace tarvik {

// "57", "86" or "88" preselected from the device name's first two characters.
std::string LibraryCoreForDevice(const std::string& device);

// korasm -<core> -a -s -f ObjFiles (the list file is in the current directory).
ToolCommand CompileModulesCommand(const std::string& binDir, const std::string& core);
// Each listed source's assembler message file (source up to its first dot + ".mg1").
std::string ModuleMessageFile(const std::string& source);

enum class LibraryOption { Add, New, Delete, Replace };

// One run of the librarian: the directory it runs in, the "ObjFiles" list it
// reads there (none for Replace), its command, and whether the result file is
// collected after it.
struct KlibRun {
  std::string workDir;
  std::vector<std::string> objFiles;
  bool writesObjFiles = true;
  ToolCommand command;
};

// Add and New: one run per group of consecutive objects in the same directory
// (the first group of New creates the library). Delete: one run over the
// module names. Replace: object i replaces module i.
std::vector<KlibRun> PlanLibraryRuns(const std::string& binDir, LibraryOption option,
                                     const std::string& library,
                                     const std::vector<std::string>& objects,
                                     const std::vector<std::string>& modules);

// "klib -l -f <library>": writes the module list file.
ToolCommand ModuleListCommand(const std::string& binDir, const std::string& library);
// The librarian's result file (".Lmg") and module list (".lmg") of a library;
// an existing file of either name in another case is found.
std::string LibraryResultFile(const std::string& library);
std::string LibraryModuleListFile(const std::string& library);

// Rows of the module list: from the fifth line on, five columns split at runs
// of blanks ("OBJECT SOURCE", "MODULE  NAME", "SIZE", "DATE", "TIME"); reading
// stops at the first line with fewer than five.
std::vector<std::array<std::string, 5>> ParseModuleList(const std::vector<std::string>& lines);

// The result dialog closes as cancelled when a line begins with "error :".
bool LibraryResultHasError(const std::vector<std::string>& lines);

}  // namespace tarvik
