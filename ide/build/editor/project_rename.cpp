/*
 * Finds a project's references to a file, written directly or relative to the project, and
 * rewrites them to a new name. SameEntry decides whether one entry names the path.
 * RenameProjectFile applies it to sources, include entries and include names, compares flags by
 * path directly, and counts what it changed. IsProjectFile asks the same question over sources and
 * includes.
 */
#include "ide/build/editor/project_rename.h"

#include "ide/build/editor/editor_files.h"

namespace tarvik::editor {

namespace {

// An entry matches when it names the path as written. An entry that is not absolute also matches,
// while a project is open, once resolved against the project's path; one that does not resolve
// matches nothing.
bool SameEntry(const ProjectSettings& p, const std::string& entry, const std::string& path) {
  if (SamePath(entry, path)) return true;
  if (!entry.empty() && entry[0] != '/' && p.IsOpen()) {
    const std::string resolved = ResolveRelativePath(p.projectPath, entry);
    return !resolved.empty() && SamePath(resolved, path);
  }
  return false;
}

}  // namespace

RenameCount RenameProjectFile(ProjectSettings& project, std::vector<BtsFlag>* flags,
                              const std::string& oldPath, const std::string& newPath) {
  RenameCount n;
  for (SourceFileEntry& s : project.sources)
    if (SameEntry(project, s.path, oldPath)) {
      s.path = newPath;
      s.renameFlag = 1;
      ++n.sources;
    }
  for (IncludeFileEntry& e : project.includes)
    if (SameEntry(project, e.path, oldPath)) {
      e.path = newPath;
      ++n.includes;
    }
  for (std::string& name : project.includeNames)
    if (SameEntry(project, name, oldPath)) name = newPath;
  if (flags)
    for (BtsFlag& f : *flags)
      if (SamePath(f.file, oldPath)) {
        f.file = newPath;
        ++n.flags;
      }
  return n;
}

bool IsProjectFile(const ProjectSettings& project, const std::string& path) {
  for (const SourceFileEntry& s : project.sources)
    if (SameEntry(project, s.path, path)) return true;
  for (const std::string& name : project.includeNames)
    if (SameEntry(project, name, path)) return true;
  for (const IncludeFileEntry& e : project.includes)
    if (SameEntry(project, e.path, path)) return true;
  return false;
}

}  // namespace tarvik::editor
