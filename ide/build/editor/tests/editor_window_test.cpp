// The editor windows offscreen: open, edit, save and backup round trips, the
// close and disk-change questions, searching and replacing, Find in project,
// gutter marks through the debugger's click logic, the session's current line
// and address gutter, read-only project files, the lexer and printing.
#include <gtest/gtest.h>

#include <QLabel>

#include <Qsci/qscicommandset.h>
#include <Qsci/qsciscintilla.h>

#include <QAction>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QImage>
#include <QPainter>
#include <QTabWidget>
#include <QTableWidget>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QSignalSpy>
#include <QElapsedTimer>
#include <QtTest/QTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "ide/build/editor/asm_lexer.h"
#include "ide/build/editor/editor_print.h"
#include "ide/build/editor/editor_manager.h"
#include "ide/build/editor/find_result.h"
#include "ide/build/editor/gutter_lines.h"
#include "ide/build/editor/page_setup.h"
#include "ide/build/editor/search_dialogs.h"
#include "ide/build/editor/src_form.h"
#include "ide/link/waiter.h"
#include "ide/prompts/notices.h"
#include "ide/session/testing/scripted_host.h"
#include "platform/tests/qt_app.h"
#include "ide/build/editor/tests/stand_in_debugging.h"

namespace tarvik::editor {
namespace {

namespace fs = std::filesystem;
using SB = QsciScintillaBase;

std::string ReadAll(const std::string& p) { return ReadFileBytes(p).value_or("<missing>"); }

void WriteAll(const std::string& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

// Moves a file's time on so that the disk check sees a change whatever the
// file system's time resolution.
void Touch(const std::string& p, int seconds) {
  fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(seconds));
}

std::string MarginText(TSrcFormF* f, int line) {
  char buf[128] = {};
  const long n = f->NewEdit->SendScintilla(SB::SCI_MARGINGETTEXT, static_cast<unsigned long>(line), buf);
  return std::string(buf, static_cast<std::size_t>(std::clamp(n, 0L, 127L)));
}

// The main window's part: the debugger's editor calls go to the manager.
class EditorHost : public ScriptedHost {
 public:
  EditorManager* m = nullptr;
  Prompts& prompts() override { return scripted; }
  bool openSourceWindow(const std::string& f) override { return m->openSourceWindow(f); }
  void markCurrentLine(const std::string& f, int line) override { m->markCurrentLine(f, line); }
  void removeCurrentLine(const std::string& f, bool top) override { m->removeCurrentLine(f, top); }
  void removeAllCurrentLines() override { m->removeAllCurrentLines(); }
  std::string activeEditorFile() override { return m->activeEditorFile(); }
  int activeEditorCaretLine() override { return m->activeEditorCaretLine(); }
  void setEditorsReadOnly(bool on) override { m->setEditorsReadOnly(on); }
  void checkFilesOnDisk() override { m->checkFilesOnDisk(); }
  void writeBackups() override { m->writeBackups(); }
  std::vector<EditorMarks> editorMarks() override { return m->editorMarks(); }
  void setMark(const std::string& f, int line, int kind, bool on) override { m->setMark(f, line, kind, on); }
  void removeMarksOfKind(int kind) override { m->removeMarksOfKind(kind); }
  void showLine(const std::string& f, int line1) override { m->showLine(f, line1); }
  void applyDebugState() override {
    ScriptedHost::applyDebugState();
    m->debugStateChanged();
  }
};

// What the control draws, read back from it: a style's colours and font.
long StyleGet(TSrcFormF* f, int message, int style) {
  return f->NewEdit->SendScintilla(message, static_cast<unsigned long>(style));
}
// The control keeps the toolkit's own weight, negated.
bool StyleBold(TSrcFormF* f, int style) {
  return std::abs(StyleGet(f, SB::SCI_STYLEGETWEIGHT, style)) >= SB::SC_WEIGHT_SEMIBOLD;
}
std::string StyleFont(TSrcFormF* f, int style) {
  char buf[128] = {};
  f->NewEdit->SendScintilla(SB::SCI_STYLEGETFONT, static_cast<unsigned long>(style), buf);
  return buf;
}

// The line's text is painted in this colour over its background marker:
// -1 when the line keeps its syntax colours (some character is not covered).
long LineTextColour(TSrcFormF* f, int indicator, int line) {
  QsciScintilla* e = f->NewEdit;
  const long start = e->SendScintilla(SB::SCI_POSITIONFROMLINE, static_cast<unsigned long>(line));
  const long end = e->SendScintilla(SB::SCI_GETLINEENDPOSITION, static_cast<unsigned long>(line));
  for (long p = start; p < end; ++p)
    if (!(e->SendScintilla(SB::SCI_INDICATORALLONFOR, static_cast<unsigned long>(p)) & (1L << indicator))) return -1;
  if (e->SendScintilla(SB::SCI_INDICGETSTYLE, static_cast<unsigned long>(indicator)) != SB::INDIC_TEXTFORE) return -1;
  return e->SendScintilla(SB::SCI_INDICGETFORE, static_cast<unsigned long>(indicator));
}
bool HasMarker(TSrcFormF* f, int line, int marker) { return f->NewEdit->markersAtLine(line) & (1 << marker); }

class EditorWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::App();
    char tmpl[] = "/tmp/edwin.XXXXXX";
    dir = ::mkdtemp(tmpl);
    host.scripted.onFailure = [](const std::string& s) { ADD_FAILURE() << s; };
    manager = std::make_unique<EditorManager>(host.scripted, env);
    host.m = manager.get();
    manager->setDebugger(&debugger);
    manager->setProject(&project);
    project.projectPath = dir + "/demo.pjt";
    mainPath = dir + "/main.src";
    utilPath = dir + "/util.src";
    WriteAll(mainPath, "; demo\r\nmain:\tld r4, #0\r\nloop:\tcall next\r\n\tjr loop\r\n");
    WriteAll(utilPath, "next:\tld r5, r4 ; next LOOP\n\tret\n");
    project.sources = {{mainPath}, {utilPath}};
  }
  void TearDown() override {
    for (TSrcFormF* f : manager->forms()) f->setModified(false);
    manager.reset();
    EXPECT_TRUE(host.scripted.allAnswered()) << "prompts left unanswered";
    fs::remove_all(dir);
  }
  TSrcFormF* open(const std::string& path) {
    EXPECT_TRUE(manager->OpenSourceWindow(path));
    return manager->find(path);
  }
  std::vector<std::string> captions(ScriptedPrompts::Kind kind = ScriptedPrompts::Kind::Message) {
    std::vector<std::string> r;
    for (const auto& c : host.scripted.calls)
      if (c.kind == kind) r.push_back(c.caption + "|" + c.text);
    return r;
  }

  std::string dir, mainPath, utilPath;
  EnvironmentSettings env;
  ProjectSettings project;
  EditorHost host;
  PollWaiter waiter;
  EmulatorLink link{waiter};
  DebugSession session;
  DebugInfo info;
  Debugger debugger{session, link, info, host};
  std::unique_ptr<EditorManager> manager;
};

TEST_F(EditorWindow, OpenEditSaveKeepsBytesAndStatus) {
  // A byte that is not UTF-8 and CR-LF line ends survive a round trip.
  const std::string original = "; caf\xE9\r\n\tnop\r\n";
  WriteAll(mainPath, original);
  QSignalSpy status(manager.get(), &EditorManager::statusText);
  TSrcFormF* f = open(mainPath);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->windowTitle(), "main.src");
  EXPECT_EQ(f->findChild<QsciScintilla*>("NewEdit"), f->NewEdit);
  EXPECT_EQ(f->textBytes(), original);
  EXPECT_FALSE(f->isModified());
  EXPECT_TRUE(manager->openFileList().contains(UpperPath(mainPath)));
  EXPECT_TRUE(manager->OpenSourceWindow(UpperPath(mainPath)) || manager->find(mainPath));
  EXPECT_EQ(manager->forms().size(), 1u);  // the same window again
  EXPECT_FALSE(manager->OpenSourceWindow(dir + "/none.src"));

  f->NewEdit->setCursorPosition(1, 0);
  f->NewEdit->insert("\tld r0, #1");
  f->NewEdit->setCursorPosition(1, 10);
  f->NewEdit->SendScintilla(SB::SCI_NEWLINE);  // the file's own line end
  EXPECT_TRUE(f->isModified());
  EXPECT_TRUE(session.rebuildPending);  // a project file changed
  bool sawModified = false;
  for (const auto& args : status)
    sawModified |= args.at(0).toInt() == 1 && args.at(1).toString() == "Modified";
  EXPECT_TRUE(sawModified);

  ASSERT_TRUE(manager->SaveWindow(f));
  EXPECT_EQ(ReadAll(mainPath), "; caf\xE9\r\n\tld r0, #1\r\n\tnop\r\n");
  EXPECT_FALSE(f->isModified());
  EXPECT_FALSE(f->stamps().declinedChange());
}

