// Debug > "Step Back", "Run Back" and "Last Write..." in the IDE on the demo:
// offered while halted on the simulated emulator only, moving the session to
// an earlier stop that the register bar and the editor then show.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QSpinBox>
#include <QTableWidget>
#include <QToolButton>
#include <QStatusBar>
#include <QtTest/QTest>

#include "ide/build/build_controller.h"
#include "ide/build/editor/editor_manager.h"
#include "ide/control/envir_dialog.h"
#include "ide/control/main_window.h"
#include "ide/control/tests/demo_ide.h"
#include "ide/link/emulator_link.h"
#include "ide/session/command_table.h"
#include "ide/session/startup.h"
#include "ide/session/history_tap.h"
#include "ide/views/memory_view.h"
#include "ide/views/view_common.h"
#include "ide/views/watch_view.h"
#include "ide/views/windows/view_windows.h"
#include "ide/workspace/ini.h"
#include "sim/inproc.h"

namespace tarvik {
namespace {

constexpr const char* kBackItems[] = {cmd::kStepBack, cmd::kRunBack, cmd::kLastWrite, cmd::kStepBackLine};

class TimeTravelTest : public testing::DemoIde {
 protected:
  void SetUp() override {
    SetHistoryTap(std::make_shared<EngineHistoryTap<korsim::Engine>>(&korsim::simEngine));
    DemoIde::SetUp();
  }
  void TearDown() override {
    DemoIde::TearDown();
    SetHistoryTap(nullptr);
  }
  int line() { return w->editors().currentLineIndex(); }
  std::uint64_t behind() {
    const auto past = w->debugger().Past();
    return past ? past->behind() : 0;
  }
  QLabel* pastLabel() { return w->findChild<QLabel*>("PastPanel"); }
  // Steps over until the editor's current line is `line0` (0-based).
  void stepOverTo(int line0) {
    for (int i = 0; i < 20 && line() != line0; ++i) w->Command(cmd::kStepOver);
    ASSERT_EQ(line(), line0);
  }
  // The memory window's cell that names `place` ("[00BFH]"): the window
  // opens and shows, of its spaces, the one that holds it.
  void findCell(const std::string& place, int* row, int* cell) {
    w->Command(cmd::kMemory);
    MemoryView& m = w->views()->models.memory;
    const std::vector<std::string> spaces = m.spaces();
    for (const std::string& space : spaces) {
      m.SelectSpace(space);
      const std::string start = place.substr(1, place.size() - 3);
      m.EnterStartAddress(start.substr(0, start.size() - 1) + "0");
      w->views()->windows.Sync(ViewKind::Memory);
      for (int r = 0; r < static_cast<int>(m.rows().size()); ++r)
        for (int c = 0; c < static_cast<int>(m.rows()[static_cast<std::size_t>(r)].cells.size()); ++c)
          if (m.CellSignal(r, c) == place) {
            *row = r, *cell = c;
            return;
          }
    }
  }
  // A view's pop-up item by object name, as the pop-up shows it.
  static QAction* popupItem(QTableWidget* list, const char* name) {
    for (QMenu* m : list->findChildren<QMenu*>())
      if (QAction* a = m->findChild<QAction*>(name)) {
        emit m->aboutToShow();
        return a;
      }
    return nullptr;
  }
  std::string pcPanel() { return w->views()->registerBarWidget()->panel(0)->text().toStdString(); }
  static std::string pcText(std::uint32_t pc) {
    char t[16];
    std::snprintf(t, sizeof t, "PC:%04X", pc);
    return t;
  }
};

TEST_F(TimeTravelTest, OfferedWhileHaltedOnTheSimulatedEmulatorOnlyWithTheReasonElsewhere) {
  openDemo();
  const struct {
    const char* port;
    bool tap;
    DebugState state;
    bool on;
  } cases[] = {{"SIM", true, DebugState::Halted, true},
               {"COM1", true, DebugState::Halted, false},
               {"USB", true, DebugState::Halted, false},
               {"SIM", false, DebugState::Halted, false},
               {"SIM", true, DebugState::Online, false}};
  for (const auto& c : cases) {
    SetHistoryTap(c.tap ? std::make_shared<EngineHistoryTap<korsim::Engine>>(&korsim::simEngine) : nullptr);
    link.portSettings.portName = c.port;
    w->SetDebugState(c.state);
    for (const char* item : kBackItems) {
      QAction* a = w->action(item);
      ASSERT_NE(a, nullptr) << item;
      EXPECT_EQ(a->isEnabled(), c.on) << item << " " << c.port << " tap " << c.tap;
      if (c.state == DebugState::Halted)
        EXPECT_EQ(a->toolTip().contains("simulated emulator"), !c.on) << item << " " << c.port;
    }
  }
}

TEST_F(TimeTravelTest, TheDefaultKeysCollideWithNoOtherItem) {
  for (int scheme : {int{kSchemeTarvik}, int{kSchemeVsCode}})
    for (const char* item : kBackItems) {
      const std::int32_t k = KeyIn(*FindCommand(item), scheme);
      ASSERT_NE(k, 0) << item;
      for (const CommandEntry& e : Commands())
        if (e.id != std::string(item)) EXPECT_NE(KeyIn(e, scheme), k) << item << " and " << e.id;
    }
}

TEST_F(TimeTravelTest, StepBackShowsTheEarlierStopAndARefusalGoesToTheStatusBar) {
  startBuilt();
  w->Command(cmd::kStep);
  const std::uint32_t first = w->session.currentPC;
  w->Command(cmd::kStep);
  ASSERT_NE(w->session.currentPC, first);
  w->Command(cmd::kStepBack);
  EXPECT_EQ(w->session.debugState(), DebugState::Halted);
  EXPECT_EQ(w->session.currentPC, first);
  EXPECT_EQ(pcPanel(), pcText(first));
  EXPECT_TRUE(w->statusBar()->currentMessage().isEmpty());

  // Nothing before wrote it: refused, the reason in the status bar and no
  // box (the scripted prompts fail on any); the session stays where it was.
  w->LastWrite("R15");
  EXPECT_FALSE(w->statusBar()->currentMessage().isEmpty());
  EXPECT_EQ(w->session.debugState(), DebugState::Halted);
  EXPECT_EQ(w->session.currentPC, first);
  EXPECT_EQ(pcPanel(), pcText(first));
}

TEST_F(TimeTravelTest, LastWriteOfThePortLandsOnTheInstructionThatWroteIt) {
  startBuilt();
  w->Command(cmd::kRun);
  QTest::qWait(300);
  w->Command(cmd::kStop);
  ASSERT_EQ(w->session.debugState(), DebugState::Halted);
  prompts.expectInput("LED_PORT");
  w->Command(cmd::kLastWrite);
  EXPECT_EQ(w->session.debugState(), DebugState::Halted);
  EXPECT_TRUE(EqualsNoCase(w->editors().activeEditorFile(), mainSrc)) << w->editors().activeEditorFile();
  EXPECT_EQ(w->editors().currentLineIndex(), 13);  // "ld LED_PORT, r5"
  EXPECT_EQ(pcPanel(), pcText(w->session.currentPC));
}

TEST_F(TimeTravelTest, StepBackLineFollowsStepBackInTheMenuAndTheToolBarOffersTheThree) {
  openDemo();
  QMenu* debug = w->findChild<QMenu*>(cmd::kDebugMenu);
  ASSERT_NE(debug, nullptr);
  const QList<QAction*> items = debug->actions();
  EXPECT_EQ(items.indexOf(w->action(cmd::kStepBackLine)), items.indexOf(w->action(cmd::kStepBack)) + 1);

  const struct {
    const char* id;
    const char* button;
    const char* tip;
  } buttons[] = {{cmd::kStepBack, "btStepBack", "Step Back (Ctrl+Shift+F7)"},
                 {cmd::kStepBackLine, "btStepBackLine", "Step Back Line (Ctrl+Shift+F11)"},
                 {cmd::kRunBack, "btRunBack", "Run Back (Ctrl+Shift+F6)"}};
  // On SIM, halted; then with no past kept (0 MB), which the tip says.
  for (int mb : {256, 0}) {
    w->env.historyMB = mb;
    w->SetDebugState(DebugState::Halted);
    for (const auto& b : buttons) {
      auto* button = w->findChild<QToolButton*>(b.button);
      ASSERT_NE(button, nullptr) << b.button;
      EXPECT_EQ(button->defaultAction(), w->action(b.id)) << b.button;
      EXPECT_FALSE(button->icon().isNull()) << b.button;
      EXPECT_EQ(button->isEnabled(), mb > 0) << b.button;
      EXPECT_EQ(button->toolTip().toStdString(),
                mb > 0 ? std::string(b.tip) : std::string(b.tip) + ": No past is kept: the Environment's history on SIM is 0 MB")
          << b.button;
    }
  }
}

TEST_F(TimeTravelTest, StepBackLineUndoesTheCalledRoutineWhole) {
  startBuilt();
  stepOverTo(12);  // loop: call next_pattern
  const std::uint32_t call = w->session.currentPC;
  w->Command(cmd::kStepOver);
  ASSERT_EQ(line(), 13);
  w->Command(cmd::kStepBackLine);
  EXPECT_EQ(w->session.debugState(), DebugState::Halted);
  EXPECT_TRUE(EqualsNoCase(w->editors().activeEditorFile(), mainSrc)) << w->editors().activeEditorFile();
  EXPECT_EQ(line(), 12);
  EXPECT_EQ(w->session.currentPC, call);
  EXPECT_EQ(pcPanel(), pcText(call));
  EXPECT_GT(behind(), 2u) << "the call, the routine and its return are undone";
}

TEST_F(TimeTravelTest, RunBackStopsAtTheEarlierStopOfTheBreakPoint) {
  startBuilt();
  editor::TSrcFormF* f = form(mainSrc);
  ASSERT_NE(f, nullptr);
  w->editors().gutterClick(f, 13, f->gutterWidth() - 22);  // ld LED_PORT, r5
  ASSERT_EQ(w->debugger().flags.size(), 1u);
  w->Command(cmd::kCodeBreakpointRun);
  ASSERT_EQ(w->session.debugState(), DebugState::Halted);
  ASSERT_EQ(line(), 13);
  const std::uint64_t first = w->debugger().Past()->position;
  w->Command(cmd::kCodeBreakpointRun);
  ASSERT_EQ(line(), 13);
  ASSERT_GT(w->debugger().Past()->position, first);

  w->Command(cmd::kRunBack);
  EXPECT_EQ(w->session.debugState(), DebugState::Halted);
  EXPECT_EQ(line(), 13);
  EXPECT_EQ(w->debugger().Past()->position, first);
  EXPECT_EQ(pcPanel(), pcText(w->session.currentPC));
}

TEST_F(TimeTravelTest, TheStatusBarSaysHowFarBehindThePresentTheTargetIs) {
  startBuilt();
  QLabel* label = pastLabel();
  ASSERT_NE(label, nullptr);
  for (int i = 0; i < 3; ++i) w->Command(cmd::kStep);
  EXPECT_TRUE(label->isHidden()) << "at the present";
  w->Command(cmd::kStepBack);
  w->Command(cmd::kStepBack);
  EXPECT_FALSE(label->isHidden());
  EXPECT_EQ(label->text().toStdString(), "Past: 2 instructions before now");
  // The history began at the session's first stop, three steps before now.
  EXPECT_EQ(label->toolTip().toStdString(), "The earliest point kept: 3 instructions before now");
  w->Command(cmd::kStep);
  EXPECT_EQ(label->text().toStdString(), "Past: 1 instructions before now");
  w->Command(cmd::kStep);
  EXPECT_EQ(behind(), 0u);
  EXPECT_TRUE(label->isHidden()) << "back at the present";

  w->Command(cmd::kStepBack);
  ASSERT_FALSE(label->isHidden());
  link.portSettings.portName = "COM1";
  w->SetDebugState(DebugState::Halted);
  EXPECT_TRUE(label->isHidden()) << "off SIM";
  link.portSettings.portName = "SIM";
  w->SetDebugState(DebugState::Halted);
  EXPECT_FALSE(label->isHidden());
}

// A new session keeps its own past: started again after going back, it asks
// nothing while it starts and shows no past it did not live.
TEST_F(TimeTravelTest, ANewSessionDoesNotInheritThePast) {
  startBuilt();
  for (int i = 0; i < 3; ++i) w->Command(cmd::kStep);
  w->Command(cmd::kStepBack);
  ASSERT_GT(behind(), 0u);
  w->Command("StopDebugging1");
  ASSERT_FALSE(w->session.debugActive);
  w->Command(cmd::kStartDebugging);  // the fixture fails on any question
  ASSERT_TRUE(w->session.debugActive);
  EXPECT_EQ(behind(), 0u);
  EXPECT_TRUE(pastLabel()->isHidden());
  w->Command(cmd::kStep);
  w->Command(cmd::kStepBack);
  w->Command(cmd::kStepBack);
  EXPECT_EQ(behind(), 1u) << "back no further than the new session's first stop";
}

// A register written in the past asks first: No leaves it and the recorded
// future, Yes writes it and forgets that future.
TEST_F(TimeTravelTest, ChangingARegisterInThePastAsksFirst) {
  startBuilt();
  stepOverTo(13);  // the call left its return address at BEH..BFH
  w->Command(cmd::kStep);
  w->Command(cmd::kStep);
  w->Command(cmd::kStepBack);
  const std::uint64_t future = behind();
  ASSERT_GT(future, 0u);
  const RegisterEntry* cell = nullptr;
  for (const RegisterGroup& g : w->device().groups)
    for (const RegisterEntry& e : g.entries)
      if (e.address == 0xBF && e.readPage && e.writePage) cell = &e;
  ASSERT_NE(cell, nullptr);
  const ActiveScope exchanging(link);  // as the views exchange with the emulator
  const int before = link.ReadRegister(cell->readPage, 0xBF).value_or(-1);
  ASSERT_GE(before, 0);
  const std::uint8_t other = static_cast<std::uint8_t>(before ^ 0x5A);

  prompts.expectMessage(PromptAnswer::No);
  EXPECT_FALSE(link.WriteRegister(cell->writePage, 0xBF, other));
  ASSERT_FALSE(prompts.calls.empty());
  EXPECT_EQ(prompts.calls.back().text,
            "Changing the past discards the " + std::to_string(future) + " instructions recorded after this point. Go on?");
  EXPECT_EQ(link.ReadRegister(cell->readPage, 0xBF).value_or(-1), before);
  EXPECT_EQ(behind(), future);
  EXPECT_FALSE(pastLabel()->isHidden());

  prompts.expectMessage(PromptAnswer::Yes);
  EXPECT_TRUE(link.WriteRegister(cell->writePage, 0xBF, other));
  EXPECT_EQ(link.ReadRegister(cell->readPage, 0xBF).value_or(-1), other);
  EXPECT_EQ(behind(), 0u);
  EXPECT_TRUE(pastLabel()->isHidden()) << "the future is gone: the present";
}

// The watch window's and the memory window's "Last Write" land where the
// Debug menu's does for the same place.
TEST_F(TimeTravelTest, ThePopupsLastWriteLandsWhereTheMenusDoes) {
  startBuilt();
  w->Command(cmd::kRun);
  QTest::qWait(300);
  w->Command(cmd::kStop);
  ASSERT_EQ(w->session.debugState(), DebugState::Halted);
  const std::uint64_t present = w->debugger().Past()->position;
  auto viaMenu = [&](const std::string& what) {
    prompts.expectInput(what);
    w->Command(cmd::kLastWrite);
    const std::uint64_t at = w->debugger().Past()->position;
    w->Command(cmd::kStep);  // back to the present, step by step
    while (behind() > 0) w->Command(cmd::kStep);
    EXPECT_EQ(w->debugger().Past()->position, present);
    return at;
  };
  const std::uint64_t port = viaMenu("LED_PORT");
  const std::uint64_t stack = viaMenu("[0BFH]");  // the call's return address
  ASSERT_NE(port, present);

  // Watch: the entry of the clicked column.
  ASSERT_NO_FATAL_FAILURE(watchLedPort());
  QTableWidget* watch = w->views()->windows.window(ViewKind::Watch)->list();
  watch->setCurrentCell(0, 1);
  QAction* fromWatch = popupItem(watch, "LastWrite");
  ASSERT_NE(fromWatch, nullptr);
  EXPECT_TRUE(fromWatch->isVisible());
  ASSERT_TRUE(fromWatch->isEnabled());
  fromWatch->trigger();
  EXPECT_EQ(w->debugger().Past()->position, port);
  EXPECT_EQ(line(), 13);
  // The PC column names nothing.
  watch->setCurrentCell(0, 0);
  EXPECT_FALSE(popupItem(watch, "LastWrite")->isEnabled());

  // Memory: the clicked cell.
  int row = -1, cell = -1;
  findCell("[00BFH]", &row, &cell);
  ASSERT_GE(row, 0);
  QTableWidget* memory = w->views()->windows.window(ViewKind::Memory)->list();
  memory->setCurrentCell(row, cell + 1);
  QAction* fromMemory = popupItem(memory, "LastWrite");
  ASSERT_NE(fromMemory, nullptr);
  ASSERT_TRUE(fromMemory->isEnabled());
  fromMemory->trigger();
  EXPECT_EQ(w->debugger().Past()->position, stack);

  // Disabled with the menu's item (off SIM).
  link.portSettings.portName = "COM1";
  w->SetDebugState(DebugState::Halted);
  EXPECT_FALSE(popupItem(memory, "LastWrite")->isEnabled());
  link.portSettings.portName = "SIM";
}

// The Environment's Time Travel field: kept in the settings, and a budget of
// none keeps no past (the items say why they are off).
TEST_F(TimeTravelTest, AHistoryBudgetOfNoneKeepsNoPast) {
  openDemo();
  {
    TEnvirF dlg(*w);
    auto* budget = dlg.findChild<QSpinBox*>("spHistoryMB");
    ASSERT_NE(budget, nullptr);
    EXPECT_EQ(budget->value(), 256);
    EXPECT_EQ(budget->minimum(), 0);
    EXPECT_EQ(budget->maximum(), 4096);
    budget->setValue(0);
    dlg.btOkClick();
  }
  EXPECT_EQ(w->env.historyMB, 0);
  std::string saved = testing::ReadText(dir + "/config/voka.env");
  std::erase(saved, '\r');
  EXPECT_NE(saved.find("[Time Travel]\nHistoryMB=0\n"), std::string::npos) << saved;

  startBuilt();
  EXPECT_FALSE(CurrentHistoryTap()->enabled());
  for (const char* item : kBackItems) {
    EXPECT_FALSE(w->action(item)->isEnabled()) << item;
    EXPECT_TRUE(w->action(item)->toolTip().contains("0 MB")) << item;
  }
  EXPECT_TRUE(pastLabel()->isHidden());
}

}  // namespace
}  // namespace tarvik
