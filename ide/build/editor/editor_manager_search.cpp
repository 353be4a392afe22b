// EditorManager: "Find", "Replace", "Find Next" and "Find Prev" in a window,
// and "Find in project" with its result window.
#include "ide/build/editor/editor_manager.h"

#include <Qsci/qsciscintilla.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>

#include "ide/build/editor/find_result.h"
#include "ide/build/editor/search_dialogs.h"
#include "ide/build/editor/src_form.h"
#include "tools/common/readfile.h"

namespace tarvik::editor {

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

// Finds or replaces `search.searchText` in what the form's editor shows and selects the last
// match. It returns false with no form, with empty search text, for a replace in a read-only
// window, or when nothing matched. It returns true when a match is selected or when the replace
// was cancelled.
bool EditorManager::Search(TSrcFormF* form, bool replace, bool replaceAll, bool fromDialog) {
  if (!form || search.searchText.empty()) return false;
  QsciScintilla* ed = form->NewEdit;
  SearchOptions o = search.options;
  o.entireScope = !form->searchFromCaret && !search.fromCaret;
  // Positions go back to the control: search what it shows.
  const std::string text = form->shownBytes();
  // The selection's byte offsets in the control, together with the options, give ScopeOf the start
  // point and bounds of the search.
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
    // The read-only check comes before beginUndoAction, so a refused replace never leaves an undo
    // group open.
    if (form->isReadOnly()) return false;
    // ReplaceInText edits `work`. The second callback repeats each replacement on the control at
    // the match's range, so the control follows the same edits.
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
          // Setting the target range and then replacing the target with an explicit length swaps
          // exactly the matched bytes for `with`.
          ed->SendScintilla(QsciScintillaBase::SCI_SETTARGETRANGE, static_cast<unsigned long>(m.start), static_cast<long>(m.end()));
          ed->SendScintilla(QsciScintillaBase::SCI_REPLACETARGET, static_cast<unsigned long>(with.size()), with.data());
        });
    ed->endUndoAction();
    last = out.last;
    // A cancelled replace keeps the current selection and neither beeps nor reports.
    if (out.cancelled) return true;
  }
  if (!last) {
    prompts_.beep();
    prompts_.message("Find Fail", NotFoundText(search.searchText), PromptIcon::Information);
    // Without a match the selection collapses to one end. With a selection of 10..15, a backward
    // search leaves the caret at 10 and a forward search leaves it at 15.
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
  // The stored direction is forced forward for this one call and then restored, so the dialog's
  // own direction setting survives.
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
  // Same as FindNext, with the direction forced backward for the call.
  search.options.backward = true;
  const bool r = Search(f, false, false, false);
  search.options.backward = was;
  return r;
}

// ---------------------------------------------------------------- find in project

std::optional<std::string> EditorManager::searchTextOf(const SearchFile& f) const {
  // An open window's text is used before the disk copy, so unsaved edits are searched. A file that
  // is neither open nor on disk gives nullopt, and the search skips it.
  if (TSrcFormF* form = find(f.path)) return form->textBytes();
  if (!FileExists(f.path)) return std::nullopt;
  return ReadFileBytes(f.path);
}

// The options are kept for the next dialog. The callback pumps events before asking `keepGoing`,
// so a Cancel in the dialog can be seen during a long search. A null `keepGoing` never stops the
// search.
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
  // The wait cursor is restored before any message box appears.
  QApplication::restoreOverrideCursor();
  if (hits.empty()) {
    prompts_.message(applicationTitle(), FindNotFoundText(text), PromptIcon::Error);
    return false;
  }
  // The result window is created once and then reused, with its results replaced on each search.
  if (!findAll_) findAll_ = new TFindAllF(*this);
  findAll_->setResults(hits);
  findAll_->show();
  emit findResultShown(findAll_);
  return true;
}

void EditorManager::FindInProjectDialog() {
  TFindInProjectF dlg(findInProjectOptions, activeForm());
  // The search runs inside the handler while the dialog is still in exec(), so the keepGoing
  // lambda can read the dialog's `cancelled` flag. The dialog is accepted afterwards whatever the
  // outcome.
  connect(&dlg, &TFindInProjectF::findRequested, &dlg, [this, &dlg] {
    const std::string text = dlg.edFindText->text().toStdString();
    FindInProject(text, dlg.options(), [&dlg] { return !dlg.cancelled; });
    dlg.accept();
  });
  dlg.exec();
}

bool EditorManager::OpenFindResult(const std::string& resultLine) {
  // Reads "path(line):text". The line is 1-based and becomes the 0-based caret line.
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
    // The result window is placed beside the located line's row: the editor's full width and one
    // text height, at the line's top.
    const long y = f->NewEdit->SendScintilla(
        QsciScintillaBase::SCI_POINTYFROMPOSITION, 0UL,
        f->NewEdit->SendScintilla(QsciScintillaBase::SCI_POSITIONFROMLINE, static_cast<unsigned long>(line)));
    const int h = static_cast<int>(f->NewEdit->SendScintilla(QsciScintillaBase::SCI_TEXTHEIGHT, 0UL));
    const QPoint g = f->NewEdit->viewport()->mapToGlobal(QPoint(0, static_cast<int>(y)));
    findAll_->placeBeside(QRect(g, QSize(f->NewEdit->width(), h)));
  }
  return true;
}

}  // namespace tarvik::editor
