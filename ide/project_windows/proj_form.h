// TProjFormF, the "Project Manager": creates a new project or changes the
// open one (name, files, family and device, tools and options, clock,
// supply and download options). During a session only the clock may change,
// and OK sends it to the emulator.
#pragma once

#include <QDialog>
#include <string>

#include "ide/workspace/project_form.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QToolButton;

namespace tarvik {

class ProjectWindows;

class TProjFormF : public QDialog {
  Q_OBJECT
 public:
  TProjFormF(ProjectWindows& owner, bool newProject, QWidget* parent = nullptr);

  // Handlers, public so that tests can call them as the controls would.
  void btProjectClick();
  void btSrcLibClick();
  void cbFamilyChange();
  void rbPartNumberClick(bool newNaming);
  void cbDeviceChange();
  void rgAsmClick(ToolChoice choice);
  void btAssemblerClick();
  void btLinkerClick();
  void btOptionsClick();
  void rbClockClick(bool external);
  void edFreqChange();
  void edFreqEnter();
  void stepClock(bool up);
  void btOkClick();

  // The form as the controls hold it; the file list's entries.
  ProjectForm form() const;
  void setFileList(const std::vector<std::string>& entries);
  std::vector<std::string> fileList() const;
  bool isNewProject() const { return newProject_; }

 protected:
  bool eventFilter(QObject* o, QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  // The steps of construction.
  void createControls();
  void layOut();
  void connectSignals();
  void showInitial();
  void fillFromProject();
  void fillDevices(const std::string& select);
  void applyToolChoice(ToolChoice choice, bool userChange);
  void sessionOk();
  void warn(const FormCheck& c);
  bool newNaming() const;

  ProjectWindows& owner_;
  bool newProject_;
  bool filling_ = false;
  ToolChoice storedTool_ = ToolChoice::Kasm;
  std::string storedLinkOptions_;

  QLineEdit* edProjName_;
  QPushButton* btProject_;
  QListWidget* lbSrcFile_;
  QPushButton* btSrcLib_;
  QComboBox* cbFamily_;
  QGroupBox* gbPartNumber_;
  QRadioButton *rbOld_, *rbNew_;
  QComboBox* cbDevice_;
  QGroupBox* rgAsm_;
  QRadioButton *rbKasm_, *rbKora_;
  QLineEdit *edAssembler_, *edLinker_, *edAsmOption_, *edLinkOption_;
  QToolButton *btAssembler_, *btLinker_;
  QPushButton* btOptions_;
  QRadioButton *rbInternal_, *rbExternal_;
  QGroupBox* gbInternalClock_;
  QLineEdit* edFreq_;
  QToolButton *udUp_, *udDown_;
  QLabel* pnlClock_;
  QGroupBox* gbTargetVcc_;
  QRadioButton *rb5v_, *rb33v_;
  QCheckBox *cbFlashDebug_, *cbLowSpeed_, *cbDependency_;
  QPushButton *btOk_, *btCancel_;
};

}  // namespace tarvik
