// The project windows and what the main window gives them.
//
// ProjectWindows is the one object the main window keeps: it opens the
// "Welcome!" dialog, the Project Manager, "User Define Utility" and "Sending
// problem", owns the project window (the "Project files" tree) and starts the
// user utilities of the "&Utility" menu. Everything it needs from the main
// window comes through ProjectWindowsHost; a hook left empty does nothing.
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <string>
#include <vector>

#include "ide/workspace/environment.h"
#include "ide/workspace/problem_report.h"
#include "ide/workspace/project.h"
#include "ide/workspace/project_form.h"
#include "ide/prompts/prompts.h"

class QDockWidget;
class QWidget;

namespace tarvik {

class TProjTreeF;
struct IncludeTree;

// What the Project Manager's OK did, for the main window to follow up.
struct ProjectChange {
  bool newProject = false;
  // New project, or family and device both changed: model menus, debug
  // state 0, "Down&load" and "&File for Download" disabled, status "Ready".
  bool retargeted = false;
  bool externalClock = false;  // the register bar's clock panel shows "External Clock"
};

struct ProjectWindowsHost {
  // ---- state of the debugger
  std::function<bool()> debugActive;      // a session runs: only the clock may change
  // The target runs, steps or waits for a break (not offline, online or halted).
  std::function<bool()> debugRunning;
  std::function<bool()> commandActive;    // an emulator command is in progress
  std::function<std::vector<std::string>()> openFiles;  // files open in editors

  // ---- project life cycle
  std::function<bool()> saveProjectIfWanted;
  // The main window closes the project (its editors asked about first); false
  // when the user cancelled and the project stays open.
  std::function<bool()> closeProject;
  // Loads the device description of the model being built; false keeps the
  // Project Manager open and nothing is saved.
  std::function<bool(const ProjectSettings&)> loadDevice;
  // Decides EosVer/EidVer; empty: from the system directory by family.
  std::function<void(ProjectSettings&)> determineSystemVersions;
  // After the Project Manager's OK saved the project: UpdateModelMenus, the
  // debug state, projectOpen, the caption, the serial port of model 0.
  std::function<void(const ProjectChange&)> projectChanged;
  // Closes the emulator port and opens it again at this baud rate (the Ardo
  // model talks at 19200 only).
  std::function<void(int baud)> reopenPort;

  // ---- emulator clock (the Project Manager's OK during a session)
  // Sends the clock in kHz; `internalChanged`: the internal clock took a new
  // value, so the emulator clock is initialised again.
  std::function<void(int kHz, bool internalChanged)> sendClock;
  std::function<void(const std::string& text)> setClockPanel;  // "CLOCK:..." panel of the register bar

  // ---- Project Manager's "Op&tions..." (the tool's option dialog)
  std::function<void(ToolChoice tool, std::string& asmOptions, std::string& linkOptions)> editToolOptions;

  // ---- welcome dialog: 1 open the stored project (path given), 2 new, 3 open
  std::function<void(int param, const std::string& path)> postStartMessage;
  std::function<void()> welcomeCancelled;  // state 0, ApplyDebugState, EnableProjectCommands(false)

  // ---- project window
  std::function<void(const std::string& path)> openSourceWindow;
  std::function<void()> assemble;  // Compile/Assemble of the selected file
  // Rebuilds the include tree of the project (the debug information's);
  // empty: scanned here with the same rules.
  std::function<bool(IncludeTree&)> buildIncludeTree;
  std::function<void(QDockWidget*, int panel)> dockView;  // 1 left, 2 right, 3 bottom
  std::function<void(bool)> setProjectFilesChecked;       // "&Project Files"
  std::function<bool()> shuttingDown;

  // ---- utilities and problem report
  std::function<void()> rebuildUtilityMenu;
  std::function<std::vector<BtsListEntry>()> btsFlags;
  std::function<void(bool)> setBusyCursor;
};

class ProjectWindows : public QObject {
  Q_OBJECT
 public:
  ProjectWindows(ProjectSettings& project, EnvironmentSettings& env, Prompts& prompts,
                 ProjectWindowsHost host, QWidget* mainWindow, std::string versionText = "1.00");
  ~ProjectWindows() override;

  // "Welcome!" at start-up without a project argument (modal).
  void ShowWelcome();
  // The Project Manager: "&New..." (true) or "&View Project" (false). True
  // when OK built and saved the project.
  bool ShowProjectManager(bool newProject);
  void ShowUserUtilities();  // "&User Defined"
  void ShowSendProblem();    // "&Sending Problems..."
  // A user item of the "&Utility" menu; a start that fails is reported.
  bool RunUtility(const std::string& commandLine);

  // The project window.
  void ToggleProjectWindow();   // "&Project Files"; also after open and new
  void RefreshProjectWindow();  // "Reflash", and when the window is shown
  void BuildProjectTree();      // after the include tree or the lists changed
  void CloseProjectWindow();    // the project is closing
  std::string SelectedProjectFile() const;
  TProjTreeF* projectWindow() const;
  int projectWindowDock = 0;  // 0 none, 1 left, 2 right, 3 bottom, 4 floating

  // Copies an include tree into the project's include lists.
  void StoreIncludeTree(const IncludeTree& tree);

  ProjectSettings& project() { return project_; }
  EnvironmentSettings& env() { return env_; }
  Prompts& prompts() { return prompts_; }
  ProjectWindowsHost& host() { return host_; }
  QWidget* mainWindow() const { return main_; }
  const std::string& versionText() const { return version_; }

 private:
  bool rebuildIncludeTree();

  ProjectSettings& project_;
  EnvironmentSettings& env_;
  Prompts& prompts_;
  ProjectWindowsHost host_;
  QPointer<QWidget> main_;
  std::string version_;
  QPointer<TProjTreeF> tree_;
};

// Lays an include tree out as the project's include lists: each source's
// own include files in one run from its first index, each include file's own
// ones in one run from its first nested index.
void StoreIncludeTreeInProject(const IncludeTree& tree, ProjectSettings& project);

}  // namespace tarvik
