// A whole debug session in the IDE on the simulated emulator, driven as a user
// would through the menu items, the editor's gutter and the windows: the demo
// project opened, built with Build All, debugged, and ended.
#include <gtest/gtest.h>

#include <QStatusBar>
#include <QToolButton>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDockWidget>
#include <QLabel>
#include <QRadioButton>
#include <QMdiArea>
#include <QTableWidget>
#include <QTimer>
#include <QtTest/QTest>
#include <Qsci/qsciscintilla.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "ide/build/build_controller.h"
#include "ide/build/build_window.h"
#include "ide/build/error_window.h"
#include "ide/build/editor/asm_lexer.h"
#include "ide/build/editor/editor_manager.h"
#include "ide/build/editor/src_form.h"
#include "ide/control/dialogs/flag_list_window.h"
#include "ide/control/dialogs/timer_run_window.h"
#include "ide/control/envir_dialog.h"
#include "ide/control/main_window.h"
#include "ide/control/tests/demo_ide.h"
#include "ide/link/emulator_link.h"
#include "ide/session/debugger.h"
#include "ide/views/windows/view_windows.h"
#include "ide/project_windows/project_windows.h"
#include "platform/event_loop_waiter.h"
#include "platform/qt_prompts.h"
#include "ide/prompts/scripted_prompts.h"
#include "platform/tests/qt_app.h"
#include "sim/inproc.h"
#include "sim/inproc_usb.h"

namespace fs = std::filesystem;

namespace tarvik {
namespace {

class DebugSessionTest : public testing::DemoIde {
 protected:
  // The demo opened and built with Build All.
  void openBuilt() {
  ASSERT_TRUE(w->OpenProject(dir + "/demo/demo.pjt"));
  w->EnableProjectCommands(w->session.projectOpen);
  ASSERT_GE(w->project.sources.size(), 2u);
  mainSrc = w->project.sources[0].path;
  utilSrc = w->project.sources[1].path;
  w->Command("BuildAll1");
  ASSERT_FALSE(w->build().buildFailed());
  }
  // The editor of main.src, opened when it is not.
  editor::TSrcFormF* mainForm() {
    w->editors().OpenSourceWindow(mainSrc);
    return w->editors().find(mainSrc);
  }
  // A click into the break-point (or trigger/stop) column of the gutter.
  void clickGutter(int line, bool breakColumn) {
    editor::TSrcFormF* f = mainForm();
    ASSERT_NE(f, nullptr);
    const int x = breakColumn ? f->gutterWidth() - 22 : f->gutterWidth() - 7;
    w->editors().gutterClick(f, line, x);
  }
  void expectHaltedAt(const char* what, std::uint32_t pc, int line0) {
    EXPECT_EQ(w->session.debugState(), DebugState::Halted) << what;
    EXPECT_EQ(w->session.currentPC, pc) << what;
    EXPECT_FALSE(link.commandActive()) << what;
    EXPECT_EQ(w->StatusPanel(3), "Ready") << what;
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << what << ": busy cursor left";
    // The editor marks the current line, and the register bar shows the PC.
    EXPECT_TRUE(EqualsNoCase(w->editors().activeEditorFile(), mainSrc) ||
                EqualsNoCase(w->editors().activeEditorFile(), utilSrc)) << what;
    if (line0 >= 0) {
      EXPECT_EQ(w->editors().currentLineIndex(), line0) << what;
    }
    char pcText[16];
    std::snprintf(pcText, sizeof pcText, "PC:%04X", pc);
    EXPECT_EQ(w->views()->registerBarWidget()->panel(0)->text().toStdString(), pcText) << what;
  }

};

TEST_F(DebugSessionTest, ABuildAndADebugSessionThroughTheMenusAndTheGutter) {
  ASSERT_TRUE(w->OpenProject(dir + "/demo/demo.pjt"));
  w->EnableProjectCommands(w->session.projectOpen);
  ASSERT_GE(w->project.sources.size(), 2u);
  mainSrc = w->project.sources[0].path;
  utilSrc = w->project.sources[1].path;
  ASSERT_NE(w->projectWindows().projectWindow(), nullptr) << "the project window opens with the project";

  // Start Debugging is refused while the build failed, and Build All clears it.
  w->Command("BuildAll1");
  ASSERT_FALSE(w->build().buildFailed());
  ASSERT_TRUE(fs::exists(w->project.HexPath()));
  EXPECT_TRUE(w->action("StartDebugging1")->isEnabled());

  // A break point set before the session becomes a flag when it starts.
  clickGutter(12, true);  // loop: call next_pattern
  auto marks = w->editors().editorMarks();
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks[0].breakLines, std::vector<int>{12});

