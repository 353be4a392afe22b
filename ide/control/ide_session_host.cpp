/*
 * Adapts the debugger's SessionHost calls to the IDE's main window, whose parts it reaches through
 * the window reference `w_`. Each call is passed on to the editor manager, the build controller,
 * the view windows, the flag list, the download window or the window frame itself. Calls that
 * change marks or flags also call FlagsTouched, so the flag keeper gets one deferred Changed call.
 * View calls check `w_.views_` first, so they are harmless before the views exist.
 */
#include "ide/control/ide_session_host.h"

#include <QApplication>
#include <QEventLoop>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTimer>

#include "ide/build/build_controller.h"
#include "ide/build/build_window.h"
#include "ide/build/editor/editor_manager.h"
#include "ide/control/dialogs/flag_list_window.h"
#include "ide/control/dialogs/progress_windows.h"
#include "ide/control/main_window.h"
#include "ide/views/windows/view_windows.h"

namespace tarvik {

Prompts& IdeSessionHost::prompts() { return w_.prompts_; }

// ---- editors

bool IdeSessionHost::openSourceWindow(const std::string& file) { return w_.editorMgr_->openSourceWindow(file); }
void IdeSessionHost::markCurrentLine(const std::string& file, int line) {
  w_.editorMgr_->markCurrentLine(file, line);
}
void IdeSessionHost::removeCurrentLine(const std::string& file, bool scrollToTop) {
  w_.editorMgr_->removeCurrentLine(file, scrollToTop);
}
void IdeSessionHost::removeAllCurrentLines() { w_.editorMgr_->removeAllCurrentLines(); }
std::string IdeSessionHost::activeEditorFile() { return w_.editorMgr_->activeEditorFile(); }
int IdeSessionHost::activeEditorCaretLine() { return w_.editorMgr_->activeEditorCaretLine(); }
void IdeSessionHost::setEditorsReadOnly(bool on) { w_.SetEditorsReadOnly(on); }
void IdeSessionHost::checkFilesOnDisk() { w_.editorMgr_->checkFilesOnDisk(); }
void IdeSessionHost::writeBackups() { w_.editorMgr_->writeBackups(); }
// Clears the located error line before building, since a rebuild makes that line stale; the
// build's own result is returned.
bool IdeSessionHost::rebuildProject() {
  w_.editorMgr_->setLocated(false);
  return w_.build_->BuildProject(BuildKind::BuildAll);
}
// Besides the editors' own commands, the main window's Cut, Delete and Replace actions follow
// `on`; an action that does not exist is skipped.
void IdeSessionHost::setEditingCommands(bool on) {
  w_.editorMgr_->setEditingCommands(on);
  for (const char* n : {cmd::kCut, cmd::kDelete, cmd::kReplace})
    if (QAction* a = w_.action(n)) a->setEnabled(on);
}
void IdeSessionHost::enableFlagPopups(bool on) { w_.editorMgr_->enableFlagPopups(on); }
void IdeSessionHost::enableBuildMenus(bool on) { w_.EnableBuildMenus(on); }
void IdeSessionHost::enableProjectMenus(bool on) { w_.EnableProjectMenus(on); }
// The error window always closes, but the build window closes only when it is the active MDI
// sub-window, so a build window behind an editor stays open.
void IdeSessionHost::closeBuildMessages() {
  w_.build_->CloseErrorWindow();
  QMdiSubWindow* active = w_.mdi_->activeSubWindow();
  if (active && w_.build_->buildWindow() && active->widget() == static_cast<QWidget*>(w_.build_->buildWindow()))
    w_.build_->CloseBuildWindows();
}
std::vector<EditorMarks> IdeSessionHost::editorMarks() { return w_.editorMgr_->editorMarks(); }
// FlagsTouched follows each mark change so the kept break points are written once the event loop
// turns.
void IdeSessionHost::setMark(const std::string& file, int line, int kind, bool on) {
  w_.editorMgr_->setMark(file, line, kind, on);
  w_.FlagsTouched();
}
void IdeSessionHost::removeMarksOfKind(int kind) {
  w_.editorMgr_->removeMarksOfKind(kind);
  w_.FlagsTouched();
}
void IdeSessionHost::showLine(const std::string& file, int line1) { w_.editorMgr_->showLine(file, line1); }

// ---- views

bool IdeSessionHost::refreshRegisterBar() {
  // With no view windows there is nothing to refresh, which counts as success (true).
  if (!w_.views_) return true;
  return w_.views_->refreshRegisterBar();
}
bool IdeSessionHost::refreshViews(std::uint32_t pc, int reason) {
  if (!w_.views_) return true;
  return w_.views_->refreshViews(pc, reason);
}
// The Signals window is told the session ended even when no views exist.
void IdeSessionHost::clearViews() {
  if (w_.views_) w_.views_->clearViews();
  w_.SignalsSessionEnded();
}
bool IdeSessionHost::setupRegisterBar() {
  if (!w_.views_) return true;
  return w_.views_->setupRegisterBar();
}
// The Signals window is told the session started even when no views exist.
void IdeSessionHost::reopenViews() {
  if (w_.views_) w_.views_->reopenViews();
  w_.SignalsSessionStarted();
}
void IdeSessionHost::flagsChanged() {
  if (TBTSListF* list = w_.flagList()) list->Rebuild();
  w_.FlagsTouched();
}

void IdeSessionHost::setTimeStamp(const std::string& text) { w_.edTime = text; }
void IdeSessionHost::informationBeep() { w_.prompts_.beep(); }
void IdeSessionHost::waitTicks(std::uint32_t ticks, const std::function<bool()>& keepWaiting) {
  w_.WaitTicks(ticks, keepWaiting);
}
void IdeSessionHost::pumpEvents() { QCoreApplication::processEvents(); }
void IdeSessionHost::enableItem(const std::string& item, bool on) {
  // Kept with the item's own rule, so that the project gate still applies.
  w_.logical_[item] = on;
  w_.refreshEnabled(item);
}
void IdeSessionHost::setDownloadTime(const std::string& text) { w_.SetStatusPanel(kDownloadTimePanel, text); }
void IdeSessionHost::downloadProgress(int percent) { w_.download_->progress(percent); }
// Only the code coverage and the past are shown after a stop; the stop address and code are not
// used here.
void IdeSessionHost::afterStop(int pc, int code) {
  (void)pc;
  (void)code;
  w_.ShowCodeCoverage();
  w_.showPast();
}

// ---- frame

void IdeSessionHost::applyDebugState() {
  // The window's enabling is applied first; the editors and the Signals window then follow the new
  // state.
  w_.ApplyDebugState();
  // The current line is hidden while the target runs and back at the stop.
  if (w_.editorMgr_) w_.editorMgr_->debugStateChanged();
  // The Signals window follows a running target and shows every stop.
  w_.SignalsStateChanged();
}
void IdeSessionHost::enableViewMenus(bool on) { w_.EnableViewMenus(on); }
void IdeSessionHost::setBusyCursor(bool on) { w_.setBusyCursor(on); }
void IdeSessionHost::setCommandStatus(const std::string& text) { w_.SetStatusPanel(kCommandStatusPanel, text); }
void IdeSessionHost::startDots(bool on) { w_.startDots(on); }
// Always true: no question is asked from this host.
bool IdeSessionHost::askRebuild() { return true; }  // the Debugger asks itself
void IdeSessionHost::reportCommandError(const std::string& what) { w_.reportCommandError(what); }

}  // namespace tarvik
