/*
 * Tests that installed demo project folders are copied once into the user's projects folder, and
 * that paths are mapped from the installed tree into that copy. MakeInstalledProjects builds a
 * read-only tree, and CopyDemoProjects copies from it. MapIntoProjects rewrites paths that point
 * into the installed tree. PrepareDemoProjects and the ProjectsDirFor family pick between the
 * installed folder and the user's folder, based on InstallationReadOnly and XDG_DATA_HOME.
 */
#include "ide/workspace/first_use.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "ide/workspace/tests/testutil.h"

namespace tarvik {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;
namespace fs = std::filesystem;

// The installed tree: two demo folders (one spelled otherwise), another
// project, and a file whose name looks like a demo; all read-only.
void MakeInstalledProjects(const std::string& projects) {
  WriteFile(projects + "/demo/demo.pjt", "[Project]\n");
  WriteFile(projects + "/demo/inc/demo.inc", "X equ 1\n");
  WriteFile(projects + "/Demo4/main.src", "nop\n");
  WriteFile(projects + "/other/other.pjt", "[Project]\n");
  WriteFile(projects + "/demo.txt", "notes\n");
  // Every file is made read-only, so the test can show that the user's copy gets its owner write
  // bit back.
  for (const auto& e : fs::recursive_directory_iterator(projects))
    if (e.is_regular_file()) fs::permissions(e.path(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

// Entries are sorted, so comparisons do not depend on the order the directory is read in.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> r;
  for (const auto& e : fs::directory_iterator(dir)) r.push_back(e.path().filename().string());
  std::sort(r.begin(), r.end());
  return r;
}

TEST(DemoCopies, CopiesEachDemoFolderOnceWritableAndLeavesTheUsersCopyAlone) {
  TempDir d;
  MakeInstalledProjects(d / "root/Projects");
  const std::string user = d / "home/Projects";

  DemoCopies first = CopyDemoProjects(d / "root/Projects", user);
  EXPECT_EQ(first.error, "");
  EXPECT_EQ(first.projectsDir, user);
  // The test does not fix the order of copied, so it sorts. Uppercase sorts before lowercase,
  // which puts "Demo4" ahead of "demo".
  std::sort(first.copied.begin(), first.copied.end());
  EXPECT_EQ(first.copied, (std::vector<std::string>{user + "/Demo4", user + "/demo"}));
  // Only the folders, whole, and no half-made folder left beside them.
  EXPECT_EQ(Entries(user), (std::vector<std::string>{"Demo4", "demo"}));
  EXPECT_EQ(ReadFile(user + "/demo/inc/demo.inc"), "X equ 1\n");
  struct stat st {};
  ASSERT_EQ(::stat((user + "/demo/demo.pjt").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IWUSR) << "the user's copy must be writable";

  // The user changes the copy; a later start keeps the change.
  WriteFile(user + "/demo/demo.pjt", "mine\n");
  // The second run finds both folders already present, so it copies nothing and leaves the edited
  // file alone.
  DemoCopies again = CopyDemoProjects(d / "root/Projects", user);
  EXPECT_EQ(again.error, "");
  EXPECT_TRUE(again.copied.empty());
  EXPECT_EQ(ReadFile(user + "/demo/demo.pjt"), "mine\n");
}

TEST(DemoCopies, AFolderThatCannotBeMadeIsReportedAndNothingIsClaimed) {
  TempDir d;
  MakeInstalledProjects(d / "root/Projects");
  // A regular file named home makes it impossible to create home/Projects, and the error must name
  // that path.
  WriteFile(d / "home", "a file where the folder should be");
  DemoCopies r = CopyDemoProjects(d / "root/Projects", d / "home/Projects");
  EXPECT_NE(r.error.find(d / "home/Projects"), std::string::npos) << r.error;
  EXPECT_TRUE(r.copied.empty());
  // No installed projects at all is not an error: there is nothing to copy.
  DemoCopies none = CopyDemoProjects(d / "missing", d / "home2/Projects");
  EXPECT_EQ(none.error, "");
  EXPECT_FALSE(fs::exists(d / "home2"));
}

// The mapping matches the folder name "Projects" in either case and normalises "//", "." and "..".
// A path that climbs out with "..", a sibling such as ProjectsOld, the folder itself, or any
// outside path is returned unchanged.
TEST(DemoCopies, PathsInsideTheInstalledProjectsFolderMapOntoTheUsers) {
  const std::string root = "/usr/lib/tarvik", user = "/home/u/P";
  const struct {
    const char* path;
    const char* mapped;
  } cases[] = {
      {"/usr/lib/tarvik/Projects/demo/demo.pjt", "/home/u/P/demo/demo.pjt"},
      {"/usr/lib/tarvik/projects/demo/demo.pjt", "/home/u/P/demo/demo.pjt"},
      {"/usr/lib/tarvik/Projects//demo/./x/../demo.pjt", "/home/u/P/demo/demo.pjt"},
      {"/usr/lib/tarvik/Projects/../bin/korasm", "/usr/lib/tarvik/Projects/../bin/korasm"},
      {"/usr/lib/tarvik/ProjectsOld/demo.pjt", "/usr/lib/tarvik/ProjectsOld/demo.pjt"},
      {"/usr/lib/tarvik/Projects", "/usr/lib/tarvik/Projects"},
      {"/srv/demo/demo.pjt", "/srv/demo/demo.pjt"},
  };
  for (const auto& c : cases) EXPECT_EQ(MapIntoProjects(root, c.path, user), c.mapped) << c.path;
}

TEST(DemoCopies, OnlyAReadOnlyInstallationIsCopied) {
  // A system path counts as read-only with or without a trailing slash, while a fresh temporary
  // tree does not.
  EXPECT_TRUE(InstallationReadOnly("/usr/lib/tarvik"));
  EXPECT_TRUE(InstallationReadOnly("/usr/lib/tarvik/"));
  TempDir d;
  MakeInstalledProjects(d / "root/Projects");
  ASSERT_FALSE(InstallationReadOnly(d / "root"));
  // A build tree or TARVIK_ROOT: the projects are opened where they are.
  setenv("XDG_DATA_HOME", (d / "data").c_str(), 1);
  DemoCopies r = PrepareDemoProjects(d / "root");
  EXPECT_EQ(r.projectsDir, d / "root/Projects");
  EXPECT_TRUE(r.copied.empty());
  // A writable root is used in place, so nothing is created under the data folder.
  EXPECT_FALSE(fs::exists(d / "data"));
  EXPECT_EQ(UserCopyOf(d / "root", d / "root/Projects/demo/demo.pjt"), d / "root/Projects/demo/demo.pjt");
  EXPECT_EQ(UserProjectsDir(), d / "data/tarvik/Projects");
  EXPECT_EQ(ProjectsDirFor(d / "root"), d / "root/Projects");
  // For the read-only system root, the projects folder comes from XDG_DATA_HOME instead of the
  // root.
  EXPECT_EQ(ProjectsDirFor("/usr/lib/tarvik"), d / "data/tarvik/Projects");
  unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace tarvik
