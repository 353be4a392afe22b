// The flag dialog, the flag list and the timer-run window in a session on the
// simulated emulator, with the demo project built by our own tool chain.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include "ide/control/dialogs/add_flag_dialog.h"
#include "ide/control/dialogs/flag_list_window.h"
#include "ide/control/dialogs/timer_run_window.h"
#include "ide/control/dialogs/tests/find_child.h"
#include "ide/session/tests/demo_fixture.h"
#include "platform/event_loop_waiter.h"
#include "platform/tests/qt_app.h"

namespace tarvik {
namespace {

using test::child;

std::string label(QWidget& w, const char* name) { return child<QLabel>(w, name)->text().toStdString(); }

// The IDE's wait: events (a click on Pause) are handled inside every wait.
class DialogsSim : public test::DemoSessionTest<ScriptedHost, EventLoopWaiter, test::LinkMessages::Recorded> {
 protected:
  void SetUp() override {
    testing::App();
    DemoSessionTest::SetUp();
    if (HasFatalFailure()) return;
    startDirect();
    if (HasFatalFailure()) return;
    // The editor of main.src is open.
    mainPath = (demoDir() / "main.src").string();
    host.marks[mainPath].file = mainPath;
    host.activeFile = mainPath;
  }

  // Should Pause not reach a timer run, the run is ended rather than left hanging.
  void startWatchdog(QTimer& watchdog) {
    watchdog.setInterval(20000);
    QObject::connect(&watchdog, &QTimer::timeout, [this] {
      ADD_FAILURE() << "the timer run did not end";
      link.setCommandActive(false);
    });
    watchdog.start();
  }
  std::uint32_t symbol(const std::string& name) {
    auto v = info.SymbolValue(name);
    EXPECT_TRUE(v) << name;
    return v ? static_cast<std::uint32_t>(std::stoul(*v, nullptr, 16)) : 0;
  }
  // OK in the dialog with one refusal message expected: its caption and text.
  std::string refusedOk(TAdSrcBTSF& dialog) {
    const std::size_t before = host.scripted.calls.size();
    host.scripted.expectMessage();
    child<QPushButton>(dialog, "BitBtn1")->click();
    EXPECT_TRUE(dialog.isVisible());
    if (host.scripted.calls.size() != before + 1) return "no message";
    return host.scripted.calls.back().caption + ": " + host.scripted.calls.back().text;
  }

