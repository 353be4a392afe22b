// Every command of the IDE's menus and tool bar in one table: its action
// name, caption, menu, default key, tool-bar button, the debug states and
// emulator models that enable it, and the debugger command it runs. The IDE
// builds its menus, tool bar, shortcuts and enabling from it; korrun and the
// DAP server pick the debugger commands they run from it.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "ide/link/model_caps.h"
#include "ide/session/debug_state.h"
#include "ide/session/outcome.h"

namespace tarvik {

class Debugger;

// Keys as the settings store them: the virtual-key code in bits 0-15 with
// the modifier bits; 0 for none.
namespace key {
inline constexpr std::int32_t Shift = 0x10000;
inline constexpr std::int32_t Ctrl = 0x100000;
inline constexpr std::int32_t Alt = 0x1000000;
inline constexpr std::int32_t F1 = 0x70;
inline constexpr std::int32_t F(int n) { return F1 + n - 1; }
}  // namespace key

// The action names: menu items, the top-level menus and the two tool-bar
// controls the state table switches. An id is the item's object name and
// stays as it is even where it reads oddly ("Trace1" is the run history
// window, "Trace2" the trace run): the constants say what the item is.
namespace cmd {
// top-level menus
inline constexpr const char* kFileMenu = "File1";
inline constexpr const char* kEditMenu = "Edit1";
inline constexpr const char* kProjectMenu = "Project1";
inline constexpr const char* kBuildMenu = "Build1";
inline constexpr const char* kDebugMenu = "Debug1";
inline constexpr const char* kViewMenu = "View1";
inline constexpr const char* kPerformanceMenu = "Performance1";
inline constexpr const char* kOptionsMenu = "Options1";
inline constexpr const char* kProgrammingMenu = "Programming1";
inline constexpr const char* kUtilityMenu = "Utility1";
inline constexpr const char* kWindowMenu = "Window1";
inline constexpr const char* kHelpMenu = "Help1";
// File
inline constexpr const char* kNewFile = "NewFile1";
inline constexpr const char* kOpenFile = "OpenFile1";
inline constexpr const char* kSaveFile = "SaveFile1";
inline constexpr const char* kSaveFileAs = "SaveFileAs1";
inline constexpr const char* kSaveAll = "SaveAll1";
inline constexpr const char* kCloseFile = "CloseFile1";
inline constexpr const char* kCloseAll = "CloseAll1";
inline constexpr const char* kPrint = "Print1";
inline constexpr const char* kPrintPreview = "PrintPreview1";
inline constexpr const char* kPrinterSetup = "PrinterSetup1";
inline constexpr const char* kPageSetup = "PageSetup1";
inline constexpr const char* kExportVcd = "ExportVCD1";
inline constexpr const char* kRecentProjects = "RecentProj";
inline constexpr const char* kExit = "Exit1";
// Edit
inline constexpr const char* kUndo = "Undo1";
inline constexpr const char* kRedo = "Redo1";
inline constexpr const char* kCut = "Cut1";
inline constexpr const char* kCopy = "Copy1";
inline constexpr const char* kPaste = "Paste1";
inline constexpr const char* kDelete = "Delete1";
inline constexpr const char* kFind = "Find1";
inline constexpr const char* kReplace = "Replace1";
inline constexpr const char* kFindNext = "FindNext1";
inline constexpr const char* kFindPrev = "FindPrev1";
inline constexpr const char* kFindInProject = "FindinProject1";
// Project
inline constexpr const char* kNewProject = "New2";
inline constexpr const char* kOpenProject = "Open2";
inline constexpr const char* kSaveProject = "Save2";
inline constexpr const char* kSaveProjectAs = "SaveAs2";
inline constexpr const char* kViewProject = "ViewProject1";
inline constexpr const char* kProjectFiles = "ProjectFiles1";
inline constexpr const char* kCloseProject = "CloseProject1";
// Build
inline constexpr const char* kCompile = "Compile1";
inline constexpr const char* kMake = "Make1";
inline constexpr const char* kBuildAll = "BuildAll1";
inline constexpr const char* kCompileModule = "CompileModule1";
inline constexpr const char* kBuildLibrary = "BuildLibrary1";
// Debug
inline constexpr const char* kStartDebugging = "StartDebugging1";
inline constexpr const char* kDownload = "Download1";
inline constexpr const char* kFileForDownload = "FileforDownload1";
inline constexpr const char* kStopDebugging = "StopDebugging1";
inline constexpr const char* kReset = "Reset1";
inline constexpr const char* kResetAndRun = "ResetandRun1";
inline constexpr const char* kRun = "Run1";
inline constexpr const char* kStop = "Stop1";
inline constexpr const char* kStep = "Step1";
inline constexpr const char* kContinueStep = "Continue1";
inline constexpr const char* kStepOver = "StepOver1";
inline constexpr const char* kGotoCursor = "GotoCursor1";
inline constexpr const char* kSkipToCursor = "SkiptoCursor1";
inline constexpr const char* kGotoReturn = "GotoReturn1";
inline constexpr const char* kGotoLabel = "GotoLabel1";
inline constexpr const char* kGotoAddress = "GotoAddress1";
inline constexpr const char* kSkipToAddress = "SkiptoAddress1";
inline constexpr const char* kCodeBreakpointRun = "CodeBreakpointRun1";
inline constexpr const char* kContinueCodeBPRun = "ContinueCodeBPRun1";
inline constexpr const char* kDataBreakpointRun = "DataBreakpointRun1";
inline constexpr const char* kTraceRun = "Trace2";  // Debug > Trace
inline constexpr const char* kCallStack = "CallStack1";
// Shown in the Visual Studio Code key scheme only (hidden items otherwise):
// F5's "start, or go on from where the target halted", and F9 on the caret line.
inline constexpr const char* kStartOrContinue = "StartOrContinue";
inline constexpr const char* kToggleBreakPoint = "ToggleBreakPoint";
// View
inline constexpr const char* kWatch = "Watch1";
inline constexpr const char* kRealTimeWatch = "RealTimeWatch1";
inline constexpr const char* kRealTimeWatch2 = "RealTimeWatch2";
inline constexpr const char* kWorkingRegisters = "WorkingRegisters1";
inline constexpr const char* kSystemRegisters = "SystemRegisters1";
inline constexpr const char* kControlRegisters = "ControlRegisters1";
inline constexpr const char* kStackRegisters = "StackRegisters1";
inline constexpr const char* kMemory = "Memory1";
inline constexpr const char* kDisassembly = "Disassembly1";
inline constexpr const char* kRunHistory = "Trace1";  // View > Run history
inline constexpr const char* kFlagList = "BTSFlagList1";
inline constexpr const char* kCurrentLine = "Currentline1";
inline constexpr const char* kFlagViewForward = "BTSFlagViewForward1";
inline constexpr const char* kFlagViewBackward = "BTSFlagViewBackward1";
inline constexpr const char* kSignals = "Signals1";
// Performance
inline constexpr const char* kStepCount = "StepCount1";
inline constexpr const char* kBreakCount = "CountcodeBPRun1";
inline constexpr const char* kDataBreakpointSetting = "DataBreakpointSetting1";
inline constexpr const char* kTraceSetting = "TraceSetting1";
inline constexpr const char* kTimerRun = "TimerRun1";
inline constexpr const char* kTimerSetting = "TimerSetting1";
inline constexpr const char* kProfiling = "Profiling1";
inline constexpr const char* kCodeCoverage = "CodeCoverage1";
inline constexpr const char* kProfilingSetting = "ProfilingSetting1";
inline constexpr const char* kCodeCoverageSetting = "CodeCoverageSetting1";
// Options, Programming, Utility, Window, Help
inline constexpr const char* kEnvironment = "Environment1";
inline constexpr const char* kOtpMtp = "OTPMTP1";
inline constexpr const char* kProm = "PROM1";
inline constexpr const char* kRomCodeGeneration = "ROMcodegeneration1";
inline constexpr const char* kSourceConversion = "SourceConversion1";
inline constexpr const char* kSystem = "System1";
inline constexpr const char* kDornFirmwareUpdate = "DornFWupdate1";
inline constexpr const char* kUserDefined = "UserDefined1";
inline constexpr const char* kSendingProblems = "SendingProblems1";
inline constexpr const char* kCCompilerRun = "CcompilerRun1";
inline constexpr const char* kCascade = "Cascade1";
inline constexpr const char* kTile = "Tile1";
inline constexpr const char* kContents = "Contents1";
inline constexpr const char* kFaq = "FAQ1";
inline constexpr const char* kAbout = "About1";
// Debug, going back in time on the simulator
inline constexpr const char* kStepBack = "StepBack1";
inline constexpr const char* kRunBack = "RunBack1";
inline constexpr const char* kLastWrite = "LastWrite1";
inline constexpr const char* kStepBackLine = "StepBackLine1";
// tool-bar controls
inline constexpr const char* kModelCombo = "cbEmulator";
}  // namespace cmd

// The debug states as bits of CommandEntry::states.
constexpr std::uint8_t StateBit(DebugState s) { return static_cast<std::uint8_t>(1u << s); }
inline constexpr std::uint8_t kNoSessionStates = StateBit(Offline) | StateBit(Online);
inline constexpr std::uint8_t kHaltedState = StateBit(Halted);
inline constexpr std::uint8_t kBusyStates =
    StateBit(FreeRunning) | StateBit(Stepping) | StateBit(WaitingForBreak);

// What a model must be capable of to offer a command (CommandEntry::needs).
using ModelNeed = bool ModelCapabilities::*;
inline constexpr ModelNeed kFullDebug = &ModelCapabilities::fullDebugCommands;

// How the model-dependent enabling (UpdateModelMenus) treats an item.
enum class ModelMenu : std::uint8_t {
  Untouched,       // left alone
  Follows,         // on for the models that offer it, off for the others
  OffWhenLacking,  // off for the models that lack it, left alone for the others
};

// How the item sits in its menu and tool bar (bits of CommandEntry::form).
enum CommandForm : std::uint8_t {
  kSeparatorBefore = 1,      // a menu separator above it
  kToggle = 2,               // checked while its window exists
  kHiddenItem = 4,           // present but not shown
  kSubmenu = 8,              // a submenu the IDE fills
  kNeverEnabled = 16,        // present and always disabled
  kToolSeparatorBefore = 32, // a tool-bar separator before its button
  kSimOnly = 64,             // enabled only on the simulated emulator's "SIM" port
  kCheckItem = 128,          // a checkable item the window's command checks and unchecks
};

struct CommandEntry {
  const char* id;                    // the action name
  const char* caption = "";          // the menu caption with its '&'
  const char* menu = nullptr;        // the top-level menu's id; null: no menu item
  std::int32_t key = 0;              // default key (stored encoding)
  const char* button = nullptr;      // tool-bar button object name
  const char* icon = nullptr;        // picture of the button or the item
  std::uint8_t states = 0;           // states that enable it; 0: the state leaves it alone
  ModelNeed needs = nullptr;         // the capability it needs; null: every model offers it
  ModelMenu modelMenu = ModelMenu::Untouched;
  std::uint8_t form = 0;
  // The debugger command it runs; empty for the window's own commands.
  std::function<Outcome(Debugger&)> run = {};
};

// The top-level menus in menu-bar order.
struct MenuEntry {
  const char* id;
  const char* caption;
};
const std::vector<MenuEntry>& TopMenus();

// Every command, in menu order (menus in TopMenus order, then the controls
// that are no menu item).
const std::vector<CommandEntry>& Commands();
const CommandEntry* FindCommand(std::string_view id);

// Runs the debugger command of `id`: how it ended (Refused when the table has none).
Outcome RunCommand(Debugger& debugger, std::string_view id);

inline bool OfferedBy(const CommandEntry& e, int model) {
  return IsKnownModel(model) && (!e.needs || Capabilities(model).*e.needs);
}

// The key schemes, numbered as the environment stores its choice.
enum KeyScheme : int { kSchemeTarvik = 0, kSchemeVsCode = 1 };

// The key of `e` in `scheme` (stored encoding, 0 for none): the table's
// default key in the Tarvik scheme, the Visual Studio Code table's otherwise.
std::int32_t KeyIn(const CommandEntry& e, int scheme);

// What "Start Debugging or Continue" runs: Start Debugging without a session;
// in a session Code B.P. Run when a break point is set, else Run.
const char* StartOrContinueChoice(bool sessionActive, bool breakPointSet);

// What the state table sets the item to in `state` with `model`: 1 on, 0
// off, -1 left as it is (not governed by the state, a state above 5, or the
// model lacks the command while halted).
int StateSetting(const CommandEntry& e, std::uint8_t state, int model);

}  // namespace tarvik