TEST_F(EditorWindow, WindowsLiveInTheMdiArea) {
  QMdiArea area;
  area.resize(800, 600);
  area.show();
  EditorManager mdi(host.scripted, env, &area);
  ASSERT_TRUE(mdi.OpenSourceWindow(mainPath));
  ASSERT_TRUE(mdi.OpenSourceWindow(utilPath));
  ASSERT_EQ(area.subWindowList().size(), 2);
  EXPECT_EQ(mdi.activeEditorFile(), utilPath);
  ASSERT_TRUE(mdi.OpenSourceWindow(mainPath));  // brought to the front
  EXPECT_EQ(area.subWindowList().size(), 2);
  EXPECT_EQ(mdi.activeEditorFile(), mainPath);
  EXPECT_TRUE(mdi.CloseAll());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(area.subWindowList().empty());
  EXPECT_TRUE(mdi.openFileList().paths().empty());
  ASSERT_TRUE(mdi.OpenSourceWindow(mainPath));
}

// The error window's jump: caret on the line, the line 5 lines below the top
// from line 7 on; nearer the start the window is not scrolled past line 1.
TEST_F(EditorWindow, ErrorLineSitsFiveLinesBelowTheTop) {
  std::string text;
  for (int i = 1; i <= 200; ++i) text += "\tnop ; " + std::to_string(i) + "\n";
  WriteAll(mainPath, text);
  struct Case {
    int line1, top, caret;
  } cases[] = {{12, 6, 11}, {150, 144, 149}, {7, 1, 6}, {6, 0, 5}, {2, 0, 1}};
  for (const Case& c : cases) {
    manager->showErrorLine(mainPath, c.line1);
    TSrcFormF* f = manager->find(mainPath);
    ASSERT_TRUE(f);
    f->resize(600, 400);
    f->show();
    manager->showErrorLine(mainPath, c.line1);
    EXPECT_EQ(f->caretLine(), c.caret) << c.line1;
    if (c.line1 > 6) EXPECT_EQ(f->firstVisibleLine(), c.top) << c.line1;
    else EXPECT_LE(f->firstVisibleLine(), c.caret) << c.line1;
  }
}

TEST_F(EditorWindow, NewNamesSaveAsAndRenamedProjectEntries) {
  TSrcFormF* n1 = manager->NewFile();
  TSrcFormF* n2 = manager->NewFile();
  EXPECT_EQ(n1->path(), "NONAME1.SRC");
  EXPECT_EQ(n2->path(), "NONAME2.SRC");
  n1->setModified(false);
  manager->CloseWindow(n1);
  EXPECT_EQ(manager->NewFile()->path(), "NONAME3.SRC");

  // A NONAME window always asks for a name; the default extension is added.
  n2->NewEdit->setText("nop\n");
  host.scripted.expectSaveFile(dir + "/fresh");
  ASSERT_TRUE(manager->SaveWindow(n2));
  EXPECT_EQ(n2->path(), dir + "/fresh.src");
  EXPECT_EQ(ReadAll(dir + "/fresh.src"), "nop\n");
  EXPECT_EQ(captions(ScriptedPrompts::Kind::SaveFile).at(0), "Save Source File As|Source File(*.src)|*.src");

  // Save As of a project file renames its entry, its flags and the open list.
  debugger.flags.push_back({mainPath, 2, kBreakPoint, 0x20, "call next"});
  TSrcFormF* f = open(mainPath);
  QSignalSpy renamed(manager.get(), &EditorManager::fileRenamed);
  host.scripted.expectSaveFile(dir + "/main2.src");
  ASSERT_TRUE(manager->SaveWindowAs(f));
  EXPECT_EQ(f->windowTitle(), "main2.src");
  EXPECT_EQ(project.sources[0].path, dir + "/main2.src");
  EXPECT_EQ(project.sources[0].renameFlag, 1);
  EXPECT_EQ(debugger.flags[0].file, dir + "/main2.src");
  EXPECT_TRUE(manager->openFileList().contains(dir + "/main2.src"));
  EXPECT_FALSE(manager->openFileList().contains(mainPath));
  EXPECT_EQ(ReadAll(dir + "/main2.src"), ReadAll(mainPath));
  ASSERT_EQ(renamed.size(), 1);
}

TEST_F(EditorWindow, CloseAsksAndIsRefusedWhileRunning) {
  TSrcFormF* f = open(mainPath);
  const std::string before = ReadAll(mainPath);
  f->NewEdit->insert("; changed\n");
  host.scripted.expectMessage(PromptAnswer::Cancel);
  EXPECT_FALSE(manager->CloseWindow(f));
  EXPECT_EQ(manager->forms().size(), 1u);
  EXPECT_EQ(captions().back(), debugger.applicationTitle() + "|Save changes to main.src?");

  session.set(DebugState::Stepping);  // refused without a question
  EXPECT_FALSE(manager->CloseWindow(f));
  session.set(DebugState::Halted);
  link.setCommandActive(true);
  EXPECT_FALSE(manager->CloseWindow(f));
  link.setCommandActive(false);

  host.scripted.expectMessage(PromptAnswer::No);
  EXPECT_TRUE(manager->CloseWindow(f));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(manager->forms().empty());
  EXPECT_TRUE(manager->openFileList().paths().empty());
  EXPECT_EQ(ReadAll(mainPath), before);
}

TEST_F(EditorWindow, DiskChangesAskAndDeclinedChangesAskAgainOnSave) {
  TSrcFormF* f = open(mainPath);
  manager->checkFilesOnDisk();  // nothing changed: no question
  WriteAll(mainPath, "changed outside\n");
  Touch(mainPath, 2);
  host.scripted.expectMessage(PromptAnswer::No);
  manager->checkFilesOnDisk();
  EXPECT_EQ(captions().back(), "Information|'" + mainPath +
                                   "' has been changed by the other application.\r\n Do you open it again?");
  EXPECT_TRUE(f->stamps().declinedChange());
  manager->checkFilesOnDisk();  // accepted: not asked again

  // Saving the kept text asks first; No leaves the disk alone.
  f->NewEdit->insert("; mine\n");
  host.scripted.expectMessage(PromptAnswer::No);
  EXPECT_FALSE(manager->SaveWindow(f));
  EXPECT_EQ(captions().back(), "information|Source " + mainPath + "'s time/date changed. Save?");
  EXPECT_EQ(ReadAll(mainPath), "changed outside\n");
  EXPECT_TRUE(f->isModified());

  // Yes to a new change reloads the file and asks for a rebuild.
  Touch(mainPath, 4);
  session.rebuildPending = false;
  host.scripted.expectMessage(PromptAnswer::Yes);
  manager->checkFilesOnDisk();
  EXPECT_EQ(f->textBytes(), "changed outside\n");
  EXPECT_FALSE(f->isModified());
  EXPECT_TRUE(session.rebuildPending);

  // Not during a session.
  Touch(mainPath, 6);
  session.debugActive = true;
  manager->checkFilesOnDisk();
  session.debugActive = false;
  host.scripted.expectMessage(PromptAnswer::No);
  manager->checkFilesOnDisk();
}

TEST_F(EditorWindow, RebuildNoWritesBackupsAndReloads) {
  TSrcFormF* m = open(mainPath);
  const std::string disk = ReadAll(mainPath);
  const std::string other = dir + "/notes.src";
  WriteAll(other, "x\n");
  TSrcFormF* n = open(other);
  m->NewEdit->insert("; edited\n");
  n->NewEdit->insert("; edited too\n");
  const std::string edited = m->textBytes();
  session.rebuildPending = true;
  host.scripted.expectMessage(PromptAnswer::No);  // the rebuild question
  EXPECT_FALSE(debugger.AskRebuild());
  EXPECT_EQ(ReadAll(dir + "/main.$$$"), edited);
  EXPECT_EQ(m->textBytes(), disk);
  EXPECT_FALSE(m->isModified());
  EXPECT_EQ(ReadAll(mainPath), disk);
  // Not a project file: left as it is.
  EXPECT_TRUE(n->isModified());
  EXPECT_FALSE(fs::exists(dir + "/notes.$$$"));

  // A backup that cannot be written keeps the edited text in the window.
  m->NewEdit->insert("; again\n");
  const std::string again = m->textBytes();
  fs::remove(dir + "/main.$$$");
  fs::create_directory(dir + "/main.$$$");
  { std::ofstream(dir + "/main.$$$/x") << "x"; }
  host.scripted.expectMessage();
  EXPECT_FALSE(manager->BackupAndRevert(m));
  EXPECT_EQ(m->textBytes(), again);
  EXPECT_TRUE(m->isModified());
}

