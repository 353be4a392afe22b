// TTarvikF: the frame of the IDE. It holds the menus, tool bar, register bar,
// dock areas and status bar, owns the debug state, and forwards every command
// to the plain classes that carry the logic.
#pragma once

#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ide/debuginfo/debug_info.h"
#include "ide/link/registers/register_model.h"
#include "ide/session/command_frame.h"
#include "ide/session/debug_state.h"
#include "ide/session/kept_flags.h"
#include "ide/control/shortcuts.h"
#include "ide/control/workspace_env.h"
#include "ide/session/command_scope.h"
#include "ide/prompts/prompts.h"
#include "ide/views/coverage_marks.h"

class QAction;
class QComboBox;
class QDockWidget;
class QMdiArea;
class QMenu;
class QToolBar;
class QToolButton;

namespace tarvik {

// The status bar's panels, left to right.
enum StatusPanelIndex : int {
  kCaretPanel = 0,          // "line : column" of the active editor
  kModifiedPanel = 1,       // "Modified"
  kDownloadTimePanel = 2,   // the last download's time
  kCommandStatusPanel = 3,  // "Ready", "Run", ... with the growing dots
  kStatusPanels = 4,
};

enum class BuildKind;
class EmulatorLink;
class Debugger;
struct Outcome;
class IdeSessionHost;
class BuildController;
struct BuildHooks;
class ProjectWindows;
struct ProjectWindowsHost;
class DebugViewsQt;
class DownloadProgressWindow;
class TBTSListF;
class SignalsPanel;
class SignalsWindow;
struct DesktopLayout;
struct ViewContext;
namespace editor {
class EditorManager;
class TSrcFormF;
}

struct StartOptions {
  EnvironmentPaths paths;
  std::string helpDir;          // the installation's help/ folder
  std::string projectArgument;  // first command-line argument, if any
  bool runStartMessage = true;  // handle the start-up message (project or welcome) after creation
  // Gives the "SIM" port a simulated emulator of this model and device (the
  // program brings the simulator; empty: "SIM" is left as registered).
  std::function<void(int model, const std::string& root, const std::string& device)> prepareSimPort;
  // The simulator's counters behind Performance > "Code Coverage" (none: the
  // item stays disabled).
  SimCounting simCounting;
};

// What an editor window offers the main window (the editors themselves live elsewhere).
struct EditorHook {
  std::function<bool()> belongsToProject;
  std::function<void(bool)> setReadOnly;
  // Keys the editor must not keep for itself (the assigned shortcuts).
  std::function<void(const std::vector<std::int32_t>&)> unbindKeys;
  // The program became active again: look for changes of the file on disk.
  std::function<void()> checkDiskChanges;
};

class TTarvikF : public QMainWindow, public FrameHost, public CommandScopeHost {
  Q_OBJECT
 public:
  TTarvikF(Prompts& prompts, EmulatorLink& link, StartOptions options, QWidget* parent = nullptr);
  ~TTarvikF() override;

  // ---- state shared with the other windows
  DebugSession session;
  EnvironmentSettings env;
  ProjectSettings project;
  ShortcutTable shortcuts;
  CommandFrame& frame() { return frame_; }
  EmulatorLink& link() { return link_; }
  Prompts& prompts() { return prompts_; }
  std::string applicationTitle() const;

  // ---- operations used by the other parts of the debugger
  void ApplyDebugState();
  void SetDebugState(DebugState s);
  void EnableViewMenus(bool on);
  void EnableBuildMenus(bool on);
  void EnableProjectMenus(bool on);
  void EnableProjectCommands(bool on);
  void SetEditorsReadOnly(bool on);
  void UpdateTitle();
  void UpdateModelMenus();
  void SetStatusPanel(int panel, const std::string& text);
  std::string StatusPanel(int panel) const;
  // Device facts the view menus depend on (set when the device is loaded).
  void SetDeviceFeatures(bool hasControlRegisters, bool hasStack);

