#include "ide/workspace/ini.h"
#include "ide/build/editor/editor_manager.h"

#include <Qsci/qscicommand.h>
#include <Qsci/qscicommandset.h>
#include <Qsci/qsciscintilla.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdio>

#include "ide/build/editor/editor_print.h"
#include "ide/build/editor/find_result.h"
#include "ide/build/editor/page_setup.h"
#include "ide/build/editor/line_map.h"
#include "ide/build/editor/project_rename.h"
#include "ide/build/editor/recovery_dialog.h"
#include "ide/build/editor/search_dialogs.h"
#include "ide/build/editor/src_form.h"
#include "ide/session/command_table.h"
#include "tools/common/readfile.h"

namespace tarvik::editor {

namespace {

// Takes a key from the editor's own bindings (both the key and the alternate).
void UnbindIn(QsciScintilla* ed, int key) {
  while (QsciCommand* c = ed->standardCommands()->boundTo(key)) {
    if (c->key() == key)
      c->setKey(0);
    else
      c->setAlternateKey(0);
  }
}

// Set on a window whose close was accepted; Qt deletes it a moment later.
constexpr const char* kClosingProperty = "tarvikClosing";

std::string DirOf(const std::string& path) {
  const std::size_t p = path.find_last_of('/');
  return p == std::string::npos ? std::string() : path.substr(0, p);
}

}  // namespace

EditorManager::EditorManager(Prompts& prompts, EnvironmentSettings& env, QMdiArea* mdi, QObject* parent)
    : QObject(parent), prompts_(prompts), env_(env), mdi_(mdi) {
  if (mdi_)
    connect(mdi_, &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow* w) {
      if (w)
        if (auto* f = qobject_cast<TSrcFormF*>(w->widget())) formActivated(f);
    });
}

EditorManager::~EditorManager() {
  // The windows outlive nothing of ours: forget them before they go.
  for (const auto& f : forms_)
    if (f) f->disconnect(this);
  debugger_ = nullptr;  // may be gone already: no flags from the closing windows
  std::vector<QPointer<TSrcFormF>> forms;
  forms.swap(forms_);
  for (const auto& f : forms) {
    if (!f) continue;
    if (auto* sub = qobject_cast<QMdiSubWindow*>(f->parentWidget()))
      delete sub;  // the child window goes with its editor
    else
      delete f.data();
  }
  delete findAll_.data();
}

std::string EditorManager::applicationTitle() const {
  return debugger_ ? debugger_->applicationTitle() : appTitle_;
}

bool EditorManager::sessionActive() const { return debugger_ && debugger_->session().debugActive; }
bool EditorManager::commandActive() const { return debugger_ && debugger_->link().commandActive(); }
bool EditorManager::wideAddress() const { return env_.emulator == kEmuCirro; }

bool EditorManager::isProjectFile(const std::string& path) const {
  return project_ && IsProjectFile(*project_, path);
}

void EditorManager::pumpEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents, 10); }

// ---------------------------------------------------------------- windows

TSrcFormF* EditorManager::find(const std::string& path) const {
  const std::vector<TSrcFormF*> all = forms();
  for (TSrcFormF* f : all)
    if (UpperPath(f->path()) == UpperPath(path)) return f;
  // The debug information may name a file with other slashes.
  for (TSrcFormF* f : all)
    if (SamePath(f->path(), path)) return f;
  return nullptr;
}

std::vector<TSrcFormF*> EditorManager::forms() const {
  std::vector<TSrcFormF*> r;
  for (const auto& f : forms_)
    if (f && !f->property(kClosingProperty).toBool()) r.push_back(f);
  return r;
}

TSrcFormF* EditorManager::activeForm() const {
  if (mdi_) {
    if (QMdiSubWindow* w = mdi_->activeSubWindow())
      if (auto* f = qobject_cast<TSrcFormF*>(w->widget())) return f;
    if (mdi_->activeSubWindow()) return nullptr;  // another child is active
  }
  return active_;
}

void EditorManager::activate(TSrcFormF* form) {
  if (!form) return;
  if (mdi_) {
    if (auto* sub = qobject_cast<QMdiSubWindow*>(form->parentWidget())) {
      mdi_->setActiveSubWindow(sub);
      sub->raise();
    }
  } else {
    form->raise();
    form->activateWindow();
  }
  formActivated(form);
}

TSrcFormF* EditorManager::createForm(const std::string& path) {
  auto* form = new TSrcFormF(*this, path);
  for (int key : unboundKeys_) UnbindIn(form->NewEdit, key);
  forms_.push_back(form);
  openFiles_.add(path);
  if (mdi_) {
    QMdiSubWindow* sub = mdi_->addSubWindow(form);
    sub->setAttribute(Qt::WA_DeleteOnClose);
    sub->resize(env_.windowWidth > 0 ? env_.windowWidth : 640, env_.windowHeight > 0 ? env_.windowHeight : 480);
  }
  return form;
}

