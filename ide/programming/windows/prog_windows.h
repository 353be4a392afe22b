// The programming dialogs over their window-free models: "OTP/MTP"
// (TOTPprogF) with its option dialog, "PROM Programming" (TPROMprogF), the
// status window both open (TOTPstatF) and the program-memory list they share.
#pragma once

#include <QDialog>
#include <functional>
#include <QWidget>

#include "ide/programming/otp_model.h"
#include "ide/programming/prom_model.h"
#include "ide/prompts/prompts.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTableWidget;
#include "ide/programming/windows/help_dialog.h"

namespace tarvik {

// The status window. Shown, it posts itself the start request, which runs the
// job; "Close" and "Continue..." end it (Continue: the operation again).
class TOTPstatF : public QDialog {
  Q_OBJECT
 public:
  enum { kClosed = 0, kContinue = 1 };
  explicit TOTPstatF(ProgStatus& status, QWidget* parent = nullptr);

  // The start request (public so that tests may run it without a loop).
  void Start();
  bool started() const { return started_; }

  QLabel *pnlMsg, *pnlCheckSum, *lbPer;
  QProgressBar* pbOTP;
  QPushButton *btClose, *btContinue;

 protected:
  void showEvent(QShowEvent* e) override;
  void reject() override;  // Esc only when the buttons are enabled

 private:
  void refresh();

  ProgStatus& status_;
  bool started_ = false;
};

// How a programming dialog shows its status window.
ProgStatus::Close ShowStatusWindow(ProgStatus& status, QWidget* over);

// "Vie&w memory": the start-address edit and the 17-column list, scrolled by
// the arrow keys at its ends; double click edits, "Fill block" fills.
class ProgMemoryPanel : public QWidget {
  Q_OBJECT
 public:
  explicit ProgMemoryPanel(ProgMemoryView& view, QWidget* parent = nullptr);
  void Refresh();  // the rows into the list, the top address into the edit
  void FillBlock();

  QLineEdit* edStAddr;
  QTableWidget* lvMemory;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  ProgMemoryView& view_;
};

// TAutoOptionDlgF: "Auto Programming Option".
class TAutoOptionDlgF : public QDialog {
  Q_OBJECT
 public:
  TAutoOptionDlgF(OtpModel& model, QWidget* parent = nullptr);
  void Ok();
  QCheckBox *cbErase, *cbRead, *cbLdc, *cbSmart, *cbHardLock;

 private:
  OtpModel& model_;
};

// TOTPprogF: "OTP/MTP".
class TOTPprogF : public HelpDialog {
  Q_OBJECT
 public:
  explicit TOTPprogF(OtpModel& model, QWidget* parent = nullptr);
  ~TOTPprogF() override;

  // "&OK": the fields into the model, its operation; the model's verdict.
  ProgOutcome Ok();
  void Refresh();
  OtpModel& model() { return model_; }

  QComboBox* cbDevice;
  QLineEdit *edSaddr, *edEaddr;
  QLabel *pnlCheckSum, *pnlVcc, *pnlVpp, *pnlMessage;
  std::vector<std::pair<int, QRadioButton*>> functions;  // operation, button
  QPushButton *btOK, *btClose, *btOption;
  QCheckBox* cbViewMemory;
  ProgMemoryPanel* memory;

 protected:
  void done(int r) override;

 private:
  void viewMemory(bool on);
  OtpModel& model_;
  // The dialog stays on top: everything it asks opens over it.
  Prompts::OwnerScope owner_;
  bool refreshing_ = false;
};

// TPROMprogF: "PROM Programming".
class TPROMprogF : public HelpDialog {
  Q_OBJECT
 public:
  explicit TPROMprogF(PromModel& model, QWidget* parent = nullptr);
  ~TPROMprogF() override;

  ProgOutcome Ok();
  void Refresh();
  PromModel& model() { return model_; }

  std::vector<std::pair<int, QRadioButton*>> functions;
  QLineEdit *edSaddr, *edEaddr;
  QLabel* pnlCheckSum;
  QRadioButton *rbEprom, *rbEeprom;
  QRadioButton* rbPage[4];
  QWidget *rgProm, *rgPagetype;
  QPushButton *btOK, *btClose;
  QCheckBox* cbViewMemory;
  ProgMemoryPanel* memory;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  QGroupBox* buildFunctions();
  QGroupBox* buildAddresses();
  QGroupBox* buildPromKind(QGroupBox** pageTypes);
  void takeFields();
  void viewMemory(bool on);
  PromModel& model_;
  Prompts::OwnerScope owner_;
  bool refreshing_ = false;
};

}  // namespace tarvik