// "No" to the rebuild: the session runs the text on disk, and the edit comes
// back, unsaved, when it ends. A mark stays on its statement through both.
TEST_F(EditorWindow, RebuildNoKeepsMarksOnTheirTextAndGivesTheEditBackAfterTheSession) {
  struct Case {
    const char* what;
    int line;            // where the edit goes (0-based)
    std::string insert;  // inserted at the line's start
    int markAfter;       // the marked statement's line in the edited text
  };
  const Case cases[] = {
      {"above", 1, "; note\r\n", 3},
      {"on", 2, "  ", 2},
      {"below", 3, "\tnop\r\n", 2},
  };
  const std::string disk = ReadAll(mainPath);
  for (const Case& c : cases) {
    fs::remove(dir + "/main.$$$");
    TSrcFormF* f = open(mainPath);
    f->setMark(2, kBreakPoint, true);  // loop: call next
    f->NewEdit->insertAt(QString::fromStdString(c.insert), c.line, 0);
    const std::string edited = f->textBytes();
    ASSERT_EQ(f->linesWithMark(kBreakPoint), std::vector<int>{c.markAfter}) << c.what;

    session.rebuildPending = true;
    host.scripted.expectMessage(PromptAnswer::No);
    EXPECT_FALSE(debugger.AskRebuild());
    EXPECT_EQ(f->textBytes(), disk) << c.what;
    EXPECT_EQ(f->linesWithMark(kBreakPoint), std::vector<int>{2}) << c.what << ": the mark left its statement";

    QSignalSpy note(manager.get(), &EditorManager::note);
    manager->setEditorsReadOnly(false);  // the session ended
    EXPECT_EQ(f->textBytes(), edited) << c.what;
    EXPECT_TRUE(f->isModified()) << c.what;
    EXPECT_EQ(f->linesWithMark(kBreakPoint), std::vector<int>{c.markAfter}) << c.what;
    ASSERT_EQ(note.count(), 1) << c.what;
    EXPECT_EQ(note.at(0).at(0).toString().toStdString(),
              "The edit of main.src kept in main.$$$ is back in its editor, not saved (Undo takes it out)");
    // One change: a single undo gives the file's text.
    f->NewEdit->undo();
    EXPECT_EQ(f->textBytes(), disk) << c.what;
    EXPECT_FALSE(f->isModified()) << c.what;
    // Given back once only.
    manager->setEditorsReadOnly(false);
    EXPECT_EQ(f->textBytes(), disk) << c.what;
    ASSERT_TRUE(manager->CloseWindow(f));
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // Opened later, a "*.$$$" newer than its file is offered; a declined one is
  // not asked again in this run.
  Touch(dir + "/main.$$$", 5);
  host.scripted.expectMessage(PromptAnswer::No);
  TSrcFormF* f = open(mainPath);
  ASSERT_EQ(host.scripted.calls.back().text,
            "main.$$$ holds an edit of main.src newer than the file (kept when a session ran without "
            "rebuilding).\r\nOpen it as unsaved text?");
  EXPECT_EQ(f->textBytes(), disk);
  ASSERT_TRUE(manager->CloseWindow(f));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  f = open(mainPath);
  EXPECT_EQ(f->textBytes(), disk);
  ASSERT_TRUE(manager->CloseWindow(f));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  Touch(dir + "/main.$$$", 10);
  host.scripted.expectMessage(PromptAnswer::Yes);
  f = open(mainPath);
  EXPECT_EQ(f->textBytes(), ReadAll(dir + "/main.$$$"));
  EXPECT_TRUE(f->isModified());
}

// Recovery keeps a text once typing pauses, and during long typing no later
// than the latest delay after the first keystroke not kept yet.
TEST_F(EditorWindow, RecoveryIsWrittenWhenTypingPausesAndWhileItGoesOn) {
  manager->EnableRecovery(dir + "/recovery");
  manager->recoveryQuietMs = 300;
  manager->recoveryLatestMs = 600;
  TSrcFormF* f = open(mainPath);
  TSrcFormF* u = open(utilPath);
  RecoveryStore* store = manager->recovery();
  const std::string kept = store->pathFor(mainPath);
  auto keptText = [&] {
    RecoveryEntry e;
    return ReadRecoveryFile(kept, &e) ? e.text : std::string("<none>");
  };

  f->NewEdit->insertAt("; a\n", 0, 0);
  QTest::qWait(100);
  EXPECT_FALSE(fs::exists(kept)) << "written before typing paused";
  QTest::qWait(400);
  EXPECT_EQ(keptText(), f->textBytes());
  EXPECT_FALSE(fs::exists(store->pathFor(utilPath))) << "an unchanged window was written";

  // Typing on without a pause of the quiet time: kept all the same.
  QElapsedTimer t;
  t.start();
  bool keptWhileTyping = false;
  for (int i = 0; i < 12 && !keptWhileTyping; ++i) {
    f->NewEdit->insertAt("x", 0, 0);
    const std::string now = f->textBytes();
    QTest::qWait(100);
    keptWhileTyping = keptText() == now || keptText() == f->textBytes();
  }
  EXPECT_TRUE(keptWhileTyping);
  EXPECT_LT(t.elapsed(), 900);
  (void)u;
}

// A line too long to lay out at typing speed: the window shows it cut at
// the limit (never inside a UTF-8 character) under a note, the other lines
// and their numbers as they are, takes no keys, and keeps the text whole.
TEST_F(EditorWindow, LongLineIsShownCutReadOnlyAndKeptWhole) {
  const std::size_t limit = TSrcFormF::kLongLineLimit;
  // "é" is two bytes: an odd prefix puts the limit inside one.
  std::string longLine = "\tdb";
  while (longLine.size() < limit + 5000) longLine += "\xC3\xA9";
  const std::string text = "; head\r\n" + longLine + "\r\n\tret\r\n";
  WriteAll(mainPath, text);
  QSignalSpy notes(manager.get(), &EditorManager::note);
  TSrcFormF* f = open(mainPath);
  ASSERT_TRUE(f->isCut());
  EXPECT_TRUE(f->isReadOnly());
  EXPECT_EQ(f->textBytes(), text);
  EXPECT_FALSE(f->isModified());
  EXPECT_EQ(f->lineCount(), 4);
  EXPECT_EQ(f->NewEdit->text(2).toStdString(), "\tret\r\n");
  const std::string shown = f->NewEdit->text(1).toStdString();
  EXPECT_EQ(shown.size(), limit - 1 + 2) << "cut inside a character or not at the limit";
  EXPECT_EQ(shown.substr(0, limit - 1), longLine.substr(0, limit - 1));
  EXPECT_EQ(f->NewEdit->annotation(1).toStdString(),
            "cut: " + std::string("29,999 of ") + "35,001 bytes shown; the whole line is kept");
  const std::string note = "main.src is read-only: a line of 35,001 bytes is longer than 30,000, the most the editor "
                           "edits; long lines are shown cut and the text is kept unchanged";
  ASSERT_FALSE(notes.isEmpty());
  EXPECT_EQ(notes.last().at(0).toString().toStdString(), note);

  // Find selects in what the window shows: the line after the cut one.
  manager->search.searchText = "ret";
  ASSERT_TRUE(manager->Search(f, false, false, false));
  EXPECT_EQ(f->NewEdit->selectedText().toStdString(), "ret");
  int selLine = -1, selIndex = -1, toLine = -1, toIndex = -1;
  f->NewEdit->getSelection(&selLine, &selIndex, &toLine, &toIndex);
  EXPECT_EQ(selLine, 2);

  // Keys and the end of a session leave it read-only and unchanged.
  f->NewEdit->SendScintilla(SB::SCI_DOCUMENTEND);
  QTest::keyClicks(f->NewEdit, "xy");
  manager->setEditorsReadOnly(false);
  EXPECT_TRUE(f->isReadOnly());
  QTest::keyClicks(f->NewEdit, "xy");
  EXPECT_EQ(f->textBytes(), text);
  EXPECT_FALSE(f->isModified());

  // A reload to a text of short lines gives an editable window; the mark
  // keeps its line.
  f->setMark(2, kBreakPoint, true);
  WriteAll(mainPath, "; head\r\n\tnop\r\n\tret\r\n");
  ASSERT_TRUE(f->reload());
  EXPECT_FALSE(f->isCut());
  EXPECT_FALSE(f->isReadOnly());
  EXPECT_EQ(f->NewEdit->annotation(1).toStdString(), "");
  EXPECT_EQ(f->linesWithMark(kBreakPoint), std::vector<int>{2});
  f->setCaretLine(0);
  QTest::keyClicks(f->NewEdit, "x");
  EXPECT_EQ(f->textBytes(), "x; head\r\n\tnop\r\n\tret\r\n");
}

// Where the limit lies, whatever the line ends.
TEST_F(EditorWindow, OnlyALineLongerThanTheLimitCutsTheText) {
  const std::size_t limit = TSrcFormF::kLongLineLimit;
  auto lines = [](const char* end) {
    std::string s;
    while (s.size() <= 3 * TSrcFormF::kLongLineLimit) s += "\tld r4, #12H" + std::string(end);
    return s;
  };
  const struct {
    const char* name;
    std::string text;
    bool cut;
  } cases[] = {
      {"one line at the limit", std::string(limit, 'x'), false},
      {"one line past the limit", std::string(limit + 1, 'x'), true},
      {"the last of LF lines past it", "a\nb\n" + std::string(limit + 1, 'x'), true},
      {"short LF lines", lines("\n"), false},
      {"short CR LF lines", lines("\r\n"), false},
      {"short CR lines", lines("\r"), false},
  };
  TSrcFormF* f = manager->NewFile();
  for (const auto& c : cases) {
    f->setTextBytes(c.text);
    EXPECT_EQ(f->isCut(), c.cut) << c.name;
    EXPECT_EQ(f->isReadOnly(), c.cut) << c.name;
    EXPECT_EQ(f->textBytes(), c.text) << c.name;
  }
}

// A recovered text with a long line comes back over its file's small text as
// it does from disk, modified, and Save writes it whole.
TEST_F(EditorWindow, RecoveredLongLineIsShownCutAndSavedWhole) {
  const std::string longText = "; " + std::string(TSrcFormF::kLongLineLimit * 3, 'x') + "\n\tret\n";
  const std::string recoveryDir = dir + "/recovery-long";
  {
    RecoveryStore other(recoveryDir, 999999);  // an IDE that is gone
    ASSERT_TRUE(other.write(mainPath, "", FileTime(mainPath).value_or(0), longText));
  }
  manager->EnableRecovery(recoveryDir);
  manager->askRecovery = [](const RecoveryEntry&) { return RecoveryChoice::Recover; };
  QSignalSpy notes(manager.get(), &EditorManager::note);
  ASSERT_EQ(manager->OfferRecovery("", true), 1);
  TSrcFormF* f = manager->find(mainPath);
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->isCut());
  EXPECT_TRUE(f->isModified());
  EXPECT_EQ(f->textBytes(), longText);
  ASSERT_FALSE(notes.isEmpty());
  EXPECT_NE(notes.last().at(0).toString().toStdString().find("main.src is read-only"), std::string::npos);
  ASSERT_TRUE(manager->SaveWindow(f));
  EXPECT_EQ(ReadAll(mainPath), longText);
  EXPECT_FALSE(f->isModified());
}

