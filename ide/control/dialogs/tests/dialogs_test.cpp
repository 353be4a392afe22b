// The settings dialogs, the data-breakpoint dialog, the flag list without a
// session and the progress windows, over a debugger whose link is closed.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <cstdlib>

#include "ide/control/dialogs/data_break_dialog.h"
#include "ide/control/dialogs/flag_list_window.h"
#include "ide/build/progress_dialogs.h"
#include "ide/control/dialogs/progress_windows.h"
#include "ide/control/dialogs/settings_dialogs.h"
#include "ide/control/dialogs/timer_run_window.h"
#include "ide/control/dialogs/tests/find_child.h"
#include "ide/session/testing/demo_session.h"
#include "ide/session/testing/scripted_host.h"
#include "platform/tests/qt_app.h"

namespace tarvik {
namespace {

using test::child;

// Looks the name up as a label, then as a line edit, then as a combo box, and returns the first
// match's text (a combo box gives its current item). If nothing matches, it records a non-fatal
// failure and returns an empty string, so the test goes on.
std::string text(QWidget& w, const char* name) {
  if (auto* l = w.findChild<QLabel*>(name)) return l->text().toStdString();
  if (auto* e = w.findChild<QLineEdit*>(name)) return e->text().toStdString();
  if (auto* c = w.findChild<QComboBox*>(name)) return c->currentText().toStdString();
  ADD_FAILURE() << "no text control " << name;
  return {};
}

// Each test gets a fresh debugger. SetUp starts the shared application, sets the link's model,
// attaches the session to the scripted host and turns any prompt the script did not expect into a
// failure. It also gives the debugger a project to store its settings into. TearDown then checks
// that every prompt a test announced was actually shown.
class DialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::App();
    link.setModel(kModelBelo);
    host.session = &session;
    host.scripted.onFailure = [](const std::string& s) { ADD_FAILURE() << s; };
    d.project = &project;
  }
  void TearDown() override { EXPECT_TRUE(host.scripted.allAnswered()) << "prompts left unanswered"; }

  // Members are built in declaration order: the link needs the waiter, and the debugger, declared
  // last, takes references to the session, link, info and host above it.
  PollWaiter waiter;
  EmulatorLink link{waiter};
  DebugSession session;
  DebugInfo info;
  ScriptedHost host;
  ProjectSettings project;
  Debugger d{session, link, info, host};
};