bool EditorManager::OpenSourceWindow(const std::string& path) {
  if (openFiles_.contains(path)) {
    if (TSrcFormF* f = find(path)) {
      activate(f);
      pumpEvents();
      return true;
    }
  }
  if (!FileExists(path)) return false;
  TSrcFormF* form = createForm(path);
  std::string error;
  if (!form->load(&error)) {
    prompts_.message(applicationTitle(), error, PromptIcon::Error);
    CloseWindow(form);
    return false;
  }
  showCoverage(form);
  // Flags kept from a session draw their marks when their file opens again.
  if (debugger_)
    for (const BtsFlag& flag : debugger_->flags)
      if (find(flag.file) == form) form->setMark(flag.lineIndex, flag.kind, true);
  if (env_.windowState == "wsMaximized")
    (mdi_ ? static_cast<QWidget*>(form->parentWidget()) : form)->showMaximized();
  else
    (mdi_ ? static_cast<QWidget*>(form->parentWidget()) : form)->show();
  activate(form);
  if (!sessionActive()) offerNewerBackup(form);
  return true;
}

TSrcFormF* EditorManager::NewFile() {
  std::vector<std::string> names;
  for (TSrcFormF* f : forms()) names.push_back(f->path());
  const std::string name = NextNonameName(names);
  TSrcFormF* form = createForm(name);
  form->setTextBytes({});
  form->RebuildLineMap(true);
  (mdi_ ? static_cast<QWidget*>(form->parentWidget()) : form)->show();
  activate(form);
  return form;
}

void EditorManager::formActivated(TSrcFormF* form) {
  if (active_ == form) return;
  active_ = form;
  emit statusText(1, form->isModified() ? "Modified" : "");
  int line = 0, index = 0;
  form->NewEdit->getCursorPosition(&line, &index);
  emit statusText(0, QString::asprintf("%d : %d", line + 1, index + 1));
  // Why the window takes no keys.
  if (form->isCut()) emit note(QString::fromStdString(form->cutNote()));
  emit activeChanged(form);
}

void EditorManager::formDestroyed(TSrcFormF* form) {
  // Without a session the marks are where the user left the flags: a closed
  // file's flags are its marks, set again when a session starts.
  if (debugger_ && !sessionActive()) {
    std::vector<BtsFlag>& flags = debugger_->flags;
    bool changed = std::erase_if(flags, [&](const BtsFlag& f) { return find(f.file) == form; }) > 0;
    const std::string text = form->textBytes();  // the lines below are views into it
    const std::vector<std::string_view> lines = SplitLines(text);
    for (int kind : {kBreakPoint, kTriggerPoint, kStopPoint})
      for (int line : form->linesWithMark(kind)) {
        BtsFlag f;
        f.file = form->path();
        f.lineIndex = line;
        f.kind = kind;
        if (line < static_cast<int>(lines.size())) f.command = Trim(std::string(lines[static_cast<std::size_t>(line)])).substr(0, 40);
        flags.push_back(f);
        changed = true;
      }
    if (changed) debugger_->host().flagsChanged();
  }
  dropRecovery(form);
  openFiles_.remove(form->path());
  forms_.erase(std::remove_if(forms_.begin(), forms_.end(),
                              [form](const QPointer<TSrcFormF>& f) { return !f || f.data() == form; }),
               forms_.end());
  if (active_ == form) active_ = nullptr;
}

void EditorManager::formModified(TSrcFormF* form, bool modified) {
  // Saved, reloaded or undone to the text on disk: nothing left to recover.
  if (!modified) dropRecovery(form);
  if (form != activeForm()) return;
  emit statusText(1, modified ? "Modified" : "");
  emit undoEnabled(form->NewEdit->isUndoAvailable());
}

void EditorManager::formTextChanged(TSrcFormF* form) {
  if (recovery_ && std::find(recoveryDirty_.begin(), recoveryDirty_.end(), QPointer<TSrcFormF>(form)) ==
                       recoveryDirty_.end())
    recoveryDirty_.push_back(form);
  if (recovery_) scheduleRecovery();
  if (debugger_ && isProjectFile(form->path())) debugger_->session().rebuildPending = true;
  if (form == activeForm()) {
    emit undoEnabled(form->NewEdit->isUndoAvailable());
    emit statusText(1, form->isModified() ? "Modified" : "");
  }
}

void EditorManager::formCaret(TSrcFormF* form, int line, int column) {
  if (form == activeForm()) emit statusText(0, QString::asprintf("%d : %d", line + 1, column + 1));
}

void EditorManager::popupCommand(const QString& name) {
  if (name == cmd::kNewFile)
    NewFile();
  else if (name == cmd::kOpenFile)
    OpenDialog();
  else
    emit command(name);
}

// ---------------------------------------------------------------- file commands

bool EditorManager::writeForm(TSrcFormF* form, const std::string& path) {
  std::string error;
  if (!WriteFileAtomic(path, form->textBytes(), &error)) {
    prompts_.message(applicationTitle(), "Cannot save " + path + ".\r\n" + error +
                     "\r\nThe file on disk is unchanged.", PromptIcon::Error);
    return false;
  }
  return true;
}

