/*
 * Lays out the "Add B.T.S." flag dialog from the AddFlagDialog model that the debugger builds for
 * a file. One radio button is made per kind item. Three further buttons choose between source
 * line, address and label, and each enables only its own inputs. OK writes every field back into
 * the model and lets AddFlagDialogOk decide. A refusal keeps the dialog open, with focus on the
 * field the model names.
 */
#include "ide/control/dialogs/add_flag_dialog.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace tarvik {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Sets the object name and returns the same widget, so creating, naming and storing a widget fit
// in one expression.
template <typename W>
W* named(W* w, const char* name) {
  w->setObjectName(name);
  return w;
}

}  // namespace

TAdSrcBTSF::TAdSrcBTSF(Debugger& debugger, const std::string& file, QWidget* parent)
    : QDialog(parent), d_(debugger), model_(debugger.AddFlagDialogFor(file)) {
  setObjectName("AdSrcBTSF");
  setWindowTitle("Add B.T.S. flag");

  rgFlag_ = named(new QGroupBox("Flag", this), "rgFlag");
  auto* kl = new QVBoxLayout(rgFlag_);
  for (const std::string& item : model_.kindItems) {
    auto* rb = new QRadioButton(q(item), rgFlag_);
    kl->addWidget(rb);
    kinds_.push_back(rb);
  }
  // kindItem must be a valid index into kindItems, since kinds_ has exactly one button per item
  // and the index is not checked.
  kinds_[static_cast<std::size_t>(model_.kindItem)]->setChecked(true);

  auto* where = named(new QGroupBox(this), "gbWhere");
  rbSrcLine_ = named(new QRadioButton("Source name and line no.", where), "rbSrcLine");
  rbAddr_ = named(new QRadioButton("Address(Hexa decimal)", where), "rbAddr");
  rbLabel_ = named(new QRadioButton("Label", where), "RadioButton1");
  edSrcName_ = named(new QLineEdit(q(model_.file), where), "edSrcName");
  edLineNo_ = named(new QLineEdit(where), "edLineNo");
  edAddr_ = named(new QLineEdit(where), "edAddr");
  cbLabel_ = named(new QComboBox(where), "cbLabel");
  cbLabel_->setEditable(true);
  for (const std::string& label : model_.labels) cbLabel_->addItem(q(label));
  // The label combo starts with no selection and empty text, so the label is only what the user
  // types or picks.
  cbLabel_->setCurrentIndex(-1);
  cbLabel_->setEditText(QString());
  edLineNo_->setMaximumWidth(80);
  edSrcName_->setMinimumWidth(220);

  auto* grid = new QGridLayout(where);
  grid->addWidget(rbSrcLine_, 0, 0, 1, 2);
  grid->addWidget(edSrcName_, 1, 0);
  grid->addWidget(edLineNo_, 1, 1);
  grid->addWidget(rbAddr_, 2, 0, 1, 2);
  grid->addWidget(edAddr_, 3, 0, 1, 2);
  grid->addWidget(rbLabel_, 4, 0, 1, 2);
  grid->addWidget(cbLabel_, 5, 0, 1, 2);

  // The address and the label need a halted session to be looked up.
  rbSrcLine_->setChecked(true);
  rbAddr_->setEnabled(model_.addressChoicesEnabled);
  rbLabel_->setEnabled(model_.addressChoicesEnabled);
  for (QRadioButton* rb : {rbSrcLine_, rbAddr_, rbLabel_})
    connect(rb, &QRadioButton::toggled, this, [this] { choiceChanged(); });
  // Called once after connecting, so the inputs already match the initial source-line choice.
  choiceChanged();

  auto* ok = named(new QPushButton("OK", this), "BitBtn1");
  auto* cancel = named(new QPushButton("Cancel", this), "BitBtn2");
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);

  auto* top = new QHBoxLayout;
  top->addWidget(rgFlag_);
  top->addWidget(where, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addLayout(buttons);
}

void TAdSrcBTSF::choiceChanged() {
  edSrcName_->setEnabled(rbSrcLine_->isChecked());
  edLineNo_->setEnabled(rbSrcLine_->isChecked());
  edAddr_->setEnabled(rbAddr_->isChecked());
  cbLabel_->setEnabled(rbLabel_->isChecked());
}

void TAdSrcBTSF::BitBtn1Click() {
  // The kind buttons share one group box and are auto-exclusive, so at most one is checked. With
  // none checked, kindItem keeps its earlier value.
  for (std::size_t i = 0; i < kinds_.size(); ++i)
    if (kinds_[i]->isChecked()) model_.kindItem = static_cast<int>(i);
  // When neither address nor label is checked, the choice falls back to the source line.
  model_.choice = rbAddr_->isChecked()    ? AddFlagDialog::kAddress
                  : rbLabel_->isChecked() ? AddFlagDialog::kLabel
                                          : AddFlagDialog::kSourceLine;
  // All four texts are copied whatever the choice; the model's choice decides which of them
  // AddFlagDialogOk uses.
  model_.file = edSrcName_->text().toStdString();
  model_.lineText = edLineNo_->text().toStdString();
  model_.addressText = edAddr_->text().toStdString();
  model_.labelText = cbLabel_->currentText().toStdString();
  if (d_.AddFlagDialogOk(model_)) {
    accept();
    return;
  }
  // Only "line" and "address" move the focus; any other value leaves it where it was.
  if (model_.focus == "line") {
    edLineNo_->setFocus();
    edLineNo_->selectAll();
  } else if (model_.focus == "address") {
    edAddr_->setFocus();
    edAddr_->selectAll();
  }
}

}  // namespace tarvik