// The interval is stored in tenths of a second, as the cases show: 5 shows as "0.5 sec", 300 as
// "30 sec" and "2 sec" is stored as 20. A stored 0 means "Auto", and choosing "Auto" stores 0.
TEST_F(DialogsTest, CountDialogsShowAndStoreTheIntervalByItem) {
  // Stored ticks -> item shown; item chosen -> ticks stored.
  const struct {
    std::uint32_t stored;
    const char* shown;
    const char* chosen;
    std::uint32_t ticks;
  } cases[] = {{0, "Auto", "3 sec", 30}, {5, "0.5 sec", "Auto", 0}, {10, "1 sec", "0.5 sec", 5},
               {300, "30 sec", "2 sec", 20}};
  for (const auto& c : cases) {
    // Reset on every pass, so each dialog opens on a known count rather than on the 250000 stored
    // by the previous case.
    d.run.stepCount = 7;
    d.run.stepInterval = c.stored;
    TStepCntF step(d);
    EXPECT_EQ(step.windowTitle().toStdString(), "Step count setting");
    EXPECT_EQ(child<QSpinBox>(step, "seStepCnt")->value(), 7);
    EXPECT_EQ(child<QSpinBox>(step, "seStepCnt")->maximum(), 1000000);
    auto* interval = child<QComboBox>(step, "cbInterval");
    // The list holds 32 entries, which covers every interval used in the cases.
    EXPECT_EQ(interval->count(), 32);
    EXPECT_EQ(interval->currentText().toStdString(), c.shown);
    interval->setCurrentText(c.chosen);
    // 250000 lies under the spin box maximum of 1000000, so it is kept as entered and can be
    // checked after OK.
    child<QSpinBox>(step, "seStepCnt")->setValue(250000);
    child<QPushButton>(step, "btOk")->click();
    EXPECT_EQ(step.result(), QDialog::Accepted);
    EXPECT_EQ(d.run.stepInterval, c.ticks) << c.chosen;
    EXPECT_EQ(d.run.stepCount, 250000u);
    // The project keeps the same tick count, as a signed value.
    EXPECT_EQ(project.singleStepInterval, static_cast<std::int32_t>(c.ticks));

    d.run.breakPassCount = 9;
    d.run.breakInterval = c.stored;
    // The code-breakpoint count dialog uses the same interval list and mapping, stored in its own
    // fields.
    TBpCntSetF count(d);
    EXPECT_EQ(count.windowTitle().toStdString(), "Code B.P. run count setting");
    EXPECT_EQ(child<QSpinBox>(count, "seBpCnt")->value(), 9);
    // The pass count tops out at 255. The 3 entered below lies within that range and is stored in
    // both the run state and the project.
    EXPECT_EQ(child<QSpinBox>(count, "seBpCnt")->maximum(), 255);
    EXPECT_EQ(text(count, "cbInterval"), c.shown);
    child<QComboBox>(count, "cbInterval")->setCurrentText(c.chosen);
    child<QSpinBox>(count, "seBpCnt")->setValue(3);
    child<QPushButton>(count, "btOk")->click();
    EXPECT_EQ(d.run.breakInterval, c.ticks) << c.chosen;
    EXPECT_EQ(d.run.breakPassCount, 3);
    EXPECT_EQ(project.breakPointCnt, 3);
  }

  // Cancel leaves everything as it was.
  TStepCntF step(d);
  // Both controls are changed and then cancelled. The expected values are those left by the last
  // case: 250000 steps and 20 ticks ("2 sec").
  child<QSpinBox>(step, "seStepCnt")->setValue(5);
  child<QComboBox>(step, "cbInterval")->setCurrentIndex(10);
  child<QPushButton>(step, "btCancel")->click();
  EXPECT_EQ(step.result(), QDialog::Rejected);
  EXPECT_EQ(d.run.stepCount, 250000u);
  EXPECT_EQ(d.run.stepInterval, 20u);
}

// Sampling clock 1 is the "Instruction" button. Choosing "Fetch" stores 2.
TEST_F(DialogsTest, TimerSettingShowsTheClockAndStoresWithoutALink) {
  d.run.samplingClock = 1;
  d.run.triggerCount = 4;
  d.run.stopCount = 200;
  TTimerSetF dialog(d);
  EXPECT_EQ(dialog.windowTitle().toStdString(), "Timer setting");
  EXPECT_EQ(child<QGroupBox>(dialog, "gbCounter")->title().toStdString(), "Counter");
  EXPECT_EQ(child<QGroupBox>(dialog, "gbSampling")->title().toStdString(), "Sampling clock");
  EXPECT_TRUE(child<QRadioButton>(dialog, "rbInst")->isChecked());
  EXPECT_EQ(child<QRadioButton>(dialog, "rbInst")->text().toStdString(), "&Instruction");
  EXPECT_EQ(child<QSpinBox>(dialog, "spTflg")->value(), 4);
  EXPECT_EQ(child<QSpinBox>(dialog, "spSflg")->value(), 200);
  EXPECT_EQ(child<QPushButton>(dialog, "btOk")->text().toStdString(), " O&K");
  EXPECT_EQ(child<QPushButton>(dialog, "btCancel")->text().toStdString(), "&Cancel");

  child<QRadioButton>(dialog, "rbFetch")->setChecked(true);
  child<QSpinBox>(dialog, "spTflg")->setValue(255);
  child<QSpinBox>(dialog, "spSflg")->setValue(1);
  child<QPushButton>(dialog, "btOk")->click();
  // No link to send the counts to: stored all the same, for the next session.
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  // OK stores the choices in the run state and the project even though no command can reach the
  // target.
  EXPECT_EQ(d.run.samplingClock, 2);
  EXPECT_EQ(d.run.triggerCount, 255);
  EXPECT_EQ(d.run.stopCount, 1);
  EXPECT_EQ(project.samplClk, 2);
  // No command was started, since the link is closed.
  EXPECT_FALSE(link.commandActive());

  // An unknown clock value shows as "&Instruction".
  d.run.samplingClock = 7;
  // With the stored value 7, which matches neither button, the dialog falls back to checking
  // "Instruction".
  TTimerSetF odd(d);
  EXPECT_TRUE(child<QRadioButton>(odd, "rbInst")->isChecked());
}