bool EditorManager::SaveWindow(TSrcFormF* form) {
  if (!form || !form->isModified()) return true;
  if (IsNonameFile(form->path())) return SaveWindowAs(form);
  if (form->stamps().declinedChange() &&
      prompts_.message("information", "Source " + form->path() + "'s time/date changed. Save?",
                       PromptIcon::Information, PromptButtons::YesNo) != PromptAnswer::Yes)
    return false;
  if (!writeForm(form, form->path())) return false;
  form->stamps().take(FileTime(form->path()).value_or(0));
  form->setModified(false);
  return true;
}

bool EditorManager::SaveWindowAs(TSrcFormF* form) {
  if (!form) return false;
  const std::string oldPath = form->path();
  std::string dir = DirOf(oldPath);
  if (dir.empty() && project_) dir = project_->ProjectDir();
  auto chosen = prompts_.saveFile("Save Source File As", "Source File(*.src)|*.src", dir, FileNameOf(oldPath));
  if (!chosen || chosen->empty()) return false;
  std::string path = *chosen;
  if (FileNameOf(path).find('.') == std::string::npos) path += ".src";
  if (!writeForm(form, path)) return false;
  if (project_) {
    std::vector<BtsFlag>* flags = debugger_ ? &debugger_->flags : nullptr;
    if (RenameProjectFile(*project_, flags, oldPath, path).flags && debugger_) debugger_->host().flagsChanged();
  }
  openFiles_.rename(oldPath, path);
  if (recovery_) recovery_->remove(oldPath);
  form->rename(path);
  form->setModified(false);
  form->stamps().take(FileTime(path).value_or(0));
  emit fileRenamed(QString::fromStdString(oldPath), QString::fromStdString(path));
  return true;
}

bool EditorManager::SaveAll() {
  bool ok = true;
  for (TSrcFormF* f : forms()) ok = SaveWindow(f) && ok;
  return ok;
}

bool EditorManager::mayClose(TSrcFormF* form) {
  if (debugger_) {
    const DebugState state = debugger_->session().state;
    if (state == Stepping || state == WaitingForBreak) return false;
    if (commandActive() && state != FreeRunning) return false;
  }
  if (form->isModified()) {
    const PromptAnswer a = prompts_.message(applicationTitle(), "Save changes to " + form->caption() + "?",
                                            PromptIcon::Question, PromptButtons::YesNoCancel);
    if (a == PromptAnswer::Cancel) return false;
    if (a == PromptAnswer::Yes && (!SaveWindow(form) || form->isModified())) return false;
    if (a == PromptAnswer::No) discardText(form);
  }
  openFiles_.remove(form->path());
  // The window is deleted later: it no longer counts as open from now on.
  dropRecovery(form);
  form->setProperty(kClosingProperty, true);
  if (active_ == form) active_ = nullptr;
  return true;
}

bool EditorManager::CloseWindow(TSrcFormF* form) {
  if (!form) return false;
  QWidget* w = mdi_ && qobject_cast<QMdiSubWindow*>(form->parentWidget()) ? form->parentWidget() : form;
  return w->close();
}

bool EditorManager::CloseAll() {
  std::vector<TSrcFormF*> all = forms();
  bool ok = true;
  for (auto it = all.rbegin(); it != all.rend(); ++it) ok = CloseWindow(*it) && ok;
  return ok;
}

void EditorManager::OpenDialog() {
  const std::string dir = project_ && project_->IsOpen() ? project_->ProjectDir() : std::string();
  const auto path = prompts_.openFile(
      "Open Source File",
      "Source File(*.src)|*.src|Assembly File(*.asm)|*.asm|List File(*.l;*.lst)|*.l;*.lst|All File(*.*)|*.*",
      dir, "");
  if (!path || path->empty()) return;
  if (!OpenSourceWindow(*path))
    prompts_.message(applicationTitle(), "File not found: " + *path, PromptIcon::Error);
}

bool EditorManager::BackupAndRevert(TSrcFormF* form) {
  if (!form) return false;
  std::string error;
  if (!WriteFileAtomic(BackupPath(form->path()), form->textBytes(), &error)) {
    // Without its backup the edited text would be lost by the reload.
    prompts_.message(applicationTitle(), "Cannot write the backup " + BackupPath(form->path()) + ".\r\n" + error,
                     PromptIcon::Error);
    return false;
  }
  std::string edit = form->textBytes();
  if (!form->reload(&error)) {
    prompts_.message(applicationTitle(), error, PromptIcon::Error);
    return false;
  }
  form->setModified(false);
  // The session runs the text on disk; the edit comes back when it ends.
  std::erase_if(keptEdits_, [form](const KeptEdit& k) { return !k.form || k.form == form; });
  keptEdits_.push_back({form, std::move(edit)});
  return true;
}

void EditorManager::giveBackKeptEdits() {
  std::vector<KeptEdit> kept;
  kept.swap(keptEdits_);
  for (KeptEdit& k : kept) {
    // A window that changed meanwhile (saved, reloaded) keeps what it has now.
    if (!k.form || k.form->isModified()) continue;
    const std::string now = k.form->textBytes();
    if (now == k.text) continue;
    k.form->replaceChangedText(k.text, true);
    if (!k.form->isModified()) continue;
    emit note(QString::fromStdString("The edit of " + k.form->caption() + " kept in " +
                                     FileNameOf(BackupPath(k.form->path())) +
                                     " is back in its editor, not saved (Undo takes it out)"));
  }
}

