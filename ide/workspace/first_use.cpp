/*
 * Decides where projects live for an installation, and gives the user writable copies of its demo
 * projects when the installation must not be written. InstallationReadOnly is the test the other
 * entry points build on: ProjectsDirFor, PrepareDemoProjects and UserCopyOf each use the installed
 * Projects folder when it is writable and the per-user folder otherwise. CopyDemoProjects builds
 * each copy under a hidden per-process name, makes it owner-writable, then renames it into place.
 * MapIntoProjects and UserCopyOf turn a path inside the installed Projects folder into the
 * matching path under the user's folder.
 */
#include "ide/workspace/first_use.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "ide/workspace/ini.h"
#include "ide/workspace/paths.h"

namespace tarvik {

namespace fs = std::filesystem;

namespace {

// Keeps at least one character, so "/" stays "/" while "/opt/t//" becomes "/opt/t".
std::string Trimmed(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// <root>/Projects as the installation spells it.
std::string InstalledProjects(const std::string& installRoot) {
  const std::string p = JoinPath(installRoot, "Projects");
  const std::string real = FindFileNoCase(p);
  // An empty result means no match on disk, so the joined spelling is used as is.
  return real.empty() ? p : real;
}

bool StartsWithNoCase(const std::string& s, const std::string& prefix) {
  return s.size() >= prefix.size() && EqualsNoCase(std::string_view(s).substr(0, prefix.size()), prefix);
}

// The copy is the user's: every file and folder writable by the owner.
void MakeOwnerWritable(const fs::path& top, std::error_code& ec) {
  // The top folder gets full owner rights before the walk; any error stops it and stays in ec for
  // the caller.
  fs::permissions(top, fs::perms::owner_all, fs::perm_options::add, ec);
  for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const bool dir = it->is_directory(ec);
    fs::permissions(it->path(), dir ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::add, ec);
    if (ec) return;
  }
}

}  // namespace

bool InstallationReadOnly(const std::string& installRoot) {
  const std::string root = Trimmed(NormalizePath(AbsolutePath(installRoot)));
  // A prefix test on the trimmed path: "/usr" and "/usr/share/x" match, "/usrlocal" does not.
  if (root == "/usr" || root.rfind("/usr/", 0) == 0) return true;
  const std::string projects = InstalledProjects(root);
  // Write access is checked on Projects when that folder exists, else on the root itself.
  return ::access(DirExists(projects) ? projects.c_str() : root.c_str(), W_OK) != 0;
}

std::string UserProjectsDir() {
  // Only an absolute XDG_DATA_HOME is used; with HOME unset or empty the path starts at ".".
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && x[0] == '/')
    return JoinPath(JoinPath(x, "tarvik"), "Projects");
  const char* h = std::getenv("HOME");
  return JoinPath(JoinPath(h && *h ? h : ".", ".local/share/tarvik"), "Projects");
}

std::string ProjectsDirFor(const std::string& installRoot) {
  return InstallationReadOnly(installRoot) ? UserProjectsDir() : InstalledProjects(installRoot);
}

DemoCopies CopyDemoProjects(const std::string& sourceProjects, const std::string& destProjects) {
  DemoCopies r;
  r.projectsDir = destProjects;
  std::error_code ec;
  std::vector<std::string> demos;
  for (auto it = fs::directory_iterator(sourceProjects, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (WildcardMatchNoCase("demo*", name) && it->is_directory(ec)) demos.push_back(name);
  }
  for (const std::string& name : demos) {
    const std::string to = JoinPath(destProjects, name);
    if (!FindFileNoCase(to).empty()) continue;  // the user's own by now
    // The destination is created only once some demo actually needs copying.
    if (!MakeDirs(destProjects)) {
      r.error = "cannot create the projects folder " + destProjects;
      return r;
    }
    // For demo1 and pid 4242 this is ".demo1.part-4242"; any leftover of that name is removed
    // first.
    const std::string part = JoinPath(destProjects, "." + name + ".part-" + std::to_string(::getpid()));
    fs::remove_all(part, ec);
    ec.clear();
    if (::mkdir(part.c_str(), 0777) != 0) {
      r.error = "cannot create " + part;
      return r;
    }
    fs::copy(JoinPath(sourceProjects, name), part, fs::copy_options::recursive, ec);
    if (!ec) MakeOwnerWritable(part, ec);
    if (ec) {
      r.error = "cannot copy the project " + JoinPath(sourceProjects, name) + " to " + to + ": " + ec.message();
      fs::remove_all(part, ec);
      return r;
    }
    if (::rename(part.c_str(), to.c_str()) != 0) {
      // POSIX rename fails when the target directory exists and is not empty; an existing target
      // counts as a finished copy, not an error.
      const bool raced = DirExists(to);  // another instance finished it first
      fs::remove_all(part, ec);
      if (!raced) {
        r.error = "cannot create the project folder " + to;
        return r;
      }
      continue;
    }
    r.copied.push_back(to);
  }
  return r;
}

DemoCopies PrepareDemoProjects(const std::string& installRoot) {
  if (!InstallationReadOnly(installRoot)) {
    DemoCopies r;
    r.projectsDir = InstalledProjects(installRoot);
    return r;
  }
  return CopyDemoProjects(InstalledProjects(installRoot), UserProjectsDir());
}

std::string MapIntoProjects(const std::string& installRoot, const std::string& path,
                            const std::string& destProjects) {
  const std::string base = Trimmed(NormalizePath(AbsolutePath(installRoot))) + "/Projects/";
  const std::string abs = NormalizePath(AbsolutePath(path));
  // A path equal to the Projects folder or outside it comes back unchanged;
  // "<root>/projects/demo1/a.pjt" maps to destProjects + "demo1/a.pjt".
  if (abs.size() <= base.size() || !StartsWithNoCase(abs, base)) return path;
  return JoinPath(destProjects, abs.substr(base.size()));
}

std::string UserCopyOf(const std::string& installRoot, const std::string& path) {
  if (path.empty() || !InstallationReadOnly(installRoot)) return path;
  const std::string mapped = MapIntoProjects(installRoot, path, UserProjectsDir());
  if (mapped == path) return path;
  const std::string real = FindFileNoCase(mapped);
  // When the user's copy is not on disk, the installed path is kept.
  return real.empty() ? path : real;
}

}  // namespace tarvik