  std::string mainPath;
};

TEST_F(DialogsSim, AddFlagDialogAddsByLineAddressAndLabelAndRefusesBadEntries) {
  {
    TAdSrcBTSF dialog(d, mainPath);
    dialog.show();
    EXPECT_EQ(dialog.windowTitle().toStdString(), "Add B.T.S. flag");
    const auto kinds = child<QWidget>(dialog, "rgFlag")->findChildren<QRadioButton*>();
    ASSERT_EQ(kinds.size(), 3);
    EXPECT_EQ(kinds[0]->text().toStdString(), "&Break point");
    EXPECT_EQ(kinds[2]->text().toStdString(), "&Stop point");
    EXPECT_TRUE(kinds[0]->isChecked());
    EXPECT_TRUE(child<QRadioButton>(dialog, "rbSrcLine")->isChecked());
    EXPECT_TRUE(child<QRadioButton>(dialog, "rbAddr")->isEnabled());
    EXPECT_TRUE(child<QRadioButton>(dialog, "RadioButton1")->isEnabled());
    EXPECT_GE(child<QComboBox>(dialog, "cbLabel")->findText("loop"), 0);
    EXPECT_EQ(child<QLineEdit>(dialog, "edSrcName")->text().toStdString(), mainPath);

    auto* line = child<QLineEdit>(dialog, "edLineNo");
    line->setText("1x");
    EXPECT_EQ(refusedOk(dialog), "Error: Invalid line no.");
    EXPECT_EQ(dialog.focusWidget(), line);
    EXPECT_TRUE(d.flags.empty());

    // main.src:14, "ld LED_PORT, r5".
    line->setText("14");
    child<QPushButton>(dialog, "BitBtn1")->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    ASSERT_EQ(d.flags.size(), 1u);
    EXPECT_EQ(d.flags[0].address, 0x0027u);
    EXPECT_EQ(d.flags[0].lineIndex, 13);
    EXPECT_EQ(d.flags[0].kind, kBreakPoint);
  }
  {
    TAdSrcBTSF dialog(d, mainPath);
    dialog.show();
    child<QLineEdit>(dialog, "edLineNo")->setText("14");
    EXPECT_EQ(refusedOk(dialog), "Warning: Exists flag...");

    child<QRadioButton>(dialog, "rbAddr")->setChecked(true);
    auto* address = child<QLineEdit>(dialog, "edAddr");
    address->setText("zz");
    EXPECT_EQ(refusedOk(dialog), "Error: Invalid address...");
    EXPECT_EQ(dialog.focusWidget(), address);

    child<QRadioButton>(dialog, "RadioButton1")->setChecked(true);
    child<QComboBox>(dialog, "cbLabel")->setEditText("no_such_label");
    EXPECT_EQ(refusedOk(dialog), "Error: Invalid label...");

    // A trigger point at the label "loop".
    child<QWidget>(dialog, "rgFlag")->findChildren<QRadioButton*>()[1]->setChecked(true);
    child<QComboBox>(dialog, "cbLabel")->setEditText("loop");
    child<QPushButton>(dialog, "BitBtn1")->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    ASSERT_EQ(d.flags.size(), 2u);
    EXPECT_EQ(d.flags[1].kind, kTriggerPoint);
    EXPECT_EQ(d.flags[1].address, symbol("loop"));
  }
  // A stop point where the trigger point is: the model's refusal, shown once.
  TAdSrcBTSF dialog(d, mainPath);
  child<QWidget>(dialog, "rgFlag")->findChildren<QRadioButton*>()[2]->setChecked(true);
  child<QRadioButton>(dialog, "rbAddr")->setChecked(true);
  char hex[8];
  std::snprintf(hex, sizeof hex, "%X", symbol("loop"));
  child<QLineEdit>(dialog, "edAddr")->setText(hex);
  dialog.show();
  EXPECT_EQ(refusedOk(dialog), "Error: Alread flag...");
  EXPECT_EQ(d.flags.size(), 2u);
}

TEST_F(DialogsSim, FlagListShowsFlagsInAddressOrderAndEditsThem) {
  ASSERT_TRUE(d.AddFlagAtLine(mainPath, 13, 100, kBreakPoint));  // 0027
  ASSERT_TRUE(d.AddFlagAtAddress(symbol("loop"), kTriggerPoint));
  TBTSListF list(d);
  list.show();
  auto* lv = child<QTreeWidget>(list, "lvBTS");
  ASSERT_EQ(lv->topLevelItemCount(), 2);
  // Rows by address, whatever the order the flags were added in.
  const std::uint32_t loop = symbol("loop");
  const int loopRow = loop < 0x27 ? 0 : 1;
  char loopText[8];
  std::snprintf(loopText, sizeof loopText, "%04X", loop);
  EXPECT_EQ(lv->topLevelItem(loopRow)->text(1).toStdString(), "Trigger");
  EXPECT_EQ(lv->topLevelItem(loopRow)->text(3).toStdString(), loopText);
  QTreeWidgetItem* bp = lv->topLevelItem(1 - loopRow);
  EXPECT_EQ(bp->text(1).toStdString(), "Break");
  EXPECT_EQ(bp->text(2).toStdString(), "14");
  EXPECT_EQ(bp->text(3).toStdString(), "0027");
  EXPECT_NE(bp->text(4).toStdString().find("LED_PORT"), std::string::npos);

  // "Add" asks with the dialog for the active editor's file; the list follows.
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<TAdSrcBTSF*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(child<QLineEdit>(*dialog, "edSrcName")->text().toStdString(), mainPath);
    dialog->findChild<QWidget*>("rgFlag")->findChildren<QRadioButton*>()[2]->setChecked(true);
    child<QLineEdit>(*dialog, "edLineNo")->setText("14");
    child<QPushButton>(*dialog, "BitBtn1")->click();
  });
  child<QAction>(list, "Add1")->trigger();
  ASSERT_EQ(d.flags.size(), 3u);
  EXPECT_EQ(lv->topLevelItemCount(), 3);