void EditorManager::offerNewerBackup(TSrcFormF* form) {
  const std::string backup = BackupPath(form->path());
  const auto backupTime = FileTime(backup);
  const auto sourceTime = FileTime(form->path());
  if (!backupTime || !sourceTime || *backupTime <= *sourceTime) return;
  const std::string key = UpperPath(backup);
  if (declinedBackups_.count(key) && declinedBackups_[key] == *backupTime) return;
  std::string bytes, error;
  if (!ReadRegularFileLimited(backup, kMaxSourceFileSize, &bytes, &error)) return;
  if (bytes == form->textBytes()) return;
  const PromptAnswer a = prompts_.message(
      "Confirmation",
      FileNameOf(backup) + " holds an edit of " + form->caption() +
          " newer than the file (kept when a session ran without rebuilding).\r\nOpen it as unsaved text?",
      PromptIcon::Question, PromptButtons::YesNo);
  if (a != PromptAnswer::Yes) {
    declinedBackups_[key] = *backupTime;
    return;
  }
  form->replaceChangedText(bytes, true);
}

bool EditorManager::anyModified() const {
  for (TSrcFormF* f : forms())
    if (f->isModified()) return true;
  return false;
}

bool EditorManager::SaveBuildInputs(const std::function<bool(const std::string&)>& readsFile, std::string* file) {
  for (TSrcFormF* f : forms()) {
    if (!f->isModified() || !readsFile(f->path())) continue;
    if (!SaveWindow(f) || f->isModified()) {
      if (file) *file = f->path();
      return false;
    }
  }
  return true;
}

bool EditorManager::QuerySaveModified() {
  std::vector<QPointer<TSrcFormF>> discard;
  for (TSrcFormF* f : forms()) {
    if (!f->isModified()) continue;
    activate(f);
    const PromptAnswer a = prompts_.message(applicationTitle(), "Save changes to " + f->caption() + "?",
                                            PromptIcon::Question, PromptButtons::YesNoCancel);
    if (a == PromptAnswer::Cancel) return false;
    if (a == PromptAnswer::No) {
      discard.push_back(f);
      continue;
    }
    if (!SaveWindow(f) || f->isModified()) return false;
  }
  for (const auto& f : discard)
    if (f) discardText(f);
  return true;
}

int EditorManager::caretLineOf(const std::string& path) const {
  TSrcFormF* f = find(path);
  return f ? f->caretLine() : -1;
}

bool EditorManager::OpenAtLine(const std::string& path, int line) {
  if (!OpenSourceWindow(path)) return false;
  if (TSrcFormF* f = find(path)) {
    const int l = std::clamp(line, 0, std::max(0, f->lineCount() - 1));
    f->setCaretLine(l);
    f->NewEdit->ensureLineVisible(l);
  }
  return true;
}

void EditorManager::discardText(TSrcFormF* form) {
  // The user chose to drop this text: the window closes without asking again.
  form->setModified(false);
  dropRecovery(form);
}

// ---------------------------------------------------------------- crash recovery

void EditorManager::EnableRecovery(const std::string& dir) {
  recovery_ = std::make_unique<RecoveryStore>(dir);
  if (!recoveryTimer_) {
    recoveryTimer_ = new QTimer(this);
    recoveryTimer_->setSingleShot(true);
    connect(recoveryTimer_, &QTimer::timeout, this, [this] { WriteRecovery(); });
  }
  if (!recoveryDirty_.empty()) scheduleRecovery();
}

void EditorManager::scheduleRecovery() {
  if (!recoveryTimer_ || (recoveryRetrying_ && recoveryTimer_->isActive())) return;
  // Debounced: written once typing pauses, yet never later than the latest
  // delay after the first keystroke that is not kept yet.
  const auto now = std::chrono::steady_clock::now();
  if (!recoveryTimer_->isActive()) recoveryDueBy_ = now + std::chrono::milliseconds(recoveryLatestMs);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(recoveryDueBy_ - now).count();
  recoveryTimer_->start(static_cast<int>(std::clamp<long long>(left, 0, recoveryQuietMs)));
}

void EditorManager::WriteRecovery() {
  if (!recovery_) return;
  std::vector<QPointer<TSrcFormF>> dirty;
  dirty.swap(recoveryDirty_);
  recoveryRetrying_ = false;
  for (const auto& f : dirty) {
    if (!f || !f->isModified()) continue;
    std::string error;
    const std::string projectPath = project_ ? project_->projectPath : std::string();
    if (recovery_->write(f->path(), projectPath, f->stamps().loaded, f->textBytes(), &error)) continue;
    recoveryDirty_.push_back(f);  // tried again next time
    if (recoveryTimer_) recoveryTimer_->start(kRecoveryRetryMs);
    recoveryRetrying_ = true;
    if (!recoveryFailReported_) {
      recoveryFailReported_ = true;
      prompts_.message(applicationTitle(),
                       "Unsaved texts cannot be kept for recovery:\r\n" + error +
                           "\r\nSave your files: after a crash their changes would be lost.",
                       PromptIcon::Warning);
    }
  }
}

