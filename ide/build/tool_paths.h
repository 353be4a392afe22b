// Finding the tool programs and naming their outputs: what the build's command
// lines and the ROM and conversion tools share (build_commands.cpp defines them).
#pragma once

#include <string>
#include <vector>

namespace tarvik {

// The path up to the first "." of its file name (a dot in a directory does not
// count): "/p/a.b.src" gives "/p/a".
std::string PathUpToFirstDot(const std::string& path);
// The file name up to its first ".".
std::string NameUpToFirstDot(const std::string& path);

// Finds a program in `binDir` (exact name, then any case, with or without
// ".exe"), then on PATH. Returns binDir/name when it is nowhere, so that the
// start fails and names the place it was looked for.
std::string FindProgram(const std::string& binDir, const std::string& name);

// Option text split into words the way the user typed them (quotes group).
std::vector<std::string> OptionWords(const std::string& text);

}  // namespace tarvik
