/*
 * Edits the Project Manager's file list in a modal dialog: a directory box and a filtered file box
 * feed names into the list of chosen files, which an AddSourceLists object keeps per mode. Each
 * control's signal goes to a public handler that changes lists_ and then redraws, with showList
 * for the chosen files or with showMode when the mode changes, which refills the filter box, the
 * file box and then the list. Filters come from lists_.filter() as "text|patterns" pairs, with
 * several patterns split on ';'. The showing_ flag keeps the list widget's own row changes during
 * a redraw from being taken as user drags.
 */
#include "ide/project_windows/add_src_dialog.h"

#include <QAbstractItemModel>
#include <QButtonGroup>
#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>

#include "ide/workspace/ini.h"
#include "ide/workspace/paths.h"
#include "ide/project_windows/widget_helpers.h"

namespace tarvik {
namespace {

using project_windows::Named;
using project_windows::Q;
using project_windows::S;

// "Source Files(*.src)|*.src|All Files(*.*)|*.*" -> pairs of text and patterns.
std::vector<std::pair<std::string, std::string>> FilterPairs(const std::string& filter) {
  std::vector<std::string> parts;
  size_t s = 0;
  // Splits on every '|' and keeps empty parts; the last part runs to the end of the string.
  for (;;) {
    size_t e = filter.find('|', s);
    parts.push_back(filter.substr(s, e == std::string::npos ? std::string::npos : e - s));
    if (e == std::string::npos) break;
    s = e + 1;
  }
  std::vector<std::pair<std::string, std::string>> r;
  // Parts are paired in twos and an odd last part is dropped: "A|*.a|B|*.b" gives (A,*.a) and
  // (B,*.b), "A|*.a|B" gives only (A,*.a), and an empty filter gives one empty part and no pairs.
  for (size_t i = 0; i + 1 < parts.size(); i += 2) r.emplace_back(parts[i], parts[i + 1]);
  return r;
}

}  // namespace

TAddSrcF::TAddSrcF(const std::vector<std::string>& entries, const std::string& directory, bool koraOnly,
                   Prompts& prompts, QWidget* parent)
    : QDialog(parent), lists_(entries), prompts_(prompts) {
  setObjectName("AddSrcF");
  setWindowTitle("Add Source & Lib files");
  edDir_ = Named(new QLineEdit(this), "edDir");
  edDir_->setReadOnly(true);
  dlbDir_ = Named(new QListWidget(this), "dlbDir");
  flbFile_ = Named(new QListWidget(this), "flbFile");
  // Extended selection lets one Add take several files of the file box at once.
  flbFile_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  edFileName_ = Named(new QLineEdit(this), "edFileName");
  edFileName_->setPlaceholderText("File name (Enter adds it; a new source is created)");
  cbFilter_ = Named(new QComboBox(this), "cbFilter");
  lbSrcLib_ = Named(new QListWidget(this), "lbSrcLib");
  auto* modeBox = Named(new QGroupBox(this), "gbMode");
  rbSource_ = Named(new QRadioButton("Source", modeBox), "rbSource");
  rbLibrary_ = Named(new QRadioButton("Library", modeBox), "rbLibrary");
  rbObject_ = Named(new QRadioButton("Object", modeBox), "rbObject");
  rbAll_ = Named(new QRadioButton("All Files", modeBox), "rbAll");
  // The button ids are the AddSourceMode values in order, because the idClicked handler casts the
  // id straight back to a mode.
  rgMode_ = new QButtonGroup(this);
  rgMode_->addButton(rbSource_, 0);
  rgMode_->addButton(rbLibrary_, 1);
  rgMode_->addButton(rbObject_, 2);
  rgMode_->addButton(rbAll_, 3);
  rbSource_->setChecked(true);
  auto* btAdd = Named(new QPushButton("Add", this), "btAdd");
  auto* btDelete = Named(new QPushButton("Delete", this), "btDelete");
  auto* btDelAll = Named(new QPushButton("Del All", this), "btDelAll");
  auto* btOk = Named(new QPushButton("OK", this), "btOk");
  auto* btCancel = Named(new QPushButton("Cancel", this), "btCancel");
  // No button takes Enter, so Enter in the name field reaches edFileNameEnter instead of pressing
  // OK.
  for (QPushButton* b : {btAdd, btDelete, btDelAll, btOk, btCancel}) b->setAutoDefault(false);

  auto* modes = new QHBoxLayout(modeBox);
  for (QRadioButton* r : {rbSource_, rbLibrary_, rbObject_, rbAll_}) modes->addWidget(r);
  auto* grid = new QGridLayout;
  grid->addWidget(edDir_, 0, 0, 1, 2);
  grid->addWidget(dlbDir_, 1, 0);
  grid->addWidget(flbFile_, 1, 1);
  grid->addWidget(edFileName_, 2, 1);
  grid->addWidget(cbFilter_, 3, 1);
  grid->addWidget(modeBox, 4, 0, 1, 2);
  grid->addWidget(lbSrcLib_, 5, 0, 1, 2);
  auto* buttons = new QHBoxLayout;
  for (QPushButton* b : {btAdd, btDelete, btDelAll}) buttons->addWidget(b);
  buttons->addStretch();
  buttons->addWidget(btOk);
  buttons->addWidget(btCancel);
  auto* v = new QVBoxLayout(this);
  v->addLayout(grid);
  v->addLayout(buttons);

  // With koraOnly only Source mode stays selectable; rgModeClick also refuses a disabled button,
  // so direct calls keep the same limit.
  if (koraOnly)
    for (QRadioButton* r : {rbLibrary_, rbObject_, rbAll_}) r->setEnabled(false);

  connect(rgMode_, &QButtonGroup::idClicked, this, [this](int id) { rgModeClick(static_cast<AddSourceMode>(id)); });
  connect(dlbDir_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
    // Double-clicking ".." (only "." is left out of the box) steps up, because the joined path is
    // normalized.
    setDirectory(NormalizePath(JoinPath(dir_, S(item->text()))));
  });
  connect(flbFile_, &QListWidget::itemClicked, this,
          [this](QListWidgetItem* item) { flbFileClick(S(item->text())); });
  connect(flbFile_, &QListWidget::itemDoubleClicked, this,
          [this](QListWidgetItem* item) { flbFileDblClick(S(item->text())); });
  connect(cbFilter_, &QComboBox::currentIndexChanged, this, [this] { fillFileBox(); });
  connect(lbSrcLib_, &QListWidget::itemDoubleClicked, this,
          [this](QListWidgetItem* item) { lbSrcLibDblClick(lbSrcLib_->row(item)); });
  // rowsMoved reports the destination as the insert position before the move, so a downward drag
  // lands one row earlier: dragging row 1 to before row 4 reports 4 and moves it to index 3, while
  // dragging row 3 up to before row 0 reports 0 and moves it to 0.
  connect(lbSrcLib_->model(), &QAbstractItemModel::rowsMoved, this,
          [this](const QModelIndex&, int start, int, const QModelIndex&, int row) {
            // Row changes made by showList's own rebuild are not user drags and must not reach
            // lists_.
            if (showing_) return;
            dropMove(start, row > start ? row - 1 : row);
          });
  connect(btAdd, &QPushButton::clicked, this, [this] { btAddClick(); });
  connect(edFileName_, &QLineEdit::returnPressed, this, [this] { edFileNameEnter(); });
  connect(btDelete, &QPushButton::clicked, this, [this] { btDeleteClick(); });
  connect(btDelAll, &QPushButton::clicked, this, [this] { btDelAllClick(); });
  connect(btOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);