void EditorManager::dropRecovery(TSrcFormF* form) {
  recoveryDirty_.erase(std::remove(recoveryDirty_.begin(), recoveryDirty_.end(), QPointer<TSrcFormF>(form)),
                       recoveryDirty_.end());
  if (recovery_) recovery_->remove(form->path());
}

int EditorManager::OfferRecovery(const std::string& projectPath, bool orphans) {
  if (!recovery_) return 0;
  int taken = 0;
  std::vector<std::string> seen;
  for (const RecoveryEntry& e : recovery_->pending(projectPath, orphans)) {
    // Several dead IDEs may have kept the same file: the newest comes first.
    const std::string key = UpperPath(e.originalPath);
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
    seen.push_back(key);
    const RecoveryChoice c = askRecovery ? askRecovery(e) : AskRecoveryDialog(e, prompts_, mdi_);
    if (c == RecoveryChoice::Recover && recoverEntry(e)) ++taken;
    recovery_->discard(e);
  }
  WriteRecovery();
  return taken;
}

bool EditorManager::recoverEntry(const RecoveryEntry& e) {
  // The file's window with its disk text, then the kept text over it as one
  // change the user can undo; a file gone from disk comes back as a new window.
  // A text larger than a file may be to open is refused as that file would be.
  if (e.text.size() > kMaxSourceFileSize) {
    prompts_.message(applicationTitle(),
                     e.originalPath + " is larger than " + SizeLimitText(kMaxSourceFileSize) +
                         ", the most a file of this kind may hold",
                     PromptIcon::Error);
    return false;
  }
  TSrcFormF* f = nullptr;
  if (!IsNonameFile(e.originalPath) && OpenSourceWindow(e.originalPath)) f = find(e.originalPath);
  if (!f) f = NewFile();
  if (!f) return false;
  f->replaceChangedText(e.text, true);
  if (!f->isModified()) return false;
  if (std::find(recoveryDirty_.begin(), recoveryDirty_.end(), QPointer<TSrcFormF>(f)) == recoveryDirty_.end())
    recoveryDirty_.push_back(f);
  activate(f);
  return true;
}



void EditorManager::Undo() {
  if (TSrcFormF* f = activeForm()) f->NewEdit->undo();
}

void EditorManager::Redo() {
  if (TSrcFormF* f = activeForm()) f->NewEdit->redo();
}

void EditorManager::DeleteSelection() {
  TSrcFormF* f = activeForm();
  if (f && !sessionActive() && editingOn_ && !f->isReadOnly() && f->NewEdit->hasSelectedText())
    f->NewEdit->removeSelectedText();
}

// ---------------------------------------------------------------- session calls

void EditorManager::markCurrentLine(const std::string& file, int line) {
  TSrcFormF* f = find(file);
  if (!f && OpenSourceWindow(file)) f = find(file);
  if (!f) return;
  for (TSrcFormF* other : forms())
    if (other != f && other->markShown()) other->showMark(false);
  f->MarkCurrentLine(line + 1, true);
}

void EditorManager::removeCurrentLine(const std::string& file, bool scrollToTop) {
  if (TSrcFormF* f = find(file)) {
    f->UnmarkCurrentLine();
    if (scrollToTop) f->setFirstVisibleLine(0);
  }
}

void EditorManager::removeAllCurrentLines() {
  for (TSrcFormF* f : forms()) f->UnmarkCurrentLine();
}

std::string EditorManager::activeEditorFile() const {
  TSrcFormF* f = activeForm();
  return f ? f->path() : std::string();
}

int EditorManager::activeEditorCaretLine() const {
  TSrcFormF* f = activeForm();
  return f ? f->caretLine() : 0;
}

void EditorManager::setEditorsReadOnly(bool on) {
  if (guard_) return;
  guard_ = true;
  for (TSrcFormF* f : forms())
    if (isProjectFile(f->path())) f->setReadOnly(on);
  guard_ = false;
  // The editors open up when a session ends: the edits it ran without come back.
  if (!on && !sessionActive()) giveBackKeptEdits();
}

void EditorManager::checkFilesOnDisk() {
  if (guard_ || sessionActive()) return;
  guard_ = true;
  for (TSrcFormF* f : forms()) {
    if (!f->isLoaded()) continue;
    std::int64_t now = 0;
    if (CheckDisk(f->path(), f->stamps(), &now) != DiskChange::kChanged) continue;
    const PromptAnswer a = prompts_.message(
        "Information", "'" + f->path() + "' has been changed by the other application.\r\n Do you open it again?",
        PromptIcon::Information, PromptButtons::YesNo);
    if (a == PromptAnswer::Yes) {
      std::string error;
      if (f->reload(&error)) {
        f->setModified(false);
        if (debugger_) debugger_->session().rebuildPending = true;
      } else {
        prompts_.message(applicationTitle(), error, PromptIcon::Error);
      }
    } else {
      f->stamps().accepted = now;
    }
  }
  guard_ = false;
}

