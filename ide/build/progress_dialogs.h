// Two small progress dialogs that several commands show while they work:
// the gauge (TGaugeDlgF) with a percentage and Cancel, and the wait dialog
// (TWaitDlgF) with a turning spinner. Both stay on top; their users create,
// show and free them.
#pragma once

#include <QDialog>
#include <functional>
#include <string>

class QGroupBox;
class QLabel;
class QProgressBar;
class QTimer;

namespace tarvik {

class TGaugeDlgF : public QDialog {
  Q_OBJECT
 public:
  // `title` is the application title; `task` the text over the bar, such as
  // "Loading debug information...". Cancel calls `onCancel` (which clears the
  // busy flag, so the waiting task ends at its next step).
  TGaugeDlgF(const std::string& title, const std::string& task, std::function<void()> onCancel,
             QWidget* parent = nullptr);
  void setPercent(int percent);
  int percent() const;

 private:
  QGroupBox* gbBar_;
  QProgressBar* pBar1_;
  QLabel* lbPer_;
};

class TWaitDlgF : public QDialog {
  Q_OBJECT
 public:
  explicit TWaitDlgF(QWidget* parent = nullptr);
  void setText(const std::string& text);
  void setWarning(const std::string& text);
  std::string spinner() const;
  // One turn of the spinner (the timer's tick, once a second).
  void step();

 private:
  QLabel* label1_;
  QLabel* lbSpin_;
  QLabel* lbWarning_;
  QTimer* timer_;
  int spin_ = 0;
};

}  // namespace tarvik
