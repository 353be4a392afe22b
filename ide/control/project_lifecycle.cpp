// The main window's project lifecycle: the start-up message, opening, saving
// and closing projects with their editors, the recent-project and utility
// menus, and the close query of the program.
#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QDockWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QTimer>

#include <set>

#include "ide/build/build_controller.h"
#include "ide/build/editor/editor_manager.h"
#include "ide/build/editor/src_form.h"
#include "ide/control/main_window.h"
#include "ide/control/main_window_parts.h"
#include "ide/debuginfo/include_tree.h"
#include "ide/link/emulator_link.h"
#include "ide/session/debugger.h"
#include "ide/prompts/notices.h"
#include "ide/views/windows/view_windows.h"
#include "ide/session/session_settings.h"
#include "ide/workspace/ini.h"
#include "ide/workspace/user_utilities.h"
#include "ide/project_windows/project_windows.h"

namespace tarvik {

using mainwindow::baseNameNoExt;
using mainwindow::kViewItems;
using mainwindow::q;

// ------------------------------------------------------------------ projects

void TTarvikF::HandleStartMessage(int param) {
  // 0 is the start-up message, 1 and 4 open pendingProject_, 2 shows the project manager and 3
  // asks for a project file. Any other value returns without touching the project commands.
  switch (param) {
    case 0: {
      if (options_.projectArgument.empty()) {
        if (onWelcome) onWelcome();
        return;
      }
      const std::string& arg = options_.projectArgument;
      // The argument must exist and, lower-cased, contain ".pjt"; otherwise a warning is shown.
      if (FileExists(arg) && ToLower(arg).find(".pjt") != std::string::npos) {
        pendingProject_ = arg;
        // Opening is deferred to case 4 on the next event loop turn. That case also clears the
        // link's command-active flag.
        QTimer::singleShot(0, this, [this] { HandleStartMessage(4); });
      } else {
        prompts_.message("Warning", "File is not Found or It is not a Project File",
                         PromptIcon::Warning);
      }
      return;
    }
    case 1:
    case 4:
      SetDebugState(DebugState::Offline);
      OpenProject(pendingProject_);
      if (param == 4) link_.setCommandActive(false);
      break;
    case 2:
      SetDebugState(DebugState::Offline);
      projWin_->ShowProjectManager(true);
      break;
    case 3: {
      // Nothing opens while the session is Halted or further on, or while a command runs.
      if (session.state >= Halted || commandActive()) return;
      SetDebugState(DebugState::Offline);
      auto path = prompts_.openFile("Open Project", "Project File(*.pjt)|*.pjt", env.ProjectsDir(),
                                    "*.pjt");
      if (path) OpenProject(*path);
      break;
    }
    default:
      return;
  }
  // After cases 1 to 4 the project commands follow whether a project is now open.
  EnableProjectCommands(session.projectOpen);
}

bool TTarvikF::OpenProject(const std::string& path) {
  if (!FileExists(path)) {
    message("Can not find Project file...", PromptIcon::Warning);
    return false;
  }
  ProjectMessage vm;
  if (!ValidateProjectFile(path, &vm)) {
    prompts_.message(vm.caption.empty() ? applicationTitle() : vm.caption, vm.text, PromptIcon::Warning);
    return false;
  }
  // Cancelling the save of a modified editor keeps the current project open, and false is
  // returned.
  if (project.IsOpen() && !CloseProjectAsked()) return false;
  ProjectMessages msgs;
  ProjectSettings p;
  // The project is read into a local copy, so project is replaced only when opening succeeds.
  bool ok = tarvik::OpenProject(path, p, &msgs);
  for (const auto& m : msgs)
    prompts_.message(m.caption.empty() ? applicationTitle() : m.caption, m.text,
                     m.caption == "Warining" ? PromptIcon::Information : PromptIcon::Warning);
  if (!ok) {
    // A failed open leaves no project open and the session Offline.
    session.set(DebugState::Offline);
    session.projectOpen = false;
    ApplyDebugState();
    return false;
  }
  project = std::move(p);
  signalsProjectOpened();
  UpdateTitle();
  UpdateModelMenus();
  SetDebugState(DebugState::Offline);
  SetStatusPanel(kCommandStatusPanel, "Ready");
  session.projectOpen = true;
  // A freshly opened project counts as not yet downloaded.
  session.programDownloaded = false;
  RecordRecentProject();
  PrepareSession(true);
  // The include tree comes with the debug information, when the build left one.
  if (FileExists(project.HexPath())) {
    if (info_.LoadDebugInfo(project, Capabilities(link_.model()).wideAddresses, NotifyThrough(prompts_)))
      projWin_->StoreIncludeTree(info_.includeTree());
  }
  if (!projWin_->projectWindow()) projWin_->ToggleProjectWindow();
  // The flags the project kept: its editors draw them as marks when they open.
  flagKeeper_->Open(project, env.workbench.keepBreakPoints);
  // Texts a killed IDE kept for this project are offered before its editors open.
  editorMgr_->OfferRecovery(project.projectPath, false);
  // The editors open when the project was saved come back, caret lines included.
  for (const SourceFileEntry& s : project.sources)
    if (s.openFlag == 1) editorMgr_->OpenAtLine(s.path, s.caretLine);
  return true;
}

bool TTarvikF::SaveProjectIfWanted() {
  // true means the caller may go on: no project, or the user declined to save. false comes only
  // when the project can't be saved or the save fails.
  if (!project.IsOpen()) return true;
  ProjectMessage m;
  if (!CanSaveProject(project, &m)) {
    if (!m.text.empty()) message(m.text, PromptIcon::Warning);
    return false;
  }
  // Under autoSave the project is saved without asking.
  if (!env.autoSave) {
    PromptAnswer a = prompts_.message("Confirmation",
                                      "Save a project " + baseNameNoExt(project.projectPath) + "?",
                                      PromptIcon::Question, PromptButtons::YesNo);
    if (a != PromptAnswer::Yes) return true;
  }
  std::string error;
  const bool ok = SaveProjectAndLists(&error);
  if (!ok) prompts_.message("Error", "Cannot save the project:\r\n" + error, PromptIcon::Error);
  return ok;
}

bool TTarvikF::SaveProjectAndLists(std::string* error) {
  // The lists are written with the editors: every modified window saves itself.
  editorMgr_->SaveAll();
  const auto* active = editorMgr_->activeForm();
  // After SaveAll the panel reflects whether the active window is still modified.
  SetStatusPanel(kModifiedPanel, active && active->isModified() ? "Modified" : "");
  for (SourceFileEntry& s : project.sources) {
    const int line = editorMgr_->caretLineOf(s.path);
    // A negative line means the file has no open window, and its stored caret line stays.
    if (line >= 0) s.caretLine = line;
  }
  if (views_) views_->set.StoreDesktop();
  flagKeeper_->Changed();
  // Any result but kFailed counts as success. The && skips the file lists when the project itself
  // fails to save.
  return SaveProject(project, error) != SaveResult::kFailed &&
         SaveFileLists(project, editorMgr_->openFileList().paths(), error) != SaveResult::kFailed;
}

bool TTarvikF::CloseProjectAsked(bool askProject) {
  // The project prompt is optional, but modified editors are always asked; Cancel there leaves the
  // project open.
  if (project.IsOpen() && askProject) SaveProjectIfWanted();
  if (!editorMgr_->QuerySaveModified()) return false;
  CloseProject();
  return true;
}

bool TTarvikF::SaveBuildInputs(std::string* unsavedFile) {
  // Recovery texts are written before anything is saved for the build.
  editorMgr_->WriteRecovery();
  // The tools read the files from disk. An include file becomes known only by
  // scanning its includer as saved, so scan again after each round of saves.
  for (int round = 0; round < 16; ++round) {
    IncludeTree tree;
    std::vector<std::string> sources;
    for (const auto& src : project.sources) sources.push_back(src.path);
    // The scan may want to report a path; before a build nobody asked for it.
    ScanIncludeTree(sources, {}, tree, project.ProjectDir());
    buildIncludes_.clear();
    std::set<std::string> reads;
    // Upper-cased so that a path matches regardless of letter case.
    for (const auto& src : project.sources) reads.insert(ToUpper(src.path));
    for (const auto& inc : tree.includes) {
      reads.insert(ToUpper(inc.path));
      // An include whose source index is out of range is kept among the files read but not
      // recorded under any source.
      if (inc.source >= 0 && static_cast<size_t>(inc.source) < sources.size())
        buildIncludes_[sources[static_cast<size_t>(inc.source)]].push_back(inc.path);
    }
    bool saved = false;
    const bool ok = editorMgr_->SaveBuildInputs(
        [&](const std::string& path) {
          // A path is saved when the build reads it or the debugger counts it as a project file.
          // Any accepted path makes the loop scan again.
          const bool r = reads.count(ToUpper(path)) > 0 || debugger_->IsProjectFile(path);
          saved = saved || r;
          return r;
        },
        unsavedFile);
    if (!ok) return false;
    if (!saved) return true;
  }
  return true;
}

void TTarvikF::CloseProject() {
  // Debugging stops before any window of the project closes.
  if (session.debugActive) StopDebugging();
  projWin_->CloseProjectWindow();
  // Only the windows whose View item is checked write their places, and the
  // dock panels keep their sizes unless one of them shows a window now.
  if (views_) views_->set.StoreDesktop();
  DesktopLayout desktop = project.desktop;
  // A view whose DesktopIndex is negative is not recorded; every other one is marked written only
  // if its View item is checked.
  for (const auto& v : kViewItems) {
    const int i = DesktopIndex(v.kind);
    const QAction* item = action(v.action);
    if (i >= 0) desktop.written[static_cast<size_t>(i)] = item && item->isChecked();
  }
  for (int panel = kDockLeft; panel <= kDockBottom; ++panel) {
    const int size = DockPanelSize(panel);
    // A panel of size 0 or 1 keeps the size the project already stored. Left writes width1, right
    // writes width2, and any other panel writes height.
    if (size > 1)
      (panel == kDockLeft ? desktop.width1 : panel == kDockRight ? desktop.width2 : desktop.height) = size;
  }
  storeSignalsDesktop(desktop);
  if (views_) views_->CloseViews();
  if (flagDock_) flagDock_->close();
  signalsProjectClosed();
  // The build and error windows speak of this project's files.
  build_->CloseBuildWindows();
  build_->CloseErrorWindow();
  // Kept as they are now, before they go with the project.
  flagKeeper_->Close();
  debugger_->DeleteAllFlags();
  // Every source window goes with the project; one still modified asks first.
  editorMgr_->CloseAll();
  std::string error;
  // The desktop is handed over with the close, so a failure here is reported but the project is
  // still reset.
  if (project.IsOpen() && tarvik::CloseProject(project, &desktop, &error) == SaveResult::kFailed)
    prompts_.message("Error", "Cannot save the project:\r\n" + error, PromptIcon::Error);
  project.Reset();
  session.rebuildPending = false;
  session.programMemoryEdited = false;
  session.projectOpen = false;
  session.programDownloaded = false;
  session.debugActive = false;
  if (views_) {
    views_->bar.Reset();
    syncRegisterBar();
  }
  // The pointers to the reset project and device are cleared, so editors, debugger and views don't
  // read them afterwards.
  editorMgr_->setProject(nullptr);
  debugger_->project = nullptr;
  debugger_->device = nullptr;
  viewCtx_->project = nullptr;
  viewCtx_->device = nullptr;
  deviceLoaded_ = false;
  UpdateTitle();
}

void TTarvikF::StopDebugging() {
  // The display timer stops before the debugger, then the editors' line maps are rebuilt.
  dspTimer_->stop();
  debugger_->StopDebugging();
  editorMgr_->rebuildLineMaps();
}

void TTarvikF::RecordRecentProject() {
  std::string error;
  // A failure to record is reported, but the menu is rebuilt anyway.
  if (!RecordOpenedProject(env, project.projectPath, project.device, project.asmFile, &error))
    prompts_.message("Error", "Cannot write the settings:\r\n" + error, PromptIcon::Error);
  RebuildRecentMenu();
}

void TTarvikF::RebuildRecentMenu() {
  recentMenu_->clear();
  for (size_t i = 0; i < env.recentProjects.size(); ++i) {
    QAction* a = recentMenu_->addAction(q(env.recentProjects[i]));
    a->setObjectName(QString("RecentProj%1").arg(i));
    // Each action captures its index: the third entry, named "RecentProj2", opens
    // env.recentProjects[2].
    connect(a, &QAction::triggered, this, [this, i] { openRecent(static_cast<int>(i)); });
  }
}

void TTarvikF::openRecent(int index) {
  // The index is checked against the list as it is now, and nothing opens while Halted or later or
  // during a command.
  if (index < 0 || static_cast<size_t>(index) >= env.recentProjects.size()) return;
  if (session.state >= Halted || commandActive()) return;
  std::string path = env.recentProjects[static_cast<size_t>(index)];
  if (!FileExists(path)) {
    prompts_.message(path, "Project file not found...", PromptIcon::Error);
    return;
  }
  OpenProject(path);
  SetDebugState(DebugState::Offline);
  // The command-active flag is cleared whatever OpenProject returned.
  link_.setCommandActive(false);
  EnableProjectCommands(session.projectOpen);
}

void TTarvikF::RebuildUtilityMenu() {
  for (QAction* a : utilityItems_) {
    utilityMenu_->removeAction(a);
    // Old items are removed from the menu and deleted later, not at once.
    a->deleteLater();
  }
  utilityItems_.clear();
  // Without utilities not even the separator is added.
  if (env.utilities.empty()) return;
  utilityItems_.push_back(utilityMenu_->addSeparator());
  for (size_t i = 0; i < env.utilities.size(); ++i) {
    QAction* a = utilityMenu_->addAction(q(env.utilities[i]));
    // Names count from one: the first utility is "Util1".
    a->setObjectName(QString("Util%1").arg(i + 1));
    std::string line = env.utilities[i];
    // The command line is captured as it is now, so later changes to env.utilities don't change
    // what this item runs.
    connect(a, &QAction::triggered, this, [this, line] { runUtility(line); });
    utilityItems_.push_back(a);
  }
  // The separator and items are shown only for a known emulator model with full debug commands.
  bool show = IsKnownModel(env.emulator) && Capabilities(env.emulator).fullDebugCommands;
  for (QAction* a : utilityItems_) a->setVisible(show);
}

void TTarvikF::runUtility(const std::string& commandLine) {
  auto launch = UtilityLaunchFor(commandLine);  // the same rule as the dialog's Execute
  if (!launch) return;
  std::string error;
  if (!prompts_.startProgram(launch->program, launch->args, &error))
    prompts_.message("Error", error.empty() ? "Cannot start \"" + launch->program + "\"" : error,
                     PromptIcon::Error);
}


// ------------------------------------------------------------------ close

bool TTarvikF::CloseQuery() {
  // Closing is allowed while FreeRunning, or below FreeRunning when no command runs and the views
  // are not locked. Any state above FreeRunning refuses.
  const bool allowed =
      session.state == FreeRunning ||
      (!commandActive() && session.state < FreeRunning && !session.viewsLocked);
  if (!allowed) return false;
  const std::string finish = "Do you want to finish Tarvik?";
  auto saveWithCheck = [&]() -> bool {
    // Without the project directory nothing is saved, and the user decides whether to finish
    // anyway.
    if (!DirExists(project.ProjectDir())) {
      return prompts_.message(applicationTitle(), "Cannot save project.\r\n" + finish,
                              PromptIcon::Question, PromptButtons::YesNo) == PromptAnswer::Yes;
    }
    std::string error;
    if (SaveProjectAndLists(&error)) return true;
    // Nothing is lost silently: the user decides whether to end without it.
    return prompts_.message(applicationTitle(),
                            "Cannot save project.\r\n" + error + "\r\n" + finish,
                            PromptIcon::Question, PromptButtons::YesNo) == PromptAnswer::Yes;
  };
  bool close = false;
  // No project: only confirm. autoSave: confirm, then save. Otherwise Yes saves, No closes without
  // saving and Cancel keeps running.
  if (!session.projectOpen) {
    close = prompts_.message(applicationTitle(), finish, PromptIcon::Question,
                             PromptButtons::YesNo) == PromptAnswer::Yes;
  } else if (env.autoSave) {
    close = prompts_.message(applicationTitle(), finish, PromptIcon::Question,
                             PromptButtons::YesNo) == PromptAnswer::Yes &&
            saveWithCheck();
  } else {
    PromptAnswer a = prompts_.message("Confirmation",
                                      "Save a project " + baseNameNoExt(project.projectPath) + "?",
                                      PromptIcon::Question, PromptButtons::YesNoCancel);
    if (a == PromptAnswer::Yes) close = saveWithCheck();
    else close = a == PromptAnswer::No;
  }
  if (!close) return false;
  // No typed text is dropped: each window still modified is asked about
  // before anything is written or closed; Cancel keeps the program running.
  if (!editorMgr_->QuerySaveModified()) return false;
  // Only the active MDI sub-window's state is stored; a minimized one leaves the stored values as
  // they were.
  if (QMdiSubWindow* w = mdi_->activeSubWindow()) {
    if (w->isMaximized()) {
      env.windowState = "wsMaximized";
    } else if (!w->isMinimized()) {
      env.windowState = "wsNormal";
      env.windowWidth = w->width();
      env.windowHeight = w->height();
    }
  }
  return true;
}

void TTarvikF::closeEvent(QCloseEvent* e) {
  // Once shutDown has run, a further close is accepted without asking again.
  if (shutDownDone_) {
    e->accept();
    return;
  }
  if (!CloseQuery()) {
    e->ignore();
    return;
  }
  shutDown();
  e->accept();
}

bool TTarvikF::SaveSettings() {
  // The open project is the last one; without one the stored names stay.
  if (project.IsOpen()) {
    // These stay as stored when no project is open.
    env.lastProjName = project.projectPath;
    env.lastDevice = project.device;
    env.lastAssembler = project.asmFile;
  }
  env.commPort = link_.portSettings.portName;
  env.baudrate = link_.portSettings.baudRate;
  env.defaultDelayCnt = link_.options.delayCount;
  std::string error;
  if (SaveEnvironment(env, &error)) return true;
  prompts_.message("Error", "Cannot write the settings:\r\n" + error, PromptIcon::Error);
  return false;
}

void TTarvikF::shutDown() {
  // The flag is set first, so a close event arriving during shutdown is accepted at once, and the
  // project windows' shuttingDown hook reports it.
  shutDownDone_ = true;
  SaveSettings();
  // The views learn of the shutdown before CloseProject closes them.
  if (views_) views_->set.shuttingDown = true;
  CloseProject();
  link_.CloseLink();
  // The emulator box is set back to the stored model after the project and link are closed.
  cbEmulator_->setCurrentIndex(env.emulator);
}


}  // namespace tarvik