  // An empty start directory means the current working directory, made absolute.
  setDirectory(directory.empty() ? AbsolutePath(".") : directory);
  showMode();
}

// Lists the subdirectories sorted case-insensitively, with ".." kept and "." left out, then
// refills the file box for the new directory.
void TAddSrcF::setDirectory(const std::string& dir) {
  dir_ = dir;
  edDir_->setText(Q(dir_));
  dlbDir_->clear();
  QDir d(Q(dir_));
  for (const QString& sub : d.entryList(QDir::Dirs | QDir::NoDot, QDir::Name | QDir::IgnoreCase))
    dlbDir_->addItem(sub);
  fillFileBox();
}

// Lists the files matching each pattern of the chosen filter in turn, each name once and in the
// order first matched: for "*.src;*.*" the .src files come first and then the remaining files.
void TAddSrcF::fillFileBox() {
  flbFile_->clear();
  int index = cbFilter_->currentIndex();
  auto pairs = FilterPairs(lists_.filter());
  // With no filter chosen (index -1, as while the combo box is being refilled) or an index beyond
  // the pairs, the file box stays empty.
  if (index < 0 || static_cast<size_t>(index) >= pairs.size()) return;
  std::string patterns = pairs[static_cast<size_t>(index)].second;
  std::vector<std::string> names;
  size_t s = 0;
  for (;;) {
    size_t e = patterns.find(';', s);
    std::string p = patterns.substr(s, e == std::string::npos ? std::string::npos : e - s);
    // "*.*" is passed to ListMatching as "*".
    if (p == "*.*") p = "*";
    for (const std::string& n : ListMatching(dir_, p))
      if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
    if (e == std::string::npos) break;
    s = e + 1;
  }
  for (const std::string& n : names) flbFile_->addItem(Q(n));
}

// Rebuilds the list widget from lists_.shown() and restores the current row only if that row still
// exists after the rebuild.
void TAddSrcF::showList() {
  showing_ = true;
  int row = lbSrcLib_->currentRow();
  lbSrcLib_->clear();
  for (const std::string& s : lists_.shown()) lbSrcLib_->addItem(Q(s));
  if (row >= 0 && row < lbSrcLib_->count()) lbSrcLib_->setCurrentRow(row);
  // Entries are moved by dragging, except in All Files mode.
  lbSrcLib_->setDragDropMode(lists_.mode() == AddSourceMode::AllFiles ? QAbstractItemView::NoDragDrop
                                                                      : QAbstractItemView::InternalMove);
  showing_ = false;
}

