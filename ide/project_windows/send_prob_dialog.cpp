/*
 * Packs a problem report into the project's send folder. The user picks a register file (asmFlag
 * 1) or a definition file, and Create saves the project and its file lists, writes a BTS list,
 * stamps the project version, collects the report files and archives them. The status label shows
 * the outcome, and busy() disables the buttons and sets the host's busy cursor while the archive
 * is made.
 */
#include "ide/project_windows/send_prob_dialog.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "ide/workspace/paths.h"
#include "ide/workspace/problem_report.h"
#include "ide/project_windows/project_windows.h"

namespace tarvik {

TSendProbF::TSendProbF(ProjectWindows& owner, QWidget* parent) : QDialog(parent), owner_(owner) {
  setObjectName("SendProbF");
  setWindowTitle("Sending problem");
  const ProjectSettings& p = owner.project();
  const EnvironmentSettings& env = owner.env();
  // asmFlag 1 means REG files from regDrvDir; any other value means DEF files from defDrvDir, each
  // named after the device.
  bool reg = p.asmFlag == 1;
  lbSelect_ = new QLabel(reg ? "&Select REG file :" : "&Select DEF file :", this);
  lbSelect_->setObjectName("lbSelect");
  edFile_ = new QLineEdit(this);
  edFile_->setObjectName("edFile");
  lbSelect_->setBuddy(edFile_);
  edFile_->setText(QString::fromStdString(
      reg ? JoinPath(env.regDrvDir, p.device + ".reg") : JoinPath(env.defDrvDir, p.device + ".Def")));
  auto button = [this](const char* name, const char* text) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(name);
    // With autoDefault off, Enter in the file field does not press a button.
    b->setAutoDefault(false);
    return b;
  };
  btBrowse_ = button("btBrowse", "&Browse...");
  btCreate_ = button("btCreate", "Create");
  btClose_ = button("btClose", "&Close");
  lbStatus_ = new QLabel(this);
  lbStatus_->setObjectName("lbStatus");
  // Plain text, so error text containing markup characters shows as written.
  lbStatus_->setTextFormat(Qt::PlainText);
  lbStatus_->setWordWrap(true);
  lbStatus_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* g = new QGridLayout(this);
  g->addWidget(lbSelect_, 0, 0, 1, 3);
  g->addWidget(edFile_, 1, 0, 1, 2);
  g->addWidget(btBrowse_, 1, 2);
  g->addWidget(lbStatus_, 2, 0, 1, 3);
  g->addWidget(btCreate_, 3, 1);
  g->addWidget(btClose_, 3, 2);
  connect(btBrowse_, &QPushButton::clicked, this, [this] { btBrowseClick(); });
  connect(btCreate_, &QPushButton::clicked, this, [this] { btCreateClick(); });
  connect(btClose_, &QPushButton::clicked, this, &QDialog::reject);
}

std::string TSendProbF::status() const { return lbStatus_->text().toStdString(); }

void TSendProbF::btBrowseClick() {
  bool reg = owner_.project().asmFlag == 1;
  std::string dir = JoinPath(owner_.env().InstallRoot(), reg ? "include/reg" : "include/def");
  auto path = owner_.prompts().openFile(reg ? "Select REG file" : "Select DEF file",
                                        reg ? "Reg file(*.reg)|*.reg" : "Def file(*.def)|*.def", dir, "");
  // Cancelling the file prompt leaves the field unchanged.
  if (!path) return;
  edFile_->setText(QString::fromStdString(*path));
  btCreate_->setFocus();
}

void TSendProbF::busy(bool on) {
  for (QPushButton* b : {btBrowse_, btCreate_, btClose_}) b->setEnabled(!on);
  if (owner_.host().setBusyCursor) owner_.host().setBusyCursor(on);
}

bool TSendProbF::btCreateClick() {
  ProjectSettings& p = owner_.project();
  EnvironmentSettings& env = owner_.env();
  Prompts& prompts = owner_.prompts();
  // A closed project returns false without any message.
  if (!p.IsOpen()) return false;
  PromptAnswer a = prompts.message(kSendQuestionCaption, kSendQuestionText, PromptIcon::Warning,
                                   PromptButtons::YesNo);
  std::string chosen = ToSlashes(edFile_->text().toStdString());
  // A bare file name without a directory part is refused.
  if (DirName(chosen).empty()) {
    prompts.message("Warning", "Need path...", PromptIcon::Warning);
    return false;
  }
  std::string send = JoinPath(p.ProjectDir(), kSendFolder);
  // Failures before busy() leave the buttons enabled.
  if (!MakeDirs(send)) {
    lbStatus_->setText(QString::fromStdString("Not sent: cannot create " + send));
    return false;
  }
  std::string error;
  std::vector<std::string> open = owner_.host().openFiles ? owner_.host().openFiles() : std::vector<std::string>{};
  // Saving first makes the archive hold the current project; only kFailed stops the report.
  if (SaveProject(p, &error) == SaveResult::kFailed || SaveFileLists(p, open, &error) == SaveResult::kFailed) {
    lbStatus_->setText(QString::fromStdString("Not sent: " + error));
    return false;
  }
  busy(true);
  lbStatus_->setText("Creatting...");
  QApplication::processEvents();

  ArchiveResult result;
  ProblemFileList list;
  std::string bts = JoinPath(send, kBtsListFile);
  std::vector<BtsListEntry> flags = owner_.host().btsFlags ? owner_.host().btsFlags() : std::vector<BtsListEntry>{};
  // When the BTS list or the version stamp fails, no archive is made and the error goes into the
  // status.
  if (!WriteBtsList(bts, flags, &error) || !StampProjectVersion(p.projectPath, &error)) {
    result.error = error;
  } else {
    ProblemReportSources src;
    src.project = &p;
    // Only a Yes answer includes the project files; any other answer leaves them out.
    src.projectFiles = a == PromptAnswer::Yes;
    src.btsList = bts;
    src.envFile = env.envFile;
    src.chosenFile = chosen;
    src.deviceDir = env.DeviceDir();
    src.binDir = env.currDrvDir;
    src.systemDir = env.SystemDir();
    list = ProblemReportFiles(src);
    result = CreateProblemArchive(send, ProblemArchiveName(p.projectPath), list.files);
  }
  // The status combines the archive result with the files that could not be found; busy(false)
  // runs on both branches.
  lbStatus_->setText(QString::fromStdString(ProblemReportStatus(result, list.missing)));
  busy(false);
  return result.ok;
}

}  // namespace tarvik