// Loads a device description from the sample tree and records one register-group segment and one
// memory segment among its data-break segments. SetUp fails the test if the device lacks either
// kind.
class DataBreakDialogTest : public DialogsTest {
 protected:
  void SetUp() override {
    DialogsTest::SetUp();
    ASSERT_TRUE(LoadDeviceDescription(device, test::SampleRoot() + "/include/dev", "88C9001", kModelBelo));
    d.device = &device;
    segments = DataBreakSegments(device);
    // The conditional picks which index to overwrite, so after the loop each index holds the last
    // segment of its kind.
    for (std::size_t i = 0; i < segments.size(); ++i)
      (segments[i].isRegisterGroup ? registerSegment : memorySegment) = static_cast<int>(i);
    ASSERT_GE(registerSegment, 0);
    ASSERT_GE(memorySegment, 0);
  }
  RegisterModel device;
  std::vector<DataBreakSegment> segments;
  int registerSegment = -1, memorySegment = -1;
};

// A memory segment shows a hex address field and hides the register list. Data shows as two
// zero-padded hex digits, so 0x5 becomes "05". The mask reads from the high bit down: '1' for a
// compared bit and 'X' for an ignored one, so 0xF0 becomes "1111XXXX".
TEST_F(DataBreakDialogTest, ShowsTheStoredChannelAndSwitchesTheAddressControl) {
  d.dataBreak.use = true;
  d.dataBreak.segment = memorySegment;
  d.dataBreak.address = 0x2A;
  d.dataBreak.data = 0x5;
  d.dataBreak.mask = 0xF0;
  TBpsetF dialog(d);
  EXPECT_EQ(dialog.windowTitle().toStdString(), "Data breakpoint setting");
  auto* bank = child<QComboBox>(dialog, "cbBank1");
  ASSERT_EQ(bank->count(), static_cast<int>(segments.size()));
  EXPECT_EQ(bank->currentText().toStdString(), segments[static_cast<std::size_t>(memorySegment)].name);
  EXPECT_TRUE(child<QCheckBox>(dialog, "cbUse1")->isChecked());
  EXPECT_FALSE(child<QLineEdit>(dialog, "edAddr1")->isHidden());
  EXPECT_TRUE(child<QComboBox>(dialog, "cbAddr1")->isHidden());
  EXPECT_EQ(text(dialog, "edAddr1"), "2A");
  EXPECT_EQ(text(dialog, "edData1"), "05");
  EXPECT_EQ(text(dialog, "edMask1"), "1111XXXX");
  // Only "&OR" and channel 1 can be used; no count is entered.
  EXPECT_TRUE(child<QRadioButton>(dialog, "rbOr")->isChecked());
  EXPECT_FALSE(child<QRadioButton>(dialog, "rbNsand")->isEnabled());
  EXPECT_FALSE(child<QRadioButton>(dialog, "rbSand")->isEnabled());
  EXPECT_FALSE(child<QLineEdit>(dialog, "edCount1")->isEnabled());
  // Every control of channels 2 and 3 stays disabled, whatever is stored.
  for (const char* name : {"cbUse2", "cbBank2", "edData2", "edMask2", "cbUse3", "cbBank3", "edMask3"})
    EXPECT_FALSE(dialog.findChild<QWidget*>(name)->isEnabled()) << name;

  // A register segment offers its registers, the first chosen.
  bank->setCurrentIndex(registerSegment);
  // Choosing a register segment swaps the address field for a list of that group's registers.
  EXPECT_TRUE(child<QLineEdit>(dialog, "edAddr1")->isHidden());
  auto* regs = child<QComboBox>(dialog, "cbAddr1");
  EXPECT_FALSE(regs->isHidden());
  // The segment's group number indexes the device's register groups, and the list holds exactly
  // that group's entries.
  const RegisterGroup& g =
      device.groups[static_cast<std::size_t>(segments[static_cast<std::size_t>(registerSegment)].group)];
  ASSERT_EQ(regs->count(), static_cast<int>(g.entries.size()));
  EXPECT_EQ(regs->currentIndex(), 0);
  // Back to a memory segment: the address starts again at "00".
  bank->setCurrentIndex(memorySegment);
  // Returning to a memory segment does not bring back the earlier address: the field restarts at
  // "00".
  EXPECT_EQ(text(dialog, "edAddr1"), "00");
}

