// TTimerRunF, the "Timer run" window: it runs the session's TimerRunModel and
// shows its statistics, its rows and its button enabling. The model's loops
// pump the host's events, so the window stays live and Pause reaches a running
// Multi Step.
#pragma once

#include <QDialog>

#include "ide/session/debugger.h"

class QAbstractButton;
class QLabel;
class QTableWidget;
class QTimer;

namespace tarvik {

class TTimerRunF : public QDialog {
  Q_OBJECT
 public:
  TTimerRunF(TimerRunModel& model, QWidget* parent = nullptr);
  ~TTimerRunF() override;

  // Handlers, public so that tests can call them as the controls would.
  void FormStart();    // posted when the window is first shown: prepare, then Multi Step
  void sbOneClick();
  void sbMultiClick();
  void sbStopClick();  // Pause
  void sbEndClick();   // Stop: the window closes

  // Copies the model's panels, rows and button enabling into the controls.
  void syncFromModel();
  bool running() const { return busy_; }

 protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void reject() override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  // Runs one of the model's operations with the window marked busy.
  template <typename F>
  void runModel(F&& op);
  int fittingRows() const;

  TimerRunModel& model_;
  bool started_ = false;
  bool busy_ = false;
  bool closing_ = false;
  QLabel *pnlCount_, *pnlMax_, *pnlAvg_, *pnlMin_, *lbSampling_, *pnlSam_;
  QTableWidget* lvTimer_;
  QAbstractButton *sbOne_, *sbMulti_, *sbStop_, *sbEnd_;
  QTimer* refresh_;
};

}  // namespace tarvik
