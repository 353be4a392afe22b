/*
 * Drives the main window TTarvikF through Google Test, building each window over a fresh temporary
 * install and config tree with scripted prompts and an emulator link, then checking what it shows,
 * enables and writes. The cases cover command enabling per debug state and model, menus, tool bar,
 * icons and keys taken from the command table, shortcuts stored in registry.ini, close
 * confirmation, the environment and project dialogs writing voka.env, docking and view sizes,
 * editor hooks, a removed USB device, the firmware dialog, help and utilities, and command-line
 * parsing. Every prompt the window raises must be queued beforehand on the scripted prompts, and
 * the fixture checks in TearDown that all queued answers were used. Tests that reopen the window
 * reset the old one first, so its shut-down writes land before the new one reads the files.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDockWidget>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QHeaderView>
#include <QTableWidget>
#include <QLabel>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTableWidget>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QWidgetAction>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "ide/control/debug_commands.h"
#include "ide/control/envir_dialog.h"
#include "ide/control/main_window.h"
#include "ide/control/shortcut_keys.h"
#include "ide/build/editor/editor_manager.h"
#include "ide/control/tarvik_app.h"
#include "ide/project_windows/proj_form.h"
#include "ide/project_windows/project_windows.h"
#include "ide/firmware/windows/fwupdate_dialog.h"
#include "ide/link/emulator_link.h"
#include "ide/session/command_table.h"
#include "ide/views/windows/view_windows.h"
#include "platform/event_loop_waiter.h"
#include "platform/qt_prompts.h"
#include "ide/prompts/scripted_prompts.h"
#include "platform/tests/qt_app.h"
#ifdef TARVIK_HAVE_SIM
#include "sim/inproc.h"
#endif

namespace fs = std::filesystem;

namespace tarvik {
namespace {

// Reads the whole file into a string; a file that cannot be opened gives an empty string, so a
// following find simply reports npos.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The buttons that share an action with a menu item of the state table.
const std::pair<const char*, const char*> kButtons[] = {
    {"btStartDebug", "StartDebugging1"}, {"btDownload", "Download1"},
    {"btStopDebug", "StopDebugging1"},   {"btRun", "Run1"},
    {"btReset", "Reset1"},               {"btResetRun", "ResetandRun1"},
    {"btStep", "Step1"},                 {"btContinueStep", "Continue1"},
    {"btStop", "Stop1"},                 {"btGotoCursor", "GotoCursor1"},
    {"btSkiptoCursor", "SkiptoCursor1"}, {"btBPRun", "CodeBreakpointRun1"},
    {"btStepOver", "StepOver1"},         {"btGotoRet", "GotoReturn1"},
    {"btDataBprun", "DataBreakpointRun1"}, {"btTrace", "Trace2"},
    {"btTimerRun", "TimerRun1"},
};

// Fixture shared by the window tests: a temporary directory for the install root and config,
// scripted prompts, an emulator link and the window under test, rebuilt for every test.
class WindowTest : public ::testing::Test {
 protected:
  // The window expects an application object to exist before it is built, so App() comes first;
  // with the simulator compiled in, the simulated port is reset and registered again for each
  // test.
  void SetUp() override {
    testing::App();
#ifdef TARVIK_HAVE_SIM
    korsim::resetSimPort();
    korsim::registerSimPort();
#endif
    // mkdtemp rewrites the XXXXXX of the array in place, hence a writable char array; dir takes a
    // copy of the resulting path.
    char tmpl[] = "/tmp/tarvik-win-XXXXXX";
    dir = ::mkdtemp(tmpl);
    // open() points the install root and the config directory here, so both must exist before the
    // window starts.
    fs::create_directories(dir + "/root/bin");
    fs::create_directories(dir + "/config");
    // Any mismatch the scripted prompts detect, such as an unexpected prompt, becomes a non-fatal
    // test failure with its message.
    prompts.onFailure = [](const std::string& s) { ADD_FAILURE() << s; };
  }
  // The window is destroyed before the check, so prompts raised while it shuts down are counted
  // against the queued answers too.
  void TearDown() override {
    window.reset();
    EXPECT_TRUE(prompts.allAnswered()) << "prompts left unanswered";
    fs::remove_all(dir);
  }
  // Overwrites voka.env completely; tests call it before open(), since the window reads its
  // settings when it is built.
  void writeEnv(const std::string& text) { std::ofstream(dir + "/config/voka.env") << text; }
  // Overwrites registry.ini, where the shortcuts and the other window settings live.
  void writeRegistry(const std::string& text) { std::ofstream(dir + "/config/registry.ini") << text; }
  // Builds a new window over the temporary tree with the start message off, so no welcome prompt
  // has to be scripted; pass false to attach hooks before the window is shown.
  TTarvikF& open(bool show = true) {
    StartOptions o;
    o.paths.installRoot = dir + "/root";
    o.paths.configDir = dir + "/config";
    o.helpDir = dir + "/root/help";
    o.runStartMessage = false;
    // The new window is built before the old one is released, so tests that reopen call
    // window.reset() first, letting the old window finish writing its files.
    window = std::make_unique<TTarvikF>(prompts, link, o);
    if (show) window->show();
    return *window;
  }
  // A missing action is reported as a non-fatal failure naming it and counts as disabled, so one
  // absent name does not stop a loop.
  bool enabled(const char* name) {
    QAction* a = window->action(name);
    EXPECT_NE(a, nullptr) << name;
    return a && a->isEnabled();
  }

  // Unique temporary directory made in SetUp and removed in TearDown.
  std::string dir;
  ScriptedPrompts prompts;
  // Declared before link, because link's initializer takes it and members are built in declaration
  // order.
  EventLoopWaiter waiter;
  EmulatorLink link{waiter};
  // Declared last, so it is destroyed before the link and the prompts it uses.
  std::unique_ptr<TTarvikF> window;
};

// One case per model: the model number written under Emulator decides the title, the combo index
// and whether the Dorn-only reset button shows.
TEST_F(WindowTest, StartUpTakesModelPortAndTitleFromTheSettings) {
  struct Case {
    int model;
    const char* title;
    bool dornReset;
  } cases[] = {{0, "VOKA Tarvik-Ardo", false}, {3, "VOKA Tarvik-Dorn", true}, {1, "VOKA Tarvik-Belo", false}};
  for (const auto& c : cases) {
    // Each pass rewrites voka.env before opening, so a case never sees the previous case's
    // settings.
    writeEnv("[Comm Information]\nCommPort=SIM\nBaudrate=19200\n[System Infomation]\nEmulator=" +
             std::to_string(c.model) + "\n");
    TTarvikF& w = open();
    EXPECT_EQ(w.windowTitle().toStdString(), c.title);
    EXPECT_EQ(w.findChild<QComboBox*>("cbEmulator")->currentIndex(), c.model);
    EXPECT_EQ(w.action("tbReset")->isVisible(), c.dornReset);
    EXPECT_EQ(w.StatusPanel(3), "Ready");
    // The status bar must keep a fixed height of 23 pixels.
    EXPECT_EQ(w.statusBar()->height(), 23);
    EXPECT_EQ(link.portSettings.portName, "SIM");
#ifdef TARVIK_HAVE_SIM
    EXPECT_TRUE(link.portOpen());
#endif
    EXPECT_FALSE(link.commandActive());
    // No project: the project commands are off, Start Debugging among them.
    EXPECT_FALSE(enabled("StartDebugging1"));
    EXPECT_FALSE(w.findChild<QToolButton*>("btStartDebug")->isEnabled());
    EXPECT_FALSE(enabled("Debug1"));
    // Released before the next case writes voka.env and opens again.
    window.reset();
  }
}

// For every model 0 to 3 and state 0 to 5, the items named by StateEnabling must follow its value,
// the tool buttons must mirror their menu items, and items it does not name must keep their
// previous value.
TEST_F(WindowTest, EnablingFollowsTheStateForEveryModel) {
  TTarvikF& w = open();
  w.EnableProjectCommands(true);
  // env.emulator is set directly, so only enabling changes, not the title or menus.
  for (int model = 0; model <= 3; ++model) {
    w.env.emulator = model;
    // Start from state 1 so that "left as it was" in state 2 is visible.
    w.SetDebugState(DebugState::Online);
    for (int state = 0; state <= 5; ++state) {
      // Snapshot of every button's menu item taken while in state Online, to compare against the
      // items the state leaves alone.
      std::map<std::string, bool> before;
      for (const auto& [b, item] : kButtons) before[item] = enabled(item);
      w.SetDebugState(static_cast<DebugState>(state));
      // The table's pairs of item name and wanted value for this state and model; the map copy
      // answers "is this item named at all".
      Enabling want = StateEnabling(static_cast<std::uint8_t>(state), model);
      std::map<std::string, bool> wantMap(want.begin(), want.end());
      // "Code Coverage" needs the simulator's counters too (none are given here).
      for (const auto& [item, on] : want)
        EXPECT_EQ(enabled(item.c_str()), on && (!(FindCommand(item)->form & kSimOnly) || w.codeCoverageOffered()))
            << item << " s" << state << " m" << model;
      for (const auto& [button, item] : kButtons) {
        auto* b = w.findChild<QToolButton*>(button);
        ASSERT_NE(b, nullptr) << button;
        // Each tool button must show the same enabled state as the menu item it shares its action
        // with.
        EXPECT_EQ(b->isEnabled(), enabled(item)) << button;
        // Items absent from the table for this state must keep the value recorded before the state
        // change.
        if (!wantMap.count(item)) {
          EXPECT_EQ(enabled(item), before[item]) << item << " should be left";
        }
      }
      // The model combo is usable only in states 0 and 1; a running or halted session locks the
      // model.
      EXPECT_EQ(w.findChild<QComboBox*>("cbEmulator")->isEnabled(), state <= 1);
      // Back to Online, so the next state starts from the same baseline.
      w.SetDebugState(DebugState::Online);
    }
  }
  // Project commands off: the debug items and their keys are off whatever the state.
  w.env.emulator = 1;
  // Halted with model 1 turns Step on, giving a known true value for the project switch to
  // override.
  w.SetDebugState(DebugState::Halted);
  EXPECT_TRUE(enabled("Step1"));
  // Turning project commands off overrides the state: Step, its button and Build All go off, and
  // turning them on restores Step.
  w.EnableProjectCommands(false);
  EXPECT_FALSE(enabled("Step1"));
  EXPECT_FALSE(w.findChild<QToolButton*>("btStep")->isEnabled());
  EXPECT_FALSE(enabled("BuildAll1"));
  w.EnableProjectCommands(true);
  EXPECT_TRUE(enabled("Step1"));
}

// Each name from DebuggerCommandNames must exist as a window action; SkipToCursor1 is exempt as
// the editor popup's item.
TEST_F(WindowTest, EveryDebuggerCommandIsAMenuItemOrAnEditorPopupItem) {
  TTarvikF& w = open();
  for (const auto& name : DebuggerCommandNames())
    EXPECT_TRUE(w.action(name) != nullptr || name == "SkipToCursor1") << name;
  EXPECT_FALSE(IsDebuggerCommand("Watch1"));
  // An unknown name must report false rather than run anything.
  EXPECT_FALSE(RunDebuggerCommand(w.debugger(), "NoSuchItem1"));
  // Without a session the run commands are off: a key that reaches one
  // anyway changes nothing.
  w.EnableProjectCommands(true);
  w.SetDebugState(DebugState::Online);
  // In Online without a session these run commands are disabled; calling Command() anyway must
  // neither start a link command nor move the debug state.
  for (const char* item : {"Step1", "Continue1", "StepOver1", "CodeBreakpointRun1", "GotoCursor1"}) {
    EXPECT_FALSE(enabled(item)) << item;
    w.Command(item);
    EXPECT_FALSE(link.commandActive()) << item;
    EXPECT_EQ(w.session.debugState(), DebugState::Online) << item;
  }
}

// Walks the menu bar and every action to check they agree with the command table: captions,
// default keys, unique keys, menu order and tool bar order.
TEST_F(WindowTest, MenusToolBarAndKeysComeFromTheCommandTable) {
  TTarvikF& w = open();
  // Every item of the menu bar is a table entry with the table's caption, and
  // holds the table's default key, which no other action holds.
  std::map<QString, std::string> holders;
  // menus collects the menu bar's top items in display order, tableMenus the ids from TopMenus();
  // the two must be equal.
  std::vector<std::string> menus, tableMenus;
  for (const MenuEntry& m : TopMenus()) tableMenus.push_back(m.id);
  for (QAction* top : w.menuBar()->actions()) {
    menus.push_back(top->objectName().toStdString());
    for (QAction* a : top->menu()->actions()) {
      if (a->isSeparator()) continue;
      const std::string name = a->objectName().toStdString();
      const CommandEntry* e = FindCommand(name);
      // A menu item without a table entry stops this test, since the caption and key checks below
      // need the entry.
      ASSERT_NE(e, nullptr) << "menu item missing from the table: " << name;
      EXPECT_EQ(a->text().toStdString(), e->caption) << name;
      EXPECT_EQ(a->shortcut(), ToKeySequence(e->key)) << name;
    }
  }
  // Only actions with a key and a table entry take part, so helper actions without a table entry
  // cannot cause false clashes.
  for (QAction* a : w.findChildren<QAction*>()) {
    if (a->shortcut().isEmpty() || !FindCommand(a->objectName().toStdString())) continue;
    // emplace keeps the first holder of a key string; fresh comes back false when a second action
    // holds the same key, and the message names both.
    const auto [it, fresh] = holders.emplace(a->shortcut().toString(), a->objectName().toStdString());
    EXPECT_TRUE(fresh) << a->shortcut().toString().toStdString() << " held by " << it->second
                       << " and " << a->objectName().toStdString();
  }
  EXPECT_EQ(menus, tableMenus);
  // The tool bar's buttons in the table's order.
  std::vector<std::string> want, got;
  // Commands with a button name set give the wanted tool bar order.
  for (const CommandEntry& c : Commands())
    if (c.button) want.push_back(c.button);
  auto* bar = w.findChild<QToolBar*>("CtrlToolBar");
  // Only widgets whose object name starts with "bt" count as table buttons; the label, the model
  // combo and separators are skipped.
  for (QAction* a : bar->actions())
    if (QWidget* b = bar->widgetForAction(a); b && b->objectName().startsWith("bt"))
      got.push_back(b->objectName().toStdString());
  EXPECT_EQ(got, want);
}

// An icon that really draws: a transparent or missing picture leaves the
// button blank. An SVG one scales, so it fills a size larger than the bar's.
int paintedPixels(const QIcon& icon, int size) {
  // A pixmap of another size, as a fixed-size bitmap icon may give, counts as nothing painted;
  // otherwise every pixel with non-zero alpha is counted.
  const QImage img = icon.pixmap(QSize(size, size)).toImage();
  if (img.size() != QSize(size, size)) return 0;
  int n = 0;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) n += qAlpha(img.pixel(x, y)) > 0;
  return n;
}

// Checks every tool bar button and a set of menu items draw an existing SVG from the resource set,
// each button with its own picture.
TEST_F(WindowTest, ToolBarAndMenuIconsAreDrawnFromTheSvgSet) {
  TTarvikF& w = open();
  auto* bar = w.findChild<QToolBar*>("CtrlToolBar");
  ASSERT_NE(bar, nullptr);
  std::set<QString> sources;
  int buttons = 0;
  for (QAction* a : bar->actions()) {
    if (a->isSeparator()) continue;
    // The label and the model combo are no buttons; the Dorn reset is a button widget.
    QObject* holder = a;
    // A plain action holds its icon itself; a widget action holds it on its tool button, and one
    // whose widget is no tool button is skipped.
    QIcon icon = a->icon();
    if (auto* wa = qobject_cast<QWidgetAction*>(a)) {
      auto* b = qobject_cast<QToolButton*>(wa->defaultWidget());
      if (!b) continue;
      holder = b;
      icon = b->icon();
    }
    ++buttons;
    // iconSource is a property set on the action or on the button, naming the resource path the
    // icon was loaded from.
    const QString name = a->objectName(), source = holder->property("iconSource").toString();
    EXPECT_FALSE(icon.isNull()) << name.toStdString();
    EXPECT_FALSE(icon.pixmap(bar->iconSize()).isNull()) << name.toStdString();
    EXPECT_TRUE(source.startsWith(":/icons/") && source.endsWith(".svg")) << name.toStdString();
    EXPECT_TRUE(QFile::exists(source)) << source.toStdString();
    // More than 64 * 64 / 20 = 204 painted pixels at 64 by 64, over 5 percent, which a bitmap that
    // does not scale to that size cannot reach, as paintedPixels then returns 0.
    EXPECT_GT(paintedPixels(icon, 64), 64 * 64 / 20) << name.toStdString();
    // insert returns false for a source already seen, meaning two buttons share a picture.
    EXPECT_TRUE(sources.insert(source).second) << "two buttons show " << source.toStdString();
    // The tip names the key, as the menu does.
    if (!a->shortcut().isEmpty()) {
      // The key is compared in its native text form, as a tool tip shows it.
      EXPECT_TRUE(a->toolTip().contains(a->shortcut().toString(QKeySequence::NativeText)))
          << a->toolTip().toStdString();
    }
  }
  // Widget actions without a tool button are not counted, so 21 is the number of real buttons.
  EXPECT_EQ(buttons, 21);
  // Menu items show the pictures of their actions, those without a button too.
  for (const char* item : {"NewFile1", "OpenFile1", "SaveFile1", "SaveAll1", "Undo1", "Cut1", "Copy1",
                           "Paste1", "Find1", "Watch1", "Memory1", "WorkingRegisters1", "Disassembly1",
                           "TimerRun1", "Run1"}) {
    QAction* a = w.action(item);
    ASSERT_NE(a, nullptr) << item;
    EXPECT_TRUE(a->property("iconSource").toString().endsWith(".svg")) << item;
    // At menu size 16 by 16 the threshold is 16 * 16 / 20 = 12 painted pixels.
    EXPECT_GT(paintedPixels(a->icon(), 16), 16 * 16 / 20) << item;
  }
}

// ChangeModel alters the title at once, but the menus follow only after UpdateModelMenus, and a
// model change is refused while a session is halted.
TEST_F(WindowTest, ModelMenusChangeOnlyWhenApplied) {
  TTarvikF& w = open();
  w.EnableProjectCommands(true);
  EXPECT_TRUE(enabled("Watch1"));
  // Model 0 gives the Ardo title immediately.
  w.ChangeModel(0);
  EXPECT_EQ(w.windowTitle().toStdString(), "VOKA Tarvik-Ardo");
  EXPECT_TRUE(enabled("Watch1"));  // not until a project is opened
  // Applying the model turns off the items model 0 lacks, such as Watch and Disassembly.
  w.UpdateModelMenus();
  for (const char* item : {"Watch1", "Disassembly1", "Trace1", "TimerRun1", "GotoReturn1", "StepCount1",
                           "GotoLabel1", "UserDefined1"})
    EXPECT_FALSE(enabled(item)) << item;
  // Ardo in state 2: step over and go to return keep the state-1 value.
  w.SetDebugState(DebugState::Online);
  // Going through Online into Halted; for model 0 Step Over stays at its state-1 value, which is
  // off, while Step turns on.
  w.SetDebugState(DebugState::Halted);
  EXPECT_FALSE(enabled("StepOver1"));
  EXPECT_TRUE(enabled("Step1"));
  // Refused while halted, so env.emulator stays 0; after returning to Online the same call
  // succeeds.
  w.ChangeModel(3);  // refused while a session is halted
  EXPECT_EQ(w.env.emulator, 0);
  w.SetDebugState(DebugState::Online);
  w.ChangeModel(3);
  w.UpdateModelMenus();
  EXPECT_FALSE(enabled("PROM1"));
  EXPECT_TRUE(w.action("tbReset")->isVisible());
}

// First run writes the default key of each menu item to registry.ini; edited values are read back,
// duplicates dropped, and keys freed for editors reported to editor hooks.
TEST_F(WindowTest, ShortcutsAreWrittenOnFirstRunAndReadBack) {
  {
    open();
    std::string reg = readFile(dir + "/config/registry.ini");
    EXPECT_NE(reg.find("[MenuItem]"), std::string::npos);
    // MenuItem6 is Start Debugging; 113 is its default F2, as the comment beside it says.
    EXPECT_NE(reg.find("MenuItem6=113"), std::string::npos);       // F2
    EXPECT_NE(reg.find("MenuItem21=1114232"), std::string::npos);  // Ctrl+Shift+F9
    // Released so the registry is complete before it is edited below.
    window.reset();
  }
  // Stored: Single Step on Shift+F7 (the trace command's key), Make on none.
  std::string reg = readFile(dir + "/config/registry.ini");
  // Replaces the 14 characters of "MenuItem13=118" with 65654, the same value as the 0x10076
  // looked for among the unbound keys.
  reg.replace(reg.find("MenuItem13=118"), 14, "MenuItem13=65654");
  // "MenuItem3=123" is 13 characters; 0 stores Make with no key.
  reg.replace(reg.find("MenuItem3=123"), 13, "MenuItem3=0");
  writeRegistry(reg);
  std::vector<std::int32_t> unbound;
  // Hidden at first, so the hook is in place before showing the window reports the keys.
  TTarvikF& w = open(false);
  // The hook's third member receives the list of key values; the other members are unused here.
  w.addEditorHook({nullptr, nullptr, [&](const std::vector<std::int32_t>& k) { unbound = k; }, nullptr});
  w.show();
  EXPECT_EQ(w.action("Step1")->shortcut(), QKeySequence("Shift+F7"));
  EXPECT_TRUE(w.action("Trace2")->shortcut().isEmpty());  // two actions never share a key
  EXPECT_TRUE(w.action("Make1")->shortcut().isEmpty());
  EXPECT_EQ(w.action("Run1")->shortcut(), QKeySequence("F9"));
  // Shift+F7 (0x10076), now held by Step, must appear in the list, while 0, the value meaning no
  // key, must not.
  EXPECT_NE(std::find(unbound.begin(), unbound.end(), 0x10076), unbound.end());
  EXPECT_EQ(std::find(unbound.begin(), unbound.end(), 0), unbound.end());
  // An editor opened later is told the keys at once.
  std::vector<std::int32_t> late;
  // A hook added after start receives the current list at once; addEditorHook returns an id used
  // to remove it.
  int id = w.addEditorHook({nullptr, nullptr, [&](const std::vector<std::int32_t>& k) { late = k; }, nullptr});
  EXPECT_EQ(late, unbound);
  w.removeEditorHook(id);
  // Keys map both ways.
  for (std::int32_t v : HotkeyCandidates()) EXPECT_EQ(FromKeySequence(ToKeySequence(v)), v) << v;
}

// A stored collision is reported once with a Warning, the stored item keeps the key, the other
// loses it, and the resolved keys are written so the next start stays silent.
TEST_F(WindowTest, StoredShortcutsThatCollideAreReportedOnce) {
  open();
  window.reset();
  // Start Debugging stored on F7, which Single Step holds as well.
  std::string reg = readFile(dir + "/config/registry.ini");
  // Stores F7 for Start Debugging by replacing the 13 characters of its default entry.
  reg.replace(reg.find("MenuItem6=113"), 13, "MenuItem6=118");
  writeRegistry(reg);
  prompts.expectMessage();
  TTarvikF& w = open();
  ASSERT_FALSE(prompts.calls.empty());
  EXPECT_EQ(prompts.calls.back().caption, "Warning");
  // rfind with position 0 only matches at the start, so this checks the text begins with that
  // phrase.
  EXPECT_EQ(prompts.calls.back().text.rfind("Shortcut F7 was assigned to \"", 0), 0u) << prompts.calls.back().text;
  EXPECT_EQ(w.action("StartDebugging1")->shortcut(), QKeySequence("F7"));
  // Start Debugging keeps F7 as stored; Step, its other holder, is left with no key.
  EXPECT_TRUE(w.action("Step1")->shortcut().isEmpty());
  window.reset();
  // Stored as resolved: the next start says nothing.
  const size_t before = prompts.calls.size();
  // Opening again must raise no prompt: the count of calls stays as it was.
  open();
  EXPECT_EQ(prompts.calls.size(), before);
}

// A frame running a stepping loop must refuse a second command, enable only Stop while it runs,
// and end when Stop is triggered, leaving the state Halted and the timer stopped.
TEST_F(WindowTest, CommandFrameGuardsReentranceAndStopEndsTheLoop) {
  TTarvikF& w = open();
  w.EnableProjectCommands(true);
  w.session.debugActive = true;
  w.SetDebugState(DebugState::Halted);
  // Each starts at the opposite of the expected result, so a timer callback that never runs makes
  // the checks fail.
  bool secondStarted = true, stopWasEnabled = false, stepWasEnabled = true;
  int iterations = 0;
  // Fires after 30 ms from inside the loop's waitFor, while the first frame is still running.
  QTimer::singleShot(30, [&] {
    secondStarted = w.frame().Run({"Reset"}, [] {});
    stopWasEnabled = enabled("Stop1");
    stepWasEnabled = enabled("Step1");
  });
  // At 90 ms Stop is triggered, which must make Running(DebugState::Stepping) false.
  QTimer::singleShot(90, [&] { w.action("Stop1")->trigger(); });
  bool started = w.frame().Run({"Continue Single step", DebugState::Stepping, true, true}, [&] {
    // The cap of 500 passes of 10 ms each bounds the test to about 5 seconds if Stop never ends
    // the loop; fewer than 500 passes means Stop did.
    while (w.frame().Running(DebugState::Stepping) && iterations < 500) {
      ++iterations;
      link.waiter().waitFor(10, -1);
    }
  });
  EXPECT_TRUE(started);
  EXPECT_FALSE(secondStarted);
  EXPECT_TRUE(stopWasEnabled);
  EXPECT_FALSE(stepWasEnabled);
  EXPECT_LT(iterations, 500);
  EXPECT_EQ(w.session.debugState(), DebugState::Halted);
  // After the frame ends the status panel must read Ready again and no link command may remain
  // active.
  EXPECT_EQ(w.StatusPanel(3), "Ready");
  EXPECT_FALSE(link.commandActive());
  EXPECT_FALSE(w.dspTimer()->isActive());
  EXPECT_FALSE(enabled("Stop1"));
  EXPECT_TRUE(enabled("Step1"));
  EXPECT_TRUE(enabled("Memory1"));
}

// Each case sets state, active command, project and auto-save, queues its answers and checks
// whether CloseQuery allows closing and which question it asked first.
TEST_F(WindowTest, CloseQuery) {
  std::string projDir = dir + "/proj";
  struct Case {
    const char* name;
    int state;
    bool command, project, autoSave;
    std::vector<PromptAnswer> answers;
    bool closes;
    const char* firstText;
  } cases[] = {
      {"stepping", 4, false, false, true, {}, false, nullptr},
      {"command running", 2, true, false, true, {}, false, nullptr},
      {"running target", 3, false, false, true, {PromptAnswer::Yes}, true, "Do you want to finish Tarvik?"},
      {"no project, no", 0, false, false, true, {PromptAnswer::No}, false, "Do you want to finish Tarvik?"},
      {"autosave yes", 0, false, true, true, {PromptAnswer::Yes}, true, "Do you want to finish Tarvik?"},
      {"ask, cancel", 0, false, true, false, {PromptAnswer::Cancel}, false, "Save a project demo?"},
      {"ask, no", 0, false, true, false, {PromptAnswer::No}, true, "Save a project demo?"},
      {"ask, yes", 2, false, true, false, {PromptAnswer::Yes}, true, "Save a project demo?"},
  };
  TTarvikF& w = open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    prompts.calls.clear();
    // session.set puts the state directly, without the enabling that SetDebugState does.
    w.session.set(static_cast<DebugState>(c.state));
    link.setCommandActive(c.command);
    w.session.projectOpen = c.project;
    w.env.autoSave = c.autoSave;
    // The project path is set only for project cases and its folder created, so saving can
    // succeed.
    w.project.projectPath = c.project ? projDir + "/demo.pjt" : "";
    if (c.project) fs::create_directories(projDir);
    for (auto a : c.answers) prompts.expectMessage(a);
    EXPECT_EQ(w.CloseQuery(), c.closes);
    // The count of prompts must equal the answers queued: stepping and a running command close
    // without asking and without closing.
    ASSERT_EQ(prompts.calls.size(), c.answers.size());
    if (c.firstText) {
      EXPECT_EQ(prompts.calls[0].text, c.firstText);
      // The finish question carries the application title; the save question, asked only with a
      // project and without auto-save, is captioned Confirmation.
      EXPECT_EQ(prompts.calls[0].caption, c.autoSave || !c.project ? "VOKA Tarvik-Belo" : "Confirmation");
    }
    // Cleared so the next case starts without an active command.
    link.setCommandActive(false);
  }
  // The project folder is gone: saving is impossible, the user is asked again.
  fs::remove_all(projDir);
  w.session.projectOpen = true;
  w.env.autoSave = true;
  // Two answers: Yes to the first question and No to the question asked again after saving fails,
  // so CloseQuery returns false.
  prompts.expectMessage(PromptAnswer::Yes).expectMessage(PromptAnswer::No);
  EXPECT_FALSE(w.CloseQuery());
  EXPECT_EQ(prompts.calls.back().text, "Cannot save project.\r\nDo you want to finish Tarvik?");
  // Project and state are reset so the window closes in TearDown without a project to save.
  w.project.projectPath.clear();
  w.session.projectOpen = false;
  w.session.set(DebugState::Offline);
}

// Closing with Yes must close the port and write the changed tab size while keeping the port
// setting.
TEST_F(WindowTest, ClosingWritesTheSettingsAndClosesTheLink) {
  writeEnv("[Comm Information]\nCommPort=SIM\n");
  TTarvikF& w = open();
  w.env.tabSize = 4;
  prompts.expectMessage(PromptAnswer::Yes);
  // close() runs the close query, which asks once; the queued Yes lets it close.
  EXPECT_TRUE(w.close());
  EXPECT_FALSE(link.portOpen());
  std::string env = readFile(dir + "/config/voka.env");
  EXPECT_NE(env.find("TabSize=4"), std::string::npos);
  EXPECT_NE(env.find("CommPort=SIM"), std::string::npos);
}

// The Project Manager's OK says a missing system file under the application
// title, as opening a project does.
TEST_F(WindowTest, ProjectManagerSaysAMissingSystemFileUnderTheApplicationTitle) {
  // Needs the source tree for the device file; without KOR_SOURCE_DIR the test is skipped.
  const char* src = std::getenv("KOR_SOURCE_DIR");
  if (!src) GTEST_SKIP() << "KOR_SOURCE_DIR not set";
  TTarvikF& w = open();
  fs::create_directories(w.env.DeviceDir());
  // Only the device file is supplied, so the system file is missing when the dialog checks the
  // project.
  fs::copy_file(std::string(src) + "/sample/include/dev/88C9001.Dev", w.env.DeviceDir() + "/88C9001.Dev");
  fs::create_directories(dir + "/p");
  std::ofstream(dir + "/p/a.src") << " nop\n";
  TProjFormF dlg(w.projectWindows(), true);
  // Choosing the project file answers the save dialog with the path of the new project.
  prompts.expectSaveFile(dir + "/p/p.pjt");
  dlg.btProjectClick();
  dlg.setFileList({"Src - " + dir + "/p/a.src"});
  dlg.findChild<QComboBox*>("cbFamily")->setCurrentText("KOR8");
  dlg.findChild<QComboBox*>("cbDevice")->setCurrentText("88C9001");
  // One message is expected: the missing system file, shown under the application title while the
  // dialog still accepts.
  prompts.expectMessage();
  dlg.btOkClick();
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_EQ(prompts.calls.back().text, "Cannot find EOS file...");
  EXPECT_EQ(prompts.calls.back().caption, "VOKA Tarvik-Belo");
}

// Opening the copied sample project must report the missing device and system files, set the
// title, turn on project commands and put the project at the head of the recent list.
TEST_F(WindowTest, OpeningTheSampleProjectSetsCaptionMenusAndRecentList) {
  const char* src = std::getenv("KOR_SOURCE_DIR");
  if (!src) GTEST_SKIP() << "KOR_SOURCE_DIR not set";
  // A copy: closing a project writes into its file.
  fs::copy(std::string(src) + "/sample/Projects/demo", dir + "/demo", fs::copy_options::recursive);
  TTarvikF& w = open();
  // This installation has no device files and no system files: opening says
  // so at once.
  prompts.expectMessage().expectMessage();
  // Both queued messages are used: the missing device file first, then the missing system file.
  ASSERT_TRUE(w.OpenProject(dir + "/demo/demo.pjt"));
  ASSERT_GE(prompts.calls.size(), 2u);
  EXPECT_EQ(prompts.calls[prompts.calls.size() - 2].text, "Cannot find Deivce File!!!\r\nConfirm project information.");
  EXPECT_EQ(prompts.calls.back().text, "Cannot find EOS file...");
  EXPECT_EQ(prompts.calls.back().caption, "VOKA Tarvik-Belo");
  EXPECT_EQ(prompts.calls.back().icon, PromptIcon::Warning);
  EXPECT_FALSE(w.deviceLoaded());
  // The window does not turn project commands on by itself here; the test does it from
  // session.projectOpen.
  w.EnableProjectCommands(w.session.projectOpen);
  EXPECT_EQ(w.windowTitle().toStdString(), "VOKA Tarvik-Belo - demo(88C9001)");
  EXPECT_TRUE(w.session.projectOpen);
  EXPECT_TRUE(enabled("StartDebugging1"));
  ASSERT_FALSE(w.env.recentProjects.empty());
  EXPECT_EQ(w.env.recentProjects.front(), dir + "/demo/demo.pjt");
  EXPECT_NE(w.findChild<QAction*>("RecentProj0"), nullptr);
  // Project > Open... asks for the file with the open dialog.
  prompts.expectOpenFile(dir + "/demo/demo.pjt").expectMessage().expectMessage();
  // Start message 3 is Project > Open: an open-file prompt, then the same two missing-file
  // messages.
  w.HandleStartMessage(3);
  ASSERT_GE(prompts.calls.size(), 3u);
  EXPECT_EQ(prompts.calls[prompts.calls.size() - 3].caption, "Open Project");
  EXPECT_EQ(prompts.calls[prompts.calls.size() - 3].text, "Project File(*.pjt)|*.pjt");
  EXPECT_TRUE(w.session.projectOpen);
  // A missing project names itself and changes nothing.
  prompts.expectMessage();
  // A missing project file gives one message and returns false; the project already open stays
  // open.
  EXPECT_FALSE(w.OpenProject(dir + "/nothing.pjt"));
  EXPECT_EQ(prompts.calls.back().text, "Can not find Project file...");
  EXPECT_TRUE(w.session.projectOpen);
}

// A project argument that is not a project is reported when the start message runs, with a
// Warning.
TEST_F(WindowTest, ProjectArgumentThatIsNoProjectIsReported) {
  std::ofstream(dir + "/notes.txt") << "x";
  StartOptions o;
  o.paths.installRoot = dir + "/root";
  o.paths.configDir = dir + "/config";
  o.projectArgument = dir + "/notes.txt";
  o.runStartMessage = false;
  // Built by hand to set projectArgument; HandleStartMessage(0) is called directly since
  // runStartMessage is off.
  window = std::make_unique<TTarvikF>(prompts, link, o);
  prompts.expectMessage();
  window->HandleStartMessage(0);
  EXPECT_EQ(prompts.calls.back().caption, "Warning");
  EXPECT_EQ(prompts.calls.back().text, "File is not Found or It is not a Project File");
}

// Choices made in the environment dialog must take effect on OK and be written to voka.env and
// registry.ini at once.
TEST_F(WindowTest, EnvironmentDialogSavesWhatWasChosen) {
  writeEnv("[Comm Information]\nCommPort=SIM\nBaudrate=19200\n");
  TTarvikF& w = open();
  TEnvirF dlg(w);
  dlg.findChild<QCheckBox*>("cbAutoSave")->setChecked(false);
  dlg.findChild<QCheckBox*>("cbToolBar")->setChecked(false);
  dlg.findChild<QCheckBox*>("cbBeep")->setChecked(true);
  dlg.findChild<QSpinBox*>("spDelay")->setValue(12);
  dlg.findChild<QRadioButton*>("rbTab4")->setChecked(true);
  // A font name over 20 characters, to check how much of it is stored.
  prompts.expectFont(FontChoice{"A font name longer than twenty", 12});
  dlg.btFontClick();
  prompts.expectColor(0x0000FFu);
  // Panel 1's colour is answered with 0x0000FF, which is stored as KeyColorFore=255.
  dlg.PanelClick(1);
  // Single Step gets Run's F9: a warning, and Run loses the key.
  auto* menuItem = dlg.findChild<QComboBox*>("cbMenuItem");
  auto* hotkey = dlg.findChild<QComboBox*>("cbHotkey");
  // Item 13 is Single Step; its box must show its current key F7 before F9 is chosen.
  menuItem->setCurrentIndex(13);
  dlg.cbMenuItemChange(13);
  EXPECT_EQ(hotkey->currentText(), ShortcutDisplayText(vk::F(7)));
  // The hotkey combo holds key values as item data, so findData gives the index of F9.
  int f9 = hotkey->findData(vk::F(9));
  hotkey->setCurrentIndex(f9);
  prompts.expectMessage();
  // Choosing F9 warns once and clears Run's key, so no two items share it.
  dlg.cbHotkeyChange(f9);
  EXPECT_EQ(prompts.calls.back().caption, "Warning");
  EXPECT_EQ(prompts.calls.back().text, "Shortcut F9 was assigned to \"Run\"; that assignment is cleared.");
  dlg.btOkClick();
  EXPECT_EQ(dlg.result(), QDialog::Accepted);

  EXPECT_FALSE(w.env.autoSave);
  EXPECT_FALSE(w.findChild<QWidget*>("CtrlToolBar")->isVisible());
  EXPECT_EQ(link.options.delayCount, 12);
  EXPECT_EQ(w.action("Step1")->shortcut(), QKeySequence("F9"));
  EXPECT_TRUE(w.action("Run1")->shortcut().isEmpty());
  // Written at once, not only at shut-down.
  std::string env = readFile(dir + "/config/voka.env");
  // The stored font name is cut to its first 20 characters, "A font name longer t", and the
  // newline checks nothing follows it.
  for (const char* s : {"AutoSave=0", "ToolBar=0", "BeepFlag=1", "DefaultDelayCnt=12", "TabSize=4",
                        "FontSize=12", "FontName=A font name longer t\n", "KeyColorFore=255"})
    EXPECT_NE(env.find(s), std::string::npos) << s;
  std::string reg = readFile(dir + "/config/registry.ini");
  // Item 13, Single Step, stored with F9's value; item 11, Run, stored as 0, meaning no key.
  EXPECT_NE(reg.find("MenuItem13=120"), std::string::npos);
  EXPECT_NE(reg.find("MenuItem11=0"), std::string::npos);
}

// The Workbench page's key scheme: settings from before keep today's keys;
// the Hot key page's table shows the chosen scheme's keys, OK applies them at
// once and stores them, a restart keeps them, and the Tarvik scheme brings
// today's keys back.
TEST_F(WindowTest, KeySchemeAppliesAtOnceAndSwitchesBack) {
  writeEnv("[Comm Information]\nCommPort=SIM\n");
  // A registry with a section and an old key but no scheme entry, as written before key schemes
  // existed.
  writeRegistry("[Tarvik]\nOTP_Vcc=1\n[MenuItem]\nMenuItem11=120\n");  // written before the schemes
  TTarvikF& w = open();
  // The window is opened again below: the checks reach it through `window`.
  auto key = [&](const char* id) { return window->action(id)->shortcut().toString().toStdString(); };
  // Returns the stored value of MenuItem<item>, or -1 when it is absent; the leading newline
  // anchors the key at a line start.
  auto stored = [&](int item) {
    const std::string reg = readFile(dir + "/config/registry.ini");
    const std::string k = "MenuItem" + std::to_string(item) + "=";
    const auto at = reg.find("\n" + k);
    return at == std::string::npos ? -1 : std::stoi(reg.substr(at + 1 + k.size()));
  };
  // Today's keys; the scheme's own items hidden.
  EXPECT_EQ(w.env.workbench.keyScheme, EnvironmentSettings::kKeysTarvik);
  EXPECT_EQ(key(cmd::kRun), "F9");
  EXPECT_FALSE(w.action(cmd::kStartOrContinue)->isVisible());
  EXPECT_EQ(key(cmd::kStartOrContinue), "");
  // With Tarvik keys, the editors get F6 and F8 as their current-line keys.
  EXPECT_EQ(w.editors().currentLineKeys(), (std::vector<int>{Qt::Key_F6, Qt::Key_F8}));

  {
    TEnvirF dlg(w);
    auto* table = dlg.findChild<QTableWidget*>("twKeys");
    ASSERT_NE(table, nullptr);
    // Looks up a command's key text in the table by its first column; a missing command gives "(no
    // row)".
    auto row = [&](const char* command) {
      for (int r = 0; r < table->rowCount(); ++r)
        if (table->item(r, 0)->text() == command) return table->item(r, 1)->text().toStdString();
      return std::string("(no row)");
    };
    // One table row per shortcut entry.
    EXPECT_EQ(table->rowCount(), static_cast<int>(w.shortcuts.entries().size()));
    EXPECT_EQ(row("Run"), "F9");
    EXPECT_EQ(row("Start Debugging or Continue"), "None");
    auto* scheme = dlg.findChild<QComboBox*>("cbKeyScheme");
    const int vs = scheme->findData(EnvironmentSettings::kKeysVsCode);
    scheme->setCurrentIndex(vs);
    // Choosing the VS Code scheme must refill the table at once, before OK.
    dlg.cbKeySchemeChange(vs);
    const std::pair<const char*, const char*> rows[] = {
        {"Start Debugging or Continue", "F5"}, {"Toggle Break Point", "F9"},
        {"Stop debugging", "Shift+F5"},        {"Reset and run", "Ctrl+Shift+F5"},
        {"Step over", "F10"},                  {"Single Step", "F11"},
        {"Go to Return", "Shift+F11"},         {"Go to cursor", "Ctrl+F10"},
        {"Run", "Ctrl+F5"},                    {"Start debugging", "Shift+F2"},
        {"Make", "F12"},
    };
    for (const auto& [command, k] : rows) EXPECT_EQ(row(command), k) << command;
    // The per-command boxes show the same keys.
    auto* menuItem = dlg.findChild<QComboBox*>("cbMenuItem");
    // Item 15 is Step over; its box must show F10 as the table does.
    menuItem->setCurrentIndex(15);
    dlg.cbMenuItemChange(15);
    EXPECT_EQ(dlg.findChild<QComboBox*>("cbHotkey")->currentText(), "F10");
    dlg.btOkClick();
  }
  // OK stores the scheme in the settings and applies its keys.
  EXPECT_EQ(w.env.workbench.keyScheme, EnvironmentSettings::kKeysVsCode);
  // Checks keys, visibility, stored values, editor keys and key uniqueness; run once after OK and
  // again after a restart.
  auto expectVsCode = [&](const char* when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(key(cmd::kStartOrContinue), "F5");
    EXPECT_TRUE(window->action(cmd::kStartOrContinue)->isVisible());
    EXPECT_EQ(key(cmd::kToggleBreakPoint), "F9");
    EXPECT_EQ(key(cmd::kStepOver), "F10");
    EXPECT_EQ(key(cmd::kStep), "F11");
    EXPECT_EQ(key(cmd::kStopDebugging), "Shift+F5");
    EXPECT_EQ(key(cmd::kReset), "Ctrl+Shift+F2");
    EXPECT_EQ(key(cmd::kFindNext), "F3");
    // Run stored as Ctrl+F5, built from key::Ctrl and key::F(5), and Step over as F10.
    EXPECT_EQ(stored(11), key::Ctrl | key::F(5));  // Run
    EXPECT_EQ(stored(15), key::F(10));             // Step over
    EXPECT_EQ(window->editors().currentLineKeys(), (std::vector<int>{Qt::Key_F6, Qt::Key_F10}));
    std::map<QString, std::string> holders;
    for (QAction* a : window->findChildren<QAction*>()) {
      if (a->shortcut().isEmpty() || !FindCommand(a->objectName().toStdString())) continue;
      const auto [it, fresh] = holders.emplace(a->shortcut().toString(), a->objectName().toStdString());
      EXPECT_TRUE(fresh) << a->shortcut().toString().toStdString() << " held by " << it->second
                         << " and " << a->objectName().toStdString();
    }
  };
  expectVsCode("applied");
  // Reset first so the old window writes its settings before the new one reads them.
  window.reset();
  open();
  expectVsCode("after a restart");

  // Setting the scheme and applying it directly, without the dialog, must restore every menu
  // item's table key and hide the scheme-only items.
  window->env.workbench.keyScheme = EnvironmentSettings::kKeysTarvik;
  window->ApplyWorkbench();
  for (const CommandEntry& c : Commands()) {
    if (QAction* a = window->action(c.id); a && c.menu) {
      EXPECT_EQ(a->shortcut(), ToKeySequence(c.key)) << c.id;
    }
  }
  EXPECT_FALSE(window->action(cmd::kStartOrContinue)->isVisible());
  EXPECT_FALSE(window->action(cmd::kToggleBreakPoint)->isVisible());
  EXPECT_EQ(stored(11), key::F(9));
  EXPECT_EQ(window->editors().currentLineKeys(), (std::vector<int>{Qt::Key_F6, Qt::Key_F8}));
}

// "Back Color" starts from the background the active source window shows,
// else from the preview's; the desktop option says it saves open sources too.
TEST_F(WindowTest, EnvironmentBackColorStartsFromTheActiveSourceWindow) {
  // EditorClr 3368601 is 0x336699, the background new source windows use.
  writeEnv("[Comm Information]\nCommPort=SIM\n[System Information]\nEditorClr=3368601\n");  // 0x336699
  TTarvikF& w = open();
  {
    TEnvirF dlg(w);
    EXPECT_NE(dlg.findChild<QCheckBox*>("cbAutoSave")->text().toStdString().find("open sources"), std::string::npos);
    dlg.cbDefaultColorClick(true);
    // The colour prompt is answered with nothing, a cancel; its text records the starting colour
    // in decimal.
    prompts.expectColor(std::nullopt);
    dlg.btBackColorClick();
    // Without a source window the starting colour is the preview's white.
    EXPECT_EQ(prompts.calls.back().text, std::to_string(0xFFFFFFu));  // no source window: the preview's
  }
  // A new source window makes its background, 0x336699, the starting colour.
  w.editors().NewFile();
  TEnvirF dlg(w);
  dlg.cbDefaultColorClick(true);
  prompts.expectColor(std::nullopt);
  dlg.btBackColorClick();
  EXPECT_EQ(prompts.calls.back().text, std::to_string(0x336699u));
}

// OK must keep a port typed into the combo but never confirmed, and must not lose the project
// lines already in voka.env.
TEST_F(WindowTest, EnvironmentOkKeepsATypedPortAndTheLastProject) {
  writeEnv("[Comm Information]\nCommPort=SIM\nBaudrate=19200\n[Project Information]\n"
           "ProjName=/p/demo.pjt\nDevice=88C9001\nAssembler=kasm88\n");
  TTarvikF& w = open();
  // A pseudo-terminal stands for a serial adapter the port list does not show.
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string pty = ::ptsname(master);
  {
    TEnvirF dlg(w);
    dlg.findChild<QComboBox*>("cbCommport")->setEditText(QString::fromStdString(pty));
    // OK alone must take the edit text, with no Enter pressed in the combo.
    dlg.btOkClick();  // typed, never confirmed with Enter
  }
  EXPECT_EQ(w.env.commPort, pty);
  EXPECT_EQ(link.portSettings.portName, pty);
  const std::string env = readFile(dir + "/config/voka.env");
  EXPECT_NE(env.find("CommPort=" + pty), std::string::npos);
  for (const char* s : {"ProjName=/p/demo.pjt", "Device=88C9001", "Assembler=kasm88"})
    EXPECT_NE(env.find(s), std::string::npos) << s << " lost by OK";
  // The link is closed before the pseudo-terminal's master is closed.
  link.CloseLink();
  ::close(master);
}

// Model 1 must not use USB: the port is replaced as soon as the window opens and USB is not
// offered; default colours apply on OK.
TEST_F(WindowTest, EnvironmentDialogDefaultColoursAndUsbOnlyForDorn) {
  writeEnv("[Comm Information]\nCommPort=USB\n[System Infomation]\nEmulator=1\n");
  // Failures are ignored only while opening, then reporting is restored for the rest of the test.
  prompts.onFailure = nullptr;  // opening "USB" may report that there is no device
  TTarvikF& w = open();
  prompts.onFailure = [](const std::string& s) { ADD_FAILURE() << s; };
  TEnvirF dlg(w);
  EXPECT_NE(link.portSettings.portName, "USB");  // replaced at once for this model
  EXPECT_EQ(dlg.findChild<QComboBox*>("cbCommport")->findText("USB"), -1);
  // Only a checked box resets the colours to defaults.
  dlg.cbDefaultColorClick(false);  // unchecking changes nothing
  dlg.cbDefaultColorClick(true);
  dlg.btOkClick();
  // The defaults that OK must store for editor and syntax colours.
  EXPECT_EQ(w.env.editorClr, 0x1FFFFFFFu);
  EXPECT_EQ(w.env.commColorFore, 0x008000u);
  EXPECT_EQ(w.env.keyColorFore, 0xFF0000u);
  EXPECT_EQ(w.env.numColorFore, 0u);
  EXPECT_NE(w.env.commPort, "USB");
}

TEST_F(WindowTest, EnvironmentDialogReportsAFailedWrite) {
  writeEnv("[Comm Information]\nCommPort=SIM\n");
  TTarvikF& w = open();
  // A path under /proc cannot be created, so writing the settings fails and OK shows an Error.
  w.env.envFile = "/proc/tarvik-no-such-dir/voka.env";
  TEnvirF dlg(w);
  prompts.expectMessage();
  dlg.btOkClick();
  EXPECT_EQ(prompts.calls.back().caption, "Error");
  EXPECT_EQ(prompts.calls.back().text.rfind("Cannot write the settings:", 0), 0u);
}

// A failed port change shows an error on the test panel, leaves no command active, and Cancel puts
// the previous port back.
TEST_F(WindowTest, EnvironmentDialogCancelRestoresThePort) {
  writeEnv("[Comm Information]\nCommPort=SIM\n");
  TTarvikF& w = open();
  TEnvirF dlg(w);
  dlg.cbCommportChange("/dev/tarvik-no-such-port");
  EXPECT_EQ(dlg.findChild<QLabel*>("pnlTest")->text().toStdString(), "Commport open error...");
  EXPECT_FALSE(link.commandActive());  // a failed open leaves nothing locked
  dlg.btCancelClick();
  EXPECT_EQ(link.portSettings.portName, "SIM");
#ifdef TARVIK_HAVE_SIM
  EXPECT_TRUE(link.portOpen());
#endif
}

#ifdef TARVIK_HAVE_SIM
// Test reads the simulated emulator's identity into the panel; a baud or port change reports
// success and marks the settings changed.
TEST_F(WindowTest, EnvironmentDialogTestsTheSimulatedEmulator) {
  writeEnv("[Comm Information]\nCommPort=SIM\nBaudrate=19200\n");
  TTarvikF& w = open();
  TEnvirF dlg(w);
  auto* panel = dlg.findChild<QLabel*>("pnlTest");
  dlg.btTestClick();
  EXPECT_EQ(panel->text().toStdString().rfind(" KORSIM1-B200 KOR8", 0), 0u) << panel->text().toStdString();
  EXPECT_FALSE(link.commandActive());

  // The new baud rate must reach the link's port settings, and a test at that rate must still
  // answer.
  dlg.cbBaudrateChange(57600);
  EXPECT_EQ(panel->text().toStdString(), "Success change...");
  EXPECT_EQ(link.portSettings.baudRate, 57600);
  dlg.btTestClick();
  EXPECT_EQ(panel->text().toStdString().rfind(" KORSIM1-B200", 0), 0u) << panel->text().toStdString();

  dlg.cbCommportChange("SIM");
  EXPECT_EQ(panel->text().toStdString(), "Success change...");
  EXPECT_TRUE(dlg.settingsChanged());
}
#endif

// During a session a port change asks first: No keeps the port and the session, Yes ends the
// session into Online and then changes the port.
TEST_F(WindowTest, PortChangeDuringASessionAsksFirst) {
  writeEnv("[Comm Information]\nCommPort=SIM\n");
  TTarvikF& w = open();
  w.EnableProjectCommands(true);
  w.session.debugActive = true;
  w.SetDebugState(DebugState::Halted);
  TEnvirF dlg(w);
  prompts.expectMessage(PromptAnswer::No);
  dlg.cbCommportChange("/dev/ttyS7");
  EXPECT_EQ(prompts.calls.back().icon, PromptIcon::Question);
  EXPECT_EQ(link.portSettings.portName, "SIM");
  EXPECT_TRUE(w.session.debugActive);
  // Yes ends the session as Stop Debugging does, then changes the port.
  prompts.expectMessage(PromptAnswer::Yes);
  // Even a port that cannot open is taken once Yes is given.
  dlg.cbCommportChange("/dev/tarvik-no-such-port");
  EXPECT_FALSE(w.session.debugActive);
  EXPECT_EQ(w.session.debugState(), DebugState::Online);
  EXPECT_EQ(link.portSettings.portName, "/dev/tarvik-no-such-port");
  // A baud change during a session is allowed without a question.
  dlg.btCancelClick();
}

// Panels are numbered 1 left, 2 right and 3 bottom; moving a view updates counts, the dock flag
// decides floating, and deleting a view frees its place.
TEST_F(WindowTest, ViewsDockIntoThePanelsAndFloatOnlyWhenAllowed) {
  TTarvikF& w = open();
  // The docks are children of the window, so those not deleted here are released with it.
  auto* memory = new QDockWidget("Memory", &w);
  auto* watch = new QDockWidget("Watch", &w);
  auto* trace = new QDockWidget("Trace", &w);
  w.DockView(memory, 1);
  w.DockView(watch, 1);
  w.DockView(trace, 3);
  EXPECT_EQ(w.dockWidgetArea(memory), Qt::LeftDockWidgetArea);
  EXPECT_EQ(w.dockWidgetArea(watch), Qt::LeftDockWidgetArea);
  EXPECT_EQ(w.dockWidgetArea(trace), Qt::BottomDockWidgetArea);
  EXPECT_EQ(w.DockClients(1), 2);
  EXPECT_EQ(w.DockClients(2), 0);
  // With dockFlag on, views cannot float; turning it off and applying makes them floatable.
  EXPECT_FALSE(memory->features() & QDockWidget::DockWidgetFloatable);  // "Always Docking"
  // Moving a view to another panel leaves the old one.
  w.DockView(watch, 2);
  EXPECT_EQ(w.dockWidgetArea(watch), Qt::RightDockWidgetArea);
  EXPECT_EQ(w.DockClients(1), 1);
  w.env.dockFlag = false;
  w.ApplyDockFlag();
  EXPECT_TRUE(memory->features() & QDockWidget::DockWidgetFloatable);
  // Deleting a docked view must drop it from its panel's count.
  delete trace;
  EXPECT_EQ(w.DockClients(3), 0);
}

// A new installation shows tabs and opens the views at sizes that show their
// content; a settings file from before keeps windows and the classic sizes.
TEST_F(WindowTest, ViewsOpenAtSizesThatShowTheirContentOnlyWhenRoomy) {
  // Without registry.ini the window counts as a new installation: tabbed documents and roomy
  // views; an old registry keeps sub-windows and 150-pixel panels.
  struct Case {
    const char* what;
    const char* registry;  // null: none yet (a new installation)
    bool tabs;
    bool roomy;
  } cases[] = {
      {"a new installation", nullptr, true, true},
      {"settings from before", "[Tarvik]\nOTP_Vcc=1\n", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Written only for the old-settings case, so the first case starts with no registry file.
    if (c.registry) writeRegistry(c.registry);
    TTarvikF& w = open();
    // A fixed size makes the width and height checks repeatable.
    w.resize(1200, 800);
    EXPECT_EQ(w.env.workbench.roomyViews, c.roomy);
    EXPECT_EQ(w.mdiArea()->viewMode(), c.tabs ? QMdiArea::TabbedView : QMdiArea::SubWindowView);
    w.OpenView(static_cast<int>(ViewKind::Disasm));
    w.OpenView(static_cast<int>(ViewKind::Memory));
    QCoreApplication::processEvents();
    ASSERT_NE(w.views(), nullptr);
    QTableWidget* disasm = w.views()->windows.window(ViewKind::Disasm)->list();
    QTableWidget* memory = w.views()->windows.window(ViewKind::Memory)->list();
    // Default row height of the memory table, used to require room for 16 rows.
    const int row = memory->verticalHeader()->defaultSectionSize();
    // Address, bytes, label and instruction side by side; 16 rows of memory.
    const bool disasmWhole = disasm->viewport()->width() >= disasm->horizontalHeader()->length();
    const bool memoryRows = memory->viewport()->height() >= 16 * row;
    EXPECT_EQ(disasmWhole, c.roomy) << disasm->viewport()->width() << " for " << disasm->horizontalHeader()->length();
    EXPECT_EQ(memoryRows, c.roomy) << memory->viewport()->height() << " for " << 16 * row;
    if (!c.roomy) {
      EXPECT_EQ(w.DockPanelSize(kDockRight), 150);
      EXPECT_EQ(w.DockPanelSize(kDockBottom), 150);
    }
    // The documents keep room beside and above the panels.
    EXPECT_LE(w.DockPanelSize(kDockRight), 1200 * 3 / 5);
    EXPECT_LE(w.DockPanelSize(kDockBottom), 800 * 3 / 5);
    window.reset();
  }
}

// Beside the registers and the watch in the bottom panel, the memory window
// still gets the width of its sixteen columns once all of them are docked.
TEST_F(WindowTest, TheBottomPanelGivesTheMemoryWindowItsColumnsWhenRoomy) {
  TTarvikF& w = open();
  w.resize(1280, 800);
  ASSERT_TRUE(w.env.workbench.roomyViews);
  // Three views docked together, so the memory window shares the bottom panel with the other two.
  for (ViewKind k : {ViewKind::System, ViewKind::Memory, ViewKind::Watch}) w.OpenView(static_cast<int>(k));
  // Several passes of the event loop let docking and layout settle before widths are read.
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  ASSERT_NE(w.views(), nullptr);
  QTableWidget* memory = w.views()->windows.window(ViewKind::Memory)->list();
  // The address and the bytes 00 to 0F (columns 0 to 16) in view at once.
  const QHeaderView* header = memory->horizontalHeader();
  // Column 0 is the address and columns 1 to 16 the bytes, so at least 17 columns.
  ASSERT_GE(header->count(), 17);
  // The viewport must reach the right edge of column 16, its position plus its width.
  EXPECT_GE(memory->viewport()->width(), header->sectionPosition(16) + header->sectionSize(16));
}

// Hooks are called only for editors whose predicate returns true, and a SetEditorsReadOnly call
// made from inside a hook has no effect.
TEST_F(WindowTest, EditorsFollowReadOnlyWithoutReentering) {
  TTarvikF& w = open();
  int calls = 0;
  bool projectFile = false, other = false;
  // The first hook member says whether its editor holds a project file; the second receives the
  // read-only state.
  w.addEditorHook({[] { return true; }, [&](bool on) {
                     ++calls;
                     projectFile = on;
                     // A nested call with the opposite value; calls stays 1 and projectFile true
                     // if it is ignored.
                     w.SetEditorsReadOnly(!on);  // a nested call does nothing
                   }, nullptr, nullptr});
  // Predicate false: this hook must not be called, so other stays false.
  w.addEditorHook({[] { return false; }, [&](bool on) { other = on; }, nullptr, nullptr});
  w.SetEditorsReadOnly(true);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(projectFile);
  EXPECT_FALSE(other);  // not a project file
}

// Disk checks are put off during a session; a removed device ends the session only when the port
// is USB, then activation runs the check.
TEST_F(WindowTest, UnpluggedUsbEmulatorEndsTheSessionAndDiskChecksWaitForIt) {
  TTarvikF& w = open(false);  // hidden: no activation of its own
  int checks = 0;
  // The fourth hook member is the disk check that activation runs.
  w.addEditorHook({nullptr, nullptr, nullptr, [&] { ++checks; }});
  w.EnableProjectCommands(true);
  w.session.debugActive = true;
  w.SetDebugState(DebugState::Halted);
  // Activation during a session must not run the check.
  w.ApplicationActivated();
  EXPECT_EQ(checks, 0);  // not during a session
  w.DeviceRemoved();     // the port is not "USB": nothing happens
  EXPECT_TRUE(w.session.debugActive);
  link.portSettings.portName = "USB";
  // With the port named USB, removal ends the session into Online and closes the port.
  w.DeviceRemoved();
  EXPECT_FALSE(w.session.debugActive);
  EXPECT_EQ(w.session.debugState(), DebugState::Online);
  EXPECT_FALSE(link.portOpen());
  w.ApplicationActivated();
  EXPECT_EQ(checks, 1);
}

// The Dorn firmware update opens a modal dialog that holds the link open; after it closes, the
// port is closed and no command is active.
TEST_F(WindowTest, DornFirmwareUpdateTakesTheLinkOverAndClosesIt) {
  writeEnv("[Comm Information]\nCommPort=SIM\n[System Infomation]\nEmulator=3\n");
  TTarvikF& w = open();
  std::string caption;
  bool linkOpenInDialog = false;
  // Runs inside the modal loop: records the title and port state, then clicks ToolButton2 to end
  // the dialog.
  QTimer::singleShot(50, [&] {
    if (auto* d = w.findChild<TFwupdateF*>()) {
      caption = d->windowTitle().toStdString();
      linkOpenInDialog = link.portOpen();
      d->findChild<QToolButton*>("ToolButton2")->click();
    }
  });
  // Should the dialog not come, the test must not hang in its loop.
  QTimer::singleShot(3000, [] {
    // Closes any modal widget after 3 seconds, so a dialog that never closes cannot block the
    // test.
    if (QWidget* m = QApplication::activeModalWidget()) m->close();
  });
  // trigger() returns only after the modal dialog has closed.
  w.action("DornFWupdate1")->trigger();
  EXPECT_EQ(caption, "Dorn Firmware Update");
  EXPECT_TRUE(linkOpenInDialog);
  EXPECT_FALSE(link.portOpen());
  EXPECT_FALSE(link.commandActive());
}

TEST_F(WindowTest, HelpAndUtilitiesGoThroughPrompts) {
  // The utility path is quoted because of its space; what follows it is passed as arguments.
  writeEnv("[Comm Information]\nCommPort=SIM\n[Utility List]\nCount=1\nUtil1=\"/opt/my tools/ed\" -x\n");
  TTarvikF& w = open();
  // Queued in the order the actions run: help, a failing start, then the error about it.
  prompts.expectHelp().expectStart(false).expectMessage();
  w.action("Contents1")->trigger();
  EXPECT_EQ(prompts.calls.back().context, 100);
  QAction* util = w.findChild<QAction*>("Util1");
  ASSERT_NE(util, nullptr);
  EXPECT_TRUE(util->isVisible());
  util->trigger();
  // The start prompt gets the unquoted program path as caption and the arguments as text.
  EXPECT_EQ(prompts.calls[1].caption, "/opt/my tools/ed");
  EXPECT_EQ(prompts.calls[1].text, "-x");
  EXPECT_EQ(prompts.calls[2].caption, "Error");  // a start that fails is reported
  prompts.expectMessage();
  w.action("About1")->trigger();
  EXPECT_EQ(prompts.calls.back().caption, "About");
  // Major number, "." and a two-digit minor number, as the Welcome dialog shows it.
  EXPECT_TRUE(QRegularExpression("^Version  \\d+\\.\\d\\d\r\n")
                  .match(QString::fromStdString(prompts.calls.back().text))
                  .hasMatch())
      << prompts.calls.back().text;
  // A recent project that is gone names its path in the caption.
  w.env.recentProjects = {dir + "/gone.pjt"};
  // The recent menu is rebuilt from the list just set, giving the RecentProj0 action.
  w.RebuildRecentMenu();
  prompts.expectMessage();
  w.findChild<QAction*>("RecentProj0")->trigger();
  EXPECT_EQ(prompts.calls.back().caption, dir + "/gone.pjt");
  EXPECT_EQ(prompts.calls.back().text, "Project file not found...");
  EXPECT_EQ(prompts.calls.back().icon, PromptIcon::Error);
}

// Checks splash, project and error from argument lists, and that the usage text names --no-splash.
TEST(AppOptions, CommandLine) {
  struct Case {
    std::vector<std::string> args;
    bool splash;
    std::string project, error;
  } cases[] = {
      {{}, true, "", ""},
      {{"--no-splash", "a.pjt"}, false, "a.pjt", ""},
      {{"a.pjt", "--no-splash", "--exit-when-shown"}, false, "a.pjt", ""},
      {{"--splash"}, true, "", "unknown option --splash"},
  };
  // Options may follow or precede the project path; an unknown option sets error while splash
  // keeps its default.
  for (const Case& c : cases) {
    AppOptions o = ParseAppOptions(c.args);
    EXPECT_EQ(o.splash, c.splash) << c.project;
    EXPECT_EQ(o.project, c.project);
    EXPECT_EQ(o.error, c.error);
  }
  EXPECT_NE(std::string(AppUsage()).find("--no-splash"), std::string::npos);
}

}  // namespace
}  // namespace tarvik
