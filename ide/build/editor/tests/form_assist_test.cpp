// A source window's help for today's user, offscreen: the line-number column
// with the workbench's choice (the classic gutter and its clicks unchanged),
// Enter indenting the new line, the read-only notice while debugging, and an
// error typed getting a squiggle and a gutter mark with its message before any
// build, gone when it is fixed or a build succeeds.
#include <gtest/gtest.h>

#include <Qsci/qsciscintilla.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest/QTest>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "ide/build/editor/editor_manager.h"
#include "ide/build/editor/form_assist.h"
#include "ide/build/editor/src_form.h"
#include "ide/prompts/scripted_prompts.h"
#include "ide/session/bts_flag.h"
#include "platform/tests/qt_app.h"
#include "ide/build/editor/tests/stand_in_debugging.h"

namespace tarvik::editor {
namespace {

namespace fs = std::filesystem;
using SB = QsciScintillaBase;

void WriteAll(const std::string& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// Runs the event loop until `done` holds (false when it never did).
template <class F>
bool WaitFor(F done, int ms = 20000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QTest::qWait(10);
  }
  return true;
}

// The session as the editor sees it: on or off, and the gutter's clicks.
struct Session : doubles::StandInDebugging {
  Session() {
    title = "Test";
    onClick = [](const std::string&, int line, int, int column) {
      return std::to_string(line) + " column " + std::to_string(column);
    };
  }
};

class FormAssistTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::App();
    char tmpl[] = "/tmp/edassist.XXXXXX";
    dir = ::mkdtemp(tmpl);
    prompts.onFailure = [](const std::string& s) { ADD_FAILURE() << s; };
    manager = std::make_unique<EditorManager>(prompts, env);
    manager->setDebugger(&session);
    manager->setProject(&project);
    project.projectPath = dir + "/demo.pjt";
    mainPath = dir + "/main.src";
    WriteAll(mainPath, "; demo\nmain:\tld r4, #0\nloop:\tjr loop\n\tend\n");
    project.sources = {{mainPath}};
  }
  void TearDown() override {
    for (TSrcFormF* f : manager->forms()) f->setModified(false);
    manager.reset();
    fs::remove_all(dir);
  }
  TSrcFormF* open(const std::string& path) {
    EXPECT_TRUE(manager->OpenSourceWindow(path));
    TSrcFormF* f = manager->find(path);
    f->resize(500, 300);
    f->show();
    return f;
  }
  static std::string Line(TSrcFormF* f, int line) {
    std::string t = f->NewEdit->text(line).toStdString();
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
    return t;
  }

  std::string dir, mainPath;
  EnvironmentSettings env;
  ProjectSettings project;
  ScriptedPrompts prompts;
  Session session;
  std::unique_ptr<EditorManager> manager;
};

TEST_F(FormAssistTest, LineNumbersFollowTheWorkbenchAndLeaveTheGutterAsItWas) {
  TSrcFormF* f = open(mainPath);
  QsciScintilla* e = f->NewEdit;
  EXPECT_EQ(e->marginWidth(kLineNumberMargin), 0) << "settings from before: the classic look";
  EXPECT_EQ(e->marginWidth(kLiveMargin), 0);
  EXPECT_EQ(f->gutterWidth(), kPlainGutterWidth);

  env.workbench.lineNumbers = true;
  manager->ApplySettings();
  EXPECT_EQ(e->marginType(kLineNumberMargin), QsciScintilla::NumberMargin);
  EXPECT_GT(e->marginWidth(kLineNumberMargin), 0);
  EXPECT_GT(e->marginWidth(kLiveMargin), 0) << "the marks' column stays while numbers show";
  // The classic columns keep their numbers, widths and clicks.
  EXPECT_EQ(f->gutterWidth(), kPlainGutterWidth);
  EXPECT_EQ(GutterColumn(f->gutterWidth(), f->gutterWidth() - 20), kBreakColumn);
  emit e->marginClicked(kBreakMargin, 1, Qt::NoModifier);
  emit e->marginClicked(kTriggerStopMargin, 2, Qt::NoModifier);
  EXPECT_EQ(session.clicks, (std::vector<std::string>{"1 column 1", "2 column 2"}));
  // The numbers are painted: the column is not the text's colour everywhere.
  const QImage img = e->viewport()->grab().toImage();
  const int x0 = f->gutterWidth(), x1 = x0 + e->marginWidth(kLineNumberMargin);
  const int lineHeight = static_cast<int>(e->SendScintilla(SB::SCI_TEXTHEIGHT, 0));
  std::set<QRgb> colours;
  for (int x = x0; x < x1; ++x)
    for (int y = 0; y < lineHeight; ++y) colours.insert(img.pixel(x, y));
  EXPECT_GT(colours.size(), 2u) << "no digits drawn";

  env.workbench.lineNumbers = false;
  manager->ApplySettings();
  EXPECT_EQ(e->marginWidth(kLineNumberMargin), 0);
  EXPECT_EQ(e->marginWidth(kLiveMargin), 0);
}

