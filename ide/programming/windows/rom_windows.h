// The three tool dialogs of the programming menu over their window-free
// logic: "Rom code generation", "Source conversion" and "EOS/EID Version set".
#pragma once

#include <QDialog>
#include <functional>
#include <string>

#include "ide/programming/rom/rom_codegen.h"
#include "ide/programming/rom/source_conversion.h"
#include "ide/programming/rom/system_versions.h"

// Forward declarations suffice because the dialogs below hold these Qt widgets only through
// pointers.
class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
#include "ide/programming/windows/help_dialog.h"

namespace tarvik {

// Declared only, because the dialogs keep it by reference and need no full definition here.
class Prompts;

// TRomGenF.
class TRomGenF : public HelpDialog {
  Q_OBJECT
 public:
  // The deviceDir, romcast and appTitle strings are taken by value and kept in the members of the
  // same names; prompts and runner are kept as references and must outlive the dialog.
  TRomGenF(Prompts& prompts, ProgramRunner& runner, const ProjectSettings& project,
           std::string deviceDir, std::string romcast, std::string appTitle,
           QWidget* parent = nullptr);

  // Both accessors return references into the dialog, valid only while the dialog lives.
  const RomGenForm& form() const { return form_; }
  const RomGenResult& lastResult() const { return result_; }
  void SetNaming(bool newNaming);
  void Browse();
  void Ok();

  QRadioButton *rbOld, *rbNew;
  QComboBox* cbDevice;
  QLineEdit *edFile, *edOption;
  QPushButton *btBrowse, *btOK, *btCancel;
  QLabel* panels[2];  // the status bar's two panels

 private:
  void fillDevices();
  void takeFields();

  Prompts& prompts_;
  ProgramRunner& runner_;
  std::string deviceDir_, romcast_, appTitle_;
  RomGenForm form_;
  RomGenResult result_;
};

// TSrcCnvF.
class TSrcCnvF : public HelpDialog {
  Q_OBJECT
 public:
  // Only binDir is copied; prompts and runner are held by reference and must outlive the dialog.
  TSrcCnvF(Prompts& prompts, ProgramRunner& runner, std::string binDir, QWidget* parent = nullptr);

  const ConversionResult& lastResult() const { return result_; }
  void Browse();
  void Ok();

  QLineEdit* edFile;
  QRadioButton* rbCase[3];  // keep, to upper, to lower
  QPushButton *btBrowse, *btOK, *btCancel;
  QLabel* status;

 private:
  Prompts& prompts_;
  ProgramRunner& runner_;
  std::string binDir_;
  ConversionResult result_;
};

// TRosFpgaF.
class TRosFpgaF : public HelpDialog {
  Q_OBJECT
 public:
  // Only project is kept, as a non-const reference; model, systemDir and prefixes go into no
  // member, so they can serve only during construction.
  TRosFpgaF(int model, const std::string& systemDir, ProjectSettings& project,
            const SystemFilePrefixes& prefixes, QWidget* parent = nullptr);

  void Ok();
  const SystemVersionsForm& form() const { return form_; }

  QRadioButton *rbEosNew, *rbEosSelect, *rbEidNew, *rbEidSelect;
  QComboBox *cbRos, *cbFpga;
  QPushButton *btOK, *btCancel;

 private:
  void chooseNew(bool eos);
  void chooseSelect(bool eos);
  void takeFields();

  // A non-const reference, so the dialog can change the caller's project settings in place.
  ProjectSettings& project_;
  SystemVersionsForm form_;
};

}  // namespace tarvik
