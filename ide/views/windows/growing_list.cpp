#include "ide/views/windows/growing_list.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QScrollBar>
#include <QWheelEvent>

namespace tarvik {

GrowingList::GrowingList(QWidget* parent) : QTableWidget(parent) {
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setShowGrid(true);
  setWordWrap(false);
  verticalHeader()->setVisible(false);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  horizontalHeader()->setSectionsClickable(false);
  horizontalHeader()->setHighlightSections(false);
  setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, &GrowingList::scrollAction);
}

void GrowingList::SetColumns(const QStringList& captions, const QList<int>& widths96) {
  setColumnCount(static_cast<int>(captions.size()));
  setHorizontalHeaderLabels(captions);
  const double scale = logicalDpiX() / 96.0;
  for (int i = 0; i < captions.size() && i < widths96.size(); ++i)
    setColumnWidth(i, static_cast<int>(widths96[i] * scale));
}

int GrowingList::VisibleRows() const {
  const int h = verticalHeader()->defaultSectionSize();
  return std::max(1, h > 0 ? viewport()->height() / h : 1);
}

int GrowingList::TopRow() const {
  const int r = rowAt(0);
  return r < 0 ? 0 : r;
}

void GrowingList::SetCell(int row, int column, const QString& text, bool red) {
  QTableWidgetItem* it = item(row, column);
  if (!it) {
    it = new QTableWidgetItem(text);
    setItem(row, column, it);
  } else if (it->text() != text) {
    it->setText(text);
  }
  // A changed value stays red until a stop at which it did not change.
  if (red)
    it->setForeground(QColor(Qt::red));
  else if (it->data(Qt::ForegroundRole).isValid())
    it->setData(Qt::ForegroundRole, QVariant());
}

void GrowingList::scrollAction(int action) {
  // The scroll bar's line steps at the very ends ask the owner for a row more.
  QScrollBar* bar = verticalScrollBar();
  if (action == QAbstractSlider::SliderSingleStepAdd && bar->value() >= bar->maximum())
    emit grow(kGrowAfter);
  else if (action == QAbstractSlider::SliderSingleStepSub && bar->value() <= bar->minimum())
    emit grow(kGrowBefore);
}

void GrowingList::wheelEvent(QWheelEvent* e) {
  QScrollBar* bar = verticalScrollBar();
  const int dy = e->angleDelta().y();
  if (dy < 0 && bar->value() >= bar->maximum()) {
    emit grow(kGrowAfter);
    e->accept();
    return;
  }
  if (dy > 0 && bar->value() <= bar->minimum()) {
    emit grow(kGrowBefore);
    e->accept();
    return;
  }
  QTableWidget::wheelEvent(e);
}

void GrowingList::keyPressEvent(QKeyEvent* e) {
  ListKey key = ListKey::Other;
  switch (e->key()) {
    case Qt::Key_Up: key = ListKey::Up; break;
    case Qt::Key_Down: key = ListKey::Down; break;
    case Qt::Key_PageUp: key = ListKey::PageUp; break;
    case Qt::Key_PageDown: key = ListKey::PageDown; break;
    case Qt::Key_Home: key = ListKey::Home; break;
    default: break;
  }
  if (key != ListKey::Other && e->modifiers() == Qt::NoModifier && onKey &&
      onKey(key, currentRow())) {
    e->accept();
    return;
  }
  QTableWidget::keyPressEvent(e);
}

}  // namespace tarvik
