/*
 * Defines the menu bar's top entries and the table of commands. Each command carries an id, a
 * caption, a menu, a key, a tool bar button, an icon, the debug states that enable it, the model
 * capabilities it needs, its form flags and, for some, a function that runs it on the Debugger.
 * Both tables are function-local statics built on first use and returned by reference, and
 * FindCommand keeps pointers into the command table in a map keyed by id. RunCommand takes an id
 * to a run: it looks the entry up, refuses when the entry has no run function, and otherwise calls
 * it inside debugger.telling. KeyIn, StartOrContinueChoice and StateSetting turn a setting, the
 * session or the debug state into a key, a command, or an on, off or leave-alone answer for one
 * entry.
 */
#include "ide/session/command_table.h"

#include <algorithm>
#include <map>
#include <string>

#include "ide/session/debugger.h"

namespace tarvik {

namespace {
// Short names, so that a key reads as its modifiers or-ed with a character or a function key, e.g.
// C | S | F(9) for Data Breakpoint Run.
constexpr std::int32_t S = key::Shift, C = key::Ctrl;
using key::F;
}  // namespace

// Built on the first call and returned by reference from then on; each entry pairs a menu id with
// its caption.
const std::vector<MenuEntry>& TopMenus() {
  static const std::vector<MenuEntry> menus = {
      {cmd::kFileMenu, "&File"},
      {cmd::kEditMenu, "&Edit"},
      {cmd::kProjectMenu, "&Project"},
      {cmd::kBuildMenu, "&Build"},
      {cmd::kDebugMenu, "&Debug"},
      {cmd::kViewMenu, "&View"},
      {cmd::kPerformanceMenu, "Perf&ormance"},
      {cmd::kOptionsMenu, "Op&tions"},
      {cmd::kProgrammingMenu, "Pro&gramming"},
      {cmd::kUtilityMenu, "&Utility"},
      {cmd::kWindowMenu, "&Window"},
      {cmd::kHelpMenu, "&Help"},
  };
  return menus;
}

// Built on the first call and kept for the program's lifetime, which FindCommand's stored pointers
// rely on. Fields an entry does not name keep their defaults, so an entry without .run cannot be
// started through RunCommand, and one without .states gets -1 from StateSetting. The designated
// initializers must follow the field order of CommandEntry.
const std::vector<CommandEntry>& Commands() {
  using namespace cmd;
  static const std::vector<CommandEntry> commands = {
      // ---- File
      {.id = kNewFile, .caption = "&New", .menu = kFileMenu, .key = C | 'N', .icon = "new"},
      {.id = kOpenFile, .caption = "&Open...", .menu = kFileMenu, .key = C | 'O', .icon = "open"},
      {.id = kSaveFile, .caption = "&Save", .menu = kFileMenu, .key = C | 'S', .icon = "save"},
      {.id = kSaveFileAs, .caption = "Save &As...", .menu = kFileMenu},
      {.id = kSaveAll, .caption = "Save A&ll", .menu = kFileMenu, .icon = "save-all"},
      {.id = kCloseFile, .caption = "&Close", .menu = kFileMenu},
      {.id = kCloseAll, .caption = "Close A&ll", .menu = kFileMenu},
      {.id = kPrint, .caption = "&Print", .menu = kFileMenu, .key = C | 'P', .icon = "print",
       .form = kSeparatorBefore},
      {.id = kPrintPreview, .caption = "Print Preview", .menu = kFileMenu},
      {.id = kPrinterSetup, .caption = "Printer Setup", .menu = kFileMenu},
      {.id = kPageSetup, .caption = "Page Setup", .menu = kFileMenu},
      // The Signals window's recording (enabled while it holds traces).
      {.id = kExportVcd, .caption = "Export as &VCD...", .menu = kFileMenu, .form = kSeparatorBefore},
      {.id = kRecentProjects, .caption = "Recent Projects", .menu = kFileMenu,
       .states = kNoSessionStates, .form = kSeparatorBefore | kSubmenu},
      {.id = kExit, .caption = "E&xit", .menu = kFileMenu, .form = kSeparatorBefore},
      // ---- Edit
      {.id = kUndo, .caption = "&Undo", .menu = kEditMenu, .key = C | 'Z', .icon = "undo"},
      {.id = kRedo, .caption = "&Redo", .menu = kEditMenu, .key = C | 'Y'},
      {.id = kCut, .caption = "C&ut", .menu = kEditMenu, .key = C | 'X', .icon = "cut",
       .form = kSeparatorBefore},
      {.id = kCopy, .caption = "&Copy", .menu = kEditMenu, .key = C | 'C', .icon = "copy"},
      {.id = kPaste, .caption = "&Paste", .menu = kEditMenu, .key = C | 'V', .icon = "paste"},
      {.id = kDelete, .caption = "&Delete", .menu = kEditMenu},
      {.id = kFind, .caption = "&Find...", .menu = kEditMenu, .key = C | 'F', .icon = "find",
       .form = kSeparatorBefore},
      {.id = kReplace, .caption = "R&eplace...", .menu = kEditMenu, .key = C | 'R'},
      {.id = kFindNext, .caption = "Find &Next", .menu = kEditMenu, .key = F(3)},
      {.id = kFindPrev, .caption = "Find Prev", .menu = kEditMenu},
      {.id = kFindInProject, .caption = "Find in project...", .menu = kEditMenu,
       .form = kSeparatorBefore},
      // ---- Project
      {.id = kNewProject, .caption = "&New...", .menu = kProjectMenu},
      {.id = kOpenProject, .caption = "&Open...", .menu = kProjectMenu},
      {.id = kSaveProject, .caption = "&Save", .menu = kProjectMenu},
      {.id = kSaveProjectAs, .caption = "Save&As...", .menu = kProjectMenu},
      {.id = kViewProject, .caption = "&View Project", .menu = kProjectMenu, .form = kSeparatorBefore},
      {.id = kProjectFiles, .caption = "&Project Files", .menu = kProjectMenu, .form = kToggle},
      {.id = kCloseProject, .caption = "&Close Project", .menu = kProjectMenu,
       .form = kSeparatorBefore},
      // ---- Build (the configurable keys: F12 and Shift+F12)
      {.id = kCompile, .caption = "&Compile/Assemble", .menu = kBuildMenu, .button = "btCompile",
       .icon = "compile"},
      {.id = kMake, .caption = "&Make", .menu = kBuildMenu, .key = F(12), .button = "btMake",
       .icon = "make"},
      {.id = kBuildAll, .caption = "Build &All", .menu = kBuildMenu, .key = S | F(12),
       .button = "btBuildAll", .icon = "build-all"},
      {.id = kCompileModule, .caption = "Compile Module", .menu = kBuildMenu,
       .form = kSeparatorBefore},
      {.id = kBuildLibrary, .caption = "Build Library", .menu = kBuildMenu},
      // ---- Debug
      {.id = kStartDebugging, .caption = "Start &Debugging", .menu = kDebugMenu, .key = F(2),
       .button = "btStartDebug", .icon = "start-debugging", .states = kNoSessionStates,
       .form = kToolSeparatorBefore, .run = [](Debugger& d) { return d.StartDebugging(); }},
      // One key that starts a session or lets the halted target go on; the
      // command it chooses is enabled by the state (a hidden item is disabled).
      {.id = kStartOrContinue, .caption = "Start Debugging or Continue", .menu = kDebugMenu,
       .form = kHiddenItem,
       .run = [](Debugger& d) {
         // Only flags of kind kBreakPoint count, so trigger and stop flags alone make a running
         // session choose a plain run.
         const bool breakPoint = std::any_of(d.flags.begin(), d.flags.end(),
                                             [](const BtsFlag& f) { return f.kind == kBreakPoint; });
         // Calls the chosen entry's function directly rather than through RunCommand.
         // StartOrContinueChoice returns only kStartDebugging, kCodeBreakpointRun or kRun, and
         // each of these has an entry with a run function in this table, so the lookup finds one.
         // Example: a session is active and a break-point flag exists, so this key starts Code
         // Breakpoint Run.
         return FindCommand(StartOrContinueChoice(d.sessionActive(), breakPoint))->run(d);
       }},
      {.id = kDownload, .caption = "Down&load", .menu = kDebugMenu, .key = C | F(2),
       .button = "btDownload", .icon = "download", .states = StateBit(Online),
       .run = [](Debugger& d) { return d.Download(); }},
      {.id = kFileForDownload, .caption = "&File for Download", .menu = kDebugMenu,
       .states = StateBit(Online), .run = [](Debugger& d) { return d.FileForDownload(); }},
      {.id = kStopDebugging, .caption = "Stop Debugging", .menu = kDebugMenu, .key = C | F(10),
       .button = "btStopDebug", .icon = "stop-debugging", .states = kHaltedState,
       .run = [](Debugger& d) { return d.StopDebugging(); }},
      {.id = kReset, .caption = "Reset", .menu = kDebugMenu, .key = F(5), .button = "btReset",
       .icon = "reset", .states = kHaltedState, .form = kSeparatorBefore | kToolSeparatorBefore,
       .run = [](Debugger& d) { return d.Reset(); }},
      {.id = kResetAndRun, .caption = "R&eset and Run", .menu = kDebugMenu, .key = C | F(9),
       .button = "btResetRun", .icon = "reset-and-run", .states = kHaltedState,
       .run = [](Debugger& d) { return d.ResetAndRun(); }},
      {.id = kRun, .caption = "&Run", .menu = kDebugMenu, .key = F(9), .button = "btRun",
       .icon = "run", .states = kHaltedState, .run = [](Debugger& d) { return d.Run(); }},
      // Stop runs during another command (the event loop keeps running in
      // every wait): the debugger only changes the state or sends the break.
      {.id = kStop, .caption = "Sto&p", .menu = kDebugMenu, .key = F(10), .button = "btStop",
       .icon = "stop", .states = kBusyStates, .run = [](Debugger& d) { return d.Stop(); }},
      {.id = kStep, .caption = "Single &Step", .menu = kDebugMenu, .key = F(7), .button = "btStep",
       .icon = "step", .states = kHaltedState, .form = kSeparatorBefore | kToolSeparatorBefore,
       .run = [](Debugger& d) { return d.SingleStep(); }},
      {.id = kContinueStep, .caption = "Continue Single Step", .menu = kDebugMenu, .key = C | F(7),
       .button = "btContinueStep", .icon = "continue-step", .states = kHaltedState,
       .run = [](Debugger& d) { return d.ContinueSingleStep(); }},
      {.id = kStepOver, .caption = "Step &Over", .menu = kDebugMenu, .key = F(8),
       .button = "btStepOver", .icon = "step-over", .states = kHaltedState, .needs = kFullDebug,
       .run = [](Debugger& d) { return d.StepOver(); }},
      {.id = kGotoCursor, .caption = "&Go to Cursor", .menu = kDebugMenu, .key = C | F(5),
       .button = "btGotoCursor", .icon = "go-to-cursor", .states = kHaltedState,
       .run = [](Debugger& d) { return d.GotoCursor(); }},
      {.id = kSkipToCursor, .caption = "Skip to &Cursor", .menu = kDebugMenu, .key = S | F(5),
       .button = "btSkiptoCursor", .icon = "skip-to-cursor", .states = kHaltedState,
       .run = [](Debugger& d) { return d.SkipToCursor(); }},
      {.id = kGotoReturn, .caption = "Go to Ret&urn", .menu = kDebugMenu, .key = C | F(8),
       .button = "btGotoRet", .icon = "go-to-return", .states = kHaltedState,
       .needs = kFullDebug, .modelMenu = ModelMenu::Follows,
       .run = [](Debugger& d) { return d.GotoReturn(); }},
      {.id = kGotoLabel, .caption = "Go to Label", .menu = kDebugMenu, .key = S | F(8),
       .states = kHaltedState, .needs = kFullDebug, .modelMenu = ModelMenu::OffWhenLacking,
       .run = [](Debugger& d) { return d.GotoLabel(); }},
      {.id = kGotoAddress, .caption = "Go to Address", .menu = kDebugMenu, .key = S | F(9),
       .states = kHaltedState, .needs = kFullDebug, .modelMenu = ModelMenu::OffWhenLacking,
       .run = [](Debugger& d) { return d.GotoAddress(); }},
      {.id = kSkipToAddress, .caption = "Skip to Address", .menu = kDebugMenu, .key = S | F(10),
       .states = kHaltedState, .needs = kFullDebug, .modelMenu = ModelMenu::OffWhenLacking,
       .run = [](Debugger& d) { return d.SkipToAddress(); }},
      {.id = kCodeBreakpointRun, .caption = "Code &Breakpoint Run", .menu = kDebugMenu,
       .key = F(6), .button = "btBPRun", .icon = "breakpoint-run", .states = kHaltedState,
       .form = kSeparatorBefore | kToolSeparatorBefore,
       .run = [](Debugger& d) { return d.CodeBreakpointRun(); }},
      {.id = kContinueCodeBPRun, .caption = "Continue Code B.P. Run", .menu = kDebugMenu,
       .key = S | F(6), .icon = "breakpoint-run", .states = kHaltedState,
       .run = [](Debugger& d) { return d.ContinueCodeBreakpointRun(); }},
      {.id = kDataBreakpointRun, .caption = "&Data Breakpoint Run", .menu = kDebugMenu,
       .key = C | S | F(9), .button = "btDataBprun", .icon = "data-breakpoint-run",
       .states = kHaltedState, .needs = kFullDebug,
       .run = [](Debugger& d) { return d.DataBreakpointRun(); }},
      // The editor's "Toggle Break Point" on the active window's caret line.
      {.id = kToggleBreakPoint, .caption = "Toggle Break Point", .menu = kDebugMenu,
       .form = kHiddenItem},
      {.id = kTraceRun, .caption = "&Trace", .menu = kDebugMenu, .key = S | F(7), .button = "btTrace",
       .icon = "trace", .states = kHaltedState, .needs = kFullDebug},
      {.id = kCallStack, .caption = "&Call Stack", .menu = kDebugMenu, .form = kNeverEnabled},
      // ---- View
      {.id = kWatch, .caption = "&Watch", .menu = kViewMenu, .icon = "watch",
       .needs = kFullDebug, .modelMenu = ModelMenu::Follows, .form = kToggle},
      {.id = kRealTimeWatch, .caption = "&Real Time Watch", .menu = kViewMenu,
       .icon = "realtime-watch", .states = kHaltedState},
      {.id = kRealTimeWatch2, .caption = "Real Time Watch 2", .menu = kViewMenu,
       .icon = "realtime-watch", .states = kHaltedState},
      {.id = kWorkingRegisters, .caption = "Wor&king Registers", .menu = kViewMenu,
       .icon = "registers", .form = kToggle},
      {.id = kSystemRegisters, .caption = "System Registers", .menu = kViewMenu,
       .icon = "registers", .form = kToggle},
      {.id = kControlRegisters, .caption = "Control Registers", .menu = kViewMenu,
       .icon = "registers", .form = kToggle},
      {.id = kStackRegisters, .caption = "Stack Registers", .menu = kViewMenu, .icon = "stack",
       .form = kToggle},
      {.id = kMemory, .caption = "&Memory", .menu = kViewMenu, .icon = "memory", .form = kToggle},
      {.id = kDisassembly, .caption = "&Disassembly", .menu = kViewMenu, .icon = "disassembly",
       .needs = kFullDebug, .modelMenu = ModelMenu::Follows, .form = kToggle},
      {.id = kRunHistory, .caption = "&Run history", .menu = kViewMenu, .icon = "history",
       .states = kHaltedState, .needs = kFullDebug, .modelMenu = ModelMenu::Follows,
       .form = kToggle},
      {.id = kFlagList, .caption = "&B.T.S Flag List", .menu = kViewMenu, .icon = "flags",
       .form = kToggle},
      {.id = kCurrentLine, .caption = "Current line", .menu = kViewMenu, .key = C | 'H',
       .form = kSeparatorBefore, .run = [](Debugger& d) {
         // CurrentLine gives back no Outcome, so this entry and the two flag-view entries below
         // always report Done.
         d.CurrentLine();
         return Outcome::Done();
       }},
      {.id = kFlagViewForward, .caption = "B.T.S Flag View", .menu = kViewMenu, .key = C | 'B',
       .run = [](Debugger& d) {
         // Has no states mask, so StateSetting returns -1 for this entry in every state and leaves
         // its item as it is.
         d.FlagViewForward();
         return Outcome::Done();
       }},
      {.id = kFlagViewBackward, .caption = "B.T.S Flag View BackWard", .menu = kViewMenu,
       .run = [](Debugger& d) {
         // Same form as the forward entry, calling FlagViewBackward instead.
         d.FlagViewBackward();
         return Outcome::Done();
       }},
      // The values the simulator saw written, over time.
      {.id = kSignals, .caption = "Si&gnals", .menu = kViewMenu, .form = kSeparatorBefore | kToggle | kSimOnly},
      // ---- Performance
      {.id = kStepCount, .caption = "Step Cou&nt", .menu = kPerformanceMenu,
       .needs = kFullDebug, .modelMenu = ModelMenu::Follows},
      {.id = kBreakCount, .caption = "Count(code B.P Run)...", .menu = kPerformanceMenu,
       .needs = kFullDebug, .modelMenu = ModelMenu::Follows},
      {.id = kDataBreakpointSetting, .caption = "Data Breakpoint Setting...",
       .menu = kPerformanceMenu, .states = kHaltedState, .needs = kFullDebug},
      {.id = kTraceSetting, .caption = "Trace Setting...", .menu = kPerformanceMenu,
       .states = kHaltedState, .needs = kFullDebug},
      {.id = kTimerRun, .caption = "Ti&mer Run", .menu = kPerformanceMenu, .key = F(11),
       .button = "btTimerRun", .icon = "timer-run", .states = kHaltedState, .needs = kFullDebug,
       .modelMenu = ModelMenu::Follows, .form = kSeparatorBefore},
      {.id = kTimerSetting, .caption = "&Timer Setting...", .menu = kPerformanceMenu,
       .states = kHaltedState, .needs = kFullDebug},
      {.id = kProfiling, .caption = "Pro&filing", .menu = kPerformanceMenu,
       .form = kSeparatorBefore | kNeverEnabled},
      // Counting on the simulator; off by default, not switched while the target runs.
      {.id = kCodeCoverage, .caption = "Code Co&verage", .menu = kPerformanceMenu,
       .states = kNoSessionStates | kHaltedState, .form = kSimOnly | kCheckItem},
      {.id = kProfilingSetting, .caption = "&Profiling Setting...", .menu = kPerformanceMenu,
       .form = kNeverEnabled},
      {.id = kCodeCoverageSetting, .caption = "&Code Coverage Setting...",
       .menu = kPerformanceMenu, .form = kNeverEnabled},
      // ---- Options
      {.id = kEnvironment, .caption = "&Environment...", .menu = kOptionsMenu, .icon = "settings"},
      // ---- Programming
      {.id = kOtpMtp, .caption = "&OTP/MTP...", .menu = kProgrammingMenu},
      {.id = kProm, .caption = "&PROM...", .menu = kProgrammingMenu,
       .needs = &ModelCapabilities::promProgramming,
       .modelMenu = ModelMenu::Follows},
      {.id = kRomCodeGeneration, .caption = "&ROM code generation...", .menu = kProgrammingMenu,
       .form = kSeparatorBefore},
      {.id = kSourceConversion, .caption = "&Source Conversion...", .menu = kProgrammingMenu},
      {.id = kSystem, .caption = "System...", .menu = kProgrammingMenu, .needs = kFullDebug,
       .modelMenu = ModelMenu::Follows},
      {.id = kDornFirmwareUpdate, .caption = "Dorn FW update", .menu = kProgrammingMenu,
       .form = kSeparatorBefore},
      // ---- Utility (the user utilities follow)
      {.id = kUserDefined, .caption = "&User Defined", .menu = kUtilityMenu,
       .needs = kFullDebug, .modelMenu = ModelMenu::Follows},
      {.id = kSendingProblems, .caption = "&Sending Problems...", .menu = kUtilityMenu,
       .needs = kFullDebug, .modelMenu = ModelMenu::Follows},
      {.id = kCCompilerRun, .caption = "C compiler Run...", .menu = kUtilityMenu,
       .form = kHiddenItem},
      // ---- Window
      {.id = kCascade, .caption = "&Cascade", .menu = kWindowMenu},
      {.id = kTile, .caption = "&Tile", .menu = kWindowMenu},
      // ---- Help
      {.id = kContents, .caption = "&Contents...", .menu = kHelpMenu},
      {.id = kFaq, .caption = "&FAQ...", .menu = kHelpMenu},
      {.id = kAbout, .caption = "&About...", .menu = kHelpMenu, .form = kSeparatorBefore},
      // ---- the tool bar's model combo box
      {.id = kModelCombo, .states = kNoSessionStates},
      // ---- Debug, going back in time (the simulator keeps the past); the
      // IDE runs them and enables them (halted on SIM) itself, so that a
      // refusal reaches the status bar.
      {.id = kStepBack, .caption = "Step Back", .menu = kDebugMenu, .key = C | S | F(7),
       .form = kSeparatorBefore},
      {.id = kRunBack, .caption = "Run Back", .menu = kDebugMenu, .key = C | S | F(6)},
      {.id = kLastWrite, .caption = "Last &Write...", .menu = kDebugMenu, .key = C | S | F(8)},
      // The reverse of Step Over; the window shows it right after "Step Back".
      {.id = kStepBackLine, .caption = "Step Back Line", .menu = kDebugMenu, .key = C | S | F(11)},
  };
  return commands;
}

// Gives the entry with this id, or nullptr when no entry has it.
const CommandEntry* FindCommand(std::string_view id) {
  // The index is built once, on the first lookup. Its pointers stay valid because the table is a
  // static that is never changed. std::less<> lets a string_view be looked up without building a
  // std::string.
  static const std::map<std::string, const CommandEntry*, std::less<>> index = [] {
    std::map<std::string, const CommandEntry*, std::less<>> m;
    // emplace keeps the first entry on a duplicate id, so a later entry with the same id is never
    // found.
    for (const auto& e : Commands()) m.emplace(e.id, &e);
    return m;
  }();
  // An unknown id reaches the end iterator and gives nullptr; RunCommand checks for that before
  // calling.
  const auto it = index.find(id);
  return it == index.end() ? nullptr : it->second;
}

// An unknown id, or an entry without a run function such as Cut or the Signals toggle, is refused
// without calling the debugger. Any other entry runs inside debugger.telling, and the Outcome its
// function returns is passed back.
Outcome RunCommand(Debugger& debugger, std::string_view id) {
  const CommandEntry* e = FindCommand(id);
  if (!e || !e->run) return Outcome::Refused();
  return debugger.telling([&] { return e->run(debugger); });
}

namespace {
// The Visual Studio Code scheme where it differs from the Tarvik one: its own
// run-control keys, and a free key (or none) for each command they displace.
const std::map<std::string, std::int32_t, std::less<>>& VsCodeKeys() {
  using namespace cmd;
  // Ids not in this map keep their Tarvik key. The first group takes keys that other commands hold
  // in the Tarvik scheme, and the second moves those commands elsewhere. F(5) goes to Start or
  // Continue, so Reset moves from F(5) to C | S | F(2). F(11) goes to Single Step, so Timer Run
  // moves to C | F(11). F(6) goes to Stop, so Code Breakpoint Run moves to C | F(6).
  static const std::map<std::string, std::int32_t, std::less<>> keys = {
      {kStartOrContinue, F(5)},
      {kStopDebugging, S | F(5)},
      {kResetAndRun, C | S | F(5)},
      {kToggleBreakPoint, F(9)},
      {kStepOver, F(10)},
      {kStep, F(11)},
      {kGotoReturn, S | F(11)},
      {kGotoCursor, C | F(10)},
      {kStop, F(6)},                  // the break of a running target
      {kRun, C | F(5)},               // a free run, without the break points
      // displaced
      {kStartDebugging, S | F(2)},
      {kReset, C | S | F(2)},
      {kSkipToCursor, C | S | F(10)},
      {kCodeBreakpointRun, C | F(6)},
      {kTimerRun, C | F(11)},
  };
  return keys;
}
}  // namespace

// Any scheme other than kSchemeVsCode returns the table's key unchanged. In the VS Code scheme an
// id in the map gets the map's key and every other id keeps its own. For example, Step Over gives
// F(10) instead of F(8), Make keeps F(12), and Toggle Break Point, which sets no key in the table,
// gets F(9).
std::int32_t KeyIn(const CommandEntry& e, int scheme) {
  if (scheme != kSchemeVsCode) return e.key;
  // The map is built once on first use, like the command table.
  const auto& vs = VsCodeKeys();
  const auto it = vs.find(e.id);
  return it == vs.end() ? e.key : it->second;
}

// Without a session the answer is to start one. With a session, it is a code breakpoint run when
// any break-point flag is set and a free run otherwise.
const char* StartOrContinueChoice(bool sessionActive, bool breakPointSet) {
  if (!sessionActive) return cmd::kStartDebugging;
  return breakPointSet ? cmd::kCodeBreakpointRun : cmd::kRun;
}

// Gives -1 (leave the item as it is) when the entry has no states mask or the state lies past
// WaitingForBreak; that check also keeps the shift below small.
int StateSetting(const CommandEntry& e, std::uint8_t state, int model) {
  if (!e.states || state > WaitingForBreak) return -1;
  // Halted, a model without the command leaves it as it was (off since state 1).
  if (state == Halted && !OfferedBy(e, model)) return -1;
  // Gives 1 when the entry's mask has the state's bit and 0 when it does not: a mask of 0b0110
  // gives 1 for states 1 and 2 and 0 for states 0 and 3.
  return (e.states & (1u << state)) ? 1 : 0;
}

}  // namespace tarvik
