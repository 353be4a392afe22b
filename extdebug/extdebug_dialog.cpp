/*
 * A configuration dialog for the emulator, used both as ccrunapp's window (Variant::Program) and
 * by the library (Variant::Library). The constructor builds the widgets and then reads the
 * installation's settings into settings_. The first show copies settings_ into the controls. OK
 * gathers the controls into a Settings, passes it to the Configurator over the EmulatorLink, and
 * on success stores the applied values, starts the C compiler in the Program variant, and accepts.
 * Every close goes through done(), which closes the link and saves settings_ only on accept.
 * ApplyStored applies the stored settings without any user input.
 */
#include "extdebug/extdebug_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "ide/workspace/paths.h"
#include "platform/event_loop_waiter.h"
#include "platform/qt_prompts.h"
#ifdef TARVIK_HAVE_FIRMWARE_DIALOG
#include "ide/firmware/windows/show_firmware_update.h"
#endif

namespace tarvik {

using namespace extdebug;

namespace {

// The combo index is what is stored as emulatorVer and given to Capabilities and setModel, so this
// list's order fixes those numbers.
const char* const kModels[] = {"Tarvik Ardo", "Tarvik Belo", "Tarvik Cirro", "Tarvik Dorn"};
// A stored rate missing from this list leaves the non-editable combo's current choice unchanged.
const char* const kRates[] = {"19200", "38400", "57600", "115200"};

QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QString& t) { return t.toStdString(); }

// A label in the first column and its control over the other two.
void AddLabelledRow(QWidget* dialog, QGridLayout* grid, int& row, const char* text, QWidget* buddy) {
  // The buddy lets the '&' shortcut in `text` move focus to the control.
  auto* l = new QLabel(text, dialog);
  l->setBuddy(buddy);
  grid->addWidget(l, row, 0);
  grid->addWidget(buddy, row, 1, 1, 2);
  ++row;
}

}  // namespace

TExtDebugF::TExtDebugF(Variant variant, Prompts& prompts, Installation inst, QWidget* parent)
    : QDialog(parent), variant_(variant), prompts_(prompts) {
  setObjectName("TExtDebugF");
  setWindowTitle("C compiler run V1.33");
  // waiter_ must exist before link_, which is constructed from it. readSettingsFile comes last
  // because it needs link_ and the widgets built above.
  waiter_ = std::make_unique<EventLoopWaiter>();
  link_ = std::make_unique<EmulatorLink>(*waiter_);
  link_->options.handshakeEveryFrame = true;  // the library's own way of framing

  auto* top = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  top->addLayout(grid);
  int row = 0;
  buildTargetRows(grid, row);
  buildClockRow(grid, row);
  buildPortRows(grid, row);
  buildButtons(top);
  connectControls();
  readSettingsFile(inst);
}

// The emulator model and the target device's name and kind.
void TExtDebugF::buildTargetRows(QGridLayout* grid, int& row) {
  cbEmulator_ = new QComboBox(this);
  cbEmulator_->setObjectName("cbEmulator");
  for (const char* m : kModels) cbEmulator_->addItem(m);
  AddLabelledRow(this, grid, row, "&Emulator :", cbEmulator_);

  auto* target = new QGroupBox("&Target Device ", this);
  target->setObjectName("gbTarget");
  auto* tg = new QGridLayout(target);
  cbDevice_ = new QComboBox(target);
  cbDevice_->setObjectName("cbDevice");
  // Editable so that names not in the list can be typed. NoInsert keeps typed names out of the
  // list. The length limit is applied again in fromControls.
  cbDevice_->setEditable(true);
  cbDevice_->setInsertPolicy(QComboBox::NoInsert);
  cbDevice_->lineEdit()->setMaxLength(static_cast<int>(kDeviceNameMax));
  tg->addWidget(new QLabel("Device Name :", target), 0, 0);
  tg->addWidget(cbDevice_, 0, 1, 1, 2);
  rbOld_ = new QRadioButton("Old", target);
  rbOld_->setObjectName("rbOld");
  rbNew_ = new QRadioButton("New", target);
  rbNew_->setObjectName("rbNew");
  tg->addWidget(new QLabel("Device Kind :", target), 1, 0);
  tg->addWidget(rbOld_, 1, 1);
  tg->addWidget(rbNew_, 1, 2);
  grid->addWidget(target, row++, 0, 1, 3);
}

