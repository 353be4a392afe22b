// The project windows offscreen, driven through their handlers with scripted
// prompts: the Project Manager making a project that korasm builds and korrun
// runs on the simulated emulator, the project tree with deep includes, the
// welcome dialog, the user utilities and the problem report.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ide/debuginfo/include_tree.h"
#include "ide/link/registers/register_model.h"
#include "ide/prompts/notices.h"
#include "ide/workspace/ini.h"
#include "ide/workspace/paths.h"
#include "ide/workspace/problem_report.h"
#include "ide/workspace/project.h"
#include "ide/workspace/project_tree.h"
#include "ide/project_windows/add_src_dialog.h"
#include "ide/project_windows/proj_form.h"
#include "ide/project_windows/proj_tree_window.h"
#include "ide/project_windows/project_windows.h"
#include "ide/project_windows/send_prob_dialog.h"
#include "ide/project_windows/show_proj_dialog.h"
#include "ide/project_windows/user_util_dialog.h"
#include "ide/prompts/scripted_prompts.h"
#include "platform/tests/qt_app.h"

namespace tarvik {
namespace {

namespace fs = std::filesystem;

// Returns def when the variable is unset, so an unset KOR_BIN_DIR gives an empty string that the
// build test checks for.
std::string Env(const char* name, const char* def = "") {
  const char* v = std::getenv(name);
  return v ? v : def;
}

// Creates any missing parent directories first, so a file can be placed in a new project folder in
// one call.
void Write(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class ProjectWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::App();
    // mkdtemp rewrites the XXXXXX in place, which is why the template is a writable array and not
    // a string literal.
    char tmpl[] = "/tmp/projwin.XXXXXX";
    dir = ::mkdtemp(tmpl);
    sample = Env("KOR_SOURCE_DIR", ".") + "/sample";
    env.currDrvDir = dir + "/bin";
    env.devDrvDir = dir + "/include/dev";
    // System files are read straight from the sample tree; only the device descriptions are copied
    // below.
    env.sysDrvDir = sample + "/System";
    env.regDrvDir = dir + "/include/reg";
    env.defDrvDir = dir + "/include/def";
    env.envFile = dir + "/config/voka.env";
    env.emulator = kEmuBelo;
    fs::create_directories(env.currDrvDir);
    fs::create_directories(dir + "/Projects");
    fs::create_directories(env.devDrvDir);
    // Copied so that tests can add descriptions such as 88C7777.Dev or V7C8901.Dev without
    // changing the sample tree.
    fs::copy(sample + "/include/dev", env.devDrvDir, fs::copy_options::recursive);
    // Any prompt the script did not expect is turned into a test failure.
    prompts.onFailure = [](const std::string& what) { ADD_FAILURE() << what; };
    // Devices are loaded with the real description loader, from env.DeviceDir() and for the
    // current emulator model.
    host.loadDevice = [this](const ProjectSettings& p) {
      RegisterModel m;
      return LoadDeviceDescription(m, env.DeviceDir(), p.device, env.emulator);
    };
    // Records every source window request, so tests can check what a double-click opened.
    host.openSourceWindow = [this](const std::string& path) { opened.push_back(path); };
  }
  void TearDown() override {
    // The ProjectWindows goes first, while the temporary directory and its files still exist.
    windows.reset();
    fs::remove_all(dir);
  }
  ProjectWindows& pw() {
    // Built on first use, so each test can set env and host before it; tests that change them
    // afterwards reset windows to get a fresh instance.
    if (!windows) windows = std::make_unique<ProjectWindows>(project, env, prompts, host, nullptr);
    return *windows;
  }
  template <class T>
  T* child(QWidget& w, const char* name) {
    // Looks up by objectName; EXPECT rather than ASSERT reports the missing name and returns
    // nullptr without stopping the test.
    T* c = w.findChild<T*>(name);
    EXPECT_NE(c, nullptr) << name;
    return c;
  }

