// The names under the mouse in the windows, offscreen: the tool tip where the
// mouse rests (a value only while the target is halted), Ctrl+click and the
// popup's Go to Definition into another module and the include file, and
// Find References in the Find result window.
#include <gtest/gtest.h>

#include <Qsci/qsciscintilla.h>

#include <QAction>
#include <QListWidget>
#include <QtTest/QTest>

#include <filesystem>

#include "ide/build/editor/editor_hover.h"
#include "ide/build/editor/editor_manager.h"
#include "ide/build/editor/find_result.h"
#include "ide/build/editor/src_form.h"
#include "ide/prompts/scripted_prompts.h"
#include "platform/tests/qt_app.h"
#include "ide/build/editor/tests/stand_in_debugging.h"

namespace tarvik::editor {
namespace {

namespace fs = std::filesystem;
using SB = QsciScintillaBase;

// A session that gives "<word> = 5" while halted.
struct HaltedDebugging : doubles::StandInDebugging {
  HaltedDebugging() {
    active = true;
    state = Halted;
    hover = [](const std::string& word) -> std::optional<std::string> {
      if (word == "ld") return std::nullopt;
      return word + " = 5";
    };
  }
};

class EditorHover : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::App();
    char tmpl[] = "/tmp/edhover.XXXXXX";
    dir = ::mkdtemp(tmpl);
    const char* src = std::getenv("KOR_SOURCE_DIR");
    fs::copy(fs::path(src ? src : ".") / "sample/Projects/demo", dir, fs::copy_options::recursive);
    prompts.onFailure = [](const std::string& s) { ADD_FAILURE() << s; };
    manager = std::make_unique<EditorManager>(prompts, env);
    project.projectPath = (dir / "demo.pjt").string();
    manager->setProject(&project);
    manager->setDebugger(&debugging);
    main = (dir / "main.src").string();
    ASSERT_TRUE(manager->OpenSourceWindow(main));
    form = manager->find(main);
    form->resize(800, 500);
    form->show();
    mouse = form->findChild<EditorMouse*>();
    ASSERT_NE(mouse, nullptr);
  }
  void TearDown() override {
    manager.reset();
    fs::remove_all(dir);
  }
  // The text position where `text` begins on the window's text, moved on by `offset`.
  long positionOf(const std::string& text, int offset = 0) {
    const std::string all = form->shownBytes();
    const auto at = all.find(text);
    EXPECT_NE(at, std::string::npos) << text;
    return static_cast<long>(at) + offset;
  }
  QPoint pointOf(long position) {
    return QPoint(static_cast<int>(form->NewEdit->SendScintilla(SB::SCI_POINTXFROMPOSITION, 0UL, position)) + 2,
                  static_cast<int>(form->NewEdit->SendScintilla(SB::SCI_POINTYFROMPOSITION, 0UL, position)) + 4);
  }

  fs::path dir;
  std::string main;
  ScriptedPrompts prompts;
  EnvironmentSettings env;
  ProjectSettings project;
  HaltedDebugging debugging;
  std::unique_ptr<EditorManager> manager;
  TSrcFormF* form = nullptr;
  EditorMouse* mouse = nullptr;
};

TEST_F(EditorHover, TheTipWhereTheMouseRests) {
  mouse->dwellAt(positionOf("LED_PORT, r5", 2), 10, 10);
  const std::string port = mouse->lastTip().toStdString();
  EXPECT_EQ(port.rfind("LED_PORT = 5\n\nLED_PORT (", 0), 0u) << port;
  EXPECT_NE(port.find("demo.inc line 2"), std::string::npos) << port;

  mouse->dwellAt(positionOf("ld      r4"), 10, 10);
  const std::string ld = mouse->lastTip().toStdString();
  EXPECT_EQ(ld.rfind("ld (kasm88)\n", 0), 0u) << ld;
  EXPECT_NE(ld.find("cycles"), std::string::npos) << ld;

  // Running: the sources' part only.
  debugging.state = FreeRunning;
  mouse->dwellAt(positionOf("LED_PORT, r5"), 10, 10);
  EXPECT_EQ(mouse->lastTip().toStdString().rfind("LED_PORT (", 0), 0u);
  // Off the text: nothing.
  mouse->dwellAt(-1, 10, 10);
  EXPECT_TRUE(mouse->lastTip().isEmpty());
}

TEST_F(EditorHover, CtrlClickAndThePopupGoToTheDefinition) {
  // Ctrl+click on the call's label: util.src opens on the label's line.
  QTest::mouseClick(form->NewEdit->viewport(), Qt::LeftButton, Qt::ControlModifier,
                    pointOf(positionOf("next_pattern    ;", 3)));
  TSrcFormF* util = manager->find((dir / "util.src").string());
  ASSERT_NE(util, nullptr);
  EXPECT_EQ(util->NewEdit->text(util->caretLine()).trimmed().toStdString(), "next_pattern:");
  EXPECT_EQ(util->NewEdit->selectedText().toStdString(), "next_pattern");

  // The popup's item at the word right-clicked: the include file's equ.
  QTest::mousePress(form->NewEdit->viewport(), Qt::RightButton, Qt::NoModifier,
                    pointOf(positionOf("DELAY_COUNT", 4)));
  form->popupItem("GoToDefinition1")->trigger();
  TSrcFormF* inc = manager->find((dir / "demo.inc").string());
  ASSERT_NE(inc, nullptr);
  EXPECT_EQ(inc->caretLine(), 2);

  // Without a right-click the caret's word; a name nobody defines goes nowhere.
  form->NewEdit->setCursorPosition(1, 1);  // the comment
  EXPECT_FALSE(manager->GoToDefinition(form, 1, 1));
}

TEST_F(EditorHover, FindReferencesFillsTheFindResultWindow) {
  const long at = positionOf("next_pattern    ;", 1);
  int line = 0, index = 0;
  form->NewEdit->lineIndexFromPosition(static_cast<int>(at), &line, &index);
  form->NewEdit->setCursorPosition(line, index);
  form->popupItem("FindReferences1")->trigger();
  TFindAllF* found = manager->findResultWindow();
  ASSERT_NE(found, nullptr);
  const std::vector<std::string> rows = found->results();
  ASSERT_EQ(rows.size(), 4u);  // extern and call in main.src, global and label in util.src
  // A row opens its file at its line, as Find in project's do.
  const std::string util = (dir / "util.src").string();
  int labelRow = -1;
  for (std::size_t r = 0; r < rows.size(); ++r)
    if (rows[r].find("next_pattern:") != std::string::npos) labelRow = static_cast<int>(r);
  ASSERT_GE(labelRow, 0);
  EXPECT_EQ(rows[static_cast<std::size_t>(labelRow)].rfind(util + "(", 0), 0u);
  found->openRow(labelRow);
  ASSERT_NE(manager->find(util), nullptr);
  EXPECT_EQ(manager->find(util)->NewEdit->text(manager->find(util)->caretLine()).trimmed().toStdString(),
            "next_pattern:");
  // Nothing found: no window change, a note.
  EXPECT_EQ(manager->FindReferences(form, 0, 0), 0);
}

}  // namespace
}  // namespace tarvik::editor