// Each refusal leaves one field bad: an empty address, empty data, or a mask that is not eight
// characters long (3 or 9 here). Each one shows an Information prompt and keeps the dialog open.
TEST_F(DataBreakDialogTest, RefusalsKeepTheDialogAndOkStoresTheChannel) {
  d.dataBreak = {};
  d.dataBreak.segment = memorySegment;
  TBpsetF dialog(d);
  // The dialog is shown so that isVisible can tell a refusal, which keeps it open, from an
  // accepted OK, which hides it.
  dialog.show();
  const struct {
    const char* address;
    const char* data;
    const char* mask;
    const char* message;
  } refusals[] = {{"", "12", "11111111", "You must be input Address!"},
                  {"10", "", "11111111", "You must be input data value!"},
                  {"10", "12", "111", "You must be input data mask!"},
                  {"10", "12", "111111111", "You must be input data mask!"}};
  for (const auto& r : refusals) {
    child<QLineEdit>(dialog, "edAddr1")->setText(r.address);
    child<QLineEdit>(dialog, "edData1")->setText(r.data);
    child<QLineEdit>(dialog, "edMask1")->setText(r.mask);
    // Announces the prompt before the click, so the scripted host answers it instead of failing
    // the test.
    host.scripted.expectMessage();
    child<QPushButton>(dialog, "btOk")->click();
    ASSERT_FALSE(host.scripted.calls.empty());
    EXPECT_EQ(host.scripted.calls.back().caption, "Information");
    EXPECT_EQ(host.scripted.calls.back().text, r.message);
    EXPECT_EQ(host.scripted.calls.back().icon, PromptIcon::Information);
    EXPECT_TRUE(dialog.isVisible()) << r.message;
  }
  // No refused OK stored anything.
  EXPECT_FALSE(d.dataBreak.use);

  // A register of a register segment, a mask of four compared bits.
  child<QComboBox>(dialog, "cbBank1")->setCurrentIndex(registerSegment);
  // The third register in the list is stored as address 2, its index in the group.
  child<QComboBox>(dialog, "cbAddr1")->setCurrentIndex(2);
  child<QCheckBox>(dialog, "cbUse1")->setChecked(true);
  // Lowercase hex is accepted (0xA5), and the mask is accepted with surrounding spaces, giving
  // 0xF0.
  child<QLineEdit>(dialog, "edData1")->setText("a5");
  child<QLineEdit>(dialog, "edMask1")->setText(" 1111XXXX ");
  child<QPushButton>(dialog, "btOk")->click();
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_TRUE(d.dataBreak.use);
  EXPECT_EQ(d.dataBreak.segment, registerSegment);
  EXPECT_EQ(d.dataBreak.address, 2u);
  EXPECT_EQ(d.dataBreak.data, 0xA5u);
  EXPECT_EQ(d.dataBreak.mask, 0xF0);
  // The project's first data-break entry receives the mask, and the segment index as its bank.
  EXPECT_EQ(project.dataBreaks[0].mask, 0xF0);
  EXPECT_EQ(project.dataBreaks[0].bank, registerSegment);
}

// A stored segment past the end of the device's list selects nothing, leaving the combo at index
// -1. OK then refuses it with an Information prompt instead of storing it.
TEST_F(DataBreakDialogTest, AStoredSegmentTheDeviceLacksIsRefused) {
  d.dataBreak.segment = static_cast<int>(segments.size()) + 3;
  TBpsetF dialog(d);
  EXPECT_EQ(child<QComboBox>(dialog, "cbBank1")->currentIndex(), -1);
  host.scripted.expectMessage();
  child<QPushButton>(dialog, "btOk")->click();
  // The host records each prompt as "caption: text".
  EXPECT_EQ(host.messages().back(), "Information: Invalid segment!");
  EXPECT_NE(dialog.result(), QDialog::Accepted);
}

