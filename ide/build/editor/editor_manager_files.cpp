// EditorManager: the windows as documents. Save, Save As and Save All, the
// save questions before an exit or a build, the "*.$$$" backups of a session
// run without rebuilding, and the crash recovery of unsaved text.
#include "ide/build/editor/editor_manager.h"

#include <Qsci/qsciscintilla.h>

#include <QMdiArea>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <chrono>

#include "ide/build/editor/project_rename.h"
#include "ide/build/editor/recovery_dialog.h"
#include "ide/build/editor/src_form.h"
#include "tools/common/readfile.h"

namespace tarvik::editor {

namespace {

// Returns everything before the last '/', or "" when there is none: "/a/b.src" gives "/a", while
// "b.src" and "/b.src" both give "".
std::string DirOf(const std::string& path) {
  const std::size_t p = path.find_last_of('/');
  return p == std::string::npos ? std::string() : path.substr(0, p);
}

}  // namespace

// ---------------------------------------------------------------- file commands

bool EditorManager::writeForm(TSrcFormF* form, const std::string& path) {
  std::string error;
  // On failure only the message is shown and false comes back, so callers never clear the window's
  // modified mark.
  if (!WriteFileAtomic(path, form->textBytes(), &error)) {
    prompts_.message(applicationTitle(), "Cannot save " + path + ".\r\n" + error +
                     "\r\nThe file on disk is unchanged.", PromptIcon::Error);
    return false;
  }
  return true;
}

bool EditorManager::SaveWindow(TSrcFormF* form) {
  // A null or unmodified window counts as saved. A NONAME window has no file yet, so it goes
  // through Save As.
  if (!form || !form->isModified()) return true;
  if (IsNonameFile(form->path())) return SaveWindowAs(form);
  // The user once declined a change made to the file on disk. Overwriting it now needs a Yes; a No
  // returns false and leaves the window modified.
  if (form->stamps().declinedChange() &&
      prompts_.message("information", "Source " + form->path() + "'s time/date changed. Save?",
                       PromptIcon::Information, PromptButtons::YesNo) != PromptAnswer::Yes)
    return false;
  if (!writeForm(form, form->path())) return false;
  // The new file time is taken as the window's own, so the disk check does not report this write
  // as a change from outside. A time that cannot be read is stored as 0.
  form->stamps().take(FileTime(form->path()).value_or(0));
  form->setModified(false);
  return true;
}

bool EditorManager::SaveWindowAs(TSrcFormF* form) {
  if (!form) return false;
  const std::string oldPath = form->path();
  std::string dir = DirOf(oldPath);
  // The dialog starts in the old file's folder. Paths without a '/' (such as NONAME) start in the
  // project folder when there is a project.
  if (dir.empty() && project_) dir = project_->ProjectDir();
  auto chosen = prompts_.saveFile("Save Source File As", "Source File(*.src)|*.src", dir, FileNameOf(oldPath));
  if (!chosen || chosen->empty()) return false;
  std::string path = *chosen;
  // Only a name without any dot gets the extension: "foo" becomes "foo.src", while "foo.asm" is
  // kept.
  if (FileNameOf(path).find('.') == std::string::npos) path += ".src";
  // The write comes first, so a failed save leaves the project, the open-file list and the
  // recovery store under the old name.
  if (!writeForm(form, path)) return false;
  if (project_) {
    std::vector<BtsFlag>* flags = debugger_ ? &debugger_->btsFlags() : nullptr;
    // The debugger is told only when the rename touched its B.T.S. flags.
    if (RenameProjectFile(*project_, flags, oldPath, path).flags && debugger_) debugger_->flagsChanged();
  }
  openFiles_.rename(oldPath, path);
  // Recovery files are keyed by path. The old name's entry is removed, and later writes use the
  // new path.
  if (recovery_) recovery_->remove(oldPath);
  form->rename(path);
  form->setModified(false);
  form->stamps().take(FileTime(path).value_or(0));
  emit fileRenamed(QString::fromStdString(oldPath), QString::fromStdString(path));
  return true;
}

bool EditorManager::SaveAll() {
  bool ok = true;
  // The save is called before the `&&`, so every window is tried even after an earlier one failed.
  for (TSrcFormF* f : forms()) ok = SaveWindow(f) && ok;
  return ok;
}


bool EditorManager::BackupAndRevert(TSrcFormF* form) {
  if (!form) return false;
  std::string error;
  // The backup is written before the reload. If it cannot be written, the window keeps its edit
  // and nothing is reverted.
  if (!WriteFileAtomic(BackupPath(form->path()), form->textBytes(), &error)) {
    // Without its backup the edited text would be lost by the reload.
    prompts_.message(applicationTitle(), "Cannot write the backup " + BackupPath(form->path()) + ".\r\n" + error,
                     PromptIcon::Error);
    return false;
  }
  // The edit is copied before reload() replaces the window's text with the file on disk.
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
  // keptEdits_ is emptied before the loop, so any kept edit is given back at most once.
  std::vector<KeptEdit> kept;
  kept.swap(keptEdits_);
  for (KeptEdit& k : kept) {
    // A window that changed meanwhile (saved, reloaded) keeps what it has now.
    if (!k.form || k.form->isModified()) continue;
    const std::string now = k.form->textBytes();
    if (now == k.text) continue;
    // The text goes back as one undoable change. The note follows only if the window really became
    // modified.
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
  // A backup is offered only when both files exist and the backup is strictly newer than the
  // source.
  if (!backupTime || !sourceTime || *backupTime <= *sourceTime) return;
  const std::string key = UpperPath(backup);
  // A backup the user declined is not offered again while it keeps the same time. A later write to
  // it asks again.
  if (declinedBackups_.count(key) && declinedBackups_[key] == *backupTime) return;
  std::string bytes, error;
  // An unreadable or oversized backup is passed over without a message. The same goes for a backup
  // identical to the window's text.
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
    // The window's mark is checked again, so a window still modified after the call counts as
    // unsaved. Windows saved before the failing one stay saved.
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
    // The window is brought to the front, so the user sees which text the question is about.
    activate(f);
    const PromptAnswer a = prompts_.message(applicationTitle(), "Save changes to " + f->caption() + "?",
                                            PromptIcon::Question, PromptButtons::YesNoCancel);
    // A Cancel or a failed save returns before any No is carried out. Windows already saved with
    // Yes stay saved.
    if (a == PromptAnswer::Cancel) return false;
    if (a == PromptAnswer::No) {
      discard.push_back(f);
      continue;
    }
    if (!SaveWindow(f) || f->isModified()) return false;
  }
  // QPointer skips windows destroyed while the later questions or saves ran.
  for (const auto& f : discard)
    if (f) discardText(f);
  return true;
}

void EditorManager::discardText(TSrcFormF* form) {
  // The user chose to drop this text: the window closes without asking again.
  form->setModified(false);
  // The recovery file goes too, so a text the user dropped is never offered back after a crash.
  dropRecovery(form);
}

// ---------------------------------------------------------------- crash recovery

void EditorManager::EnableRecovery(const std::string& dir) {
  // The store is replaced on each call. The single-shot timer is created only once and belongs to
  // this object.
  recovery_ = std::make_unique<RecoveryStore>(dir);
  if (!recoveryTimer_) {
    recoveryTimer_ = new QTimer(this);
    recoveryTimer_->setSingleShot(true);
    connect(recoveryTimer_, &QTimer::timeout, this, [this] { WriteRecovery(); });
  }
  // Edits made before recovery was enabled are scheduled at once.
  if (!recoveryDirty_.empty()) scheduleRecovery();
}

void EditorManager::scheduleRecovery() {
  // While a retry wait runs, new keystrokes do not shorten the kRecoveryRetryMs delay.
  if (!recoveryTimer_ || (recoveryRetrying_ && recoveryTimer_->isActive())) return;
  // Debounced: written once typing pauses, yet never later than the latest
  // delay after the first keystroke that is not kept yet.
  const auto now = std::chrono::steady_clock::now();
  // Take recoveryQuietMs 1000 and recoveryLatestMs 2000. A first keystroke at 0 sets the deadline
  // to 2000 and fires at 1000. A keystroke at 600 fires at 1600 (1400 left, clamped to 1000). A
  // keystroke at 1500 fires at 2000, because only 500 are left.
  if (!recoveryTimer_->isActive()) recoveryDueBy_ = now + std::chrono::milliseconds(recoveryLatestMs);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(recoveryDueBy_ - now).count();
  // A deadline already passed clamps to 0, so the timer fires at once.
  recoveryTimer_->start(static_cast<int>(std::clamp<long long>(left, 0, recoveryQuietMs)));
}

void EditorManager::WriteRecovery() {
  if (!recovery_) return;
  std::vector<QPointer<TSrcFormF>> dirty;
  // Windows that change during the writes go to the fresh list for the next round.
  dirty.swap(recoveryDirty_);
  recoveryRetrying_ = false;
  for (const auto& f : dirty) {
    // A window that is closed or no longer modified has nothing to recover.
    if (!f || !f->isModified()) continue;
    std::string error;
    const std::string projectPath = project_ ? project_->projectPath : std::string();
    // Each text is stored with its path, the project and the file time it was loaded with.
    if (recovery_->write(f->path(), projectPath, f->stamps().loaded, f->textBytes(), &error)) continue;
    // A failed window waits for the retry. The loop goes on with the other windows.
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
  // Every entry shown to the user is discarded afterwards, whether it was recovered, declined or
  // failed to open.
  for (const RecoveryEntry& e : recovery_->pending(projectPath, orphans)) {
    // Several dead IDEs may have kept the same file: the newest comes first.
    const std::string key = UpperPath(e.originalPath);
    // Paths compare case-insensitively. Only the first entry of a path is offered; later ones are
    // skipped.
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
    seen.push_back(key);
    const RecoveryChoice c = askRecovery ? askRecovery(e) : AskRecoveryDialog(e, prompts_, mdi_);
    if (c == RecoveryChoice::Recover && recoverEntry(e)) ++taken;
    recovery_->discard(e);
  }
  // Recovered texts are written at once into this IDE's own recovery files, so a crash right now
  // would not lose them again.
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
  // A NONAME entry is never opened by path. A file that cannot be opened comes back in a new
  // window.
  if (!IsNonameFile(e.originalPath) && OpenSourceWindow(e.originalPath)) f = find(e.originalPath);
  if (!f) f = NewFile();
  if (!f) return false;
  f->replaceChangedText(e.text, true);
  // A kept text equal to what the window already shows leaves it unmodified. Such an entry does
  // not count as taken back.
  if (!f->isModified()) return false;
  // The window is listed once, so the next WriteRecovery keeps the recovered text.
  if (std::find(recoveryDirty_.begin(), recoveryDirty_.end(), QPointer<TSrcFormF>(f)) == recoveryDirty_.end())
    recoveryDirty_.push_back(f);
  activate(f);
  return true;
}

}  // namespace tarvik::editor
