// TEnvirF, the Environment dialog: port and baud rate with their emulator
// operations, desktop options, editor colours and font, and the hot keys.
#pragma once

#include <QDialog>
#include <cstdint>
#include <string>

#include "ide/control/shortcuts.h"
#include "ide/prompts/prompts.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTableWidget;
class QTabWidget;
class QTextEdit;

namespace tarvik {

class TTarvikF;

class TEnvirF : public QDialog {
  Q_OBJECT
 public:
  TEnvirF(TTarvikF& main, QWidget* parent = nullptr);

  // Handlers, public so that tests can call them as the controls would.
  void FormShow();
  void cbCommportChange(const std::string& port);
  void cbBaudrateChange(int rate);
  void btTestClick();
  void spDelayChange();
  void btBackColorClick();
  void PanelClick(int which);  // 1 keyword, 3 number, 5 comment
  void btFontClick();
  void cbDefaultColorClick(bool checked);
  void cbMenuItemChange(int index);
  void cbHotkeyChange(int index);
  void btDefaultClick();
  // The Workbench page's key scheme: the working keys become the scheme's.
  void cbKeySchemeChange(int index);
  void btOkClick();
  void btCancelClick();

  bool settingsChanged() const { return settingsChanged_; }
  const ShortcutTable& workingShortcuts() const { return working_; }

 protected:
  void done(int r) override;

 private:
  // The constructor's pages, in the order of the tabs.
  QWidget* buildCommPage();
  QWidget* buildDesktopPage();
  QWidget* buildEditorPage();
  QWidget* buildHotKeyPage();
  QWidget* buildWorkbenchPage();
  void busy(bool on);
  void updatePreview();
  void selectHotkeyOf(int command);
  void fillKeyTable();
  std::string portText() const;
  void setPanel(QLabel* panel, std::uint32_t colour);

  TTarvikF& main_;
  ShortcutTable working_;
  bool settingsChanged_ = false;
  bool fontChanged_ = false;
  bool settingLists_ = false;
  bool cancelling_ = false;
  std::string rememberedPort_;
  int rememberedBaud_ = 19200;
  std::uint32_t back_ = 0xFFFFFF, text_ = 0, key_ = 0, num_ = 0, comm_ = 0;
  FontChoice font_;

  QTabWidget* tabs_;
  QComboBox* cbCommport_;
  QComboBox* cbBaudrate_;
  QSpinBox* spDelay_;
  QPushButton* btTest_;
  QLabel* pnlTest_;
  QCheckBox *cbViewAddr_, *cbAutoSave_, *cbToolBar_, *cbDocking_, *cbBeep_, *cbDefaultColor_;
  QCheckBox *cbTabs_, *cbLineNumbers_, *cbKeepFlags_, *cbRoomyViews_;  // the workbench
  QComboBox* cbKeyScheme_;
  QSpinBox* spHistoryMB_;  // the Time Travel group: the past kept on SIM
  QTextEdit* preview_;
  QLabel *panel1_, *panel3_, *panel5_;
  QRadioButton *rb4_, *rb8_;
  QComboBox* cbMenuItem_;
  QComboBox* cbHotkey_;
  QTableWidget* twKeys_;  // every command with its key
  QPushButton *btOk_, *btCancel_;
};

}  // namespace tarvik