void EditorManager::writeBackups() {
  for (TSrcFormF* f : forms())
    if (f->isModified() && isProjectFile(f->path())) BackupAndRevert(f);
}

std::vector<EditorMarks> EditorManager::editorMarks() const {
  std::vector<EditorMarks> r;
  for (TSrcFormF* f : forms()) {
    EditorMarks m;
    m.file = f->path();
    m.breakLines = f->linesWithMark(kBreakPoint);
    for (int kind : {kTriggerPoint, kStopPoint})
      for (int line : f->linesWithMark(kind)) m.triggerStops.emplace_back(line, kind);
    std::sort(m.triggerStops.begin(), m.triggerStops.end());
    r.push_back(std::move(m));
  }
  return r;
}

void EditorManager::setMark(const std::string& file, int line, int kind, bool on) {
  if (TSrcFormF* f = find(file)) f->setMark(line, kind, on);
}

void EditorManager::setCoverage(std::map<std::string, std::map<int, int>> markers) {
  coverage_ = std::move(markers);
  for (TSrcFormF* f : forms()) showCoverage(f);
}

void EditorManager::showCoverage(TSrcFormF* form) const {
  for (const auto& [file, lines] : coverage_)
    if (UpperPath(form->path()) == UpperPath(file) || SamePath(form->path(), file)) {
      form->setCoverage(lines);
      return;
    }
  form->setCoverage({});
}

void EditorManager::removeMarksOfKind(int kind) {
  for (TSrcFormF* f : forms()) f->removeMarksOfKind(kind);
}

void EditorManager::showLine(const std::string& file, int line1) {
  if (!OpenSourceWindow(file)) return;
  if (TSrcFormF* f = find(file)) {
    activate(f);
    f->NewEdit->setFocus();
    f->setCaretLine(line1 - 1);
    f->NewEdit->ensureLineVisible(line1 - 1);
  }
}

void EditorManager::showErrorLine(const std::string& file, int line1) {
  showLine(file, line1);
  if (TSrcFormF* f = find(file); f && line1 > 6) f->setFirstVisibleLine(line1 - 6);
}

void EditorManager::setEditingCommands(bool on) {
  editingOn_ = on;
  for (TSrcFormF* f : forms()) f->updatePopup();
}

void EditorManager::enableFlagPopups(bool on) {
  flagPopupsOn_ = on;
  for (TSrcFormF* f : forms()) f->updatePopup();
}

void EditorManager::unbindKey(int key) {
  if (key == 0) return;
  if (std::find(unboundKeys_.begin(), unboundKeys_.end(), key) == unboundKeys_.end()) unboundKeys_.push_back(key);
  for (TSrcFormF* f : forms()) UnbindIn(f->NewEdit, key);
}

void EditorManager::rebuildLineMaps() {
  for (TSrcFormF* f : forms()) f->RebuildLineMap(true);
}

void EditorManager::gutterClick(TSrcFormF* form, int line, int x) {
  if (commandActive()) return;
  setLocated(false);
  const int column = GutterColumn(form->gutterWidth(), x);
  if (debugger_) {
    debugger_->GutterClick(form->path(), line, form->lineCount(), column);
    return;
  }
  // Without a debugger the marks alone change.
  if (column == kBreakColumn) {
    const std::vector<int> lines = form->linesWithMark(kBreakPoint);
    form->setMark(line, kBreakPoint, std::find(lines.begin(), lines.end(), line) == lines.end());
  } else if (column == kTriggerStopColumn) {
    const int had = form->triggerStopKindAt(line);
    if (had) form->setMark(line, had, false);
    if (had == 0) form->setMark(line, kTriggerPoint, true);
    if (had == kTriggerPoint) form->setMark(line, kStopPoint, true);
  }
}

void EditorManager::setLocated(bool on) {
  if (located_ == on) return;
  located_ = on;
  for (TSrcFormF* f : forms()) f->refreshLocatedLine();
}

void EditorManager::ShowAddressSource(std::optional<std::string> text) {
  if (!debugger_ || debugger_->session().state != Halted) return;
  if (!text) text = prompts_.input("Search Address", "Input Address", "");
  if (!text) return;
  const std::string t = Trim(*text);
  std::uint32_t address = 0;
  bool ok = !t.empty() && t.size() <= 8;
  for (char c : t) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) ok = false;
    if (!ok) break;
    address = address * 16 + static_cast<std::uint32_t>(std::isdigit(static_cast<unsigned char>(c))
                                                            ? c - '0'
                                                            : std::toupper(static_cast<unsigned char>(c)) - 'A' + 10);
  }
  std::optional<SourcePlace> place;
  if (ok) place = debugger_->info().AddressToSource(address);
  const int line1 = place ? (place->line > 0 ? place->line : place->callLine) : 0;
  if (!place || line1 <= 0 || !OpenSourceWindow(place->file)) {
    prompts_.message("Search Address", "Can not find address", PromptIcon::Information);
    return;
  }
  TSrcFormF* f = find(place->file);
  f->MarkCurrentLine(line1, false);
  pumpEvents();
  if (sessionActive())
    for (TSrcFormF* g : forms()) g->showMark(g->markShown());
}

// ---------------------------------------------------------------- search