// The CPU clock box with its spin buttons.
void TExtDebugF::buildClockRow(QGridLayout* grid, int& row) {
  edFreq_ = new QLineEdit(this);
  edFreq_->setObjectName("edFreq");
  edFreq_->setMaxLength(7);
  // Routes arrow keys, Enter and focus loss in the clock box to eventFilter.
  edFreq_->installEventFilter(this);
  auto* spinBox = new QWidget(this);
  spinBox->setObjectName("SpinButton1");
  auto* sv = new QVBoxLayout(spinBox);
  sv->setContentsMargins(0, 0, 0, 0);
  sv->setSpacing(0);
  auto* up = new QToolButton(spinBox);
  up->setObjectName("SpinUp");
  up->setArrowType(Qt::UpArrow);
  // Holding a spin button repeats its click, and each click is one spin step.
  up->setAutoRepeat(true);
  auto* down = new QToolButton(spinBox);
  down->setObjectName("SpinDown");
  down->setArrowType(Qt::DownArrow);
  down->setAutoRepeat(true);
  up->setFixedHeight(12);
  down->setFixedHeight(12);
  sv->addWidget(up);
  sv->addWidget(down);
  connect(up, &QToolButton::clicked, this, [this] { spin(1); });
  connect(down, &QToolButton::clicked, this, [this] { spin(-1); });
  {
    auto* l = new QLabel("&CPU Clock :", this);
    l->setBuddy(edFreq_);
    grid->addWidget(l, row, 0);
    auto* h = new QHBoxLayout;
    h->addWidget(edFreq_);
    h->addWidget(spinBox);
    h->addWidget(new QLabel("MHz", this));
    h->addStretch(1);
    grid->addLayout(h, row++, 1, 1, 2);
  }
}

// The port, its rate, the target supply with the firmware and reset buttons,
// and the C compiler's path (shown by ccrunapp only).
void TExtDebugF::buildPortRows(QGridLayout* grid, int& row) {
  cbCommport_ = new QComboBox(this);
  cbCommport_->setObjectName("cbCommport");
  AddLabelledRow(this, grid, row, "Comm &port :", cbCommport_);
  cbBaudrate_ = new QComboBox(this);
  cbBaudrate_->setObjectName("cbBaudrate");
  for (const char* r : kRates) cbBaudrate_->addItem(r);
  AddLabelledRow(this, grid, row, "B&audrate :", cbBaudrate_);

  auto* rgVcc = new QGroupBox("Target Vcc", this);
  rgVcc->setObjectName("rgVcc");
  auto* vh = new QHBoxLayout(rgVcc);
  vcc5_ = new QRadioButton("5v", rgVcc);
  vcc33_ = new QRadioButton("3.3v", rgVcc);
  vh->addWidget(vcc5_);
  vh->addWidget(vcc33_);
  sbFirmware_ = new QToolButton(this);
  sbFirmware_->setObjectName("sbFirmware");
  sbFirmware_->setText("FW");
  sbFirmware_->setToolTip("Firmware Update");
  sbReset_ = new QToolButton(this);
  sbReset_->setObjectName("sbReset");
  sbReset_->setText("RST");
  sbReset_->setToolTip("Dorn Reset");
  {
    auto* h = new QHBoxLayout;
    h->addWidget(rgVcc, 1);
    h->addWidget(sbFirmware_);
    h->addWidget(sbReset_);
    grid->addLayout(h, row++, 0, 1, 3);
  }

  // These three widgets are shown only in the Program variant; readSettingsFile hides them
  // otherwise.
  compilerLabel_ = new QLabel("C compiler :", this);
  compilerLabel_->setObjectName("lblCompiler");
  pnlDebugger_ = new QLabel(this);
  pnlDebugger_->setObjectName("pnlDebugger");
  pnlDebugger_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  pnlDebugger_->setMinimumWidth(220);
  browse_ = new QPushButton("&Browse...", this);
  browse_->setObjectName("btBrowse");
  // Without auto-default, Enter never presses Browse; OK keeps that role.
  browse_->setAutoDefault(false);
  grid->addWidget(compilerLabel_, row, 0);
  grid->addWidget(pnlDebugger_, row, 1);
  grid->addWidget(browse_, row++, 2);
}

