// TSendProbF, "Sending problem": packs the project and what reproduces a
// problem (settings, device description, tools, system files, the B.T.S
// flags) into one archive in the project's "Send" folder.
#pragma once

#include <QDialog>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace tarvik {

class ProjectWindows;

class TSendProbF : public QDialog {
  Q_OBJECT
 public:
  TSendProbF(ProjectWindows& owner, QWidget* parent = nullptr);

  void btBrowseClick();
  // True when the archive was made.
  bool btCreateClick();

  std::string status() const;

 private:
  void busy(bool on);

  ProjectWindows& owner_;
  QLabel* lbSelect_;
  QLineEdit* edFile_;
  QPushButton *btBrowse_, *btCreate_, *btClose_;
  QLabel* lbStatus_;
};

}  // namespace tarvik
