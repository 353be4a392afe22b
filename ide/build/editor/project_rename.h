// What "Save As" changes in the project when a project file gets a new name:
// its source entry (with the rename flag), its include entries and the B.T.S
// flags of the file.
#pragma once

#include <string>
#include <vector>

#include "ide/session/bts_flag.h"
#include "ide/workspace/project.h"

namespace tarvik::editor {

struct RenameCount {
  int sources = 0, includes = 0, flags = 0;
  bool any() const { return sources + includes + flags > 0; }
};

// Paths are compared without regard to case; include entries written
// relative to the project are compared as resolved.
RenameCount RenameProjectFile(ProjectSettings& project, std::vector<BtsFlag>* flags,
                              const std::string& oldPath, const std::string& newPath);

// True when the file is a source or an include file of the project.
bool IsProjectFile(const ProjectSettings& project, const std::string& path);

}  // namespace tarvik::editor