TEST_F(EditorWindow, FailedSaveKeepsTheFileAndTheWindowModified) {
  TSrcFormF* f = open(mainPath);
  f->setMark(2, kBreakPoint, true);
  const std::string before = ReadAll(mainPath);
  f->NewEdit->insert("; edit\n");
  // The file's place is taken by a directory: the rename over it fails.
  fs::remove(mainPath);
  fs::create_directory(mainPath);
  { std::ofstream(mainPath + "/x") << "x"; }
  host.scripted.expectMessage();
  EXPECT_FALSE(manager->SaveWindow(f));
  EXPECT_NE(captions().back().find("Cannot save " + mainPath), std::string::npos) << captions().back();
  EXPECT_EQ(host.scripted.calls.back().icon, PromptIcon::Error);
  EXPECT_TRUE(f->isModified());
  fs::remove_all(mainPath);
  WriteAll(mainPath, before);
  ASSERT_TRUE(manager->SaveWindow(f));
  // The mark moved down with the inserted line; a reload keeps it there.
  ASSERT_EQ(f->linesWithMark(kBreakPoint), std::vector<int>{3});
  ASSERT_TRUE(f->reload());
  EXPECT_EQ(f->linesWithMark(kBreakPoint), std::vector<int>{3});
}

TEST_F(EditorWindow, KeysOfMenuCommandsAreTakenFromTheEditors) {
  TSrcFormF* f = open(mainPath);
  const int ctrlL = QKeyCombination(Qt::CTRL | Qt::Key_L).toCombined();  // the editor's "delete line"
  ASSERT_TRUE(f->NewEdit->standardCommands()->boundTo(ctrlL));
  manager->unbindKey(ctrlL);
  EXPECT_FALSE(f->NewEdit->standardCommands()->boundTo(ctrlL));
  TSrcFormF* u = open(utilPath);  // later windows too
  EXPECT_FALSE(u->NewEdit->standardCommands()->boundTo(ctrlL));
}

TEST_F(EditorWindow, SearchAndReplace) {
  TSrcFormF* f = open(utilPath);  // "next:\tld r5, r4 ; next LOOP\n\tret\n"
  auto sel = [&] {
    return std::make_pair(f->NewEdit->SendScintilla(SB::SCI_GETSELECTIONSTART),
                          f->NewEdit->SendScintilla(SB::SCI_GETSELECTIONEND));
  };
  manager->search.searchText = "loop";
  manager->search.options.matchCase = true;
  host.scripted.expectBeep().expectMessage();
  EXPECT_FALSE(manager->Search(f, false, false, true));
  EXPECT_EQ(captions().back(), "Find Fail|Search String \"loop\" not found");

  manager->search.options.matchCase = false;
  ASSERT_TRUE(manager->Search(f, false, false, true));
  EXPECT_EQ(sel(), std::make_pair(23L, 27L));
  EXPECT_TRUE(f->searchFromCaret);
  manager->search.searchText = "next";
  ASSERT_TRUE(manager->FindPrev());  // from the caret, backward
  EXPECT_EQ(sel(), std::make_pair(18L, 22L));
  ASSERT_TRUE(manager->FindPrev());
  EXPECT_EQ(sel(), std::make_pair(0L, 4L));
  host.scripted.expectBeep().expectMessage();
  EXPECT_FALSE(manager->FindPrev());
  EXPECT_EQ(sel(), std::make_pair(0L, 0L));  // the caret at the selection's start

  // Find Next without a dialog search first still moves on.
  f->searchFromCaret = false;
  f->NewEdit->setCursorPosition(1, 0);
  manager->search.searchText = "r";
  ASSERT_TRUE(manager->FindNext());
  const auto first = sel();
  ASSERT_TRUE(manager->FindNext());
  EXPECT_GT(sel().first, first.first);

  // Replace all with the confirmation: No, then Yes to all.
  WriteAll(utilPath, "nop\nnop\nnop\n");
  f->reload();
  f->NewEdit->setCursorPosition(0, 0);
  f->searchFromCaret = false;
  manager->search.searchText = "nop";
  manager->search.replaceText = "halt";
  std::vector<ReplaceAnswer> answers = {ReplaceAnswer::kNo, ReplaceAnswer::kAll};
  int asked = 0;
  manager->confirmReplace = [&](const std::string& text, const QRect&) {
    EXPECT_EQ(text, "nop");
    return answers.at(static_cast<std::size_t>(asked++));
  };
  ASSERT_TRUE(manager->Search(f, true, true, true));
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(f->textBytes(), "nop\nhalt\nhalt\n");
  f->NewEdit->undo();  // one undo step for the whole replace
  EXPECT_EQ(f->textBytes(), "nop\nnop\nnop\n");

  // A replacement equal to the search text is never asked about.
  manager->search.replaceText = "nop";
  f->searchFromCaret = false;
  asked = 0;
  EXPECT_TRUE(manager->Search(f, true, true, true));
  EXPECT_EQ(asked, 0);

  // The dialog: OK only with a text; OK files the texts in the histories.
  TSearchTextF dlg(manager->search, true);
  dlg.cbSearchText->setEditText("");
  EXPECT_FALSE(dlg.btnOK->isEnabled());
  dlg.cbSearchText->setEditText("ret");
  dlg.cbReplaceText->setEditText("reti");
  EXPECT_TRUE(dlg.btnOK->isEnabled());
  dlg.btnOK->click();
  EXPECT_EQ(manager->search.searchHistory.front(), "ret");
  EXPECT_EQ(manager->search.replaceHistory.front(), "reti");
  EXPECT_EQ(dlg.windowTitle(), "Replace text");
  // Every label with a mnemonic leads to its field (else the "&" shows as such).
  for (QLabel* l : dlg.findChildren<QLabel*>())
    if (l->text().contains('&')) EXPECT_NE(l->buddy(), nullptr) << l->text().toStdString();
}

