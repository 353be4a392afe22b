// TBpsetF, "Data breakpoint setting": the condition and three channels, of
// which only channel 1 is used; the session's DataBreakDialog decides what is
// shown, what OK refuses and what it stores and sends.
#pragma once

#include <QDialog>

#include "ide/session/debugger.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QRadioButton;

namespace tarvik {

class TBpsetF : public QDialog {
  Q_OBJECT
 public:
  TBpsetF(Debugger& debugger, QWidget* parent = nullptr);

  // Handlers, public so that tests can call them as the controls would.
  void cbBank1Change(int index);
  void btOkClick();

  const DataBreakDialog& model() const { return model_; }

 private:
  void showAddress();

  Debugger& d_;
  DataBreakDialog model_;
  QRadioButton *rbOr_, *rbNsand_, *rbSand_;
  QCheckBox* cbUse1_;
  QComboBox* cbBank1_;
  QLineEdit* edAddr1_;
  QComboBox* cbAddr1_;
  QLineEdit *edData1_, *edMask1_, *edCount1_;
  bool filling_ = false;
};

}  // namespace tarvik
