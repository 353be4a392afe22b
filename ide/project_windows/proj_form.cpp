/*
 * Shows the Project Manager for a new project or for the open one, keeps the device list, the tool
 * names and the options consistent as family, naming and assembler change, and checks, applies and
 * saves the form on OK. Data goes from ProjectSettings into a ProjectForm and the controls
 * (fillFromProject), and back through form() to CheckProjectForm and ApplyProjectForm into a blank
 * or copied ProjectSettings, which replaces owner_.project() only once the optional device load
 * accepts it. The filling_ flag silences the family and device handlers while controls are filled
 * from code. While the host reports a debug session, only the clock can be edited and OK goes
 * through sessionOk instead of saving.
 */
#include "ide/project_windows/proj_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QToolButton>
#include <QVBoxLayout>
#include <cstdio>

#include "ide/workspace/ini.h"
#include "ide/workspace/part_number.h"
#include "ide/workspace/paths.h"
#include "ide/workspace/sysversions.h"
#include "ide/project_windows/add_src_dialog.h"
#include "ide/project_windows/project_windows.h"
#include "ide/project_windows/widget_helpers.h"

namespace tarvik {
namespace {

using project_windows::Named;
using project_windows::Q;
using project_windows::S;

// Every push button of this dialog is made here, so none of them becomes the default button.
QPushButton* Button(QWidget* parent, const char* name, const char* text) {
  auto* b = Named(new QPushButton(text, parent), name);
  // Enter belongs to the edits (it moves between them), never to a button.
  b->setAutoDefault(false);
  return b;
}

// The assembler and linker browse dialogs accept any file.
constexpr const char* kProgramFilter = "Program(*)|*";

}  // namespace

// Signals are connected before showInitial, so the filling it does relies on filling_ to keep the
// family and device handlers from refilling devices or overwriting tool names.
TProjFormF::TProjFormF(ProjectWindows& owner, bool newProject, QWidget* parent)
    : QDialog(parent), owner_(owner), newProject_(newProject) {
  setObjectName("ProjFormF");
  setWindowTitle("Project Manager");
  createControls();
  layOut();
  connectSignals();
  showInitial();
}

void TProjFormF::createControls() {
  edProjName_ = Named(new QLineEdit(this), "edProjName");
  edProjName_->setReadOnly(true);
  btProject_ = Button(this, "btProject", "&Project...");
  lbSrcFile_ = Named(new QListWidget(this), "lbSrcFile");
  btSrcLib_ = Button(this, "btSrcLib", "  S&rc&&Lib...");
  cbFamily_ = Named(new QComboBox(this), "cbFamily");
  cbFamily_->addItems({"KOR4", "KOR8"});
  // The family starts unselected, so a new project has no devices until one is chosen.
  cbFamily_->setCurrentIndex(-1);
  gbPartNumber_ = Named(new QGroupBox("&Part Number", this), "gbPartNumber");
  rbOld_ = Named(new QRadioButton("Old", gbPartNumber_), "rbOld");
  rbNew_ = Named(new QRadioButton("New", gbPartNumber_), "rbNew");
  rbOld_->setChecked(true);
  cbDevice_ = Named(new QComboBox(this), "cbDevice");
  rgAsm_ = Named(new QGroupBox(this), "rgAsm");
  rbKasm_ = Named(new QRadioButton("KA&SM", rgAsm_), "rbKasm");
  rbKora_ = Named(new QRadioButton("KO&RA", rgAsm_), "rbKora");
  edAssembler_ = Named(new QLineEdit(this), "edAssembler");
  edLinker_ = Named(new QLineEdit(this), "edLinker");
  edAsmOption_ = Named(new QLineEdit(this), "edAsmOption");
  edLinkOption_ = Named(new QLineEdit(this), "edLinkOption");
  btAssembler_ = Named(new QToolButton(this), "btAssembler");
  btLinker_ = Named(new QToolButton(this), "btLinker");
  btAssembler_->setText("...");
  btLinker_->setText("...");
  btOptions_ = Button(this, "btOptions", "Op&tions...");
  // These two are the only radio buttons whose parent is the dialog itself, so Qt's automatic
  // exclusivity makes them a pair of their own.
  rbInternal_ = Named(new QRadioButton("&Internal", this), "rbInternal");
  rbExternal_ = Named(new QRadioButton("&External", this), "rbExternal");
  gbInternalClock_ = Named(new QGroupBox("Internal Clock", this), "gbInternalClock");
  edFreq_ = Named(new QLineEdit(gbInternalClock_), "edFreq");
  edFreq_->setMaxLength(7);
  // The edit takes digits and dots only, up to seven characters; the number itself is parsed later
  // by the clock helpers.
  edFreq_->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9.]*"), edFreq_));
  udUp_ = Named(new QToolButton(gbInternalClock_), "udFreqUp");
  udDown_ = Named(new QToolButton(gbInternalClock_), "udFreqDown");
  udUp_->setArrowType(Qt::UpArrow);
  udDown_->setArrowType(Qt::DownArrow);
  pnlClock_ = Named(new QLabel(gbInternalClock_), "pnlClock");
  pnlClock_->setFrameShape(QFrame::Panel);
  pnlClock_->setFrameShadow(QFrame::Sunken);
  gbTargetVcc_ = Named(new QGroupBox("Target Vcc", this), "gbTargetVcc");
  rb5v_ = Named(new QRadioButton("5v", gbTargetVcc_), "rb5v");
  rb33v_ = Named(new QRadioButton("3.3v", gbTargetVcc_), "rb33v");
  rb5v_->setChecked(true);
  cbFlashDebug_ = Named(new QCheckBox("Flash debugging", this), "cbFlashDebug");
  cbLowSpeed_ = Named(new QCheckBox("Low speed download", this), "cbLowSpeed");
  cbDependency_ = Named(new QCheckBox("Dependency from source", this), "cbDependency");
  btOk_ = Button(this, "btOk", "O&K");
  btCancel_ = Button(this, "btCancel", "Cancel");
}

