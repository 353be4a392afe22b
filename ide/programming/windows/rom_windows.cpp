/*
 * Builds three modal dialogs that gather widget values into a form struct and hand the work to
 * free functions. TRomGenF runs ROM code generation through a ProgramRunner, TSrcCnvF runs source
 * conversion, and TRosFpgaF chooses EOS and EID versions and writes them into the project. Each
 * starts from a form returned by an OnShow function (or, for conversion, from empty fields).
 * Before acting, each copies the widgets back into the form and then shows the outcome in its
 * status text. Long runs sit inside a BusyScope, which disables the buttons and shows the wait
 * cursor until the scope ends.
 */
#include "ide/programming/windows/rom_windows.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "ide/workspace/paths.h"
#include "ide/workspace/project.h"
#include "ide/prompts/prompts.h"

namespace tarvik {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

template <class W>
W* Named(W* w, const char* name) {
  w->setObjectName(name);
  return w;
}

// Auto-default is off so a focused button does not become the Enter target; each dialog marks its
// OK as the only default.
QPushButton* Button(QWidget* parent, const char* name, const char* text) {
  auto* b = Named(new QPushButton(text, parent), name);
  b->setAutoDefault(false);
  return b;
}

// Panels are sunken labels for status text. Plain text format keeps file names or tool messages
// from being read as rich text.
QLabel* Panel(QWidget* parent, const char* name) {
  auto* l = Named(new QLabel(parent), name);
  l->setFrameShape(QFrame::StyledPanel);
  l->setFrameShadow(QFrame::Sunken);
  l->setTextFormat(Qt::PlainText);
  l->setMinimumHeight(20);
  return l;
}

// Buttons off and the hourglass on for the length of a run.
class BusyScope {
 public:
  // Processing pending non-input events lets the disabled buttons and wait cursor paint before the
  // blocking run starts, without delivering clicks queued meanwhile. The destructor undoes both,
  // so they are restored even if the run throws.
  explicit BusyScope(std::initializer_list<QWidget*> widgets) : widgets_(widgets) {
    for (QWidget* w : widgets_) w->setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
  ~BusyScope() {
    QApplication::restoreOverrideCursor();
    for (QWidget* w : widgets_) w->setEnabled(true);
  }

 private:
  std::vector<QWidget*> widgets_;
};

}  // namespace

// ---------------------------------------------------------------- TRomGenF

TRomGenF::TRomGenF(Prompts& prompts, ProgramRunner& runner, const ProjectSettings& project,
                   std::string deviceDir, std::string romcast, std::string appTitle,
                   QWidget* parent)
    : HelpDialog(parent),
      prompts_(prompts),
      runner_(runner),
      deviceDir_(std::move(deviceDir)),
      romcast_(std::move(romcast)),
      appTitle_(std::move(appTitle)) {
  setObjectName("TRomGenF");
  setWindowTitle("Rom code generation");
  // The form carries the naming choice, the device list with its selected index, the file and the
  // options; every widget below starts from it.
  form_ = RomGenOnShow(deviceDir_, project);

  auto* naming = Named(new QGroupBox("Part number", this), "gbPartNo");
  rbOld = Named(new QRadioButton("Old", naming), "rbOld");
  rbNew = Named(new QRadioButton("New", naming), "rbNew");
  auto* nl = new QHBoxLayout(naming);
  nl->addWidget(rbOld);
  nl->addWidget(rbNew);
  (form_.newNaming ? rbNew : rbOld)->setChecked(true);

  cbDevice = Named(new QComboBox(this), "cbDevice");
  edFile = Named(new QLineEdit(Q(form_.file), this), "edFile");
  edOption = Named(new QLineEdit(Q(form_.options), this), "edOption");
  btBrowse = Button(this, "btBrowse", "Browse");
  btOK = Button(this, "btOK", "&OK");
  btCancel = Button(this, "btCancel", "&Cancel");
  btOK->setDefault(true);
  panels[0] = Panel(this, "pnlStatus0");
  panels[1] = Panel(this, "pnlStatus1");

  auto* g = new QGridLayout(this);
  g->addWidget(naming, 0, 0, 1, 3);
  g->addWidget(new QLabel("Device :", this), 1, 0);
  g->addWidget(cbDevice, 1, 1, 1, 2);
  g->addWidget(new QLabel("File :", this), 2, 0);
  g->addWidget(edFile, 2, 1);
  g->addWidget(btBrowse, 2, 2);
  g->addWidget(new QLabel("Option :", this), 3, 0);
  g->addWidget(edOption, 3, 1, 1, 2);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btOK);
  buttons->addWidget(btCancel);
  g->addLayout(buttons, 4, 0, 1, 3);
  auto* bar = new QHBoxLayout;
  bar->addWidget(panels[0], 1);
  bar->addWidget(panels[1], 1);
  g->addLayout(bar, 5, 0, 1, 3);
  fillDevices();