  std::string dir, sample;
  EnvironmentSettings env;
  ProjectSettings project;
  ScriptedPrompts prompts;
  ProjectWindowsHost host;
  std::unique_ptr<ProjectWindows> windows;
  std::vector<std::string> opened;
};

// ---------------------------------------------------------------- Project Manager

TEST_F(ProjectWindowsTest, ProjectManagerMakesAProjectThatBuildsAndRuns) {
  std::string pdir = dir + "/Projects/blink";
  fs::create_directories(pdir);
  for (const char* f : {"main.src", "util.src", "demo.inc"})
    fs::copy(sample + "/Projects/demo/" + f, pdir + "/" + f);
  ProjectChange change;
  bool changed = false;
  // Records the change the dialog reports on OK, so the flags can be checked after the dialog
  // closes.
  host.projectChanged = [&](const ProjectChange& c) { change = c, changed = true; };
  host.dockView = nullptr;
  env.dockFlag = false;

  TProjFormF dlg(pw(), true);
  EXPECT_EQ(dlg.windowTitle().toStdString(), "Project Manager");
  // The default clock is 5000 kHz, and its period 1 / 5 MHz is 200 ns.
  EXPECT_EQ(child<QLabel>(dlg, "pnlClock")->text().toStdString(), "200.000 ns");
  // "  S&rc&&Lib..." opens only once a project name is set.
  prompts.expectSaveFile(pdir + "/blink");
  // The save answer has no extension; the dialog adds ".pjt", as the next check shows.
  dlg.btProjectClick();
  EXPECT_EQ(child<QLineEdit>(dlg, "edProjName")->text().toStdString(), pdir + "/blink.pjt");

  // false means not the single-file assembler, so libraries may be chosen too.
  TAddSrcF add(dlg.fileList(), pdir, false, prompts);
  EXPECT_EQ(add.windowTitle().toStdString(), "Add Source & Lib files");
  // The three copied files include demo.inc, but only the two .src files are listed in source
  // mode.
  EXPECT_EQ(child<QListWidget>(add, "flbFile")->count(), 2);  // *.src of the directory
  add.flbFileDblClick("main.src");
  add.flbFileDblClick("util.src");
  dlg.setFileList(add.entries());
  EXPECT_EQ(dlg.fileList(), (std::vector<std::string>{"Src - " + pdir + "/main.src", "Src - " + pdir + "/util.src"}));

  child<QComboBox>(dlg, "cbFamily")->setCurrentText("KOR8");
  auto* device = child<QComboBox>(dlg, "cbDevice");
  EXPECT_EQ(device->count(), 3);  // 88C9001..3
  device->setCurrentText("88C9001");
  // Assembler and linker follow the chosen device.
  EXPECT_EQ(child<QLineEdit>(dlg, "edAssembler")->text().toStdString(), "kasm88");
  EXPECT_EQ(child<QLineEdit>(dlg, "edLinker")->text().toStdString(), "klink88");

  dlg.btOkClick();
  ASSERT_EQ(dlg.result(), QDialog::Accepted);
  ASSERT_TRUE(changed);
  EXPECT_TRUE(change.newProject && change.retargeted);
  ASSERT_NE(pw().projectWindow(), nullptr);  // shown for the new project
  EXPECT_EQ(pw().projectWindowDock, 4);

  // The file as written reads back as the project.
  ProjectSettings back;
  ASSERT_TRUE(ReadProject(pdir + "/blink.pjt", back));
  EXPECT_EQ(back.family, "KOR8");
  EXPECT_EQ(back.device, "88C9001");
  EXPECT_EQ(back.asmFlag, 1);
  EXPECT_EQ(back.clockValue, 5000);
  EXPECT_EQ(back.eosVer, "100");
  EXPECT_EQ(back.traceOffset, 510);
  ASSERT_EQ(back.sources.size(), 2u);
  EXPECT_EQ(back.sources[1].path, pdir + "/util.src");
  // The stored source path is relative to the project file ("./main.src"), although the reader
  // returns it as an absolute path.
  EXPECT_NE(Read(pdir + "/blink.pjt").find("Src0=./main.src,"), std::string::npos);

  // korasm builds it, korrun runs it on the simulated emulator to "loop".
  std::string bin = Env("KOR_BIN_DIR");
  ASSERT_FALSE(bin.empty()) << "KOR_BIN_DIR";
  // Paths are single-quoted for the shell; the output goes to build.txt, which is printed when the
  // build fails.
  std::string build = "cd '" + pdir + "' && '" + bin + "/korasm' -88 -M -o blink main.src util.src > build.txt 2>&1";
  ASSERT_EQ(std::system(build.c_str()), 0) << Read(pdir + "/build.txt");
  ASSERT_TRUE(FileExists(pdir + "/blink.hex"));
  // TARVIK_ROOT points korrun at the sample tree and XDG_CONFIG_HOME at the test's config
  // directory, where the environment file lives.
  std::string run = "cd '" + pdir + "' && TARVIK_ROOT='" + sample + "' XDG_CONFIG_HOME='" + dir +
                    "/config' '" + bin + "/korrun' blink.hex --project blink.pjt --to loop --port SIM > run.txt 2>&1";
  EXPECT_EQ(std::system(run.c_str()), 0) << Read(pdir + "/run.txt");
  // The stop location must be given as a position in main.src.
  EXPECT_NE(Read(pdir + "/run.txt").find("at: main.src:"), std::string::npos) << Read(pdir + "/run.txt");
}

TEST_F(ProjectWindowsTest, ProjectManagerRefusesAndKeepsTheDialogOpen) {
  TProjFormF dlg(pw(), true);
  // No project name is set yet, so OK only warns.
  prompts.expectMessage();
  dlg.btOkClick();
  EXPECT_EQ(prompts.calls.back().text, "Set project name!!!");
  EXPECT_EQ(prompts.calls.back().caption, "Warning");
  EXPECT_NE(dlg.result(), QDialog::Accepted);

  // A device whose description cannot be loaded: nothing is written.
  Write(dir + "/Projects/p/a.src", " nop\n");
  // The device is listed by its file name, but loading its empty description fails.
  Write(env.devDrvDir + "/88C7777.Dev", "");  // empty: describes no device
  prompts.expectSaveFile(dir + "/Projects/p/p.pjt");
  dlg.btProjectClick();
  dlg.setFileList({"Src - " + dir + "/Projects/p/a.src"});
  child<QComboBox>(dlg, "cbFamily")->setCurrentText("KOR8");
  child<QComboBox>(dlg, "cbDevice")->setCurrentText("88C7777");
  // 90 is out of range: OK warns, puts 80.000 back into the field and does not close.
  child<QLineEdit>(dlg, "edFreq")->setText("90");
  prompts.expectMessage();
  dlg.btOkClick();
  EXPECT_EQ(prompts.calls.back().text, kClockRangeMessage);
  EXPECT_EQ(child<QLineEdit>(dlg, "edFreq")->text().toStdString(), "80.000");
  // The second OK passes the clock check but fails on the device, so no project file is written.
  dlg.btOkClick();
  EXPECT_NE(dlg.result(), QDialog::Accepted);
  EXPECT_FALSE(FileExists(dir + "/Projects/p/p.pjt"));
}

// Project > New asks for a new file whatever is open; View Project with a
// project open picks the existing one. A typed new source name is listed and
// OK creates the file.
TEST_F(ProjectWindowsTest, NewProjectWhileOneIsOpenWithATypedNewSource) {
  Write(dir + "/Projects/old/old.pjt", "");
  project.projectPath = dir + "/Projects/old/old.pjt";
  bool closed = false;
  // The host agrees to close the open project when the new one is accepted.
  host.closeProject = [&] { return closed = true; };
  host.dockView = nullptr;
  env.dockFlag = false;
  {
    TProjFormF view(pw(), false);
    // nullopt answers the open prompt as cancelled; only its kind and caption are checked.
    prompts.expectOpenFile(std::nullopt);
    view.btProjectClick();
    EXPECT_EQ(prompts.calls.back().kind, ScriptedPrompts::Kind::OpenFile);
    EXPECT_EQ(prompts.calls.back().caption, "Modify a Project");
  }
  TProjFormF dlg(pw(), true);
  const std::string pdir = dir + "/Projects/fresh";
  fs::create_directories(pdir);
  prompts.expectSaveFile(pdir + "/fresh");
  dlg.btProjectClick();
  EXPECT_EQ(prompts.calls.back().kind, ScriptedPrompts::Kind::SaveFile);
  EXPECT_EQ(prompts.calls.back().caption, "New a Project");
  EXPECT_EQ(child<QLineEdit>(dlg, "edProjName")->text().toStdString(), pdir + "/fresh.pjt");

  TAddSrcF add(dlg.fileList(), pdir, false, prompts);
  auto* name = child<QLineEdit>(add, "edFileName");
  // Names that are not one file of the directory are ignored; a new library
  // cannot be made here.
  for (const char* bad : {"*.src", "../x.src", "  "}) {
    name->setText(bad);
    add.btAddClick();
  }
  // In library mode a name that does not exist cannot be added and gives an error.
  add.rgModeClick(AddSourceMode::Library);
  name->setText("new.lib");
  prompts.expectMessage();
  add.edFileNameEnter();
  EXPECT_EQ(prompts.calls.back().caption, "Error");
  add.rgModeClick(AddSourceMode::Source);
  // A name without an extension gets ".src", so "blink" becomes blink.src.
  name->setText("blink");
  add.btAddClick();
  name->setText("blink.lst");
  prompts.expectMessage();
  add.edFileNameEnter();
  EXPECT_EQ(prompts.calls.back().text, kNotSourceFileText);
  EXPECT_EQ(add.entries(), (std::vector<std::string>{"Src - " + pdir + "/blink.src"}));
  dlg.setFileList(add.entries());

  child<QComboBox>(dlg, "cbFamily")->setCurrentText("KOR8");
  child<QComboBox>(dlg, "cbDevice")->setCurrentText("88C9001");
  dlg.btOkClick();
  ASSERT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_TRUE(closed);
  EXPECT_EQ(project.projectPath, pdir + "/fresh.pjt");
  // OK creates the typed new source, and it holds a single space.
  EXPECT_EQ(Read(pdir + "/blink.src"), " ");
  EXPECT_TRUE(FileExists(pdir + "/fresh.pjt"));
}

TEST_F(ProjectWindowsTest, AddSourceDialogModesAndRefusals) {
  std::string p = dir + "/Projects/a";
  for (const char* f : {"m.src", "m.lst", "x.lib", "y.o"}) Write(p + "/" + f, "x");
  Write(dir + "/Projects/with space/s.src", "x");
  {
    // With the single-file assembler only sources can be chosen.
    TAddSrcF kora({}, p, true, prompts);
    EXPECT_FALSE(child<QRadioButton>(kora, "rbLibrary")->isEnabled());
    kora.rgModeClick(AddSourceMode::Library);
    EXPECT_EQ(kora.lists().mode(), AddSourceMode::Source);
  }
  // Entries already chosen are kept and come first in entries().
  TAddSrcF add({"Src - /old/k.src"}, p, false, prompts);
  prompts.expectMessage();
  add.flbFileDblClick("m.lst");
  EXPECT_EQ(prompts.calls.back().text, kNotSourceFileText);
  EXPECT_EQ(prompts.calls.back().caption, "Error");
  add.flbFileDblClick("m.src");
  add.rgModeClick(AddSourceMode::Library);
  // Library mode lists only x.lib, not the .src, .lst or .o files.
  EXPECT_EQ(child<QListWidget>(add, "flbFile")->count(), 1);  // x.lib
  add.flbFileDblClick("x.lib");
  add.setDirectory(dir + "/Projects/with space");
  add.rgModeClick(AddSourceMode::Source);
  prompts.expectMessage();
  // A path containing a space is refused with no caption.
  add.flbFileDblClick("s.src");
  EXPECT_EQ(prompts.calls.back().text, kPathHasSpaceText);
  EXPECT_EQ(prompts.calls.back().caption, "");
  add.rgModeClick(AddSourceMode::AllFiles);
  // Counts the chosen list: the old entry, m.src and x.lib; the refused s.src is not among them.
  EXPECT_EQ(child<QListWidget>(add, "lbSrcLib")->count(), 3);
  EXPECT_EQ(add.entries(), (std::vector<std::string>{"Src - /old/k.src", "Src - " + p + "/m.src",
                                                     "Lib - " + p + "/x.lib"}));
}

TEST_F(ProjectWindowsTest, PartNumberSwitchAndSessionClock) {
  // A copy of the 88C9001 description under the new part-number naming.
  fs::copy(env.devDrvDir + "/88C9001.Dev", env.devDrvDir + "/V7C8901.Dev");
  Write(dir + "/Projects/q/a.src", " nop\n");
  project.projectPath = dir + "/Projects/q/q.pjt";
  project.family = "KOR8";
  project.device = "88C9002";
  project.clockValue = 5000;
  project.sources = {{dir + "/Projects/q/a.src"}};
  {
    TProjFormF dlg(pw(), false);
    auto* device = child<QComboBox>(dlg, "cbDevice");
    EXPECT_EQ(device->currentText().toStdString(), "88C9002");
    // 88C9002 has no description file in the new naming.
    prompts.expectMessage();
    // 88C9002 has no description under the new name, so the switch is refused and the old naming
    // stays checked.
    dlg.rbPartNumberClick(true);
    EXPECT_EQ(prompts.calls.back().text, "can not find device name, please check the file location");
    EXPECT_EQ(prompts.calls.back().caption, "Error");
    EXPECT_TRUE(child<QRadioButton>(dlg, "rbOld")->isChecked());
    EXPECT_EQ(device->currentText().toStdString(), "88C9002");
    device->setCurrentText("88C9001");
    child<QRadioButton>(dlg, "rbNew")->setChecked(true);
    // With 88C9001 selected, the switch maps it to V7C8901, the only new-named description
    // present.
    dlg.rbPartNumberClick(true);
    EXPECT_EQ(device->currentText().toStdString(), "V7C8901");
    EXPECT_EQ(device->count(), 1);
    EXPECT_EQ(child<QLineEdit>(dlg, "edAssembler")->text().toStdString(), "kasm88");
  }
  // During a session only the clock is editable, and OK sends it.
  int sent = 0;
  bool reinit = false;
  std::string panel;
  host.debugActive = [] { return true; };
  host.sendClock = [&](int khz, bool changed) { sent = khz, reinit = changed; };
  host.setClockPanel = [&](const std::string& t) { panel = t; };
  // Reset so the next pw() builds a ProjectWindows that sees the session callbacks just set.
  windows.reset();
  TProjFormF dlg(pw(), false);
  EXPECT_FALSE(child<QComboBox>(dlg, "cbDevice")->isEnabled());
  EXPECT_FALSE(child<QListWidget>(dlg, "lbSrcFile")->isEnabled());
  EXPECT_TRUE(child<QLineEdit>(dlg, "edFreq")->isEnabled());
  // 8.000 MHz is sent as 8000 kHz; reinit is true because it differs from the stored 5000.
  child<QLineEdit>(dlg, "edFreq")->setText("8.000");
  dlg.btOkClick();
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_EQ(sent, 8000);
  EXPECT_TRUE(reinit);
  EXPECT_EQ(panel, "CLOCK:8.000MHz");
  EXPECT_EQ(project.clockValue, 8000);
}

// OK outside a session reopens the port at 19200 on the Ardo model only.
TEST_F(ProjectWindowsTest, ProjectManagerOkReopensTheArdoPortAt19200) {
  Write(dir + "/Projects/r/a.src", " nop\n");
  struct Case {
    int model;
    std::vector<int> reopened;
  } cases[] = {{kEmuArdo, {19200}}, {kEmuBelo, {}}, {kEmuDorn, {}}};
  for (const Case& c : cases) {
    env.emulator = c.model;
    project.projectPath = dir + "/Projects/r/r.pjt";
    project.family = "KOR8";
    project.device = "88C9001";
    project.clockValue = 5000;
    project.sources = {{dir + "/Projects/r/a.src"}};
    std::vector<int> reopened;
    host.reopenPort = [&](int baud) { reopened.push_back(baud); };
    host.projectChanged = nullptr;
    // A new ProjectWindows for each case, so it picks up that case's emulator model.
    windows.reset();
    TProjFormF dlg(pw(), false);
    dlg.btOkClick();
    EXPECT_EQ(dlg.result(), QDialog::Accepted) << c.model;
    EXPECT_EQ(reopened, c.reopened) << c.model;
  }
}

// ---------------------------------------------------------------- project tree

TEST_F(ProjectWindowsTest, ProjectTreeShowsIncludesNestedDeeperThanEleven) {
  // main.src includes i0.inc, which includes i1.inc, ... down to i14.inc.
  std::string pdir = dir + "/Projects/deep";
  // Fifteen levels, more than the eleven the test name refers to.
  const int depth = 15;
  Write(pdir + "/main.src", "  include \"i0.inc\"\n  nop\n");
  // Each file includes the next, and the last defines a symbol: i13.inc includes i14.inc, while
  // i14.inc holds "x equ 1".
  for (int i = 0; i < depth; ++i)
    Write(pdir + "/i" + std::to_string(i) + ".inc",
          i + 1 < depth ? "  include \"i" + std::to_string(i + 1) + ".inc\"\n" : "x equ 1\n");
  Write(pdir + "/other/util.src", "  nop\n");
  project.projectPath = pdir + "/deep.pjt";
  project.family = "KOR8";
  project.device = "88C9001";
  project.sources = {{pdir + "/main.src"}, {pdir + "/other/util.src"}};
  // Listed b before a, yet the tree shows a.lib first.
  project.libraries = {pdir + "/lib/b.lib", pdir + "/lib/a.lib"};
  env.dockFlag = false;
  std::vector<bool> checks;
  host.setProjectFilesChecked = [&](bool on) { checks.push_back(on); };

  pw().ToggleProjectWindow();
  TProjTreeF* w = pw().projectWindow();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->windowTitle().toStdString(), "Project files");
  EXPECT_EQ(pw().projectWindowDock, 4);
  // Showing the window sets the menu check once.
  EXPECT_EQ(checks, std::vector<bool>{true});
  // The include lists of the project were laid out from the scan.
  EXPECT_EQ(project.sources[0].includeCount, 1);
  // The scan stores one include entry per nesting level: main.src has one direct include, and all
  // fifteen files are recorded.
  EXPECT_EQ(project.includes.size(), static_cast<size_t>(depth));