TEST_F(FormAssistTest, EnterIndentsTheNewLineForCode) {
  struct Case {
    const char* what;
    std::string text;      // the caret at its end
    std::string typed;     // after Enter
    std::string newLine;   // the line Enter made
  } cases[] = {
      {"after label and instruction", "loop:  ld r4, #1", "ld r5, #2", "       ld r5, #2"},
      {"after a tab-indented instruction, CR LF", "\tld r4, #1\r\n\tnop", "ret", "\tret"},
      {"after a label alone", "\tnop\nloop:", "jr loop", "\tjr loop"},
      {"after a comment in the first column", "; header", "ld r4, #1", "\tld r4, #1"},
  };
  TSrcFormF* f = open(mainPath);
  for (const Case& c : cases) {
    f->setTextBytes(c.text);
    f->NewEdit->SendScintilla(SB::SCI_DOCUMENTEND);
    QTest::keyClick(f->NewEdit, Qt::Key_Return);
    QTest::keyClicks(f->NewEdit, QString::fromStdString(c.typed));
    EXPECT_EQ(Line(f, f->lineCount() - 1), c.newLine) << c.what;
  }
  // One undo takes back the new line with its indentation.
  f->setTextBytes("loop:  ld r4, #1");
  f->NewEdit->SendScintilla(SB::SCI_DOCUMENTEND);
  QTest::keyClick(f->NewEdit, Qt::Key_Return);
  EXPECT_EQ(f->textBytes(), "loop:  ld r4, #1\n       ");
  f->NewEdit->undo();
  EXPECT_EQ(f->textBytes(), "loop:  ld r4, #1");

  // Enter at a line's start moves the line down as it is: a label stays a label.
  f->setTextBytes("\tnop\nloop ld r4,#1\n");
  f->NewEdit->setCursorPosition(1, 0);
  QTest::keyClick(f->NewEdit, Qt::Key_Return);
  EXPECT_EQ(f->textBytes(), "\tnop\n\nloop ld r4,#1\n");

  // A file that is no source takes the line above's indentation, nothing more.
  const std::string notes = dir + "/notes.txt";
  WriteAll(notes, "");
  TSrcFormF* n = open(notes);
  for (const auto& [text, newLine] : {std::pair{"hello world", "x"}, std::pair{"  indented", "  x"}}) {
    n->setTextBytes(text);
    n->NewEdit->SendScintilla(SB::SCI_DOCUMENTEND);
    QTest::keyClick(n->NewEdit, Qt::Key_Return);
    QTest::keyClicks(n->NewEdit, "x");
    EXPECT_EQ(Line(n, 1), newLine) << text;
  }
}

TEST_F(FormAssistTest, TypingIntoAReadOnlyWindowWhileDebuggingSaysWhy) {
  TSrcFormF* f = open(mainPath);
  const std::string before = f->textBytes();
  session.active = true;
  manager->setEditorsReadOnly(true);
  QSignalSpy notes(manager.get(), &EditorManager::note);
  QTest::keyClicks(f->NewEdit, "x");
  EXPECT_EQ(f->textBytes(), before);
  ASSERT_FALSE(notes.isEmpty());
  EXPECT_EQ(notes.last().at(0).toString().toStdString(), "Read only while debugging: Stop Debugging to edit");

  session.active = false;
  manager->setEditorsReadOnly(false);
  notes.clear();
  QTest::keyClicks(f->NewEdit, "x");
  EXPECT_NE(f->textBytes(), before);
  EXPECT_TRUE(notes.isEmpty());
}

