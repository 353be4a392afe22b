// View > "Signals" in the IDE on the simulated emulator: offered on SIM only,
// signals added from the window's box and the editor's pop-up, followed while
// the demo runs, a double-click leading to the line that wrote, File >
// "Export as VCD...", and the window with its signals kept by the project.
#include "ide/views/windows/signals_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDockWidget>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTableWidget>
#include <QtTest/QTest>

#include "ide/build/build_controller.h"
#include "ide/build/editor/editor_manager.h"
#include "ide/build/editor/src_form.h"
#include "ide/control/main_window.h"
#include "ide/control/tests/demo_ide.h"
#include "ide/link/emulator_link.h"
#include "ide/session/command_table.h"
#include "ide/session/signal_tap.h"
#include "ide/views/view_common.h"
#include "ide/views/windows/view_windows.h"
#include "ide/workspace/ini.h"
#include "sim/inproc.h"

namespace tarvik {
namespace {

class SignalsTest : public testing::DemoIde {
 protected:
  void SetUp() override {
    SetSignalTap(std::make_shared<EngineSignalTap<korsim::Engine>>(&korsim::simEngine));
    DemoIde::SetUp();
  }
  void TearDown() override {
    DemoIde::TearDown();
    SetSignalTap(nullptr);
  }
  // Runs the demo a while (the window follows it), then stops it.
  void runAWhile() {
    w->Command(cmd::kRun);
    ASSERT_GE(w->session.state, FreeRunning);
    QTest::qWait(600);
    w->Command(cmd::kStop);
    ASSERT_EQ(w->session.debugState(), DebugState::Halted);
  }
  std::vector<std::string> rowTexts() {
    std::vector<std::string> r;
    if (SignalsWindow* sw = w->signalsWindow())
      for (const auto& t : sw->model().traces()) r.push_back(t.text);
    return r;
  }
  std::size_t changesOf(int row) {
    return w->signalsWindow()->model().traces().at(static_cast<std::size_t>(row)).changes.size();
  }
};

TEST_F(SignalsTest, OfferedOnTheSimulatedEmulatorOnlyWithTheReasonElsewhere) {
  openDemo();
  QAction* item = w->action(cmd::kSignals);
  ASSERT_NE(item, nullptr);
  const struct {
    const char* port;
    bool tap;
    bool on;
  } cases[] = {{"SIM", true, true}, {"COM1", true, false}, {"USB", true, false}, {"SIM", false, false}};
  for (const auto& c : cases) {
    SetSignalTap(c.tap ? std::make_shared<EngineSignalTap<korsim::Engine>>(&korsim::simEngine) : nullptr);
    link.portSettings.portName = c.port;
    w->SetDebugState(DebugState::Online);
    EXPECT_EQ(item->isEnabled(), c.on) << c.port << " tap " << c.tap;
    EXPECT_EQ(item->toolTip().contains("simulated emulator"), !c.on) << c.port;
    // A key that reaches the disabled item opens nothing.
    w->Command(cmd::kSignals);
    EXPECT_EQ(w->signalsDock() != nullptr, c.on) << c.port;
    if (w->signalsDock()) w->signalsDock()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(item->isChecked());
  }
  // Nothing recorded: nothing to export.
  EXPECT_FALSE(w->action(cmd::kExportVcd)->isEnabled());
}

TEST_F(SignalsTest, SignalsAddedRecordTheRunningDemoLeadToTheirLinesAndExport) {
  startBuilt();
  w->Command(cmd::kSignals);
  SignalsWindow* sw = w->signalsWindow();
  ASSERT_NE(sw, nullptr);
  EXPECT_TRUE(w->action(cmd::kSignals)->isChecked());
  EXPECT_EQ(w->dockWidgetArea(w->signalsDock()), Qt::BottomDockWidgetArea);
  // Opened from the menu to add a signal: the keys go to its box, not the editor.
  w->activateWindow();
  w->Command(cmd::kSignals);
  EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == sw->addBox(); }, 1000));

  // The box: typed and Return.
  QTest::keyClicks(sw->addBox(), "LED_PORT.0");
  QTest::keyClick(sw->addBox(), Qt::Key_Return);
  EXPECT_EQ(rowTexts(), std::vector<std::string>{"LED_PORT.0"});
  // A text that names nothing stays in the box and says why.
  QTest::keyClicks(sw->addBox(), "NO_SUCH");
  QTest::keyClick(sw->addBox(), Qt::Key_Return);
  EXPECT_TRUE(QTest::qWaitFor([&] { return sw->addBox()->text() == "NO_SUCH"; }, 1000));
  EXPECT_TRUE(sw->statusLabel()->text().startsWith("NO_SUCH: ")) << sw->statusLabel()->text().toStdString();
  sw->addBox()->clear();

  // The editor's pop-up on the name under the caret.
  editor::TSrcFormF* f = form(mainSrc);
  ASSERT_NE(f, nullptr);
  f->NewEdit->setCursorPosition(13, 22);  // ld LED_PORT, r5
  QAction* fromEditor = f->PopupMenu1->findChild<QAction*>("AddToSignals1");
  ASSERT_NE(fromEditor, nullptr);
  emit f->PopupMenu1->aboutToShow();
  ASSERT_TRUE(fromEditor->isEnabled());
  fromEditor->trigger();
  EXPECT_EQ(rowTexts(), (std::vector<std::string>{"LED_PORT.0", "LED_PORT"}));

  // The window follows the run, not only its stop.
  w->Command(cmd::kRun);
  ASSERT_TRUE(QTest::qWaitFor([&] { return sw->model().rows() == 2 && changesOf(1) > 2; }, 5000))
      << "no changes while running";
  w->Command(cmd::kStop);
  ASSERT_EQ(w->session.debugState(), DebugState::Halted);
  const std::size_t atStop = changesOf(1);
  EXPECT_GT(changesOf(0), 1u);
  EXPECT_TRUE(w->action(cmd::kExportVcd)->isEnabled());

  // A double-click on an edge leads to the line that wrote it.
  const auto& last = sw->model().traces()[1].changes.back();
  ASSERT_NE(last.pc, kSignalDebuggerWrite);
  f->NewEdit->setCursorPosition(0, 0);
  emit sw->jumpRequested(last.pc);
  EXPECT_TRUE(EqualsNoCase(w->editors().activeEditorFile(), mainSrc));
  EXPECT_EQ(w->editors().activeEditorCaretLine(), 13);

  // File > Export as VCD: the name without suffix gets ".vcd".
  prompts.expectSaveFile(dir + "/demo/leds");
  w->Command(cmd::kExportVcd);
  const std::string vcd = testing::ReadText(dir + "/demo/leds.vcd");
  EXPECT_NE(vcd.find("$timescale"), std::string::npos);
  EXPECT_NE(vcd.find("LED_PORT"), std::string::npos);
  EXPECT_TRUE(sw->statusLabel()->text().contains("leds.vcd"));
  // A place that cannot be written says so in a box.
  prompts.expectSaveFile(dir + "/no/such/dir/x.vcd").expectMessage();
  w->Command(cmd::kExportVcd);
  ASSERT_FALSE(prompts.calls.empty());
  EXPECT_EQ(prompts.calls.back().kind, ScriptedPrompts::Kind::Message);

  // Removing a row drops its signal; the session's end keeps the traces in sight.
  emit sw->removeRequested(0);
  EXPECT_EQ(rowTexts(), std::vector<std::string>{"LED_PORT"});
  w->Command(cmd::kStopDebugging);
  EXPECT_EQ(rowTexts(), std::vector<std::string>{"LED_PORT"});
  EXPECT_GE(changesOf(0), atStop);
  EXPECT_TRUE(w->action(cmd::kExportVcd)->isEnabled());
}