  QTreeWidget* tree = w->tree();
  // The main directory, its "other" subdirectory and the library directory.
  ASSERT_EQ(tree->topLevelItemCount(), 3);  // two source directories, one library directory
  QTreeWidgetItem* item = tree->topLevelItem(0)->child(0);
  EXPECT_EQ(item->text(0).toStdString(), "main.src");
  int levels = 0;
  // Walks the single-child chain under main.src and counts the levels down to i14.inc.
  while (item->childCount() == 1) {
    item = item->child(0);
    EXPECT_EQ(item->text(0).toStdString(), "i" + std::to_string(levels) + ".inc");
    ++levels;
  }
  EXPECT_EQ(levels, depth);
  EXPECT_EQ(tree->topLevelItem(2)->text(0).toStdString(), pdir + "/lib/a.lib");
  EXPECT_EQ(tree->topLevelItem(2)->childCount(), 2);

  // The second node is selected; it is what Compile builds.
  EXPECT_EQ(pw().SelectedProjectFile(), pdir + "/main.src");
  // The deepest include opens a source window; a library child opens nothing.
  w->tvProjDblClick(item);
  w->tvProjDblClick(tree->topLevelItem(2)->child(0));  // a library: nothing
  EXPECT_EQ(opened, std::vector<std::string>{pdir + "/i14.inc"});
  // A directory node is not a file, so the selection gives an empty string.
  tree->setCurrentItem(tree->topLevelItem(0));
  EXPECT_EQ(pw().SelectedProjectFile(), "");