void TExtDebugF::buildButtons(QVBoxLayout* top) {
  ok_ = new QPushButton("&OK", this);
  ok_->setObjectName("BitBtn2");
  cancel_ = new QPushButton("Cancel", this);
  cancel_->setObjectName("BitBtn3");
  cancel_->setAutoDefault(false);
  auto* bh = new QHBoxLayout;
  bh->addStretch(1);
  bh->addWidget(ok_);
  bh->addWidget(cancel_);
  top->addLayout(bh);

  // While running, each 100 ms tick lowers delayCount_ by one and stops at zero, so a count of 5
  // reaches 0 after 500 ms.
  delayTimer_ = new QTimer(this);
  delayTimer_->setObjectName("DelayTimer");
  delayTimer_->setInterval(100);
  connect(delayTimer_, &QTimer::timeout, this, [this] {
    if (delayCount_ > 0) --delayCount_;
  });
}

void TExtDebugF::connectControls() {
  connect(cbEmulator_, &QComboBox::currentIndexChanged, this, [this](int i) {
    // The firmware and reset buttons follow the capabilities of the model at the chosen index.
    sbFirmware_->setEnabled(Capabilities(i).firmwareUpdate);
    sbReset_->setEnabled(Capabilities(i).emulatorReset);
  });
  // `clicked` fires only on user action, so setChecked in FormShow and switchKind does not start
  // another switch.
  connect(rbNew_, &QRadioButton::clicked, this, [this] { switchKind(true); });
  connect(rbOld_, &QRadioButton::clicked, this, [this] { switchKind(false); });
  connect(ok_, &QPushButton::clicked, this, [this] { BitBtn2Click(); });
  connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
  connect(sbFirmware_, &QToolButton::clicked, this, [this] { sbFirmwareClick(); });
  connect(sbReset_, &QToolButton::clicked, this, [this] { sbResetClick(); });
  connect(browse_, &QPushButton::clicked, this, [this] { btBrowseClick(); });
}

// Dialog creation: the settings file of the installation, or the message that
// there is none.
void TExtDebugF::readSettingsFile(const Installation& inst) {
  found_ = inst.found;
  // config_ is created even when the installation is missing. done() relies on found_ to skip
  // saving. settings_ then keeps its defaults.
  config_ = std::make_unique<Configurator>(*link_, prompts_, inst);
  if (!found_) {
    prompts_.message("Error", "Cannot find Tarvik package...", PromptIcon::Warning);
    return;
  }
  std::string warning;
  settings_ = LoadSettings(inst, DefaultPort(), &warning);
  // A load warning is shown, but the values read are still used.
  if (!warning.empty()) prompts_.message("Warning", warning, PromptIcon::Warning);
  link_->portSettings.baudRate = settings_.baudrate;
  const bool program = variant_ == Variant::Program;
  compilerLabel_->setVisible(program);
  pnlDebugger_->setVisible(program);
  browse_->setVisible(program);
  pnlDebugger_->setText(q(settings_.extDebug));
  // The dialog is taller when the compiler row is shown.
  resize(420, program ? 375 : 330);
}

TExtDebugF::~TExtDebugF() { link_->CloseLink(); }

void TExtDebugF::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // Only the first show fills the controls, so hiding and showing the dialog again keeps the
  // user's edits.
  if (!shown_) {
    shown_ = true;
    FormShow();
  }
}

void TExtDebugF::FormShow() {
  if (variant_ == Variant::Library) setWindowTitle("Tarvik Interface DLL v1.33");
  cbEmulator_->setCurrentIndex(settings_.emulatorVer);
  sbFirmware_->setEnabled(Capabilities(settings_.emulatorVer).firmwareUpdate);
  sbReset_->setEnabled(Capabilities(settings_.emulatorVer).emulatorReset);
  const bool newKind = IsNewKindName(settings_.device);
  (newKind ? rbNew_ : rbOld_)->setChecked(true);
  // The list is built before the name is set, because buildDeviceList puts back whatever text was
  // there before.
  buildDeviceList(newKind);
  cbDevice_->setEditText(q(settings_.device));
  edFreq_->setText(q(FormatClock(settings_.clockKHz)));
  (settings_.targetVcc == 1 ? vcc33_ : vcc5_)->setChecked(true);
  // Cleared first so that a second fill does not repeat ports.
  cbCommport_->clear();
  for (const std::string& p : PortChoices(settings_.commPort)) cbCommport_->addItem(q(p));
  cbCommport_->setCurrentText(q(settings_.commPort));
  cbBaudrate_->setCurrentText(QString::number(settings_.baudrate));
  // The rate is fixed when the port is "USB".
  cbBaudrate_->setEnabled(settings_.commPort != "USB");
}