  // toggled fires on rbNew both when it turns on and when it turns off, so this one connection
  // covers both choices: on means new naming.
  connect(rbNew, &QRadioButton::toggled, this, [this](bool on) { SetNaming(on); });
  connect(btBrowse, &QPushButton::clicked, this, [this] { Browse(); });
  connect(btOK, &QPushButton::clicked, this, [this] { Ok(); });
  connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
  resize(420, sizeHint().height());
}

void TRomGenF::fillDevices() {
  // Blocked so clearing and refilling the list emits no index-change signals.
  QSignalBlocker block(cbDevice);
  cbDevice->clear();
  for (const std::string& d : form_.devices) cbDevice->addItem(Q(d));
  cbDevice->setCurrentIndex(form_.selected);
}

void TRomGenF::takeFields() {
  form_.selected = cbDevice->currentIndex();
  form_.file = S(edFile->text());
  form_.options = S(edOption->text());
}

void TRomGenF::SetNaming(bool newNaming) {
  // Fields are taken first so the current selection and edits are in the form when
  // RomGenSwitchNaming works on it; fillDevices afterwards shows the form's devices and selection.
  takeFields();
  RomGenSwitchNaming(form_, newNaming, deviceDir_);
  {
    // Setting both buttons with signals blocked keeps toggled from calling SetNaming again.
    QSignalBlocker b1(rbOld), b2(rbNew);
    rbNew->setChecked(newNaming);
    rbOld->setChecked(!newNaming);
  }
  fillDevices();
}

void TRomGenF::Browse() {
  // The filter uses description|pattern pairs. The file dialog opens in the current file's folder
  // with its name preselected, and an empty result leaves the edit unchanged.
  auto path = prompts_.openFile("Open", "Source file(*.hex)|*.hex|All file(*.*)|*.*",
                                DirName(S(edFile->text())), BaseName(S(edFile->text())));
  if (path) edFile->setText(Q(*path));
}

void TRomGenF::Ok() {
  takeFields();
  // An empty file name does nothing: no status change and no run. A name with no existing file
  // still goes to GenerateRomCode, only without the progress text.
  if (form_.file.empty()) return;
  if (FileExists(form_.file)) {
    panels[0]->setText("Generatting...");
    panels[1]->clear();
  }
  {
    BusyScope busy({btOK, btCancel, btBrowse});
    result_ = GenerateRomCode(romcast_, form_, runner_, prompts_, appTitle_);
  }
  // Any other outcome leaves both panels showing what they showed before the run.
  if (result_.outcome == RomGenResult::Outcome::Generated ||
      result_.outcome == RomGenResult::Outcome::Failed) {
    panels[0]->setText(Q(result_.panel0));
    panels[1]->setText(Q(result_.panel1));
  }
}

// ---------------------------------------------------------------- TSrcCnvF

