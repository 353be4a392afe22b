// The nodes of the project window's tree, built from the project's file
// lists: source directory groups with their sources and, below each source,
// its include files at every depth; library and object directory groups.
#pragma once

#include <string>
#include <vector>

#include "ide/workspace/project.h"

namespace tarvik {

enum class TreeNodeKind { SourceGroup, LibraryGroup, ObjectGroup, Source, Include, Library, Object };

struct ProjectTreeNode {
  TreeNodeKind kind = TreeNodeKind::Source;
  std::string text;     // what the tree shows
  std::string path;     // the file (files) or the directory (source groups)
  int parent = -1;      // index of the parent node, -1 at the top
  int depth = 0;        // 0 for groups
  int source = -1;      // index into ProjectSettings::sources (Source, Include)
  int include = -1;     // index into ProjectSettings::includes (Include)
  int image = 0;        // image index, normal
  int selectedImage = 0;
};

// Nodes in tree order (a parent before its children, children in order).
// Empty when the project has no sources. Include entries are walked from each
// source's first include index and count and from each entry's first nested
// index and count, to any depth; an index outside the list, or an entry met a
// second time (a damaged file that loops), is not followed.
std::vector<ProjectTreeNode> BuildProjectTreeNodes(const ProjectSettings& project);

// The node selected after every rebuild: the second one (the first source).
inline constexpr int kInitialTreeSelection = 1;

// The file Compile builds for a selected node: the path of a source or
// include node (an include's name taken against the project directory when it
// is relative); empty for groups, libraries and objects.
std::string ProjectFileOfNode(const ProjectSettings& project, const ProjectTreeNode& node);

}  // namespace tarvik