void TExtDebugF::buildDeviceList(bool newKind) {
  newKind_ = newKind;
  deviceList_ = DeviceNames(config_->installation().devDrvDir, newKind);
  // clear() and addItem replace the edit text, so the typed name is saved here and put back
  // afterwards.
  const QString keep = cbDevice_->currentText();
  cbDevice_->clear();
  for (const std::string& n : deviceList_) cbDevice_->addItem(q(n));
  cbDevice_->setEditText(keep);
}

void TExtDebugF::switchKind(bool toNew) {
  // Clicking the kind that is already checked does nothing.
  if (toNew == newKind_) return;
  const std::string chosen = s(cbDevice_->currentText().trimmed());
  auto list = DeviceNames(config_->installation().devDrvDir, toNew);
  auto converted = ConvertDeviceKind(chosen, toNew, list);
  // The click has already checked the other button, so the previous kind is checked again. The
  // list and the name stay as they were.
  if (!converted) {
    prompts_.message("Error", ConversionFailedMessage(toNew), PromptIcon::Error);
    (newKind_ ? rbNew_ : rbOld_)->setChecked(true);
    return;
  }
  // The list is rebuilt first; setting the converted name afterwards overrides the old name that
  // buildDeviceList puts back.
  buildDeviceList(toNew);
  cbDevice_->setEditText(q(*converted));
}

void TExtDebugF::spin(int direction) {
  edFreq_->setText(q(SpinClock(s(edFreq_->text()), direction)));
}

bool TExtDebugF::edFreqExit() {
  // A value in range gives no clamped text and returns true. An out-of-range value is replaced by
  // the clamped text, with focus kept in the box, and returns false.
  if (auto clamped = ClampedClockText(s(edFreq_->text()))) {
    prompts_.message("Warning", kClockRangeMessage, PromptIcon::Warning);
    edFreq_->setText(q(*clamped));
    edFreq_->setFocus();
    return false;
  }
  return true;
}

bool TExtDebugF::eventFilter(QObject* watched, QEvent* event) {
  if (watched == edFreq_) {
    if (event->type() == QEvent::KeyPress) {
      auto* k = static_cast<QKeyEvent*>(event);
      switch (k->key()) {
        // Arrow keys step the clock instead of moving the cursor, and the key is consumed.
        case Qt::Key_Up: spin(1); return true;
        case Qt::Key_Down: spin(-1); return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
          // Enter rewrites a parseable value in the standard format and moves on to the port.
          // Because the key is consumed, Enter here never presses OK.
          if (auto v = ParseClockKHz(s(edFreq_->text()))) edFreq_->setText(q(FormatClock(*v)));
          cbCommport_->setFocus();
          return true;
        default: break;
      }
      const QString t = k->text();
      // A printable character that ClockKeyAccepted refuses is swallowed. Keys such as Backspace
      // have no printable text and pass through.
      if (t.size() == 1 && t[0].isPrint() && !ClockKeyAccepted(t[0].toLatin1())) return true;
    } else if (event->type() == QEvent::FocusOut) {
      // Clicking Cancel must not be held up by the range check.
      if (!cancel_->underMouse()) QTimer::singleShot(0, this, [this] { edFreqExit(); });
    }
  }
  return QDialog::eventFilter(watched, event);
}

Settings TExtDebugF::fromControls() const {
  // Starting from settings_ carries over the fields that have no control here, such as clockKHz;
  // the clock goes to Apply separately as text.
  Settings v = settings_;
  // currentIndex is -1 when nothing is chosen, so it is raised to 0.
  v.emulatorVer = std::max(0, cbEmulator_->currentIndex());
  v.device = s(cbDevice_->currentText().trimmed()).substr(0, kDeviceNameMax);
  v.commPort = s(cbCommport_->currentText().trimmed());
  // A rate that is not a number gives 0.
  v.baudrate = cbBaudrate_->currentText().toInt();
  v.targetVcc = vcc33_->isChecked() ? 1 : 0;
  v.extDebug = s(pnlDebugger_->text());
  return v;
}

void TExtDebugF::setBusy(bool on) {
  ok_->setEnabled(!on);
  if (on) {
    if (!wait_) {
      // Created once, on first use, with the dialog as owner; later calls only show it again.
      auto* w = new QLabel("Please wait", this, Qt::Dialog | Qt::FramelessWindowHint);
      w->setObjectName("PleaseWait");
      w->setAlignment(Qt::AlignCenter);
      w->setFrameStyle(QFrame::Panel | QFrame::Raised);
      w->resize(180, 60);
      wait_ = w;
    }
    wait_->show();
    // Lets the label paint before the caller blocks in Apply.
    QApplication::processEvents();
  } else if (wait_) {
    wait_->hide();
  }
}

