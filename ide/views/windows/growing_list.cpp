/*
 * A table widget that, instead of stopping at its first or last row, emits grow when a scroll-bar
 * line step, a wheel turn or an edge key goes past an end, plus helpers that tie such a list to a
 * TraceList model. ConnectTraceList routes grow signals, edge keys, selection and popup-menu
 * searches so that each one first copies the list's visible-row count and top row into the model,
 * then calls the model, then the caller's sync. SyncTraceList runs the other way: it writes the
 * model's rows, selection and scroll target into the list and reads the window figures back. The
 * model is captured by reference, so it must outlive the list's connections.
 */
#include "ide/views/windows/growing_list.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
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
  // The row height is fixed at font height plus 4 pixels, so VisibleRows can divide the viewport
  // height by one section size.
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  horizontalHeader()->setSectionsClickable(false);
  horizontalHeader()->setHighlightSections(false);
  // Per-item scrolling makes the scroll bar's value count rows. The bar stays on even when every
  // row fits, because scrollAction reacts only to its step arrows.
  setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // actionTriggered fires before the slider applies the step, so scrollAction sees the value from
  // before the click.
  connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, &GrowingList::scrollAction);
}

// Missing header items count as empty captions. With "A","B" shown, captions "A","B" return false
// and leave the columns alone; "A","B","C" set three columns and return true.
bool SetCaptionsIfChanged(QTableWidget* list, const QStringList& captions) {
  QStringList now;
  for (int i = 0; i < list->columnCount(); ++i)
    now << (list->horizontalHeaderItem(i) ? list->horizontalHeaderItem(i)->text() : QString());
  if (captions == now) return false;
  list->setColumnCount(static_cast<int>(captions.size()));
  list->setHorizontalHeaderLabels(captions);
  return true;
}

void GrowingList::SetColumns(const QStringList& captions, const QList<int>& widths96) {
  setColumnCount(static_cast<int>(captions.size()));
  setHorizontalHeaderLabels(captions);
  // Widths are given for 96 dpi. At 144 logical dpi the scale is 1.5, so 80 becomes 120. Only
  // columns covered by both lists get a width.
  const double scale = logicalDpiX() / 96.0;
  for (int i = 0; i < captions.size() && i < widths96.size(); ++i)
    setColumnWidth(i, static_cast<int>(widths96[i] * scale));
}

// The result is rounded down: a 200 px viewport with 20 px rows gives 10, and a 15 px viewport
// gives 0, which is raised to 1.
int GrowingList::VisibleRows() const {
  const int h = verticalHeader()->defaultSectionSize();
  return std::max(1, h > 0 ? viewport()->height() / h : 1);
}

int GrowingList::TopRow() const {
  // rowAt(0) is -1 when no row lies at the top of the viewport, for example in an empty table.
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
  // A step arrow only asks for rows while the bar already sits at that bound; a step in mid-range
  // scrolls as usual.
  if (action == QAbstractSlider::SliderSingleStepAdd && bar->value() >= bar->maximum())
    emit grow(kGrowAfter);
  else if (action == QAbstractSlider::SliderSingleStepSub && bar->value() <= bar->minimum())
    emit grow(kGrowBefore);
}

void GrowingList::wheelEvent(QWheelEvent* e) {
  QScrollBar* bar = verticalScrollBar();
  const int dy = e->angleDelta().y();
  // A negative y delta scrolls down. Each wheel event at a bound emits one grow, however large the
  // delta is. The event is accepted so the base table does not handle it as well.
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
  // Only the five mapped keys without modifiers reach onKey. With no onKey, or when it returns
  // false, the table's own key handling runs. currentRow may be -1.
  if (key != ListKey::Other && e->modifiers() == Qt::NoModifier && onKey &&
      onKey(key, currentRow())) {
    e->accept();
    return;
  }
  QTableWidget::keyPressEvent(e);
}