  w->Command("StartDebugging1");
  ASSERT_TRUE(w->session.debugActive);
  expectHaltedAt("Start Debugging", 0x20, 10);
  ASSERT_EQ(w->debugger().flags.size(), 1u);
  EXPECT_EQ(w->debugger().flags[0].address, 0x24u);
  EXPECT_FALSE(w->action("BuildAll1")->isEnabled()) << "no build during a session";

  w->Command("Step1");
  expectHaltedAt("Single Step", 0x22, 11);

  // The views open from the View menu and fill at once.
  w->Command("Memory1");
  w->Command("WorkingRegisters1");
  EXPECT_TRUE(w->action("Memory1")->isChecked());
  ASSERT_NE(w->views()->windows.window(ViewKind::Memory), nullptr);
  ASSERT_FALSE(w->views()->models.memory.rows().empty());
  EXPECT_EQ(w->views()->models.memory.rows()[0].cells.size(), 16u);
  // A watch item: R4 and R5 of the working registers, one row per stop.
  {
    AddRegisterDialog add(w->views()->windows.context());
    ASSERT_FALSE(add.groups.empty());
    add.SelectGroup(0);
    add.Add({4, 5});
    ASSERT_TRUE(add.Ok(w->views()->models.watch));
  }
  w->Command("Watch1");
  EXPECT_TRUE(w->action("Watch1")->isChecked());
  const size_t watchRows = w->views()->models.watch.rows().size();

  w->Command("CodeBreakpointRun1");
  expectHaltedAt("Code Breakpoint Run", 0x24, 12);
  ASSERT_EQ(w->views()->models.watch.rows().size(), watchRows + 1);
  EXPECT_EQ(w->views()->models.watch.rows().back().caption, "0024");

  w->Command("StepOver1");
  expectHaltedAt("Step Over the call", 0x27, 13);

  // Go to Cursor runs to the caret's line.
  mainForm()->NewEdit->setCursorPosition(16, 0);  // jr loop
  w->Command("GotoCursor1");
  expectHaltedAt("Go to Cursor", 0x31, 16);

  // Into next_pattern and back out with Go to Return.
  w->Command("Step1");
  expectHaltedAt("jr loop", 0x24, 12);
  w->Command("Step1");
  EXPECT_TRUE(EqualsNoCase(w->editors().activeEditorFile(), utilSrc));
  // Go to Return stops on the ret; one step returns after the call.
  w->Command("GotoReturn1");
  expectHaltedAt("Go to Return", 0x3F, 11);
  w->Command("Step1");
  expectHaltedAt("returned", 0x27, 13);

  // Stop while the target runs freely, and during Continue Single Step: the
  // event loop keeps running, so the Stop item gets through.
  w->Command("Run1");
  EXPECT_EQ(w->session.debugState(), DebugState::FreeRunning);
  QTimer::singleShot(200, w.get(), [this] { w->Command("Stop1"); });
  QTest::qWait(400);
  EXPECT_EQ(w->session.debugState(), DebugState::Halted);
  EXPECT_FALSE(link.commandActive());

  const auto started = std::chrono::steady_clock::now();
  QTimer::singleShot(500, w.get(), [this] {
    EXPECT_EQ(w->session.debugState(), DebugState::Stepping);
    w->Command("Stop1");
  });
  w->Command("Continue1");
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_LT(took, std::chrono::seconds(5)) << "Stop did not end Continue Single Step";
  EXPECT_EQ(w->session.debugState(), DebugState::Halted);
  EXPECT_EQ(w->StatusPanel(3), "Ready");

