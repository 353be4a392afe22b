/*
 * Builds the "C compiler" dialog and carries out its Run button. The constructor fills the device,
 * clock, port, baud-rate and program fields from a CCompilerValues. RunClick copies the edited
 * fields back into those values and hands them to PrepareForCCompiler. That function opens the
 * port, checks and clamps the clock, detects the emulator, prepares the system files and switches
 * the baud rate, in that order, stopping at the first failing step. Only after it succeeds is the
 * program path checked and the dialog accepted. The clock field is always rewritten with the text
 * the clock rules left.
 */
#include "ide/control/ccompiler_dialog.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "extdebug/extdebug_model.h"
#include "ide/link/emulator_link.h"
#include "ide/link/registers/register_model.h"
#include "ide/session/startup.h"
#include "ide/workspace/ini.h"
#include "ide/workspace/paths.h"
#include "ide/prompts/notices.h"

namespace tarvik {

namespace {

// q converts without change; s also trims surrounding whitespace, so values read through it carry
// no leading or trailing blanks.
QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QString& t) { return t.trimmed().toStdString(); }

}  // namespace

// Returns true at once for a model whose capabilities have no system files, leaving `v` and
// `clockText` untouched.
bool PrepareForCCompiler(EmulatorLink& link, Prompts& prompts, CCompilerValues& v, std::string& clockText) {
  if (!Capabilities(v.model).systemFiles) return true;
  // The link is reopened only when it is closed or set to another port; an open link on the chosen
  // port keeps its settings, baud rate included.
  if (!link.portOpen() || link.portSettings.portName != v.port) {
    link.CloseLink();
    link.portSettings.portName = v.port;
    if (!ShowNotices(prompts, link.applicationTitle(), link.OpenLink())) {
      prompts.message("warning", "Can not open commport...", PromptIcon::Warning);
      return false;
    }
  }
  // An unparsable clock resets the text to "0.000" and stops, so the dialog's field then shows
  // "0.000".
  auto kHz = extdebug::ParseClockKHz(clockText);
  if (!kHz) {
    prompts.message("Warning", "Set CPU clock!!!", PromptIcon::Warning);
    clockText = "0.000";
    return false;
  }
  // A value comes back only when the clock is out of range. The clamped text replaces the entry
  // and is parsed again, so `v.clockKHz` gets the applied clock and not the typed one.
  if (auto clamped = extdebug::ClampedClockText(clockText)) {
    prompts.message("Warning", extdebug::kClockRangeMessage, PromptIcon::Warning);
    clockText = *clamped;
    kHz = extdebug::ParseClockKHz(clockText);
  }
  v.clockKHz = *kHz;

  // The family is always "KOR8". The device description is parsed only when its file is found and
  // read. It reaches Startup only when parsing left a nonempty eosPrefix; otherwise Startup gets
  // nullptr.
  StartupSettings ss;
  ss.systemDir = v.systemDir;
  ss.family = "KOR8";
  ss.device = v.device;
  ss.clockKHz = v.clockKHz;
  RegisterModel device;
  const std::string file = FindDeviceFile(v.deviceDir, v.device);
  std::string bytes;
  if (!file.empty() && ReadFileBytes(file, &bytes)) device.Parse(bytes, v.device, link.model());
  ActiveScope scope(link);
  Startup start(link, prompts, ss, device.eosPrefix.empty() ? nullptr : &device);
  start.SetClock();
  link.setCommandActive(true);
  // Only the no-answer result counts as a failure here; any other detection result goes on to the
  // system files.
  if (start.DetectEmulator() == kDetectNoAnswer) {
    prompts.message("error", "Communication error...", PromptIcon::Error);
    return false;
  }
  link.setCommandActive(true);
  if (!start.PrepareSystemFiles()) return false;
  link.setCommandActive(true);
  // The baud rate changes only on a non-USB link whose rate differs. The emulator is switched
  // first, then the link is reopened at the new rate so both ends agree. A failing reopen here
  // shows its notices but still returns true.
  if (!link.isUsb() && v.baudrate != link.portSettings.baudRate) {
    if (!link.SetEmulatorBaud(v.baudrate)) {
      prompts.message("warning", "Can not change baudrate...", PromptIcon::Warning);
      return false;
    }
    link.CloseLink();
    link.portSettings.baudRate = v.baudrate;
    ShowNotices(prompts, link.applicationTitle(), link.OpenLink());
  }
  return true;
}

