// The parts the main window owns (debugger, editors, build, project windows,
// debug views) and the hooks through which each reaches the window.
#include "ide/control/main_window.h"
#include "ide/control/main_window_parts.h"


#include <QAction>
#include <QCoreApplication>
#include <QLayout>
#include <QDockWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QStatusBar>

#include <Qsci/qsciscintilla.h>

#include "ide/build/build_controller.h"
#include "ide/build/build_window.h"
#include "ide/build/error_window.h"
#include "ide/build/editor/editor_manager.h"
#include "ide/build/editor/form_assist.h"
#include "ide/build/editor/src_form.h"
#include "ide/build/library_dialogs.h"
#include "ide/build/option_dialogs.h"
#include "ide/control/debug_commands.h"
#include "ide/control/dialogs/add_flag_dialog.h"
#include "ide/control/dialogs/data_break_dialog.h"
#include "ide/control/dialogs/flag_list_window.h"
#include "ide/control/dialogs/progress_windows.h"
#include "ide/control/dialogs/settings_dialogs.h"
#include "ide/control/dialogs/timer_run_window.h"
#include "ide/control/envir_dialog.h"
#include "ide/control/ide_session_host.h"
#include "ide/firmware/windows/fwupdate_dialog.h"
#include "ide/link/emulator_link.h"
#include "ide/programming/windows/programming_windows.h"
#include "ide/session/command_table.h"
#include "ide/session/debugger.h"
#include "ide/prompts/notices.h"
#include "ide/views/view_common.h"
#include "ide/views/windows/view_windows.h"
#include "ide/workspace/sysversions.h"
#include "ide/project_windows/project_windows.h"
#include "platform/qt_prompts.h"
namespace tarvik {

using mainwindow::baseNameNoExt;
using mainwindow::kViewItems;
using mainwindow::q;

// The parts are made in the order they need each other: the debugger takes the view context's
// partners and the session host, the flag keeper and the editors take the debugger, and the build
// controller and project windows get hooks whose lambdas call into editorMgr_ and projWin_ when
// they run. Views and signal wiring come last.
void TTarvikF::createParts() {
  viewCtx_ = std::make_unique<ViewContext>(ViewContext{link_, session, info_, prompts_});
  host_ = std::make_unique<IdeSessionHost>(*this);
  debugger_ = std::make_unique<Debugger>(session, link_, info_, *host_);
  // A change in the past (answered Yes) forgets the future: the "Past:" label follows.
  link_.setChangeGuard([this] {
    // The guard asks first and refreshes the "Past:" label whatever the answer. It returns that
    // answer, so the link goes on with the change only when the debugger agreed to it.
    const bool go = debugger_->ConfirmChangingPast();
    showPast();
    return go;
  });
  // The debugger loads debug information through the window's own loadDebugInfo rather than by
  // itself.
  debugger_->loadDebugInfo = [this] { return loadDebugInfo(); };
  flagKeeper_ = std::make_unique<FlagKeeper>(*debugger_, prompts_);
  download_ = std::make_unique<DownloadProgressWindow>(link_, this);
  createEditors();
  // build_ exists before projWin_, so a build hook that reaches the project windows must allow for
  // projWin_ being null (see selectedFile).
  build_ = std::make_unique<BuildController>(project, env, prompts_, buildHooks(), this);
  projWin_ = std::make_unique<ProjectWindows>(project, env, prompts_, projectWindowsHost(), this,
                                              VersionText(TARVIK_VERSION));
  // HandleStartMessage(0) calls this when no project was named at start-up.
  onWelcome = [this] { projWin_->ShowWelcome(); };
  // A source saved under a new name: its node in the project tree follows.
  connect(editorMgr_.get(), &editor::EditorManager::fileRenamed, this, [this](const QString&, const QString&) {
    // The tree is rebuilt only while the project window exists.
    if (projWin_->projectWindow()) projWin_->BuildProjectTree();
  });
  createViews();
  wireSignals();
}

void TTarvikF::createEditors() {
  editorMgr_ = std::make_unique<editor::EditorManager>(prompts_, env, mdi_);
  editorMgr_->setDebugger(debugger_.get());
  editorMgr_->EnableRecovery();
  connect(editorMgr_.get(), &editor::EditorManager::statusText, this, [this](int panel, const QString& text) {
    SetStatusPanel(panel, text.toStdString());
    // A window saved: marks that moved with its text are kept at their new lines.
    if (panel == 1 && text.isEmpty()) FlagsTouched();
  });
  connect(editorMgr_.get(), &editor::EditorManager::note, this,
          [this](const QString& text) { SetStatusPanel(kCommandStatusPanel, text.toStdString()); });
  // The live count label sits at the command panel's position in the status bar.
  statusBar()->insertPermanentWidget(kCommandStatusPanel, new editor::LiveCountLabel(editorMgr_.get()));
  connect(editorMgr_.get(), &editor::EditorManager::undoEnabled, this, [this](bool on) {
    // logical_ keeps the enabled state the command asks for, and refreshEnabled applies it to the
    // command's action. The build hooks and project changes use the same pair.
    logical_[cmd::kUndo] = on;
    refreshEnabled(cmd::kUndo);
  });
  connect(editorMgr_.get(), &editor::EditorManager::command, this, [this](const QString& name) {
    const std::string n = name.toStdString();
    // "AddBTSFlag1" opens the flag dialog for the active editor's file. Every other name goes
    // through Command.
    if (n == "AddBTSFlag1") showFlagDialog(editorMgr_->activeEditorFile());
    else Command(n);
  });
  connect(editorMgr_.get(), &editor::EditorManager::modifiedChanged, this,
          [this](editor::TSrcFormF* form, bool) { showModified(form); });
  connect(editorMgr_.get(), &editor::EditorManager::findResultShown, this, [this](QWidget* w) {
    // Only dock widgets are docked at the bottom; any other widget is left where the editor
    // manager put it.
    if (auto* d = qobject_cast<QDockWidget*>(w)) DockView(d, kDockBottom);
  });
}

// Each hook lets the BuildController reach the window, the editors, the session or the project
// windows without knowing them.
BuildHooks TTarvikF::buildHooks() {
  BuildHooks h;
  h.enableBuildMenus = [this](bool on) { EnableBuildMenus(on); };
  h.enableItem = [this](const std::string& n, bool on) {
    logical_[n] = on;
    refreshEnabled(n);
  };
  h.saveProjectIfWanted = [this] { SaveProjectIfWanted(); };
  h.saveBuildInputs = [this](std::string* file) { return SaveBuildInputs(file); };
  h.includesOf = [this](const std::string& source) {
    const auto it = buildIncludes_.find(source);
    // A source not yet scanned yields an empty list. buildIncludes_ is filled by SaveBuildInputs
    // on each scan round.
    return it == buildIncludes_.end() ? std::vector<std::string>{} : it->second;
  };
  h.clearRebuildPending = [this] { session.rebuildPending = false; };
  h.clearProgramDownloaded = [this] { session.programDownloaded = false; };
  h.rebuildLineMaps = [this] { editorMgr_->rebuildLineMaps(); };
  // projWin_ is created after build_ in createParts, so this hook returns an empty name until it
  // exists.
  h.selectedFile = [this] { return projWin_ ? projWin_->SelectedProjectFile() : std::string(); };
  h.openFileAtLine = [this](const std::string& path, int line) {
    // If the source window can't be opened, nothing is located or marked.
    if (!editorMgr_->OpenSourceWindow(path)) return;
    editorMgr_->setLocated(true);
    editorMgr_->showErrorLine(path, line);
  };
  h.showSummary = [this](const std::string& s) { SetStatusPanel(kCommandStatusPanel, s); };
  h.showFailure = [this](const std::string& hint) {
    if (hint.empty()) editorMgr_->clearLiveErrors();  // the build is the authority
    if (!hint.empty()) SetStatusPanel(kCommandStatusPanel, hint);
    // Each disabled start, download or file-for-download action gets the hint as its status tip,
    // and an enabled one has its tip cleared. After a failure with hint "X", a disabled Download
    // shows "X".
    for (const char* n : {cmd::kStartDebugging, cmd::kDownload, cmd::kFileForDownload})
      if (QAction* a = action(n)) a->setStatusTip(a->isEnabled() ? "" : q(hint));
  };
  h.showBuildWindow = [this](QWidget* w) {
    QMdiSubWindow* sub = mdi_->addSubWindow(w);
    // Closing the build sub-window deletes it, so a new build window is shown through this hook
    // each time.
    sub->setAttribute(Qt::WA_DeleteOnClose);
    // Roomy: the window widens to its longest line as the tools write.
    if (auto* b = qobject_cast<TShowCompF*>(w)) b->setFitToLines(env.workbench.roomyViews);
    sub->show();
  };
  h.showErrorWindow = [this](QDockWidget* d) {
    // The error window widens to its entries only under the roomy-views setting, like the build
    // window above.
    if (auto* e = qobject_cast<TErrorMsgF*>(d)) e->setFitToEntries(env.workbench.roomyViews);
    DockView(d, kDockBottom);
  };
  return h;
}

// What the project windows change on the emulator: the port's rate, the
// target clock and its panel.
void TTarvikF::wireProjectEmulator(ProjectWindowsHost& ph) {
  // The link is closed before the rate changes so that OpenLink reopens the port at the new baud.
  // Its notices appear under the link's title.
  ph.reopenPort = [this](int baud) {
    link_.CloseLink();
    link_.portSettings.baudRate = baud;
    ShowNotices(prompts_, link_.applicationTitle(), link_.OpenLink());
  };
  ph.sendClock = [this](int kHz, bool internalChanged) {
    // The clock is stored for the debugger's start-up even when nothing can be sent now: a command
    // in progress or a closed port returns before any send.
    debugger_->startup.clockKHz = kHz;
    if (commandActive() || !link_.portOpen()) return;
    // The scope spans both sends, so the range and the clock go out as one command.
    CommandScope scope(link_);
    if (internalChanged) link_.SetClockRange(kHz, device_.eosPrefix);
    link_.SetClock(kHz);
  };
  ph.setClockPanel = [this](const std::string& text) {
    if (!views_) return;
    const auto& panels = views_->bar.panels();
    // Panels are searched from the last one back, and only the last visible panel gets the text.
    // With panels 0 to 3 and panel 3 hidden, panel 2 shows the clock.
    for (int i = static_cast<int>(panels.size()) - 1; i >= 0; --i)
      if (panels[static_cast<size_t>(i)].visible) {
        if (QLabel* l = views_->registerBarWidget()->panel(i)) l->setText(q(text));
        break;
      }
  };
}

ProjectWindowsHost TTarvikF::projectWindowsHost() {
  ProjectWindowsHost ph;
  ph.debugActive = [this] { return session.debugActive; };
  // States from FreeRunning upward count as running, so this depends on the order of DebugState.
  ph.debugRunning = [this] { return session.state >= DebugState::FreeRunning; };
  ph.commandActive = [this] { return commandActive(); };
  ph.openFiles = [this] { return editorMgr_->openFileList().paths(); };
  ph.saveProjectIfWanted = [this] { return SaveProjectIfWanted(); };
  // false skips the save prompt here; only the editors' query of modified windows can refuse the
  // close.
  ph.closeProject = [this] { return CloseProjectAsked(false); };
  ph.loadDevice = [this](const ProjectSettings& p) {
    // The probe model is thrown away. Only whether the device description loads matters, and a
    // failure is reported through the prompts.
    RegisterModel probe;
    return LoadDeviceDescription(probe, env.DeviceDir(), p.device, env.emulator, NotifyThrough(prompts_));
  };
  // The model being built: its versions from its device's system-file
  // prefixes, and what is missing said under the application title.
  ph.determineSystemVersions = [this](ProjectSettings& p) {
    RegisterModel probe;
    // No notifier is passed here, so an unknown device is silent and just gives empty prefixes.
    const bool known = LoadDeviceDescription(probe, env.DeviceDir(), p.device, env.emulator);
    SystemFilePrefixes prefixes{known ? probe.eosPrefix : std::string(), known ? probe.eidPrefix : std::string()};
    ProjectMessages msgs;
    DetermineSystemVersions(env.emulator, env.SystemDir(), p, prefixes, &msgs);
    for (const ProjectMessage& m : msgs)
      prompts_.message(m.caption.empty() ? applicationTitle() : m.caption, m.text, PromptIcon::Warning);
  };
  ph.projectChanged = [this](const ProjectChange& c) {
    UpdateModelMenus();
    // A retargeted project drops back to Offline and disables both download commands.
    if (c.retargeted) {
      SetDebugState(DebugState::Offline);
      for (const char* n : {cmd::kDownload, cmd::kFileForDownload}) {
        logical_[n] = false;
        refreshEnabled(n);
      }
      SetStatusPanel(kCommandStatusPanel, "Ready");
    }
    session.projectOpen = true;
    UpdateTitle();
    EnableProjectCommands(true);
    RecordRecentProject();
    PrepareSession();
  };
  wireProjectEmulator(ph);
  ph.editToolOptions = [this](ToolChoice tool, std::string& asmOptions, std::string& linkOptions) {
    // Kasm edits the assembler and linker options, Kora only the assembler options, and any other
    // tool nothing. The strings change only when the dialog is accepted.
    if (tool == ToolChoice::Kasm) {
      TKasmAsmF dlg(asmOptions, linkOptions, this);
      if (dlg.exec() == QDialog::Accepted) {
        asmOptions = dlg.asmText();
        linkOptions = dlg.linkText();
      }
    } else if (tool == ToolChoice::Kora) {
      TKoraAsmF dlg(asmOptions, this);
      if (dlg.exec() == QDialog::Accepted) asmOptions = dlg.text();
    }
  };
  ph.postStartMessage = [this](int p, const std::string& path) {
    // p == 1 stores the path for HandleStartMessage(1) to open. The zero-delay timer runs the work
    // after the caller has returned to the event loop.
    if (p == 1) pendingProject_ = path;
    QTimer::singleShot(0, this, [this, p] {
      if (p == 2) {
        SetDebugState(DebugState::Offline);
        projWin_->ShowProjectManager(true);
        EnableProjectCommands(session.projectOpen);
      } else {
        HandleStartMessage(p);
      }
    });
  };
  ph.welcomeCancelled = [this] {
    SetDebugState(DebugState::Offline);
    // Pending events are handled before the project commands are disabled.
    QCoreApplication::processEvents();
    EnableProjectCommands(false);
  };
  ph.openSourceWindow = [this](const std::string& path) { editorMgr_->OpenSourceWindow(path); };
  ph.assemble = [this] { Command(cmd::kCompile); };
  ph.dockView = [this](QDockWidget* d, int panel) { DockView(d, panel); };
  ph.setProjectFilesChecked = [this](bool on) { action(cmd::kProjectFiles)->setChecked(on); };
  ph.shuttingDown = [this] { return shutDownDone_; };
  ph.rebuildUtilityMenu = [this] { RebuildUtilityMenu(); };
  ph.btsFlags = [this] {
    std::vector<BtsListEntry> r;
    for (const auto& f : debugger_->flags)
      r.push_back(BtsListEntry{f.file, f.lineIndex + 1, f.kind, f.address, f.command});
    return r;
  };
  ph.setBusyCursor = [this](bool on) { setBusyCursor(on); };
  return ph;
}

void TTarvikF::createViews() {
  views_ = std::make_unique<DebugViewsQt>(*viewCtx_, this, [this](QDockWidget* w, int panel) {
    DockView(w, panel);
  });
  // The View menu's check follows each debug view as it opens or closes.
  views_->windows.onMenuCheck = [this](ViewKind k, bool on) {
    if (QAction* a = action(ViewMenuItem(k))) a->setChecked(on);
  };
  regBar_->layout()->addWidget(views_->registerBarWidget());
  // The watch and memory windows' "Last Write": the Debug menu's, for the entry or cell.
  views_->windows.onLastWrite = [this](const std::string& what) { LastWrite(what); };
  // The entry is offered only while the Debug menu's Last Write action exists and is enabled.
  views_->windows.lastWriteOffered = [this] {
    const QAction* a = action(cmd::kLastWrite);
    return a && a->isEnabled();
  };
}

}  // namespace tarvik