  // Trigger and stop points by the gutter's second column, then the flag list.
  clickGutter(13, false);                 // ld LED_PORT, r5: trigger
  clickGutter(16, false);
  clickGutter(16, false);                 // jr loop: trigger, then stop
  ASSERT_EQ(w->debugger().flags.size(), 3u);
  w->Command("BTSFlagList1");
  ASSERT_NE(w->flagList(), nullptr);
  EXPECT_TRUE(w->action("BTSFlagList1")->isChecked());
  const auto& rows = w->flagList()->rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].kindText, "Break");
  EXPECT_EQ(rows[0].addressText, "0024");
  EXPECT_EQ(rows[1].kindText, "Trigger");
  EXPECT_EQ(rows[2].kindText, "Stop");

  // Timer Run between the trigger and the stop point: a few measurements,
  // Pause, then Stop closes the window.
  int measured = 0;
  QTimer poll;
  poll.setInterval(50);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* tw = qobject_cast<TTimerRunF*>(QApplication::activeModalWidget());
    if (!tw) return;
    auto* list = tw->findChild<QTableWidget*>("lvTimer");
    if (!list || list->rowCount() == 0 || list->item(0, 1) == nullptr) return;
    measured = list->rowCount();
    poll.stop();
    tw->sbStopClick();
    tw->sbEndClick();
  });
  poll.start();
  QTimer::singleShot(15000, [&] {
    if (auto* tw = qobject_cast<TTimerRunF*>(QApplication::activeModalWidget())) tw->sbEndClick();
  });
  w->Command("TimerRun1");
  EXPECT_GT(measured, 0) << "no measurement in the timer-run window";
  EXPECT_EQ(w->session.debugState(), DebugState::Halted);
  EXPECT_FALSE(link.commandActive());

  // Stop during Continue Code B.P. Run, which runs to the break point again
  // and again with a second between the runs: the pause is a wait like any other.
  BreakCountDialog{1, 2}.Ok(w->debugger());
  bool wasRunning = false;
  QTimer::singleShot(1500, w.get(), [&] {
    wasRunning = w->session.debugState() != DebugState::Halted;
    w->Command("Stop1");
  });
  const auto bpStarted = std::chrono::steady_clock::now();
  w->Command("ContinueCodeBPRun1");
  EXPECT_TRUE(wasRunning) << "the run ended before Stop after " << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - bpStarted).count() << " ms, pc " << w->session.currentPC;
  EXPECT_LT(std::chrono::steady_clock::now() - bpStarted, std::chrono::seconds(4));
  EXPECT_EQ(w->session.debugState(), DebugState::Halted);
  EXPECT_FALSE(link.commandActive());
  EXPECT_EQ(w->StatusPanel(3), "Ready");

  w->Command("StopDebugging1");
  EXPECT_FALSE(w->session.debugActive);
  EXPECT_EQ(w->session.debugState(), DebugState::Online);
  EXPECT_EQ(w->StatusPanel(3), "Ready");
  EXPECT_TRUE(w->action("BuildAll1")->isEnabled());
  EXPECT_TRUE(w->views()->models.memory.rows().empty()) << "Stop Debugging clears the views";

  // The views open at the next session where they were: the project keeps them.
  const int memoryDock = w->views()->set.DockCode(ViewKind::Memory);
  EXPECT_NE(memoryDock, 0);
  w->CloseProject();
  EXPECT_FALSE(w->views()->set.IsOpen(ViewKind::Memory));
  ASSERT_TRUE(w->OpenProject(dir + "/demo/demo.pjt"));
  w->EnableProjectCommands(true);
  w->Command("StartDebugging1");
  ASSERT_TRUE(w->session.debugActive);
  EXPECT_TRUE(w->views()->set.IsOpen(ViewKind::Memory));
  EXPECT_TRUE(w->action("Memory1")->isChecked());
  EXPECT_EQ(w->views()->set.DockCode(ViewKind::Memory), memoryDock);
  EXPECT_FALSE(w->views()->models.memory.rows().empty());
}