  // No closing while the target runs; then "&Project Files" shows it again
  // (no "Always Docking"), and with it a second command closes it.
  host.debugRunning = [] { return true; };
  // Set on the windows' own host as well, since changing the fixture's host later does not reach
  // an existing instance.
  windows->host().debugRunning = host.debugRunning;
  // close() is refused while the target runs.
  EXPECT_FALSE(w->close());
  windows->host().debugRunning = [] { return false; };
  // With no "Always Docking", the command shows the existing window again instead of closing it.
  pw().ToggleProjectWindow();
  EXPECT_EQ(pw().projectWindow(), w);
  env.dockFlag = true;
  pw().ToggleProjectWindow();
  // The window is deleted later, so deferred deletions are processed before the pointer is
  // checked.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(pw().projectWindow(), nullptr);
  EXPECT_EQ(checks, (std::vector<bool>{true, false}));
  EXPECT_EQ(pw().projectWindowDock, 4);
}

TEST_F(ProjectWindowsTest, IncludeTreeStoredAsRunsKeepsItsOrder) {
  // main.src: a.inc (c.inc, d.inc), b.inc (e.inc); util.src: a.inc again.
  std::string p = dir + "/Projects/t";
  Write(p + "/main.src", " include \"a.inc\"\n include \"b.inc\"\n");
  Write(p + "/util.src", " include \"a.inc\"\n");
  Write(p + "/a.inc", " include \"c.inc\"\n include \"d.inc\"\n");
  Write(p + "/b.inc", " include \"e.inc\"\n");
  for (const char* f : {"c.inc", "d.inc", "e.inc"}) Write(p + "/" + f, "x equ 1\n");
  IncludeTree tree;
  // Include problems are reported through the scripted prompts.
  ASSERT_TRUE(ScanIncludeTree({p + "/main.src", p + "/util.src"}, NotifyThrough(prompts), tree, p));
  project.projectPath = p + "/t.pjt";
  project.sources = {{p + "/main.src"}, {p + "/util.src"}};
  StoreIncludeTreeInProject(tree, project);
  // Siblings form one run each, as the project file stores them.
  EXPECT_EQ(project.sources[0].firstInclude, 0);
  EXPECT_EQ(project.sources[0].includeCount, 2);
  EXPECT_EQ(project.includes[0].nestedCount, 2);
  std::vector<std::string> outline;
  for (const ProjectTreeNode& n : BuildProjectTreeNodes(project))
    outline.push_back(n.text + "@" + std::to_string(n.depth));
  // The root node is the directory with a trailing slash; util.src repeats a.inc's whole subtree
  // rather than sharing it.
  EXPECT_EQ(outline, (std::vector<std::string>{"/" + p.substr(1) + "/@0", "main.src@1", "a.inc@2", "c.inc@3",
                                               "d.inc@3", "b.inc@2", "e.inc@3", "util.src@1", "a.inc@2",
                                               "c.inc@3", "d.inc@3"}));
  // Five distinct include names, a.inc to e.inc, even though a.inc appears twice.
  EXPECT_EQ(project.includeNames.size(), 5u);
}

