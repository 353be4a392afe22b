// The editors, the project and the desktop as documents: no typed text is lost
// on exit or close, a build never builds other text than the editors show,
// and what a project kept (open files, caret lines, layout) comes back.
#include <QAction>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTabBar>
#include <QTest>
#include <QDockWidget>
#include <QMenu>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <algorithm>
#include <sys/stat.h>

#include "ide/build/build_controller.h"
#include "ide/control/tests/demo_ide.h"
#include "ide/session/debugger.h"
#include "ide/project_windows/proj_tree_window.h"
#include "ide/project_windows/project_windows.h"

namespace fs = std::filesystem;

namespace tarvik {
namespace {

using testing::DemoIde;
using testing::ReadText;

const char* const kLoad0 = "ld      r4, #0";
const char* const kLoad3 = "ld      r4, #3";

// Without "Auto save Project": the project question comes first.
class ManualSaveIde : public DemoIde {
 protected:
  bool autoSave() const override { return false; }
};

// Exit with a modified window: the project question, then one question per
// window; Cancel keeps the program and every text as they were.
TEST_F(ManualSaveIde, ExitAsksForEveryModifiedWindowBeforeAnythingIsClosed) {
  struct Case {
    bool noname;
    PromptAnswer answer;
    bool exits;
    bool saved;
  } cases[] = {{false, PromptAnswer::Yes, true, true},  {false, PromptAnswer::No, true, false},
               {false, PromptAnswer::Cancel, false, false}, {true, PromptAnswer::Yes, true, true},
               {true, PromptAnswer::Cancel, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.noname ? "NONAME " : "main.src ") + std::to_string(static_cast<int>(c.answer)));
    TearDown();
    SetUp();
    openDemo();
    std::string file = mainSrc;
    const std::string before = ReadText(mainSrc);
    if (c.noname) {
      editor::TSrcFormF* f = w->editors().NewFile();
      f->NewEdit->insert("        nop\n");
      ASSERT_TRUE(f->isModified());
      file = dir + "/demo/new.src";
    } else {
      type(mainSrc, kLoad0, kLoad3);
    }
    const std::string settings = ReadText(dir + "/config/voka.env");
    prompts.expectMessage(PromptAnswer::No);  // "Save a project demo?"
    prompts.expectMessage(c.answer);          // "Save changes to ...?"
    if (c.noname && c.answer == PromptAnswer::Yes) prompts.expectSaveFile(file);
    EXPECT_EQ(w->close(), c.exits);
    ASSERT_GE(prompts.calls.size(), 2u);
    EXPECT_EQ(prompts.calls[0].text, "Save a project demo?");
    EXPECT_EQ(prompts.calls[1].text, std::string("Save changes to ") + (c.noname ? "NONAME1.SRC" : "main.src") + "?");
    if (c.noname) {
      EXPECT_EQ(fs::exists(file), c.saved);
    } else {
      const std::string now = ReadText(mainSrc);
      EXPECT_EQ(now.find(kLoad3) != std::string::npos, c.saved);
      if (!c.saved) {
        EXPECT_EQ(now, before);
      }
    }
    if (!c.exits) {
      EXPECT_TRUE(w->project.IsOpen());
      bool stillModified = false;
      for (auto* f : w->editors().forms()) stillModified = stillModified || f->isModified();
      EXPECT_TRUE(stillModified) << "Cancel dropped the text";
      EXPECT_EQ(ReadText(dir + "/config/voka.env"), settings) << "settings written although the exit was cancelled";
    }
    prompts.calls.clear();
  }
}

// Close Project and the Open of another project close the old project's
// editors, asking first for the modified ones.
TEST_F(ManualSaveIde, ClosingOrReplacingTheProjectClosesItsEditors) {
  openDemo();
  type(mainSrc, kLoad0, kLoad3);
  prompts.expectMessage(PromptAnswer::No).expectMessage(PromptAnswer::Cancel);
  w->action("CloseProject1")->trigger();
  EXPECT_TRUE(w->project.IsOpen()) << "Cancel keeps the project open";
  ASSERT_NE(w->editors().find(mainSrc), nullptr);
  EXPECT_TRUE(w->editors().find(mainSrc)->isModified());

  prompts.expectMessage(PromptAnswer::No).expectMessage(PromptAnswer::No);
  w->action("CloseProject1")->trigger();
  EXPECT_FALSE(w->project.IsOpen());
  EXPECT_TRUE(w->editors().forms().empty());
  EXPECT_EQ(ReadText(mainSrc).find(kLoad3), std::string::npos) << "No discards the text";

  fs::copy(dir + "/demo", dir + "/other");
  openDemo();
  form(utilSrc);
  prompts.expectMessage(PromptAnswer::No);  // "Save a project demo?"
  ASSERT_TRUE(w->OpenProject(dir + "/other/demo.pjt"));
  for (auto* f : w->editors().forms())
    EXPECT_EQ(f->path().rfind(dir + "/other/", 0), 0u) << f->path() << " of the old project is still open";
}

// Whatever the answer to the project question, the build reads what the
// editors show; a file left unsaved stops the build and is named.
TEST_F(ManualSaveIde, ABuildSavesTheEditedFilesItReads) {
  struct Case {
    const char* name;
    const char* onDisk;  // what main.src holds on disk before the edit ("" as shipped)
    const char* from;
    const char* to;
    bool declineTimeDate;
    bool failed;
  } cases[] = {
      {"unsaved error", "", kLoad0, "bogus   r4", false, true},
      {"unsaved fix", "bogus   r4", "bogus   r4", kLoad0, false, false},
      {"time/date declined", "", kLoad0, kLoad3, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (*c.onDisk) {
      std::string text = ReadText(mainSrc);
      text.replace(text.find(kLoad0), std::string(kLoad0).size(), c.onDisk);
      std::ofstream(mainSrc, std::ios::binary) << text;
    }
    openDemo();
    type(mainSrc, c.from, c.to);
    if (c.declineTimeDate) {
      // Changed by another program; the user keeps the editor's text.
      fs::last_write_time(mainSrc, fs::last_write_time(mainSrc) + std::chrono::seconds(5));
      prompts.expectMessage(PromptAnswer::No);
      w->editors().checkFilesOnDisk();
    }
    prompts.expectMessage(PromptAnswer::No);  // "Save a project demo?"
    if (c.declineTimeDate) prompts.expectMessage(PromptAnswer::No).expectMessage();  // time/date; not started
    fs::remove(w->project.HexPath());
    w->Command("BuildAll1");
    EXPECT_EQ(w->build().buildFailed(), c.failed);
    if (c.declineTimeDate) {
      EXPECT_TRUE(w->build().commands().empty()) << "a tool ran on the old text";
      EXPECT_NE(prompts.calls.back().text.find(mainSrc), std::string::npos) << prompts.calls.back().text;
      EXPECT_TRUE(w->editors().find(mainSrc)->isModified());
    } else {
      EXPECT_FALSE(w->editors().find(mainSrc)->isModified());
      EXPECT_NE(ReadText(mainSrc).find(c.to), std::string::npos);
      EXPECT_EQ(fs::exists(w->project.HexPath()), !c.failed);
    }
    if (c.failed && !c.declineTimeDate) {
      ASSERT_NE(w->build().errorWindow(), nullptr);
      EXPECT_NE(w->build().toolOutput().find("main.src"), std::string::npos);
    }
    prompts.calls.clear();
  }
}

// An include file edited in its window: Make saves it and assembles again
// the source that includes it (and only that one), though the source is older
// than its object.
TEST_F(DemoIde, MakeSavesAnEditedIncludeFileAndReassemblesItsIncluder) {
  openDemo();
  w->Command("BuildAll1");
  ASSERT_FALSE(w->build().buildFailed());
  const std::string inc = dir + "/demo/demo.inc";
  type(inc, "equ     200", "equ     100");
  w->Command("Make1");
  EXPECT_FALSE(w->build().buildFailed());
  EXPECT_NE(ReadText(inc).find("equ     100"), std::string::npos) << "the include file was not saved";
  std::vector<std::string> assembled;
  for (const auto& c : w->build().commands())
    if (!c.args.empty() && c.args.back().find(".src") != std::string::npos) assembled.push_back(c.args.back());
  EXPECT_EQ(assembled, std::vector<std::string>{mainSrc});
}

// "Source has been modified. Rebuild?" Yes: the session runs the program of
// the text on screen, not the one last saved.
TEST_F(DemoIde, TheRebuildOfStartDebuggingDownloadsTheShownText) {
  openDemo();
  w->Command("BuildAll1");
  ASSERT_FALSE(w->build().buildFailed());
  type(mainSrc, kLoad0, kLoad3);
  prompts.expectMessage(PromptAnswer::Yes);
  w->Command("StartDebugging1");
  ASSERT_TRUE(w->session.debugActive);
  EXPECT_EQ(prompts.calls.at(0).text.rfind("Source has been modified. Rebuild?", 0), 0u);
  editor::TSrcFormF* f = w->editors().find(mainSrc);
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(f->isModified());
  EXPECT_NE(f->gutterLabel(11).find("4C03"), std::string::npos) << f->gutterLabel(11);
  w->Command("Step1");
  w->Command("Step1");
  ASSERT_EQ(w->session.currentPC, 0x24u);
  link.setCommandActive(true);
  const Bytes code = link.ReadMemory(0x22, 0x04, 2).value_or({});
  link.setCommandActive(false);
  ASSERT_EQ(code.size(), 2u);
  EXPECT_EQ(code[1], 0x03) << "the emulator holds another program than the editor shows";
}

// Edit > Redo (Ctrl+Y) sits under Undo and gives back what Undo took.
TEST_F(DemoIde, RedoInTheEditMenuGivesBackWhatUndoTook) {
  openDemo();
  QAction* redo = w->action("Redo1");
  ASSERT_NE(redo, nullptr);
  EXPECT_EQ(redo->shortcut(), QKeySequence("Ctrl+Y"));
  auto* edit = w->findChild<QMenu*>("Edit1");
  ASSERT_NE(edit, nullptr);
  const auto items = edit->actions();
  const auto undoAt = std::find(items.begin(), items.end(), w->action("Undo1"));
  ASSERT_NE(undoAt, items.end());
  EXPECT_EQ(*(undoAt + 1), redo);
  type(mainSrc, kLoad0, kLoad3);
  editor::TSrcFormF* f = w->editors().find(mainSrc);
  w->editors().activate(f);
  w->Command("Undo1");
  EXPECT_EQ(f->textBytes().find(kLoad3), std::string::npos);
  w->Command("Redo1");
  EXPECT_NE(f->textBytes().find(kLoad3), std::string::npos);
}

// The open files come back with their caret lines; the layout a session-less
// run did not touch stays in the project file.
TEST_F(DemoIde, AProjectReopensItsEditorsAndKeepsItsLayout) {
  {
    std::string text = ReadText(dir + "/demo/demo.pjt");
    text += "\n[Desktop Information]\nMemoryWnd=3\nWatchWnd=2\n[Desktop Info2]\nHeight=222\nWidth2=180\n";
    std::ofstream(dir + "/demo/demo.pjt", std::ios::binary) << text;
  }
  openDemo();
  form(utilSrc)->setCaretLine(7);
  w->action("Save2")->trigger();
  const std::string saved = ReadText(dir + "/demo/demo.pjt");
  EXPECT_NE(saved.find("Src1=./util.src,1,0,0,0,7"), std::string::npos) << saved;
  EXPECT_NE(saved.find("Src0=./main.src,0,"), std::string::npos);
  w->action("CloseProject1")->trigger();
  EXPECT_TRUE(w->editors().forms().empty());
  const std::string closed = ReadText(dir + "/demo/demo.pjt");
  for (const char* kept : {"MemoryWnd=3", "WatchWnd=2", "Height=222", "Width2=180"})
    EXPECT_NE(closed.find(kept), std::string::npos) << kept << " lost by a run without a session";

  openDemo();
  ASSERT_EQ(w->editors().forms().size(), 1u);
  EXPECT_EQ(w->editors().forms()[0]->path(), utilSrc);
  EXPECT_EQ(w->editors().forms()[0]->caretLine(), 7);
}

// Save As of a project source: the list entry and the project tree follow.
TEST_F(DemoIde, SaveAsRenamesTheSourceInTheProjectTree) {
  openDemo();
  type(mainSrc, kLoad0, kLoad3);
  w->editors().activate(w->editors().find(mainSrc));
  const std::string renamed = dir + "/demo/blink.src";
  prompts.expectSaveFile(renamed);
  w->Command("SaveFileAs1");
  EXPECT_EQ(w->project.sources[0].path, renamed);
  EXPECT_EQ(w->project.sources[0].renameFlag, 1);
  auto* tree = w->projectWindows().projectWindow()->findChild<QTreeWidget*>("tvProj");
  ASSERT_NE(tree, nullptr);
  bool found = false, old = false;
  for (QTreeWidgetItemIterator it(tree); *it; ++it) {
    found = found || (*it)->text(0).contains("blink.src");
    old = old || (*it)->text(0).contains("main.src");
  }
  EXPECT_TRUE(found);
  EXPECT_FALSE(old);
}

}  // namespace
}  // namespace tarvik

