/*
 * Builds the three count and timer dialogs from shared helpers and moves values between their
 * controls and the session's dialog models. Each constructor loads the values from the model's
 * Show(d_.run) into the controls. Each btOkClick copies the controls into a fresh model, calls Ok
 * with the debugger, then accept(). Cancel goes straight to reject, so it leaves the debugger
 * untouched. TBpCntSetF and TStepCntF share the count-and-interval layout, while TTimerSetF has
 * two group boxes of its own.
 */
#include "ide/control/dialogs/settings_dialogs.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <functional>

#include "ide/session/debugger.h"

namespace tarvik {

namespace {

QPushButton* button(const char* name, const char* text, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(name);
  return b;
}

// QSpinBox clamps setValue to lo..hi, so a stored value outside the range shows as the nearest
// limit.
QSpinBox* spin(const char* name, int lo, int hi, QWidget* parent) {
  auto* s = new QSpinBox(parent);
  s->setObjectName(name);
  s->setRange(lo, hi);
  return s;
}

// OK and Cancel at the bottom right; OK runs `ok`, Cancel closes unchanged.
QHBoxLayout* okCancel(QDialog* dialog, const char* okText, const char* cancelText,
                      std::function<void()> ok) {
  // OK is the default button, so Enter runs ok as well.
  QPushButton* btOk = button("btOk", okText, dialog);
  QPushButton* btCancel = button("btCancel", cancelText, dialog);
  btOk->setDefault(true);
  // OK does not close the dialog by itself; ok has to call accept().
  QObject::connect(btOk, &QPushButton::clicked, dialog, [ok = std::move(ok)] { ok(); });
  QObject::connect(btCancel, &QPushButton::clicked, dialog, &QDialog::reject);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(btOk);
  row->addWidget(btCancel);
  return row;
}

// A count and an interval: the layout both count dialogs share.
void countAndInterval(QDialog* dialog, const char* countLabel, QSpinBox* count, QComboBox* interval,
                      QHBoxLayout* buttons) {
  // This installs the dialog's top-level layout, so it must be the only one set on that dialog.
  auto* grid = new QGridLayout;
  auto* l1 = new QLabel(countLabel, dialog);
  l1->setBuddy(count);
  auto* l2 = new QLabel("Interval time :", dialog);
  l2->setBuddy(interval);
  grid->addWidget(l1, 0, 0);
  grid->addWidget(count, 0, 1);
  grid->addWidget(l2, 1, 0);
  grid->addWidget(interval, 1, 1);
  auto* layout = new QVBoxLayout(dialog);
  layout->addLayout(grid);
  layout->addLayout(buttons);
}

}  // namespace

// Clearing first means a refill does not duplicate items; the combo indexes follow the order of
// IntervalItems(), which intervalItem depends on.
void FillIntervalItems(QComboBox* box) {
  box->clear();
  for (const std::string& item : IntervalItems()) box->addItem(QString::fromStdString(item));
}

// ---------------------------------------------------------------- TBpCntSetF

TBpCntSetF::TBpCntSetF(Debugger& debugger, QWidget* parent) : QDialog(parent), d_(debugger) {
  setObjectName("BpCntSetF");
  setWindowTitle("Code B.P. run count setting");
  // The run count is limited to 1..255 here; the step count below allows up to 1000000.
  seBpCnt_ = spin("seBpCnt", 1, 255, this);
  cbInterval_ = new QComboBox(this);
  cbInterval_->setObjectName("cbInterval");
  FillIntervalItems(cbInterval_);
  countAndInterval(this, "Count :", seBpCnt_, cbInterval_,
                   okCancel(this, "OK", "Cancel", [this] { btOkClick(); }));

  const BreakCountDialog shown = BreakCountDialog::Show(d_.run);
  seBpCnt_->setValue(shown.count);
  cbInterval_->setCurrentIndex(shown.intervalItem);
}

void TBpCntSetF::btOkClick() {
  BreakCountDialog entered;
  entered.count = seBpCnt_->value();
  // currentIndex() is -1 when nothing is selected, and it is stored as it is.
  entered.intervalItem = cbInterval_->currentIndex();
  entered.Ok(d_);
  accept();
}

// ---------------------------------------------------------------- TStepCntF

TStepCntF::TStepCntF(Debugger& debugger, QWidget* parent) : QDialog(parent), d_(debugger) {
  setObjectName("StepCntF");
  setWindowTitle("Step count setting");
  seStepCnt_ = spin("seStepCnt", 1, 1000000, this);
  cbInterval_ = new QComboBox(this);
  cbInterval_->setObjectName("cbInterval");
  FillIntervalItems(cbInterval_);
  countAndInterval(this, "Steps :", seStepCnt_, cbInterval_,
                   okCancel(this, "OK", "Cancel", [this] { btOkClick(); }));

  const StepCountDialog shown = StepCountDialog::Show(d_.run);
  seStepCnt_->setValue(shown.steps);
  cbInterval_->setCurrentIndex(shown.intervalItem);
}

void TStepCntF::btOkClick() {
  StepCountDialog entered;
  entered.steps = seStepCnt_->value();
  entered.intervalItem = cbInterval_->currentIndex();
  entered.Ok(d_);
  accept();
}

// ---------------------------------------------------------------- TTimerSetF

TTimerSetF::TTimerSetF(Debugger& debugger, QWidget* parent) : QDialog(parent), d_(debugger) {
  setObjectName("TimerSetF");
  setWindowTitle("Timer setting");

  auto* counter = new QGroupBox("Counter", this);
  counter->setObjectName("gbCounter");
  spTflg_ = spin("spTflg", 1, 255, counter);
  spSflg_ = spin("spSflg", 1, 255, counter);
  // The & makes Alt+T and Alt+S mnemonics that focus the buddy spin boxes.
  auto* lt = new QLabel("&T Flag :", counter);
  lt->setBuddy(spTflg_);
  auto* ls = new QLabel("&S Flag :", counter);
  ls->setBuddy(spSflg_);
  auto* cg = new QGridLayout(counter);
  cg->addWidget(lt, 0, 0);
  cg->addWidget(spTflg_, 0, 1);
  cg->addWidget(ls, 1, 0);
  cg->addWidget(spSflg_, 1, 1);

  auto* sampling = new QGroupBox("Sampling clock", this);
  sampling->setObjectName("gbSampling");
  rbTime_ = new QRadioButton("Ti&me", sampling);
  rbTime_->setObjectName("rbTime");
  rbFetch_ = new QRadioButton("&Fetch", sampling);
  rbFetch_->setObjectName("rbFetch");
  rbInst_ = new QRadioButton("&Instruction", sampling);
  rbInst_->setObjectName("rbInst");
  auto* sg = new QVBoxLayout(sampling);
  sg->addWidget(rbTime_);
  sg->addWidget(rbFetch_);
  sg->addWidget(rbInst_);

  auto* groups = new QHBoxLayout;
  groups->addWidget(counter);
  groups->addWidget(sampling);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(groups);
  // The & before K makes Alt+K the OK mnemonic.
  layout->addLayout(okCancel(this, " O&K", "&Cancel", [this] { btOkClick(); }));

  const TimerSettingDialog shown = TimerSettingDialog::Show(d_.run);
  spTflg_->setValue(shown.tFlag);
  spSflg_->setValue(shown.sFlag);
  (shown.samplingClock == 0 ? rbTime_ : shown.samplingClock == 2 ? rbFetch_ : rbInst_)
      ->setChecked(true);
}

void TTimerSetF::btOkClick() {
  TimerSettingDialog entered;
  entered.tFlag = spTflg_->value();
  entered.sFlag = spSflg_->value();
  // This is the inverse of the constructor's mapping, with Instruction written as 1. A stored
  // value such as 3 therefore comes back as 1 after OK.
  entered.samplingClock = rbTime_->isChecked() ? 0 : rbFetch_->isChecked() ? 2 : 1;
  // The values are stored whether or not the emulator took the counts now:
  // every session start sends them again.
  entered.Ok(d_);
  accept();
}

}  // namespace tarvik
