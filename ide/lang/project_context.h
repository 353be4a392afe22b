// Which project a source belongs to and what that decides: the assembler (and so
// the family), its options, the device and the modules that make up the program.
//
// The ".pjt" is the one found upward from the file's directory (the first whose
// source list holds the file, else the first found), or the one the client named.
// Without a project, a ".korls" file in the file's directory or above
// (a [korls] section with "Family=KOR4", "Device=...", "Assembler=kasm56") decides, else KOR8 (kasm88).
#pragma once

#include <string>
#include <vector>

#include "ide/lang/isa_info.h"

namespace korls {

struct ProjectContext {
  std::string projectFile;       // "" when the file has none
  std::string family = "KOR8";
  std::string device;
  AsmKind assembler = AsmKind::Kasm88;
  std::string asmOptions;
  std::vector<std::string> modules;  // absolute paths, the project's sources
  std::string directory;             // where relative include names are tried last
};

// The context of `file` (an absolute path); `projectFile` overrides the search.
// The search upward stops at `top` (the editor's workspace folder) when the
// file lies below it, so that a stray project above the workspace is not taken.
ProjectContext ResolveProject(const std::string& file, const std::string& projectFile = {},
                              const std::string& top = {});

// The assembler a family, device and assembler name choose (in that order of
// weight: a known assembler name, the device's digits, the family).
AsmKind ChooseAssembler(const std::string& family, const std::string& device, const std::string& asmFile);

}  // namespace korls
