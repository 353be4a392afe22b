// The programming menu's dialogs have a help page each: F1 asks for it.
#pragma once

#include <QDialog>
#include <functional>

namespace tarvik {

class HelpDialog : public QDialog {
  Q_OBJECT
 public:
  using QDialog::QDialog;
  // F1: the dialog's help page (the IDE opens it).
  std::function<void()> onHelp;

 protected:
  void keyPressEvent(QKeyEvent* e) override;
};

}  // namespace tarvik