TEST_F(SignalsTest, TheProjectKeepsTheWindowItsLayoutAndItsSignals) {
  startBuilt();
  ASSERT_TRUE(w->AddSignal("LED_PORT"));
  ASSERT_TRUE(w->AddSignal("LED_PORT.7"));
  SignalsWindow* sw = w->signalsWindow();
  ASSERT_NE(sw, nullptr);
  w->DockView(w->signalsDock(), kDockRight);
  runAWhile();
  sw->setNameColumnWidth(201);
  w->Command(cmd::kStopDebugging);
  const QString layout = sw->layoutState();
  w->CloseProject();
  EXPECT_EQ(w->signalsDock(), nullptr);
  EXPECT_FALSE(w->action(cmd::kExportVcd)->isEnabled());

  IniFile pjt;
  ASSERT_TRUE(pjt.Load(dir + "/demo/demo.pjt"));
  EXPECT_EQ(pjt.GetInt("Signals", "Window", 0), kDockRight);
  EXPECT_EQ(pjt.Get("Signals", "Signal0").value_or(""), "LED_PORT");
  EXPECT_EQ(pjt.Get("Signals", "Signal1").value_or(""), "LED_PORT.7");
  EXPECT_EQ(pjt.Get("Signals", "Layout").value_or(""), layout.toStdString());

  // Opened again, the next session brings the window back where it was,
  // with its signals and layout.
  openDemo();
  EXPECT_EQ(w->signalsDock(), nullptr);
  w->Command(cmd::kStartDebugging);
  ASSERT_TRUE(w->session.debugActive);
  ASSERT_NE(w->signalsWindow(), nullptr);
  EXPECT_EQ(w->dockWidgetArea(w->signalsDock()), Qt::RightDockWidgetArea);
  EXPECT_EQ(rowTexts(), (std::vector<std::string>{"LED_PORT", "LED_PORT.7"}));
  EXPECT_EQ(w->signalsWindow()->nameColumnWidth(), 201);
  runAWhile();
  EXPECT_GT(changesOf(0), 1u);

  // Closed by the user, it stays closed next time, its signals still kept.
  w->signalsDock()->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  w->Command(cmd::kStopDebugging);
  w->CloseProject();
  ASSERT_TRUE(pjt.Load(dir + "/demo/demo.pjt"));
  EXPECT_EQ(pjt.GetInt("Signals", "Window", -1), 0);
  EXPECT_EQ(pjt.GetInt("Signals", "Count", 0), 2);
  openDemo();
  w->Command(cmd::kStartDebugging);
  EXPECT_EQ(w->signalsDock(), nullptr);
}