TSrcCnvF::TSrcCnvF(Prompts& prompts, ProgramRunner& runner, std::string binDir, QWidget* parent)
    : HelpDialog(parent), prompts_(prompts), runner_(runner), binDir_(std::move(binDir)) {
  setObjectName("TSrcCnvF");
  setWindowTitle("Source conversion");
  auto* title = Named(new QLabel("Convert KORA to KASM", this), "lbTitle");
  QFont f = title->font();
  f.setBold(true);
  title->setFont(f);
  edFile = Named(new QLineEdit(this), "edFile");
  btBrowse = Button(this, "btBrowse", "Browse");
  auto* group = Named(new QGroupBox("Case Change Option", this), "rgCase");
  rbCase[0] = Named(new QRadioButton("Do &not change case", group), "rbNoChange");
  rbCase[1] = Named(new QRadioButton("Change Lowercase to &Uppercase", group), "rbUpper");
  rbCase[2] = Named(new QRadioButton("Change Uppercase to &Lowercase", group), "rbLower");
  rbCase[0]->setChecked(true);
  auto* gl = new QVBoxLayout(group);
  for (QRadioButton* r : rbCase) gl->addWidget(r);
  btOK = Button(this, "btOK", "OK");
  btCancel = Button(this, "btCancel", "Cancel");
  btOK->setDefault(true);
  status = Panel(this, "StatusBar1");

  auto* g = new QGridLayout(this);
  g->addWidget(title, 0, 0, 1, 3);
  g->addWidget(new QLabel("KORA Source File :", this), 1, 0);
  g->addWidget(edFile, 1, 1);
  g->addWidget(btBrowse, 1, 2);
  g->addWidget(group, 2, 0, 1, 3);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btOK);
  buttons->addWidget(btCancel);
  g->addLayout(buttons, 3, 0, 1, 3);
  g->addWidget(status, 4, 0, 1, 3);

  connect(btBrowse, &QPushButton::clicked, this, [this] { Browse(); });
  connect(btOK, &QPushButton::clicked, this, [this] { Ok(); });
  connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
  resize(440, sizeHint().height());
}

void TSrcCnvF::Browse() {
  auto path = prompts_.openFile(
      "Open", "Source file(*.src)|*.src|Source file(*.asm)|*.asm|All file(*.*)|*.*",
      DirName(S(edFile->text())), BaseName(S(edFile->text())));
  if (!path) return;
  // For example, picking /work/prog gives /work/prog.src, while /work/prog.asm stays as it is.
  // Only the base name is checked, so a dot in a folder name does not count.
  std::string p = *path;
  // The default extension of the file dialog.
  if (BaseName(p).find('.') == std::string::npos) p += ".src";
  edFile->setText(Q(p));
}

