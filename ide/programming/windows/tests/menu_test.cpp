// The main window's programming menu: each item opens its dialog modally
// (closed here as soon as it shows); OTP/MTP and PROM not while an emulator
// command is active.
#include <gtest/gtest.h>

#include <QAction>
#include <QDialog>
#include <QKeyEvent>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdlib.h>

#include "ide/control/main_window.h"
#include "ide/link/emulator_link.h"
#include "platform/event_loop_waiter.h"
#include "platform/qt_prompts.h"
#include "ide/prompts/scripted_prompts.h"
#include "platform/tests/qt_app.h"

namespace fs = std::filesystem;

namespace tarvik {
namespace {

// Presses F1 in the first modal dialog that shows, closes it and tells which
// it was.
struct DialogCatcher {
  // Both stay empty when no modal dialog showed within the polling window, which the second loop
  // below relies on.
  std::string name, title;
  void arm() {
    name.clear();
    title.clear();
    // A zero-delay timer, because trigger() in the test blocks in the dialog's own modal loop, and
    // the timer fires inside that loop.
    QTimer::singleShot(0, [this] { poll(0); });
  }
  void poll(int tries) {
    if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
      name = d->objectName().toStdString();
      title = d->windowTitle().toStdString();
      QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
      // F1 goes in before reject() so the help request is made while the dialog is still shown;
      // reject() then ends the modal loop and lets trigger() return.
      QApplication::sendEvent(d, &f1);
      d->reject();
      return;
    }
    // Up to 200 retries 10 ms apart, roughly two seconds, before giving up with name left empty.
    if (tries < 200) QTimer::singleShot(10, [this, tries] { poll(tries + 1); });
  }
};

TEST(ProgrammingMenu, EachItemOpensItsDialog) {
  testing::App();
  // mkdtemp rewrites the XXXXXX in place, hence a writable array rather than a string literal.
  char tmpl[] = "/tmp/tarvik-progmenu-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  fs::create_directories(dir + "/root/bin");
  fs::create_directories(dir + "/config");
  std::ofstream(dir + "/config/voka.env") << "[Comm Information]\nCommPort=COM8\n"
                                             "[System Infomation]\nEmulator=1\n";
  ScriptedPrompts prompts;
  // Unexpected prompts are reported as test failures through this hook.
  prompts.onFailure = [](const std::string& s) { ADD_FAILURE() << s; };
  EventLoopWaiter waiter;
  EmulatorLink link{waiter};
  {
    StartOptions o;
    o.paths.installRoot = dir + "/root";
    o.paths.configDir = dir + "/config";
    o.helpDir = dir + "/root/help";
    o.runStartMessage = false;
    TTarvikF w(prompts, link, o);
    w.show();

    struct Case {
      const char* action;
      const char* dialog;
      const char* title;
      int help;
    } cases[] = {
        {"OTPMTP1", "TOTPprogF", "OTP/MTP", 219},
        {"PROM1", "TPROMprogF", "PROM Programming", 324},
        {"ROMcodegeneration1", "TRomGenF", "Rom code generation", 220},
        {"SourceConversion1", "TSrcCnvF", "Source conversion", 221},
        {"System1", "TRosFpgaF", "EOS/EID Version set", 303},
    };
    DialogCatcher catcher;
    for (const Case& c : cases) {
      QAction* a = w.action(c.action);
      ASSERT_NE(a, nullptr) << c.action;
      catcher.arm();
      // Queued before trigger(), since the F1 press lands while trigger() is still blocked in the
      // dialog.
      prompts.expectHelp();
      a->trigger();
      EXPECT_EQ(catcher.name, c.dialog) << c.action;
      EXPECT_EQ(catcher.title, c.title) << c.action;
      ASSERT_FALSE(prompts.calls.empty());
      EXPECT_EQ(prompts.calls.back().kind, ScriptedPrompts::Kind::Help) << c.action;
      EXPECT_EQ(prompts.calls.back().context, c.help) << c.action;
    }
    // An emulator command is running: the programmer stays shut.
    link.setCommandActive(true);
    for (const char* action : {"OTPMTP1", "PROM1"}) {
      catcher.arm();
      w.action(action)->trigger();
      EXPECT_EQ(catcher.name, "") << action;
    }
    link.setCommandActive(false);
  }
  EXPECT_TRUE(prompts.allAnswered());
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tarvik