TEST_F(FormAssistTest, ATypedErrorIsMarkedWithItsMessageAndClearedWhenFixed) {
  TSrcFormF* f = open(mainPath);
  QsciScintilla* e = f->NewEdit;
  FormAssist* a = f->assist();
  a->pauseMs = 50;
  QSignalSpy counts(manager.get(), &EditorManager::liveCount);
  const int errorMarks = (1 << kMarkerLiveError) | (1 << kMarkerLiveWarning);

  // "bogus" is no mnemonic: typed on line 1, marked before any build.
  e->setCursorPosition(1, 0);
  QTest::keyClicks(e, "\tbogus r1, #1");
  QTest::keyClick(e, Qt::Key_Return);
  ASSERT_TRUE(WaitFor([&] { return e->markersAtLine(1) & (1 << kMarkerLiveError); }));
  const QString message = a->messagesAt(1);
  EXPECT_FALSE(message.isEmpty());
  EXPECT_EQ(a->messagesAt(0), "");
  EXPECT_EQ(a->countText(), "1 error");
  ASSERT_FALSE(counts.isEmpty());
  EXPECT_EQ(counts.last().at(0).toString(), "1 error");
  // The squiggle lies under the mnemonic only.
  const long start = e->SendScintilla(SB::SCI_POSITIONFROMLINE, 1UL);
  auto squiggled = [&](long pos) {
    return (e->SendScintilla(SB::SCI_INDICATORALLONFOR, static_cast<unsigned long>(pos)) & (1L << kIndicLiveError)) != 0;
  };
  EXPECT_FALSE(squiggled(start));  // the tab
  for (long p = start + 1; p < start + 6; ++p) EXPECT_TRUE(squiggled(p)) << p;
  EXPECT_FALSE(squiggled(start + 7));
  // The mark's tool tip is the message; the classic gutter opened a column for it.
  EXPECT_GT(e->marginWidth(kLiveMargin), 0);
  const int lineHeight = static_cast<int>(e->SendScintilla(SB::SCI_TEXTHEIGHT, 0));
  const QPoint onMark(f->gutterWidth() + e->marginWidth(kLineNumberMargin) + 4, lineHeight + lineHeight / 2);
  EXPECT_EQ(a->toolTipAt(onMark), message);
  EXPECT_EQ(a->toolTipAt(onMark + QPoint(0, lineHeight)), "");
  EXPECT_EQ(a->toolTipAt(QPoint(2, onMark.y())), "") << "the coverage column has no such tip";

  // A line typed above moves the mark and its message along.
  e->setCursorPosition(0, 0);
  QTest::keyClick(e, Qt::Key_Return);
  EXPECT_EQ(a->messagesAt(2), message);

  // Fixed: gone after the pause.
  e->setSelection(2, 1, 2, 6);
  QTest::keyClicks(e, "ld");
  ASSERT_TRUE(WaitFor([&] { return !(e->markersAtLine(2) & errorMarks); }));
  EXPECT_EQ(a->countText(), "");
  EXPECT_EQ(counts.last().at(0).toString(), "");
  EXPECT_FALSE(squiggled(e->SendScintilla(SB::SCI_POSITIONFROMLINE, 2UL) + 1));
  EXPECT_EQ(e->marginWidth(kLiveMargin), 0);

  // A result made from an older text than the window's is dropped.
  const LiveResult stale{a->checkedPath(), a->version() - 1, {{0, 0, 6, true, "STALE"}}};
  a->apply(stale);
  EXPECT_EQ(a->messagesAt(0), "");
  a->apply(LiveResult{a->checkedPath(), a->version(), {{0, 0, 6, false, "CURRENT"}}});
  EXPECT_EQ(a->messagesAt(0), "CURRENT");
  EXPECT_TRUE(e->markersAtLine(0) & (1 << kMarkerLiveWarning));
  EXPECT_EQ(a->countText(), "1 warning");

  // A build that succeeds is the authority: it takes the marks away.
  QTest::keyClicks(e, "x");
  ASSERT_TRUE(WaitFor([&] { return e->markersAtLine(2) & errorMarks; }));
  manager->clearLiveErrors();
  EXPECT_FALSE(e->markersAtLine(2) & errorMarks);
  EXPECT_EQ(counts.last().at(0).toString(), "");
  QTest::qWait(300);
  EXPECT_FALSE(e->markersAtLine(2) & errorMarks) << "a check under way came back after the build";
}

}  // namespace
}  // namespace tarvik::editor