// Break points kept with the project: written as they are set (a killed IDE
// loses none), drawn again when the project opens, and set at the next
// session start, where the run stops; one whose line holds no code is dropped
// with a notice. Without the workbench choice nothing of it is written.
TEST_F(DebugSessionTest, BreakPointsKeptWithTheProjectComeBackWhenItOpensAgain) {
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "kept" : "classic");
    w->env.workbench.keepBreakPoints = keep;
    w->ApplyWorkbench();
    openBuilt();
    const std::string kept = dir + "/demo/demo.flags";
    clickGutter(12, true);  // loop: call next_pattern
    clickGutter(3, true);   // an empty line
    QCoreApplication::processEvents();
    EXPECT_EQ(fs::exists(kept), keep);
    if (keep) EXPECT_EQ(testing::ReadText(kept), "TARVIK-FLAGS 1\nBreak 4 ./main.src\nBreak 13 ./main.src\n");
    EXPECT_EQ(testing::ReadText(dir + "/demo/demo.pjt").find("[Kept Flags]") != std::string::npos, keep);

    w->CloseProject();  // as quitting the IDE does
    ASSERT_TRUE(w->OpenProject(dir + "/demo/demo.pjt"));
    w->EnableProjectCommands(true);
    EXPECT_EQ(mainForm()->linesWithMark(kBreakPoint), (keep ? std::vector<int>{3, 12} : std::vector<int>{}));
    if (!keep) break;
    prompts.expectMessage();
    w->Command("StartDebugging1");
    ASSERT_TRUE(w->session.debugActive);
    EXPECT_EQ(prompts.calls.back().text,
              "These kept flags were dropped: their lines no longer hold code.\r\nmain.src line 4 (Break)");
    ASSERT_EQ(w->debugger().flags.size(), 1u);
    w->Command("CodeBreakpointRun1");
    expectHaltedAt("kept break point", 0x24, 12);
    QCoreApplication::processEvents();
    EXPECT_EQ(testing::ReadText(kept), "TARVIK-FLAGS 1\nBreak 13 ./main.src\n");
    w->Command("StopDebugging1");
    // The next round starts from a project without kept flags.
    w->CloseProject();
    fs::remove(kept);
    fs::copy_file(root + "/Projects/demo/demo.pjt", dir + "/demo/demo.pjt", fs::copy_options::overwrite_existing);
  }
}

// A break point follows its mark: set in a session on "ld LED_PORT, r5",
// the text edited between sessions, the rebuild question answered; the next
// session has one flag, at the mark's line, where the breakpoint run stops.
struct FlagEdit {
  const char* what;
  const char* from;  // replaced in main.src, as typing would
  const char* to;
  bool rebuild;      // "Source has been modified. Rebuild?": Yes or No
  int markLine;      // the marked statement's line (0-based) in the program that runs
  std::uint32_t address;
  int markAfter;     // its line in the edited text, once the session ended
};

void PrintTo(const FlagEdit& e, std::ostream* os) { *os << e.what; }

class FlagFollowsMark : public DebugSessionTest, public ::testing::WithParamInterface<FlagEdit> {};

TEST_P(FlagFollowsMark, OneMarkOneFlagAtTheMarksLine) {
  const FlagEdit& c = GetParam();
  openBuilt();
  w->Command("StartDebugging1");
  ASSERT_TRUE(w->session.debugActive);
  clickGutter(13, true);  // ld LED_PORT, r5
  ASSERT_EQ(w->debugger().flags.size(), 1u);
  ASSERT_EQ(w->debugger().flags[0].address, 0x27u);
  w->Command("StopDebugging1");

  type(mainSrc, c.from, c.to);
  const std::string edited = mainForm()->textBytes();
  ASSERT_EQ(w->editors().editorMarks()[0].breakLines, std::vector<int>{c.markAfter});
  prompts.expectMessage(c.rebuild ? PromptAnswer::Yes : PromptAnswer::No);
  w->Command("StartDebugging1");
  ASSERT_TRUE(w->session.debugActive);
  const auto& flags = w->debugger().flags;
  ASSERT_EQ(flags.size(), 1u) << "one mark, one flag";
  EXPECT_EQ(flags[0].lineIndex, c.markLine);
  EXPECT_EQ(flags[0].address, c.address);
  EXPECT_EQ(w->editors().editorMarks()[0].breakLines, std::vector<int>{c.markLine});
  w->Command("BTSFlagList1");
  ASSERT_NE(w->flagList(), nullptr);
  ASSERT_EQ(w->flagList()->rows().size(), 1u);
  EXPECT_EQ(w->flagList()->rows()[0].lineText, std::to_string(c.markLine + 1));
  for (int run = 0; run < 3; ++run) {
    w->Command("CodeBreakpointRun1");
    expectHaltedAt("breakpoint run", c.address, c.markLine);
  }

  // The session over, the text of the edit is back in its editor.
  w->Command("StopDebugging1");
  EXPECT_EQ(mainForm()->textBytes(), edited);
  EXPECT_EQ(w->editors().editorMarks()[0].breakLines, std::vector<int>{c.markAfter});
  if (!c.rebuild) {
    EXPECT_TRUE(mainForm()->isModified());
    EXPECT_EQ(w->StatusPanel(3),
              "The edit of main.src kept in main.$$$ is back in its editor, not saved (Undo takes it out)");
  }
}

