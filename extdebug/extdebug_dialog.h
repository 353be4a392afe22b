// TExtDebugF: the external-debugger configuration dialog. The library shows it
// (caption "Tarvik Interface DLL v1.33", no C-compiler controls) or only runs its
// apply procedure with the stored values; ccrunapp shows it with the C-compiler
// path and starts that program after a successful OK.
#pragma once

#include <QDialog>
#include <memory>
#include <string>
#include <vector>

#include "extdebug/extdebug_model.h"

class QButtonGroup;
class QComboBox;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTimer;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace tarvik {

class EventLoopWaiter;
class Prompts;

class TExtDebugF : public QDialog {
  Q_OBJECT

 public:
  enum class Variant { Library, Program };

  // Dialog creation: when the installation was not found, says so (caption
  // "Error") and installationFound() is false; nothing else is done then.
  TExtDebugF(Variant variant, Prompts& prompts, extdebug::Installation inst,
             QWidget* parent = nullptr);
  ~TExtDebugF() override;

  bool installationFound() const { return found_; }
  const extdebug::Settings& settings() const { return settings_; }
  extdebug::Configurator& configurator() { return *config_; }
  extdebug::ApplyPauses& pauses() { return config_->pauses; }

  // Belo_Config_Set: the apply procedure with the values of the settings file.
  bool ApplyStored();
  // The OK button.
  void BitBtn2Click();
  void sbFirmwareClick();
  void sbResetClick();
  void btBrowseClick();
  // The device kind radio buttons (true: "New").
  void switchKind(bool toNew);
  // Leaving the clock box: the range check; false when it refused the value.
  bool edFreqExit();
  void spin(int direction);

  // Closing: the link is closed; the settings file is written only when the
  // dialog closes accepted (OK), so Cancel leaves it as it was.
  void done(int result) override;

 protected:
  void showEvent(QShowEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The constructor's parts, in the order the controls are made.
  void buildTargetRows(QGridLayout* grid, int& row);
  void buildClockRow(QGridLayout* grid, int& row);
  void buildPortRows(QGridLayout* grid, int& row);
  void buildButtons(QVBoxLayout* top);
  void connectControls();
  void readSettingsFile(const extdebug::Installation& inst);
  void FormShow();
  void buildDeviceList(bool newKind);
  extdebug::Settings fromControls() const;
  void setBusy(bool on);

  Variant variant_;
  Prompts& prompts_;
  bool found_ = true;
  bool shown_ = false;
  bool newKind_ = false;
  extdebug::Settings settings_;
  std::unique_ptr<EventLoopWaiter> waiter_;
  std::unique_ptr<EmulatorLink> link_;
  std::unique_ptr<extdebug::Configurator> config_;
  std::vector<std::string> deviceList_;

  QComboBox* cbEmulator_ = nullptr;
  QComboBox* cbDevice_ = nullptr;
  QRadioButton* rbOld_ = nullptr;
  QRadioButton* rbNew_ = nullptr;
  QLineEdit* edFreq_ = nullptr;
  QComboBox* cbCommport_ = nullptr;
  QComboBox* cbBaudrate_ = nullptr;
  QRadioButton* vcc5_ = nullptr;
  QRadioButton* vcc33_ = nullptr;
  QToolButton* sbFirmware_ = nullptr;
  QToolButton* sbReset_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* browse_ = nullptr;
  QLabel* pnlDebugger_ = nullptr;
  QLabel* compilerLabel_ = nullptr;
  QTimer* delayTimer_ = nullptr;
  QWidget* wait_ = nullptr;
  int delayCount_ = 0;
};

}  // namespace tarvik