void EditorManager::FindDialog() {
  TSrcFormF* f = activeForm();
  if (!f) return;
  TSearchTextF dlg(search, false, f);
  if (f->NewEdit->hasSelectedText()) dlg.cbSearchText->setEditText(f->NewEdit->selectedText());
  if (dlg.exec() != QDialog::Accepted) return;
  Search(f, false, false, true);
}

void EditorManager::ReplaceDialog() {
  TSrcFormF* f = activeForm();
  if (!f || sessionActive()) return;
  TSearchTextF dlg(search, true, f);
  if (dlg.exec() != QDialog::Accepted) return;
  Search(f, true, dlg.replaceAll(), true);
}

bool EditorManager::Search(TSrcFormF* form, bool replace, bool replaceAll, bool fromDialog) {
  if (!form || search.searchText.empty()) return false;
  QsciScintilla* ed = form->NewEdit;
  SearchOptions o = search.options;
  o.entireScope = !form->searchFromCaret && !search.fromCaret;
  // Positions go back to the control: search what it shows.
  const std::string text = form->shownBytes();
  const long selStart = ed->SendScintilla(QsciScintillaBase::SCI_GETSELECTIONSTART);
  const long selEnd = ed->SendScintilla(QsciScintillaBase::SCI_GETSELECTIONEND);
  const SearchScope scope = ScopeOf(o, text.size(), static_cast<std::size_t>(selStart), static_cast<std::size_t>(selEnd));
  // Later searches continue from the caret. (Also after Find Next without a
  // dialog search first: from the top each time it would find one match forever.)
  (void)fromDialog;
  form->searchFromCaret = true;

  std::optional<TextRange> last;
  if (!replace) {
    last = FindInText(text, search.searchText, o, scope.from, scope.begin, scope.end);
  } else {
    if (form->isReadOnly()) return false;
    std::string work = text;
    ed->beginUndoAction();
    const ReplaceOutcome out = ReplaceInText(
        work, search.searchText, search.replaceText, o, scope, replaceAll,
        [&](TextRange m) {
          ed->SendScintilla(QsciScintillaBase::SCI_SETSEL, static_cast<unsigned long>(m.start), static_cast<long>(m.end()));
          ed->ensureCursorVisible();
          const long x = ed->SendScintilla(QsciScintillaBase::SCI_POINTXFROMPOSITION, 0UL, static_cast<long>(m.start));
          const long y = ed->SendScintilla(QsciScintillaBase::SCI_POINTYFROMPOSITION, 0UL, static_cast<long>(m.start));
          const int h = static_cast<int>(ed->SendScintilla(QsciScintillaBase::SCI_TEXTHEIGHT, 0UL));
          const QPoint g = ed->viewport()->mapToGlobal(QPoint(static_cast<int>(x), static_cast<int>(y)));
          const QRect rect(g, QSize(40, h));
          if (confirmReplace) return confirmReplace(search.searchText, rect);
          TConfirmReplaceF dlg(QString::fromStdString(search.searchText), form);
          dlg.placeBeside(rect);
          dlg.exec();
          return dlg.answer();
        },
        [&](TextRange m, std::string_view with) {
          ed->SendScintilla(QsciScintillaBase::SCI_SETTARGETRANGE, static_cast<unsigned long>(m.start), static_cast<long>(m.end()));
          ed->SendScintilla(QsciScintillaBase::SCI_REPLACETARGET, static_cast<unsigned long>(with.size()), with.data());
        });
    ed->endUndoAction();
    last = out.last;
    if (out.cancelled) return true;
  }
  if (!last) {
    prompts_.beep();
    prompts_.message("Find Fail", NotFoundText(search.searchText), PromptIcon::Information);
    const long to = o.backward ? selStart : selEnd;
    ed->SendScintilla(QsciScintillaBase::SCI_SETSEL, static_cast<unsigned long>(to), to);
    return false;
  }
  ed->SendScintilla(QsciScintillaBase::SCI_SETSEL, static_cast<unsigned long>(last->start), static_cast<long>(last->end()));
  ed->ensureCursorVisible();
  return true;
}

bool EditorManager::FindNext() {
  TSrcFormF* f = activeForm();
  if (!f) return false;
  const bool was = search.options.backward;
  search.options.backward = false;
  const bool r = Search(f, false, false, false);
  search.options.backward = was;
  return r;
}

bool EditorManager::FindPrev() {
  TSrcFormF* f = activeForm();
  if (!f) return false;
  const bool was = search.options.backward;
  search.options.backward = true;
  const bool r = Search(f, false, false, false);
  search.options.backward = was;
  return r;
}

// ---------------------------------------------------------------- find in project

std::optional<std::string> EditorManager::searchTextOf(const SearchFile& f) const {
  if (TSrcFormF* form = find(f.path)) return form->textBytes();
  if (!FileExists(f.path)) return std::nullopt;
  return ReadFileBytes(f.path);
}