void TProjFormF::layOut() {
  auto* pn = new QHBoxLayout(gbPartNumber_);
  pn->addWidget(rbOld_);
  pn->addWidget(rbNew_);
  auto* asmBox = new QHBoxLayout(rgAsm_);
  asmBox->addWidget(rbKasm_);
  asmBox->addWidget(rbKora_);
  auto* clk = new QGridLayout(gbInternalClock_);
  clk->addWidget(new QLabel("CPU clock (MHz)", gbInternalClock_), 0, 0);
  clk->addWidget(edFreq_, 0, 1);
  auto* ud = new QVBoxLayout;
  ud->setSpacing(0);
  ud->addWidget(udUp_);
  ud->addWidget(udDown_);
  clk->addLayout(ud, 0, 2);
  clk->addWidget(pnlClock_, 1, 0, 1, 3);
  auto* vcc = new QHBoxLayout(gbTargetVcc_);
  vcc->addWidget(rb5v_);
  vcc->addWidget(rb33v_);

  // Each row advances with row++ on its last widget, so inserting a control means moving that
  // increment.
  auto* grid = new QGridLayout;
  int row = 0;
  grid->addWidget(new QLabel("Project", this), row, 0);
  grid->addWidget(edProjName_, row, 1, 1, 2);
  grid->addWidget(btProject_, row++, 3);
  grid->addWidget(lbSrcFile_, row, 0, 1, 3);
  grid->addWidget(btSrcLib_, row++, 3, Qt::AlignTop);
  grid->addWidget(new QLabel("Family", this), row, 0);
  grid->addWidget(cbFamily_, row, 1);
  grid->addWidget(gbPartNumber_, row++, 2, 1, 2);
  grid->addWidget(new QLabel("Device", this), row, 0);
  grid->addWidget(cbDevice_, row++, 1);
  grid->addWidget(rgAsm_, row, 0, 1, 2);
  grid->addWidget(btOptions_, row++, 3);
  grid->addWidget(new QLabel("Assembler", this), row, 0);
  grid->addWidget(edAssembler_, row, 1);
  grid->addWidget(btAssembler_, row, 2);
  grid->addWidget(edAsmOption_, row++, 3);
  grid->addWidget(new QLabel("Linker", this), row, 0);
  grid->addWidget(edLinker_, row, 1);
  grid->addWidget(btLinker_, row, 2);
  grid->addWidget(edLinkOption_, row++, 3);
  auto* clockRow = new QHBoxLayout;
  clockRow->addWidget(rbInternal_);
  clockRow->addWidget(rbExternal_);
  grid->addLayout(clockRow, row++, 0, 1, 2);
  grid->addWidget(gbInternalClock_, row, 0, 1, 2);
  grid->addWidget(gbTargetVcc_, row++, 2, 1, 2);
  grid->addWidget(cbFlashDebug_, row, 0, 1, 2);
  grid->addWidget(cbLowSpeed_, row++, 2, 1, 2);
  grid->addWidget(cbDependency_, row++, 0, 1, 2);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btOk_);
  buttons->addWidget(btCancel_);
  auto* v = new QVBoxLayout(this);
  v->addLayout(grid);
  v->addLayout(buttons);
}

