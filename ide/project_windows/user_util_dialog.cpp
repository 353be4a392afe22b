/*
 * Edits the environment's list of user utility command lines in a copy, list_, which is sorted
 * when loaded and redrawn by showList after each change. Add asks for a program file while there
 * are fewer than kMaxUtilities entries, Remove and Execute act on the selected row, and Execute
 * passes the command line to the owner's RunUtility. Only OK writes list_ back into the
 * environment settings, saves it and asks the host to rebuild its utility menu; Cancel drops the
 * edits. F1 opens help.
 */
#include "ide/project_windows/user_util_dialog.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "ide/workspace/user_utilities.h"
#include "ide/project_windows/project_windows.h"

namespace tarvik {

TUserUtilF::TUserUtilF(ProjectWindows& owner, QWidget* parent) : QDialog(parent), owner_(owner) {
  setObjectName("UserUtilF");
  setWindowTitle("User Define Utility");
  lbUtil_ = new QListWidget(this);
  lbUtil_->setObjectName("lbUtil");
  auto button = [this](const char* name, const char* text) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(name);
    // Without auto-default, pressing Enter does not fire whichever side button has focus.
    b->setAutoDefault(false);
    return b;
  };
  btAdd_ = button("btAdd", "&Add...");
  btRemove_ = button("btRemove", "&Remove");
  btExecute_ = button("btExecute", "&Execute");
  btOk_ = button("btOk", "&OK");
  btCancel_ = button("btCancel", "&Cancel");
  auto* side = new QVBoxLayout;
  for (QPushButton* b : {btAdd_, btRemove_, btExecute_}) side->addWidget(b);
  side->addStretch();
  side->addWidget(btOk_);
  side->addWidget(btCancel_);
  auto* h = new QHBoxLayout(this);
  h->addWidget(lbUtil_);
  h->addLayout(side);
  connect(btAdd_, &QPushButton::clicked, this, [this] { btAddClick(); });
  connect(btRemove_, &QPushButton::clicked, this, [this] { btRemoveClick(); });
  connect(btExecute_, &QPushButton::clicked, this, [this] { btExecuteClick(); });
  connect(btOk_, &QPushButton::clicked, this, [this] { btOkClick(); });
  connect(btCancel_, &QPushButton::clicked, this, &QDialog::reject);

  list_ = owner.env().utilities;
  std::sort(list_.begin(), list_.end());
  showList();
}

void TUserUtilF::showList() {
  // The old row is read before clear(); clamping keeps a valid selection, so removing the last of
  // three rows (row 2) selects row 1, and no selection (-1) selects row 0.
  int row = lbUtil_->currentRow();
  lbUtil_->clear();
  for (const std::string& u : list_) lbUtil_->addItem(QString::fromStdString(u));
  if (!list_.empty()) lbUtil_->setCurrentRow(std::clamp(row, 0, static_cast<int>(list_.size()) - 1));
  // Remove and Execute need a row, so an empty list disables them.
  btRemove_->setEnabled(!list_.empty());
  btExecute_->setEnabled(!list_.empty());
}

void TUserUtilF::btAddClick() {
  Prompts& p = owner_.prompts();
  // The limit is checked before the file prompt, so at ten entries the error shows and no prompt
  // opens.
  if (list_.size() >= static_cast<size_t>(kMaxUtilities)) {
    p.message("error", kUtilityFullText, PromptIcon::Error);
    return;
  }
  // Programs here have no extension; any file may be chosen.
  auto path = p.openFile("Add Utility", "Execute file(*)|*", owner_.env().currDrvDir, "");
  // A cancelled prompt or an empty path adds nothing.
  if (!path || path->empty()) return;
  AddUtility(list_, *path);
  showList();
}

void TUserUtilF::btRemoveClick() {
  int row = lbUtil_->currentRow();
  // Also covers no selection, where currentRow() is -1.
  if (row < 0 || static_cast<size_t>(row) >= list_.size()) return;
  list_.erase(list_.begin() + row);
  showList();
}

void TUserUtilF::btExecuteClick() {
  int row = lbUtil_->currentRow();
  if (row < 0 || static_cast<size_t>(row) >= list_.size()) return;
  owner_.RunUtility(list_[static_cast<size_t>(row)]);
}

void TUserUtilF::btOkClick() {
  EnvironmentSettings& env = owner_.env();
  env.utilities = list_;
  std::string error;
  // A failed save is reported, but env.utilities already holds the new list, the menu is still
  // rebuilt and the dialog still accepts.
  if (!SaveUtilities(env, &error))
    owner_.prompts().message("Error", "Cannot save the utility list:\r\n" + error, PromptIcon::Error);
  if (owner_.host().rebuildUtilityMenu) owner_.host().rebuildUtilityMenu();
  accept();
}

void TUserUtilF::keyPressEvent(QKeyEvent* e) {
  // F1 opens help and is not passed on to QDialog.
  if (e->key() == Qt::Key_F1) {
    owner_.prompts().help(223);
    return;
  }
  QDialog::keyPressEvent(e);
}

}  // namespace tarvik