void TSrcCnvF::Ok() {
  const std::string file = S(edFile->text().trimmed());
  // Keep is the fallback when neither case-changing button is checked; the first button starts
  // checked.
  CaseOption option = rbCase[1]->isChecked()   ? CaseOption::ToUpper
                      : rbCase[2]->isChecked() ? CaseOption::ToLower
                                               : CaseOption::Keep;
  // The progress text is painted before the run only for an existing file; empty or missing names
  // still go to ConvertSource.
  if (!file.empty() && FileExists(file)) {
    status->setText("Convertting...");
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
  {
    BusyScope busy({btOK, btCancel, btBrowse});
    result_ = ConvertSource(FindConverter(binDir_), file, option, runner_, prompts_);
  }
  // Nothing and MissingInput leave the status as it was; every other outcome shows the result's
  // status text.
  if (result_.outcome != ConversionResult::Outcome::Nothing &&
      result_.outcome != ConversionResult::Outcome::MissingInput)
    status->setText(Q(result_.status));
}

// ---------------------------------------------------------------- TRosFpgaF

TRosFpgaF::TRosFpgaF(int model, const std::string& systemDir, ProjectSettings& project,
                     const SystemFilePrefixes& prefixes, QWidget* parent)
    : HelpDialog(parent), project_(project) {
  setObjectName("TRosFpgaF");
  setWindowTitle("EOS/EID Version set");
  form_ = SystemVersionsOnShow(model, systemDir, project, prefixes);

  // Builds one group with New on its own row and Select beside its version list. The radio buttons
  // get object names afterwards, since the helper names only the group and the list.
  auto group = [this](const char* name, const char* title, QRadioButton*& rbNew,
                      const char* newText, QRadioButton*& rbSelect, const char* selectText,
                      QComboBox*& list, const char* listName) {
    auto* gb = Named(new QGroupBox(title, this), name);
    rbNew = new QRadioButton(newText, gb);
    rbSelect = new QRadioButton(selectText, gb);
    list = Named(new QComboBox(gb), listName);
    auto* l = new QGridLayout(gb);
    l->addWidget(rbNew, 0, 0);
    l->addWidget(rbSelect, 1, 0);
    l->addWidget(list, 1, 1);
    return gb;
  };
  auto* eos = group("gbEos", "EOS", rbEosNew, "&New", rbEosSelect, "&Select", cbRos, "cbRos");
  auto* eid = group("gbEid", "EID", rbEidNew, "Ne&w", rbEidSelect, "Selec&t", cbFpga, "cbFpga");
  rbEosNew->setObjectName("rbEosNew");
  rbEosSelect->setObjectName("rbEosSelect");
  rbEidNew->setObjectName("rbEidNew");
  rbEidSelect->setObjectName("rbEidSelect");
  for (const std::string& v : form_.eosVersions) cbRos->addItem(Q(v));
  for (const std::string& v : form_.eidVersions) cbFpga->addItem(Q(v));
  // The list shows the project's version even when no file of it is left.
  auto showText = [](QComboBox* cb, const std::string& text) {
    int i = cb->findText(Q(text));
    if (i < 0) {
      cb->insertItem(0, Q(text));
      i = 0;
    }
    cb->setCurrentIndex(i);
  };
  // For example, if the project's version text matches no listed file, it is inserted at index 0
  // and selected, so Ok writes that same text back unless the user changes it.
  showText(cbRos, form_.eosText);
  showText(cbFpga, form_.eidText);
  (form_.eosSelect ? rbEosSelect : rbEosNew)->setChecked(true);
  (form_.eidSelect ? rbEidSelect : rbEidNew)->setChecked(true);
  // A list is usable only while its Select button is on; chooseNew and chooseSelect keep that rule
  // when the user clicks.
  cbRos->setEnabled(form_.eosSelect);
  cbFpga->setEnabled(form_.eidSelect);

  btOK = Button(this, "btOK", "&OK");
  btCancel = Button(this, "btCancel", "&Cancel");
  btOK->setDefault(true);
  auto* g = new QGridLayout(this);
  g->addWidget(eos, 0, 0);
  g->addWidget(eid, 0, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btOK);
  buttons->addWidget(btCancel);
  g->addLayout(buttons, 1, 0, 1, 2);

  // Unlike toggled, clicked fires only on user action, so the setChecked calls above do not run
  // these handlers.
  connect(rbEosNew, &QRadioButton::clicked, this, [this] { chooseNew(true); });
  connect(rbEidNew, &QRadioButton::clicked, this, [this] { chooseNew(false); });
  connect(rbEosSelect, &QRadioButton::clicked, this, [this] { chooseSelect(true); });
  connect(rbEidSelect, &QRadioButton::clicked, this, [this] { chooseSelect(false); });
  connect(btOK, &QPushButton::clicked, this, [this] { Ok(); });
  connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TRosFpgaF::chooseNew(bool eos) {
  QComboBox* cb = eos ? cbRos : cbFpga;
  // SystemVersionsChooseNew sets the form's text for the new choice. The list moves to that text
  // only when it contains it; otherwise it stays where it was.
  SystemVersionsChooseNew(form_, eos);
  int i = cb->findText(Q(eos ? form_.eosText : form_.eidText));
  if (i >= 0) cb->setCurrentIndex(i);
  cb->setEnabled(false);
}

void TRosFpgaF::chooseSelect(bool eos) { (eos ? cbRos : cbFpga)->setEnabled(true); }

void TRosFpgaF::takeFields() {
  // Both lists' current texts are taken whether or not their Select button is on; the select flags
  // go along with them to SystemVersionsApply.
  form_.eosSelect = rbEosSelect->isChecked();
  form_.eidSelect = rbEidSelect->isChecked();
  form_.eosText = S(cbRos->currentText());
  form_.eidText = S(cbFpga->currentText());
}

void TRosFpgaF::Ok() {
  takeFields();
  // Accepting is what lets ShowSystemVersions call projectChanged. Cancel rejects without calling
  // SystemVersionsApply.
  SystemVersionsApply(form_, project_);
  accept();
}

}  // namespace tarvik
