#include <gtest/gtest.h>

#include <QApplication>
#include <QInputDialog>
#include <QTimer>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

#include "platform/command_scope.h"
#include "platform/event_loop_waiter.h"
#include "platform/help_window.h"
#include "platform/scripted_prompts.h"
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

struct FakeHost : CommandScopeHost {
  bool active = false, menus = true, busy = false;
  std::string status = "Ready";
  std::vector<std::string> log;
  bool commandActive() const override { return active; }
  void setCommandActive(bool on) override { active = on; }
  void setCommandMenusEnabled(bool on) override { menus = on; }
  void setBusyCursor(bool on) override { busy = on; }
  std::string statusText() const override { return status; }
  void setStatusText(const std::string& t) override { status = t; log.push_back(t); }
};

TEST(UiCommandScope, RestoresOnNormalExitAndOnException) {
  for (bool throwIt : {false, true}) {
    FakeHost h;
    try {
      UiCommandScope s(h, "Please wait");
      EXPECT_TRUE(s.entered());
      EXPECT_TRUE(h.active);
      EXPECT_FALSE(h.menus);
      EXPECT_TRUE(h.busy);
      EXPECT_EQ(h.status, "Please wait");
      if (throwIt) throw std::runtime_error("link broke");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(h.active);
    EXPECT_TRUE(h.menus);
    EXPECT_FALSE(h.busy);
    EXPECT_EQ(h.status, "Ready");
  }
}

TEST(UiCommandScope, SecondCommandDoesNotEnterNorRestore) {
  FakeHost h;
  UiCommandScope outer(h, "Outer");
  {
    UiCommandScope inner(h, "Inner");
    EXPECT_FALSE(inner.entered());
  }
  // The inner scope must not have ended the outer command.
  EXPECT_TRUE(h.active);
  EXPECT_EQ(h.status, "Outer");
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

TEST(QtPrompts, InputBoxesAreWideEnoughForTheirCaptions) {
  testing::App();
  QtPrompts prompts(nullptr, "");
  for (const char* caption : {"Change Stack value(Hexadecimal)", "Data memory(EEPROM) value(Hexadecimal)", "Go"}) {
    int width = 0, needed = 0;
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      QFont bold = box->font();
      bold.setBold(true);
      width = box->width();
      needed = QFontMetrics(bold).horizontalAdvance(caption);
      box->setTextValue("1F");
      box->accept();
    });
    EXPECT_EQ(prompts.input(caption, "Value", "00"), std::optional<std::string>("1F"));
    EXPECT_GT(width, needed + 100) << caption;
  }
}

TEST(QtFilter, ConvertsStoredFilterText) {
  EXPECT_EQ(ToQtFilter("Project File(*.pjt)|*.pjt").toStdString(), "Project File(*.pjt) (*.pjt)");
  EXPECT_EQ(ToQtFilter("Hex|*.hex;*.h86|All|*.*").toStdString(), "Hex (*.hex *.h86);;All (*.*)");
}

}  // namespace
}  // namespace tarvik
