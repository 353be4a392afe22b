/*
 * Holds the two assembler option dialogs and moves values between their controls and the
 * KasmOptions and KoraOptions models. The Kasm dialog parses the two stored option texts with
 * KasmOptions::FromTexts to set its controls. It then reads every control back through options()
 * and shows the resulting AsmText and LinkText in a read-only memo under each page, and every
 * control change calls refresh so the memos keep up. The Kora dialog sets six checkboxes from
 * KoraOptions::FromText, and options() reads them back; it has no preview. Neither dialog stores
 * anything itself: after accept, callers read options() or the text helpers built on it.
 */
#include "ide/build/option_dialogs.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

namespace tarvik {

namespace {

// Sets the Qt object name and returns the same pointer, so a control can be created, named and
// assigned in one expression; the name is what QObject::findChild matches.
template <class W>
W* Named(W* w, const char* name) {
  w->setObjectName(name);
  return w;
}

// A read-only box no more than 48 pixels high that shows generated option text. It is parented to
// the page widget, so it is destroyed with that page.
QPlainTextEdit* OptionMemo(QWidget* parent, const char* name) {
  auto* m = Named(new QPlainTextEdit(parent), name);
  m->setReadOnly(true);
  m->setMaximumHeight(48);
  return m;
}

}  // namespace

// The widgets are built first, then set from the stored texts, and only then connected. This order
// means that loading the values does not call refresh once per control; the single refresh at the
// end fills both memos.
TKasmAsmF::TKasmAsmF(const std::string& asmText, const std::string& linkText, QWidget* parent)
    : QDialog(parent) {
  setObjectName("TKasmAsmF");
  setWindowTitle("Kasm Options");
  auto* tabs = new QTabWidget(this);
  auto* compile = new QWidget;
  auto* cg = new QGridLayout(compile);
  cbErrors_ = Named(new QCheckBox("-e : Set max number of errors(0~9999)"), "cbErrors");
  seErrors_ = Named(new QSpinBox, "seErrors");
  // The spin box only holds 1 to 1000. The model keeps the same ceiling: in the tests, a stored
  // "-e5000" reads back as "-e1000".
  seErrors_->setRange(1, 1000);
  // A placeholder that is overwritten below when the stored texts are applied.
  seErrors_->setValue(15);
  cbErrFile_ = Named(new QCheckBox("-E : Output, error information into file"), "cbErrFile");
  edErrFile_ = Named(new QLineEdit, "edErrFile");
  cbAppend_ = Named(new QCheckBox("-d : Append, error information into file"), "cbAppend");
  cbMacro_ = Named(new QCheckBox("-P : Set macro expanding level in list file(0~64)"), "cbMacro");
  seMacro_ = Named(new QSpinBox, "seMacro");
  // The same ceiling as the model, which turns "-P99" into "-P64".
  seMacro_->setRange(1, 64);
  seMacro_->setValue(64);
  cg->addWidget(cbErrors_, 0, 0);
  cg->addWidget(seErrors_, 0, 1);
  cg->addWidget(cbErrFile_, 1, 0);
  cg->addWidget(edErrFile_, 1, 1);
  cg->addWidget(cbAppend_, 2, 0);
  cg->addWidget(cbMacro_, 3, 0);
  cg->addWidget(seMacro_, 3, 1);
  mmAsm_ = OptionMemo(compile, "mmAsm");
  cg->addWidget(mmAsm_, 4, 0, 1, 2);
  tabs->addTab(compile, "Compile");

  auto* link = new QWidget;
  auto* lg = new QGridLayout(link);
  auto* fmt = new QGroupBox("Hex file format");
  auto* fl = new QVBoxLayout(fmt);
  rbHalvern_ = Named(new QRadioButton("Halvern hex format"), "rbHalvern");
  rbIntel_ = Named(new QRadioButton("Intel hex format"), "rbIntel");
  fl->addWidget(rbHalvern_);
  fl->addWidget(rbIntel_);
  cbMap_ = Named(new QCheckBox("-m : Generate Map File"), "cbMap");
  cbDebug_ = Named(new QCheckBox("-g : Generate deubgging info file"), "cbDebug");
  cbOverlay_ = Named(new QCheckBox("-O : Allow linking overlay"), "cbOverlay");
  // The checkbox carries only the switch itself. Its description is the label beside it, and the
  // two hex digits go in edFill.
  cbFill_ = Named(new QCheckBox("-C "), "cbFill");
  edFill_ = Named(new QLineEdit, "edFill");
  // The field takes at most two characters, and the validator accepts zero to two hex digits, so 0
  // to FF. An empty field is still accepted, so it can be cleared while typing.
  edFill_->setMaxLength(2);
  edFill_->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9A-Fa-f]{0,2}"), edFill_));
  lg->addWidget(fmt, 0, 0, 1, 2);
  lg->addWidget(cbMap_, 1, 0);
  lg->addWidget(cbDebug_, 2, 0);
  lg->addWidget(cbOverlay_, 3, 0);
  lg->addWidget(cbFill_, 4, 0);
  lg->addWidget(new QLabel("Fill blanks with hexadecimal(0~FF)"), 4, 1);
  lg->addWidget(edFill_, 5, 1);
  mmLink_ = OptionMemo(link, "mmLink");
  lg->addWidget(mmLink_, 6, 0, 1, 2);
  tabs->addTab(link, "Link");

