/*
 * Implements the IDE's main window, which builds its menus, tool bar, register bar, MDI area and
 * status bar, then creates the parts and runs start-up. The window is the hub the parts call back
 * into: it keeps each command's own enabled flag in `logical_` and applies the project gate and
 * the simulator rules on top in refreshEnabled. It also tracks which dock views sit in the left,
 * right and bottom panels and sizes them. Waits, build and session commands, the flag list and the
 * trace run all go through here. The parts refer to each other and to the window, so the
 * destructor frees them in a fixed order.
 */
#include "ide/control/main_window.h"
#include "ide/control/main_window_parts.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDockWidget>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QMdiArea>
#include <QPainter>
#include <QPixmap>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <QEventLoop>
#include <Qsci/qsciscintilla.h>

#include "ide/build/build_controller.h"
#include "ide/build/editor/editor_manager.h"
#include "ide/build/editor/src_form.h"
#include "ide/build/library_dialogs.h"
#include "ide/build/option_dialogs.h"
#include "ide/control/debug_commands.h"
#include "ide/control/dialogs/add_flag_dialog.h"
#include "ide/control/dialogs/data_break_dialog.h"
#include "ide/control/dialogs/flag_list_window.h"
#include "ide/control/dialogs/progress_windows.h"
#include "ide/control/dialogs/timer_run_window.h"
#include "ide/control/envir_dialog.h"
#include "ide/control/ide_session_host.h"
#include "ide/control/workbench_layout.h"
#include "ide/firmware/windows/fwupdate_dialog.h"
#include "ide/link/emulator_link.h"
#include "ide/programming/windows/programming_windows.h"
#include "ide/session/command_table.h"
#include "ide/session/debugger.h"
#include "ide/prompts/notices.h"
#include "ide/session/session_settings.h"
// The trace model's namespace is spelled like Qt's `signals` keyword.
#pragma push_macro("signals")
#undef signals
#include "ide/views/signals_panel.h"
#pragma pop_macro("signals")
#include "ide/views/trace_view.h"
#include "ide/views/view_common.h"
#include "ide/views/windows/view_windows.h"
#include "ide/workspace/ini.h"
#include "ide/project_windows/project_windows.h"
#include "platform/qt_prompts.h"
#ifdef TARVIK_HAVE_CCOMPILER_DIALOG
#include "ide/control/ccompiler_dialog.h"
#endif

