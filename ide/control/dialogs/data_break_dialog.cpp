/*
 * Builds the data-breakpoint dialog with three channel rows, of which only row 1 is live. The
 * dialog is filled from a model that DataBreakDialog::Show derives from the debugger's device and
 * stored data break. Choosing a segment makes the model recompute whether the address is typed in
 * hex or picked from register names, and showAddress swaps the two widgets. OK copies row 1 into a
 * copy of the model, lets Ok check and apply it against the debugger, and keeps the copy only on
 * success. filling_ keeps index changes the code makes itself from reaching the segment handler.
 */
#include "ide/control/dialogs/data_break_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace tarvik {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

template <typename W>
W* named(W* w, const QString& name) {
  w->setObjectName(name);
  return w;
}

}  // namespace

TBpsetF::TBpsetF(Debugger& debugger, QWidget* parent) : QDialog(parent), d_(debugger) {
  setObjectName("BpsetF");
  setWindowTitle("Data breakpoint setting");

  // Only "&OR" can be chosen; the emulator knows the other two but they are
  // not offered.
  auto* condition = named(new QGroupBox("Condition", this), "rgCondition");
  rbOr_ = named(new QRadioButton("&OR", condition), "rbOr");
  rbNsand_ = named(new QRadioButton("&Nsand", condition), "rbNsand");
  rbSand_ = named(new QRadioButton("&Sand", condition), "rbSand");
  rbNsand_->setEnabled(false);
  rbSand_->setEnabled(false);
  auto* cl = new QHBoxLayout(condition);
  cl->addWidget(rbOr_);
  cl->addWidget(rbNsand_);
  cl->addWidget(rbSand_);

  auto* channels = named(new QGroupBox("Channel", this), "gbChannel");
  auto* grid = new QGridLayout(channels);
  const char* heads[] = {"Use", "Segment", "Address", "Data", "Mask", "Count"};
  // The headings take columns 1–6; column 0 holds each row's channel number.
  for (int c = 0; c < 6; ++c) grid->addWidget(new QLabel(heads[c], channels), 0, c + 1);
  for (int ch = 1; ch <= 3; ++ch) {
    const QString n = QString::number(ch);
    auto* use = named(new QCheckBox(channels), "cbUse" + n);
    auto* bank = named(new QComboBox(channels), "cbBank" + n);
    auto* addr = named(new QLineEdit(channels), "edAddr" + n);
    auto* regs = named(new QComboBox(channels), "cbAddr" + n);
    auto* data = named(new QLineEdit(channels), "edData" + n);
    auto* mask = named(new QLineEdit(channels), "edMask" + n);
    auto* count = named(new QLineEdit(channels), "edCount" + n);
    bank->setMinimumWidth(140);
    addr->setMaxLength(4);
    data->setMaxLength(2);
    // The register list shares the address cell and stays hidden until the model says the address
    // is picked from register names.
    regs->hide();
    auto* addrCell = new QHBoxLayout;
    addrCell->setContentsMargins(0, 0, 0, 0);
    addrCell->addWidget(addr);
    addrCell->addWidget(regs);
    grid->addWidget(new QLabel(n, channels), ch, 0);
    grid->addWidget(use, ch, 1);
    grid->addWidget(bank, ch, 2);
    grid->addLayout(addrCell, ch, 3);
    grid->addWidget(data, ch, 4);
    grid->addWidget(mask, ch, 5);
    grid->addWidget(count, ch, 6);
    // Count is display only; it shows the stored count and is never read back.
    count->setEnabled(false);
    if (ch == 1) {
      cbUse1_ = use;
      cbBank1_ = bank;
      edAddr1_ = addr;
      cbAddr1_ = regs;
      edData1_ = data;
      edMask1_ = mask;
      edCount1_ = count;
    } else {
      // Channels 2 and 3 are neither stored nor sent.
      for (QWidget* w : std::initializer_list<QWidget*>{use, bank, addr, regs, data, mask})
        w->setEnabled(false);
    }
  }

  auto* btOk = named(new QPushButton("OK", this), "btOk");
  auto* btCancel = named(new QPushButton("Cancel", this), "btCancel");
  btOk->setDefault(true);
  connect(btOk, &QPushButton::clicked, this, [this] { btOkClick(); });
  connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btOk);
  buttons->addWidget(btCancel);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(condition);
  layout->addWidget(channels);
  layout->addLayout(buttons);

  // Creation and show: the segments of the device, then the stored settings.
  model_ = DataBreakDialog::Show(d_.device, d_.dataBreak);
  filling_ = true;
  // The segment handler is connected only after this fill, so selecting the stored segment does
  // not run SelectSegment.
  for (const DataBreakSegment& s : model_.segments) cbBank1_->addItem(q(s.name));
  cbBank1_->setCurrentIndex(model_.segment);
  filling_ = false;
  // OR is always preselected, being the only condition offered.
  rbOr_->setChecked(true);
  cbUse1_->setChecked(model_.use);
  edData1_->setText(q(model_.dataText));
  edMask1_->setText(q(model_.maskText));
  edCount1_->setText(QString::number(d_.dataBreak.count));
  showAddress();
  connect(cbBank1_, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (!filling_) cbBank1Change(index);
  });
}

void TBpsetF::showAddress() {
  filling_ = true;
  // Both widgets are refilled each time, whichever one is shown: the hex text goes into the edit
  // even when it is hidden, and the register list is rebuilt and set to registerItem.
  edAddr1_->setVisible(model_.addressEditVisible);
  cbAddr1_->setVisible(!model_.addressEditVisible);
  edAddr1_->setText(q(model_.addressText));
  cbAddr1_->clear();
  for (const std::string& name : model_.registerNames) cbAddr1_->addItem(q(name));
  cbAddr1_->setCurrentIndex(model_.registerItem);
  filling_ = false;
}

void TBpsetF::cbBank1Change(int index) {
  // When called with an index that differs from the combo's current one, the combo is moved under
  // filling_, so its own signal does not run this handler a second time.
  if (cbBank1_->currentIndex() != index) {
    filling_ = true;
    cbBank1_->setCurrentIndex(index);
    filling_ = false;
  }
  // The model recomputes its address fields for the new segment against the device, and
  // showAddress then puts them on screen.
  model_.SelectSegment(d_.device, index);
  showAddress();
}

void TBpsetF::btOkClick() {
  // Working on a copy means a refused entry leaves model_ as it was, while the typed values stay
  // on screen for correction.
  DataBreakDialog entered = model_;
  entered.condition = 0;
  entered.use = cbUse1_->isChecked();
  entered.segment = cbBank1_->currentIndex();
  entered.addressText = edAddr1_->text().toStdString();
  // The register index is copied along with the address text whichever of the two is visible; Ok
  // decides which one applies.
  entered.registerItem = cbAddr1_->currentIndex();
  entered.dataText = edData1_->text().toStdString();
  entered.maskText = edMask1_->text().toStdString();
  // A refusal has shown its message; the dialog stays for a correction.
  if (!entered.Ok(d_)) return;
  model_ = entered;
  accept();
}

}  // namespace tarvik
