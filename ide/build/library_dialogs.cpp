/*
 * Qt dialogs that compile library modules and build libraries. Each tool runs synchronously
 * through BuildController::RunTool, and problems are reported through Prompts. TMakeObjF writes
 * the chosen sources to an ObjFiles list, runs korasm and gathers each source's message file into
 * its result list. TMakeLibF gathers the library path, an option, objects and modules, plans klib
 * runs with PlanLibraryRuns, runs them in order, joins their result files and shows the joined
 * lines in TBuildResultF; it clears its lists only when that dialog is accepted. TModuleDlgF shows
 * the rows parsed from klib -l, either to pick module names or only to view them.
 */
#include "ide/build/library_dialogs.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>

#include "ide/build/build_controller.h"
#include "ide/build/library_build.h"
#include "ide/workspace/paths.h"
#include "ide/workspace/project.h"
#include "ide/prompts/prompts.h"

namespace tarvik {

namespace {

// Q and S both use the local 8-bit encoding, so a name shown through Q reads back through S as the
// same bytes.
QString Q(const std::string& s) { return QString::fromLocal8Bit(s.data(), static_cast<int>(s.size())); }
std::string S(const QString& s) { return s.toLocal8Bit().toStdString(); }

// Returns the widget, so creating and naming it fit in one expression.
template <class W>
W* Named(W* w, const char* name) {
  w->setObjectName(name);
  return w;
}

std::vector<std::string> Items(const QListWidget* l) {
  std::vector<std::string> out;
  for (int i = 0; i < l->count(); ++i) out.push_back(S(l->item(i)->text()));
  return out;
}

// The check is exact and case-sensitive, so "A.o" and "a.o" are both kept. Repeats within items
// are skipped too, because each added item is seen by the next lookup.
void AddUnique(QListWidget* l, const std::vector<std::string>& items) {
  for (const auto& it : items)
    if (l->findItems(Q(it), Qt::MatchFixedString | Qt::MatchCaseSensitive).isEmpty()) l->addItem(Q(it));
}

// Deleting a QListWidgetItem also removes it from its list.
void DeleteSelected(QListWidget* l) {
  for (QListWidgetItem* it : l->selectedItems()) delete it;
}

// A file dialog answer may carry several names, one per line.
std::vector<std::string> Paths(const std::optional<std::string>& answer) {
  // A missing answer gives no paths; empty lines are dropped. Example: "a\nb\n" gives {"a", "b"}.
  std::vector<std::string> out;
  if (!answer) return out;
  size_t pos = 0;
  // Running while pos ≤ size takes a last name that has no newline. When pos reaches size, the
  // empty piece is dropped and pos passes the end.
  while (pos <= answer->size()) {
    size_t nl = answer->find('\n', pos);
    if (nl == std::string::npos) nl = answer->size();
    std::string p = answer->substr(pos, nl - pos);
    if (!p.empty()) out.push_back(p);
    pos = nl + 1;
  }
  return out;
}

// Both listModules and buildLibrary warn with this when klib cannot be started.
const char* kKlibMissing = "Cannot find \"klib\"...";

}  // namespace

// ---- Compile Library Modules

TMakeObjF::TMakeObjF(BuildController& build, const ProjectSettings& project, Prompts& prompts,
                     QWidget* parent)
    : QDialog(parent), build_(build), project_(project), prompts_(prompts) {
  setObjectName("TMakeObjF");
  setWindowTitle("Compile Library Modules");
  auto* layout = new QGridLayout(this);
  modules_ = Named(new QListWidget, "lbModules");
  // Extended selection lets Delete remove several modules at once.
  modules_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  results_ = Named(new QListWidget, "lbResult");
  core_ = Named(new QComboBox, "cbCore");
  core_->addItems({"57", "86", "88"});
  // The core is preselected from the project's device name.
  core_->setCurrentText(Q(LibraryCoreForDevice(project.device)));
  auto* add = Named(new QPushButton("&Module List Add"), "btModuleAdd");
  auto* del = Named(new QPushButton("Delete"), "btDelete");
  compile_ = Named(new QPushButton("Com&pile"), "btCompile");
  close_ = Named(new QPushButton("&Close"), "btClose");
  layout->addWidget(modules_, 0, 0, 4, 1);
  layout->addWidget(add, 0, 1);
  layout->addWidget(del, 1, 1);
  layout->addWidget(core_, 2, 1);
  layout->addWidget(results_, 4, 0, 1, 2);
  layout->addWidget(compile_, 5, 0);
  layout->addWidget(close_, 5, 1);
  connect(add, &QPushButton::clicked, this, [this] {
    // The open dialog may return several files at once; they start in the project directory.
    addModules(Paths(prompts_.openFile(
        "Module List Add", "Source file(*.src)|*.src|Source file(*.asm)|*.asm|All file(*.*)|*.*",
        project_.ProjectDir(), "")));
  });
  connect(del, &QPushButton::clicked, this, [this] { DeleteSelected(modules_); });
  connect(compile_, &QPushButton::clicked, this, &TMakeObjF::compile);
  connect(close_, &QPushButton::clicked, this, &QDialog::reject);
}

void TMakeObjF::addModules(const std::vector<std::string>& paths) { AddUnique(modules_, paths); }

std::vector<std::string> TMakeObjF::results() const { return Items(results_); }

void TMakeObjF::compile() {
  const std::vector<std::string> sources = Items(modules_);
  // With no sources, nothing is written or run.
  if (sources.empty()) return;
  // ObjFiles is written into the directory korasm runs in: the project's directory when a project
  // is open, else the first source's directory.
  const std::string dir = project_.IsOpen() ? project_.ProjectDir() : DirName(ToSlashes(sources[0]));
  std::string err;
  // A failed write stops before any button is disabled.
  if (!WriteLinesFile(JoinPath(dir, "ObjFiles"), sources, &err)) {
    prompts_.message("Error", err, PromptIcon::Error);
    return;
  }
  // The buttons stay disabled through the synchronous run. No return follows this point, so they
  // are always enabled again.
  compile_->setEnabled(false);
  close_->setEnabled(false);
  results_->clear();
  results_->addItem("Compile...");
  std::string output;
  ToolResult r = build_.RunTool(CompileModulesCommand(build_.binDir(), S(core_->currentText())), dir, &output);
  // Only a failed start is shown as an error; other failures still gather the message files below.
  if (r.kind == ToolResult::Kind::FailedToStart) {
    prompts_.message("Error", "Compile error", PromptIcon::Error);
  } else {
    for (const auto& src : sources) {
      std::vector<std::string> lines;
      // A source whose message file cannot be read adds nothing.
      if (ReadLinesFile(ModuleMessageFile(src), &lines))
        for (const auto& l : lines) results_->addItem(Q(l));
    }
    // korasm stops at the first source that fails; say so rather than leave it unnoticed.
    if (!r.ok()) results_->addItem(Q("Compile failed: korasm ended with status " + std::to_string(r.exitCode) + "."));
  }
  compile_->setEnabled(true);
  close_->setEnabled(true);
}

// ---- module selection and result

TModuleDlgF::TModuleDlgF(const std::vector<std::array<std::string, 5>>& rows, bool viewOnly,
                         QWidget* parent)
    : QDialog(parent) {
  setObjectName("TModuleDlgF");
  setWindowTitle(viewOnly ? "View modules" : "Select modules");
  list_ = Named(new QTreeWidget, "lvModules");
  list_->setHeaderLabels({"OBJECT SOURCE", "MODULE  NAME", "SIZE", "DATE", "TIME"});
  list_->setRootIsDecorated(false);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // The columns are filled in the order of ParseModuleList's rows.
  for (const auto& r : rows) new QTreeWidgetItem(list_, {Q(r[0]), Q(r[1]), Q(r[2]), Q(r[3]), Q(r[4])});
  // In view mode there is only Close, which rejects.
  auto* buttons = new QDialogButtonBox(viewOnly ? QDialogButtonBox::Close
                                                : QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list_);
  layout->addWidget(buttons);
}

std::vector<std::string> TModuleDlgF::selectedModules() const {
  std::vector<std::string> out;
  for (int i = 0; i < list_->topLevelItemCount(); ++i)
    if (list_->topLevelItem(i)->isSelected()) out.push_back(S(list_->topLevelItem(i)->text(1)));
  return out;
}

TBuildResultF::TBuildResultF(const std::vector<std::string>& lines, QWidget* parent)
    : QDialog(parent), hasError_(LibraryResultHasError(lines)) {
  setObjectName("TBuildResultF");
  setWindowTitle("Build result");
  auto* list = Named(new QListWidget, "lbResult");
  for (const auto& l : lines) list->addItem(Q(l));
  auto* ok = Named(new QPushButton("OK"), "btOK");
  connect(ok, &QPushButton::clicked, this, &TBuildResultF::okClicked);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list);
  layout->addWidget(ok);
}

