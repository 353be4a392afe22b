// The EditorManager's hover, Go to Definition and Find References: the open
// windows' texts given to the sources' index, the results shown in the
// windows.
// The index's headers come before Qt's, whose "emit" they would not survive.
#include "ide/build/editor/editor_navigation.h"

#include <Qsci/qsciscintilla.h>

#include "ide/build/editor/editor_manager.h"
#include "ide/build/editor/src_form.h"

namespace tarvik::editor {

EditorNavigation& EditorManager::navigation() {
  // The index is created at first use. Each call hands it the current project and the texts the
  // windows show, unsaved edits included.
  if (!nav_) nav_ = std::make_shared<EditorNavigation>();
  nav_->setProject(project_ ? project_->projectPath : std::string());
  std::vector<std::pair<std::string, std::string>> texts;
  for (TSrcFormF* f : forms())
    if (f->isLoaded() && !f->path().empty() && f->path()[0] == '/') texts.push_back({f->path(), f->shownBytes()});
  nav_->syncOpen(texts);
  return *nav_;
}

std::string EditorManager::HoverText(TSrcFormF* form, int line, int column) {
  if (!form) return {};
  return navigation().HoverText(form->path(), line, column, debugger_);
}

bool EditorManager::GoToDefinition(TSrcFormF* form, int line, int column) {
  if (!form) return false;
  EditorNavigation& n = navigation();
  const std::vector<NavPlace> defs = n.Definition(form->path(), line, column);
  if (defs.empty()) {
    const std::string name = n.NameAt(form->path(), line, column);
    // The note is shown only when a name lies at the place. A click on blank text fails silently.
    if (!name.empty()) emit note(QString::fromStdString("No definition of " + name + " found"));
    return false;
  }
  // Only the first definition found is opened.
  const NavPlace& d = defs.front();
  if (!OpenAtLine(d.path, d.line)) return false;
  if (TSrcFormF* f = find(d.path)) {
    // The name is selected only when the definition has a non-empty column range on its line.
    if (d.end > d.start) f->NewEdit->setSelection(d.line, d.start, d.line, d.end);
    f->NewEdit->ensureLineVisible(d.line);
  }
  return true;
}

int EditorManager::FindReferences(TSrcFormF* form, int line, int column) {
  if (!form) return 0;
  EditorNavigation& n = navigation();
  const std::vector<NavPlace> refs = n.References(form->path(), line, column);
  if (refs.empty()) {
    const std::string name = n.NameAt(form->path(), line, column);
    if (!name.empty()) emit note(QString::fromStdString("No references to " + name + " found"));
    return 0;
  }
  // One result window is created at first use and reused for every later search.
  if (!findAll_) findAll_ = new TFindAllF(*this);
  findAll_->setResults(n.ReferenceLines(refs));
  findAll_->show();
  emit findResultShown(findAll_);
  return static_cast<int>(refs.size());
}

}  // namespace tarvik::editor
