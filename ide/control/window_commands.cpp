// The main window's own commands by action name, and the one dispatch every
// menu item, key and tool button goes through.
#include "ide/control/main_window.h"
#include "ide/control/main_window_parts.h"


#include <algorithm>

#include <QAction>
#include <QMdiArea>
#include <QMdiSubWindow>

#include <Qsci/qsciscintilla.h>

#include "ide/build/build_controller.h"
#include "ide/build/editor/editor_manager.h"
#include "ide/build/editor/src_form.h"
#include "ide/build/library_dialogs.h"
#include "ide/control/debug_commands.h"
#include "ide/control/dialogs/data_break_dialog.h"
#include "ide/control/dialogs/flag_list_window.h"
#include "ide/control/dialogs/progress_windows.h"
#include "ide/control/dialogs/settings_dialogs.h"
#include "ide/control/envir_dialog.h"
#include "ide/control/ide_session_host.h"
#include "ide/link/emulator_link.h"
#include "ide/session/command_table.h"
#include "ide/session/debugger.h"
#include "ide/views/windows/view_windows.h"
#include "ide/project_windows/project_windows.h"
namespace tarvik {

using mainwindow::baseNameNoExt;
using mainwindow::kViewItems;
using mainwindow::q;

// The window's own commands by action name; the debugger's come from the
// command table, the debug views' from the View items.
const std::map<std::string, void (*)(TTarvikF&), std::less<>>& TTarvikF::windowCommands() {
  using namespace cmd;
  // The map is built once, on the first call, and each later call returns the same instance. Every
  // entry pairs a command constant with a lambda that captures nothing, so it converts to a plain
  // function pointer. The std::less<> comparator lets find take any string-like key without first
  // building a std::string.
  static const std::map<std::string, void (*)(TTarvikF&), std::less<>> commands = {
      {kStartDebugging, [](TTarvikF& w) { w.startSession(false); }},
      {kDownload, [](TTarvikF& w) { w.startSession(true); }},
      {kStopDebugging, [](TTarvikF& w) { w.StopDebugging(); }},
      // The window's start (it builds and asks first) or the debugger's run.
      {kStartOrContinue,
       [](TTarvikF& w) {
         // It reads the debugger's flag list only to learn whether any breakpoint is set at all.
         const auto& flags = w.debugger_->flags;
         // With an empty flag list, any_of returns false, so the choice is made as if no
         // breakpoint existed.
         const bool breakPoint = std::any_of(flags.begin(), flags.end(),
                                             [](const BtsFlag& f) { return f.kind == kBreakPoint; });
         // The chosen name goes back through Command. That way it gets the same enabled check,
         // recovery write and coverage hook as a command started from a menu.
         w.Command(StartOrContinueChoice(w.session.debugActive, breakPoint));
       }},
      {kToggleBreakPoint,
       [](TTarvikF& w) {
         // As the editor's popup item, which the flag state enables.
         auto* form = w.editorMgr_->activeForm();
         // The click is sent only when flagPopups() allows the flag items. It lands on the caret's
         // line at 20 pixels left of the gutter's right edge; with a 60-pixel gutter, x is 40.
         if (form && w.editorMgr_->flagPopups())
           w.editorMgr_->gutterClick(form, form->caretLine(), form->gutterWidth() - 20);
       }},
      // File and Edit
      {kNewFile, [](TTarvikF& w) { w.editorMgr_->NewFile(); }},
      {kOpenFile, [](TTarvikF& w) { w.editorMgr_->OpenDialog(); }},
      {kSaveFile,
       [](TTarvikF& w) {
         auto* form = w.editorMgr_->activeForm();
         // WaitTicks runs only when SaveWindow returns true. A save that is cancelled or fails
         // skips it.
         if (form && w.editorMgr_->SaveWindow(form)) w.WaitTicks(0, {});
       }},
      {kSaveFileAs,
       [](TTarvikF& w) {
         if (auto* form = w.editorMgr_->activeForm()) w.editorMgr_->SaveWindowAs(form);
       }},
      {kSaveAll, [](TTarvikF& w) { w.editorMgr_->SaveAll(); }},
      {kCloseFile,
       [](TTarvikF& w) {
         // An editor form is closed through the editor manager, which can handle unsaved text.
         // Otherwise the active sub-window is closed directly, so views and other windows close
         // too.
         if (auto* form = w.editorMgr_->activeForm()) w.editorMgr_->CloseWindow(form);
         else if (QMdiSubWindow* sub = w.mdi_->activeSubWindow()) sub->close();
       }},
      {kCloseAll,
       [](TTarvikF& w) {
         // The remaining sub-windows are closed only when CloseAll returns true. A false result
         // leaves them open.
         if (w.editorMgr_->CloseAll())
           for (QMdiSubWindow* sub : w.mdi_->subWindowList()) sub->close();
       }},
      {kPrint, [](TTarvikF& w) { w.editorMgr_->Print(w.editorMgr_->activeForm()); }},
      {kPrintPreview, [](TTarvikF& w) { w.editorMgr_->PrintPreview(w.editorMgr_->activeForm()); }},
      {kPrinterSetup, [](TTarvikF& w) { w.editorMgr_->PrinterSetup(); }},
      {kPageSetup, [](TTarvikF& w) { w.editorMgr_->PageSetup(); }},
      {kUndo, [](TTarvikF& w) { w.editorMgr_->Undo(); }},
      {kRedo, [](TTarvikF& w) { w.editorMgr_->Redo(); }},
      {kDelete, [](TTarvikF& w) { w.editorMgr_->DeleteSelection(); }},
      {kCut,
       [](TTarvikF& w) {
         // A form without a NewEdit widget ignores Cut, Copy and Paste, the same as having no
         // active form.
         if (auto* form = w.editorMgr_->activeForm(); form && form->NewEdit) form->NewEdit->cut();
       }},
      {kCopy,
       [](TTarvikF& w) {
         if (auto* form = w.editorMgr_->activeForm(); form && form->NewEdit) form->NewEdit->copy();
       }},
      {kPaste,
       [](TTarvikF& w) {
         if (auto* form = w.editorMgr_->activeForm(); form && form->NewEdit) form->NewEdit->paste();
       }},
      {kFind, [](TTarvikF& w) { w.editorMgr_->FindDialog(); }},
      {kReplace, [](TTarvikF& w) { w.editorMgr_->ReplaceDialog(); }},
      {kFindNext, [](TTarvikF& w) { w.editorMgr_->FindNext(); }},
      {kFindPrev, [](TTarvikF& w) { w.editorMgr_->FindPrev(); }},
      {kFindInProject, [](TTarvikF& w) { w.editorMgr_->FindInProjectDialog(); }},
      // Project and Build
      {kNewProject,
       [](TTarvikF& w) {
         // This check depends on the order of the state values. A new project is refused once the
         // session state reaches Halted or later, or while a command is still running.
         if (w.session.state >= Halted || w.commandActive()) return;
         w.projWin_->ShowProjectManager(true);
       }},
      {kViewProject, [](TTarvikF& w) { w.projWin_->ShowProjectManager(false); }},
      {kProjectFiles, [](TTarvikF& w) { w.projWin_->ToggleProjectWindow(); }},
      // Saving under another name is the Project Manager's.
      {kSaveProjectAs, [](TTarvikF& w) { w.projWin_->ShowProjectManager(false); }},
      {kCompile, [](TTarvikF& w) { w.buildProject(BuildKind::Compile); }},
      {kMake, [](TTarvikF& w) { w.buildProject(BuildKind::Make); }},
      {kBuildAll, [](TTarvikF& w) { w.buildProject(BuildKind::BuildAll); }},
      {kCompileModule,
       [](TTarvikF& w) {
         // Compiling a single module is refused during a debug session, while a command runs, or
         // while a build is in progress.
         if (w.session.debugActive || w.commandActive() || w.build_->building()) return;
         // The dialog is a temporary object run modally. It is destroyed when exec returns.
         TMakeObjF(*w.build_, w.project, w.prompts_, &w).exec();
       }},
      {kBuildLibrary,
       [](TTarvikF& w) {
         if (w.session.debugActive || w.commandActive() || w.build_->building()) return;
         TMakeLibF(*w.build_, w.prompts_, &w).exec();
       }},
      // View, Performance and the trace
      {kRealTimeWatch,
       [](TTarvikF& w) {
         // When views_ is null, the watch command does nothing.
         if (w.views_) w.views_->RealTimeWatch(*w.debugger_);
       }},
      {kRealTimeWatch2,
       [](TTarvikF& w) {
         if (w.views_) w.views_->RealTimeWatch2(*w.debugger_);
       }},
      {kFlagList, [](TTarvikF& w) { w.ShowFlagList(); }},
      {kStepCount, [](TTarvikF& w) { TStepCntF(*w.debugger_, &w).exec(); }},
      {kBreakCount, [](TTarvikF& w) { TBpCntSetF(*w.debugger_, &w).exec(); }},
      {kDataBreakpointSetting, [](TTarvikF& w) { TBpsetF(*w.debugger_, &w).exec(); }},
      {kTimerSetting, [](TTarvikF& w) { TTimerSetF(*w.debugger_, &w).exec(); }},
      {kTimerRun, [](TTarvikF& w) { w.TimerRun(); }},
      {kTraceSetting,
       [](TTarvikF& w) {
         if (w.views_) w.views_->ShowTraceSetting();
       }},
      {kTraceRun, [](TTarvikF& w) { w.traceRun(); }},
      {kCodeCoverage, [](TTarvikF& w) { w.ToggleCodeCoverage(); }},
      {kSignals, [](TTarvikF& w) {
         w.ShowSignals();
         w.FocusSignalBox();  // opened to add a signal: the box takes the keys
       }},
      {kExportVcd, [](TTarvikF& w) { w.ExportSignals(); }},
      {kStepBack, [](TTarvikF& w) { w.StepBack(); }},
      {kStepBackLine, [](TTarvikF& w) { w.StepBackLine(); }},
      {kRunBack, [](TTarvikF& w) { w.RunBack(); }},
      {kLastWrite, [](TTarvikF& w) { w.LastWrite(); }},
      // Utility
      {kUserDefined, [](TTarvikF& w) { w.projWin_->ShowUserUtilities(); }},
      {kSendingProblems, [](TTarvikF& w) { w.projWin_->ShowSendProblem(); }},
  };
  // Because the map is a function-local static, this reference stays valid for the rest of the
  // program.
  return commands;
}

void TTarvikF::connectCommands() {
  // Names are collected from three sources: the window's map, the View items, and the debugger's
  // command names.
  std::vector<std::string> names;
  for (const auto& [name, run] : windowCommands()) names.push_back(name);
  for (const auto& v : kViewItems) names.push_back(v.action);
  for (const auto& n : DebuggerCommandNames()) names.push_back(n);
  // The set makes sure each name is connected once. A name listed by more than one source would
  // otherwise run Command twice for a single trigger.
  std::set<std::string> connected;
  // A name that has no QAction is skipped and not recorded, so it can still be reached only by
  // calling Command directly.
  for (const auto& n : names)
    if (QAction* a = action(n); a && connected.insert(n).second)
      connect(a, &QAction::triggered, this, [this, n] { Command(n); });
}

// Lookup happens in a fixed order: the window's map, then the debugger's table, then the View
// items. The first match wins, so a window entry hides a debugger command of the same name.
void TTarvikF::Command(const std::string& name) {
  // If a name has no action, a is null and the enabled check does not apply. The command is still
  // dispatched.
  QAction* a = action(name);
  // A key or a button reaches only an enabled item; tests come this way too.
  if (a && !a->isEnabled()) return;
  // Before a download and each debugging command the unsaved texts are kept:
  // a hung emulator or a crash in the middle loses no typing.
  if (IsDebuggerCommand(name)) editorMgr_->WriteRecovery();
  // The coverage hook runs for every name that passes the enabled check, before any handler runs.
  CodeCoverageBefore(name);
  const auto& window = windowCommands();
  if (const auto it = window.find(name); it != window.end()) {
    // The handler gets the window itself, which is why the map stores free functions rather than
    // member pointers.
    it->second(*this);
    return;
  }
  // RunDebuggerCommand returns true when the name was its own. Otherwise only a matching View item
  // opens a view, and a name found nowhere does nothing.
  if (RunDebuggerCommand(*debugger_, name)) return;
  for (const auto& v : kViewItems)
    if (name == v.action) OpenView(static_cast<int>(v.kind));
}

}  // namespace tarvik