// "Add to Signals" of the register and watch windows' pop-ups records the
// clicked register, or the watch entry of the clicked column.
TEST_F(SignalsTest, TheRegisterAndWatchPopupsAddWhatIsClicked) {
  startBuilt();
  auto addFrom = [&](ViewKind kind, int row, int column) {
    ViewDock* dock = w->views()->windows.window(kind);
    EXPECT_NE(dock, nullptr);
    if (!dock) return;
    QTableWidget* list = dock->list();
    list->setCurrentCell(row, column);
    QAction* add = nullptr;
    QMenu* menu = nullptr;
    for (QMenu* m : list->findChildren<QMenu*>())
      if (QAction* a = m->findChild<QAction*>("AddToSignals")) add = a, menu = m;
    ASSERT_NE(add, nullptr);
    emit menu->aboutToShow();
    EXPECT_TRUE(add->isVisible());
    ASSERT_TRUE(add->isEnabled());
    add->trigger();
  };

  w->Command(cmd::kSystemRegisters);
  ViewDock* system = w->views()->windows.window(ViewKind::System);
  ASSERT_NE(system, nullptr);
  ASSERT_GT(system->list()->rowCount(), 0);
  const std::string name = system->list()->item(0, 0)->text().toStdString();
  addFrom(ViewKind::System, 0, 0);
  ASSERT_NE(w->signalsWindow(), nullptr);
  EXPECT_EQ(rowTexts(), std::vector<std::string>{name}) << w->signalsWindow()->statusLabel()->text().toStdString();

  // The watch's items are its columns after the PC.
  ASSERT_NO_FATAL_FAILURE(watchLedPort());
  addFrom(ViewKind::Watch, 0, 1);
  EXPECT_EQ(rowTexts(), (std::vector<std::string>{name, "LED_PORT"}))
      << w->signalsWindow()->statusLabel()->text().toStdString();
}

}  // namespace
}  // namespace tarvik
