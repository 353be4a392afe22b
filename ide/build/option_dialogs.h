// The option dialogs of the Project Manager's "Op&tions..." button:
// "Kasm Options" (TKasmAsmF) and "Kora Options" (TKoraAsmF).
#pragma once

#include <QDialog>
#include <string>

#include "ide/build/build_options.h"

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QRadioButton;
class QSpinBox;

namespace tarvik {

class TKasmAsmF : public QDialog {
  Q_OBJECT
 public:
  // The Project Manager's two option texts set the controls.
  TKasmAsmF(const std::string& asmText, const std::string& linkText, QWidget* parent = nullptr);
  KasmOptions options() const;
  // What OK writes back: trimmed, empty when blank.
  std::string asmText() const { return TrimOptionText(options().AsmText()); }
  std::string linkText() const { return TrimOptionText(options().LinkText()); }

 private:
  void refresh();
  QCheckBox *cbErrors_, *cbErrFile_, *cbAppend_, *cbMacro_, *cbMap_, *cbDebug_, *cbOverlay_, *cbFill_;
  QSpinBox *seErrors_, *seMacro_;
  QLineEdit *edErrFile_, *edFill_;
  QRadioButton *rbHalvern_, *rbIntel_;
  QPlainTextEdit *mmAsm_, *mmLink_;
};

class TKoraAsmF : public QDialog {
  Q_OBJECT
 public:
  TKoraAsmF(const std::string& text, QWidget* parent = nullptr);
  KoraOptions options() const;
  std::string text() const { return options().Text(); }

 private:
  QCheckBox *cbA_, *cbE_, *cbK_, *cbM_, *cbP_, *cbHex_;
};

}  // namespace tarvik
