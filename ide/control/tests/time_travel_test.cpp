// Debug > "Step Back", "Run Back" and "Last Write..." in the IDE on the demo:
// offered while halted on the simulated emulator only, moving the session to
// an earlier stop that the register bar and the editor then show.
#include <gtest/gtest.h>

#include <QAction>
#include <QStatusBar>
#include <QtTest/QTest>

#include "ide/build/build_controller.h"
#include "ide/build/editor/editor_manager.h"
#include "ide/control/main_window.h"
#include "ide/control/tests/demo_ide.h"
#include "ide/link/emulator_link.h"
#include "ide/session/command_table.h"
#include "ide/session/history_tap.h"
#include "ide/views/view_common.h"
#include "ide/views/windows/view_windows.h"
#include "ide/workspace/ini.h"
#include "sim/inproc.h"

namespace tarvik {
namespace {

constexpr const char* kBackItems[] = {cmd::kStepBack, cmd::kRunBack, cmd::kLastWrite};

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
  void startBuilt() {
    openDemo();
    w->Command(cmd::kBuildAll);
    ASSERT_FALSE(w->build().buildFailed());
    w->Command(cmd::kStartDebugging);
    ASSERT_TRUE(w->session.debugActive);
    ASSERT_EQ(w->session.debugState(), DebugState::Halted);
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

}  // namespace
}  // namespace tarvik