void TBuildResultF::okClicked() {
  // Rejecting on an error tells TMakeLibF to keep its object and module lists.
  if (hasError_) reject();
  else accept();
}

// ---- Build Libraries

TMakeLibF::TMakeLibF(BuildController& build, Prompts& prompts, QWidget* parent)
    : QDialog(parent), build_(build), prompts_(prompts) {
  setObjectName("TMakeLibF");
  setWindowTitle("Build Libraries");
  auto* layout = new QGridLayout(this);
  lib_ = Named(new QLineEdit, "edLib");
  auto* libBtn = Named(new QPushButton("&Lib file"), "btLib");
  layout->addWidget(lib_, 0, 0);
  layout->addWidget(libBtn, 0, 1);

  auto* group = Named(new QGroupBox("Option"), "rgOption");
  auto* gl = new QHBoxLayout(group);
  // The button order must follow LibraryOption (Add, New, Delete, Replace), because buildLibrary
  // casts option()'s index to that enum.
  const char* names[] = {"&Add", "&New", "&Delete", "&Replace"};
  for (int i = 0; i < 4; ++i) {
    options_[i] = new QRadioButton(names[i]);
    gl->addWidget(options_[i]);
  }
  // Add is the default option.
  options_[0]->setChecked(true);
  layout->addWidget(group, 1, 0, 1, 2);

  objects_ = Named(new QListWidget, "lbObjects");
  objects_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  modules_ = Named(new QListWidget, "lbModules");
  modules_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  auto* objAdd = Named(new QPushButton("&Object List Add"), "btObjectAdd");
  auto* objDel = Named(new QPushButton("&Delete"), "btObjectDelete");
  moduleAdd_ = Named(new QPushButton("&Module List Add"), "btModuleAdd");
  auto* modDel = Named(new QPushButton("Delete"), "btModuleDelete");
  layout->addWidget(objects_, 2, 0);
  auto* ob = new QVBoxLayout;
  ob->addWidget(objAdd);
  ob->addWidget(objDel);
  layout->addLayout(ob, 2, 1);
  layout->addWidget(modules_, 3, 0);
  auto* mb = new QVBoxLayout;
  mb->addWidget(moduleAdd_);
  mb->addWidget(modDel);
  layout->addLayout(mb, 3, 1);

  build_btn_ = Named(new QPushButton("&Build"), "btBuild");
  view_ = Named(new QPushButton("&View list"), "btView");
  auto* close = Named(new QPushButton("&Close"), "btClose");
  auto* bl = new QHBoxLayout;
  bl->addWidget(build_btn_);
  bl->addWidget(view_);
  bl->addWidget(close);
  layout->addLayout(bl, 4, 0, 1, 2);
  // Build and View stay disabled until setLibrary runs; typing a path into lib_ does not enable
  // them.
  build_btn_->setEnabled(false);
  view_->setEnabled(false);

  // Only Replace (index 3) uses the module list.
  auto replaceOnly = [this] {
    bool rep = option() == 3;
    modules_->setEnabled(rep);
    moduleAdd_->setEnabled(rep);
  };
  // toggled fires for the button being unchecked as well as the one checked; recomputing each time
  // gives the same result.
  for (auto* r : options_) connect(r, &QRadioButton::toggled, this, replaceOnly);
  replaceOnly();

  connect(libBtn, &QPushButton::clicked, this, [this] {
    // Cancelling the file dialog leaves the library unchanged.
    if (auto p = prompts_.openFile("Lib file", "Library file(*.lib)|*.lib", "", S(lib_->text())))
      setLibrary(*p);
  });
  connect(objAdd, &QPushButton::clicked, this, [this] {
    // For Delete (index 2), the objects are module names picked from the library's own list, not
    // files.
    if (option() == 2) {
      std::vector<std::array<std::string, 5>> rows;
      if (!listModules(&rows)) return;
      TModuleDlgF d(rows, false, this);
      if (d.exec() == QDialog::Accepted) addObjects(d.selectedModules());
    } else {
      addObjects(Paths(prompts_.openFile("Object List Add", "Object files(*.o)|*.o|All file(*.*)|*.*", "", "")));
    }
  });
  connect(moduleAdd_, &QPushButton::clicked, this, [this] {
    std::vector<std::array<std::string, 5>> rows;
    if (!listModules(&rows)) return;
    TModuleDlgF d(rows, false, this);
    if (d.exec() == QDialog::Accepted) addModules(d.selectedModules());
  });
  connect(objDel, &QPushButton::clicked, this, [this] { DeleteSelected(objects_); });
  connect(modDel, &QPushButton::clicked, this, [this] { DeleteSelected(modules_); });
  connect(build_btn_, &QPushButton::clicked, this, [this] { buildLibrary(); });
  connect(view_, &QPushButton::clicked, this, [this] {
    std::vector<std::array<std::string, 5>> rows;
    if (!listModules(&rows)) return;
    TModuleDlgF d(rows, true, this);
    d.exec();
  });
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
}

