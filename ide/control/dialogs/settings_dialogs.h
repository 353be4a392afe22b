// The small settings dialogs of the Debug menu: "Code B.P. run count setting"
// (TBpCntSetF), "Step count setting" (TStepCntF) and "Timer setting"
// (TTimerSetF). Each shows the debugger's stored values and stores what OK
// gives through the session's dialog models.
#pragma once

#include <QDialog>

class QComboBox;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace tarvik {

class Debugger;

// Fills an "Interval time :" combo box: "Auto", "0.5 sec", "1 sec" ... "30 sec".
void FillIntervalItems(QComboBox* box);

class TBpCntSetF : public QDialog {
  Q_OBJECT
 public:
  TBpCntSetF(Debugger& debugger, QWidget* parent = nullptr);
  void btOkClick();

 private:
  Debugger& d_;
  QSpinBox* seBpCnt_;
  QComboBox* cbInterval_;
};

class TStepCntF : public QDialog {
  Q_OBJECT
 public:
  TStepCntF(Debugger& debugger, QWidget* parent = nullptr);
  void btOkClick();

 private:
  Debugger& d_;
  QSpinBox* seStepCnt_;
  QComboBox* cbInterval_;
};

class TTimerSetF : public QDialog {
  Q_OBJECT
 public:
  TTimerSetF(Debugger& debugger, QWidget* parent = nullptr);
  void btOkClick();

 private:
  Debugger& d_;
  QSpinBox *spTflg_, *spSflg_;
  QRadioButton *rbTime_, *rbFetch_, *rbInst_;
};

}  // namespace tarvik