bool EditorManager::FindInProject(const std::string& text, int options, const std::function<bool()>& keepGoing) {
  if (text.empty() || !project_) return false;
  findInProjectOptions = options;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const std::vector<std::string> hits = editor::FindInProject(
      ProjectSearchFiles(*project_), text, options, [this](const SearchFile& f) { return searchTextOf(f); },
      [&] {
        pumpEvents();
        return !keepGoing || keepGoing();
      });
  QApplication::restoreOverrideCursor();
  if (hits.empty()) {
    prompts_.message(applicationTitle(), FindNotFoundText(text), PromptIcon::Error);
    return false;
  }
  if (!findAll_) findAll_ = new TFindAllF(*this);
  findAll_->setResults(hits);
  findAll_->show();
  emit findResultShown(findAll_);
  return true;
}

void EditorManager::FindInProjectDialog() {
  TFindInProjectF dlg(findInProjectOptions, activeForm());
  connect(&dlg, &TFindInProjectF::findRequested, &dlg, [this, &dlg] {
    const std::string text = dlg.edFindText->text().toStdString();
    FindInProject(text, dlg.options(), [&dlg] { return !dlg.cancelled; });
    dlg.accept();
  });
  dlg.exec();
}

bool EditorManager::OpenFindResult(const std::string& resultLine) {
  const auto place = ParseResultLine(resultLine);
  if (!place || !OpenSourceWindow(place->file)) return false;
  TSrcFormF* f = find(place->file);
  if (!f) return false;
  const int line = place->line1 - 1;
  f->setCaretLine(line);
  setLocated(true);
  f->refreshLocatedLine();
  const int visible = f->visibleLines();
  // Near the top when the line lies in the first screen, else a few lines down.
  f->setFirstVisibleLine(line < visible ? 0 : line - 3);
  if (findAll_) {
    const long y = f->NewEdit->SendScintilla(
        QsciScintillaBase::SCI_POINTYFROMPOSITION, 0UL,
        f->NewEdit->SendScintilla(QsciScintillaBase::SCI_POSITIONFROMLINE, static_cast<unsigned long>(line)));
    const int h = static_cast<int>(f->NewEdit->SendScintilla(QsciScintillaBase::SCI_TEXTHEIGHT, 0UL));
    const QPoint g = f->NewEdit->viewport()->mapToGlobal(QPoint(0, static_cast<int>(y)));
    findAll_->placeBeside(QRect(g, QSize(f->NewEdit->width(), h)));
  }
  return true;
}

// ---------------------------------------------------------------- printing

QPrinter* EditorManager::printer() {
  if (!printer_) printer_ = std::make_unique<SourcePrinter>(QPrinter::HighResolution);
  return printer_.get();
}

bool EditorManager::Print(TSrcFormF* form) {
  if (!form) form = activeForm();
  if (!form) return false;
  auto* p = static_cast<SourcePrinter*>(printer());
  QPrintDialog dlg(p, form);
  if (dlg.exec() != QDialog::Accepted) return false;
  return p->printSource(form->NewEdit, QString::fromStdString(form->path()));
}

void EditorManager::PrintPreview(TSrcFormF* form) {
  if (!form) form = activeForm();
  if (!form) return;
  auto* p = static_cast<SourcePrinter*>(printer());
  QPrintPreviewDialog dlg(p, form);
  connect(&dlg, &QPrintPreviewDialog::paintRequested, &dlg, [form](QPrinter* pr) {
    static_cast<SourcePrinter*>(pr)->printSource(form->NewEdit, QString::fromStdString(form->path()));
  });
  dlg.exec();
}

void EditorManager::PrinterSetup() {
  QPageSetupDialog dlg(printer(), activeForm());
  if (dlg.exec() != QDialog::Accepted) return;
  // Page Setup shows the margins chosen here.
  auto* p = static_cast<SourcePrinter*>(printer());
  PrintLayout l = p->layout();
  l.margins = p->pageLayout().margins(QPageLayout::Millimeter);
  p->setLayout(l);
}

bool EditorManager::PageSetup() {
  auto* p = static_cast<SourcePrinter*>(printer());
  TPageSetupF dlg(p->layout(), prompts_, activeForm());
  if (dlg.exec() != QDialog::Accepted) return false;
  p->setLayout(dlg.result());
  return true;
}

bool EditorManager::PrintToPdf(TSrcFormF* form, const std::string& pdfPath) {
  if (!form) return false;
  SourcePrinter p(QPrinter::HighResolution);
  p.setLayout(static_cast<SourcePrinter*>(printer())->layout());  // as Page Setup left it
  p.setOutputFormat(QPrinter::PdfFormat);
  p.setOutputFileName(QString::fromStdString(pdfPath));
  const bool ok = p.printSource(form->NewEdit, QString::fromStdString(form->path()));
  return ok && FileExists(pdfPath);
}

// ---------------------------------------------------------------- settings and running state

void EditorManager::ApplySettings() {
  for (TSrcFormF* f : forms()) f->applySettings();
}

bool EditorManager::targetRunning() const {
  if (!debugger_) return false;
  const DebugState s = debugger_->session().debugState();
  return s == DebugState::FreeRunning || s == DebugState::WaitingForBreak;
}

void EditorManager::debugStateChanged() {
  for (TSrcFormF* f : forms()) f->refreshCurrentLine();
}

}  // namespace tarvik::editor