// ---------------------------------------------------------------- welcome

TEST_F(ProjectWindowsTest, WelcomeOffersTheLastProject) {
  std::vector<std::pair<int, std::string>> posted;
  host.postStartMessage = [&](int p, const std::string& path) { posted.emplace_back(p, path); };
  int cancelled = 0;
  host.welcomeCancelled = [&] { ++cancelled; };
  {
    // No environment file exists yet, so OK is disabled and the labels are empty.
    TShowProjF w(pw());  // no environment file: only New, Open and Cancel
    EXPECT_EQ(w.windowTitle().toStdString(), "Welcome!");
    EXPECT_FALSE(child<QPushButton>(w, "btOk")->isEnabled());
    EXPECT_EQ(child<QLabel>(w, "lbProj")->text().toStdString(), "");
    EXPECT_EQ(child<QLabel>(w, "lbVersion")->text().toStdString(), "Version  1.00");
    // The disabled OK posts nothing; Open posts code 3; Cancel counts one cancellation.
    w.btOkClick();
    w.btOpenClick();
    w.btCancelClick();
  }
  Write(env.envFile, "[Project Information]\nProjName=/x/demo.pjt\nDevice=88C9001\nAssembler=kasm88\n");
  windows.reset();
  TShowProjF w(pw());
  EXPECT_EQ(child<QLabel>(w, "lbDevice")->text().toStdString(), "88C9001");
  EXPECT_EQ(child<QLabel>(w, "lbAssembler")->text().toStdString(), "kasm88");
  w.btOkClick();
  // Only Open (3) and the later OK (1) with the recorded path were posted.
  EXPECT_EQ(posted, (std::vector<std::pair<int, std::string>>{{3, ""}, {1, "/x/demo.pjt"}}));
  EXPECT_EQ(cancelled, 1);
}

