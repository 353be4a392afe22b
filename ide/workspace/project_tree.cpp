#include "ide/workspace/project_tree.h"

#include <algorithm>

#include "ide/workspace/ini.h"
#include "ide/workspace/paths.h"

namespace tarvik {
namespace {

// The directory of a path with its trailing separator, as the group shows it.
std::string DirWithSlash(const std::string& path) {
  std::string d = DirName(ToSlashes(path));
  if (!d.empty() && d.back() != '/') d += '/';
  return d;
}

std::string FileNameOf(const std::string& path) { return BaseName(ToSlashes(path)); }

ProjectTreeNode Group(TreeNodeKind kind, std::string text, std::string path, int image) {
  ProjectTreeNode n;
  n.kind = kind;
  n.text = std::move(text);
  n.path = std::move(path);
  n.image = n.selectedImage = image;
  return n;
}

ProjectTreeNode File(TreeNodeKind kind, const std::string& path, int parent, int depth) {
  ProjectTreeNode n;
  n.kind = kind;
  n.text = FileNameOf(path);
  n.path = path;
  n.parent = parent;
  n.depth = depth;
  n.image = 2;
  n.selectedImage = 3;
  return n;
}

// Library and object groups: a new group whenever the directory (as written)
// differs from the previous file's; its text is the first file's full path.
void AddFileGroups(std::vector<ProjectTreeNode>& nodes, const std::vector<std::string>& files,
                   TreeNodeKind groupKind, TreeNodeKind fileKind, int image) {
  std::string lastDir;
  int group = -1;
  for (const std::string& f : files) {
    std::string dir = DirName(ToSlashes(f));
    if (group < 0 || dir != lastDir) {
      nodes.push_back(Group(groupKind, f, dir, image));
      group = static_cast<int>(nodes.size()) - 1;
      lastDir = dir;
    }
    nodes.push_back(File(fileKind, f, group, 1));
  }
}

}  // namespace

std::vector<ProjectTreeNode> BuildProjectTreeNodes(const ProjectSettings& p) {
  std::vector<ProjectTreeNode> nodes;
  if (p.sources.empty()) return nodes;
  const int includeCount = static_cast<int>(p.includes.size());
  std::vector<char> placed(p.includes.size(), 0);

  std::string lastDirUpper;
  int group = -1;
  for (size_t s = 0; s < p.sources.size(); ++s) {
    const SourceFileEntry& src = p.sources[s];
    std::string dir = DirWithSlash(src.path);
    // Directories that differ only in letter case share a group.
    if (group < 0 || ToUpper(dir) != lastDirUpper) {
      nodes.push_back(Group(TreeNodeKind::SourceGroup, dir, dir, 0));
      group = static_cast<int>(nodes.size()) - 1;
      lastDirUpper = ToUpper(dir);
    }
    nodes.push_back(File(TreeNodeKind::Source, src.path, group, 1));
    nodes.back().source = static_cast<int>(s);
    const int sourceNode = static_cast<int>(nodes.size()) - 1;

    // The walk keeps, per open level, the next entry and the end of its run,
    // on a stack that grows with the nesting (no fixed number of levels).
    struct Level {
      int next, end, parentNode;
    };
    std::vector<Level> stack;
    auto open = [&](int first, int count, int parentNode) {
      if (count <= 0 || first < 0 || first >= includeCount) return;
      int end = first + std::min(count, includeCount - first);
      stack.push_back({first, end, parentNode});
    };
    open(src.firstInclude, src.includeCount, sourceNode);
    while (!stack.empty()) {
      Level& top = stack.back();
      if (top.next >= top.end) {
        stack.pop_back();
        continue;
      }
      int i = top.next++;
      int parentNode = top.parentNode;
      if (placed[static_cast<size_t>(i)]) continue;  // a loop in a damaged list
      placed[static_cast<size_t>(i)] = 1;
      const IncludeFileEntry& inc = p.includes[static_cast<size_t>(i)];
      nodes.push_back(File(TreeNodeKind::Include, inc.path, parentNode,
                           nodes[static_cast<size_t>(parentNode)].depth + 1));
      nodes.back().source = static_cast<int>(s);
      nodes.back().include = i;
      open(inc.firstNested, inc.nestedCount, static_cast<int>(nodes.size()) - 1);
    }
  }

  std::vector<std::string> libs = p.libraries;
  std::sort(libs.begin(), libs.end());
  AddFileGroups(nodes, libs, TreeNodeKind::LibraryGroup, TreeNodeKind::Library, 1);
  AddFileGroups(nodes, p.objects, TreeNodeKind::ObjectGroup, TreeNodeKind::Object, 5);
  return nodes;
}

std::string ProjectFileOfNode(const ProjectSettings& p, const ProjectTreeNode& node) {
  if (node.kind == TreeNodeKind::Source) return node.path;
  if (node.kind != TreeNodeKind::Include) return "";
  std::string path = ToSlashes(node.path);
  if (!path.empty() && path[0] != '/' && !HasDriveLetter(path)) {
    std::string r = ResolveRelativePath(p.projectPath, path);
    if (!r.empty()) return r;
  }
  return path;
}

}  // namespace tarvik