namespace tarvik {
namespace {

std::int64_t MTimeNs(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// Unsaved texts are kept in recovery files, dropped once saved, and what a
// killed IDE left is offered when its project opens (or at start for NONAME
// windows), never put back without the user's answer.
TEST_F(DemoIde, UnsavedTextsSurviveAKilledIdeAndAreOfferedBack) {
  const std::string folder = dir + "/state/tarvik/recovery";
  auto recoveryFiles = [&] {
    std::vector<std::string> r;
    if (fs::exists(folder))
      for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".rec") r.push_back(e.path().string());
    return r;
  };
  openDemo();
  type(mainSrc, kLoad0, kLoad3);
  w->editors().WriteRecovery();
  ASSERT_EQ(recoveryFiles().size(), 1u);
  EXPECT_NE(ReadText(recoveryFiles()[0]).find(kLoad3), std::string::npos);
  w->editors().activate(w->editors().find(mainSrc));
  w->Command("SaveFile1");
  EXPECT_TRUE(recoveryFiles().empty()) << "a saved text keeps its recovery file";
  w->action("CloseProject1")->trigger();
  std::ofstream(mainSrc, std::ios::binary) << ReadText(root + "/Projects/demo/main.src");

  struct Case {
    editor::RecoveryChoice choice;
    bool recovered;
  } cases[] = {{editor::RecoveryChoice::Decline, false}, {editor::RecoveryChoice::Recover, true}};
  for (const auto& c : cases) {
    if (w->project.IsOpen()) w->action("CloseProject1")->trigger();
    ASSERT_FALSE(w->project.IsOpen());
    std::string kept = ReadText(mainSrc);
    kept.replace(kept.find(kLoad0), std::string(kLoad0).size(), kLoad3);
    {
      // An IDE that was killed: its lock is gone, its file stays.
      editor::RecoveryStore dead(folder, 1);
      ASSERT_TRUE(dead.write(mainSrc, dir + "/demo/demo.pjt", MTimeNs(mainSrc), kept));
    }
    std::vector<std::string> asked;
    w->editors().askRecovery = [&](const editor::RecoveryEntry& e) {
      asked.push_back(e.originalPath);
      return c.choice;
    };
    openDemo();
    ASSERT_EQ(asked, std::vector<std::string>{mainSrc});
    editor::TSrcFormF* f = w->editors().find(mainSrc);
    if (!c.recovered) {
      EXPECT_TRUE(f == nullptr || !f->isModified());
      EXPECT_TRUE(recoveryFiles().empty()) << "a declined text is offered again";
      continue;
    }
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->isModified());
    EXPECT_EQ(f->textBytes(), kept);
    EXPECT_EQ(ReadText(mainSrc).find(kLoad3), std::string::npos) << "recovered over the file without a save";
    f->NewEdit->undo();
    EXPECT_EQ(f->textBytes(), ReadText(mainSrc)) << "undo takes the recovered text back";
    f->NewEdit->redo();
  }

