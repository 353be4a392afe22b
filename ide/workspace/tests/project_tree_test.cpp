#include "ide/workspace/project_tree.h"

#include <gtest/gtest.h>

namespace tarvik {
namespace {

// "text@depth" per node, for comparing whole trees.
std::vector<std::string> Outline(const std::vector<ProjectTreeNode>& nodes) {
  std::vector<std::string> r;
  for (const ProjectTreeNode& n : nodes) r.push_back(n.text + "@" + std::to_string(n.depth));
  return r;
}

TEST(ProjectTree, GroupsSourcesIncludesLibrariesObjects) {
  ProjectSettings p;
  p.projectPath = "/p/demo.pjt";
  // Directories that differ in case only share a group; includes nest.
  p.sources = {{"/p/main.src", 0, 0, 0, 2}, {"/P/util.src", 0, 0, 3, 1}, {"/q/io.src"}};
  p.includes = {{"/p/a.inc", 2, 1}, {"/p/b.inc"}, {"/p/c.inc"}, {"/p/a.inc"}};
  // Libraries are sorted; directories compare as written.
  p.libraries = {"/L/z.lib", "/l/y.lib", "/l/x.lib"};
  p.objects = {"/o/k.o", "/o/j.o", "/O/i.o"};
  std::vector<ProjectTreeNode> n = BuildProjectTreeNodes(p);
  EXPECT_EQ(Outline(n), (std::vector<std::string>{
                            "/p/@0", "main.src@1", "a.inc@2", "c.inc@3", "b.inc@2", "util.src@1", "a.inc@2",
                            "/q/@0", "io.src@1",
                            "/L/z.lib@0", "z.lib@1", "/l/x.lib@0", "x.lib@1", "y.lib@1",
                            "/o/k.o@0", "k.o@1", "j.o@1", "/O/i.o@0", "i.o@1"}));
  EXPECT_EQ(n[0].kind, TreeNodeKind::SourceGroup);
  EXPECT_EQ(n[0].image, 0);
  EXPECT_EQ(n[1].image, 2);
  EXPECT_EQ(n[1].selectedImage, 3);
  EXPECT_EQ(n[9].image, 1);
  EXPECT_EQ(n[14].image, 5);
  EXPECT_EQ(n[3].parent, 2);   // c.inc below a.inc
  EXPECT_EQ(n[3].include, 2);
  EXPECT_EQ(n[6].source, 1);   // the include shown under both sources
  EXPECT_EQ(n[kInitialTreeSelection].text, "main.src");

  EXPECT_EQ(ProjectFileOfNode(p, n[3]), "/p/c.inc");
  EXPECT_EQ(ProjectFileOfNode(p, n[5]), "/P/util.src");
  for (int group : {0, 9, 10, 15}) EXPECT_EQ(ProjectFileOfNode(p, n[group]), "") << group;

  p.sources.clear();
  EXPECT_TRUE(BuildProjectTreeNodes(p).empty());
}

TEST(ProjectTree, DeepNestingAndDamagedLists) {
  // A chain of 40 include files, each including the next: deeper than the
  // eleven open levels of the old walk, shown level by level.
  ProjectSettings p;
  p.sources = {{"/p/main.src", 0, 0, 0, 1}};
  const int depth = 40;
  for (int i = 0; i < depth; ++i)
    p.includes.push_back({"/p/i" + std::to_string(i) + ".inc", i + 1 < depth ? i + 1 : 0, i + 1 < depth ? 1 : 0});
  std::vector<ProjectTreeNode> n = BuildProjectTreeNodes(p);
  ASSERT_EQ(n.size(), static_cast<size_t>(2 + depth));
  for (int i = 0; i < depth; ++i) {
    const ProjectTreeNode& node = n[static_cast<size_t>(2 + i)];
    EXPECT_EQ(node.text, "i" + std::to_string(i) + ".inc");
    EXPECT_EQ(node.depth, 2 + i);
    EXPECT_EQ(node.parent, 1 + i);
  }

  // Indexes past the list and an entry that includes itself end the walk
  // instead of running away.
  ProjectSettings bad;
  bad.sources = {{"/p/m.src", 0, 0, 1, 50}, {"/p/n.src", 0, 0, -5, 3}};
  bad.includes = {{"/p/x.inc", 0, 1}, {"/p/y.inc", 1, 1000}, {"/p/z.inc", 99, 2}};
  EXPECT_EQ(Outline(BuildProjectTreeNodes(bad)),
            (std::vector<std::string>{"/p/@0", "m.src@1", "y.inc@2", "z.inc@3", "n.src@1"}));
}

}  // namespace
}  // namespace tarvik
