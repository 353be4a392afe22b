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
class QPushButton;
class QTimer;

namespace tarvik {

// TGaugeDlgF: caption, a group box gbBar whose caption is the task text (such
// as "Loading debug information..."), the bar pBar1 (0 to 100) with the
// right-aligned label lbPer, and Cancel. It keeps the other windows from input
// while it is shown; the work itself pumps the events that reach Cancel.
class TGaugeDlgF : public QDialog {
  Q_OBJECT
 public:
  TGaugeDlgF(const std::string& caption, const std::string& task, QWidget* parent = nullptr);

  // Moves the bar and the label ("37%"); false once Cancel was pressed.
  bool setPercent(int percent);
  int percent() const { return percent_; }
  bool cancelled() const { return cancelled_; }
  // What Cancel does besides remembering it (clears the busy flag, so the
  // waiting task ends at its next step).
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
