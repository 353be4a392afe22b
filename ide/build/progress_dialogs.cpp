/*
 * Implements the gauge and wait dialogs. The gauge is application-modal and stays on top, with a
 * title bar but no close button. setPercent clamps its value and redraws only on change, then
 * tells the caller whether Cancel has been pressed. The Cancel button, Escape and close requests
 * all go through btCancelClick. It sets the flag once, disables the button and calls onCancel; the
 * dialog never closes itself. The wait dialog starts a one-second timer at construction that turns
 * a four-frame spinner.
 */
#include "ide/build/progress_dialogs.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace tarvik {

TGaugeDlgF::TGaugeDlgF(const std::string& caption, const std::string& task, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint) {
  setObjectName("TGaugeDlgF");
  setWindowTitle(QString::fromStdString(caption));
  setWindowModality(Qt::ApplicationModal);

  gbBar_ = new QGroupBox(QString::fromStdString(task), this);
  gbBar_->setObjectName("gbBar");
  pBar1_ = new QProgressBar(gbBar_);
  pBar1_->setObjectName("pBar1");
  pBar1_->setRange(0, 100);
  pBar1_->setValue(0);
  pBar1_->setTextVisible(false);
  lbPer_ = new QLabel("0%", gbBar_);
  lbPer_->setObjectName("lbPer");
  lbPer_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  lbPer_->setMinimumWidth(40);
  auto* row = new QHBoxLayout(gbBar_);
  row->addWidget(pBar1_, 1);
  row->addWidget(lbPer_);

  btCancel_ = new QPushButton("Cancel", this);
  btCancel_->setObjectName("btCancel");
  connect(btCancel_, &QPushButton::clicked, this, [this] { btCancelClick(); });
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btCancel_);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(gbBar_);
  layout->addLayout(buttons);
  // Sets the size before centring, because move below uses rect() and needs the final size.
  resize(360, sizeHint().height());
  if (parent) {
    // Centred on the window that opened it.
    const QRect r = parent->window()->geometry();
    // Moves the top-left corner so that the dialog's centre lands on the centre of the parent's
    // top-level window.
    move(r.center() - rect().center());
  }
}

bool TGaugeDlgF::setPercent(int percent) {
  // Out-of-range input is clamped, so 150 shows 100% and -5 shows 0%. Repeated calls with the same
  // value do not touch the widgets.
  percent = std::clamp(percent, 0, 100);
  if (percent != percent_) {
    percent_ = percent;
    pBar1_->setValue(percent);
    lbPer_->setText(QString::number(percent) + "%");
  }
  return !cancelled_;
}

void TGaugeDlgF::btCancelClick() {
  // The guard makes onCancel run at most once, even when both the button and Escape are used.
  if (cancelled_) return;
  cancelled_ = true;
  btCancel_->setEnabled(false);
  if (onCancel) onCancel();
}

// Escape or a close request becomes Cancel instead of hiding the dialog.
void TGaugeDlgF::reject() { btCancelClick(); }

TWaitDlgF::TWaitDlgF(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint) {
  setObjectName("TWaitDlgF");
  setWindowTitle("Please wait");
  label1_ = new QLabel("System initializing...", this);
  label1_->setObjectName("Label1");
  lbSpin_ = new QLabel("|", this);
  lbSpin_->setObjectName("lbSpin");
  lbWarning_ = new QLabel(this);
  lbWarning_->setObjectName("lbWarning");
  auto* row = new QHBoxLayout;
  row->addWidget(label1_);
  row->addWidget(lbSpin_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(row);
  layout->addWidget(lbWarning_);
  timer_ = new QTimer(this);
  timer_->setInterval(1000);
  connect(timer_, &QTimer::timeout, this, &TWaitDlgF::step);
  timer_->start();
}

void TWaitDlgF::setText(const std::string& text) { label1_->setText(QString::fromStdString(text)); }
void TWaitDlgF::setWarning(const std::string& text) { lbWarning_->setText(QString::fromStdString(text)); }
std::string TWaitDlgF::spinner() const { return lbSpin_->text().toStdString(); }

void TWaitDlgF::step() {
  static const char* const kTurns[] = {"|", "/", "-", "\\"};
  // spin_ starts at 0, so "|" shows from construction and the first tick shows "/". The modulo
  // keeps the index between 0 and 3.
  spin_ = (spin_ + 1) % 4;
  lbSpin_->setText(kTurns[spin_]);
}

}  // namespace tarvik
