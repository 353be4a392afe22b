// The user's own copies of the sample projects of an installation that must
// not be written (a packaged one under /usr): made on first use, then opened
// in place of the installed ones.
#pragma once

#include <string>
#include <vector>

namespace tarvik {

// True when the installation's files must not be written: its Projects
// folder is not writable by this user, or the root lies under /usr, the
// package manager's tree (a build written there by root would be left behind
// when the package is removed).
bool InstallationReadOnly(const std::string& installRoot);

// $XDG_DATA_HOME/tarvik/Projects, else $HOME/.local/share/tarvik/Projects.
std::string UserProjectsDir();

// The projects directory to open and create projects in: <root>/Projects of a
// writable installation, else UserProjectsDir().
std::string ProjectsDirFor(const std::string& installRoot);

struct DemoCopies {
  std::string projectsDir;          // where the demo projects are to be opened
  std::vector<std::string> copied;  // folders copied by this call
  std::string error;                // empty when nothing failed
};

// Copies each "demo*" folder of sourceProjects (names without regard to case)
// that destProjects does not hold yet; a folder already there is the user's
// and is left as it is. Each copy is assembled under a temporary name and
// renamed, so an interrupted copy is never taken for a finished one. The
// copies are writable by the user whatever the modes of the originals.
DemoCopies CopyDemoProjects(const std::string& sourceProjects, const std::string& destProjects);

// The first-use step of a program: on a read-only installation the demo
// projects are copied into UserProjectsDir() and opened from there; on a
// writable one (a build tree, TARVIK_ROOT) they stay where they are.
DemoCopies PrepareDemoProjects(const std::string& installRoot);

// `path` inside <installRoot>/Projects/ mapped to the same place under
// destProjects; any other path unchanged. Compared without regard to case in
// the installation's part, as its names are resolved.
std::string MapIntoProjects(const std::string& installRoot, const std::string& path,
                            const std::string& destProjects);

// A project the user names inside a read-only installation's Projects folder:
// the path of the user's copy when there is one (after PrepareDemoProjects),
// else `path` unchanged.
std::string UserCopyOf(const std::string& installRoot, const std::string& path);

}  // namespace tarvik