int TMakeLibF::option() const {
  for (int i = 0; i < 4; ++i)
    if (options_[i]->isChecked()) return i;
  // With no button checked, Add (0) is reported.
  return 0;
}

void TMakeLibF::setLibrary(const std::string& path) {
  lib_->setText(Q(path));
  build_btn_->setEnabled(true);
  view_->setEnabled(true);
}

// An index out of range is clamped to the nearest option.
void TMakeLibF::setOption(int o) { options_[std::clamp(o, 0, 3)]->setChecked(true); }
void TMakeLibF::addObjects(const std::vector<std::string>& items) { AddUnique(objects_, items); }
void TMakeLibF::addModules(const std::vector<std::string>& items) { AddUnique(modules_, items); }
std::vector<std::string> TMakeLibF::objects() const { return Items(objects_); }
std::vector<std::string> TMakeLibF::modules() const { return Items(modules_); }

bool TMakeLibF::listModules(std::vector<std::array<std::string, 5>>* rows) {
  const std::string lib = ToSlashes(S(lib_->text()));
  if (lib.empty() || !FileExists(lib)) {
    prompts_.message("Warning", "Cannot find library file...", PromptIcon::Warning);
    return false;
  }
  // klib -l runs in the library's directory and writes the module list file that is read below.
  ToolResult r = build_.RunTool(ModuleListCommand(build_.binDir(), lib), DirName(lib), nullptr);
  if (r.kind == ToolResult::Kind::FailedToStart) {
    prompts_.message("Warning", kKlibMissing, PromptIcon::Warning);
    return false;
  }
  std::vector<std::string> lines;
  // A list file that cannot be read leaves rows empty, but true is still returned, so an empty
  // module dialog opens.
  ReadLinesFile(LibraryModuleListFile(lib), &lines);
  *rows = ParseModuleList(lines);
  return true;
}

