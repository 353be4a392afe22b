// TShowProjF, the "Welcome!" dialog of start-up: the project of the last run
// (from the environment file), "New", "Open" and Cancel.
#pragma once

#include <QDialog>
#include <string>

class QLabel;
class QPushButton;

namespace tarvik {

class ProjectWindows;

class TShowProjF : public QDialog {
  Q_OBJECT
 public:
  TShowProjF(ProjectWindows& owner, QWidget* parent = nullptr);

  void btOkClick();
  void btNewClick();
  void btOpenClick();
  void btCancelClick();
  // Cancel and Escape.
  void reject() override;

 private:
  ProjectWindows& owner_;
  QLabel *lbVersion_, *lbProj_, *lbDevice_, *lbAssembler_;
  QPushButton *btOk_, *btNew_, *btOpen_, *btCancel_;
};

}  // namespace tarvik
