/*
 * Builds the start-up welcome dialog: a version line, three labels filled from the "Project
 * Information" section of the environment file, and OK, New, Open and Cancel buttons. OK, New and
 * Open each pass a code (1, 2 or 3) and the last project's path or an empty string to the host's
 * postStartMessage callback when one is set, then accept. Cancel and Escape both go through
 * reject, which tells the host through welcomeCancelled. OK can be used only when the environment
 * file exists and names a project.
 */
#include "ide/project_windows/show_proj_dialog.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ide/workspace/ini.h"
#include "ide/workspace/paths.h"
#include "ide/project_windows/project_windows.h"

namespace tarvik {
namespace {

QLabel* Label(QWidget* parent, const char* name) {
  auto* l = new QLabel(parent);
  l->setObjectName(name);
  // Plain text, so a path or device name read from the environment file is shown literally and
  // never parsed as rich text.
  l->setTextFormat(Qt::PlainText);
  return l;
}

QPushButton* Button(QWidget* parent, const char* name, const char* text) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(name);
  return b;
}

}  // namespace

TShowProjF::TShowProjF(ProjectWindows& owner, QWidget* parent) : QDialog(parent), owner_(owner) {
  setObjectName("ShowProjF");
  setWindowTitle("Welcome!");
  lbVersion_ = Label(this, "lbVersion");
  lbVersion_->setText(QString::fromStdString("Version  " + owner.versionText()));
  lbProj_ = Label(this, "lbProj");
  lbDevice_ = Label(this, "lbDevice");
  lbAssembler_ = Label(this, "lbAssembler");
  btOk_ = Button(this, "btOk", "OK");
  btNew_ = Button(this, "btNew", "New");
  btOpen_ = Button(this, "btOpen", "Open");
  btCancel_ = Button(this, "btCancel", "Cancel");

  auto* form = new QFormLayout;
  form->addRow("Project :", lbProj_);
  form->addRow("Device :", lbDevice_);
  form->addRow("Assembler :", lbAssembler_);
  auto* buttons = new QHBoxLayout;
  for (QPushButton* b : {btOk_, btNew_, btOpen_, btCancel_}) buttons->addWidget(b);
  auto* v = new QVBoxLayout(this);
  v->addWidget(lbVersion_);
  v->addLayout(form);
  v->addLayout(buttons);

  // The project of the last run, as the environment file recorded it at exit.
  const std::string& envFile = owner.env().envFile;
  bool haveEnv = FileExists(envFile);
  std::string proj;
  if (haveEnv) {
    IniFile f;
    f.Load(envFile);
    proj = f.GetString("Project Information", "ProjName");
    lbProj_->setText(QString::fromStdString(proj));
    lbDevice_->setText(QString::fromStdString(f.GetString("Project Information", "Device")));
    lbAssembler_->setText(QString::fromStdString(f.GetString("Project Information", "Assembler")));
  }
  // Both the file and a non-empty ProjName are needed; a file without that key leaves OK disabled,
  // so only New, Open or Cancel can go on.
  btOk_->setEnabled(haveEnv && !proj.empty());
  // Enter triggers OK only when OK is usable.
  btOk_->setDefault(btOk_->isEnabled());

  connect(btOk_, &QPushButton::clicked, this, [this] { btOkClick(); });
  connect(btNew_, &QPushButton::clicked, this, [this] { btNewClick(); });
  connect(btOpen_, &QPushButton::clicked, this, [this] { btOpenClick(); });
  connect(btCancel_, &QPushButton::clicked, this, [this] { btCancelClick(); });
}

void TShowProjF::btOkClick() {
  // The handler is public and can be called directly, so the enabled check is repeated here; a
  // disabled OK posts nothing and leaves the dialog open.
  if (!btOk_->isEnabled()) return;
  // The path sent is the label text, which is the ProjName read in the constructor.
  if (owner_.host().postStartMessage) owner_.host().postStartMessage(1, lbProj_->text().toStdString());
  accept();
}

void TShowProjF::btNewClick() {
  if (owner_.host().postStartMessage) owner_.host().postStartMessage(2, "");
  accept();
}

void TShowProjF::btOpenClick() {
  if (owner_.host().postStartMessage) owner_.host().postStartMessage(3, "");
  accept();
}

void TShowProjF::btCancelClick() { reject(); }

// Reached from the Cancel button and from Escape; the host is notified before the dialog closes.
void TShowProjF::reject() {
  if (owner_.host().welcomeCancelled) owner_.host().welcomeCancelled();
  QDialog::reject();
}

}  // namespace tarvik
