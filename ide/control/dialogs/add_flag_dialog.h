// TAdSrcBTSF, "Add B.T.S. flag": a flag of a chosen kind at a source line, an
// address or a code label. The session's AddFlagDialog model says what is
// offered and Debugger::AddFlagDialogOk what OK does.
#pragma once

#include <QDialog>
#include <string>

#include "ide/session/debugger.h"

class QComboBox;
class QGroupBox;
class QLineEdit;
class QRadioButton;

namespace tarvik {

class TAdSrcBTSF : public QDialog {
  Q_OBJECT
 public:
  // file: the source name filled in (the editor's file, or empty).
  TAdSrcBTSF(Debugger& debugger, const std::string& file, QWidget* parent = nullptr);

  void BitBtn1Click();  // OK
  const AddFlagDialog& model() const { return model_; }

 private:
  void choiceChanged();

  Debugger& d_;
  AddFlagDialog model_;
  QGroupBox* rgFlag_;
  std::vector<QRadioButton*> kinds_;
  QRadioButton *rbSrcLine_, *rbAddr_, *rbLabel_;
  QLineEdit *edSrcName_, *edLineNo_, *edAddr_;
  QComboBox* cbLabel_;
};

}  // namespace tarvik
