// The names of the assembler directives, for programs that show sources
// (editors colour them). Kept apart from the assembler's headers so that a
// window program can include it.
#pragma once

#include <string>
#include <vector>

namespace kasm {

// Every directive name, lower case.
std::vector<std::string> DirectiveNames();

}  // namespace kasm
