// EditorManager: what the debug session asks of the editors (SessionHost's
// editor half): the current line, the B.T.S marks and gutter clicks,
// read-only project files, the disk check, backups, the coverage bars, the
// address gutter's line maps and "Find Address".
#include "ide/build/editor/editor_manager.h"

#include <Qsci/qsciscintilla.h>

#include <algorithm>
#include <cctype>

#include "ide/build/editor/src_form.h"
#include "ide/debuginfo/debug_info.h"
#include "ide/workspace/ini.h"

namespace tarvik::editor {

// ---------------------------------------------------------------- session calls

void EditorManager::markCurrentLine(const std::string& file, int line) {
  // The window is opened when it is missing. Every other window's mark is hidden, so only one
  // window shows the current line. `line` is 0-based here, and MarkCurrentLine takes it 1-based.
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
  // guard_ stops re-entry while the windows change. Only project files switch to read-only.
  if (guard_) return;
  guard_ = true;
  for (TSrcFormF* f : forms())
    if (isProjectFile(f->path())) f->setReadOnly(on);
  guard_ = false;
  // The editors open up when a session ends: the edits it ran without come back.
  if (!on && !sessionActive()) giveBackKeptEdits();
}

void EditorManager::checkFilesOnDisk() {
  // The check is skipped during a session or while guard_ is set. Windows not yet loaded are
  // passed over.
  if (guard_ || sessionActive()) return;
  guard_ = true;
  for (TSrcFormF* f : forms()) {
    if (!f->isLoaded()) continue;
    std::int64_t now = 0;
    if (CheckDisk(f->path(), f->stamps(), &now) != DiskChange::kChanged) continue;
    const PromptAnswer a = prompts_.message(
        "Information", "'" + f->path() + "' has been changed by the other application.\r\n Do you open it again?",
        PromptIcon::Information, PromptButtons::YesNo);
    // Yes reloads the file, clears the modified flag and asks the debugger to rebuild. No stores
    // `now` as the accepted stamp, which CheckDisk receives on the next check.
    if (a == PromptAnswer::Yes) {
      std::string error;
      if (f->reload(&error)) {
        f->setModified(false);
        if (debugger_) debugger_->setRebuildPending();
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
    // Trigger and stop marks become (line, kind) pairs sorted by line, then by kind. A trigger at
    // 7 and a stop at 3 give (3, stop) followed by (7, trigger).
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
  // A window takes the first coverage entry whose path equals its own, compared either upper-cased
  // or with SamePath. A window with no entry has its bars cleared.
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
    // line1 is 1-based, while the caret and scroll calls take 0-based lines.
    f->setCaretLine(line1 - 1);
    f->NewEdit->ensureLineVisible(line1 - 1);
  }
}

void EditorManager::showErrorLine(const std::string& file, int line1) {
  showLine(file, line1);
  // Lines above 6 scroll so the top line is line1 - 6; for line1 = 20 the top line is 14. Lower
  // lines keep showLine's scroll.
  if (TSrcFormF* f = find(file); f && line1 > 6) f->setFirstVisibleLine(line1 - 6);
}

void EditorManager::setEditingCommands(bool on) {
  // The flag is stored before every window rebuilds its popup. enableFlagPopups works the same
  // way.
  editingOn_ = on;
  for (TSrcFormF* f : forms()) f->updatePopup();
}

void EditorManager::enableFlagPopups(bool on) {
  flagPopupsOn_ = on;
  for (TSrcFormF* f : forms()) f->updatePopup();
}


void EditorManager::rebuildLineMaps() {
  for (TSrcFormF* f : forms()) f->RebuildLineMap(true);
}

void EditorManager::gutterClick(TSrcFormF* form, int line, int x) {
  // Clicks are ignored while a command runs. Each accepted click clears the located highlight.
  if (commandActive()) return;
  setLocated(false);
  const int column = GutterColumn(form->gutterWidth(), x);
  // With a debugger present, it alone decides what the click changes.
  if (debugger_) {
    debugger_->GutterClick(form->path(), line, form->lineCount(), column);
    return;
  }
  // Without a debugger the marks alone change.
  if (column == kBreakColumn) {
    const std::vector<int> lines = form->linesWithMark(kBreakPoint);
    // The break mark is toggled: set when the line has none, removed when it has one.
    form->setMark(line, kBreakPoint, std::find(lines.begin(), lines.end(), line) == lines.end());
  } else if (column == kTriggerStopColumn) {
    // A click in the trigger/stop column cycles none → trigger → stop → none. A stop mark is
    // removed and nothing takes its place.
    const int had = form->triggerStopKindAt(line);
    if (had) form->setMark(line, had, false);
    if (had == 0) form->setMark(line, kTriggerPoint, true);
    if (had == kTriggerPoint) form->setMark(line, kStopPoint, true);
  }
}

void EditorManager::setLocated(bool on) {
  // Windows refresh only when the state actually changes.
  if (located_ == on) return;
  located_ = on;
  for (TSrcFormF* f : forms()) f->refreshLocatedLine();
}

void EditorManager::ShowAddressSource(std::optional<std::string> text) {
  // Only while the target is halted. With no text given, the user is asked, and a cancelled prompt
  // ends the call.
  if (!debugger_ || debugger_->debugState() != Halted) return;
  if (!text) text = prompts_.input("Search Address", "Input Address", "");
  if (!text) return;
  const std::string t = Trim(*text);
  std::uint32_t address = 0;
  // One to eight hex digits fit in 32 bits; "1a0" gives 416. Empty text, more than 8 characters or
  // any non-hex character sets ok to false, which leads to the "Can not find" message.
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
  // The place's own line is used, or its call line when the line is not positive.
  const int line1 = place ? (place->line > 0 ? place->line : place->callLine) : 0;
  if (!place || line1 <= 0 || !OpenSourceWindow(place->file)) {
    prompts_.message("Search Address", "Can not find address", PromptIcon::Information);
    return;
  }
  TSrcFormF* f = find(place->file);
  f->MarkCurrentLine(line1, false);
  pumpEvents();
  // After the mark is drawn and events are pumped, each window's mark is shown again as
  // markShown() reports, while a session runs.
  if (sessionActive())
    for (TSrcFormF* g : forms()) g->showMark(g->markShown());
}

}  // namespace tarvik::editor
