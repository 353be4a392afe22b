// The build driver: assembles each source with the assembler of the chosen
// core, then links all objects with the matching linker, forwarding its own
// options to both tools.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace kor::korasm {

struct Environment {
  // Where the tools are looked for first: the directory of korasm itself.
  std::string toolDir;
  // Searched next, in order (the PATH variable); empty and "." entries are
  // skipped, so a tool is never taken from the current directory by accident.
  std::string searchPath;
};

// The environment of the running program (its own directory and $PATH).
Environment processEnvironment();

// Locates a tool by its name (without ".exe"): the tool directory first, then
// the search path. Returns "" when it is nowhere.
std::string findTool(const Environment& env, const std::string& name);

// args[0] is the program name. Returns the exit status: 0 after the link was
// run successfully or after assembling only, -1 when an assembly or the link
// failed, 1 after a usage error or an unreadable list file.
int runKorasm(const std::vector<std::string>& args, std::ostream& out, const Environment& env);

}  // namespace kor::korasm
