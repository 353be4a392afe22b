// "C compiler Run...": prepares the emulator for the open project's device and
// clock, stores the C-compiler program's path, and on success lets the main
// window close and start that program.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tarvik {

class EmulatorLink;
class Prompts;

struct CCompilerValues {
  std::string device;         // the project's device
  int clockKHz = 5000;        // the project's clock
  bool haveProject = false;   // without one the clock shows " 5.000"
  int model = 1;              // the environment's emulator model
  std::string port;           // the environment's port
  int baudrate = 19200;
  std::string extDebug;       // the program to start
  std::string deviceDir;      // the device description files (KOR8 ones are listed)
  std::string systemDir;
};

// The emulator part of "&Run" (nothing for the Ardo): port, clock entry, clock,
// detection, system files of the KOR8 device, baud rate. `clockText` may be
// changed by the clock rules; `v.clockKHz` and `v.baudrate` get what was applied.
// Messages go to `prompts`. False after the message of the failing step.
bool PrepareForCCompiler(EmulatorLink& link, Prompts& prompts, CCompilerValues& v,
                         std::string& clockText);

class CCompilerDialog : public QDialog {
  Q_OBJECT

 public:
  CCompilerDialog(EmulatorLink& link, Prompts& prompts, CCompilerValues values,
                  QWidget* parent = nullptr);

  // What "&Run" stored. The program's path is stored once the emulator is prepared,
  // also when the program is missing and the dialog stays open; the rest is meant
  // for a dialog that ended accepted.
  const CCompilerValues& values() const { return v_; }

  void RunClick();
  void BrowseClick();

 private:
  EmulatorLink& link_;
  Prompts& prompts_;
  CCompilerValues v_;
  QComboBox* cbDevice_ = nullptr;
  QLineEdit* edFreq_ = nullptr;
  QComboBox* cbCommport_ = nullptr;
  QComboBox* cbBaudrate_ = nullptr;
  QLabel* pnlDebugger_ = nullptr;
  QPushButton* run_ = nullptr;
};

}  // namespace tarvik