TEST_F(DialogsTest, FlagListWithoutASessionListsTheMarksAndDeletesThem) {
  host.setMark("/p/main.src", 4, kBreakPoint, true);
  host.setMark("/p/main.src", 9, kTriggerPoint, true);
  host.setMark("/p/util.src", 2, kStopPoint, true);
  TBTSListF list(d);
  EXPECT_EQ(list.windowTitle().toStdString(), "BTS Flag List");
  auto* lv = child<QTreeWidget>(list, "lvBTS");
  ASSERT_EQ(lv->topLevelItemCount(), 3);
  EXPECT_EQ(lv->headerItem()->text(0).toStdString(), "File name");  // the name, not the path
  EXPECT_EQ(lv->columnWidth(0), 200);
  EXPECT_EQ(lv->columnWidth(2), 62);
  // Joins the first five columns of a row, each followed by "|", so that a whole row compares as
  // one string.
  auto row = [&](int r) {
    std::string s;
    for (int c = 0; c < 5; ++c) s += lv->topLevelItem(r)->text(c).toStdString() + "|";
    return s;
  };
  EXPECT_EQ(row(0), "main.src|Break|5|????|????|");
  EXPECT_EQ(row(1), "main.src|Trigger|10|????|????|");
  EXPECT_EQ(row(2), "util.src|Stop|3|????|????|");

  // "Delete" on the selected row takes its mark away.
  lv->topLevelItem(1)->setSelected(true);
  // The row is both selected and made current before Delete runs on it.
  lv->setCurrentItem(lv->topLevelItem(1));
  child<QAction>(list, "Delete1")->trigger();
  ASSERT_EQ(lv->topLevelItemCount(), 2);
  EXPECT_EQ(row(1), "util.src|Stop|3|????|????|");
  // Deleting the Trigger row also removes that mark from the host's marks for main.src.
  EXPECT_TRUE(host.marks["/p/main.src"].triggerStops.empty());

  // "Delete all" > "Stop point", then "All".
  child<QAction>(list, "Stoppoint1")->trigger();
  // "Stop point" removes only stop marks, which leaves the Break row.
  ASSERT_EQ(lv->topLevelItemCount(), 1);
  EXPECT_EQ(row(0), "main.src|Break|5|????|????|");
  child<QAction>(list, "All1")->trigger();
  EXPECT_EQ(lv->topLevelItemCount(), 0);

  // While the target runs freely the list cannot be changed.
  session.set(DebugState::FreeRunning);
  // The list is built after the state changes. setEditable with the debugger's answer disables
  // Add, Delete and the whole "Delete all" menu while the target runs freely.
  TBTSListF running(d);
  running.setEditable(d.FlagListEditable());
  EXPECT_FALSE(child<QAction>(running, "Add1")->isEnabled());
  EXPECT_FALSE(child<QAction>(running, "Delete1")->isEnabled());
  EXPECT_FALSE(running.findChild<QMenu*>("Deleteall1")->isEnabled());
}

// In a halted session with one trigger flag and one stop flag, the failed preparation shows a
// single error prompt. Only Stop is left enabled, the status returns to "Ready", and the session
// stays halted.
TEST_F(DialogsTest, TimerRunWindowWhosePreparationFailsOffersOnlyStop) {
  // No link: the preparation fails its ten tries.
  session.debugActive = true;
  session.set(DebugState::Halted);
  d.flags = {{"MAIN.SRC", 3, kTriggerPoint, 0x20, ""}, {"MAIN.SRC", 4, kStopPoint, 0x22, ""}};
  host.scripted.expectMessage();
  std::string shown;
  d.TimerRun([&](TimerRunModel& model) {
    TTimerRunF w(model);
    // The 50 ms delay lets the window's own zero-delay start run first, so the button states read
    // are expected to be those after the failure. They are read in the order One Step, Multi Step,
    // Pause, Stop.
    QTimer::singleShot(50, &w, [&] {
      for (const char* name : {"sbOne", "sbMulti", "sbStop", "sbEnd"})
        shown += w.findChild<QToolButton*>(name)->isEnabled() ? '1' : '0';
      // Clicking Stop accepts the dialog, which ends exec; without it the test would not return.
      w.findChild<QToolButton*>("sbEnd")->click();
    });
    w.exec();
  });
  EXPECT_EQ(host.messages(), std::vector<std::string>{"Error: Timer run error"});
  EXPECT_EQ(shown, "0001");
  EXPECT_EQ(host.status, "Ready");
  EXPECT_FALSE(link.commandActive());
  EXPECT_EQ(session.debugState(), DebugState::Halted);
}

