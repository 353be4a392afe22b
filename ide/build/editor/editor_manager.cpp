// EditorManager: the windows. Creating, finding, opening, activating and
// closing editors, what the windows report back (activation, edits, caret,
// their end), the Edit commands, the key bindings taken from the editors and
// the settings and running state every window reads. Saving, backups and
// recovery are in editor_manager_files.cpp, the session's calls in
// editor_manager_session.cpp, search in editor_manager_search.cpp and
// printing in editor_manager_print.cpp.
#include "ide/build/editor/editor_manager.h"

#include <Qsci/qscicommand.h>
#include <Qsci/qscicommandset.h>
#include <Qsci/qsciscintilla.h>

#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPrinter>  // complete for the destructor of printer_

#include <algorithm>

#include "ide/build/editor/find_result.h"
#include "ide/build/editor/project_rename.h"
#include "ide/build/editor/src_form.h"
#include "ide/session/command_table.h"
#include "ide/workspace/ini.h"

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

bool EditorManager::sessionActive() const { return debugger_ && debugger_->sessionActive(); }
bool EditorManager::commandActive() const { return debugger_ && debugger_->commandActive(); }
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
    for (const BtsFlag& flag : debugger_->btsFlags())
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
    // The window is marked closing by now, so find() no longer sees it: its
    // file's flags are matched by path.
    std::vector<BtsFlag>& flags = debugger_->btsFlags();
    const std::string path = form->path();
    bool changed = std::erase_if(flags, [&](const BtsFlag& f) {
                     return UpperPath(f.file) == UpperPath(path) || SamePath(f.file, path);
                   }) > 0;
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
    if (changed) debugger_->flagsChanged();
  }
  dropRecovery(form);
  openFiles_.remove(form->path());
  forms_.erase(std::remove_if(forms_.begin(), forms_.end(),
                              [form](const QPointer<TSrcFormF>& f) { return !f || f.data() == form; }),
               forms_.end());
  if (active_ == form) active_ = nullptr;
}

void EditorManager::formModified(TSrcFormF* form, bool modified) {
  emit modifiedChanged(form, modified);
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
  if (debugger_ && isProjectFile(form->path())) debugger_->setRebuildPending();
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

// ---------------------------------------------------------------- closing and opening

bool EditorManager::mayClose(TSrcFormF* form) {
  if (debugger_) {
    const DebugState state = debugger_->debugState();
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

// ---------------------------------------------------------------- edit commands and keys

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

void EditorManager::unbindKey(int key) {
  if (key == 0) return;
  if (std::find(unboundKeys_.begin(), unboundKeys_.end(), key) == unboundKeys_.end()) unboundKeys_.push_back(key);
  for (TSrcFormF* f : forms()) UnbindIn(f->NewEdit, key);
}

// ---------------------------------------------------------------- settings and running state

void EditorManager::ApplySettings() {
  for (TSrcFormF* f : forms()) f->applySettings();
}

bool EditorManager::targetRunning() const {
  if (!debugger_) return false;
  const DebugState s = debugger_->debugState();
  return s == DebugState::FreeRunning || s == DebugState::WaitingForBreak;
}

void EditorManager::debugStateChanged() {
  for (TSrcFormF* f : forms()) f->refreshCurrentLine();
}

}  // namespace tarvik::editor
