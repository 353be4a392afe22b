/*
 * A dockable single-column list of error lines. setEntries replaces the items and entries reads
 * them back, both through the local 8-bit encoding. A double click, like activateSelected, passes
 * the selected item's text to the onActivate callback. The column keeps the fixed kClassicWidth
 * unless fitting is on, and then setEntries refits it each time.
 */
#include "ide/build/error_window.h"

#include <QHeaderView>
#include <QTreeWidget>

namespace tarvik {

namespace {
// The messages' column of the classic look; a longer entry is cut short.
constexpr int kClassicWidth = 1024;
}  // namespace

TErrorMsgF::TErrorMsgF(QWidget* parent) : QDockWidget("Error messages", parent) {
  setObjectName("TErrorMsgF");
  // Closing the dock deletes it, so a holder of its pointer must drop the pointer at close.
  setAttribute(Qt::WA_DeleteOnClose);
  list_ = new QTreeWidget(this);
  list_->setObjectName("lvMsg");
  list_->setColumnCount(1);
  list_->setHeaderLabels({"Messages"});
  list_->setHeaderHidden(true);
  list_->setRootIsDecorated(false);
  list_->setColumnWidth(0, kClassicWidth);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setProperty("helpContext", 212);
  setWidget(list_);
  // The clicked item is ignored; activateSelected uses the current item, so a double click and a
  // direct call behave the same.
  connect(list_, &QTreeWidget::itemDoubleClicked, this,
          [this](QTreeWidgetItem*, int) { activateSelected(); });
}

void TErrorMsgF::setEntries(const std::vector<std::string>& entries) {
  list_->clear();
  for (const auto& e : entries)
    new QTreeWidgetItem(list_, QStringList{QString::fromLocal8Bit(e.data(), static_cast<int>(e.size()))});
  // Refitting happens only in fit mode; otherwise the width set earlier stays.
  fitColumn();
}

void TErrorMsgF::setFitToEntries(bool on) {
  fitToEntries_ = on;
  if (on) fitColumn();
  else list_->setColumnWidth(0, kClassicWidth);
}

void TErrorMsgF::fitColumn() {
  if (!fitToEntries_) return;
  list_->resizeColumnToContents(0);
}

std::vector<std::string> TErrorMsgF::entries() const {
  std::vector<std::string> out;
  for (int i = 0; i < list_->topLevelItemCount(); ++i)
    out.push_back(list_->topLevelItem(i)->text(0).toLocal8Bit().toStdString());
  return out;
}

void TErrorMsgF::activateSelected() {
  QTreeWidgetItem* item = list_->currentItem();
  // A current item that is not selected activates nothing.
  if (!item || !item->isSelected()) return;
  if (onActivate) onActivate(item->text(0).toLocal8Bit().toStdString());
}

}  // namespace tarvik
