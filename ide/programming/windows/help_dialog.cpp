/*
 * F1 runs onHelp when one is set; every other key, and F1 without a handler, gets QDialog's usual
 * handling.
 */
#include "ide/programming/windows/help_dialog.h"

#include <QKeyEvent>

namespace tarvik {

void HelpDialog::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_F1 && onHelp) {
    onHelp();
    return;
  }
  QDialog::keyPressEvent(e);
}

}  // namespace tarvik
