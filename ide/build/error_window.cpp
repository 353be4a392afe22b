#include "ide/build/error_window.h"

#include <QHeaderView>
#include <QTreeWidget>

namespace tarvik {

TErrorMsgF::TErrorMsgF(QWidget* parent) : QDockWidget("Error messages", parent) {
  setObjectName("TErrorMsgF");
  setAttribute(Qt::WA_DeleteOnClose);
  list_ = new QTreeWidget(this);
  list_->setObjectName("lvMsg");
  list_->setColumnCount(1);
  list_->setHeaderLabels({"Messages"});
  list_->setHeaderHidden(true);
  list_->setRootIsDecorated(false);
  list_->setColumnWidth(0, 1024);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setProperty("helpContext", 212);
  setWidget(list_);
  connect(list_, &QTreeWidget::itemDoubleClicked, this,
          [this](QTreeWidgetItem*, int) { activateSelected(); });
}

void TErrorMsgF::setEntries(const std::vector<std::string>& entries) {
  list_->clear();
  for (const auto& e : entries)
    new QTreeWidgetItem(list_, QStringList{QString::fromLocal8Bit(e.data(), static_cast<int>(e.size()))});
}

std::vector<std::string> TErrorMsgF::entries() const {
  std::vector<std::string> out;
  for (int i = 0; i < list_->topLevelItemCount(); ++i)
    out.push_back(list_->topLevelItem(i)->text(0).toLocal8Bit().toStdString());
  return out;
}

void TErrorMsgF::activateSelected() {
  QTreeWidgetItem* item = list_->currentItem();
  if (!item || !item->isSelected()) return;
  if (onActivate) onActivate(item->text(0).toLocal8Bit().toStdString());
}

}  // namespace tarvik