bool TExtDebugF::ApplyStored() {
  ApplyInput in;
  in.settings = settings_;
  // The stored clock is turned back into text because Apply takes the clock as text, as typed in
  // the dialog.
  in.clockText = FormatClock(settings_.clockKHz);
  in.fromSettingsFile = true;
  in.currentBaud = settings_.baudrate;
  // Set again on every apply, so busy state always goes to this dialog.
  config_->onBusy = [this](bool on) { setBusy(on); };
  ApplyResult r = config_->Apply(in);
  // The dialog closes here as well, which writes the file: after a success with what was
  // applied (its clock may have been clamped), after a failure with what was read.
  if (r.ok) settings_.clockKHz = r.clockKHz;
  std::string error;
  // Saved here in every case, since the dialog is not accepted on this path and done() would skip
  // saving.
  if (!SaveSettings(config_->installation(), settings_, &error))
    prompts_.message("error", "Cannot write " + config_->installation().settingsFile() + ": " + error,
                     PromptIcon::Error);
  return r.ok;
}

void TExtDebugF::BitBtn2Click() {
  ApplyInput in;
  in.settings = fromControls();
  in.clockText = s(edFreq_->text());
  in.currentBaud = settings_.baudrate;
  config_->onBusy = [this](bool on) { setBusy(on); };
  // Apply's clock text goes back into the box even on failure, so a clamped value is visible. OK
  // is enabled again whatever Apply did through onBusy.
  ApplyResult r = config_->Apply(in);
  edFreq_->setText(q(r.clockText));
  ok_->setEnabled(true);
  if (!r.ok) return;  // the dialog stays open
  // settings_ changes only on success, so a later accept saves what was applied, with the clock as
  // Apply settled it.
  settings_ = in.settings;
  settings_.clockKHz = r.clockKHz;
  if (variant_ == Variant::Program) {
    const std::string path = settings_.extDebug;
    // A missing or failed compiler is reported, but the dialog still accepts, so settings are
    // saved.
    if (!path.empty() && FileExists(path)) {
      std::string error;
      if (!prompts_.startProgram(path, {}, &error))
        prompts_.message("error", "Cannot start " + path + (error.empty() ? "" : ": " + error),
                         PromptIcon::Error);
    } else {
      prompts_.message("error", "File not found...", PromptIcon::Error);
    }
  }
  accept();
}

void TExtDebugF::sbFirmwareClick() {
  // The link is closed and given 500 ms before the port in the combo is used for the update.
  link_->CloseLink();
  link_->Pause(500);
  const std::string previous = link_->portSettings.portName;
  link_->portSettings.portName = s(cbCommport_->currentText().trimmed());
  link_->setModel(kModelDorn);
#ifdef TARVIK_HAVE_FIRMWARE_DIALOG
  ShowFirmwareUpdate(*link_, prompts_, config_->installation().sysDrvDir, this, "Dorn Firmware Update");
#else
  prompts_.message("Dorn Firmware Update", "The firmware update is not part of this build.",
                   PromptIcon::Information);
#endif
  link_->CloseLink();
  // Only the port name is restored; the model stays set to Dorn.
  link_->portSettings.portName = previous;
}

void TExtDebugF::sbResetClick() {
  // An empty combo index of -1 is raised to 0, the first model.
  link_->setModel(std::max(0, cbEmulator_->currentIndex()));
  config_->ResetEmulator(s(cbCommport_->currentText().trimmed()));
}

void TExtDebugF::btBrowseClick() {
  const std::string current = s(pnlDebugger_->text());
  // Starts in the folder of the current compiler path, with its file name already filled in.
  auto chosen = prompts_.openFile("Open", "Execute File(*)|*", DirName(current), BaseName(current));
  if (!chosen) return;
  pnlDebugger_->setText(q(*chosen));
  // The new path can be applied straight away.
  ok_->setEnabled(true);
}

void TExtDebugF::done(int result) {
  // OK, Cancel, Escape and the close button all end here, so the link is closed on every exit.
  link_->CloseLink();
  // Settings are saved only on accept, and only when an installation was found to write them into.
  if (found_ && result == QDialog::Accepted) {
    std::string error;
    if (!SaveSettings(config_->installation(), settings_, &error))
      prompts_.message("error", "Cannot write " + config_->installation().settingsFile() + ": " + error,
                       PromptIcon::Error);
  }
  QDialog::done(result);
}

}  // namespace tarvik