// Rows are added by `add`: a label buddied to its widget in column 0, and the widget spanning
// columns 1–2. The compiler row is laid out by hand so Browse can take column 2.
CCompilerDialog::CCompilerDialog(EmulatorLink& link, Prompts& prompts, CCompilerValues values,
                                 QWidget* parent)
    : QDialog(parent), link_(link), prompts_(prompts), v_(std::move(values)) {
  setObjectName("TExtDebugF");
  setWindowTitle("C compiler");
  auto* top = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  top->addLayout(grid);
  int row = 0;
  auto add = [&](const char* text, QWidget* w) {
    auto* l = new QLabel(text, this);
    l->setBuddy(w);
    grid->addWidget(l, row, 0);
    grid->addWidget(w, row++, 1, 1, 2);
  };
  cbDevice_ = new QComboBox(this);
  cbDevice_->setObjectName("cbDevice");
  cbDevice_->setEditable(true);
  // Device names come from files matching "8*.Dev", cut at the last dot, so "8X.Dev" lists "8X".
  // The combo is editable, so a name that is not listed can still be typed.
  for (const std::string& f : ListMatching(v_.deviceDir, "8*.Dev"))
    cbDevice_->addItem(q(f.substr(0, f.rfind('.'))));
  cbDevice_->setEditText(q(v_.device));
  add("Device Name :", cbDevice_);
  edFreq_ = new QLineEdit(this);
  edFreq_->setObjectName("edFreq");
  edFreq_->setMaxLength(7);
  // Without a project the field shows " 5.000" instead of the formatted clockKHz.
  edFreq_->setText(v_.haveProject ? q(extdebug::FormatClock(v_.clockKHz)) : " 5.000");
  add("&CPU Clock :", edFreq_);
  cbCommport_ = new QComboBox(this);
  cbCommport_->setObjectName("cbCommport");
  std::vector<std::string> ports{"COM1", "COM2", "COM3", "COM4"};
  for (const std::string& p : FindSerialPorts()) ports.push_back(p);
  ports.push_back("USB");
  ports.push_back("SIM");
  // The stored port is appended when it is not among the listed ones, so setCurrentText below can
  // select it.
  if (std::find(ports.begin(), ports.end(), v_.port) == ports.end()) ports.push_back(v_.port);
  for (const std::string& p : ports) cbCommport_->addItem(q(p));
  cbCommport_->setCurrentText(q(v_.port));
  add("Comm &port :", cbCommport_);
  cbBaudrate_ = new QComboBox(this);
  cbBaudrate_->setObjectName("cbBaudrate");
  for (const char* r : {"19200", "38400", "57600", "115200"}) cbBaudrate_->addItem(r);
  // The combo is not editable, so a stored rate outside the four listed ones selects nothing new
  // and the first item stays current.
  cbBaudrate_->setCurrentText(QString::number(v_.baudrate));
  add("B&audrate :", cbBaudrate_);
  pnlDebugger_ = new QLabel(q(v_.extDebug), this);
  pnlDebugger_->setObjectName("pnlDebugger");
  pnlDebugger_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  pnlDebugger_->setMinimumWidth(220);
  auto* browse = new QPushButton("&Browse...", this);
  browse->setObjectName("btBrowse");
  browse->setAutoDefault(false);
  grid->addWidget(new QLabel("C compiler :", this), row, 0);
  grid->addWidget(pnlDebugger_, row, 1);
  grid->addWidget(browse, row++, 2);
  run_ = new QPushButton("&Run", this);
  run_->setObjectName("BitBtn2");
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setObjectName("BitBtn3");
  cancel->setAutoDefault(false);
  auto* bh = new QHBoxLayout;
  bh->addStretch(1);
  bh->addWidget(run_);
  bh->addWidget(cancel);
  top->addLayout(bh);
  connect(run_, &QPushButton::clicked, this, [this] { RunClick(); });
  connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
  connect(browse, &QPushButton::clicked, this, [this] { BrowseClick(); });
}

void CCompilerDialog::BrowseClick() {
  const std::string current = s(pnlDebugger_->text());
  // The prompt opens on the directory and name of the current path; a cancelled prompt leaves the
  // label as it was.
  if (auto chosen = prompts_.openFile("Open", "Execute File(*)|*", DirName(current), BaseName(current)))
    pnlDebugger_->setText(q(*chosen));
}

// The fields are copied into v_ before preparing. Run is disabled while the emulator is prepared,
// so it cannot be pressed again meanwhile. The clock field is rewritten even on failure, showing
// "0.000" or the clamped value. An empty or missing program keeps the dialog open, although
// `v_.extDebug` already holds that path.
void CCompilerDialog::RunClick() {
  v_.device = s(cbDevice_->currentText());
  v_.port = s(cbCommport_->currentText());
  v_.baudrate = cbBaudrate_->currentText().toInt();
  // The clock text is not trimmed here, so " 5.000" reaches the parser as it stands.
  std::string clock = edFreq_->text().toStdString();
  run_->setEnabled(false);
  const bool ok = PrepareForCCompiler(link_, prompts_, v_, clock);
  run_->setEnabled(true);
  edFreq_->setText(q(clock));
  if (!ok) return;
  v_.extDebug = s(pnlDebugger_->text());
  if (v_.extDebug.empty() || !FileExists(v_.extDebug)) {
    prompts_.message("error", "File not found...", PromptIcon::Error);
    return;
  }
  accept();
}

}  // namespace tarvik
