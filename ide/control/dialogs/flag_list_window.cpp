/*
 * Lists the debugger's flag rows in a five-column tree and edits them through a popup menu: add,
 * delete the selection, delete one kind, or delete all. Every change goes through the Debugger or
 * the add dialog and is then followed by Rebuild. Rebuild reloads rows_ from FlagListRows and
 * refills the tree, so rows_ and the tree rows always share one order; selection and double-click
 * indexes rely on that. Each handler first checks its own action's enabled state, so direct calls
 * obey setEditable just as the menu does.
 */
#include "ide/control/dialogs/flag_list_window.h"

#include <QAction>
#include <QHeaderView>
#include <QMenu>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "ide/control/dialogs/add_flag_dialog.h"

namespace tarvik {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Gives the action an object name so that it can be looked up by name later.
QAction* item(QMenu* menu, const char* name, const char* text) {
  QAction* a = menu->addAction(text);
  a->setObjectName(name);
  return a;
}

}  // namespace

TBTSListF::TBTSListF(Debugger& debugger, QWidget* parent) : QWidget(parent), d_(debugger) {
  setObjectName("BTSListF");
  setWindowTitle("BTS Flag List");

  lvBTS_ = new QTreeWidget(this);
  lvBTS_->setObjectName("lvBTS");
  lvBTS_->setColumnCount(5);
  lvBTS_->setHeaderLabels({"File name", "Kind", "Line no", "Addr", "Command"});
  // Only the Line no column is right-aligned: in the header here and in each row in Rebuild.
  lvBTS_->headerItem()->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
  const int widths[] = {200, 70, 62, 60, 200};
  for (int c = 0; c < 5; ++c) lvBTS_->setColumnWidth(c, widths[c]);
  lvBTS_->setRootIsDecorated(false);
  lvBTS_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lvBTS_->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvBTS_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvBTS_->setContextMenuPolicy(Qt::CustomContextMenu);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(lvBTS_);

  popup_ = new QMenu(this);
  popup_->setObjectName("PopupMenu1");
  add_ = item(popup_, "Add1", "Add");
  delete_ = item(popup_, "Delete1", "Delete");
  deleteAll_ = popup_->addMenu("Delete all");
  deleteAll_->setObjectName("Deleteall1");
  QAction* bp = item(deleteAll_, "Breakpoint1", "Break point");
  QAction* tp = item(deleteAll_, "Triggerpoint1", "Trigger point");
  QAction* sp = item(deleteAll_, "Stoppoint1", "Stop point");
  QAction* all = item(deleteAll_, "All1", "All");
  connect(add_, &QAction::triggered, this, [this] { AddClick(); });
  connect(delete_, &QAction::triggered, this, [this] { DeleteClick(); });
  connect(bp, &QAction::triggered, this, [this] { DeleteKindClick(kBreakPoint); });
  connect(tp, &QAction::triggered, this, [this] { DeleteKindClick(kTriggerPoint); });
  connect(sp, &QAction::triggered, this, [this] { DeleteKindClick(kStopPoint); });
  connect(all, &QAction::triggered, this, [this] { DeleteAllClick(); });
  connect(lvBTS_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { popup_->exec(lvBTS_->viewport()->mapToGlobal(p)); });
  connect(lvBTS_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* it, int) {
    lvBTSDblClick(lvBTS_->indexOfTopLevelItem(it));
  });

  // The menu state is set before the first fill; showEvent rebuilds the list again each time the
  // window is shown.
  setEditable(d_.FlagListEditable());
  Rebuild();
}

void TBTSListF::showEvent(QShowEvent* e) {
  Rebuild();
  QWidget::showEvent(e);
}

void TBTSListF::setEditable(bool on) {
  add_->setEnabled(on);
  delete_->setEnabled(on);
  deleteAll_->setEnabled(on);
  // The submenu widget and its entry in popup_ are enabled separately; both are switched so that
  // "Delete all" greys out in the popup. The kind and all handlers check only deleteAll_ itself.
  deleteAll_->menuAction()->setEnabled(on);
}

void TBTSListF::Rebuild() {
  // The current row has to be read before clear(), which drops every item and the current index
  // with them.
  const int current = lvBTS_->currentIndex().isValid() ? lvBTS_->currentIndex().row() : -1;
  rows_ = d_.FlagListRows();
  lvBTS_->clear();
  for (const FlagListRow& r : rows_) {
    auto* it = new QTreeWidgetItem(lvBTS_, {q(r.fileText), q(r.kindText), q(r.lineText),
                                            q(r.addressText), q(r.command)});
    it->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
  }
  // The selection goes to the row that had the focus (the one after a
  // deleted row, or the last).
  if (current >= 0 && !rows_.empty()) {
    // Example: with three rows, current row 2 and that row deleted, two rows remain and row =
    // min(2, 1) = 1, the new last row. An empty list gets no current item.
    const int row = std::min(current, static_cast<int>(rows_.size()) - 1);
    lvBTS_->setCurrentItem(lvBTS_->topLevelItem(row));
  }
}

// selectedItems() does not come in list order, so the indexes are sorted to return the rows top to
// bottom. Indexes outside rows_, such as -1, are skipped.
std::vector<FlagListRow> TBTSListF::selectedRows() const {
  std::vector<int> indexes;
  for (QTreeWidgetItem* it : lvBTS_->selectedItems()) indexes.push_back(lvBTS_->indexOfTopLevelItem(it));
  std::sort(indexes.begin(), indexes.end());
  std::vector<FlagListRow> selected;
  for (int i : indexes)
    if (i >= 0 && i < static_cast<int>(rows_.size())) selected.push_back(rows_[static_cast<std::size_t>(i)]);
  return selected;
}

void TBTSListF::AddClick() {
  if (!add_->isEnabled()) return;
  // exec() blocks until the add dialog closes; the list is rebuilt whether the dialog was accepted
  // or cancelled.
  TAdSrcBTSF dialog(d_, d_.host().activeEditorFile(), this);
  dialog.exec();
  Rebuild();
}

void TBTSListF::DeleteClick() {
  if (!delete_->isEnabled()) return;
  const std::vector<FlagListRow> selected = selectedRows();
  if (selected.empty()) return;
  d_.FlagListDelete(selected);
  Rebuild();
}

void TBTSListF::DeleteKindClick(int kind) {
  if (!deleteAll_->isEnabled()) return;
  d_.DeleteFlagsOfKind(kind);
  Rebuild();
}

void TBTSListF::DeleteAllClick() {
  if (!deleteAll_->isEnabled()) return;
  d_.FlagListDeleteAll();
  Rebuild();
}

void TBTSListF::lvBTSDblClick(int row) {
  // The row indexes rows_, which matches the tree because Rebuild fills both together; -1 or an
  // out-of-range row does nothing.
  if (row < 0 || row >= static_cast<int>(rows_.size())) return;
  const FlagListRow r = rows_[static_cast<std::size_t>(row)];
  d_.ShowFlag(r.file, r.line1, r.address);
  emit closeRequested();
  // A window of its own closes itself; a docked one is closed by its dock.
  if (isWindow()) close();
}

}  // namespace tarvik