// Scans the top-level widgets for a visible gauge and returns null when none is shown. The tests
// use that null to see that the gauge has closed.
TGaugeDlgF* shownGauge() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* g = qobject_cast<TGaugeDlgF*>(w); g && g->isVisible()) return g;
  return nullptr;
}

// progress(0) opens the gauge, titled with the image path after the application's name. Later
// values update the percent label and the bar, and 100 closes the gauge.
TEST_F(DialogsTest, DownloadWindowFollowsTheProgressAndCancelEndsTheDownload) {
  DownloadProgressWindow progress(link, nullptr);
  progress.setImage("/p/demo.hex");
  progress.progress(0);
  TGaugeDlgF* g = shownGauge();
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->windowTitle().toStdString(), "VOKA Tarvik-Belo - /p/demo.hex");
  EXPECT_EQ(child<QGroupBox>(*g, "gbBar")->title().toStdString(), "Download file...");
  EXPECT_EQ(text(*g, "lbPer"), "0%");
  progress.progress(37);
  EXPECT_EQ(text(*g, "lbPer"), "37%");
  EXPECT_EQ(child<QProgressBar>(*g, "pBar1")->value(), 37);
  progress.progress(100);
  EXPECT_EQ(shownGauge(), nullptr);

  // Cancel clears commandActive: the download's next frame is refused.
  link.setCommandActive(true);
  // After it has closed at 100, a new 0 opens the gauge again.
  progress.progress(0);
  ASSERT_NE(shownGauge(), nullptr);
  // Cancel clears the link's commandActive flag.
  child<QPushButton>(*shownGauge(), "btCancel")->click();
  EXPECT_FALSE(link.commandActive());
  // A failed download sends no 100 %: the command closes the window.
  progress.close();
  // Closing the progress object hides the gauge even though 100 was never reported.
  EXPECT_EQ(shownGauge(), nullptr);
}

// The loader receives a progress function that returns true to go on. After Cancel it returns
// false, and the load counts as failed whatever the loader itself returns.
TEST_F(DialogsTest, DebugInfoLoadShowsTheGaugeAndCancelStopsIt) {
  link.setCommandActive(true);
  std::vector<bool> answers;
  const bool loaded = LoadDebugInfoWithProgress(link, nullptr, [&](const DebugInfo::ProgressFn& p) {
    answers.push_back(p(0));
    TGaugeDlgF* g = shownGauge();
    EXPECT_NE(g, nullptr);
    // Stops here when no gauge appeared; the failure is already recorded, and the gauge must not
    // be used.
    if (!g) return true;
    EXPECT_EQ(g->windowTitle().toStdString(), "VOKA Tarvik-Belo");
    EXPECT_EQ(child<QGroupBox>(*g, "gbBar")->title().toStdString(), "Loading debug information...");
    answers.push_back(p(40));
    EXPECT_EQ(text(*g, "lbPer"), "40%");
    child<QPushButton>(*g, "btCancel")->click();
    EXPECT_FALSE(link.commandActive());
    answers.push_back(p(41));
    return !answers.back();  // a loader that ignored the answer still counts as cancelled
  });
  EXPECT_FALSE(loaded);
  EXPECT_EQ(answers, (std::vector<bool>{true, true, false}));
  // The flag was cleared by Cancel and set back to its value from before the load.
  EXPECT_TRUE(link.commandActive()) << "restored after the load";
  EXPECT_EQ(shownGauge(), nullptr);

  // Starting with the flag clear, a load that runs to 100 succeeds and leaves the flag clear, its
  // value before the load.
  link.setCommandActive(false);
  EXPECT_TRUE(LoadDebugInfoWithProgress(link, nullptr, [](const DebugInfo::ProgressFn& p) {
    return p(0) && p(100);
  }));
  EXPECT_FALSE(link.commandActive());
}

}  // namespace
}  // namespace tarvik