void TProjFormF::connectSignals() {
  connect(btProject_, &QPushButton::clicked, this, [this] { btProjectClick(); });
  connect(btSrcLib_, &QPushButton::clicked, this, [this] { btSrcLibClick(); });
  connect(cbFamily_, &QComboBox::currentIndexChanged, this, [this] { cbFamilyChange(); });
  connect(rbOld_, &QRadioButton::clicked, this, [this] { rbPartNumberClick(false); });
  connect(rbNew_, &QRadioButton::clicked, this, [this] { rbPartNumberClick(true); });
  connect(cbDevice_, &QComboBox::currentIndexChanged, this, [this] { cbDeviceChange(); });
  connect(rbKasm_, &QRadioButton::clicked, this, [this] { rgAsmClick(ToolChoice::Kasm); });
  connect(rbKora_, &QRadioButton::clicked, this, [this] { rgAsmClick(ToolChoice::Kora); });
  connect(btAssembler_, &QToolButton::clicked, this, [this] { btAssemblerClick(); });
  connect(btLinker_, &QToolButton::clicked, this, [this] { btLinkerClick(); });
  connect(btOptions_, &QPushButton::clicked, this, [this] { btOptionsClick(); });
  connect(rbInternal_, &QRadioButton::clicked, this, [this] { rbClockClick(false); });
  connect(rbExternal_, &QRadioButton::clicked, this, [this] { rbClockClick(true); });
  connect(edFreq_, &QLineEdit::textChanged, this, [this] { edFreqChange(); });
  connect(edFreq_, &QLineEdit::returnPressed, this, [this] { edFreqEnter(); });
  connect(udUp_, &QToolButton::clicked, this, [this] { stepClock(true); });
  connect(udDown_, &QToolButton::clicked, this, [this] { stepClock(false); });
  // Enter moves on: assembler name, its options, linker name, its options.
  connect(edAssembler_, &QLineEdit::returnPressed, this, [this] { edAsmOption_->setFocus(); });
  connect(edAsmOption_, &QLineEdit::returnPressed, this, [this] { edLinker_->setFocus(); });
  connect(edLinker_, &QLineEdit::returnPressed, this, [this] { edLinkOption_->setFocus(); });
  connect(edLinkOption_, &QLineEdit::returnPressed, this, [this] { edAssembler_->setFocus(); });
  connect(btOk_, &QPushButton::clicked, this, [this] { btOkClick(); });
  connect(btCancel_, &QPushButton::clicked, this, &QDialog::reject);
  // The filter turns Up and Down in the clock edit into clock steps (see eventFilter).
  edFreq_->installEventFilter(this);
}

// The project's values, or a new project's; only the clock while a session runs.
void TProjFormF::showInitial() {
  // A new project starts with the internal clock, the default clock text and KASM; storedTool_ is
  // KASM so a later switch back to KASM restores the stored link options.
  if (newProject_) {
    rbInternal_->setChecked(true);
    edFreq_->setText(Q(NewProjectForm().clockText));
    // No device is chosen yet, so the tool names come from ToolNamesFor with an empty device.
    applyToolChoice(ToolChoice::Kasm, false);
    rbKasm_->setChecked(true);
    storedTool_ = ToolChoice::Kasm;
  } else {
    fillFromProject();
  }
  // Called directly because setText emits no change signal when the text stays the same, and the
  // panel must still show the starting value.
  edFreqChange();
  const ProjectWindowsHost& h = owner_.host();
  // debugActive is optional; without it no session is assumed and every control stays editable.
  if (h.debugActive && h.debugActive()) {
    // Only the clock may change while a session runs.
    for (QWidget* w : std::initializer_list<QWidget*>{
             edProjName_, btProject_, lbSrcFile_, btSrcLib_, cbFamily_, gbPartNumber_, cbDevice_, rgAsm_,
             edAssembler_, edLinker_, edAsmOption_, edLinkOption_, btAssembler_, btLinker_, btOptions_,
             gbTargetVcc_, cbFlashDebug_, cbLowSpeed_, cbDependency_})
      w->setEnabled(false);
    // With this emulator in a session, the clock is fixed to external and neither clock button can
    // be changed.
    if (owner_.env().emulator == kEmuArdo) {
      rbExternal_->setChecked(true);
      rbInternal_->setEnabled(false);
      rbExternal_->setEnabled(false);
    }
  }
}