  // "Delete" on the break point's row removes the flag and its mark.
  for (int r = 0; r < lv->topLevelItemCount(); ++r)
    lv->topLevelItem(r)->setSelected(lv->topLevelItem(r)->text(1) == "Break");
  child<QAction>(list, "Delete1")->trigger();
  ASSERT_EQ(d.flags.size(), 2u);
  EXPECT_EQ(d.FindFlag(mainPath, 13, kBreakPoint), -1);
  EXPECT_TRUE(host.marks[mainPath].breakLines.empty());
  EXPECT_EQ(lv->topLevelItemCount(), 2);

  // A double click shows the flag's line and closes the list.
  bool closed = false;
  QObject::connect(&list, &TBTSListF::closeRequested, [&] { closed = true; });
  list.lvBTSDblClick(0);
  EXPECT_TRUE(closed);
  EXPECT_FALSE(list.isVisible());
  EXPECT_EQ(d.flagViewPosition, std::min(loop, 0x27u));
  ASSERT_FALSE(host.log.empty());
  EXPECT_EQ(host.log.back().rfind("show ", 0), 0u) << host.log.back();

  // "Delete all" > "Trigger point" leaves the stop point.
  list.show();
  child<QAction>(list, "Triggerpoint1")->trigger();
  ASSERT_EQ(d.flags.size(), 1u);
  EXPECT_EQ(d.flags[0].kind, kStopPoint);
  EXPECT_EQ(lv->topLevelItemCount(), 1);
}

// The buttons as the window shows them: One Step, Multi Step, Pause, Stop.
std::string buttons(QWidget& w) {
  std::string s;
  for (const char* name : {"sbOne", "sbMulti", "sbStop", "sbEnd"})
    s += child<QToolButton>(w, name)->isEnabled() ? '1' : '0';
  return s;
}

TEST_F(DialogsSim, TimerRunWindowFollowsTheModelThroughMultiStepPauseOneStepAndStop) {
  // From the call at "loop" to the line after it: seven instructions each time.
  const std::uint32_t call = symbol("loop");
  std::uint32_t after = call;
  ASSERT_TRUE(info.NextLineAddress(after));
  ASSERT_TRUE(d.AddFlagAtAddress(call, kTriggerPoint));
  ASSERT_TRUE(d.AddFlagAtAddress(after, kStopPoint));
  ASSERT_TRUE(d.ApplyTimerSettings(1, 1, 1));

  TTimerRunF* window = nullptr;
  std::vector<std::string> log;  // what the script saw, in order
  QElapsedTimer clock;
  clock.start();
  // The model pumps the events after every value: Pause once three are in.
  host.onPump = [&] {
    QCoreApplication::processEvents();
    if (!window || !window->running()) return;
    const bool enough = label(*window, "pnlCount") == "3 " || clock.elapsed() > 30000;
    if (enough && child<QToolButton>(*window, "sbStop")->isEnabled()) {
      log.push_back("running " + buttons(*window));
      child<QToolButton>(*window, "sbStop")->click();
    }
  };
  // What the user does between runs.
  int step = 0;
  bool acting = false;
  QTimer script;
  script.setInterval(5);
  QObject::connect(&script, &QTimer::timeout, [&] {
    if (acting || !window || window->running() || !window->isVisible()) return;
    acting = true;
    auto* lv = child<QTableWidget>(*window, "lvTimer");
    const std::string count = label(*window, "pnlCount");
    switch (step++) {
      case 0:  // Multi Step paused after three values
        log.push_back("paused " + buttons(*window) + " count " + count);
        EXPECT_EQ(lv->rowCount(), 1);
        EXPECT_EQ(lv->item(0, 0)->text().toStdString(), "      0");
        EXPECT_EQ(lv->item(0, 3)->text().toStdString(), "7");
        EXPECT_EQ(label(*window, "pnlMax"), "7");
        EXPECT_EQ(label(*window, "pnlAvg"), "7");
        EXPECT_EQ(label(*window, "pnlMin"), "7");
        child<QToolButton>(*window, "sbOne")->click();
        break;
      case 1:  // the first One Step after a Pause starts a new table
        log.push_back("one " + buttons(*window) + " count " + count);
        child<QToolButton>(*window, "sbOne")->click();
        break;
      case 2:  // the second adds to it
        log.push_back("one " + buttons(*window) + " count " + count);
        EXPECT_EQ(lv->rowCount(), 1);
        EXPECT_TRUE(lv->item(0, 3)->text().isEmpty());
        clock.restart();
        child<QToolButton>(*window, "sbMulti")->click();
        break;
      default:
        log.push_back("multi " + buttons(*window) + " count " + count);
        child<QToolButton>(*window, "sbEnd")->click();
        break;
    }
    acting = false;
  });
  script.start();
  QTimer watchdog;
  startWatchdog(watchdog);

  d.TimerRun([&](TimerRunModel& model) {
    TTimerRunF w(model);
    window = &w;
    EXPECT_EQ(w.windowTitle().toStdString(), "Timer run");
    EXPECT_EQ(label(w, "lbSampling"), "Instruction :");
    EXPECT_EQ(label(w, "pnlSam"), "  5.000 Mhz");
    EXPECT_EQ(child<QTableWidget>(w, "lvTimer")->horizontalHeaderItem(0)->text().toStdString(), "Count");
    w.exec();
    window = nullptr;
  });
  script.stop();
  host.onPump = nullptr;

  EXPECT_EQ(log, (std::vector<std::string>{"running 0010", "paused 1101 count 3 ", "one 1101 count 1 ",
                                           "one 1101 count 2 ", "running 0010",
                                           "multi 1101 count 3 "}));
  // The command ends halted, and the target with it: a step is answered.
  EXPECT_EQ(host.status, "Ready");
  EXPECT_EQ(session.debugState(), DebugState::Halted);
  EXPECT_FALSE(link.commandActive());
  ActiveScope active(link);
  EXPECT_GE(link.StepTarget(true).value_or(-1), 0);
}