// ---------------------------------------------------------------- utilities

TEST_F(ProjectWindowsTest, UserUtilitiesListAndStart) {
  // The second entry quotes a path with a space and an argument with a space.
  env.utilities = {"zz -q", "\"/opt/my tools/ed\" -x \"a b\""};
  int rebuilt = 0;
  host.rebuildUtilityMenu = [&] { ++rebuilt; };
  TUserUtilF dlg(pw());
  EXPECT_EQ(dlg.windowTitle().toStdString(), "User Define Utility");
  // Eight additions bring the two entries up to ten, the limit.
  for (int i = 0; i < 8; ++i) {
    prompts.expectOpenFile("/usr/bin/u" + std::to_string(9 - i));
    dlg.btAddClick();
  }
  prompts.expectMessage();
  dlg.btAddClick();  // the eleventh
  EXPECT_EQ(prompts.calls.back().text, "Can not add(Max:10)...");
  EXPECT_EQ(prompts.calls.back().caption, "error");
  ASSERT_EQ(dlg.list().size(), 10u);
  EXPECT_TRUE(std::is_sorted(dlg.list().begin(), dlg.list().end()));

  // Execute starts the program with its arguments, never a shell.
  auto* list = child<QListWidget>(dlg, "lbUtil");
  // Row 0 is the quoted entry, since '"' sorts before '/' and 'z'.
  list->setCurrentRow(0);
  prompts.expectStart();
  dlg.btExecuteClick();
  // The quotes are removed: the program is the unsplit path and the first argument is "-x".
  EXPECT_EQ(prompts.calls.back().caption, "/opt/my tools/ed");
  EXPECT_EQ(prompts.calls.back().text, "-x");
  // A start that fails is reported.
  prompts.expectStart(false).expectMessage();
  EXPECT_FALSE(pw().RunUtility("nosuchprogram 1"));
  EXPECT_EQ(prompts.calls.back().caption, "Error");

  dlg.btOkClick();
  EXPECT_EQ(rebuilt, 1);
  IniFile f;
  ASSERT_TRUE(f.Load(env.envFile));
  // Saved as Count plus Util1..Util10 in sorted order, so the last entry is "zz -q".
  EXPECT_EQ(f.GetInt("Utility List", "Count", 0), 10);
  EXPECT_EQ(f.GetString("Utility List", "Util1"), dlg.list()[0]);
  EXPECT_EQ(f.GetString("Utility List", "Util10"), "zz -q");
}