// Roomy: a result shows the file's name and line, its path in the tool tip;
// what the rows stand for and open stays the whole result.
TEST_F(EditorWindow, RoomyFindResultsShowTheFileNameAndThePathInTheToolTip) {
  manager->env().workbench.roomyViews = true;
  ASSERT_TRUE(manager->FindInProject("loop", kFindWholeWords));
  TFindAllF* r = manager->findResultWindow();
  ASSERT_TRUE(r);
  ASSERT_GE(r->lvFindAll->count(), 1);
  EXPECT_EQ(r->lvFindAll->item(0)->text().toStdString(), "main.src(4):    jr loop");
  EXPECT_EQ(r->lvFindAll->item(0)->toolTip().toStdString(), mainPath);
  EXPECT_EQ(r->results().front(), mainPath + "(4):    jr loop");
  r->openRow(0);
  ASSERT_TRUE(manager->find(mainPath));
  EXPECT_EQ(manager->find(mainPath)->caretLine(), 3);

  manager->env().workbench.roomyViews = false;  // the classic rows: the whole line, no tip
  ASSERT_TRUE(manager->FindInProject("loop", kFindWholeWords));
  EXPECT_EQ(r->lvFindAll->item(0)->text().toStdString(), mainPath + "(4):    jr loop");
  EXPECT_TRUE(r->lvFindAll->item(0)->toolTip().isEmpty());
}

TEST_F(EditorWindow, FindInProjectSearchesWindowsAndDiskAndOpensResults) {
  TSrcFormF* u = open(utilPath);
  u->NewEdit->setText("\tld r5, r4\n\tcall loop ; not on disk\n");
  const auto files = ProjectSearchFiles(project);
  ASSERT_EQ(files.size(), 2u);

  ASSERT_TRUE(manager->FindInProject("loop", kFindWholeWords));
  TFindAllF* r = manager->findResultWindow();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->windowTitle(), "Find result");
  EXPECT_EQ(r->findChild<QListWidget*>("lvFindAll"), r->lvFindAll);
  // "loop:" is no whole word; the open window's text is searched, not the disk's.
  EXPECT_EQ(r->results(), (std::vector<std::string>{mainPath + "(4):    jr loop",
                                                    utilPath + "(2):    call loop ; not on disk"}));
  ASSERT_TRUE(manager->FindInProject("LOOP", 0));
  EXPECT_EQ(manager->findResultWindow(), r);  // reused
  EXPECT_EQ(r->results().front(), mainPath + "(3):loop:   call next");
  EXPECT_EQ(r->results().size(), 3u);

  // A double-click opens the file at the line and marks it as located.
  r->openRow(1);
  TSrcFormF* m = manager->find(mainPath);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->caretLine(), 3);
  EXPECT_TRUE(manager->located());
  EXPECT_TRUE(m->NewEdit->markersAtLine(3) & (1 << kMarkerLocated));
  manager->gutterClick(m, 0, 0);  // any click in an editor ends it
  EXPECT_FALSE(manager->located());
  EXPECT_FALSE(m->NewEdit->markersAtLine(3) & (1 << kMarkerLocated));

  host.scripted.expectMessage();
  EXPECT_FALSE(manager->FindInProject("absent", 0));
  EXPECT_EQ(captions().back(), debugger.applicationTitle() + "|Find string \"absent\" not found...");
  EXPECT_EQ(host.scripted.calls.back().icon, PromptIcon::Error);

  // The dialog: " &Find" only with a text.
  TFindInProjectF dlg(kFindCaseSensitive);
  EXPECT_FALSE(dlg.btnFind->isEnabled());
  EXPECT_TRUE(dlg.cbCaseSensitive->isChecked());
  dlg.edFindText->setText("x");
  EXPECT_TRUE(dlg.btnFind->isEnabled());

  // The result window docks like the views, and floats on top of the editors.
  QMainWindow frame;
  frame.addDockWidget(Qt::BottomDockWidgetArea, r);
  r->show();
  EXPECT_EQ(frame.dockWidgetArea(r), Qt::BottomDockWidgetArea);
  EXPECT_FALSE(r->isWindow());
  r->setFloating(true);
  EXPECT_TRUE(r->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(r->isVisible());
  r->setFloating(false);
  EXPECT_FALSE(r->windowFlags() & Qt::WindowStaysOnTopHint);
}

TEST_F(EditorWindow, GutterClicksGoThroughTheDebuggersFlagLogic) {
  TSrcFormF* f = open(mainPath);
  const int w = f->gutterWidth();
  EXPECT_EQ(w, kPlainGutterWidth);
  EXPECT_EQ(GutterColumn(w, w - 20), kBreakColumn);
  EXPECT_EQ(GutterColumn(w, w - 10), kTriggerStopColumn);

  // The break column toggles; the trigger/stop column cycles trigger, stop, none.
  emit f->NewEdit->marginClicked(kBreakMargin, 2, Qt::NoModifier);
  emit f->NewEdit->marginClicked(kTriggerStopMargin, 3, Qt::NoModifier);
  auto marks = manager->editorMarks();
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks[0].file, mainPath);
  EXPECT_EQ(marks[0].breakLines, std::vector<int>{2});
  EXPECT_EQ(marks[0].triggerStops, (std::vector<std::pair<int, int>>{{3, kTriggerPoint}}));
  EXPECT_EQ(f->caretLine(), 3);  // the click moved the caret first

  f->updatePopup();
  EXPECT_FALSE(f->popupItem("ToggleBreakPoint1")->isChecked());
  EXPECT_TRUE(f->popupItem("ToggleTriggerPoint1")->isChecked());
  EXPECT_FALSE(f->popupItem("ToggleTriggerPoint1")->isEnabled());
  EXPECT_TRUE(f->popupItem("ToggleStopPoint1")->isEnabled());
  f->popupItem("ToggleStopPoint1")->trigger();
  EXPECT_EQ(manager->editorMarks()[0].triggerStops, (std::vector<std::pair<int, int>>{{3, kStopPoint}}));
  emit f->NewEdit->marginClicked(kTriggerStopMargin, 3, Qt::NoModifier);
  EXPECT_TRUE(manager->editorMarks()[0].triggerStops.empty());
  emit f->NewEdit->marginClicked(kBreakMargin, 2, Qt::NoModifier);
  EXPECT_TRUE(manager->editorMarks()[0].breakLines.empty());

  // Nothing while an emulator command runs.
  link.setCommandActive(true);
  emit f->NewEdit->marginClicked(kBreakMargin, 1, Qt::NoModifier);
  link.setCommandActive(false);
  EXPECT_TRUE(manager->editorMarks()[0].breakLines.empty());

  // The debugger's own calls reach the window.
  host.setMark(mainPath, 1, kBreakPoint, true);
  EXPECT_EQ(manager->editorMarks()[0].breakLines, std::vector<int>{1});
  debugger.MarksToFlags();  // without a session the marks stay marks
  host.removeMarksOfKind(kBreakPoint);
  EXPECT_TRUE(manager->editorMarks()[0].breakLines.empty());
}

// The editor knows the debugger only as EditorDebugging: a stand-in that
// answers it is all a window needs for its gutter clicks, its edits and the
// flags it leaves behind when it closes.
struct StandInDebugging : doubles::StandInDebugging {
  StandInDebugging() {
    title = "Stand-in";
    onClick = [](const std::string& file, int line, int lineCount, int column) {
      return FileNameOf(file) + " " + std::to_string(line) + "/" + std::to_string(lineCount) +
             " column " + std::to_string(column);
    };
  }
};

// "file line kind address|command" for each flag.
std::vector<std::string> FlagTexts(const std::vector<BtsFlag>& flags) {
  std::vector<std::string> r;
  for (const BtsFlag& f : flags)
    r.push_back(FileNameOf(f.file) + " " + std::to_string(f.lineIndex) + " " + std::to_string(f.kind) + " " +
                std::to_string(f.address) + "|" + f.command);
  return r;
}