TEST_F(DialogsSim, PauseReachesAMeasurementThatWaitsForAStopPointNeverReached) {
  // The stop point lies before main: no measurement ever completes.
  const std::uint32_t loop = symbol("loop");
  d.flags = {{mainPath, 12, kTriggerPoint, loop, ""}, {mainPath, 0, kStopPoint, 0x0010, ""}};
  {
    ActiveScope active(link);
    ASSERT_TRUE(link.ClearAllFlags());
    ASSERT_TRUE(link.SetFlag(loop, kTriggerPoint));
    ASSERT_TRUE(link.SetFlag(0x0010, kStopPoint));
  }
  ASSERT_TRUE(d.ApplyTimerSettings(1, 1, 1));

  TTimerRunF* window = nullptr;
  std::vector<std::string> log;
  int phase = 0;
  QElapsedTimer since;
  since.start();
  QTimer script;
  script.setInterval(10);
  QObject::connect(&script, &QTimer::timeout, [&] {
    if (!window || !window->isVisible()) return;
    auto* pause = child<QToolButton>(*window, "sbStop");
    if (phase == 0 && window->running() && pause->isEnabled() && since.elapsed() > 300) {
      // The window's own Multi Step waits inside the first measurement.
      log.push_back("multi waiting " + buttons(*window));
      phase = 1;
      pause->click();
    } else if (phase == 1 && !window->running()) {
      log.push_back("paused " + buttons(*window) + " count " + label(*window, "pnlCount"));
      phase = 2;
      QTimer::singleShot(300, window, [&] {
        log.push_back("one waiting " + buttons(*window));
        child<QToolButton>(*window, "sbStop")->click();
      });
      child<QToolButton>(*window, "sbOne")->click();  // returns once paused
      log.push_back("one paused " + buttons(*window) + " count " + label(*window, "pnlCount"));
      child<QToolButton>(*window, "sbEnd")->click();
    }
  });
  script.start();
  QTimer watchdog;
  startWatchdog(watchdog);

  d.TimerRun([&](TimerRunModel& model) {
    TTimerRunF w(model);
    window = &w;
    w.exec();
    window = nullptr;
  });
  script.stop();

  // Nothing recorded, no error: an interrupted measurement is no failure.
  EXPECT_EQ(log, (std::vector<std::string>{"multi waiting 0010", "paused 1101 count ",
                                           "one waiting 0010", "one paused 1101 count "}));
  EXPECT_TRUE(host.messages().empty());
  EXPECT_EQ(host.status, "Ready");
  EXPECT_EQ(session.debugState(), DebugState::Halted);
  EXPECT_FALSE(link.commandActive());
}

}  // namespace
}  // namespace tarvik
