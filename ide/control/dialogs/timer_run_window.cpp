/*
 * Displays a timer-run measurement held in a TimerRunModel; the dialog keeps no results of its
 * own. syncFromModel copies the model's texts, table rows and button-enable flags into a panel of
 * labels, a six-column table and four tool buttons. The model's Start runs once, from a zero-delay
 * timer queued by the first show. Start, One Step and Multi Step go through runModel, which marks
 * the window busy, points the model's prompts at this window and starts a refresh timer for the
 * length of the operation. The constructor chains onto the model's onRecord callback and the
 * destructor clears it. Stop, Escape and a close request all go through sbEndClick, which sets
 * closing_ before closing the model.
 */
#include "ide/control/dialogs/timer_run_window.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QScreen>
#include <QTableWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace tarvik {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Builds a sunken, right-aligned readout in the fixed-width system font, so the digits of
// successive values line up.
QLabel* panel(const char* name, QWidget* parent) {
  auto* p = new QLabel(parent);
  p->setObjectName(name);
  p->setFrameShape(QFrame::Panel);
  p->setFrameShadow(QFrame::Sunken);
  p->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  p->setMinimumWidth(130);
  p->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  return p;
}

// Creates a text-only button and adds it to the bar; the caller connects its click.
QToolButton* toolButton(const char* name, const char* text, QToolBar* bar) {
  auto* b = new QToolButton(bar);
  b->setObjectName(name);
  b->setText(text);
  b->setToolButtonStyle(Qt::ToolButtonTextOnly);
  bar->addWidget(b);
  return b;
}

// How often, in milliseconds, the window refreshes from the model while an operation runs.
constexpr int kRefreshMs = 100;

}  // namespace

// CustomizeWindowHint with only WindowTitleHint asks for a title bar without the usual system
// buttons, and the window stays above the others.
TTimerRunF::TTimerRunF(TimerRunModel& model, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint),
      model_(model) {
  setObjectName("TimerRunF");
  setWindowTitle("Timer run");

  auto* bar = new QToolBar(this);
  bar->setObjectName("ToolBar1");
  sbOne_ = toolButton("sbOne", "One Step", bar);
  sbMulti_ = toolButton("sbMulti", "Multi Step", bar);
  sbStop_ = toolButton("sbStop", "Pause", bar);
  sbEnd_ = toolButton("sbEnd", "Stop", bar);
  // Every click goes through a handler that checks busy_ and the model's enable flags again, not
  // only the button's enabled state.
  connect(sbOne_, &QAbstractButton::clicked, this, [this] { sbOneClick(); });
  connect(sbMulti_, &QAbstractButton::clicked, this, [this] { sbMultiClick(); });
  connect(sbStop_, &QAbstractButton::clicked, this, [this] { sbStopClick(); });
  connect(sbEnd_, &QAbstractButton::clicked, this, [this] { sbEndClick(); });

  auto* left = new QWidget(this);
  left->setObjectName("pnlLeft");
  auto* grid = new QGridLayout(left);
  pnlCount_ = panel("pnlCount", left);
  pnlMax_ = panel("pnlMax", left);
  pnlAvg_ = panel("pnlAvg", left);
  pnlMin_ = panel("pnlMin", left);
  pnlSam_ = panel("pnlSam", left);
  lbSampling_ = new QLabel("Sampling :", left);
  lbSampling_->setObjectName("lbSampling");
  // The sampling row is added separately because its label text, like its value, comes from the
  // model.
  const std::pair<const char*, QLabel*> rows[] = {{"Count :", pnlCount_},
                                                  {"Maximum :", pnlMax_},
                                                  {"Average :", pnlAvg_},
                                                  {"Minimum :", pnlMin_}};
  int r = 0;
  for (const auto& [text, value] : rows) {
    grid->addWidget(new QLabel(text, left), r, 0);
    grid->addWidget(value, r++, 1);
  }
  grid->addWidget(lbSampling_, r, 0);
  grid->addWidget(pnlSam_, r++, 1);
  // The stretch row below the last readout keeps the readouts at the top when the panel grows.
  grid->setRowStretch(r, 1);

  // Column 0 holds each row's caption, and columns 1 to 5 hold up to five values.
  lvTimer_ = new QTableWidget(0, 6, this);
  lvTimer_->setObjectName("lvTimer");
  lvTimer_->setHorizontalHeaderLabels({"Count", "1", "2", "3", "4", "5"});
  lvTimer_->verticalHeader()->hide();
  lvTimer_->setShowGrid(true);
  lvTimer_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvTimer_->setSelectionMode(QAbstractItemView::NoSelection);
  lvTimer_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  lvTimer_->setColumnWidth(0, 60);
  for (int c = 1; c <= 5; ++c) {
    lvTimer_->setColumnWidth(c, 104);
    lvTimer_->horizontalHeaderItem(c)->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
  }

  auto* body = new QHBoxLayout;
  body->addWidget(left);
  body->addWidget(lvTimer_, 1);
  auto* layout = new QVBoxLayout(this);
  layout->setMenuBar(bar);
  layout->addLayout(body);
  resize(860, 300);
  // Centres the window on its screen, when it has one.
  if (QScreen* screen = this->screen())
    move(screen->availableGeometry().center() - rect().center());

  // Every recorded value shows at once; between values (a long wait for the
  // stop point) the timer keeps the buttons and the panels current.
  auto previous = model_.onRecord;
  // A callback installed before the window is still called, and called first, so the window only
  // adds its redraw.
  model_.onRecord = [this, previous](std::uint32_t value, const std::string& text) {
    if (previous) previous(value, text);
    syncFromModel();
  };
  // Created stopped; only runModel starts and stops it.
  refresh_ = new QTimer(this);
  refresh_->setInterval(kRefreshMs);
  connect(refresh_, &QTimer::timeout, this, [this] { syncFromModel(); });

  // Fills the readouts and buttons before the first show, so they match the model from the start.
  syncFromModel();
}

