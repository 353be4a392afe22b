#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDirIterator>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <unistd.h>

#include "platform/event_loop_waiter.h"
#include "platform/help_window.h"
#include "ide/prompts/scripted_prompts.h"
#include "platform/qt_prompts.h"
#include "platform/tests/qt_app.h"

namespace tarvik {
namespace {

TEST(SplitCommandLine, WordsAndQuotes) {
  struct Case {
    const char* line;
    std::vector<std::string> words;
  } cases[] = {
      {"", {}},
      {"   ", {}},
      {"notepad", {"notepad"}},
      {"  kasm88   -l  a.src ", {"kasm88", "-l", "a.src"}},
      {"\"/opt/my tools/ed\" \"a b.txt\" c", {"/opt/my tools/ed", "a b.txt", "c"}},
      {"x \"\" y", {"x", "", "y"}},
      {"a;rm -rf /", {"a;rm", "-rf", "/"}},  // no shell: ';' is just a character
  };
  for (const auto& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.words) << c.line;
}

TEST(ScriptedPrompts, AnswersInOrderAndRecords) {
  ScriptedPrompts p;
  p.expectMessage(PromptAnswer::No).expectInput(std::string("42")).expectColor(0x00FF00u);
  EXPECT_EQ(p.message("Cap", "Text?", PromptIcon::Question, PromptButtons::YesNo), PromptAnswer::No);
  EXPECT_EQ(p.input("In", "Value", ""), "42");
  EXPECT_EQ(p.color("Colour", 0), 0x00FF00u);
  EXPECT_TRUE(p.allAnswered());
  EXPECT_TRUE(p.failures.empty());
  ASSERT_EQ(p.calls.size(), 3u);
  EXPECT_EQ(p.calls[0].caption, "Cap");
  EXPECT_EQ(p.calls[0].text, "Text?");
  EXPECT_EQ(p.calls[0].icon, PromptIcon::Question);
}

TEST(ScriptedPrompts, UnexpectedPromptFailsAndAnswersSafely) {
  ScriptedPrompts p;
  std::vector<std::string> seen;
  p.onFailure = [&](const std::string& s) { seen.push_back(s); };
  // Nothing queued: a question gets the cautious answer.
  EXPECT_EQ(p.message("C", "Quit?", PromptIcon::Question, PromptButtons::YesNoCancel),
            PromptAnswer::Cancel);
  // Wrong kind queued: the queue is kept for the prompt that expects it.
  p.expectOpenFile(std::string("/x.pjt"));
  EXPECT_EQ(p.input("C", "L", ""), std::nullopt);
  EXPECT_FALSE(p.allAnswered());
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[1].find("expected open file"), std::string::npos);
}

using Clock = std::chrono::steady_clock;
long elapsedMs(Clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

TEST(EventLoopWaiter, EndsOnTimeoutWakeOrReadableDescriptor) {
  testing::App();
  EventLoopWaiter w;
  // Timeout.
  auto t0 = Clock::now();
  w.waitFor(60, -1);
  EXPECT_GE(elapsedMs(t0), 55);
  // wake() from a handler running inside the wait ends it early.
  t0 = Clock::now();
  QTimer::singleShot(20, [&] { w.wake(); });
  w.waitFor(5000, -1);
  EXPECT_LT(elapsedMs(t0), 2000);
  EXPECT_EQ(w.depth(), 0);
  // Bytes arriving end a wait on the descriptor.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  t0 = Clock::now();
  QTimer::singleShot(20, [&] { (void)!::write(fds[1], "x", 1); });
  w.waitFor(5000, fds[0]);
  EXPECT_LT(elapsedMs(t0), 2000);
  ::close(fds[0]);
  ::close(fds[1]);
  // A wake between waits ends the next wait at once.
  w.wake();
  t0 = Clock::now();
  w.pause(5000);
  EXPECT_LT(elapsedMs(t0), 2000);
}

TEST(EventLoopWaiter, NestedWaitsAllEndOnWake) {
  testing::App();
  EventLoopWaiter w;
  int innerDepth = 0;
  QTimer::singleShot(10, [&] {
    QTimer::singleShot(10, [&] {
      innerDepth = w.depth();
      w.wake();
    });
    w.waitFor(5000, -1);
  });
  auto t0 = Clock::now();
  w.waitFor(5000, -1);
  EXPECT_LT(elapsedMs(t0), 2000);
  EXPECT_EQ(innerDepth, 2);
}

TEST(HelpIndex, MapsContextsAndKeepsPagesInsideTheFolder) {
  char tmpl[] = "/tmp/tarvik-help-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  std::ofstream(dir + "/context.map") << "# comment\n100=contents.html\n205 = env.html\n"
                                         "306=env.html#editor\n7=../../etc/passwd\n8=/etc/passwd\nbad=x.html\n300=gone.html\n";
  std::ofstream(dir + "/contents.html") << "<h1>Contents</h1>";
  std::ofstream(dir + "/env.html") << "<h1>Environment</h1>";
  HelpIndex idx;
  ASSERT_TRUE(idx.Load(dir));
  EXPECT_EQ(idx.PageFor(100), dir + "/contents.html");
  EXPECT_EQ(idx.PageFor(205), dir + "/env.html");
  EXPECT_EQ(idx.PageFor(306), dir + "/env.html#editor");
  EXPECT_EQ(idx.PageFor(7), "");
  EXPECT_EQ(idx.PageFor(8), "");
  EXPECT_EQ(idx.PageFor(300), "");  // mapped but missing
  EXPECT_EQ(idx.PageFor(1), "");

  testing::App();
  HelpWindow win(dir);
  EXPECT_TRUE(win.showContext(205));
  EXPECT_EQ(win.currentPage(), dir + "/env.html");
  EXPECT_FALSE(win.showContext(999));
}

// Every help context the program asks for has a page in the shipped help
// folder: the ones written in calls and properties (found in the sources, so a
// new one is caught) and those chosen from tables.
TEST(HelpIndex, EveryContextOfTheProgramHasAPage) {
  const char* src = std::getenv("KOR_SOURCE_DIR");
  ASSERT_NE(src, nullptr);
  HelpIndex idx;
  ASSERT_TRUE(idx.Load(std::string(src) + "/help"));
  std::set<int> contexts = {1, 100, 125, 208, 212, 219, 240, 241, 304, 305, 306, 307, 324};
  const QRegularExpression call(R"((?:help\(|"helpContext",\s*)([^;]*))");
  const QRegularExpression number(R"(\b[1-9][0-9]{2}\b)");
  for (const char* dir : {"/ide", "/platform"}) {
    QDirIterator it(QString(src) + dir, {"*.cpp"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      if (path.contains("/tests/")) continue;
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
      const QString text = QString::fromUtf8(f.readAll());
      for (auto m = call.globalMatch(text); m.hasNext();)
        for (auto n = number.globalMatch(m.next().captured(1)); n.hasNext();) contexts.insert(n.next().captured(0).toInt());
    }
  }
  EXPECT_GT(contexts.size(), 20u);  // the scan found the calls
  for (int c : contexts) EXPECT_NE(idx.PageFor(c), "") << "no help page for context " << c;
}

TEST(HelpKey, F1OpensThePageOfTheFocusedWindow) {
  testing::App();
  ScriptedPrompts prompts;
  prompts.onFailure = [](const std::string& what) { ADD_FAILURE() << what; };
  HelpKey key(prompts, 100);
  qApp->installEventFilter(&key);
  auto f1 = [](QWidget* w) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
  };
  QWidget main;
  auto* list = new QLineEdit(&main);
  auto* panel = new QWidget(&main);
  panel->setProperty("helpContext", 212);
  auto* inPanel = new QLineEdit(panel);
  QDialog own(&main);
  own.setProperty("helpContext", 219);
  auto* ownEdit = new QLineEdit(&own);
  QDialog handlesItself(&main);
  auto* plainEdit = new QLineEdit(&handlesItself);
  struct Case {
    QWidget* focus;
    int context;  // 0: the key is left to the window
  } cases[] = {{inPanel, 212}, {list, 100}, {&main, 100}, {ownEdit, 219}, {plainEdit, 0}};
  for (const Case& c : cases) {
    if (c.context) prompts.expectHelp();
    f1(c.focus);
    if (c.context) {
      EXPECT_EQ(prompts.calls.back().context, c.context) << c.context;
    }
    EXPECT_TRUE(prompts.allAnswered());
    prompts.calls.clear();
  }
  EXPECT_EQ(HelpContextOf(inPanel), 212);
  EXPECT_EQ(HelpContextOf(plainEdit), 0);  // the main window's context is not the dialog's
  qApp->removeEventFilter(&key);
}

// The help window never keeps the program open once the main window is closed.
TEST(QtPromptsHelp, HelpWindowDoesNotHoldTheProgram) {
  testing::App();
  char tmpl[] = "/tmp/tarvik-help-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  std::ofstream(dir + "/context.map") << "100=contents.html\n";
  std::ofstream(dir + "/contents.html") << "<h1>Contents</h1>";
  QPointer<HelpWindow> shown;
  {
    QtPrompts p(nullptr, dir);
    p.help(100);
    shown = p.helpWindow();
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_FALSE(shown->testAttribute(Qt::WA_QuitOnClose));
    EXPECT_EQ(shown->currentPage(), dir + "/contents.html");
  }
  EXPECT_TRUE(shown.isNull());  // gone with the program's prompts
}

// Help asked from a modal dialog is that dialog's child window: above it and
// not blocked by it. Asked later from the main window it stands on its own.
TEST(QtPromptsHelp, HelpOverAModalDialogBelongsToIt) {
  testing::App();
  char tmpl[] = "/tmp/tarvik-help-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  std::ofstream(dir + "/context.map") << "100=contents.html\n205=contents.html\n";
  std::ofstream(dir + "/contents.html") << "<h1>Contents</h1>";
  QtPrompts p(nullptr, dir);
  p.help(100);  // from the main window first
  ASSERT_TRUE(p.helpWindow());
  EXPECT_EQ(p.helpWindow()->parentWidget(), nullptr);
  {
    QDialog modal;
    modal.setWindowModality(Qt::ApplicationModal);
    modal.show();
    ASSERT_EQ(QApplication::activeModalWidget(), &modal);
    p.help(205);
    QPointer<HelpWindow> shown = p.helpWindow();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->parentWidget(), &modal);
    EXPECT_TRUE(shown->isWindow());
    EXPECT_TRUE(shown->isVisible());
    shown->close();  // closes while the dialog stays open
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(shown.isNull());
    EXPECT_TRUE(modal.isVisible());
    p.help(205);
    EXPECT_EQ(p.helpWindow()->parentWidget(), &modal);
    EXPECT_FALSE(p.helpWindow()->windowFlags() & Qt::WindowStaysOnTopHint);
  }
  {
    // Over a dialog that stays on top, Help stays on top too.
    QDialog onTop;
    onTop.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    onTop.setWindowModality(Qt::ApplicationModal);
    onTop.show();
    p.help(205);
    EXPECT_EQ(p.helpWindow()->parentWidget(), &onTop);
    EXPECT_TRUE(p.helpWindow()->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(p.helpWindow()->isVisible());
  }
  EXPECT_EQ(p.helpWindow(), nullptr);  // gone with its dialog
  p.help(100);
  EXPECT_EQ(p.helpWindow()->parentWidget(), nullptr);
  std::filesystem::remove_all(dir);
}

// A box's own button answers with its index; Enter still answers Yes and
// Escape No.
TEST(QtPromptsChoose, OwnButtonsBesideTheStandardOnes) {
  testing::App();
  QtPrompts p(nullptr, "/nonexistent");
  struct Case {
    std::function<void(QMessageBox*)> act;
    PromptAnswer answer;
    int button;
  } cases[] = {
      {[](QMessageBox* b) {
         for (auto* pb : b->findChildren<QPushButton*>())
           if (pb->text() == "Show differences") pb->click();
       },
       PromptAnswer::Cancel, 0},
      {[](QMessageBox* b) { QTest::keyClick(b, Qt::Key_Return); }, PromptAnswer::Yes, -1},
      {[](QMessageBox* b) { QTest::keyClick(b, Qt::Key_Escape); }, PromptAnswer::No, -1},
  };
  for (const Case& c : cases) {
    QTimer::singleShot(0, [&] {
      if (auto* b = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) c.act(b);
    });
    const PromptChoice got = p.choose("Recovery", "Recover?", PromptIcon::Question, PromptButtons::YesNo,
                                      {"Show differences"});
    EXPECT_EQ(got.answer, c.answer);
    EXPECT_EQ(got.button, c.button);
  }
}

// Input and message boxes are wide enough for their whole caption.
TEST(QtPromptsTitles, LongCaptionsAreNotCut) {
  testing::App();
  QtPrompts p(nullptr, "/nonexistent");
  const char* titles[] = {"Change working register value(Hex value)", "Program memory value(Hexadecimal)"};
  for (const char* title : titles) {
    for (bool input : {true, false}) {
      int width = 0;
      QTimer::singleShot(0, [&] {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
          width = d->width();
          d->reject();
        }
      });
      if (input) EXPECT_EQ(p.input(title, "Value", "0"), std::nullopt);
      else p.message(title, "1", PromptIcon::Information, PromptButtons::Ok);
      EXPECT_GE(width, QFontMetrics(QApplication::font()).horizontalAdvance(title) + 100) << title << input;
    }
  }
}

TEST(QtFilter, ConvertsStoredFilterText) {
  EXPECT_EQ(ToQtFilter("Project File(*.pjt)|*.pjt").toStdString(), "Project File(*.pjt) (*.pjt)");
  EXPECT_EQ(ToQtFilter("Hex|*.hex;*.h86|All|*.*").toStdString(), "Hex (*.hex *.h86);;All (*.*)");
}

}  // namespace
}  // namespace tarvik