  // ---- start-up message (project argument, welcome, open)
  void HandleStartMessage(int param);
  bool OpenProject(const std::string& path);
  void CloseProject();
  // Close Project, and Open or New of another project: "Save a project ...?"
  // (unless already asked), then "Save changes to ...?" for every window still
  // modified, then CloseProject. False when the user cancelled: nothing closed.
  bool CloseProjectAsked(bool askProject = true);
  bool SaveProjectIfWanted();
  // Every modified editor saves itself, the caret lines are noted, then the
  // project and its file lists are written; false with *error.
  bool SaveProjectAndLists(std::string* error);
  // Before a build: the modified editors of every file the build reads are
  // saved; false with the file that stayed unsaved.
  bool SaveBuildInputs(std::string* unsavedFile);
  void StopDebugging();

  // ---- shortcuts
  void LoadShortcuts();
  // Gives the actions the working keys and unbinds them in every editor.
  void ApplyShortcuts();
  // Saves the 27 values; reports a failure.
  bool SaveShortcuts();
  // The chosen key scheme's keys (the stored 27 included, when it changed),
  // its own items shown, and the editor told the keys of its current line.
  void ApplyKeyScheme();
  // Registers an editor window; it is told the assigned keys at once. Returns
  // the id to remove it with when the editor closes.
  int addEditorHook(EditorHook hook);
  void removeEditorHook(int id);
  std::vector<std::int32_t> AssignedKeys() const;

  // ---- settings and shut-down
  // Writes the settings files; a failure is reported and false returned.
  bool SaveSettings();
  // The close query: true when the program may end (the user agreed).
  bool CloseQuery();
  // Model change from the combo box.
  void ChangeModel(int model);
  void ResetDornClicked();
  // The USB emulator was unplugged: end the session and close the link.
  void DeviceRemoved();
  // The program became the active application again.
  void ApplicationActivated();
  void ShowAbout();
  void ShowEnvironment();
  void RebuildRecentMenu();
  // The open project goes to the recent list and becomes the last project in
  // the settings file at once (a killed IDE loses neither).
  void RecordRecentProject();
  void RebuildUtilityMenu();
  // Saves the main window to a PNG, with a dialog drawn over it where it is
  // shown (a modal dialog of the window, such as the Project Manager).
  bool SaveScreenshot(const std::string& path, QWidget* dialog = nullptr);

  // View windows dock into the left, right or bottom panel (kDockLeft,
  // kDockRight, kDockBottom).
  void DockView(QDockWidget* view, int panel);
  int DockClients(int panel) const;
  // Width of the left or right panel, height of the bottom one; 0 when no
  // docked window shows in it.
  int DockPanelSize(int panel) const;
  // "Always Docking": views may move between panels but never float.
  void ApplyDockFlag();
  // The workbench choices of the settings (documents as tabs, line numbers,
  // key scheme, ...) applied to what is open.
  void ApplyWorkbench();
  // The Window menu's list of the open documents, numbered, the active one
  // checked (rebuilt each time the menu opens).
  void RebuildWindowMenu();
  QMdiArea* mdiArea() const { return mdi_; }
  // The flags or the marks may have changed: the project's kept flags are
  // written once the event loop comes back (a burst of changes writes once).
  void FlagsTouched();
  FlagKeeper& flagKeeper() { return *flagKeeper_; }

  QAction* action(const std::string& name) const;
  std::function<void()> onWelcome;  // the welcome dialog, when present