QMenu* AddPopupMenu(QTableWidget* list, const char* name, std::function<void()> beforeShow) {
  auto* menu = new QMenu(list);
  menu->setObjectName(name);
  list->setContextMenuPolicy(Qt::CustomContextMenu);
  // The requested point is relative to the viewport, hence the mapping through viewport().
  // beforeShow runs on each request, before the popup opens.
  QObject::connect(list, &QWidget::customContextMenuRequested, list, [list, menu, beforeShow](const QPoint& p) {
    if (beforeShow) beforeShow();
    menu->popup(list->viewport()->mapToGlobal(p));
  });
  return menu;
}

void ConnectTraceList(GrowingList* list, TraceList& model, const char* menuName,
                      const std::vector<TraceListSearch>& searches, std::function<void()> sync) {
  // The model works from the rows on screen; scrolling does not tell it.
  auto prepare = [list, &model] {
    model.visibleRows = list->VisibleRows();
    model.topRow = list->TopRow();
  };
  // Each grow runs prepare, then the model, then sync, in that order, so the model grows from the
  // rows actually on screen.
  QObject::connect(list, &GrowingList::grow, list, [prepare, &model, sync](int which) {
    prepare();
    model.Grow(which);
    sync();
  });
  list->onKey = [prepare, &model, sync](ListKey key, int row) {
    prepare();
    // The model acts on the row the user sees. sync runs only when the model took the key;
    // otherwise the table moves the selection itself.
    model.selected = row;
    const bool took = model.HandleKey(key);
    if (took) sync();
    return took;
  };
  // The first argument of currentCellChanged is the new row, so clicks keep the model's selection
  // in step.
  QObject::connect(list, &QTableWidget::currentCellChanged, list, [&model](int row) { model.selected = row; });
  model.busy = [](bool on) {
    // Override cursors stack, so each busy(true) needs its busy(false).
    if (on) QApplication::setOverrideCursor(Qt::WaitCursor);
    else QApplication::restoreOverrideCursor();
  };
  QMenu* menu = AddPopupMenu(list, menuName);
  for (const TraceListSearch& s : searches) {
    QAction* a = menu->addAction(s.caption);
    if (!s.key.isEmpty()) {
      a->setShortcut(s.key);
      a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
      // The action is also added to the list so its shortcut works while the menu is closed; the
      // shortcut context limits it to focus inside the list.
      list->addAction(a);
    }
    // run is copied into the lambda because `s` refers into `searches`, which lives only during
    // this call.
    QObject::connect(a, &QAction::triggered, list, [list, prepare, &model, sync, run = s.run] {
      prepare();
      // The trace window floats over the main window: its boxes open over it.
      Prompts::OwnerScope owner(model.context().prompts, list->window());
      run(model);
      sync();
    });
  }
}

void SyncTraceList(GrowingList* list, TraceList& model) {
  const auto& rows = model.rows();
  list->setRowCount(static_cast<int>(rows.size()));
  for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
    const TraceRow& row = rows[static_cast<std::size_t>(r)];
    list->SetCell(r, 0, QString::fromStdString(row.offsetText));
    list->SetCell(r, 1, QString::fromStdString(row.addressText));
    list->SetCell(r, 2, QString::fromStdString(row.code));
    list->SetCell(r, 3, QString::fromStdString(row.label));
    list->SetCell(r, 4, QString::fromStdString(row.instruction));
  }
  if (model.selected >= 0 && model.selected < list->rowCount()) {
    // Blocking the list's signals keeps selectRow from reporting back through currentCellChanged
    // while the model is being drawn.
    const QSignalBlocker b(list);
    list->selectRow(model.selected);
  }
  if (model.scrollTo >= 0 && model.scrollTo < list->rowCount())
    list->scrollToItem(list->item(model.scrollTo, 0));
  // scrollTo is a one-shot request; it is cleared so later syncs do not jump back to it.
  model.scrollTo = -1;
  // These figures are read after the scroll, so the model gets the final window.
  model.visibleRows = list->VisibleRows();
  model.topRow = list->TopRow();
}

}  // namespace tarvik