bool TMakeLibF::buildLibrary() {
  const std::vector<std::string> objs = objects();
  if (objs.empty()) return false;
  const std::string lib = ToSlashes(S(lib_->text()));
  const auto opt = static_cast<LibraryOption>(option());
  if (opt == LibraryOption::New) {
    // New only needs the library's directory to exist; a bare file name is checked against ".".
    if (!DirExists(DirName(lib).empty() ? "." : DirName(lib))) {
      prompts_.message("Error", "Path not found...", PromptIcon::Error);
      return false;
    }
  } else if (!FileExists(lib)) {
    prompts_.message("Error", "Library file not found...", PromptIcon::Error);
    return false;
  }
  // Every run leaves its output in this one result file name; each run's lines are appended to
  // collected.
  const std::string result = LibraryResultFile(lib);
  std::vector<std::string> collected;
  bool anyResult = false;
  for (const KlibRun& run : PlanLibraryRuns(build_.binDir(), opt, lib, objs, modules())) {
    std::string err;
    // Each run's ObjFiles list is written into its own workDir right before the run.
    if (run.writesObjFiles && !WriteLinesFile(JoinPath(run.workDir, "ObjFiles"), run.objFiles, &err)) {
      prompts_.message("Error", err, PromptIcon::Error);
      return false;
    }
    ToolResult r = build_.RunTool(run.command, run.workDir, nullptr);
    // Only a failed start aborts; a run that ends with an error still adds its result lines, where
    // "error :" marks it.
    if (r.kind == ToolResult::Kind::FailedToStart) {
      prompts_.message("Warning", kKlibMissing, PromptIcon::Warning);
      return false;
    }
    std::vector<std::string> lines;
    if (ReadLinesFile(LibraryResultFile(lib), &lines)) {
      anyResult = true;
      collected.insert(collected.end(), lines.begin(), lines.end());
    }
    // A blank line separates the results of Add, New and Replace runs.
    if (opt != LibraryOption::Delete) collected.push_back("");
  }
  // When no run left a readable result file, nothing is shown.
  if (!anyResult) {
    prompts_.message("Warning", "Cannot find result file...", PromptIcon::Warning);
    return false;
  }
  // The joined lines are written back over the result file; the return value is ignored.
  WriteLinesFile(result, collected);
  int answer;
  // When set, showResult takes the place of the modal dialog and must return a QDialog result
  // code.
  if (showResult) {
    answer = showResult(collected);
  } else {
    TBuildResultF d(collected, this);
    answer = d.exec();
  }
  // The lists are cleared only on Accepted, which TBuildResultF gives only when no line begins
  // with "error :".
  if (answer == QDialog::Accepted) {
    objects_->clear();
    modules_->clear();
  }
  // True means the runs took place, even when the result dialog was rejected.
  return true;
}

}  // namespace tarvik