  // ---- the parts the window wires together
  Debugger& debugger() { return *debugger_; }
  DebugInfo& debugInfo() { return info_; }
  RegisterModel& device() { return device_; }
  bool deviceLoaded() const { return deviceLoaded_; }
  editor::EditorManager& editors() { return *editorMgr_; }
  BuildController& build() { return *build_; }
  ProjectWindows& projectWindows() { return *projWin_; }
  DebugViewsQt* views() { return views_.get(); }  // null without the view windows
  TBTSListF* flagList() const;
  QDockWidget* flagListDock() const;
  DownloadProgressWindow& downloadWindow() { return *download_; }
  // A menu item by action name, as the user would choose it (tests and the
  // tool bar share the path of the menus).
  void Command(const std::string& name);
  // "&B.T.S Flag List": opens the flag list, or brings it forward.
  void ShowFlagList();
  // "Ti&mer Run".
  void TimerRun();
  // The session's settings from the project (device, start-up, run settings)
  // after a project was opened or changed.
  // opening: a project is being opened (missing system files are told).
  void PrepareSession(bool opening = false);
  // A debug view's View menu item: opens the view, or shows it when open.
  void OpenView(int kind);
  // Performance > "Code Coverage" (code_coverage.cpp): the item checked or
  // unchecked, the marks after a stop, and fresh counts before the commands
  // that start the program afresh.
  void ToggleCodeCoverage();
  void ShowCodeCoverage();
  void CodeCoverageBefore(const std::string& command);
  bool codeCoverageOffered() const;
  // View > "Signals" (signals_dock.cpp): the window over the session's
  // recording of the chosen signals (SIM only), File > "Export as VCD...",
  // and "Add to Signals" of the views' and the editor's pop-ups.
  void ShowSignals();
  // The Signals window's box takes the keys (View > Signals).
  void FocusSignalBox();
  // Adds a signal (the window opens); false with the reason shown.
  bool AddSignal(const std::string& text);
  void ExportSignals();
  bool signalsOffered() const;
  // Debug > "Step Back", "Step Back Line", "Run Back", "Last Write..."
  // (time_travel_commands.cpp): offered while halted on SIM with a history
  // budget; a refusal shows in the status bar. An empty `what` asks for the
  // register, bit or [symbol].
  bool timeTravelOffered() const;
  void StepBack();
  void StepBackLine();
  void RunBack();
  void LastWrite(const std::string& what = {});
  SignalsPanel& signalsPanel() { return *signals_; }
  SignalsWindow* signalsWindow() const;
  QDockWidget* signalsDock() const;
  // The session's start, its state changes, stops and end, as the recording follows them.
  void SignalsSessionStarted();
  void SignalsStateChanged();
  void SignalsSessionEnded();

  // ---- FrameHost
  void applyDebugState() override { ApplyDebugState(); }
  void enableViewMenus(bool on) override { EnableViewMenus(on); }
  void setBusyCursor(bool on) override;
  void setCommandStatus(const std::string& text) override {
    SetStatusPanel(kCommandStatusPanel, text);
  }
  void startDots(bool on) override;
  bool askRebuild() override;
  void showCurrentLine() override {}
  void reportCommandError(const std::string& what) override;

  // Waits ticks of 100 ms with the event loop running (Stop gets through).
  void WaitTicks(std::uint32_t ticks, const std::function<bool()>& keepWaiting);

  // ---- CommandScopeHost
  bool commandActive() const override;
  void setCommandActive(bool on) override;
  void setCommandMenusEnabled(bool on) override { EnableViewMenus(on); }
  std::string statusText() const override { return StatusPanel(kCommandStatusPanel); }
  void setStatusText(const std::string& text) override {
    SetStatusPanel(kCommandStatusPanel, text);
  }

  QTimer* dspTimer() const { return dspTimer_; }
  QTimer* delayTimer() const { return delayTimer_; }
  int waitCountdown = 0;  // decremented by the 100 ms timer down to 0
  std::string edTime;     // the hidden time edit: when the last session started