TTimerRunF::~TTimerRunF() {
  // The model outlives the window: it must not call back into it.
  model_.onRecord = nullptr;
  // Closes the model only when measuring has started and neither Stop nor a running operation has
  // prevented it.
  if (started_ && !closing_ && !busy_) model_.Close();
}

// Divides the table viewport's height by the default row height; a 300-pixel viewport with
// 30-pixel rows gives 10. Both the divisor and the result are kept at 1 or more.
int TTimerRunF::fittingRows() const {
  const int rowHeight = std::max(1, lvTimer_->verticalHeader()->defaultSectionSize());
  return std::max(1, lvTimer_->viewport()->height() / rowHeight);
}

template <typename F>
void TTimerRunF::runModel(F&& op) {
  // A nested call during an operation returns at once, so at most one model operation runs at a
  // time.
  if (busy_) return;
  busy_ = true;
  // The window stays on top: its error boxes must open over it.
  Prompts::OwnerScope owner(model_.prompts(), this);
  // Sets visibleRows before the operation; resizeEvent leaves it unchanged while busy.
  model_.visibleRows = fittingRows();
  syncFromModel();
  refresh_->start();
  op();
  refresh_->stop();
  busy_ = false;
  // The final sync runs after busy_ is cleared, so the buttons the model allows are enabled again.
  syncFromModel();
}

void TTimerRunF::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // started_ makes later shows skip the start, so Start runs once per window.
  if (started_) return;
  started_ = true;
  // Measuring starts once the window is up, not inside its show.
  QTimer::singleShot(0, this, [this] { FormStart(); });
}

void TTimerRunF::FormStart() {
  runModel([this] { model_.Start(); });
}

void TTimerRunF::sbOneClick() {
  // Repeats the enable rule of syncFromModel, since a click can arrive before the buttons are
  // redrawn.
  if (busy_ || !model_.oneEnabled) return;
  runModel([this] { model_.OneStep(); });
}

void TTimerRunF::sbMultiClick() {
  if (busy_ || !model_.multiEnabled) return;
  runModel([this] { model_.MultiStep(); });
}

void TTimerRunF::sbStopClick() {
  // Not blocked by busy_, so a Pause click handled during One Step or Multi Step reaches the
  // model.
  if (!model_.pauseEnabled) return;
  model_.Pause();
  syncFromModel();
}

void TTimerRunF::sbEndClick() {
  if (busy_ || !model_.stopEnabled || closing_) return;
  // Set before Close, so closeEvent and the destructor do not close the model a second time.
  closing_ = true;
  model_.Close();
  accept();
}

void TTimerRunF::reject() {
  // Escape is Stop, and only where Stop could be pressed.
  sbEndClick();
}

void TTimerRunF::closeEvent(QCloseEvent* e) {
  // When Stop is refused (busy, not enabled or already closing), closing_ stays false and the
  // close is ignored, so the window stays.
  if (!closing_) sbEndClick();
  if (closing_)
    e->accept();
  else
    e->ignore();
}

void TTimerRunF::resizeEvent(QResizeEvent* e) {
  QDialog::resizeEvent(e);
  // Only updated while idle.
  if (!busy_) model_.visibleRows = fittingRows();
}

void TTimerRunF::syncFromModel() {
  pnlCount_->setText(q(model_.countText));
  pnlMax_->setText(q(model_.maxText));
  pnlAvg_->setText(q(model_.avgText));
  pnlMin_->setText(q(model_.minText));
  lbSampling_->setText(q(model_.samplingLabel));
  pnlSam_->setText(q(model_.clockText));

  // setRowCount grows or trims the table to the model's rows; missing items are created on first
  // use.
  const int rows = static_cast<int>(model_.rows.size());
  lvTimer_->setRowCount(rows);
  for (int r = 0; r < rows; ++r) {
    const TimerRunModel::Row& row = model_.rows[static_cast<std::size_t>(r)];
    for (int c = 0; c < 6; ++c) {
      QString text;
      if (c == 0)
        text = q(row.caption);
      else if (c - 1 < static_cast<int>(row.values.size()))
        text = q(row.values[static_cast<std::size_t>(c - 1)]);
      QTableWidgetItem* it = lvTimer_->item(r, c);
      if (!it) {
        it = new QTableWidgetItem;
        it->setTextAlignment(c == 0 ? Qt::AlignLeft | Qt::AlignVCenter
                                    : Qt::AlignRight | Qt::AlignVCenter);
        lvTimer_->setItem(r, c, it);
      }
      // Text is set only when it differs, which spares unchanged cells a redraw on every refresh.
      if (it->text() != text) it->setText(text);
    }
  }
  // Keeps the newest row in view.
  if (rows > 0) lvTimer_->scrollToItem(lvTimer_->item(rows - 1, 0));

  // While an operation of the model runs, only Pause may reach it.
  sbOne_->setEnabled(model_.oneEnabled && !busy_);
  sbMulti_->setEnabled(model_.multiEnabled && !busy_);
  sbStop_->setEnabled(model_.pauseEnabled);
  // Stop stays disabled during an operation, so the window can only be ended once the operation
  // returns.
  sbEnd_->setEnabled(model_.stopEnabled && !busy_);
}

}  // namespace tarvik
