/*
 * Drives the download window and the gauged debug-information load on top of TGaugeDlgF.
 * DownloadProgressWindow creates a gauge on the first progress() of a download and drops it at 100
 * % or on close(). LoadDebugInfoWithProgress keeps one stack gauge for the whole load and restores
 * commandActive however the load ends.
 */
#include "ide/control/dialogs/progress_windows.h"

#include <QCoreApplication>

#include "ide/build/progress_dialogs.h"
#include "ide/link/emulator_link.h"

namespace tarvik {

// ---------------------------------------------------------------- download

DownloadProgressWindow::DownloadProgressWindow(EmulatorLink& link, QWidget* parent)
    : link_(link), parent_(parent) {}

DownloadProgressWindow::~DownloadProgressWindow() { close(); }

void DownloadProgressWindow::progress(int percent) {
  if (!dialog_) {
    std::string caption = link_.applicationTitle();
    if (!image_.empty()) caption += " - " + image_;
    dialog_ = new TGaugeDlgF(caption, "Download file...", parent_);
    dialog_->onCancel = [this] { link_.setCommandActive(false); };
    dialog_->show();
  }
  dialog_->setPercent(percent);
  // Any value of 100 or more closes the window right after it is shown.
  if (percent >= 100) close();
}

TGaugeDlgF* DownloadProgressWindow::window() const { return dialog_; }

void DownloadProgressWindow::close() {
  if (!dialog_) return;
  TGaugeDlgF* d = dialog_;
  dialog_ = nullptr;
  d->hide();
  d->deleteLater();
}

// ---------------------------------------------------------------- debug information

bool LoadDebugInfoWithProgress(EmulatorLink& link, QWidget* parent,
                               const std::function<bool(const DebugInfo::ProgressFn&)>& load) {
  const bool active = link.commandActive();
  TGaugeDlgF gauge(link.applicationTitle(), "Loading debug information...", parent);
  gauge.onCancel = [&link] { link.setCommandActive(false); };
  gauge.show();
  // Lets the gauge paint before the load begins.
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
  // Cancel makes the result false even if load succeeded.
  return ok && !gauge.cancelled();
}

}  // namespace tarvik