 protected:
  void closeEvent(QCloseEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  // The simulator keeps the past once a session halts on SIM.
  void keepHistory();
  void timeTravelled(const Outcome& o);
  // The back-in-time items' enabling and tips, and the status bar's "Past:"
  // label (shown while halted in the past), after every stop and change.
  void refreshTimeTravel();
  void showPast();
  // Where the target stands behind the present, for the status bar; empty
  // at the present, while running and off SIM.
  QString pastText() const;
  QLabel* pastLabel_ = nullptr;
  std::string lastWriteAsked_;
  void buildMenus();
  void connectToolDialogs();
  // Documents as tabs (with close buttons, middle-click closing, moving) or
  // as windows, as the workbench says.
  void applyDocumentMode();
  // An editor's tab or title shows "*" while its text is modified.
  void showModified(editor::TSrcFormF* form);
  // Cascade and Tile: the documents become windows first.
  void arrangeDocuments(bool tile);
  void buildToolBar();
  void buildStatusBar();
  void applyEnabling(const Enabling& e);
  void refreshEnabled(const std::string& name);
  QAction* add(QMenu* menu, const char* name, const char* caption, std::int32_t key = 0);
  void startUp();
  void shutDown();
  // The Signals window: shows the recording now; the project's desktop
  // information read at opening and written at closing.
  void showSignalTraces();
  void signalsProjectOpened();
  void wireSignals();
  void signalsProjectClosed();
  bool signalsHaveTraces() const;
  void storeSignalsDesktop(DesktopLayout& desktop);
  void openRecent(int index);
  void runUtility(const std::string& commandLine);
  void message(const std::string& text, PromptIcon icon = PromptIcon::Information);
  void createParts();
  // The steps of createParts.
  void createEditors();
  BuildHooks buildHooks();
  ProjectWindowsHost projectWindowsHost();
  void wireProjectEmulator(ProjectWindowsHost& ph);
  void createViews();
  void connectCommands();
  // The commands the window carries out itself, by action name.
  static const std::map<std::string, void (*)(TTarvikF&), std::less<>>& windowCommands();
  void buildProject(BuildKind kind);
  void traceRun();
  void startSession(bool download);
  void showFlagDialog(const std::string& file);
  void syncRegisterBar();
  bool loadDebugInfo();
  friend class IdeSessionHost;

  Prompts& prompts_;
  EmulatorLink& link_;
  StartOptions options_;
  CommandFrame frame_;
  DotCounter dots_;
  std::map<std::string, QAction*> actions_;
  QMenu* recentMenu_ = nullptr;
  QMenu* utilityMenu_ = nullptr;
  std::vector<QAction*> utilityItems_;
  QToolBar* toolBar_ = nullptr;
  QComboBox* cbEmulator_ = nullptr;
  QToolButton* tbReset_ = nullptr;
  QWidget* regBar_ = nullptr;  // pnlDefReg: the register bar's panels
  QMdiArea* mdi_ = nullptr;
  QMenu* windowMenu_ = nullptr;
  std::vector<QAction*> windowList_;  // the Window menu's document items
  std::array<QLabel*, kStatusPanels> panels_{};
  QTimer* dspTimer_ = nullptr;
  QTimer* delayTimer_ = nullptr;
  std::vector<std::pair<int, EditorHook>> editors_;
  int nextEditorId_ = 1;
  std::array<std::vector<QPointer<QDockWidget>>, 3> docked_{};
  bool bottomFitPending_ = false;  // the bottom panel's views sized once the turn's are docked
  // Gives the bottom panel's views the widths their contents need (roomy views).
  void fitBottomPanel();
  bool readOnlyGuard_ = false;
  bool shownOnce_ = false;
  bool shutDownDone_ = false;
  // The C-compiler program "C compiler Run..." hands over to when the window is gone.
  std::string launchOnExit_;
  bool hasControlRegisters_ = true;
  bool hasStack_ = true;
  std::string pendingProject_;
  std::map<std::string, bool> logical_;
  std::set<std::string> gated_;
  bool projectCommands_ = false;

  DebugInfo info_;
  RegisterModel device_;
  bool deviceLoaded_ = false;
  std::unique_ptr<ViewContext> viewCtx_;
  std::unique_ptr<IdeSessionHost> host_;
  std::unique_ptr<Debugger> debugger_;
  std::unique_ptr<FlagKeeper> flagKeeper_;
  bool keepFlagsPending_ = false;
  std::unique_ptr<editor::EditorManager> editorMgr_;
  std::unique_ptr<BuildController> build_;
  std::unique_ptr<ProjectWindows> projWin_;
  std::unique_ptr<DebugViewsQt> views_;
  std::unique_ptr<DownloadProgressWindow> download_;
  CodeCoverage coverage_{options_.simCounting};
  std::unique_ptr<SignalsPanel> signals_;
  QPointer<QDockWidget> signalsDock_;
  QTimer* signalsTimer_ = nullptr;
  std::string signalsLayout_;  // the window's layout when it was last closed
  std::size_t signalsShownChanges_ = 0;  // changes in the recording the window last got
  int signalsQuietTicks_ = 0;
  QPointer<QDockWidget> flagDock_;
  // The sources' include files as the last build found them (Make's check).
  std::map<std::string, std::vector<std::string>> buildIncludes_;
};

}  // namespace tarvik