namespace tarvik {

using mainwindow::baseNameNoExt;
using mainwindow::kViewItems;
using mainwindow::q;

TTarvikF::TTarvikF(Prompts& prompts, EmulatorLink& link, StartOptions options, QWidget* parent)
    : QMainWindow(parent),
      prompts_(prompts),
      link_(link),
      options_(std::move(options)),
      frame_(session, link, *this) {
  // The menus come first, because the tool bar and start-up look up their actions by name.
  setObjectName("TarvikF");
  buildMenus();
  buildToolBar();

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* regFrame = new QFrame(central);
  regFrame->setObjectName("pnlDefReg");
  regFrame->setFrameShape(QFrame::Panel);
  regFrame->setFrameShadow(QFrame::Sunken);
  // The text height of "A" in the bar's font plus 7 pixels.
  regFrame->setFixedHeight(QFontMetrics(regFrame->font()).size(Qt::TextSingleLine, "A").height() + 7);
  auto* regLayout = new QHBoxLayout(regFrame);
  regLayout->setContentsMargins(1, 1, 1, 1);
  regLayout->setSpacing(0);
  regBar_ = regFrame;
  layout->addWidget(regBar_);
  mdi_ = new QMdiArea(central);
  mdi_->setObjectName("MdiArea");
  mdi_->setBackground(QBrush(QColor(0x80, 0x80, 0x80)));
  layout->addWidget(mdi_, 1);
  setCentralWidget(central);
  // The view windows dock into the left, right and bottom areas.
  setCorner(Qt::BottomLeftCorner, Qt::LeftDockWidgetArea);
  setCorner(Qt::BottomRightCorner, Qt::RightDockWidgetArea);

  buildStatusBar();

  // Once a second while dots are running, the command-status panel shows the next text from
  // `dots_`.
  dspTimer_ = new QTimer(this);
  dspTimer_->setObjectName("DspTimer");
  dspTimer_->setInterval(1000);
  connect(dspTimer_, &QTimer::timeout, this,
          [this] { SetStatusPanel(kCommandStatusPanel, dots_.tick()); });
  // Counts `waitCountdown` down every 100 ms, which makes a WaitTicks tick about 100 ms. It runs
  // for the window's whole life.
  delayTimer_ = new QTimer(this);
  delayTimer_->setObjectName("DelayTimer");
  delayTimer_->setInterval(100);
  connect(delayTimer_, &QTimer::timeout, this, [this] {
    if (waitCountdown > 0) --waitCountdown;
  });
  delayTimer_->start();

  // startUp runs last: it reads actions made by buildMenus and parts made by createParts.
  createParts();
  connectCommands();
  startUp();
}

TTarvikF::~TTarvikF() {
  // The link is closed here only if the shutdown has not done it already.
  if (!shutDownDone_) link_.CloseLink();
  // The parts refer to each other and to the window: free them in order.
  if (views_) views_->set.shuttingDown = true;
  delete flagDock_.data();
  delete signalsDock_.data();
  views_.reset();
  projWin_.reset();
  build_.reset();
  editorMgr_.reset();
  download_.reset();
  debugger_.reset();
  host_.reset();
  // The program to launch on exit starts only after all parts are gone, and only if its file
  // exists; a failure is only printed to stderr.
  if (!launchOnExit_.empty() && FileExists(launchOnExit_)) {
    std::string error;
    if (!prompts_.startProgram(launchOnExit_, {}, &error))
      std::fprintf(stderr, "Tarvik: cannot start %s: %s\n", launchOnExit_.c_str(), error.c_str());
  }
}

std::string TTarvikF::applicationTitle() const { return tarvik::applicationTitle(env.emulator); }

// ------------------------------------------------------------------ start-up

void TTarvikF::startUp() {
  UpdateModelMenus();

  std::vector<std::string> warnings;
  // The link's port, rate, delay and port map are taken from the loaded environment before the
  // first OpenLink.
  env = LoadEnvironment(options_.paths, &warnings);
  for (const auto& w : warnings) prompts_.message("Warning", w, PromptIcon::Warning);
  link_.portSettings.portName = env.commPort;
  link_.portSettings.baudRate = env.baudrate;
  link_.options.delayCount = env.defaultDelayCnt;
  link_.options.portMap = env.portMap;
  link_.setModel(env.emulator);
  // An emulator value outside 0 to 3 shows entry 1 in the combo box.
  cbEmulator_->setCurrentIndex(env.emulator >= 0 && env.emulator <= 3 ? env.emulator : 1);
  UpdateTitle();
  applyDocumentMode();
  if (views_) views_->windows.roomy = env.workbench.roomyViews;
  RebuildRecentMenu();
  RebuildUtilityMenu();
  action("tbReset")->setVisible(Capabilities(env.emulator).emulatorReset);
  tbReset_->setEnabled(Capabilities(env.emulator).emulatorReset);

  // The USB device may leave on the bus's own thread: the session ends on this one.
  link_.onDeviceRemoved = [this] {
    // Queued, so DeviceRemoved runs on the GUI thread whichever thread raised the removal.
    QMetaObject::invokeMethod(this, [this] { DeviceRemoved(); }, Qt::QueuedConnection);
  };
  // A serial port that hung up ends the session the same way, once its wait has returned.
  link_.onPortHangUp = [this] {
    QMetaObject::invokeMethod(
        this, [this] { if (debugger_) debugger_->EndIfEmulatorGone(); }, Qt::QueuedConnection);
  };
  ShowNotices(prompts_, link_.applicationTitle(), link_.OpenLink());
  // A start-up OpenLink leaves no command active, so the first user command is not refused.
  link_.setCommandActive(false);

  session = DebugSession{};
  ApplyDebugState();
  EnableProjectCommands(false);
  SetStatusPanel(kCommandStatusPanel, "Ready");
  toolBar_->setVisible(env.toolBar);
  // The zero-delay timer runs recovery and the start message after the constructor returns, once
  // the event loop is running.
  if (options_.runStartMessage)
    QTimer::singleShot(0, this, [this] {
      // Texts a killed IDE left outside any project come back first.
      editorMgr_->OfferRecovery({}, true);
      HandleStartMessage(0);
    });
}

void TTarvikF::showEvent(QShowEvent* e) {
  QMainWindow::showEvent(e);
  // Shortcuts load on the first show only.
  if (shownOnce_) return;
  shownOnce_ = true;
  LoadShortcuts();
  toolBar_->setVisible(env.toolBar);
}

int TTarvikF::addEditorHook(EditorHook hook) {
  const int id = nextEditorId_++;
  // The new editor drops the keys the window already assigns before it is stored, so its keys do
  // not clash with theirs.
  if (hook.unbindKeys) hook.unbindKeys(AssignedKeys());
  editors_.emplace_back(id, std::move(hook));
  return id;
}

void TTarvikF::removeEditorHook(int id) {
  editors_.erase(std::remove_if(editors_.begin(), editors_.end(),
                                [id](const auto& e) { return e.first == id; }),
                 editors_.end());
}

// ------------------------------------------------------------------ enabling

void TTarvikF::applyEnabling(const Enabling& e) {
  for (const auto& [name, on] : e) {
    logical_[name] = on;
    refreshEnabled(name);
  }
}

// An item is enabled when its own rule says so and, for the project commands,
// while a project is open.
void TTarvikF::refreshEnabled(const std::string& name) {
  QAction* a = action(name);
  if (!a) return;
  auto it = logical_.find(name);
  // An item with no recorded rule counts as enabled; a gated item needs an open project as well.
  // Example: a gated item whose rule is true stays disabled while `projectCommands_` is false.
  bool on = it == logical_.end() ? true : it->second;
  if (gated_.count(name)) on = on && projectCommands_;
  if (name == cmd::kSignals) {
    // Disabled off the simulator, with the reason as its tip.
    on = on && signalsOffered();
    const QString why = on ? QString() : QStringLiteral("Signals needs the simulated emulator (port SIM)");
    a->setToolTip(why);
    a->setStatusTip(why);
  } else if (name == cmd::kStepBack || name == cmd::kStepBackLine || name == cmd::kRunBack ||
             name == cmd::kLastWrite) {
    // The going-back items need a halted session and time travel on offer; the tip gives the
    // item's text without "&", its shortcut in brackets, then the reason when it is off.
    on = on && session.debugState() == DebugState::Halted && timeTravelOffered();
    // A budget of 0 MB is the user's choice: said as such, not as a wrong port.
    const QString why = on                  ? QString()
                        : env.historyMB <= 0 ? QStringLiteral("No past is kept: the Environment's history on SIM is 0 MB")
                                             : QStringLiteral("Going back needs the simulated emulator (port SIM), halted");
    // The tip (the tool bar's too) names the item and its key, and why it is off.
    QString tip = a->text().remove('&');
    if (!a->shortcut().isEmpty()) tip += " (" + a->shortcut().toString(QKeySequence::NativeText) + ")";
    if (!on) tip += ": " + why;
    a->setToolTip(tip);
    a->setStatusTip(why);
  } else if (const CommandEntry* c = FindCommand(name); c && (c->form & kSimOnly)) {
    on = on && codeCoverageOffered();
  }
  if (name == cmd::kExportVcd) on = on && signalsHaveTraces();
  a->setEnabled(on);
}

void TTarvikF::ApplyDebugState() {
  applyEnabling(StateEnabling(session.state, env.emulator));
  // The port may have changed since: "Signals" is offered on SIM only.
  refreshEnabled(cmd::kSignals);
  // The kept history follows the new state before the going-back items are refreshed.
  keepHistory();
  refreshTimeTravel();
}

void TTarvikF::SetDebugState(DebugState s) {
  session.set(s);
  ApplyDebugState();
}

void TTarvikF::EnableViewMenus(bool on) {
  // Locked views are the opposite of enabled view menus.
  session.viewsLocked = !on;
  applyEnabling(ViewMenuEnabling(on, env.emulator, hasControlRegisters_, hasStack_));
  if (views_) views_->windows.EnableViewControls(on);
}

void TTarvikF::EnableBuildMenus(bool on) { applyEnabling(BuildMenuEnabling(on)); }

void TTarvikF::EnableProjectMenus(bool on) { applyEnabling(ProjectMenuEnabling(on)); }

void TTarvikF::EnableProjectCommands(bool on) {
  // The flag is stored before the gated items are refreshed, because refreshEnabled reads it.
  projectCommands_ = on;
  for (const auto& n : gated_) refreshEnabled(n);
  for (const auto& m : ProjectCommandMenus())
    if (QAction* a = action(m)) a->setEnabled(on);
}

void TTarvikF::SetDeviceFeatures(bool hasControlRegisters, bool hasStack) {
  hasControlRegisters_ = hasControlRegisters;
  hasStack_ = hasStack;
}

void TTarvikF::SetEditorsReadOnly(bool on) {
  // The guard turns a nested call, made from inside a hook, into a no-op; the copy keeps the loop
  // valid if a hook closes its editor and leaves `editors_`.
  if (readOnlyGuard_) return;
  readOnlyGuard_ = true;
  const auto editors = editors_;  // a hook may close its editor
  for (const auto& [id, ed] : editors)
    if (ed.setReadOnly && (!ed.belongsToProject || ed.belongsToProject())) ed.setReadOnly(on);
  if (editorMgr_) editorMgr_->setEditorsReadOnly(on);
  readOnlyGuard_ = false;
}

void TTarvikF::UpdateTitle() {
  std::string title = applicationTitle();
  if (project.IsOpen())
    title += " - " + baseNameNoExt(project.projectPath) + "(" + project.device + ")";
  setWindowTitle(q(title));
}

void TTarvikF::UpdateModelMenus() {
  ModelMenus m = ModelEnabling(env.emulator);
  applyEnabling(m.enabling);
  for (QAction* a : utilityItems_) a->setVisible(m.showUtilities);
}

void TTarvikF::SetStatusPanel(int panel, const std::string& text) {
  // A panel index out of range is ignored; StatusPanel returns an empty string for it.
  if (panel >= 0 && panel < kStatusPanels) panels_[static_cast<size_t>(panel)]->setText(q(text));
}

std::string TTarvikF::StatusPanel(int panel) const {
  if (panel < 0 || panel >= kStatusPanels) return {};
  return panels_[static_cast<size_t>(panel)]->text().toStdString();
}

// ------------------------------------------------------------------ frame host

void TTarvikF::setBusyCursor(bool on) {
  // Each "on" pushes one override cursor; each "off" pops one only while one remains, so an extra
  // "off" does nothing.
  if (on) QApplication::setOverrideCursor(Qt::BusyCursor);
  else if (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
}

void TTarvikF::startDots(bool on) {
  if (on) {
    // The dots start from the text the panel shows now.
    dots_.start(StatusPanel(kCommandStatusPanel));
    dspTimer_->start();
  } else {
    dspTimer_->stop();
  }
}

bool TTarvikF::askRebuild() {
  // The build comes with the build window; until then a pending rebuild only asks.
  PromptAnswer a = prompts_.message(applicationTitle(),
                                    "Source files were changed after the last build.\r\n"
                                    "Do you want to continue without rebuilding?",
                                    PromptIcon::Question, PromptButtons::YesNo);
  return a == PromptAnswer::Yes;
}

void TTarvikF::reportCommandError(const std::string& what) {
  prompts_.message(applicationTitle(), what, PromptIcon::Error);
}

bool TTarvikF::commandActive() const { return link_.commandActive(); }
void TTarvikF::setCommandActive(bool on) { link_.setCommandActive(on); }

void TTarvikF::message(const std::string& text, PromptIcon icon) {
  prompts_.message(applicationTitle(), text, icon);
}

// ------------------------------------------------------------------ model

void TTarvikF::ChangeModel(int model) {
  // A refused change puts the combo box back on the current model. Changes are refused while a
  // command runs or the session is at Halted or beyond.
  if (model < kModelArdo || model > kModelDorn || commandActive() || session.state >= Halted) {
    cbEmulator_->setCurrentIndex(env.emulator);
    return;
  }
  // The link is closed before the model changes and opened again at the end with the new model's
  // port.
  link_.CloseLink();
  env.emulator = model;
  link_.setModel(model);
  UpdateTitle();
  // A model without USB cannot keep the "USB" port, so PortForModel picks another one.
  if (!Capabilities(model).usb && EqualsNoCase(env.commPort, "USB")) env.commPort = PortForModel(model, env.commPort);
  link_.portSettings.portName = env.commPort;
  action("tbReset")->setVisible(Capabilities(model).emulatorReset);
  tbReset_->setEnabled(Capabilities(model).emulatorReset);
  ShowNotices(prompts_, link_.applicationTitle(), link_.OpenLink());
}

void TTarvikF::ResetDornClicked() {
  if (commandActive()) return;
  ShowNotices(prompts_, link_.applicationTitle(), link_.ResetEmulatorHardware([this] {
                if (session.debugActive) StopDebugging();
              }));
}

void TTarvikF::DeviceRemoved() {
  // Only a USB link can lose its device this way; other ports are ignored.
  if (!EqualsNoCase(link_.portSettings.portName, "USB")) return;
  // The session ends it as every front end does; the window only stops its
  // dots and redraws the editors' gutters.
  dspTimer_->stop();
  debugger_->DeviceRemoved();
  editorMgr_->rebuildLineMaps();
}

void TTarvikF::ApplicationActivated() {
  // Reloading a file under a running session would move the lines it shows.
  if (session.debugActive) return;
  const auto editors = editors_;
  for (const auto& [id, ed] : editors)
    if (ed.checkDiskChanges) ed.checkDiskChanges();
  editorMgr_->checkFilesOnDisk();
}

void TTarvikF::changeEvent(QEvent* e) {
  QMainWindow::changeEvent(e);
  // The check is deferred to the event loop so it runs after the activation is handled.
  if (e->type() == QEvent::ActivationChange && isActiveWindow())
    QTimer::singleShot(0, this, [this] { ApplicationActivated(); });
}

// ------------------------------------------------------------------ dialogs

void TTarvikF::ShowAbout() {
  std::string fw = "F/W Version :", board = "Board Version :", serial = "Serial No :";
  // Versions are read only when the model supports firmware updates, the port is open and no
  // command is running; a missing value leaves its label empty.
  if (Capabilities(env.emulator).firmwareUpdate && link_.portOpen() && !commandActive()) {
    CommandScope scope(link_);
    fw += link_.ReadFirmwareVersion().value_or({});
    board += link_.ReadBoardVersion().value_or({});
    serial += link_.ReadSerialNumber().value_or({});
  }
  std::string text = "Version  " + VersionText(TARVIK_VERSION) + "\r\n" + fw + "\r\n" + board + "\r\n" + serial;
  prompts_.message("About", text, PromptIcon::Information);
}

void TTarvikF::ShowEnvironment() {
  TEnvirF dlg(*this, this);
  dlg.exec();
  // "Code Coverage" is offered on "SIM" only: another port unchecks it.
  if (coverage_.on() && !codeCoverageOffered()) ToggleCodeCoverage();
  refreshEnabled(cmd::kCodeCoverage);
  refreshEnabled(cmd::kSignals);
  refreshTimeTravel();
}

namespace {
// A panel opens this wide (left, right) or high (bottom) unless the project kept its size.
constexpr int kDefaultDockSize = 150;

Qt::DockWidgetArea areaOf(int panel) {
  // Any panel other than left or right docks at the bottom; validPanel keeps other values out.
  return panel == kDockLeft    ? Qt::LeftDockWidgetArea
         : panel == kDockRight ? Qt::RightDockWidgetArea
                               : Qt::BottomDockWidgetArea;
}
bool validPanel(int panel) { return panel >= kDockLeft && panel <= kDockBottom; }
}  // namespace

void TTarvikF::DockView(QDockWidget* view, int panel) {
  if (!view || !validPanel(panel)) return;
  // Views closed meanwhile drop out; a moved view leaves its old panel.
  for (auto& list : docked_)
    list.erase(std::remove_if(list.begin(), list.end(),
                              [view](const QPointer<QDockWidget>& d) { return d.isNull() || d == view; }),
               list.end());
  // Each panel has its own list in `docked_`, indexed from kDockLeft.
  auto& clients = docked_[static_cast<size_t>(panel - kDockLeft)];
  view->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea | Qt::BottomDockWidgetArea);
  if (view->objectName().isEmpty()) view->setObjectName(view->windowTitle());
  // The first view of a panel opens it; later ones split off the last view placed there.
  const bool first = clients.empty();
  if (first) {
    addDockWidget(areaOf(panel), view);
  } else {
    // Left and right panels stack their views; the bottom panel lines them up.
    addDockWidget(areaOf(panel), view);
    splitDockWidget(clients.back(), view, panel == kDockBottom ? Qt::Horizontal : Qt::Vertical);
  }
  // A new panel has no current size, so its opening size comes from the kept or default size.
  const int now = first ? 0 : DockPanelSize(panel);
  view->setFloating(false);
  view->show();
  clients.push_back(view);
  // A panel opens at the size the project kept for it; roomy views widen
  // (or heighten) it to what the view needs to show its content.
  const bool across = panel == kDockBottom;
  PanelOpening o;
  o.first = first;
  o.kept = panel == kDockLeft ? project.desktop.width1 : panel == kDockRight ? project.desktop.width2 : project.desktop.height;
  o.current = now;
  o.fallback = kDefaultDockSize;
  o.roomy = env.workbench.roomyViews;
  if (auto* v = qobject_cast<ViewDock*>(view); v && o.roomy) {
    const QSize content = v->contentSize();
    o.content = across ? content.height() : content.width();
    // The documents keep at least some room beside or above the panels.
    o.limit = (across ? height() : width()) * 3 / 5;
  }
  if (const int size = PanelOpeningSize(o); size > 0)
    resizeDocks({view}, {size}, across ? Qt::Vertical : Qt::Horizontal);
  // The bottom panel lines its views up: once the views of this turn are
  // all docked, each roomy one takes the width its content needs there.
  if (o.roomy && across && !first && !bottomFitPending_) {
    bottomFitPending_ = true;
    QTimer::singleShot(0, this, [this] {
      bottomFitPending_ = false;
      fitBottomPanel();
    });
  }
  // The newly docked view gets the same dock features as the others.
  ApplyDockFlag();
}

void TTarvikF::fitBottomPanel() {
  QList<QDockWidget*> views;
  QList<int> widths;
  for (const auto& d : docked_[static_cast<size_t>(kDockBottom - kDockLeft)]) {
    if (d.isNull() || d->isFloating() || !d->isVisible()) continue;
    const auto* v = qobject_cast<ViewDock*>(d.data());
    const int wanted = v ? v->contentSize().width() : 0;
    views << d.data();
    // Each view keeps at least its current width, widened to what its content needs.
    widths << std::max(wanted, d->width());
  }
  // With a single view there is nothing to share out, so no resize is done.
  if (views.size() > 1) resizeDocks(views, widths, Qt::Horizontal);
}

int TTarvikF::DockPanelSize(int panel) const {
  if (!validPanel(panel)) return 0;
  for (const auto& d : docked_[static_cast<size_t>(panel - kDockLeft)])
    if (d && d->isVisible() && !d->isFloating()) return panel == kDockBottom ? d->height() : d->width();
  return 0;
}

int TTarvikF::DockClients(int panel) const {
  if (!validPanel(panel)) return 0;
  int n = 0;
  for (const auto& d : docked_[static_cast<size_t>(panel - kDockLeft)])
    if (d && d->isVisible()) ++n;
  return n;
}

void TTarvikF::ApplyWorkbench() {
  // The editors read the line numbers with the rest of their look.
  editors().ApplySettings();
  applyDocumentMode();
  if (views_) views_->windows.roomy = env.workbench.roomyViews;
  ApplyKeyScheme();
  flagKeeper_->SetKeeping(env.workbench.keepBreakPoints);
}

void TTarvikF::FlagsTouched() {
  // Many touches in one event-loop turn give a single Changed call; nothing is queued while the
  // keeper is missing or not keeping.
  if (keepFlagsPending_ || !flagKeeper_ || !flagKeeper_->keeping()) return;
  keepFlagsPending_ = true;
  QTimer::singleShot(0, this, [this] {
    keepFlagsPending_ = false;
    flagKeeper_->Changed();
  });
}

void TTarvikF::ApplyDockFlag() {
  for (const auto& list : docked_)
    for (const auto& d : list) {
      if (!d) continue;
      QDockWidget::DockWidgetFeatures f = QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable;
      // With the dock flag set, views can move between panels but cannot float.
      if (!env.dockFlag) f |= QDockWidget::DockWidgetFloatable;
      d->setFeatures(f);
    }
}

bool TTarvikF::SaveScreenshot(const std::string& path, QWidget* dialog) {
  // The captions are drawn above the client areas, as a window manager would.
  QPixmap client = grab();
  // The picture is 26 pixels taller than the window, to hold the drawn caption strip.
  const int bar = 26;
  QPixmap pm(client.width(), client.height() + bar);
  pm.fill(QColor(0x2B, 0x4C, 0x7E));
  QPainter p(&pm);
  p.setPen(Qt::white);
  QFont f = font();
  f.setBold(true);
  p.setFont(f);
  p.drawText(QRect(8, 0, pm.width() - 16, bar), Qt::AlignVCenter | Qt::AlignLeft, windowTitle());
  p.drawPixmap(0, bar, client);
  if (dialog && dialog->isVisible()) {
    // The dialog's top-left corner is mapped into window coordinates, then moved down by the
    // strip, so its drawn caption sits just above it.
    const QPoint at = mapFromGlobal(dialog->mapToGlobal(QPoint(0, 0))) + QPoint(0, bar);
    const QRect caption(at.x(), at.y() - bar, dialog->width(), bar);
    p.fillRect(caption, QColor(0x2B, 0x4C, 0x7E));
    p.drawText(caption.adjusted(8, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft, dialog->windowTitle());
    p.drawPixmap(at, dialog->grab());
  }
  p.end();
  // The result is whether the PNG file could be written.
  return pm.save(q(path), "PNG");
}

}  // namespace tarvik

// ------------------------------------------------------------------ the parts

namespace tarvik {


void TTarvikF::buildProject(BuildKind kind) {
  // No build while debugging or while a link command runs.
  if (session.debugActive || commandActive()) return;
  // The line an error was located on is old news once the fix is built.
  editorMgr_->setLocated(false);
  build_->BuildProject(kind);
  // The editors' line maps follow the new build output.
  editorMgr_->rebuildLineMaps();
}

void TTarvikF::traceRun() {
  // Nothing happens without views or unless TraceCommand answers Open.
  if (!views_ || TraceCommand(*viewCtx_, debugger_->flags) != TraceCommandResult::Open) return;
  TraceRunWindow::Hooks th;
  th.stop = [this] { RunCommand(*debugger_, cmd::kStop); };
  // The current line is hidden while the trace run lets the target go.
  th.stateChanged = [this] { editorMgr_->debugStateChanged(); };
  th.shown = [this] {
    EnableViewMenus(false);
    SetStatusPanel(kCommandStatusPanel, "Trace run");
  };
  th.carryOut = [this](const TraceCloseRequest& r) {
    if (r.unlockViewMenus) EnableViewMenus(true);
    SetStatusPanel(kCommandStatusPanel, r.status);
    // A reset first clears the running command, which lets the Reset command run. The flag is
    // cleared again afterwards, so the window always ends up halted with the views unlocked.
    if (r.resetTarget) {
      link_.setCommandActive(false);
      RunCommand(*debugger_, cmd::kReset);
    }
    link_.setCommandActive(false);
    SetDebugState(Halted);
    session.viewsLocked = false;
  };
  views_->OpenTraceWindow(th);
}

void TTarvikF::OpenView(int k) {
  if (!views_) return;
  const auto kind = static_cast<ViewKind>(k);
  views_->Open(kind);
  // The item stays checked while the window exists, whatever the click did.
  if (QAction* a = action(ViewMenuItem(kind))) a->setChecked(views_->set.IsOpen(kind));
}

QDockWidget* TTarvikF::flagListDock() const { return flagDock_.data(); }

TBTSListF* TTarvikF::flagList() const {
  return flagDock_ ? qobject_cast<TBTSListF*>(flagDock_->widget()) : nullptr;
}

void TTarvikF::ShowFlagList() {
  QAction* item = action(cmd::kFlagList);
  // The dock is created only once and deleted when it closes; its destruction unchecks the menu
  // item.
  if (!flagDock_) {
    auto* dock = new QDockWidget("BTS Flag List", this);
    dock->setObjectName("BTSListF");
    dock->setAttribute(Qt::WA_DeleteOnClose);
    auto* list = new TBTSListF(*debugger_, dock);
    dock->setWidget(list);
    connect(list, &TBTSListF::closeRequested, dock, &QWidget::close);
    connect(dock, &QObject::destroyed, this, [this] {
      if (QAction* a = action(cmd::kFlagList)) a->setChecked(false);
    });
    flagDock_ = dock;
    DockView(dock, kDockBottom);
  }
  // Each showing reapplies the editable flag from the debugger and rebuilds the list.
  flagList()->setEditable(debugger_->FlagListEditable());
  flagList()->Rebuild();
  flagDock_->show();
  flagDock_->raise();
  item->setChecked(true);
}

void TTarvikF::showFlagDialog(const std::string& file) {
  TAdSrcBTSF dlg(*debugger_, file, this);
  dlg.exec();
}

void TTarvikF::TimerRun() {
  debugger_->TimerRun([this](TimerRunModel& m) {
    TTimerRunF w(m, this);
    w.exec();
  });
}

void TTarvikF::WaitTicks(std::uint32_t ticks, const std::function<bool()>& keepWaiting) {
  // The countdown runs down every 100 ms through the delay timer. Example: 5 ticks wait about half
  // a second unless `keepWaiting` returns false first. An empty `keepWaiting` leaves the countdown
  // alone to decide.
  waitCountdown = static_cast<int>(ticks);
  QEventLoop loop;
  QTimer poll;
  poll.setInterval(10);
  auto done = [&] { return waitCountdown <= 0 || (keepWaiting && !keepWaiting()); };
  // When there is nothing to wait for, pending events are still processed once.
  if (done()) {
    QCoreApplication::processEvents();
    return;
  }
  // The condition is polled every 10 ms inside a local event loop, so the window keeps handling
  // events while it waits.
  connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  poll.start();
  loop.exec();
}

bool TTarvikF::loadDebugInfo() {
  // Wide addresses depend on the link's current model.
  const bool wide = Capabilities(link_.model()).wideAddresses;
  const bool ok = LoadDebugInfoWithProgress(link_, this, [&](const DebugInfo::ProgressFn& p) {
    return info_.LoadDebugInfo(project, wide, NotifyThrough(prompts_), p);
  });
  // The include tree is stored before the project tree is built from it.
  if (ok) {
    projWin_->StoreIncludeTree(info_.includeTree());
    projWin_->BuildProjectTree();
  }
  return ok;
}

void TTarvikF::PrepareSession(bool opening) {
  // Without an open project there is nothing to prepare.
  if (!project.IsOpen()) return;
  // The device counts as loaded only if the project names one and its description loads; otherwise
  // the debugger and views get a null device.
  deviceLoaded_ = !project.device.empty() &&
                  LoadDeviceDescription(device_, env.DeviceDir(), project.device, env.emulator,
                                        NotifyThrough(prompts_));
  const DeviceViewGroups groups = ViewGroupsOf(deviceLoaded_ ? &device_ : nullptr);
  SetDeviceFeatures(groups.control, groups.stack);
  debugger_->project = &project;
  debugger_->device = deviceLoaded_ ? &device_ : nullptr;
  debugger_->run = RunSettingsFromProject(project, env);
  debugger_->dataBreak = DataBreakFromProject(project);
  debugger_->startup = StartupSettingsFromProject(project, env, debugger_->device, env.emulator,
                                                  opening ? &prompts_ : nullptr);
  viewCtx_->device = debugger_->device;
  viewCtx_->project = &project;
  // A project with no family is treated as "KOR8".
  viewCtx_->family = project.family.empty() ? "KOR8" : project.family;
  editorMgr_->setProject(&project);
  // A new installation debugs on the simulated emulator: it becomes the
  // project's device (its memories start afresh, as a new board would).
  if (options_.prepareSimPort && EqualsNoCase(link_.portSettings.portName, "SIM") && !session.debugActive &&
      !commandActive()) {
    link_.CloseLink();
    options_.prepareSimPort(env.emulator, env.InstallRoot(), project.device);
    ShowNotices(prompts_, link_.applicationTitle(), link_.OpenLink());
  }
}

void TTarvikF::startSession(bool download) {
  if (commandActive()) return;
  // A non-empty refusal, given while a build runs or the last build failed, is shown as a warning
  // and nothing starts.
  const std::string refusal = StartRefusal({build_->building(), build_->buildFailed()});
  if (!refusal.empty()) {
    prompts_.message(applicationTitle(), refusal, PromptIcon::Warning);
    return;
  }
  build_->CloseErrorWindow();
  // The current line shows white on red from the first stop on.
  editorMgr_->setLocated(false);
  // The download window gets the project's hex image before the download or start uses it.
  download_->setImage(project.HexPath());
  if (download) debugger_->Download();
  else debugger_->StartDebugging();
  download_->close();
  // The line maps are rebuilt after the session starts, once the download window is closed.
  editorMgr_->rebuildLineMaps();
}

void TTarvikF::syncRegisterBar() {
  // Syncs only when views exist and they have a register bar widget.
  if (views_ && views_->registerBarWidget()) views_->registerBarWidget()->Sync(views_->bar);
}

}  // namespace tarvik
