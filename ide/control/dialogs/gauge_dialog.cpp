/*
 * Implements the gauge dialog and its one-way Cancel, the download window that creates one gauge
 * per download and disposes of it, and a helper that runs a debug-information load under a gauge.
 * Once Cancel is used, cancelled_ stays set, the button greys out and onCancel runs; from then on
 * setPercent and the load's progress callback answer false. The gauge only sees Cancel while the
 * running work pumps events.
 */
#include "ide/control/dialogs/gauge_dialog.h"

#include <QCoreApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "ide/link/emulator_link.h"

namespace tarvik {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

// CustomizeWindowHint with only WindowTitleHint keeps the title bar but leaves out its close and
// system buttons.
TGaugeDlgF::TGaugeDlgF(const std::string& caption, const std::string& task, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint) {
  setObjectName("GaugeDlgF");
  setWindowTitle(q(caption));
  setWindowModality(Qt::ApplicationModal);

  gbBar_ = new QGroupBox(q(task), this);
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
  resize(360, sizeHint().height());
  if (parent) {
    // Centred on the window that opened it.
    const QRect r = parent->window()->geometry();
    // rect() is in the dialog's own coordinates, so its centre is half its size; subtracting it
    // puts the dialog's centre on the parent window's centre.
    move(r.center() - rect().center());
  }
}

bool TGaugeDlgF::setPercent(int percent) {
  // Out-of-range values are clamped: 130 shows 100% and -5 shows 0%. The widgets are touched only
  // when the value changes.
  percent = std::clamp(percent, 0, 100);
  if (percent != percent_) {
    percent_ = percent;
    pBar1_->setValue(percent);
    lbPer_->setText(QString::number(percent) + "%");
  }
  return !cancelled_;
}

void TGaugeDlgF::btCancelClick() {
  // Later clicks and Escape do nothing, so onCancel runs at most once.
  if (cancelled_) return;
  cancelled_ = true;
  btCancel_->setEnabled(false);
  if (onCancel) onCancel();
}

// Escape, like any reject, cancels instead of closing; the owner hides the dialog when its task
// ends.
void TGaugeDlgF::reject() { btCancelClick(); }

// ---------------------------------------------------------------- download

DownloadProgressWindow::DownloadProgressWindow(EmulatorLink& link, QWidget* parent)
    : link_(link), parent_(parent) {}

DownloadProgressWindow::~DownloadProgressWindow() { close(); }

void DownloadProgressWindow::progress(int percent) {
  // dialog_ is a QPointer, so it is null before the first call, after close(), and after the gauge
  // was destroyed elsewhere; in each case a new gauge opens. The caption is the application title,
  // followed by " - " and the image when setImage gave one.
  if (!dialog_) {
    std::string caption = link_.applicationTitle();
    if (!image_.empty()) caption += " - " + image_;
    dialog_ = new TGaugeDlgF(caption, "Download file...", parent_);
    dialog_->onCancel = [this] { link_.setCommandActive(false); };
    dialog_->show();
  }
  dialog_->setPercent(percent);
  if (percent >= 100) close();
}

void DownloadProgressWindow::close() {
  if (!dialog_) return;
  // dialog_ is cleared first so that the next progress() opens a fresh gauge; deleteLater leaves
  // the destruction to the event loop.
  TGaugeDlgF* d = dialog_;
  dialog_ = nullptr;
  d->hide();
  d->deleteLater();
}

// ---------------------------------------------------------------- debug information

bool LoadDebugInfoWithProgress(EmulatorLink& link, QWidget* parent,
                               const std::function<bool(const DebugInfo::ProgressFn&)>& load) {
  // Cancel clears commandActive, so its value is saved here and put back afterwards; on an
  // exception it is restored before the rethrow.
  const bool active = link.commandActive();
  TGaugeDlgF gauge(link.applicationTitle(), "Loading debug information...", parent);
  gauge.onCancel = [&link] { link.setCommandActive(false); };
  gauge.show();
  // One pass of events lets the gauge paint before the load starts.
  QCoreApplication::processEvents();
  // The parse calls this between lines: the events let Cancel be pressed.
  const DebugInfo::ProgressFn progress = [&gauge](int percent) {
    gauge.setPercent(percent);
    QCoreApplication::processEvents();
    return !gauge.cancelled();
  };
  bool ok = false;
  try {
    ok = load(progress);
  } catch (...) {
    link.setCommandActive(active);
    throw;
  }
  link.setCommandActive(active);
  // A cancelled load counts as failed even when load returned true.
  return ok && !gauge.cancelled();
}

}  // namespace tarvik