TEST_F(EditorWindow, WindowsWorkThroughTheEditorsDebuggerInterface) {
  StandInDebugging d;
  manager->setDebugger(&d);
  const std::string longLine = "\tld r4, #0 ; " + std::string(40, 'x');
  WriteAll(mainPath, "; demo\r\n" + longLine + "\r\nloop:\tcall next\r\n\tjr loop\r\n");
  d.flags = {{utilPath, 0, kBreakPoint, 0x30, "next:\tld r5, r4 ; next LOOP"}};
  TSrcFormF* f = open(mainPath);

  // Clicks go to the debugger with their column, none while a command runs.
  emit f->NewEdit->marginClicked(kBreakMargin, 2, Qt::NoModifier);
  emit f->NewEdit->marginClicked(kTriggerStopMargin, 3, Qt::NoModifier);
  d.commandRuns = true;
  emit f->NewEdit->marginClicked(kBreakMargin, 1, Qt::NoModifier);
  d.commandRuns = false;
  EXPECT_EQ(d.clicks, (std::vector<std::string>{"main.src 2/5 column 1", "main.src 3/5 column 2"}));

  // An edit of a project file asks for a rebuild.
  f->NewEdit->insert("; changed\r\n");
  EXPECT_GE(d.rebuildsAsked, 1);
  f->NewEdit->undo();
  ASSERT_FALSE(f->isModified());

  // Closed without a session, the window leaves its marks as flags, each with
  // its line's text trimmed to 40 characters; the flag list is told once.
  manager->setMark(mainPath, 1, kBreakPoint, true);
  manager->setMark(mainPath, 2, kTriggerPoint, true);
  manager->setMark(mainPath, 3, kStopPoint, true);
  ASSERT_TRUE(manager->CloseWindow(f));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  const std::vector<std::string> left{"util.src 0 1 48|next:\tld r5, r4 ; next LOOP",
                                      "main.src 1 1 0|ld r4, #0 ; " + std::string(28, 'x'),
                                      "main.src 2 2 0|loop:\tcall next", "main.src 3 3 0|jr loop"};
  EXPECT_EQ(FlagTexts(d.flags), left);
  EXPECT_EQ(d.listRebuilds, 1);

  // Opened again, its flags are its marks; during a session the flags are the
  // debugger's, and a window closing leaves them as they are.
  d.active = true;
  f = open(mainPath);
  EXPECT_EQ(f->linesWithMark(kBreakPoint), std::vector<int>{1});
  EXPECT_EQ(f->linesWithMark(kTriggerPoint), std::vector<int>{2});
  EXPECT_EQ(f->linesWithMark(kStopPoint), std::vector<int>{3});
  manager->setMark(mainPath, 0, kBreakPoint, true);
  ASSERT_TRUE(manager->CloseWindow(f));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(FlagTexts(d.flags), left);
  EXPECT_EQ(d.listRebuilds, 1);
  manager->setDebugger(&debugger);
}

TEST_F(EditorWindow, ClosingAgainReplacesTheFilesFlagsWithItsMarks) {
  // The window closes, opens again, its marks change and it closes again:
  // one flag per mark, none left from the first close (a flag without its
  // mark would stop the target where the user sees no break point).
  StandInDebugging d;
  manager->setDebugger(&d);
  d.flags = {{utilPath, 0, kBreakPoint, 0x30, "next:\tld r5, r4 ; next LOOP"}};
  TSrcFormF* f = open(mainPath);
  manager->setMark(mainPath, 1, kBreakPoint, true);
  manager->setMark(mainPath, 2, kTriggerPoint, true);
  ASSERT_TRUE(manager->CloseWindow(f));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_EQ(d.flags.size(), 3u);

  f = open(mainPath);
  manager->setMark(mainPath, 1, kBreakPoint, false);
  manager->setMark(mainPath, 3, kBreakPoint, true);
  manager->setMark(mainPath, 2, kTriggerPoint, false);
  manager->setMark(mainPath, 2, kStopPoint, true);
  ASSERT_TRUE(manager->CloseWindow(f));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(FlagTexts(d.flags), (std::vector<std::string>{"util.src 0 1 48|next:\tld r5, r4 ; next LOOP",
                                                          "main.src 3 1 0|jr loop",
                                                          "main.src 2 3 0|loop:\tcall next"}));
  // The marks all gone: so are the file's flags.
  f = open(mainPath);
  manager->removeMarksOfKind(kBreakPoint);
  manager->removeMarksOfKind(kStopPoint);
  ASSERT_TRUE(manager->CloseWindow(f));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(FlagTexts(d.flags), std::vector<std::string>{"util.src 0 1 48|next:\tld r5, r4 ; next LOOP"});
  manager->setDebugger(&debugger);
}

TEST_F(EditorWindow, SessionMakesProjectFilesReadOnlyAndMarksTheCurrentLine) {
  TSrcFormF* m = open(mainPath);
  const std::string other = dir + "/notes.src";
  WriteAll(other, "x\n");
  TSrcFormF* n = open(other);
  session.debugActive = true;
  host.setEditorsReadOnly(true);
  EXPECT_TRUE(m->isReadOnly());
  EXPECT_FALSE(n->isReadOnly());
  // A project file opened during the session is read-only too.
  TSrcFormF* u = open(utilPath);
  EXPECT_TRUE(u->isReadOnly());

  host.markCurrentLine(mainPath, 2);
  EXPECT_EQ(manager->currentLineIndex(), 2);
  EXPECT_TRUE(m->markShown());
  EXPECT_TRUE(m->NewEdit->markersAtLine(2) & (1 << kMarkerCurrent));
  EXPECT_EQ(m->caretLine(), 2);
  host.markCurrentLine(utilPath, 0);  // the mark moves to the other window
  EXPECT_FALSE(m->NewEdit->markersAtLine(2) & (1 << kMarkerCurrent));
  EXPECT_TRUE(u->NewEdit->markersAtLine(0) & (1 << kMarkerCurrent));
  host.removeAllCurrentLines();
  EXPECT_FALSE(u->NewEdit->markersAtLine(0) & (1 << kMarkerCurrent));

  session.debugActive = false;
  host.setEditorsReadOnly(false);
  EXPECT_FALSE(m->isReadOnly());
  EXPECT_FALSE(u->isReadOnly());
}

// On the current line the window discards the key scheme's run keys (Code
// B.P. Run's and Step Over's), elsewhere and without a session it keeps them.
TEST_F(EditorWindow, CurrentLineLeavesTheSchemesRunKeysToTheDebugger) {
  TSrcFormF* m = open(mainPath);
  session.debugActive = true;
  host.markCurrentLine(mainPath, 2);
  ASSERT_EQ(m->caretLine(), 2);
  const struct {
    std::vector<int> keys;  // the scheme's
    int key;
    bool discarded;
  } cases[] = {
      {{Qt::Key_F6, Qt::Key_F8}, Qt::Key_F6, true},   {{Qt::Key_F6, Qt::Key_F8}, Qt::Key_F8, true},
      {{Qt::Key_F6, Qt::Key_F8}, Qt::Key_F10, false}, {{Qt::Key_F6, Qt::Key_F10}, Qt::Key_F10, true},
      {{Qt::Key_F6, Qt::Key_F10}, Qt::Key_F8, false},
  };
  for (const auto& c : cases) {
    manager->setCurrentLineKeys(c.keys);
    EXPECT_EQ(m->leavesKeyToDebugger(c.key), c.discarded) << c.key << " of " << c.keys[1];
  }
  m->NewEdit->setCursorPosition(3, 0);
  EXPECT_FALSE(m->leavesKeyToDebugger(Qt::Key_F10));
  m->NewEdit->setCursorPosition(2, 0);
  session.debugActive = false;
  EXPECT_FALSE(m->leavesKeyToDebugger(Qt::Key_F10));
  manager->setCurrentLineKeys({Qt::Key_F6, Qt::Key_F8});
}

TEST_F(EditorWindow, EnvironmentChangesReachOpenWindows) {
  TSrcFormF* m = open(mainPath);
  TSrcFormF* u = open(utilPath);
  // Colours in the control are 0x00BBGGRR like the settings: no conversion to undo.
  struct Case {
    const char* what;
    long comment, number, keyword, text, back;
    const char* font;
    int size, style, tab;
  } cases[] = {
      {"black is a colour", 0, 0, 0, 0, 0xFFFFFF, "DejaVu Sans Mono", 10, 0, 8},
      {"chosen colours and style", 0x0000FF, 0x00FF00, 0xFF0000, 0x404040, 0xE0FFFF, "Liberation Mono", 14,
       kFontBold | kFontItalic, 4},
      {"black background, white text", 0x008000, 0x800080, 0xFFFFFF, 0xFFFFFF, 0, "Monospace", 9, kFontItalic, 8},
  };
  for (const Case& c : cases) {
    env.commColorFore = static_cast<uint32_t>(c.comment);
    env.numColorFore = static_cast<uint32_t>(c.number);
    env.keyColorFore = static_cast<uint32_t>(c.keyword);
    env.fontColor = static_cast<uint32_t>(c.text);
    env.editorClr = static_cast<uint32_t>(c.back);
    env.fontName = c.font;
    env.fontSize = c.size;
    env.fontStyle = c.style;
    env.tabSize = c.tab;
    manager->ApplySettings();
    for (TSrcFormF* f : {m, u}) {
      EXPECT_EQ(StyleGet(f, SB::SCI_STYLEGETFORE, AsmLexer::kComment), c.comment) << c.what;
      EXPECT_EQ(StyleGet(f, SB::SCI_STYLEGETFORE, AsmLexer::kNumber), c.number) << c.what;
      EXPECT_EQ(StyleGet(f, SB::SCI_STYLEGETFORE, AsmLexer::kKeyword), c.keyword) << c.what;
      EXPECT_EQ(StyleGet(f, SB::SCI_STYLEGETFORE, AsmLexer::kDefault), c.text) << c.what;
      for (int style : {AsmLexer::kDefault, AsmLexer::kComment, AsmLexer::kKeyword}) {
        EXPECT_EQ(StyleGet(f, SB::SCI_STYLEGETBACK, style), c.back) << c.what << " style " << style;
        EXPECT_EQ(StyleFont(f, style), c.font) << c.what;
        EXPECT_EQ(StyleGet(f, SB::SCI_STYLEGETSIZE, style), c.size) << c.what;
        EXPECT_EQ(StyleGet(f, SB::SCI_STYLEGETITALIC, style) != 0, (c.style & kFontItalic) != 0) << c.what;
      }
      EXPECT_EQ(StyleBold(f, AsmLexer::kDefault), (c.style & kFontBold) != 0) << c.what;
      EXPECT_TRUE(StyleBold(f, AsmLexer::kKeyword)) << c.what;
      EXPECT_EQ(f->NewEdit->tabWidth(), c.tab) << c.what;
    }
  }
  // A window opened afterwards starts with the same look.
  const std::string other = dir + "/notes.src";
  WriteAll(other, "; notes\n");
  TSrcFormF* n = open(other);
  EXPECT_EQ(StyleGet(n, SB::SCI_STYLEGETBACK, AsmLexer::kDefault), 0);
  EXPECT_EQ(StyleGet(n, SB::SCI_STYLEGETFORE, AsmLexer::kKeyword), 0xFFFFFF);
}

