// The line map and address gutter texts from the debug information of the
// demo project built by our own tool chain.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "ide/build/editor/editor_files.h"
#include "ide/build/editor/line_map.h"
#include "ide/build/editor/project_rename.h"
#include "ide/prompts/notices.h"
#include "ide/prompts/scripted_prompts.h"

namespace tarvik::editor {
namespace {

namespace fs = std::filesystem;

#ifdef KOR_HAVE_TOOLCHAIN
// Each test gets its own copy of the demo project from the source tree in a fresh temporary
// folder. The copy is assembled there, and its project and debug information are read before the
// test body runs. TearDown deletes the folder.
class LineMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* bin = std::getenv("KOR_BIN_DIR");
    const char* src = std::getenv("KOR_SOURCE_DIR");
    // An ASSERT in SetUp ends the test before its body runs, so a missing variable fails the test
    // and does not crash it.
    ASSERT_TRUE(bin && src) << "KOR_BIN_DIR and KOR_SOURCE_DIR must be set";
    char tmpl[] = "/tmp/linemap.XXXXXX";
    // mkdtemp fills in the XXXXXX of tmpl in place and returns that buffer; it is copied into dir
    // before tmpl goes out of scope.
    dir = ::mkdtemp(tmpl);
    fs::copy(std::string(src) + "/sample/Projects/demo", dir + "/demo");
    // The command first changes into the copied project, so the assembler's output lands beside
    // the sources that ReadProject and LoadDebugInfo read next. Its console output is discarded,
    // and a nonzero exit fails with the command shown.
    const std::string cmd =
        "cd '" + dir + "/demo' && '" + bin + "/korasm' -88 -M -o demo main.src util.src > /dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    // The project must be read first, because LoadDebugInfo takes the filled ProjectSettings; its
    // notices go to the scripted prompts.
    ASSERT_TRUE(ReadProject(dir + "/demo/demo.pjt", project));
    ASSERT_TRUE(info.LoadDebugInfo(project, false, NotifyThrough(prompts)));
    mainPath = dir + "/demo/main.src";
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string dir, mainPath;
  ProjectSettings project;
  DebugInfo info;
  ScriptedPrompts prompts;
};

TEST_F(LineMapTest, MapsCodeLinesAndFormatsTheGutter) {
  const auto text = ReadFileBytes(mainPath);
  // The map is built for exactly as many lines as SplitLines finds in the file on disk.
  const int lines = static_cast<int>(SplitLines(*text).size());
  // Index i is line i counted from zero. The value is -1 for a line without code, otherwise an
  // entry handed to GutterTextOf.
  const std::vector<int> map = BuildLineMap(info, mainPath, lines);
  ASSERT_EQ(static_cast<int>(map.size()), lines);
  EXPECT_EQ(map[0], -1);  // a comment
  ASSERT_GE(map[10], 0);  // "main: srp #0C0H"
  const GutterText t = GutterTextOf(info, map[10], false);
  EXPECT_EQ(t.address, "0020");
  EXPECT_EQ(t.opcode.size(), 4u);  // two bytes
  // The entry -1 yields a blank address of six spaces, so lines without code still fill the
  // gutter.
  EXPECT_EQ(GutterTextOf(info, -1, false).address, "      ");
  // The true flag widens the address from four to five digits: "0020" becomes "00020".
  EXPECT_EQ(GutterTextOf(info, map[10], true).address, "00020");

  std::vector<GutterText> texts;
  for (int e : map) texts.push_back(GutterTextOf(info, e, false));
  // The width comes from all the line texts together; the bounds only check that it lies between 9
  // and 13 columns.
  const int digits = GutterDigits(texts, false);
  EXPECT_GE(digits, 9);
  EXPECT_LE(digits, 13);
  EXPECT_EQ(GutterLabel(t, digits, false), "0020 " + t.opcode);
  // A width of 5 holds only "0020 " (four digits and a space), so the opcode is dropped rather
  // than overflowing the gutter.
  EXPECT_EQ(GutterLabel(t, 5, false), "0020 ");
  // Five address digits plus a space use 6 columns, leaving 4 for the two-byte opcode: 10 in all.
  EXPECT_EQ(GutterLabel(GutterTextOf(info, map[10], true), 10, true), "00020 " + t.opcode);

  // A map for fewer lines than the file has keeps to its size; another file maps nothing here.
  EXPECT_EQ(BuildLineMap(info, mainPath, 5).size(), 5u);
  // A path that the debug information never mentions must give -1 for every line.
  const auto none = BuildLineMap(info, dir + "/demo/other.src", 20);
  EXPECT_TRUE(std::all_of(none.begin(), none.end(), [](int e) { return e == -1; }));
}

#endif  // KOR_HAVE_TOOLCHAIN

TEST(ProjectRename, SaveAsRenamesProjectEntriesAndFlags) {
  char tmpl[] = "/tmp/rename.XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  fs::create_directories(dir + "/demo");
  ProjectSettings project;
  project.projectPath = dir + "/demo/demo.pjt";
  const std::string mainPath = dir + "/demo/main.src";
  project.sources = {{mainPath}, {dir + "/demo/util.src"}};
  std::vector<BtsFlag> flags = {{mainPath, 12, kBreakPoint, 0x22, "ld"}, {dir + "/demo/util.src", 3, kBreakPoint, 0, ""}};
  project.includes.push_back({"demo.inc"});
  project.includeNames.push_back("demo.inc");
  EXPECT_TRUE(IsProjectFile(project, UpperPath(mainPath)));
  EXPECT_TRUE(IsProjectFile(project, dir + "/demo/DEMO.inc"));
  EXPECT_FALSE(IsProjectFile(project, dir + "/demo/other.src"));

  const std::string renamed = dir + "/demo/main2.src";
  RenameCount n = RenameProjectFile(project, &flags, UpperPath(mainPath), renamed);
  EXPECT_EQ(n.sources, 1);
  EXPECT_EQ(n.flags, 1);
  EXPECT_EQ(project.sources[0].path, renamed);
  EXPECT_EQ(project.sources[0].renameFlag, 1);
  EXPECT_EQ(project.sources[1].renameFlag, 0);
  EXPECT_EQ(flags[0].file, renamed);
  EXPECT_EQ(flags[1].file, dir + "/demo/util.src");

  n = RenameProjectFile(project, &flags, dir + "/demo/demo.inc", dir + "/demo/board.inc");
  EXPECT_EQ(n.includes, 1);
  EXPECT_EQ(project.includes.back().path, dir + "/demo/board.inc");
  EXPECT_TRUE(IsProjectFile(project, dir + "/demo/board.inc"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tarvik::editor
