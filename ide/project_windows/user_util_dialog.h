// TUserUtilF, "User Define Utility": the sorted list of at most ten user
// tools of the "&Utility" menu; "&Execute" starts the selected one.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

class QListWidget;
class QPushButton;

namespace tarvik {

class ProjectWindows;

class TUserUtilF : public QDialog {
  Q_OBJECT
 public:
  TUserUtilF(ProjectWindows& owner, QWidget* parent = nullptr);

  void btAddClick();
  void btRemoveClick();
  void btExecuteClick();
  void btOkClick();

  const std::vector<std::string>& list() const { return list_; }

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void showList();

  ProjectWindows& owner_;
  std::vector<std::string> list_;
  QListWidget* lbUtil_;
  QPushButton *btAdd_, *btRemove_, *btExecute_, *btOk_, *btCancel_;
};

}  // namespace tarvik