// ---------------------------------------------------------------- problem report

TEST_F(ProjectWindowsTest, ProblemReportArchive) {
  std::string pdir = dir + "/Projects/demo";
  fs::copy(sample + "/Projects/demo", pdir);
  ASSERT_TRUE(ReadProject(pdir + "/demo.pjt", project));
  // The register file that the dialog offers by default, named after the project's device.
  Write(env.regDrvDir + "/88C9001.reg", "reg\n");
  Write(env.envFile, "[Comm Information]\nCommPort=SIM\n");
  // A file named korasm in the bin directory, so the tool list finds it.
  Write(env.currDrvDir + "/korasm", "tool");
  project.includes = {{pdir + "/demo.inc"}};
  // One B.T.S entry; its instruction text must appear in BTSList.Dat.
  host.btsFlags = [&] {
    return std::vector<BtsListEntry>{{pdir + "/main.src", 14, 1, 0x40, "ld LED_PORT, r5"}};
  };
  TSendProbF dlg(pw());
  EXPECT_EQ(dlg.windowTitle().toStdString(), "Sending problem");
  EXPECT_EQ(child<QLabel>(dlg, "lbSelect")->text().toStdString(), "&Select REG file :");
  EXPECT_EQ(child<QLineEdit>(dlg, "edFile")->text().toStdString(), env.regDrvDir + "/88C9001.reg");

  // Yes means the project's own files are included.
  prompts.expectMessage(PromptAnswer::Yes);
  ASSERT_TRUE(dlg.btCreateClick()) << dlg.status();
  EXPECT_EQ(prompts.calls.back().caption, kSendQuestionCaption);
  std::string archive = pdir + "/Send/demo.tar.gz";
  // The assembler "kasm88" is not in this bin directory: left out and named.
  EXPECT_EQ(dlg.status(), "Send file : " + archive + "\r\nLeft out (not found): " + env.currDrvDir + "/kasm88");
  std::string listing;
  ASSERT_EQ(RunProgram({"tar", "-tzf", archive}, &listing), 0);
  // tar lists members without the leading "/", hence substr(1).
  for (const std::string& f : {pdir + "/main.src", pdir + "/util.src", pdir + "/demo.inc", pdir + "/Send/BTSList.Dat",
                               env.envFile, pdir + "/demo.pjt", env.regDrvDir + "/88C9001.reg",
                               env.devDrvDir + "/88C9001.Dev", env.currDrvDir + "/korasm",
                               sample + "/System/S1208100.Dat"})
    EXPECT_NE(listing.find(f.substr(1) + "\n"), std::string::npos) << f << "\n" << listing;
  // The key is matched as BTSList.Dat spells it.
  EXPECT_NE(Read(pdir + "/Send/BTSList.Dat").find("Instrction=ld LED_PORT, r5"), std::string::npos);
  EXPECT_NE(Read(pdir + "/demo.pjt").find("Version=VOKA 1.00 PRJ"), std::string::npos);

  // "No" leaves the project's own files out; a file name without a directory
  // is refused.
  prompts.expectMessage(PromptAnswer::No);
  ASSERT_TRUE(dlg.btCreateClick());
  ASSERT_EQ(RunProgram({"tar", "-tzf", archive}, &listing), 0);
  EXPECT_EQ(listing.find("main.src"), std::string::npos);
  // A bare file name is refused with "Need path..." after the Yes answer.
  child<QLineEdit>(dlg, "edFile")->setText("88C9001.reg");
  prompts.expectMessage(PromptAnswer::Yes).expectMessage();
  EXPECT_FALSE(dlg.btCreateClick());
  EXPECT_EQ(prompts.calls.back().text, "Need path...");
}

}  // namespace
}  // namespace tarvik
