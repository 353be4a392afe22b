/*
 * Paints the Signals window's name column, time axis, waveforms and cursors from its SignalsView
 * model, and turns mouse, wheel and key input into changes of that model. The canvas has no state
 * of its own beyond a drag flag: as a friend it reads and writes the window's model, name width
 * and row scroll bar. The model's width must equal the waveform area (canvas width minus
 * waveLeft), so resizing, painting, new traces and a moved divider all reset it before the model
 * is used. Each input handler changes the model, then calls changed() to refresh the scroll bar
 * and readout and repaint.
 */
#include "ide/views/windows/signals_window.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>

namespace tarvik {

namespace {

// Lower bound of the name column, used both when dragging the divider and when checking a restored
// layout.
constexpr int kMinNameWidth = 40;
constexpr int kDividerGrip = 3;  // pixels either side of the divider that drag it
const QColor kWaveColor(0, 140, 60);
// The waveform green at partial alpha, for blocks where a bus changes faster than the pixels can
// show.
const QColor kBurstColor(0, 140, 60, 110);
const QColor kCursorA(200, 40, 40);
const QColor kCursorB(40, 80, 210);

}  // namespace

// --- the canvas ---

SignalsCanvas::SignalsCanvas(SignalsWindow* owner) : QWidget(owner), w_(owner) {
  // Strong focus lets the keys reach keyPressEvent; a mouse press also takes focus.
  setFocusPolicy(Qt::StrongFocus);
  // Tracking delivers moves with no button held, so the divider cursor shape can follow the mouse.
  setMouseTracking(true);
  setMinimumHeight(SignalsWindow::kAxisHeight + 2 * SignalsWindow::kRowHeight);
  // paintEvent fills the whole rectangle first, so Qt need not erase the background.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

// The divider is drawn at x = nameWidth_ and the waveforms start one pixel to its right: a width
// of 140 puts the first wave pixel at 141.
int SignalsCanvas::waveLeft() const { return w_->nameWidth_ + 1; }

int SignalsCanvas::rowAt(int y) const {
  if (y < SignalsWindow::kAxisHeight) return -1;
  // Example with the axis at 22 and rows of 26: y = 60 and top row 2 gives 2 + 38/26 = row 3; past
  // the last row the result is -1.
  const int row = w_->topRow() + (y - SignalsWindow::kAxisHeight) / SignalsWindow::kRowHeight;
  return row < w_->model_.rows() ? row : -1;
}

int SignalsCanvas::visibleRows() const {
  // Counts only whole rows and never less than one, so the scroll bar's page step and showRow
  // always get a usable count.
  return std::max(1, (height() - SignalsWindow::kAxisHeight) / SignalsWindow::kRowHeight);
}

void SignalsCanvas::resizeEvent(QResizeEvent*) {
  // Keeps the model's pixel-to-cycle mapping equal to the waveform area after a resize.
  w_->model_.setWidth(width() - waveLeft());
  w_->updateRowsBar();
}

void SignalsCanvas::paintEvent(QPaintEvent*) {
  SignalsView& m = w_->model_;
  m.setWidth(width() - waveLeft());
  QPainter p(this);
  const QPalette& pal = palette();
  p.fillRect(rect(), pal.base());
  const int left = waveLeft();
  const int axis = SignalsWindow::kAxisHeight;
  const int rh = SignalsWindow::kRowHeight;
  const QFontMetrics fm = fontMetrics();

  // The rows in sight: from the scroll bar's row to the bottom.
  const int first = w_->topRow();
  // End is exclusive; the rounding-up division also counts a partly visible bottom row. A height
  // of 200 gives (178+25)/26 = 7 rows, where visibleRows gives 6.
  const int last = std::min(m.rows(), first + (height() - axis + rh - 1) / rh);
  // Where the dotted tick grid lines stop.
  const int rowsBottom = axis + (last - first) * rh;

  // The names.
  p.fillRect(0, 0, left - 1, height(), pal.window());
  for (int r = first; r < last; ++r) {
    const int top = axis + (r - first) * rh;
    if (r == m.selectedRow) p.fillRect(0, top, left - 1, rh, pal.highlight());
    p.setPen(r == m.selectedRow ? pal.highlightedText().color() : pal.text().color());
    const QString name = QString::fromStdString(m.nameText(r));
    // The name is elided to the column minus its margins, so a long name never crosses the
    // divider.
    p.drawText(QRect(4, top, left - 9, rh), Qt::AlignVCenter | Qt::AlignLeft,
               fm.elidedText(name, Qt::ElideRight, left - 9));
  }
  p.setPen(pal.mid().color());
  p.drawLine(left - 1, 0, left - 1, height());

  // The time axis.
  p.setPen(pal.text().color());
  p.drawLine(left, axis - 1, width(), axis - 1);
  // Ticks are asked for at least 60 pixels apart, or a sample label's width plus 16, so their
  // labels do not overlap; t.x counts from the waveform area's left edge.
  for (const SignalTick& t : m.ticks(std::max(60, fm.horizontalAdvance(QStringLiteral("0000.0 us")) + 16))) {
    const int x = left + static_cast<int>(t.x);
    p.setPen(pal.text().color());
    p.drawLine(x, axis - 5, x, axis - 1);
    p.drawText(x + 3, axis - 6, QString::fromStdString(t.label));
    p.setPen(QPen(pal.midlight().color(), 1, Qt::DotLine));
    p.drawLine(x, axis, x, rowsBottom);
  }

  // Clipping keeps waveforms and value text out of the name column and the axis.
  p.setClipRect(left, axis, width() - left, height() - axis);
  for (int r = first; r < last; ++r) paintRow(p, r, axis + (r - first) * rh);

  // The cursors over everything.
  p.setClipRect(left, 0, width() - left, height());
  const struct {
    SignalsView::Cursor which;
    QColor color;
    const char* name;
  } cursors[] = {{SignalsView::Cursor::A, kCursorA, "A"}, {SignalsView::Cursor::B, kCursorB, "B"}};
  for (const auto& c : cursors) {
    const auto cyc = m.cursor(c.which);
    if (!cyc) continue;
    const double x = left + m.cycleToX(*cyc);
    // A cursor whose cycle lies outside the view draws nothing.
    if (x < left - 1 || x > width()) continue;
    const int xi = static_cast<int>(x);
    p.setPen(QPen(c.color, 1));
    p.drawLine(xi, 0, xi, height());
    // The flag at the bottom, clear of the axis labels.
    const int flagTop = height() - fm.height() - 1;
    p.fillRect(xi + 1, flagTop, fm.horizontalAdvance(c.name) + 4, fm.height(), c.color);
    p.setPen(Qt::white);
    p.drawText(xi + 3, flagTop + fm.ascent(), c.name);
  }
}

void SignalsCanvas::paintRow(QPainter& p, int row, int top) {
  const SignalsView& m = w_->model_;
  const int left = waveLeft();
  // The two rails: 5 pixels below the row top and 6 above its bottom, so a row at top 22 has hi 27
  // and lo 42.
  const int hi = top + 5, lo = top + SignalsWindow::kRowHeight - 6;
  // One column per pixel of the waveform area.
  const std::vector<SignalColumn> cols = m.columns(row, width() - left);
  const int n = static_cast<int>(cols.size());
  QVector<QLine> lines;
  lines.reserve(n / 2 + 16);
  // A one-bit trace draws as a single level line; any wider one draws as a bus.
  const bool bit = m.traces()[static_cast<std::size_t>(row)].width == 1;
  if (bit) {
    // Horizontal runs at one level merged; a vertical stroke where it changed.
    int runStart = -1, runY = 0;
    auto flush = [&](int x) {
      if (runStart >= 0) lines.append(QLine(left + runStart, runY, left + x, runY));
      runStart = -1;
    };
    for (int x = 0; x < n; ++x) {
      const SignalColumn& c = cols[static_cast<std::size_t>(x)];
      // An empty column breaks the line, leaving a gap.
      if (c.kind == SignalColumn::kEmpty) {
        flush(x);
        continue;
      }
      // A column that changes gets a vertical stroke between the levels given by c.lo and c.hi;
      // its own value still starts or continues the run below.
      if (c.kind != SignalColumn::kSteady) {
        flush(x);
        lines.append(QLine(left + x, c.lo ? hi : lo, left + x, c.hi ? hi : lo));
      }
      const int y = c.value ? hi : lo;
      // A level change closes the run at this pixel and a new one opens here.
      if (runStart >= 0 && y != runY) flush(x);
      if (runStart < 0) {
        runStart = x;
        runY = y;
      }
    }
    // Closing at n carries the last run to the right edge.
    flush(n);
    p.setPen(QPen(kWaveColor, 1));
    p.drawLines(lines);
    return;
  }
  // A bus: two rails along each steady value, a cross where it changed, a
  // shaded block where it changed more often than the pixels can show.
  const std::vector<SignalRun> runs = SignalsView::runs(cols);
  for (const SignalRun& r : runs) {
    // The rails stop 2 pixels short of an edge column on either side so they meet the ends of its
    // cross, which spans xe-2 to xe+2.
    const bool openLeft = r.x0 > 0 && cols[static_cast<std::size_t>(r.x0 - 1)].kind == SignalColumn::kEdge;
    const bool openRight = r.x1 < n && cols[static_cast<std::size_t>(r.x1)].kind == SignalColumn::kEdge;
    const int a = left + r.x0 + (openLeft ? 2 : 0), b = left + r.x1 - (openRight ? 2 : 0);
    // Runs too narrow for the shortening get no rails.
    if (b > a) {
      lines.append(QLine(a, hi, b, hi));
      lines.append(QLine(a, lo, b, lo));
    }
  }
  QVector<QRect> blocks;
  for (int x = 0; x < n; ++x) {
    const SignalColumn& c = cols[static_cast<std::size_t>(x)];
    if (c.kind == SignalColumn::kEdge) {
      const int xe = left + x;
      lines.append(QLine(xe - 2, hi, xe + 2, lo));
      lines.append(QLine(xe - 2, lo, xe + 2, hi));
    } else if (c.kind == SignalColumn::kSeveral) {
      // Adjacent kSeveral columns merge into one shaded block; x then skips to the block's last
      // column.
      int e = x + 1;
      while (e < n && cols[static_cast<std::size_t>(e)].kind == SignalColumn::kSeveral) ++e;
      blocks.append(QRect(left + x, hi, e - x, lo - hi + 1));
      x = e - 1;
    }
  }
  p.setPen(Qt::NoPen);
  // Blocks are filled before the lines so rails and crosses stay on top.
  for (const QRect& r : blocks) p.fillRect(r, kBurstColor);
  p.setPen(QPen(kWaveColor, 1));
  p.drawLines(lines);
  // The values where they fit, in the visible part of their run.
  const int widthBits = m.traces()[static_cast<std::size_t>(row)].width;
  const QFontMetrics fm = fontMetrics();
  p.setPen(palette().text().color());
  for (const SignalRun& r : runs) {
    const QString text = QString::fromStdString(SignalValueText(r.value, widthBits));
    const int tw = fm.horizontalAdvance(text);
    // A value shows only if its text plus 8 pixels of margin fits the run's width; otherwise the
    // run stays blank.
    if (tw + 8 > r.x1 - r.x0) continue;
    p.drawText(QRect(left + r.x0, hi, r.x1 - r.x0, lo - hi + 1), Qt::AlignCenter, text);
  }
}

void SignalsCanvas::mousePressEvent(QMouseEvent* e) {
  SignalsView& m = w_->model_;
  const QPoint pos = e->position().toPoint();
  setFocus(Qt::MouseFocusReason);
  // A left press within 3 pixels of the divider starts a drag and takes priority over selecting or
  // setting a cursor.
  if (e->button() == Qt::LeftButton && std::abs(pos.x() - w_->nameWidth_) <= kDividerGrip) {
    draggingDivider_ = true;
    return;
  }
  const int row = rowAt(pos.y());
  // A press in the name column only selects a row; on the axis or below the rows it leaves the
  // selection as it is.
  if (pos.x() < waveLeft()) {
    if (row >= 0) m.selectedRow = row;
    update();
    return;
  }
  const double x = pos.x() - waveLeft();
  // Right click or Shift+left click sets cursor B, a plain left click cursor A; other buttons set
  // neither.
  if (e->button() == Qt::RightButton ||
      (e->button() == Qt::LeftButton && (e->modifiers() & Qt::ShiftModifier)))
    m.setCursorAt(SignalsView::Cursor::B, x, row);
  else if (e->button() == Qt::LeftButton)
    m.setCursorAt(SignalsView::Cursor::A, x, row);
  w_->changed();
}

void SignalsCanvas::mouseMoveEvent(QMouseEvent* e) {
  const int x = e->position().toPoint().x();
  if (draggingDivider_) {
    // While dragging, the mouse x becomes the name width, clamped by setNameColumnWidth.
    w_->setNameColumnWidth(x);
    return;
  }
  setCursor(std::abs(x - w_->nameWidth_) <= kDividerGrip ? Qt::SplitHCursor : Qt::ArrowCursor);
}

// Any release ends a divider drag.
void SignalsCanvas::mouseReleaseEvent(QMouseEvent*) { draggingDivider_ = false; }

void SignalsCanvas::mouseDoubleClickEvent(QMouseEvent* e) {
  const QPoint pos = e->position().toPoint();
  if (e->button() != Qt::LeftButton || pos.x() < waveLeft()) return;
  const auto pc = w_->model_.pcAt(rowAt(pos.y()), pos.x() - waveLeft());
  // A jump is emitted only when the model names a writing address for that spot.
  if (pc) emit w_->jumpRequested(*pc);
}

void SignalsCanvas::wheelEvent(QWheelEvent* e) {
  SignalsView& m = w_->model_;
  // Shift turns a vertical wheel into a horizontal one on some platforms.
  const int delta = e->angleDelta().y() ? e->angleDelta().y() : e->angleDelta().x();
  if (!delta) return;
  if (e->position().x() < waveLeft()) {
    // Over the names the wheel scrolls the rows.
    w_->rowsBar_->setValue(w_->rowsBar_->value() - delta / 120);
    e->accept();
    return;
  }
  if (e->modifiers() & Qt::ShiftModifier) {
    // One notch pans an eighth of the span; a wheel turned down (negative delta) pans towards the
    // end: -(-120)/120/8 = +0.125.
    m.panFraction(-delta / 120.0 / 8.0);
  } else {
    // Zoom is anchored at the mouse position, held at zero or more.
    const double x = std::max(0.0, e->position().x() - waveLeft());
    if (delta > 0) m.zoomIn(x);
    else m.zoomOut(x);
  }
  e->accept();
  w_->changed();
}

void SignalsCanvas::keyPressEvent(QKeyEvent* e) {
  SignalsView& m = w_->model_;
  // Keyboard zoom is anchored at the middle of the waveform area.
  const double centre = m.width() / 2.0;
  switch (e->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal: m.zoomIn(centre); break;
    case Qt::Key_Minus: m.zoomOut(centre); break;
    case Qt::Key_Left: m.panFraction(-0.25); break;
    case Qt::Key_Right: m.panFraction(0.25); break;
    case Qt::Key_Home: m.home(); break;
    case Qt::Key_End: m.goEnd(); break;
    case Qt::Key_F: m.fitAll(); break;
    case Qt::Key_Up:
      // Up and Down move the selection and scroll just enough to keep it in sight.
      if (m.selectedRow > 0) w_->showRow(--m.selectedRow);
      break;
    case Qt::Key_Down:
      if (m.selectedRow + 1 < m.rows()) w_->showRow(++m.selectedRow);
      break;
    // Delete only asks for removal; the receiver of removeRequested changes the traces, so there
    // is no refresh here.
    case Qt::Key_Delete: w_->removeSelected(); return;
    // Keys not handled here go to the base class.
    default: QWidget::keyPressEvent(e); return;
  }
  w_->changed();
}

void SignalsCanvas::contextMenuEvent(QContextMenuEvent* e) {
  // In the waveforms a right click sets cursor B; the pop-up belongs to the names.
  if (e->reason() == QContextMenuEvent::Mouse && e->pos().x() >= waveLeft()) return;
  if (e->reason() == QContextMenuEvent::Mouse) {
    const int row = rowAt(e->pos().y());
    if (row >= 0) w_->model_.selectedRow = row;
    update();
  }
  // Runs the menu modally at the event's screen position.
  w_->popupMenu()->exec(e->globalPos());
}

// --- the window ---

SignalsWindow::SignalsWindow(QWidget* parent) : QWidget(parent) {
  auto* top = new QHBoxLayout;
  top->setContentsMargins(0, 0, 0, 0);
  addEdit_ = new QLineEdit(this);
  addEdit_->setObjectName("edSignal");
  addEdit_->setPlaceholderText(tr("Register, bit (P0.3) or [symbol]"));
  addButton_ = new QPushButton(tr("Add"), this);
  addButton_->setObjectName("btnAddSignal");
  addButton_->setAutoDefault(false);
  top->addWidget(addEdit_, 1);
  top->addWidget(addButton_);
  canvas_ = new SignalsCanvas(this);
  canvas_->setObjectName("signalsCanvas");
  status_ = new QLabel(this);
  status_->setObjectName("signalsStatus");
  status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(2, 2, 2, 2);
  box->setSpacing(2);
  rowsBar_ = new QScrollBar(Qt::Vertical, this);
  rowsBar_->setObjectName("signalsRows");
  // Hidden until the rows overflow; updateRowsBar shows it.
  rowsBar_->hide();
  auto* middle = new QHBoxLayout;
  middle->setContentsMargins(0, 0, 0, 0);
  middle->setSpacing(0);
  middle->addWidget(canvas_, 1);
  middle->addWidget(rowsBar_);
  box->addLayout(top);
  box->addLayout(middle, 1);
  box->addWidget(status_);
  connect(addEdit_, &QLineEdit::returnPressed, this, &SignalsWindow::add);
  connect(addButton_, &QPushButton::clicked, this, &SignalsWindow::add);
  // topRow reads the bar, so every scroll repaints the canvas.
  connect(rowsBar_, &QScrollBar::valueChanged, canvas_, qOverload<>(&QWidget::update));
  // Fills in the usage hint and the scroll bar's range from the empty model.
  changed();
}

void SignalsWindow::setTraces(const std::vector<SignalTrace>& traces, const SignalTimebase& timebase,
                              quint64 endCycle) {
  // The model gets the current waveform width before it takes the recording.
  model_.setWidth(canvas_->width() - canvas_->waveLeft());
  model_.setTraces(traces, timebase, endCycle);
  changed();
}

void SignalsWindow::setTraces(std::vector<SignalTrace>&& traces, const SignalTimebase& timebase,
                              quint64 endCycle) {
  model_.setWidth(canvas_->width() - canvas_->waveLeft());
  model_.setTraces(std::move(traces), timebase, endCycle);
  changed();
}

void SignalsWindow::clear() {
  model_.clear();
  changed();
}

QString SignalsWindow::layoutState() const {
  // The model's state, a comma, then the name width.
  return QString::fromStdString(model_.state()) + ',' + QString::number(nameWidth_);
}

bool SignalsWindow::setLayoutState(const QString& state) {
  // The last comma, because the model's own state contains commas.
  const int comma = state.lastIndexOf(',');
  if (comma < 0) return false;
  bool ok = false;
  const int nameWidth = state.mid(comma + 1).toInt(&ok);
  // The width is checked before the model is touched, so text with a bad width leaves the state
  // unchanged.
  if (!ok || nameWidth < kMinNameWidth || nameWidth > 2000) return false;
  if (!model_.setState(state.left(comma).toStdString())) return false;
  setNameColumnWidth(nameWidth);
  changed();
  return true;
}

void SignalsWindow::setNameColumnWidth(int px) {
  // The waveforms keep 100 pixels at least once the window has a size.
  const int most = canvas_->width() > 200 ? canvas_->width() - 100 : 2000;
  nameWidth_ = std::clamp(px, kMinNameWidth, std::max(kMinNameWidth, most));
  // waveLeft moved with the name width, so the model's width follows.
  model_.setWidth(canvas_->width() - canvas_->waveLeft());
  canvas_->update();
}

QPoint SignalsWindow::pointAt(int row, quint64 cycle) const {
  // y is the row's middle; a row above the top row gives a y above the axis.
  return QPoint(canvas_->waveLeft() + static_cast<int>(model_.cycleToX(cycle)),
                kAxisHeight + (row - topRow()) * kRowHeight + kRowHeight / 2);
}

int SignalsWindow::topRow() const { return rowsBar_->value(); }

void SignalsWindow::updateRowsBar() {
  const int visible = canvas_->visibleRows();
  // The largest top row that still shows the last rows: 20 rows with 6 visible gives a range of 0
  // to 14.
  const int most = std::max(0, model_.rows() - visible);
  rowsBar_->setRange(0, most);
  rowsBar_->setPageStep(visible);
  // The bar shows only when some rows do not fit.
  rowsBar_->setVisible(most > 0);
}

void SignalsWindow::showRow(int row) {
  const int visible = canvas_->visibleRows();
  // Scrolls the least needed: a row above the view becomes the top, a row below becomes the last
  // visible one.
  if (row < topRow()) rowsBar_->setValue(row);
  else if (row >= topRow() + visible) rowsBar_->setValue(row - visible + 1);
}

QMenu* SignalsWindow::popupMenu() {
  // Created once and kept; its actions are rebuilt on every call so their enabled states match the
  // current selection and rows.
  if (!popup_) {
    popup_ = new QMenu(this);
    popup_->setObjectName("signalsPopup");
  }
  popup_->clear();
  QAction* remove = popup_->addAction(tr("Remove"), this, &SignalsWindow::removeSelected);
  remove->setShortcut(QKeySequence::Delete);
  // Remove needs a selected row that still exists.
  remove->setEnabled(model_.selectedRow >= 0 && model_.selectedRow < model_.rows());
  popup_->addAction(tr("Fit All"), this, [this] {
    model_.fitAll();
    changed();
  });
  popup_->addSeparator();
  QAction* vcd = popup_->addAction(tr("Export as VCD..."), this, &SignalsWindow::exportRequested);
  // Export needs at least one row.
  vcd->setEnabled(model_.rows() > 0);
  return popup_;
}

void SignalsWindow::add() {
  // Blank or whitespace-only text asks for nothing and leaves the box as it is.
  const QString text = addEdit_->text().trimmed();
  if (text.isEmpty()) return;
  emit addRequested(text);
  addEdit_->clear();
}

void SignalsWindow::removeSelected() {
  // The selection may point past the rows after traces change, so it is checked against the
  // current count.
  if (model_.selectedRow >= 0 && model_.selectedRow < model_.rows()) emit removeRequested(model_.selectedRow);
}

void SignalsWindow::changed() {
  // The scroll bar is updated first because painting reads topRow from it.
  updateRowsBar();
  const std::string text = model_.cursorText();
  // With no cursor readout, the status line shows how to set the cursors and zoom.
  status_->setText(text.empty() ? tr("Click: cursor A   Right click or Shift+click: cursor B   Wheel: zoom")
                                : QString::fromStdString(text));
  canvas_->update();
}

}  // namespace tarvik
