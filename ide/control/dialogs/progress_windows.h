// The progress windows of long tasks over the gauge (TGaugeDlgF): the
// download window the session's download progress drives, and the
// debug-information load under "Loading debug information...".
#pragma once

#include <QPointer>
#include <functional>
#include <string>

#include "ide/debuginfo/debug_info.h"

class QWidget;

namespace tarvik {

class EmulatorLink;
class TGaugeDlgF;  // ide/build/progress_dialogs.h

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
  TGaugeDlgF* window() const;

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