bool TProjFormF::newNaming() const { return rbNew_->isChecked(); }

void TProjFormF::fillFromProject() {
  // filling_ keeps the family and device handlers from firing while fields load; the family and
  // the naming are set before fillDevices because it reads both.
  filling_ = true;
  ProjectForm f = FormFromProject(owner_.project());
  edProjName_->setText(Q(f.projectName));
  setFileList(f.fileList);
  // A family not in the box gives index -1 and leaves it unselected.
  cbFamily_->setCurrentIndex(cbFamily_->findText(Q(f.family)));
  (IsNewPartNumber(f.device) ? rbNew_ : rbOld_)->setChecked(true);
  fillDevices(f.device);
  storedTool_ = f.tool;
  storedLinkOptions_ = f.linkOption;
  (f.tool == ToolChoice::Kasm ? rbKasm_ : rbKora_)->setChecked(true);
  // The tool's default names are set first and then replaced by the names saved in the project.
  applyToolChoice(f.tool, false);
  edAssembler_->setText(Q(f.asmFile));
  edLinker_->setText(Q(f.linkFile));
  edAsmOption_->setText(Q(f.asmOption));
  edLinkOption_->setText(Q(f.linkOption));
  (f.externalClock ? rbExternal_ : rbInternal_)->setChecked(true);
  edFreq_->setText(Q(f.clockText));
  (f.targetVcc == 1 ? rb33v_ : rb5v_)->setChecked(true);
  cbFlashDebug_->setChecked(f.flashDebug);
  cbLowSpeed_->setChecked(f.lowSpeedDownload);
  cbDependency_->setChecked(f.dependency);
  filling_ = false;
}

void TProjFormF::fillDevices(const std::string& select) {
  // filling_ is saved and restored, not cleared, so a call from fillFromProject leaves it set; an
  // empty select, or a name not in the list after uppercasing, leaves no device selected.
  bool was = filling_;
  filling_ = true;
  cbDevice_->clear();
  for (const std::string& d : DeviceNamesFor(owner_.env().DeviceDir(), S(cbFamily_->currentText()), newNaming()))
    cbDevice_->addItem(Q(d));
  cbDevice_->setCurrentIndex(select.empty() ? -1 : cbDevice_->findText(Q(ToUpper(select))));
  filling_ = was;
}

void TProjFormF::setFileList(const std::vector<std::string>& entries) {
  lbSrcFile_->clear();
  for (const std::string& e : entries) lbSrcFile_->addItem(Q(e));
}

std::vector<std::string> TProjFormF::fileList() const {
  std::vector<std::string> r;
  for (int i = 0; i < lbSrcFile_->count(); ++i) r.push_back(S(lbSrcFile_->item(i)->text()));
  return r;
}

ProjectForm TProjFormF::form() const {
  ProjectForm f;
  f.projectName = S(edProjName_->text());
  f.fileList = fileList();
  f.family = S(cbFamily_->currentText());
  f.device = S(cbDevice_->currentText());
  // None results only when neither tool button is checked.
  f.tool = rbKasm_->isChecked() ? ToolChoice::Kasm : rbKora_->isChecked() ? ToolChoice::Kora : ToolChoice::None;
  f.asmFile = S(edAssembler_->text());
  f.linkFile = S(edLinker_->text());
  f.asmOption = S(edAsmOption_->text());
  f.linkOption = S(edLinkOption_->text());
  f.externalClock = rbExternal_->isChecked();
  f.clockText = S(edFreq_->text());
  f.targetVcc = rb33v_->isChecked() ? 1 : 0;
  f.flashDebug = cbFlashDebug_->isChecked();
  f.lowSpeedDownload = cbLowSpeed_->isChecked();
  f.dependency = cbDependency_->isChecked();
  return f;
}

