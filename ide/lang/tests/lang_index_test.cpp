// The index without the server, as an editor would use it: documents opened
// into a store, then definition, hover, references and rename asked directly.
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <variant>

#include <gtest/gtest.h>

#include "ide/lang/cross_references.h"
#include "ide/lang/document_store.h"
#include "ide/lang/hover.h"
#include "ide/lang/rename.h"
#include "ide/lang/uri.h"

namespace korls {
namespace {

namespace fs = std::filesystem;

class IndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("korls_index_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // The include stays on disk: the store indexes it from there.
    std::ofstream(dir / "defs.inc") << "BASE        equ     10H\n"
                                       "COUNT       equ     BASE+4\n";
    main = (dir / "main.src").string();
    store.open(PathToUri(main),
               "            include \"defs.inc\"\n"
               "main:       ld      r4, #COUNT\n"
               "            ld      r5, #COUNT\n"
               "            end\n",
               1);
  }
  void TearDown() override { fs::remove_all(dir); }

  DocumentPosition At(int line, int character) {
    return store.positionIn(*store.find(main), main, line, character);
  }

  fs::path dir;
  std::string main;
  DocumentStore store;
};

TEST_F(IndexTest, DefinitionHoverAndReferencesReachTheInclude) {
  const auto defs = DefinitionAt(store, At(1, 26));
  ASSERT_EQ(defs.size(), 1u);
  EXPECT_EQ(defs[0].path, (dir / "defs.inc").string());
  EXPECT_EQ(defs[0].line, 1);

  // The value is computed through the other constant it names.
  const auto hover = HoverAt(store, At(1, 26));
  ASSERT_TRUE(hover);
  EXPECT_NE(hover->markdown.find("**COUNT** (constant) = 20 (14H)"), std::string::npos) << hover->markdown;
  EXPECT_EQ(hover->start, 25);
  EXPECT_EQ(hover->end, 30);

  EXPECT_EQ(ReferencesAt(store, At(2, 26), true).size(), 3u);
  const auto uses = ReferencesAt(store, At(2, 26), false);
  ASSERT_EQ(uses.size(), 2u);
  EXPECT_EQ(uses[0].path, main);
}

TEST_F(IndexTest, RenameRewritesEveryFileOrSaysWhyNot) {
  const auto edits = RenameAt(store, At(1, 26), "TOTAL");
  ASSERT_TRUE(std::holds_alternative<RenameEdits>(edits));
  EXPECT_EQ(std::get<RenameEdits>(edits).size(), 3u);

  struct Case {
    int line, character;
    const char* to;
    RenameRefused::Why why;
  } cases[] = {
      {1, 26, "ld", RenameRefused::Why::NotAName},      // a mnemonic
      {1, 26, "1x", RenameRefused::Why::NotAName},      // not a name at all
      {1, 13, "x", RenameRefused::Why::NothingToRename},  // on the mnemonic
      {3, 0, "x", RenameRefused::Why::NothingToRename},   // on blanks
  };
  for (const Case& c : cases) {
    const auto r = RenameAt(store, At(c.line, c.character), c.to);
    ASSERT_TRUE(std::holds_alternative<RenameRefused>(r)) << c.to;
    EXPECT_EQ(std::get<RenameRefused>(r).why, c.why) << c.to;
  }
}

}  // namespace
}  // namespace korls
