// The firmware update dialog: a memo of what happened, the file's name, size
// and checksum in the status bar and a gauge during the transfer. The update
// itself is the link's FirmwareUpdate; this window only shows it.
#pragma once

#include <QDialog>
#include <memory>
#include <string>

#include "ide/firmware/windows/show_firmware_update.h"
#include "ide/link/firmware.h"

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QToolButton;
class QWidget;

namespace tarvik {

class EmulatorLink;
class Prompts;

class TFwupdateF : public QDialog {
  Q_OBJECT

 public:
  // systemDir: where the open dialog starts (the emulator system files).
  TFwupdateF(EmulatorLink& link, Prompts& prompts, std::string systemDir, QWidget* parent = nullptr);
  ~TFwupdateF() override;

  FirmwareUpdate& update() { return update_; }
  const std::string& initialDir() const { return initialDir_; }

  void ToolButton1Click();  // "Update"
  void ToolButton2Click();  // "Close"

  void done(int result) override;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void FormShow();
  void FormClose();

  Prompts& prompts_;
  FirmwareUpdate update_;
  std::string systemDir_, initialDir_;
  bool shown_ = false, closed_ = false;
  QToolButton* update_button_ = nullptr;
  QPlainTextEdit* memo_ = nullptr;
  QLabel* panels_[3] = {};
  QWidget* panel1_ = nullptr;
  QProgressBar* gauge_ = nullptr;
};

}  // namespace tarvik