void TProjFormF::btProjectClick() {
  Prompts& p = owner_.prompts();
  const ProjectSettings& proj = owner_.project();
  std::optional<std::string> path;
  // Project > New asks for a new project's name even while one is open; only
  // View Project with a project open picks an existing file.
  if (proj.IsOpen() && !newProject_)
    path = p.openFile("Modify a Project", "Project File(*.pjt)|*.pjt", proj.ProjectDir(), BaseName(proj.projectPath));
  else  // the file of a new project does not exist yet
    path = p.saveFile("New a Project", "Project File(*.pjt)|*.pjt", owner_.env().ProjectsDir(), "Noname.pjt");
  // A cancelled or empty choice leaves the project name as it was.
  if (!path || path->empty()) return;
  std::string chosen = *path;
  // Only the base name is checked for a dot, after backslashes become slashes: "C:\a.b\demo"
  // becomes "C:\a.b\demo.pjt", while "demo.pjt" stays as it is.
  if (BaseName(ToSlashes(chosen)).find('.') == std::string::npos) chosen += ".pjt";
  edProjName_->setText(Q(chosen));
}

void TProjFormF::btSrcLibClick() {
  // Nothing opens without a project name; the Add dialog starts in the project file's directory,
  // and the list is replaced only when that dialog is accepted.
  if (Trim(S(edProjName_->text())).empty()) return;
  TAddSrcF dlg(fileList(), DirName(ToSlashes(S(edProjName_->text()))), rbKora_->isChecked(), owner_.prompts(),
               this);
  if (dlg.exec() == QDialog::Accepted) setFileList(dlg.entries());
}

void TProjFormF::cbFamilyChange() {
  if (filling_) return;
  // A new family clears the device selection, and cbDeviceChange then sets KASM's names for no
  // device.
  fillDevices("");
  cbDeviceChange();
}

void TProjFormF::rbPartNumberClick(bool toNew) {
  std::string device = S(cbDevice_->currentText());
  // A new project or an empty device has nothing to convert, so the list is just relisted in the
  // chosen naming with nothing selected.
  if (newProject_ || device.empty()) {
    // Nothing to convert: the list follows the naming.
    fillDevices("");
    cbDeviceChange();
    return;
  }
  std::optional<std::string> converted = toNew ? OldToNewPartNumber(device) : NewToOldPartNumber(device);
  fillDevices(converted.value_or(""));
  // Conversion fails when there is no counterpart or the converted name is not among the listed
  // devices; the radio button is reset before the refill because fillDevices reads the naming from
  // it.
  if (!converted || cbDevice_->currentIndex() < 0) {
    owner_.prompts().message("Error",
                             toNew ? "can not find device name, please check the file location"
                                   : "Can not convert to Old Device !!",
                             PromptIcon::Error);
    // Back to the naming the device has.
    (toNew ? rbOld_ : rbNew_)->setChecked(true);
    fillDevices(device);
  }
  cbDeviceChange();
}

void TProjFormF::cbDeviceChange() {
  if (filling_) return;
  // The program names follow the family digits of the device.
  if (rbKasm_->isChecked()) {
    ToolNames n = ToolNamesFor(ToolChoice::Kasm, S(cbDevice_->currentText()));
    edAssembler_->setText(Q(n.assembler));
    edLinker_->setText(Q(n.linker));
  }
}

void TProjFormF::applyToolChoice(ToolChoice choice, bool userChange) {
  // KASM or KORA sets fixed program names and locks the edits and browse buttons, while None
  // leaves them editable; KORA also clears and locks the link options.
  bool kasm = choice == ToolChoice::Kasm, kora = choice == ToolChoice::Kora;
  if (choice != ToolChoice::None) {
    ToolNames n = ToolNamesFor(choice, S(cbDevice_->currentText()));
    edAssembler_->setText(Q(n.assembler));
    edLinker_->setText(Q(n.linker));
  }
  edAssembler_->setEnabled(!kasm && !kora);
  edLinker_->setEnabled(!kasm && !kora);
  btAssembler_->setEnabled(!kasm && !kora);
  btLinker_->setEnabled(!kasm && !kora);
  edLinkOption_->setEnabled(!kora);
  btOptions_->setEnabled(kasm || kora);
  if (kora) edLinkOption_->clear();
  // On a user's switch the link options return only when the stored tool is chosen again, so
  // switching KASM to KORA and back restores them.
  if (userChange) {
    // The linker options belong to the stored tool.
    if (choice == storedTool_) edLinkOption_->setText(Q(storedLinkOptions_));
    else edLinkOption_->clear();
  }
}

