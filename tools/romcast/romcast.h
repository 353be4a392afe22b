// romcast: turns a linker hex image into a ROM image (".obj") of the whole
// target ROM, checks the sum of an existing ROM image, fills the empty code of
// a maker's-layout image, merges a program and a font file, and splits large
// images into 64 Kbyte parts.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace kor::romcast {

struct Environment {
  std::ostream* out = nullptr;  // the console
  std::ostream* err = nullptr;  // the error stream
  std::string workDir = ".";    // where the split work file goes
  std::string programName = "romcast";
};

// Runs one command line (without the program name). Returns the exit status:
// 0 on success, 1 after an error. Never exits the process.
int run(const std::vector<std::string>& args, const Environment& env);

}  // namespace kor::romcast
