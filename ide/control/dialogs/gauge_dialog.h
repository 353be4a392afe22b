// The progress windows of long tasks: TGaugeDlgF (a bar with its percentage
// and Cancel), the download window the session's download progress drives,
// and the debug-information load under "Loading debug information...".
#pragma once

#include <QDialog>
#include <QPointer>
#include <functional>
#include <string>

#include "ide/debuginfo/debug_info.h"

class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace tarvik {

class EmulatorLink;

// TGaugeDlgF: caption, a group box gbBar whose caption is the task text, the
// bar pBar1 (0 to 100) with the right-aligned label lbPer, and Cancel. It stays
// on top and keeps the other windows from input while it is shown; the work
// itself pumps the events that reach Cancel.
class TGaugeDlgF : public QDialog {
  Q_OBJECT
 public:
  TGaugeDlgF(const std::string& caption, const std::string& task, QWidget* parent = nullptr);

  // Moves the bar and the label ("37%"); false once Cancel was pressed.
  bool setPercent(int percent);
  int percent() const { return percent_; }
  bool cancelled() const { return cancelled_; }
  // What Cancel does besides remembering it (clear commandActive).
  std::function<void()> onCancel;

  void btCancelClick();

 protected:
  void reject() override;  // Escape is Cancel; the window closes when its task ends

 private:
  QGroupBox* gbBar_;
  QProgressBar* pBar1_;
  QLabel* lbPer_;
  QPushButton* btCancel_;
  int percent_ = 0;
  bool cancelled_ = false;
};

// The program download's progress window ("Download file..."). The main
// window forwards SessionHost::downloadProgress to progress(): the first call
// of a download opens the window at 0 %, 100 % closes it. Cancel clears
// commandActive, so the download fails at its next frame.
class DownloadProgressWindow {
 public:
  DownloadProgressWindow(EmulatorLink& link, QWidget* parent);
  ~DownloadProgressWindow();
  // The image named in the caption of the next download (empty: none).
  void setImage(const std::string& path) { image_ = path; }
  void progress(int percent);
  // A download that failed sends no 100 %: the command closes the window.
  void close();
  TGaugeDlgF* window() const { return dialog_; }

 private:
  EmulatorLink& link_;
  QPointer<QWidget> parent_;
  std::string image_;
  QPointer<TGaugeDlgF> dialog_;
};

// Runs `load` (which calls DebugInfo::LoadDebugInfo with the progress it is
// given) under the gauge dialog "Loading debug information...". Cancel clears
// commandActive and makes the progress answer false, which stops the parse;
// commandActive is restored afterwards in every case. Returns what load returned.
bool LoadDebugInfoWithProgress(EmulatorLink& link, QWidget* parent,
                               const std::function<bool(const DebugInfo::ProgressFn&)>& load);

}  // namespace tarvik