void TProjFormF::rgAsmClick(ToolChoice choice) { applyToolChoice(choice, true); }

void TProjFormF::btAssemblerClick() {
  // The browse starts in currDrvDir; a cancel changes nothing, and a chosen file moves focus to
  // its options.
  auto path = owner_.prompts().openFile("Select a Assebler File", kProgramFilter, owner_.env().currDrvDir, "");
  if (!path) return;
  edAssembler_->setText(Q(*path));
  edAsmOption_->setFocus();
}

void TProjFormF::btLinkerClick() {
  auto path = owner_.prompts().openFile("Select a Link File", kProgramFilter, owner_.env().currDrvDir, "");
  if (!path) return;
  edLinker_->setText(Q(*path));
  edLinkOption_->setFocus();
}

void TProjFormF::btOptionsClick() {
  const ProjectWindowsHost& h = owner_.host();
  // editToolOptions edits both strings in place and is passed KORA whenever KASM is not checked;
  // without that callback the button does nothing.
  if (!h.editToolOptions) return;
  std::string a = S(edAsmOption_->text()), l = S(edLinkOption_->text());
  h.editToolOptions(rbKasm_->isChecked() ? ToolChoice::Kasm : ToolChoice::Kora, a, l);
  edAsmOption_->setText(Q(a));
  edLinkOption_->setText(Q(l));
}

void TProjFormF::rbClockClick(bool) {
  // The clock edit stays: an external clock with an empty edit is given 5 MHz on OK.
}

// The panel shows the text ClockPeriodText derives from the edit, on every change.
void TProjFormF::edFreqChange() { pnlClock_->setText(Q(ClockPeriodText(S(edFreq_->text())))); }

void TProjFormF::edFreqEnter() {
  // Text that parses is rewritten in its normal form; text that does not is left as typed, and
  // focus moves to OK either way.
  if (auto v = ClockValueMHz(S(edFreq_->text()))) edFreq_->setText(Q(ClockEditText(*v)));
  btOk_->setFocus();
}

void TProjFormF::stepClock(bool up) {
  // When StepClock returns nothing, the edit is left unchanged.
  if (auto t = StepClock(S(edFreq_->text()), up)) edFreq_->setText(Q(*t));
}

bool TProjFormF::eventFilter(QObject* o, QEvent* e) {
  if (o == edFreq_ && e->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(e);
    if (k->key() == Qt::Key_Up || k->key() == Qt::Key_Down) {
      stepClock(k->key() == Qt::Key_Up);
      // Returning true consumes the arrow key so the edit does not also handle it.
      return true;
    }
  }
  return QDialog::eventFilter(o, e);
}

void TProjFormF::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_F1) {
    // F1 opens help topic 202 for a new project and 204 for the open one.
    owner_.prompts().help(newProject_ ? 202 : 204);
    return;
  }
  QDialog::keyPressEvent(e);
}

void TProjFormF::warn(const FormCheck& c) {
  owner_.prompts().message("Warning", c.message, PromptIcon::Warning);
  // A check may carry a corrected clock text, which is shown before focus moves to the field it
  // names.
  if (c.clockText) edFreq_->setText(Q(*c.clockText));
  switch (c.focus) {
    case FormField::ProjectName: btProject_->setFocus(); break;
    case FormField::FileList: btSrcLib_->setFocus(); break;
    case FormField::Family: cbFamily_->setFocus(); break;
    case FormField::Device: cbDevice_->setFocus(); break;
    case FormField::Clock: edFreq_->setFocus(); break;
    case FormField::None: break;
  }
}