TEST_F(EditorWindow, CurrentAndLocatedLinesAreWhiteAndTheMarkHidesWhileRunning) {
  TSrcFormF* m = open(mainPath);
  session.debugActive = true;
  session.set(DebugState::Halted);
  host.markCurrentLine(mainPath, 2);
  EXPECT_TRUE(HasMarker(m, 2, kMarkerCurrent));
  EXPECT_EQ(LineTextColour(m, kIndicCurrentText, 2), 0xFFFFFF);  // "loop:\tcall next" all white
  host.markCurrentLine(mainPath, 1);
  EXPECT_EQ(LineTextColour(m, kIndicCurrentText, 2), -1) << "the old line keeps its colours again";
  EXPECT_EQ(LineTextColour(m, kIndicCurrentText, 1), 0xFFFFFF);

  // Hidden while the target runs on its own, back at the stop.
  struct Case {
    DebugState state;
    bool shown;
  } cases[] = {{DebugState::FreeRunning, false}, {DebugState::Halted, true}, {DebugState::WaitingForBreak, false},
               {DebugState::Stepping, true}, {DebugState::Halted, true}};
  for (const Case& c : cases) {
    session.set(c.state);
    host.applyDebugState();
    EXPECT_EQ(HasMarker(m, 1, kMarkerCurrent), c.shown) << int(c.state);
    EXPECT_EQ(LineTextColour(m, kIndicCurrentText, 1), c.shown ? 0xFFFFFF : -1) << int(c.state);
    EXPECT_EQ(MarginText(m, 1).empty(), !c.shown) << int(c.state);  // the gutter cell goes with it
  }
  // A stop while the state still says running shows the line with the state's change.
  session.set(DebugState::FreeRunning);
  host.applyDebugState();
  host.markCurrentLine(mainPath, 3);
  EXPECT_FALSE(HasMarker(m, 3, kMarkerCurrent));
  session.set(DebugState::Halted);
  host.applyDebugState();
  EXPECT_TRUE(HasMarker(m, 3, kMarkerCurrent));
  EXPECT_EQ(LineTextColour(m, kIndicCurrentText, 3), 0xFFFFFF);
  host.removeAllCurrentLines();
  EXPECT_EQ(LineTextColour(m, kIndicCurrentText, 3), -1);
  session.debugActive = false;

  // The located line (a jump from the messages or the find result): white on maroon.
  m->setCaretLine(1);
  manager->setLocated(true);
  EXPECT_TRUE(HasMarker(m, 1, kMarkerLocated));
  EXPECT_EQ(LineTextColour(m, kIndicLocatedText, 1), 0xFFFFFF);
  manager->setLocated(false);  // a click anywhere
  EXPECT_FALSE(HasMarker(m, 1, kMarkerLocated));
  EXPECT_EQ(LineTextColour(m, kIndicLocatedText, 1), -1);
  m->setCaretLine(3);
  manager->setLocated(true);
  EXPECT_TRUE(HasMarker(m, 3, kMarkerLocated));
  EXPECT_EQ(LineTextColour(m, kIndicLocatedText, 3), 0xFFFFFF);
  EXPECT_EQ(LineTextColour(m, kIndicLocatedText, 1), -1);
  m->NewEdit->insertAt("; 0FFH", 3, m->NewEdit->text(3).size() - 2);  // typed at its end (before CR-LF)
  EXPECT_EQ(LineTextColour(m, kIndicLocatedText, 3), 0xFFFFFF);
}

#ifdef KOR_HAVE_TOOLCHAIN
TEST_F(EditorWindow, AddressGutterShowsAddressesAndOpcodesDuringASession) {
  const char* bin = std::getenv("KOR_BIN_DIR");
  const char* src = std::getenv("KOR_SOURCE_DIR");
  ASSERT_TRUE(bin && src);
  fs::copy(std::string(src) + "/sample/Projects/demo", dir + "/demo");
  const std::string cmd =
      "cd '" + dir + "/demo' && '" + bin + "/korasm' -88 -M -o demo main.src util.src > /dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  ASSERT_TRUE(ReadProject(dir + "/demo/demo.pjt", project));
  ASSERT_TRUE(info.LoadDebugInfo(project, false, NotifyThrough(host.scripted)));
  const std::string demoMain = dir + "/demo/main.src";
  TSrcFormF* f = open(demoMain);
  EXPECT_TRUE(f->lineMap().empty());  // no session: no map
  EXPECT_EQ(f->gutterWidth(), kPlainGutterWidth);

  session.debugActive = true;
  manager->rebuildLineMaps();
  ASSERT_EQ(static_cast<int>(f->lineMap().size()), f->lineCount());
  EXPECT_EQ(f->gutterLabel(0).find_first_not_of(' '), std::string::npos);  // a comment line: blanks
  EXPECT_EQ(f->gutterLabel(10).substr(0, 5), "0020 ");  // main: srp #0C0H
  EXPECT_EQ(f->gutterLabel(10).size(), 9u);
  EXPECT_GT(f->gutterWidth(), kPlainGutterWidth);
  EXPECT_EQ(MarginText(f, 10), f->gutterLabel(10));
  // The gutter's columns still answer the debugger's click logic.
  const int w = f->gutterWidth();
  EXPECT_EQ(GutterColumn(w, w - 20), kBreakColumn);

  // "ViewAddr" off: the plain gutter during a session too.
  env.viewAddr = false;
  manager->rebuildLineMaps();
  EXPECT_EQ(f->gutterWidth(), kPlainGutterWidth);
  EXPECT_TRUE(MarginText(f, 10).empty());
  env.viewAddr = true;

  // Find Address marks the line without making it current.
  session.set(DebugState::Halted);
  manager->ShowAddressSource(std::string("20"));
  EXPECT_EQ(f->caretLine(), 10);
  host.scripted.expectMessage();
  manager->ShowAddressSource(std::string("FFFF"));
  EXPECT_EQ(captions().back(), "Search Address|Can not find address");
  session.debugActive = false;
}
#endif  // KOR_HAVE_TOOLCHAIN

TEST_F(EditorWindow, LexerColoursMnemonicsFromTheAssemblersTables) {
  EXPECT_TRUE(AsmLexer::IsKeyword("ld"));
  EXPECT_TRUE(AsmLexer::IsKeyword("SRP"));
  EXPECT_TRUE(AsmLexer::IsKeyword("vent3"));  // the KOR4 table
  EXPECT_TRUE(AsmLexer::IsKeyword("ORG"));   // a directive
  EXPECT_FALSE(AsmLexer::IsKeyword("main"));
  TSrcFormF* f = open(mainPath);  // "; demo\r\nmain:\tld r4, #0\r\n..."
  f->show();
  f->NewEdit->SendScintilla(SB::SCI_COLOURISE, 0UL, -1L);
  auto styleAt = [&](long pos) { return static_cast<int>(f->NewEdit->SendScintilla(SB::SCI_GETSTYLEAT, pos)); };
  EXPECT_EQ(styleAt(2), AsmLexer::kComment);
  EXPECT_EQ(styleAt(8), AsmLexer::kDefault);    // the label
  EXPECT_EQ(styleAt(14), AsmLexer::kKeyword);   // ld
  EXPECT_EQ(styleAt(22), AsmLexer::kNumber);    // 0
}