INSTANTIATE_TEST_SUITE_P(
    EditsAndAnswers, FlagFollowsMark,
    ::testing::Values(
        FlagEdit{"CodeAboveYes", "loop:", "            ld      r6, #1\nloop:", true, 14, 0x29, 14},
        FlagEdit{"CodeAboveNo", "loop:", "            ld      r6, #1\nloop:", false, 13, 0x27, 14},
        FlagEdit{"OnTheLineYes", "LED_PORT, r5", "LED_PORT, r6", true, 13, 0x27, 13},
        FlagEdit{"OnTheLineNo", "LED_PORT, r5", "LED_PORT, r6", false, 13, 0x27, 13},
        FlagEdit{"BelowYes", "            delay   r2", "            nop\n            delay   r2", true, 13, 0x27, 13},
        FlagEdit{"BelowNo", "            delay   r2", "            nop\n            delay   r2", false, 13, 0x27, 13}),
    [](const ::testing::TestParamInfo<FlagEdit>& i) { return std::string(i.param.what); });

// Every view is right in every session of one run: the second session's
// views fill as the first's did, the memory window's space list included.
TEST_F(DebugSessionTest, EveryViewIsFilledAgainInTheNextSession) {
  openBuilt();
  w->views()->windows.askWhenWatchEmpty = false;
  const char* const items[] = {"Memory1", "WorkingRegisters1", "SystemRegisters1", "ControlRegisters1",
                               "StackRegisters1", "Disassembly1"};
  auto snapshot = [&] {
    std::vector<std::string> s;
    const ViewModels& m = w->views()->models;
    s.push_back("memory spaces " + std::to_string(m.memory.spaces().size()) + " rows " +
                std::to_string(m.memory.rows().size()) + " space " + m.memory.spaceText());
    s.push_back("working " + std::to_string(m.working.rows().size()));
    s.push_back("system " + std::to_string(m.system.rows().size()));
    s.push_back("control " + std::to_string(m.control.rows().size()));
    s.push_back("stack " + std::to_string(m.stack.rows().size()));
    s.push_back("disassembly " + std::to_string(m.disasm.rowCount()));
    auto* cb = w->views()->windows.window(ViewKind::Memory)->findChild<QComboBox*>("cbMemory");
    s.push_back("cbMemory " + std::to_string(cb ? cb->count() : -1) + " " +
                (cb ? cb->currentText().toStdString() : std::string()));
    return s;
  };
  w->Command("StartDebugging1");
  ASSERT_TRUE(w->session.debugActive);
  for (const char* item : items) w->Command(item);
  w->Command("Step1");
  const auto first = snapshot();
  EXPECT_EQ(w->views()->registerBarWidget()->panel(0)->text().toStdString(), "PC:0022");

  w->Command("StopDebugging1");
  EXPECT_TRUE(w->views()->models.memory.rows().empty());
  EXPECT_EQ(w->views()->registerBarWidget()->panel(0)->text().toStdString(), "")
      << "the register bar keeps a program counter without a session";

  w->Command("StartDebugging1");
  ASSERT_TRUE(w->session.debugActive);
  w->Command("Step1");
  EXPECT_EQ(snapshot(), first);
  for (const std::string& line : first)
    if (line.rfind("stack", 0) != 0) EXPECT_EQ(line.find(" 0"), std::string::npos) << line;  // no call yet
  // The space list is usable: another space is chosen and shown.
  auto& memory = w->views()->models.memory;
  ASSERT_GE(memory.spaces().size(), 2u);
  memory.SelectSpace(memory.spaces()[1]);
  EXPECT_EQ(memory.spaceText(), memory.spaces()[1]);
}

// The located line (white on maroon) goes when a build or a session starts;
// the build windows of one project close when another opens.
TEST_F(DebugSessionTest, LocatedLineAndBuildWindowsDoNotOutliveTheirMoment) {
  openBuilt();
  w->editors().setLocated(true);
  w->Command("BuildAll1");
  EXPECT_FALSE(w->editors().located()) << "kept through a build";
  w->editors().setLocated(true);
  w->Command("StartDebugging1");
  ASSERT_TRUE(w->session.debugActive);
  EXPECT_FALSE(w->editors().located()) << "kept into the session";
  w->Command("StopDebugging1");

  // A failed build leaves its windows open, until another project opens.
  auto buildWindows = [&] {
    int n = 0;
    for (QWidget* b : w->findChildren<TShowCompF*>())
      if (b->isVisible()) ++n;
    return n;
  };
  type(mainSrc, "loop:", "            bogus   r1\nloop:");
  w->Command("BuildAll1");
  ASSERT_TRUE(w->build().buildFailed());
  ASSERT_GT(buildWindows(), 0);
  w->CloseProject();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(buildWindows(), 0) << "the build window outlived its project";
  EXPECT_TRUE(!w->build().errorWindow() || !w->build().errorWindow()->isVisible());
}