  // OK and Cancel only close the dialog; the caller reads options() after accept.
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs);
  layout->addWidget(buttons);

  // The stored texts set the controls.
  KasmOptions o = KasmOptions::FromTexts(asmText, linkText);
  cbErrors_->setChecked(o.maxErrorsOn);
  seErrors_->setValue(o.maxErrors);
  cbErrFile_->setChecked(o.errorFileOn);
  edErrFile_->setText(QString::fromStdString(o.errorFile));
  cbAppend_->setChecked(o.appendErrors);
  cbMacro_->setChecked(o.macroLevelOn);
  seMacro_->setValue(o.macroLevel);
  (o.intelHex ? rbIntel_ : rbHalvern_)->setChecked(true);
  // The radio button chosen from intelHex has already been checked; the group box keeps the other
  // one unchecked.
  cbMap_->setChecked(o.mapFile);
  cbDebug_->setChecked(o.debugFile);
  cbOverlay_->setChecked(o.overlay);
  cbFill_->setChecked(o.fillOn);
  edFill_->setText(QString::fromStdString(o.fill));

  // Every change rebuilds the option texts under the pages.
  for (QCheckBox* c : {cbErrors_, cbErrFile_, cbAppend_, cbMacro_, cbMap_, cbDebug_, cbOverlay_, cbFill_})
    connect(c, &QCheckBox::toggled, this, &TKasmAsmF::refresh);
  // Both spin boxes refresh on every step, so the memo follows each arrow click.
  for (QSpinBox* s : {seErrors_, seMacro_}) connect(s, &QSpinBox::valueChanged, this, &TKasmAsmF::refresh);
  for (QLineEdit* e : {edErrFile_, edFill_}) connect(e, &QLineEdit::textChanged, this, &TKasmAsmF::refresh);
  // Only rbIntel is connected. The two buttons are exclusive within one group box, so any switch
  // between them toggles rbIntel, and connecting both would refresh twice.
  connect(rbIntel_, &QRadioButton::toggled, this, &TKasmAsmF::refresh);
  // Fills both memos for the loaded values, since no signal fired while the controls were being
  // set.
  refresh();
}

// Builds a fresh model from the current controls. The spin values and text fields are copied
// whether or not their checkbox is on. Both text fields are trimmed, so surrounding blanks never
// enter the option text.
KasmOptions TKasmAsmF::options() const {
  KasmOptions o;
  o.maxErrorsOn = cbErrors_->isChecked();
  o.maxErrors = seErrors_->value();
  o.errorFileOn = cbErrFile_->isChecked();
  o.errorFile = edErrFile_->text().trimmed().toStdString();
  o.appendErrors = cbAppend_->isChecked();
  o.macroLevelOn = cbMacro_->isChecked();
  o.macroLevel = seMacro_->value();
  o.intelHex = rbIntel_->isChecked();
  o.mapFile = cbMap_->isChecked();
  o.debugFile = cbDebug_->isChecked();
  o.overlay = cbOverlay_->isChecked();
  o.fillOn = cbFill_->isChecked();
  o.fill = edFill_->text().trimmed().toStdString();
  return o;
}

// Regenerates both preview texts from the whole current state rather than from the control that
// changed, so the two memos always match options().
void TKasmAsmF::refresh() {
  KasmOptions o = options();
  mmAsm_->setPlainText(QString::fromStdString(o.AsmText()));
  mmLink_->setPlainText(QString::fromStdString(o.LinkText()));
}

// The checkboxes are set from the parsed text and not connected to anything, because this dialog
// has no preview to update.
TKoraAsmF::TKoraAsmF(const std::string& text, QWidget* parent) : QDialog(parent) {
  setObjectName("TKoraAsmF");
  setWindowTitle("Kora Options");
  auto* layout = new QVBoxLayout(this);
  cbA_ = Named(new QCheckBox("/-A  :  Display no more then 4byte, of object code"), "cbA");
  cbE_ = Named(new QCheckBox("/E   :  Display errors only, including offending"), "cbE");
  cbK_ = Named(new QCheckBox("/K   :  Wait for key if errors where found"), "cbK");
  cbM_ = Named(new QCheckBox("/-M  : Turn off display of macro expansions"), "cbM");
  cbP_ = Named(new QCheckBox("/P   :  Print list file during assembling"), "cbP");
  cbHex_ = Named(new QCheckBox("/HEX : Set default number base to hexadecimal"), "cbHex");
  for (QCheckBox* c : {cbA_, cbE_, cbK_, cbM_, cbP_, cbHex_}) layout->addWidget(c);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  KoraOptions o = KoraOptions::FromText(text);
  cbA_->setChecked(o.shortObject);
  cbE_->setChecked(o.errorsOnly);
  cbK_->setChecked(o.waitOnError);
  cbM_->setChecked(o.noMacros);
  cbP_->setChecked(o.printList);
  cbHex_->setChecked(o.hexDefault);
}

// Copies each checkbox into a fresh KoraOptions; text() in the header turns the result into the
// option string.
KoraOptions TKoraAsmF::options() const {
  KoraOptions o;
  o.shortObject = cbA_->isChecked();
  o.errorsOnly = cbE_->isChecked();
  o.waitOnError = cbK_->isChecked();
  o.noMacros = cbM_->isChecked();
  o.printList = cbP_->isChecked();
  o.hexDefault = cbHex_->isChecked();
  return o;
}

}  // namespace tarvik