TEST_F(EditorWindow, PrintsToPdfWithoutAPrinter) {
  std::string text;
  for (int i = 1; i <= 200; ++i) text += "\tld r" + std::to_string(i % 16) + ", #" + std::to_string(i) + "\n";
  WriteAll(mainPath, text);
  TSrcFormF* f = open(mainPath);
  const std::string pdf = dir + "/out.pdf";
  ASSERT_TRUE(manager->PrintToPdf(f, pdf));
  const std::string bytes = ReadAll(pdf);
  EXPECT_EQ(bytes.substr(0, 5), "%PDF-");
  EXPECT_GT(bytes.size(), 1000u);
  EXPECT_FALSE(manager->PrintToPdf(f, dir + "/missing/out.pdf"));

  // The page count is known before the first page is drawn ("Page: 1 of N").
  SourcePrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(QString::fromStdString(dir + "/second.pdf"));
  ASSERT_TRUE(printer.printSource(f->NewEdit, QString::fromStdString(mainPath)));
  EXPECT_GE(printer.pageCount(), 3);  // 200 lines
  EXPECT_EQ(printer.pagesFormatted(), printer.pageCount());
}

// Three etched lines bound the two mark columns at the gutter's right, and
// follow the gutter when it widens for the address column or the coverage column.
TEST_F(EditorWindow, GutterHasThreeSeparatorLinesAtItsRight) {
  TSrcFormF* f = open(mainPath);
  f->resize(400, 300);
  f->show();
  auto check = [&](const char* when) {
    const QImage img = f->NewEdit->viewport()->grab().toImage();
    const int w = f->gutterWidth();
    const int y = img.height() / 2;
    for (int fromRight : {26, 14, 2}) {
      EXPECT_EQ(QColor(img.pixel(w - fromRight, y)), GutterLines::shadow()) << when << " " << fromRight;
      EXPECT_EQ(QColor(img.pixel(w - fromRight + 1, y)), GutterLines::highlight()) << when << " " << fromRight;
    }
    for (int x : {w - 20, w - 8, w + 4}) EXPECT_NE(QColor(img.pixel(x, y)), GutterLines::shadow()) << when << " " << x;
  };
  check("plain gutter");
  f->NewEdit->setMarginWidth(kAddressMargin, 80);
  check("wider gutter");

  // The coverage column opens at the gutter's left with its marks, in their
  // colours, and closes when they are cleared.
  const int y = static_cast<int>(f->NewEdit->SendScintilla(QsciScintillaBase::SCI_TEXTHEIGHT, 0)) / 2;
  const int plain = f->gutterWidth();
  f->setCoverage({{0, kMarkerExecuted}, {1, kMarkerNeverExecuted}, {2, kMarkerOneWay}});
  EXPECT_GT(f->gutterWidth(), plain);
  check("coverage column");
  const QImage img = f->NewEdit->viewport()->grab().toImage();
  const int lineHeight = static_cast<int>(f->NewEdit->SendScintilla(QsciScintillaBase::SCI_TEXTHEIGHT, 0));
  EXPECT_EQ(QColor(img.pixel(2, y)), QColor(0, 170, 0));
  EXPECT_EQ(QColor(img.pixel(2, y + lineHeight)), QColor(220, 0, 0));
  EXPECT_EQ(QColor(img.pixel(2, y + 2 * lineHeight)), QColor(240, 180, 0));
  EXPECT_EQ(f->NewEdit->markerFindNext(0, 1u << kMarkerOneWay), 2);
  f->setCoverage({});
  EXPECT_EQ(f->gutterWidth(), plain);
  EXPECT_EQ(f->NewEdit->markerFindNext(0, (1u << kMarkerExecuted) | (1u << kMarkerNeverExecuted) | (1u << kMarkerOneWay)), -1);
}

TEST(PrintLayout, FieldsAndTheSpaceHeaderAndFooterTake) {
  const QDateTime when(QDate(2026, 3, 4), QTime(5, 6, 7));
  struct Case {
    const char* text;
    const char* shown;
  } cases[] = {{"Page: $PAGENUM$ of $PAGECOUNT$", "Page: 2 of 9"},
               {"Print Date: $DATE$. Time: $TIME$", "Print Date: 2026-03-04. Time: 05:06:07"},
               {"$TITLE$ $PAGENUM$/$PAGECOUNT$", "/p/main.src 2/9"},
               {"no fields", "no fields"}};
  for (const Case& c : cases) EXPECT_EQ(ExpandPrintFields(c.text, 2, 9, "/p/main.src", when).toStdString(), c.shown);

  testing::App();
  QImage page(600, 800, QImage::Format_RGB32);
  auto textArea = [&](const PrintLayout& l) {
    SourcePrinter p;
    p.setLayout(l);
    QPainter painter(&page);
    QRect area(0, 0, 600, 800);
    p.formatPage(painter, true, area, 1);
    return area;
  };
  PrintLayout none = PrintLayout::Default();
  none.header.clear();
  none.footer.clear();
  EXPECT_EQ(textArea(none), QRect(0, 0, 600, 800));
  const QRect normal = textArea(PrintLayout::Default());
  EXPECT_GT(normal.top(), 0);
  EXPECT_LT(normal.bottom(), 799);
  PrintLayout big = PrintLayout::Default();
  big.header[0].pointSize = 24;  // a larger header leaves less room for text
  EXPECT_GT(textArea(big).top(), normal.top());
}

TEST_F(EditorWindow, PageSetupEditsHeaderFooterMarginsAndColours) {
  TPageSetupF dlg(PrintLayout::Default(), host.scripted);
  EXPECT_EQ(dlg.windowTitle(), "Page Setup");
  EXPECT_EQ(dlg.lvHeader->rowCount(), 4);
  EXPECT_EQ(dlg.lvHeader->item(1, 0)->text(), "Page: $PAGENUM$ of $PAGECOUNT$");
  EXPECT_EQ(dlg.edMargin[0]->value(), 20.0);

  // A footer text with fields, on line 1 at the left.
  dlg.selectBlock(1);
  EXPECT_EQ(dlg.tabs->currentIndex(), 1);
  dlg.addItem();
  dlg.insertField("$DATE$");
  dlg.edText->insert(" p.");
  emit dlg.edText->textEdited(dlg.edText->text());
  dlg.insertField("$PAGENUM$");
  EXPECT_EQ(dlg.lvFooter->rowCount(), 3);
  EXPECT_EQ(dlg.lvFooter->item(2, 0)->text(), "$DATE$ p.$PAGENUM$");
  // Its font, and the header's first line removed.
  host.scripted.expectFont(FontChoice{"Serif", 12, true});
  dlg.chooseFont();
  dlg.selectBlock(0);
  dlg.removeItem();
  EXPECT_EQ(dlg.lvHeader->rowCount(), 3);

  // Inches shown, millimetres kept; colours through the prompts.
  dlg.setUnitsInches(true);
  EXPECT_NEAR(dlg.edMargin[0]->value(), 20 / 25.4, 0.01);
  dlg.edMargin[1]->setValue(1.0);
  host.scripted.expectColor(0x0000FFu).expectColor(0x808080u);
  dlg.chooseLineColor();
  dlg.chooseShadowColor();
  dlg.accept();

  const PrintLayout& r = dlg.result();
  ASSERT_EQ(r.footer.size(), 3u);
  EXPECT_EQ(r.footer[2].text, "$DATE$ p.$PAGENUM$");
  EXPECT_EQ(r.footer[2].family, "Serif");
  EXPECT_TRUE(r.footer[2].bold);
  ASSERT_EQ(r.header.size(), 3u);
  EXPECT_EQ(r.header[0].text, "Page: $PAGENUM$ of $PAGECOUNT$");
  EXPECT_TRUE(r.inches);
  EXPECT_NEAR(r.margins.left(), 20, 0.2);
  EXPECT_NEAR(r.margins.top(), 25.4, 0.01);
  EXPECT_EQ(r.lineColor, QColor(255, 0, 0));
  EXPECT_EQ(r.shadowColor, QColor(128, 128, 128));

  // The printer takes it and prints with it.
  WriteAll(mainPath, "\tnop\n");
  TSrcFormF* f = open(mainPath);
  auto* printer = static_cast<SourcePrinter*>(manager->printer());
  printer->setLayout(r);
  EXPECT_EQ(printer->layout(), r);
  EXPECT_NEAR(printer->pageLayout().margins(QPageLayout::Millimeter).top(), 25.4, 0.1);
  EXPECT_TRUE(manager->PrintToPdf(f, dir + "/set.pdf"));
}

}  // namespace
}  // namespace tarvik::editor