// Performance > "Code Coverage": off by default; checked, the editors' gutter
// marks what ran after each stop, and Reset and unchecking clear the marks.
TEST_F(DebugSessionTest, CodeCoverageMarksTheGutterAfterAStopAndResetClearsThem) {
  openBuilt();
  QAction* item = w->action(cmd::kCodeCoverage);
  ASSERT_NE(item, nullptr);
  EXPECT_TRUE(item->isEnabled()) << "offered on SIM";
  EXPECT_FALSE(item->isChecked());
  w->Command(cmd::kCodeCoverage);
  EXPECT_TRUE(item->isChecked());

  auto linesWith = [&](const std::string& path, int marker) {
    std::vector<int> lines;
    editor::TSrcFormF* f = w->editors().find(path);
    if (!f) return lines;
    for (int l = f->NewEdit->markerFindNext(0, 1u << marker); l >= 0;
         l = f->NewEdit->markerFindNext(l + 1, 1u << marker))
      lines.push_back(l);
    return lines;
  };
  auto anyMarks = [&] {
    for (const std::string& p : {mainSrc, utilSrc})
      for (int m : {editor::kMarkerExecuted, editor::kMarkerNeverExecuted, editor::kMarkerOneWay})
        if (!linesWith(p, m).empty()) return true;
    return false;
  };

  clickGutter(12, true);  // loop: call next_pattern
  w->Command("StartDebugging1");
  expectHaltedAt("Start Debugging", 0x20, 10);
  EXPECT_FALSE(anyMarks()) << "nothing ran yet";

  // Once round the loop: every line of main.src with code ran, the delays'
  // loops both ways; next_pattern in util.src too.
  w->Command("CodeBreakpointRun1");
  expectHaltedAt("first break", 0x24, 12);
  EXPECT_EQ(linesWith(mainSrc, editor::kMarkerExecuted), (std::vector<int>{10, 11}));
  EXPECT_EQ(linesWith(mainSrc, editor::kMarkerNeverExecuted), (std::vector<int>{12, 13, 14, 15, 16}));
  w->Command("CodeBreakpointRun1");
  expectHaltedAt("second break", 0x24, 12);
  EXPECT_EQ(linesWith(mainSrc, editor::kMarkerExecuted), (std::vector<int>{10, 11, 12, 13, 14, 15, 16}));
  EXPECT_TRUE(linesWith(mainSrc, editor::kMarkerNeverExecuted).empty());
  EXPECT_GT(mainForm()->NewEdit->marginWidth(editor::kCoverageMargin), 0) << "the coverage column shows";
  // An editor opened after the stop gets its marks as it opens.
  ASSERT_EQ(w->editors().find(utilSrc), nullptr);
  ASSERT_NE(form(utilSrc), nullptr);
  EXPECT_EQ(linesWith(utilSrc, editor::kMarkerExecuted), (std::vector<int>{6, 7, 8, 9, 10, 11}));

  // Reset starts counting afresh: no marks until the next run.
  w->Command("Reset1");
  EXPECT_FALSE(anyMarks()) << "Reset clears the marks";
  EXPECT_EQ(mainForm()->NewEdit->marginWidth(editor::kCoverageMargin), 0);
  // A delay loop left after its first turn went one way only.
  mainForm()->NewEdit->setCursorPosition(14, 0);  // delay r2, DELAY_COUNT
  w->Command("GotoCursor1");
  w->Command("Step1");
  w->Command("Step1");
  EXPECT_EQ(linesWith(mainSrc, editor::kMarkerOneWay), std::vector<int>{14});

  // Unchecked, the marks go and stay away.
  w->Command(cmd::kCodeCoverage);
  EXPECT_FALSE(item->isChecked());
  EXPECT_FALSE(anyMarks());
  w->Command("CodeBreakpointRun1");
  EXPECT_FALSE(anyMarks());
}