void TProjFormF::sessionOk() {
  FormCheck c = CheckSessionClock(S(edFreq_->text()));
  if (!c.ok) {
    warn(c);
    return;
  }
  ProjectSettings& p = owner_.project();
  const ProjectWindowsHost& h = owner_.host();
  // Text that does not parse falls back to the stored clock value, so it counts as unchanged; the
  // change matters only with the internal clock.
  int khz = ClockKHz(S(edFreq_->text())).value_or(p.clockValue);
  bool changed = rbInternal_->isChecked() && khz != p.clockValue;
  // The host gets the clock whether or not it changed, together with the flag.
  if (h.sendClock) h.sendClock(khz, changed);
  if (changed) {
    p.clockValue = khz;
    char text[64];
    // The value is shown in MHz with three decimals: 8000 kHz gives "CLOCK:8.000MHz".
    std::snprintf(text, sizeof text, "CLOCK:%.3fMHz", khz / 1000.0);
    if (h.setClockPanel) h.setClockPanel(text);
  }
  accept();
}

void TProjFormF::btOkClick() {
  const ProjectWindowsHost& h = owner_.host();
  if (h.debugActive && h.debugActive()) {
    sessionOk();
    return;
  }
  // A failed check warns and keeps the dialog open; a passing check may still carry a normalized
  // clock text.
  FormCheck c = CheckProjectForm(form());
  if (!c.ok) {
    warn(c);
    return;
  }
  if (c.clockText) edFreq_->setText(Q(*c.clockText));
  // form() is read again so that f carries the clock text just written to the edit.
  ProjectForm f = form();
  Prompts& prompts = owner_.prompts();
  EnvironmentSettings& env = owner_.env();
  std::string path = ProjectPathFor(f.projectName, env.ProjectsDir());
  // The old settings are copied now, before any closing, so that retargeting is judged against the
  // previous project.
  ProjectSettings old = owner_.project();
  if (newProject_) {
    if (h.saveProjectIfWanted) h.saveProjectIfWanted();
    // A new project first offers to save and then closes the current one; if the host refuses the
    // close, the dialog stays open.
    if (h.closeProject && !h.closeProject()) return;
  }
  // A new project is built from blank settings and the open one from a copy, so owner_.project()
  // is untouched until the build and the device load succeed.
  ProjectSettings next = newProject_ ? ProjectSettings{} : owner_.project();
  std::vector<std::string> open = h.openFiles ? h.openFiles() : std::vector<std::string>{};
  std::string error;
  if (!ApplyProjectForm(f, path, newProject_, open, next, &error)) {
    prompts.message("Error", "Cannot build the project:\r\n" + error, PromptIcon::Error);
    return;
  }
  // A device the debugger cannot describe: nothing is saved, the dialog stays.
  if (h.loadDevice && !h.loadDevice(next)) return;
  // A host callback may decide the system versions itself; otherwise the default determination
  // runs and each of its messages is shown as a warning.
  if (h.determineSystemVersions) {
    h.determineSystemVersions(next);
  } else {
    SystemFilePrefixes prefixes;
    ProjectMessages msgs;
    DetermineSystemVersions(env.emulator, env.SystemDir(), next, prefixes, &msgs);
    for (const ProjectMessage& m : msgs) prompts.message(m.caption.empty() ? "Warning" : m.caption, m.text, PromptIcon::Warning);
  }
  ProjectSettings& project = owner_.project();
  // The new settings take effect before saving, so a failed save keeps them in memory and leaves
  // the dialog open.
  project = std::move(next);
  if (SaveProject(project, &error) == SaveResult::kFailed ||
      SaveFileLists(project, open, &error) == SaveResult::kFailed) {
    prompts.message("Error", "Cannot save the project:\r\n" + error, PromptIcon::Error);
    return;
  }
  ProjectChange change;
  change.newProject = newProject_;
  // Retargeting means a new project or both family and device changing, ignoring case: KOR4 with
  // one device to KOR8 with another retargets, while a new device in the same family does not.
  change.retargeted = newProject_ || (!EqualsNoCase(old.family, project.family) &&
                                      !EqualsNoCase(old.device, project.device));
  change.externalClock = project.clockType == 1;
  if (h.projectChanged) h.projectChanged(change);
  // With this emulator the port is reopened at 19200.
  if (owner_.env().emulator == kEmuArdo && h.reopenPort) h.reopenPort(19200);
  // Retargeting opens a closed project window; any window already open is refreshed instead.
  if (change.retargeted && !owner_.projectWindow()) owner_.ToggleProjectWindow();
  else if (owner_.projectWindow()) owner_.RefreshProjectWindow();
  if (change.externalClock && h.setClockPanel) h.setClockPanel("External Clock");
  accept();
}

}  // namespace tarvik