void TAddSrcF::showMode() {
  // Signals are blocked while the combo box is refilled so that clear and addItem do not refill
  // the file box halfway; it is refilled once, explicitly, afterwards.
  cbFilter_->blockSignals(true);
  cbFilter_->clear();
  for (const auto& [text, pattern] : FilterPairs(lists_.filter())) cbFilter_->addItem(Q(text));
  cbFilter_->setCurrentIndex(0);
  cbFilter_->blockSignals(false);
  fillFileBox();
  // The selection is dropped before the list is rebuilt, so showList has no row to restore after a
  // mode change.
  lbSrcLib_->setCurrentRow(-1);
  showList();
}

void TAddSrcF::rgModeClick(AddSourceMode mode) {
  QRadioButton* r = static_cast<QRadioButton*>(rgMode_->button(static_cast<int>(mode)));
  // A missing or disabled mode button is ignored, and setChecked marks the button when the call
  // does not come from a click.
  if (!r || !r->isEnabled()) return;
  r->setChecked(true);
  // Choosing the mode already shown keeps the list's order and selection.
  if (lists_.setMode(mode)) showMode();
}

void TAddSrcF::flbFileClick(const std::string& name) { edFileName_->setText(Q(name)); }

// refusal returns an empty string when the path may be added; the path-with-space text is shown as
// an information box without a caption, any other reason as an error, and otherwise the result is
// whatever lists_.add reports.
bool TAddSrcF::tryAdd(const std::string& name) {
  std::string why = lists_.refusal(JoinPath(dir_, name));
  if (why == kPathHasSpaceText) {
    prompts_.message("", why, PromptIcon::Information);
    return false;
  }
  if (!why.empty()) {
    prompts_.message("Error", why, PromptIcon::Error);
    return false;
  }
  return lists_.add(dir_, name);
}

void TAddSrcF::flbFileDblClick(const std::string& name) {
  if (tryAdd(name)) showList();
}

void TAddSrcF::btAddClick() {
  const QList<QListWidgetItem*> selected = flbFile_->selectedItems();
  if (selected.isEmpty()) {
    // Nothing chosen in the file box: the name typed in its name field.
    edFileNameEnter();
    return;
  }
  bool any = false;
  // tryAdd is called before the || so every selected file is tried even after one has been added;
  // the list is redrawn once if any was added.
  for (QListWidgetItem* item : selected) any = tryAdd(S(item->text())) || any;
  if (any) showList();
}

void TAddSrcF::edFileNameEnter() {
  std::string name = Trim(S(edFileName_->text()));
  // A pattern or a path is not a file name of this directory.
  if (name.empty() || name == "." || name == ".." || name.find_first_of("*?/\\") != std::string::npos) return;
  const bool exists = FileExists(JoinPath(dir_, name));
  // Only Source mode accepts a name that does not exist yet in the directory; every other mode
  // reports it as not found.
  if (!exists && lists_.mode() != AddSourceMode::Source) {
    prompts_.message("Error", "File not found: " + JoinPath(dir_, name), PromptIcon::Error);
    return;
  }
  // A new source gets the sources' usual extension; the Project Manager's OK
  // creates it.
  if (!exists && name.find('.') == std::string::npos) name += ".src";
  // The field is cleared only when the add succeeds, so a refused name stays for correction; for
  // example a missing "main" is tried as "main.src", while a missing "main.asm" is tried as typed.
  if (tryAdd(name)) {
    edFileName_->clear();
    showList();
  }
}

// Delete removes the current row; with no current row (-1) lbSrcLibDblClick does nothing.
void TAddSrcF::btDeleteClick() { lbSrcLibDblClick(lbSrcLib_->currentRow()); }

void TAddSrcF::lbSrcLibDblClick(int row) {
  if (row < 0) return;
  lists_.remove(row);
  showList();
}

void TAddSrcF::btDelAllClick() {
  lists_.clear();
  showList();
}

void TAddSrcF::dropMove(int from, int to) {
  // lists_ decides what the move does; in All Files mode the list is shown unchanged.
  lists_.move(from, to);
  // The list shows the working list as it now is (unchanged in All Files mode).
  QMetaObject::invokeMethod(this, [this] { showList(); }, Qt::QueuedConnection);
}

void TAddSrcF::keyPressEvent(QKeyEvent* e) {
  // F1 opens help topic 203; every other key goes to QDialog, where Escape rejects.
  if (e->key() == Qt::Key_F1) {
    prompts_.help(203);
    return;
  }
  QDialog::keyPressEvent(e);
}

}  // namespace tarvik