TEST_F(DebugSessionTest, StartDebuggingIsRefusedAfterAFailedBuild) {
  {
    std::ifstream in(dir + "/demo/main.src");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto at = text.find("            jr      loop");
    ASSERT_NE(at, std::string::npos);
    text.insert(at, "            bogus   r1\n");
    std::ofstream(dir + "/demo/main.src") << text;
  }
  ASSERT_TRUE(w->OpenProject(dir + "/demo/demo.pjt"));
  w->EnableProjectCommands(true);
  w->Command("BuildAll1");
  ASSERT_TRUE(w->build().buildFailed());
  ASSERT_NE(w->build().errorWindow(), nullptr);
  // The build disables the item; should it be enabled all the same, the
  // window refuses before the session core is asked.
  EXPECT_FALSE(w->action("StartDebugging1")->isEnabled());
  w->Command("StartDebugging1");
  EXPECT_TRUE(prompts.calls.empty());
  w->action("StartDebugging1")->setEnabled(true);
  prompts.expectMessage();
  w->Command("StartDebugging1");
  EXPECT_FALSE(w->session.debugActive);
  EXPECT_FALSE(link.commandActive());
  ASSERT_FALSE(prompts.calls.empty());
  EXPECT_NE(prompts.calls.back().text.find("The last build failed."), std::string::npos);
}

// A failed build says so in the status bar, and the Debug items and buttons it
// disabled say why they do nothing; a clean build takes the hint away.
TEST_F(DebugSessionTest, AFailedBuildSaysWhyDebuggingIsDisabled) {
  const std::string mainSrc = dir + "/demo/main.src";
  std::string clean;
  {
    std::ifstream in(mainSrc);
    clean.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::string broken = clean;
  broken.insert(broken.find("            jr      loop"), "            bogus   r1\n");
  std::ofstream(mainSrc) << broken;
  ASSERT_TRUE(w->OpenProject(dir + "/demo/demo.pjt"));
  w->EnableProjectCommands(true);
  w->Command("BuildAll1");
  ASSERT_TRUE(w->build().buildFailed());
  const std::string hint = "Build failed: fix the errors and build again";
  EXPECT_EQ(w->StatusPanel(kCommandStatusPanel), hint);
  for (const char* n : {"StartDebugging1", "Download1", "FileforDownload1"}) {
    EXPECT_FALSE(w->action(n)->isEnabled()) << n;
    EXPECT_EQ(w->action(n)->statusTip().toStdString(), hint) << n;
  }
  auto* button = w->findChild<QToolButton*>("btStartDebug");
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->statusTip().toStdString(), hint);
  // Hovering the disabled button shows the tip in the status bar.
  QEvent enter(QEvent::Enter);
  QApplication::sendEvent(button, &enter);
  EXPECT_EQ(w->statusBar()->currentMessage().toStdString(), hint);
  EXPECT_FALSE(w->findChild<QLabel*>("StatusPanel3")->isVisibleTo(w->statusBar()));
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(button, &leave);
  EXPECT_TRUE(w->statusBar()->currentMessage().isEmpty());
  EXPECT_TRUE(w->findChild<QLabel*>("StatusPanel3")->isVisibleTo(w->statusBar()));

  std::ofstream(mainSrc) << clean;
  w->Command("BuildAll1");
  ASSERT_FALSE(w->build().buildFailed());
  EXPECT_EQ(w->StatusPanel(kCommandStatusPanel), "Build All succeeded");
  EXPECT_TRUE(w->action("StartDebugging1")->statusTip().isEmpty());
  EXPECT_TRUE(button->statusTip().isEmpty());
}