  // A NONAME window's text comes back at start, outside any project.
  {
    editor::RecoveryStore dead(folder, 1);
    ASSERT_TRUE(dead.write("NONAME1.SRC", "", 0, "        nop\n"));
  }
  w->editors().askRecovery = [](const editor::RecoveryEntry&) { return editor::RecoveryChoice::Recover; };
  EXPECT_EQ(w->editors().OfferRecovery({}, true), 1);
  bool found = false;
  for (auto* f : w->editors().forms()) found = found || (f->textBytes() == "        nop\n" && f->isModified());
  EXPECT_TRUE(found);
}

// ---- the documents as tabs or windows

using WindowList = std::vector<std::pair<std::string, bool>>;

// The Window menu's document items as the menu shows them when it opens.
WindowList windowList(TTarvikF& w) {
  w.RebuildWindowMenu();
  WindowList items;
  for (QAction* a : w.findChild<QMenu*>("Window1")->actions())
    if (a->objectName().startsWith("WindowListItem")) items.emplace_back(a->text().toStdString(), a->isChecked());
  return items;
}

QAction* windowListItem(TTarvikF& w, int n) {
  w.RebuildWindowMenu();
  return w.findChild<QMenu*>("Window1")->findChild<QAction*>(QString("WindowListItem%1").arg(n));
}

QString frameTitle(editor::TSrcFormF* f) { return qobject_cast<QMdiSubWindow*>(f->parentWidget())->windowTitle(); }

std::vector<std::string> tabTexts(QMdiArea* mdi) {
  std::vector<std::string> texts;
  if (auto* bar = mdi->findChild<QTabBar*>())
    for (int i = 0; i < bar->count(); ++i) texts.push_back(bar->tabText(i).toStdString());
  return texts;
}

// A new installation shows its documents as tabs; the Window menu lists them
// and activates the one chosen; Ctrl+Tab moves on, a middle click closes a
// tab, and Cascade or the choice turned off make them windows again.
TEST_F(DemoIde, DocumentsAreTabsThatTheWindowMenuListsAndActivates) {
  openDemo();
  QMdiArea* mdi = w->mdiArea();
  EXPECT_EQ(mdi->viewMode(), QMdiArea::TabbedView);
  EXPECT_TRUE(mdi->tabsClosable());
  EXPECT_TRUE(mdi->tabsMovable());
  form(mainSrc);
  form(utilSrc);
  EXPECT_EQ(tabTexts(mdi), (std::vector<std::string>{"main.src", "util.src"}));
  EXPECT_EQ(windowList(*w), (WindowList{{"&1 main.src", false}, {"&2 util.src", true}}));

  windowListItem(*w, 1)->trigger();
  ASSERT_NE(w->editors().activeForm(), nullptr);
  EXPECT_EQ(w->editors().activeForm()->path(), mainSrc);
  EXPECT_EQ(windowList(*w), (WindowList{{"&1 main.src", true}, {"&2 util.src", false}}));
  EXPECT_EQ(w->StatusPanel(kModifiedPanel), "");

  QTest::keyClick(w->editors().activeForm()->NewEdit, Qt::Key_Tab, Qt::ControlModifier);
  QCoreApplication::processEvents();
  ASSERT_NE(w->editors().activeForm(), nullptr);
  EXPECT_EQ(w->editors().activeForm()->path(), utilSrc) << "Ctrl+Tab";

  // A dragged tab keeps its place in the list and under the middle button.
  auto* bar = mdi->findChild<QTabBar*>();
  ASSERT_NE(bar, nullptr);
  bar->moveTab(0, 1);
  EXPECT_EQ(tabTexts(mdi), (std::vector<std::string>{"util.src", "main.src"}));
  EXPECT_EQ(windowList(*w), (WindowList{{"&1 util.src", true}, {"&2 main.src", false}}));
  QTest::mouseClick(bar, Qt::MiddleButton, {}, bar->tabRect(1).center());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_EQ(w->editors().forms().size(), 1u);
  EXPECT_EQ(w->editors().forms()[0]->path(), utilSrc);
  form(mainSrc);

  w->action("Cascade1")->trigger();
  EXPECT_EQ(mdi->viewMode(), QMdiArea::SubWindowView);
  for (QMdiSubWindow* sub : mdi->subWindowList()) EXPECT_TRUE(sub->isVisible());
  w->ApplyWorkbench();
  EXPECT_EQ(mdi->viewMode(), QMdiArea::TabbedView);
  w->env.workbench.documentsAsTabs = false;
  w->ApplyWorkbench();
  EXPECT_EQ(mdi->viewMode(), QMdiArea::SubWindowView);
  EXPECT_EQ(windowList(*w).size(), 2u);  // windows are listed as well
}

// "*" follows the editor's modified state in the tab, the list and (as
// windows) the title; the editor's own name stays plain.
TEST_F(DemoIde, AModifiedDocumentShowsAStarUntilItIsSaved) {
  openDemo();
  QMdiArea* mdi = w->mdiArea();
  form(utilSrc);
  editor::TSrcFormF* main = form(mainSrc);
  type(mainSrc, kLoad0, kLoad3);
  EXPECT_EQ(frameTitle(main), "main.src*");
  EXPECT_EQ(tabTexts(mdi), (std::vector<std::string>{"util.src", "main.src*"}));
  EXPECT_EQ(windowList(*w), (WindowList{{"&1 util.src", false}, {"&2 main.src*", true}}));
  EXPECT_EQ(main->windowTitle(), "main.src");
  w->Command(cmd::kSaveFile);
  EXPECT_FALSE(main->isModified());
  EXPECT_EQ(frameTitle(main), "main.src");
  EXPECT_EQ(tabTexts(mdi), (std::vector<std::string>{"util.src", "main.src"}));

  w->env.workbench.documentsAsTabs = false;
  w->ApplyWorkbench();
  type(mainSrc, kLoad3, kLoad0);
  EXPECT_EQ(frameTitle(main), "main.src*");
  main->NewEdit->undo();  // back to the text on disk
  EXPECT_EQ(frameTitle(main), "main.src");
}

}  // namespace
}  // namespace tarvik
