// The two real-time watch windows and the clock their models sample by.
#include "ide/views/windows/view_dialogs.h"

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "ide/views/windows/dialog_widgets.h"

namespace tarvik {

using namespace dialog_widgets;

namespace {

// The run controls both real-time watch windows share: the time resolution
// (only the characters it takes; Return applies it), Run and Stop, and a tick
// that shows the samples as they come, since the sampling loop lets events run.
template <class Model>
void connectSampling(QDialog* dlg, Model& m, QLineEdit* rtime, QPushButton* run, QPushButton* stop,
                     std::function<void()> sync) {
  // Only the characters TimeResolutionAcceptsKey takes are kept. The model's text follows each
  // edit, but the resolution is applied only on Return.
  QObject::connect(rtime, &QLineEdit::textEdited, dlg, [&m, rtime](const QString& t) {
    QString kept;
    for (QChar c : t)
      if (TimeResolutionAcceptsKey(static_cast<char>(c.toLatin1()))) kept += c;
    if (kept != t) rtime->setText(kept);
    m.timeResolutionText = s(kept);
  });
  QObject::connect(rtime, &QLineEdit::returnPressed, dlg, [&m, rtime] {
    m.timeResolutionText = s(rtime->text());
    m.ApplyTimeResolution();
  });
  // Every 100 ms the window redraws while the model is running. The timer is parented to the
  // dialog, so it ends with it.
  auto* tick = new QTimer(dlg);
  tick->setInterval(100);
  QObject::connect(tick, &QTimer::timeout, dlg, [&m, sync] {
    if (m.running()) sync();
  });
  tick->start();
  QObject::connect(run, &QPushButton::clicked, dlg, [&m, rtime, sync] {
    // Run reads the field first, since an edit may not have been applied with Return.
    m.timeResolutionText = s(rtime->text());
    m.Run();
    sync();
  });
  QObject::connect(stop, &QPushButton::clicked, dlg, [&m] { m.Stop(); });
  // setText does not emit textEdited, so the initial text goes around the filter.
  rtime->setText(q(m.timeResolutionText));
}

// Closing a real-time watch window while it samples only stops the loop; the
// window goes afterwards. True when the window may close.
template <class Model>
bool closeSampling(Model& m) {
  // While sampling, the model is only stopped and false is returned, so a second close is needed
  // to call Close.
  if (m.running()) {
    m.Stop();
    return false;
  }
  m.Close();
  return true;
}

// Sets the table's columns and rows from the real-time models' texts.
void syncRealtimeTable(QTableWidget* t, const std::vector<RealtimeColumn>& cols,
                       const std::vector<RealtimeRow>& rows) {
  // Columns are rebuilt only when their count or first caption differs. Widths come from the model
  // only on such a rebuild.
  if (t->columnCount() != static_cast<int>(cols.size()) ||
      (t->horizontalHeaderItem(0) && t->horizontalHeaderItem(0)->text() != q(cols.front().caption))) {
    t->setColumnCount(static_cast<int>(cols.size()));
    QStringList caps;
    for (const auto& c : cols) caps << q(c.caption);
    t->setHorizontalHeaderLabels(caps);
    for (int i = 0; i < static_cast<int>(cols.size()); ++i) t->setColumnWidth(i, cols[static_cast<std::size_t>(i)].width);
  }
  t->setRowCount(static_cast<int>(rows.size()));
  for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
    const RealtimeRow& row = rows[static_cast<std::size_t>(r)];
    // A row's caption goes into column 0 and its cells follow. Texts beyond the table's columns
    // are dropped.
    std::vector<std::string> texts{row.caption};
    texts.insert(texts.end(), row.cells.begin(), row.cells.end());
    for (int c = 0; c < static_cast<int>(texts.size()) && c < t->columnCount(); ++c) {
      QTableWidgetItem* it = t->item(r, c);
      if (!it) t->setItem(r, c, it = new QTableWidgetItem);
      it->setText(q(texts[static_cast<std::size_t>(c)]));
      if (c < static_cast<int>(cols.size()) && cols[static_cast<std::size_t>(c)].rightAligned)
        it->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
  }
}

// multi chooses extended selection, which lets the user pick several rows.
QTableWidget* reportTable(const char* name, QWidget* parent, bool multi) {
  auto* t = new QTableWidget(parent);
  t->setObjectName(name);
  t->setSelectionBehavior(QAbstractItemView::SelectRows);
  t->setSelectionMode(multi ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
  t->setEditTriggers(QAbstractItemView::NoEditTriggers);
  t->verticalHeader()->setVisible(false);
  return t;
}

std::vector<int> selectedTableRows(QTableWidget* t) {
  std::vector<int> out;
  // With whole-row selection, each selected row is returned once, sorted ascending.
  for (const QModelIndex& i : t->selectionModel()->selectedRows()) out.push_back(i.row());
  std::sort(out.begin(), out.end());
  return out;
}

void statusBar(QWidget* parent, QBoxLayout* into, std::array<QLabel*, 4>& panels, std::array<int, 4> widths,
               const std::array<std::string, 4>& texts) {
  auto* bar = new QWidget(parent);
  bar->setObjectName("StatusBar1");
  auto* h = new QHBoxLayout(bar);
  h->setContentsMargins(0, 0, 0, 0);
  // The four labels are stored in `panels` so Sync can set their texts later. Each gets a fixed
  // width from `widths`.
  for (std::size_t i = 0; i < panels.size(); ++i) {
    panels[i] = new QLabel(q(texts[i]), bar);
    panels[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panels[i]->setFixedWidth(widths[i]);
    h->addWidget(panels[i]);
  }
  h->addStretch(1);
  into->addWidget(bar);
}

}  // namespace

// --------------------------------------------------------- Real-time watch

RealtimeClock QtRealtimeClock() {
  RealtimeClock c;
  // The value is milliseconds since local midnight.
  c.timeOfDayMs = [] { return static_cast<std::int64_t>(QTime::currentTime().msecsSinceStartOfDay()); };
  // A local event loop runs until the single-shot timer quits it, so events keep being handled
  // while waiting. A negative wait is treated as 0.
  c.wait = [](int ms) {
    QEventLoop loop;
    QTimer::singleShot(std::max(0, ms), &loop, &QEventLoop::quit);
    loop.exec();
  };
  c.processEvents = [] { QApplication::processEvents(); };
  return c;
}

RealTimeWatchWindow::RealTimeWatchWindow(ViewContext&, RealTimeWatchModel& model, QWidget* parent)
    : QDialog(parent), m_(model) {
  setObjectName("TRealTimeWatchF");
  setWindowTitle(q(RealTimeWatchModel::caption()));
  auto* v = new QVBoxLayout(this);
  auto* top = new QGridLayout;
  segment_ = new QComboBox(this);
  segment_->setObjectName("cbSegment");
  address_ = new QComboBox(this);
  address_->setObjectName("cbAddress");
  top->addWidget(segment_, 0, 0);
  top->addWidget(address_, 0, 1);
  auto* multi = new QGroupBox(this);
  multi->setObjectName("rgMulti");
  auto* mh = new QHBoxLayout(multi);
  single_ = new QRadioButton("Single", multi);
  group_ = new QRadioButton("Group", multi);
  single_->setChecked(true);
  mh->addWidget(single_);
  mh->addWidget(group_);
  top->addWidget(multi, 0, 2);
  auto* timing = new QHBoxLayout;
  timing->addWidget(new QLabel("Time resolution:", this));
  rtime_ = new QLineEdit(this);
  rtime_->setObjectName("edRtime");
  rtime_->setMaximumWidth(60);
  timing->addWidget(rtime_);
  timing->addWidget(new QLabel("msec", this));
  timing->addWidget(new QLabel("Max count:", this));
  count_ = new QSpinBox(this);
  count_->setObjectName("seCount");
  count_->setRange(1, 10000);
  // The spin box starts at the model's maxCount within 1 to 10000, and each change is written
  // straight to the model without a redraw.
  count_->setValue(m_.maxCount);
  timing->addWidget(count_);
  timing->addStretch(1);
  top->addLayout(timing, 1, 0, 1, 3);
  v->addLayout(top);
  auto* buttons = new QHBoxLayout;
  run_ = button("Run", "btnRun", this);
  stop_ = button("Stop", "btnStop", this);
  close_ = button("Close", "btnClose", this);
  save_ = button("Save", "btnSave", this);
  for (auto* b : {run_, stop_, close_, save_}) buttons->addWidget(b);
  buttons->addStretch(1);
  v->addLayout(buttons);
  list_ = reportTable("lvWatch", this, false);
  v->addWidget(list_);
  // The four status panel widths are 60, 150, 85 and 50 pixels, and their first texts come from
  // the model.
  statusBar(this, v, status_, {60, 150, 85, 50}, m_.status);
  resize(420, 420);

  // Each combo and mode choice goes to the model, and Sync then redraws the window from it.
  connect(segment_, &QComboBox::activated, this, [this](int i) {
    m_.SelectSegment(i);
    Sync();
  });
  connect(address_, &QComboBox::activated, this, [this](int i) {
    m_.SelectAddress(i);
    Sync();
  });
  connect(single_, &QRadioButton::clicked, this, [this] {
    m_.SetMode(RealTimeWatchModel::Mode::Single);
    Sync();
  });
  connect(group_, &QRadioButton::clicked, this, [this] {
    m_.SetMode(RealTimeWatchModel::Mode::Group);
    Sync();
  });
  connectSampling(this, m_, rtime_, run_, stop_, [this] { Sync(); });
  connect(count_, &QSpinBox::valueChanged, this, [this](int n) { m_.maxCount = n; });
  connect(save_, &QPushButton::clicked, this, [this] {
    m_.Save();
    Sync();
  });
  // Close goes through accept and therefore through done, which lets closeSampling stop a running
  // loop first.
  connect(close_, &QPushButton::clicked, this, &QDialog::accept);
}

void RealTimeWatchWindow::showEvent(QShowEvent* e) {
  // The base event runs first; then the model is told the window is shown, and the window is drawn
  // from it.
  QDialog::showEvent(e);
  m_.Shown();
  Sync();
}

void RealTimeWatchWindow::done(int r) {
  // QDialog::done runs only when closeSampling allows it, so the window stays open while sampling.
  if (closeSampling(m_)) QDialog::done(r);
}

void RealTimeWatchWindow::Sync() {
  {
    // Signals are blocked so that filling the combos does not reach the model.
    const QSignalBlocker b1(segment_), b2(address_);
    QStringList seg;
    for (const auto& x : m_.segments) seg << q(x);
    // The segment list is refilled when the number of segments differs. The address list is
    // refilled on every Sync.
    if (segment_->count() != seg.size()) {
      segment_->clear();
      segment_->addItems(seg);
    }
    segment_->setCurrentIndex(m_.segment);
    address_->clear();
    for (const auto& x : m_.addresses) address_->addItem(q(x));
    address_->setCurrentIndex(m_.address);
    single_->setChecked(m_.mode == RealTimeWatchModel::Mode::Single);
    group_->setChecked(m_.mode == RealTimeWatchModel::Mode::Group);
  }
  segment_->setEnabled(m_.combosEnabled);
  address_->setEnabled(m_.combosEnabled);
  // The mode buttons are enabled or disabled through their group box.
  single_->parentWidget()->setEnabled(m_.modeEnabled);
  run_->setEnabled(m_.runEnabled);
  stop_->setEnabled(m_.stopEnabled);
  close_->setEnabled(m_.closeEnabled);
  save_->setEnabled(m_.saveEnabled);
  syncRealtimeTable(list_, m_.columns, m_.rows);
  for (std::size_t i = 0; i < status_.size(); ++i) status_[i]->setText(q(m_.status[i]));
}

RealTimeWatch2Window::RealTimeWatch2Window(ViewContext&, RealTimeWatch2Model& model, QWidget* parent)
    : QDialog(parent), m_(model) {
  setObjectName("TRealTimeWatch2F");
  setWindowTitle(q(RealTimeWatch2Model::caption()));
  auto* v = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel("Page:", this));
  page_ = new QComboBox(this);
  page_->setObjectName("cbPage");
  top->addWidget(page_);
  group_ = new QComboBox(this);
  group_->setObjectName("cbRegGrp");
  top->addWidget(group_, 1);
  v->addLayout(top);
  // Both lists allow several rows to be selected, for Add and Delete.
  regs_ = reportTable("lvRegList", this, true);
  regs_->setColumnCount(2);
  regs_->setHorizontalHeaderLabels({"Addr", "Reg Name"});
  v->addWidget(regs_);
  auto* buttons = new QHBoxLayout;
  add_ = button("Add", "btnAdd", this);
  del_ = button("Delete", "btnDelete", this);
  run_ = button("Run", "btnRun", this);
  stop_ = button("Stop", "btnStop", this);
  for (auto* b : {add_, del_, run_, stop_}) buttons->addWidget(b);
  auto* res = new QGroupBox("Time resolution", this);
  auto* rh = new QHBoxLayout(res);
  rtime_ = new QLineEdit(res);
  rtime_->setObjectName("edRtime");
  rtime_->setMaximumWidth(60);
  rh->addWidget(rtime_);
  rh->addWidget(new QLabel("msec", res));
  buttons->addWidget(res);
  buttons->addStretch(1);
  v->addLayout(buttons);
  list_ = reportTable("lvWatch", this, true);
  list_->setColumnCount(3);
  list_->setHorizontalHeaderLabels({"Addr", "Reg Name", "Value"});
  v->addWidget(list_);
  // The four status panel widths are 60, 200, 100 and 50 pixels.
  statusBar(this, v, status_, {60, 200, 100, 50}, m_.status);
  resize(460, 520);

  connect(page_, &QComboBox::activated, this, [this](int i) {
    m_.SelectPage(i);
    Sync();
  });
  connect(group_, &QComboBox::activated, this, [this](int i) {
    m_.SelectGroup(i);
    Sync();
  });
  // The selected register rows, sorted, go to the model. The same handler serves the Add button
  // and a double click, whose row and column are not used.
  auto add = [this] {
    m_.Add(selectedTableRows(regs_));
    Sync();
  };
  connect(add_, &QPushButton::clicked, this, add);
  connect(regs_, &QTableWidget::cellDoubleClicked, this, add);
  connect(del_, &QPushButton::clicked, this, [this] {
    // Delete uses the selected rows of the watch list, not of the register list.
    m_.Delete(selectedTableRows(list_));
    Sync();
  });
  // This window has no close button; closing goes through done.
  connectSampling(this, m_, rtime_, run_, stop_, [this] { Sync(); });
}

void RealTimeWatch2Window::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  m_.Shown();
  Sync();
}

void RealTimeWatch2Window::done(int r) {
  // As in the first window, closing while sampling only stops the loop.
  if (closeSampling(m_)) QDialog::done(r);
}

void RealTimeWatch2Window::Sync() {
  {
    // Both combos are cleared and refilled on every Sync, with their signals blocked.
    const QSignalBlocker b1(page_), b2(group_);
    page_->clear();
    for (const auto& p : m_.pages) page_->addItem(q(p));
    page_->setCurrentIndex(m_.page);
    group_->clear();
    for (const auto& g : m_.pageGroups) group_->addItem(q(g.name));
    group_->setCurrentIndex(m_.group);
  }
  page_->setEnabled(m_.combosEnabled);
  group_->setEnabled(m_.combosEnabled);
  add_->setEnabled(m_.addEnabled);
  del_->setEnabled(m_.deleteEnabled);
  run_->setEnabled(m_.runEnabled);
  stop_->setEnabled(m_.stopEnabled);
  // The column sets are given here rather than by the model. Both tables already have these
  // captions from the constructor.
  syncRealtimeTable(regs_, {{"Addr", 50}, {"Reg Name", 120}}, m_.registers);
  syncRealtimeTable(list_, {{"Addr", 50}, {"Reg Name", 120}, {"Value", 50}}, m_.rows);
  for (std::size_t i = 0; i < status_.size(); ++i) status_[i]->setText(q(m_.status[i]));
}

}  // namespace tarvik