// The Environment dialog's OK during a session reaches the open editor at
// once, and the current line is hidden while the target runs.
TEST_F(DebugSessionTest, EnvironmentOkAndTheRunningStateReachTheOpenEditor) {
  using editor::TSrcFormF;
  using SB = QsciScintillaBase;
  openBuilt();
  if (HasFatalFailure()) return;
  w->Command("StartDebugging1");
  ASSERT_TRUE(w->session.debugActive);
  expectHaltedAt("Start Debugging", 0x20, 10);
  TSrcFormF* f = mainForm();
  ASSERT_NE(f, nullptr);
  const int wide = f->gutterWidth();
  ASSERT_GT(wide, editor::kPlainGutterWidth);
  auto style = [&](int message, int s) { return f->NewEdit->SendScintilla(message, static_cast<unsigned long>(s)); };
  auto currentShown = [&] { return (f->NewEdit->markersAtLine(10) & (1 << editor::kMarkerCurrent)) != 0; };

  {
    // Comments black, a bold font of 13 points, tab width 4, no addresses.
    TEnvirF dlg(*w);
    dlg.findChild<QCheckBox*>("cbViewAddr")->setChecked(false);
    prompts.expectColor(0u);
    dlg.PanelClick(5);
    FontChoice font{"DejaVu Sans Mono", 13};
    font.bold = true;
    prompts.expectFont(font);
    dlg.btFontClick();
    dlg.findChild<QRadioButton*>("rbTab4")->setChecked(true);
    dlg.btOkClick();
  }
  EXPECT_EQ(f->gutterWidth(), editor::kPlainGutterWidth) << "the gutter narrows at once";
  EXPECT_EQ(style(SB::SCI_STYLEGETFORE, editor::AsmLexer::kComment), 0) << "black, not the default green";
  EXPECT_EQ(style(SB::SCI_STYLEGETSIZE, editor::AsmLexer::kDefault), 13);
  EXPECT_LE(style(SB::SCI_STYLEGETWEIGHT, editor::AsmLexer::kDefault), -SB::SC_WEIGHT_BOLD) << "bold (kept negated)";
  EXPECT_EQ(f->NewEdit->tabWidth(), 4);
  EXPECT_TRUE(currentShown());
  {
    // The dialog shows what the editor uses, black included; addresses back on.
    TEnvirF dlg(*w);
    EXPECT_EQ(dlg.findChild<QLabel*>("Panel5")->property("colour").toUInt(), 0u);
    dlg.findChild<QCheckBox*>("cbViewAddr")->setChecked(true);
    dlg.btOkClick();
  }
  EXPECT_EQ(f->gutterWidth(), wide) << "the gutter widens at once";
  EXPECT_EQ(style(SB::SCI_STYLEGETFORE, editor::AsmLexer::kComment), 0);
  EXPECT_TRUE(currentShown());
  // Kept for the next start: the style too.
  std::ifstream in(dir + "/config/voka.env");
  std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::erase(saved, '\r');
  for (const char* key : {"CommColorFore=0\n", "FontStyle=1\n", "FontSize=13\n", "ViewAddr=1\n"})
    EXPECT_NE(saved.find(key), std::string::npos) << key << " in\n" << saved;

  // Run: the mark goes while the target runs, and comes back where it stops.
  w->Command("Run1");
  ASSERT_EQ(w->session.debugState(), DebugState::FreeRunning);
  for (TSrcFormF* g : w->editors().forms())
    for (int line = 0; line < g->lineCount(); ++line)
      EXPECT_FALSE(g->NewEdit->markersAtLine(line) & (1 << editor::kMarkerCurrent)) << g->caption() << ":" << line;
  QTimer::singleShot(200, w.get(), [this] { w->Command("Stop1"); });
  QTest::qWait(400);
  ASSERT_EQ(w->session.debugState(), DebugState::Halted);
  TSrcFormF* stopped = w->editors().find(w->editors().activeEditorFile());
  ASSERT_NE(stopped, nullptr);
  EXPECT_TRUE(stopped->NewEdit->markersAtLine(w->editors().currentLineIndex()) & (1 << editor::kMarkerCurrent));
}

// The Dorn model over "USB" on the simulated bus; the emulator pulled out while the target
// runs ends the session, closes the link and says so in the status bar.
TEST_F(DebugSessionTest, ASessionOverUsbEndsWhenTheEmulatorIsPulled) {
  korsim::registerFreshSimUsb(root, "88C9001");
  openBuilt();
  if (HasFatalFailure()) return;
  w->env.commPort = "USB";
  w->ChangeModel(kModelDorn);
  ASSERT_TRUE(link.isUsb());

  w->Command("StartDebugging1");
  ASSERT_TRUE(w->session.debugActive);
  expectHaltedAt("Start Debugging over USB", 0x20, 10);
  w->Command("Step1");
  expectHaltedAt("Single Step over USB", 0x22, 11);
  w->Command("Run1");
  EXPECT_EQ(w->session.debugState(), DebugState::FreeRunning);

  korsim::simUsbUnplug();  // told on this thread here; the window acts from its event loop
  EXPECT_TRUE(QTest::qWaitFor([&] { return !w->session.debugActive; }, 5000));
  EXPECT_FALSE(link.portOpen());
  EXPECT_EQ(w->StatusPanel(3), kDeviceRemovedText);
  w->CloseProject();
  w.reset();
  korsim::resetSimUsb();
}

}  // namespace
}  // namespace tarvik
