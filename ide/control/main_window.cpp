#include "ide/control/main_window.h"
#include "ide/control/main_window_parts.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDockWidget>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QStatusBar>
#include <QStyle>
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
#include "ide/control/dialogs/settings_dialogs.h"
#include "ide/control/dialogs/timer_run_window.h"
#include "ide/control/envir_dialog.h"
#include "ide/control/ide_session_host.h"
#include "ide/control/shortcut_keys.h"
#include "ide/firmware/windows/fwupdate_dialog.h"
#include "ide/link/emulator_link.h"
#include "ide/programming/windows/programming_windows.h"
#include "ide/session/command_table.h"
#include "ide/session/debugger.h"
#include "ide/prompts/notices.h"
#include "ide/session/session_settings.h"
#include "ide/views/trace_view.h"
#include "ide/views/view_common.h"
#include "ide/views/windows/view_windows.h"
#include "ide/workspace/ini.h"
#include "ide/workspace/sysversions.h"
#include "ide/project_windows/project_windows.h"
#include "platform/qt_prompts.h"
#ifdef TARVIK_HAVE_CCOMPILER_DIALOG
#include "ide/control/ccompiler_dialog.h"
#endif

// Resources of a static library must be registered by hand, outside any namespace.
static void initTarvikIcons() { Q_INIT_RESOURCE(tarvik_icons); }

namespace tarvik {

using mainwindow::baseNameNoExt;
using mainwindow::kViewItems;
using mainwindow::q;

namespace {

// The tool bar and menu icons are SVG files compiled in as resources
// (ide/control/icons), so they stay sharp at any icon size. The path is kept on
// the holder so a check can tell which picture it shows.
constexpr const char* kIconSourceProperty = "iconSource";

void setSvgIcon(QObject* holder, const char* name) {
  static const bool registered = (initTarvikIcons(), true);
  (void)registered;
  const QString path = QStringLiteral(":/icons/%1.svg").arg(QLatin1String(name));
  const QIcon icon(path);
  if (auto* a = qobject_cast<QAction*>(holder)) a->setIcon(icon);
  else if (auto* b = qobject_cast<QToolButton*>(holder)) b->setIcon(icon);
  holder->setProperty(kIconSourceProperty, path);
}

}  // namespace

TTarvikF::TTarvikF(Prompts& prompts, EmulatorLink& link, StartOptions options, QWidget* parent)
    : QMainWindow(parent),
      prompts_(prompts),
      link_(link),
      options_(std::move(options)),
      frame_(session, link, *this) {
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

  dspTimer_ = new QTimer(this);
  dspTimer_->setObjectName("DspTimer");
  dspTimer_->setInterval(1000);
  connect(dspTimer_, &QTimer::timeout, this,
          [this] { SetStatusPanel(kCommandStatusPanel, dots_.tick()); });
  delayTimer_ = new QTimer(this);
  delayTimer_->setObjectName("DelayTimer");
  delayTimer_->setInterval(100);
  connect(delayTimer_, &QTimer::timeout, this, [this] {
    if (waitCountdown > 0) --waitCountdown;
  });
  delayTimer_->start();

  createParts();
  connectCommands();
  startUp();
}

TTarvikF::~TTarvikF() {
  if (!shutDownDone_) link_.CloseLink();
  // The parts refer to each other and to the window: free them in order.
  if (views_) views_->set.shuttingDown = true;
  delete flagDock_.data();
  views_.reset();
  projWin_.reset();
  build_.reset();
  editorMgr_.reset();
  download_.reset();
  debugger_.reset();
  host_.reset();
  if (!launchOnExit_.empty() && FileExists(launchOnExit_)) {
    std::string error;
    if (!prompts_.startProgram(launchOnExit_, {}, &error))
      std::fprintf(stderr, "Tarvik: cannot start %s: %s\n", launchOnExit_.c_str(), error.c_str());
  }
}

std::string TTarvikF::applicationTitle() const { return tarvik::applicationTitle(env.emulator); }

QAction* TTarvikF::action(const std::string& name) const {
  auto it = actions_.find(name);
  return it == actions_.end() ? nullptr : it->second;
}

QAction* TTarvikF::add(QMenu* menu, const char* name, const char* caption, std::int32_t key) {
  auto* a = new QAction(QString::fromUtf8(caption), this);
  a->setObjectName(name);
  if (key) a->setShortcut(ToKeySequence(key));
  // Window-wide keys (docks and editors included), never under a modal dialog.
  a->setShortcutContext(Qt::WindowShortcut);
  if (menu) menu->addAction(a);
  actions_[name] = a;
  return a;
}

void TTarvikF::buildMenus() {
  QMenuBar* bar = menuBar();
  bar->setObjectName("MainMenu1");
  std::map<std::string, QMenu*> menus;
  for (const MenuEntry& m : TopMenus()) {
    QMenu* menu = bar->addMenu(QString::fromUtf8(m.caption));
    menu->setObjectName(m.id);
    menu->menuAction()->setObjectName(m.id);
    actions_[m.id] = menu->menuAction();
    menus[m.id] = menu;
  }
  // Every item, its caption and its default key come from the command table.
  for (const CommandEntry& c : Commands()) {
    if (!c.menu) continue;
    QMenu* menu = menus.at(c.menu);
    if (c.form & kSeparatorBefore) menu->addSeparator();
    if (c.form & kSubmenu) {
      recentMenu_ = menu->addMenu(QString::fromUtf8(c.caption));
      recentMenu_->setObjectName("RecentProjMenu");
      recentMenu_->menuAction()->setObjectName(c.id);
      actions_[c.id] = recentMenu_->menuAction();
      continue;
    }
    QAction* a = add(menu, c.id, c.caption, c.key);
    if (c.form & (kToggle | kCheckItem)) a->setCheckable(true);
    if (c.form & kHiddenItem) a->setVisible(false);
  }
  utilityMenu_ = menus.at(cmd::kUtilityMenu);

  connect(action(cmd::kExit), &QAction::triggered, this, &QWidget::close);
  connect(action(cmd::kOpenProject), &QAction::triggered, this, [this] { HandleStartMessage(3); });
  connect(action(cmd::kSaveProject), &QAction::triggered, this, [this] { SaveProjectIfWanted(); });
  connect(action(cmd::kCloseProject), &QAction::triggered, this, [this] {
    if (session.state >= FreeRunning || commandActive()) return;
    CloseProjectAsked();
    EnableProjectCommands(session.projectOpen);
  });
  connect(action(cmd::kEnvironment), &QAction::triggered, this, &TTarvikF::ShowEnvironment);

  // The programming dialogs: each modal over the session's link and project.
  auto programming = [this](void (*show)(QWidget*, ProgrammingHost&), bool needsLink) {
    if (needsLink && link_.commandActive()) return;
    ProgrammingHost h{link_, prompts_, env, project, session.programDownloaded, {}, nullptr, {}, {}, {}};
    h.startup = debugger_->startup;
    h.device = deviceLoaded_ ? &device_ : nullptr;
    h.appTitle = applicationTitle();
    h.binDir = ProgramDir();
    show(this, h);
    // "System..." and a pod of another family change the project's system files.
    if (project.IsOpen()) {
      if (!project.family.empty()) debugger_->startup.family = project.family;
      if (!project.eosVer.empty()) debugger_->startup.eosVer = project.eosVer;
      if (!project.eidVer.empty()) debugger_->startup.eidVer = project.eidVer;
    }
  };
  connect(action(cmd::kOtpMtp), &QAction::triggered, this, [programming] {
    programming([](QWidget* w, ProgrammingHost& h) { ShowOtpDialog(w, h); }, true);
  });
  connect(action(cmd::kProm), &QAction::triggered, this, [programming] {
    programming([](QWidget* w, ProgrammingHost& h) { ShowPromDialog(w, h); }, true);
  });
  connect(action(cmd::kRomCodeGeneration), &QAction::triggered, this,
          [programming] { programming(ShowRomCodeGeneration, false); });
  connect(action(cmd::kSourceConversion), &QAction::triggered, this,
          [programming] { programming(ShowSourceConversion, false); });
  connect(action(cmd::kSystem), &QAction::triggered, this,
          [programming] { programming(ShowSystemVersions, false); });
  // The dialog takes the link over: a session ends and the link closes first.
  connect(action(cmd::kDornFirmwareUpdate), &QAction::triggered, this, [this] {
    if (link_.commandActive()) return;
    if (session.debugActive) StopDebugging();
    link_.CloseLink();
    ShowFirmwareUpdate(link_, prompts_, env.SystemDir(), this);
  });

#ifdef TARVIK_HAVE_CCOMPILER_DIALOG
  // Prepares the emulator, then the window closes and starts the C-compiler program.
  connect(action(cmd::kCCompilerRun), &QAction::triggered, this, [this] {
    if (link_.commandActive()) return;
    if (session.debugActive) StopDebugging();
    CCompilerValues v;
    v.device = project.device;
    v.clockKHz = project.clockValue;
    v.haveProject = project.IsOpen();
    v.model = env.emulator;
    v.port = link_.portSettings.portName.empty() ? env.commPort : link_.portSettings.portName;
    v.baudrate = env.baudrate;
    v.extDebug = env.extDebug;
    v.deviceDir = env.DeviceDir();
    v.systemDir = env.SystemDir();
    CCompilerDialog dialog(link_, prompts_, v, this);
    const int result = dialog.exec();
    env.extDebug = dialog.values().extDebug;  // "&Run" stores it even for a missing program
    if (result != QDialog::Accepted) return;
    env.baudrate = dialog.values().baudrate;
    if (project.IsOpen()) project.clockValue = dialog.values().clockKHz;
    launchOnExit_ = env.extDebug;
    if (!close()) launchOnExit_.clear();
  });
#endif

  connect(action(cmd::kCascade), &QAction::triggered, this, [this] { mdi_->cascadeSubWindows(); });
  connect(action(cmd::kTile), &QAction::triggered, this, [this] { mdi_->tileSubWindows(); });
  connect(action(cmd::kContents), &QAction::triggered, this, [this] { prompts_.help(100); });
  connect(action(cmd::kFaq), &QAction::triggered, this, [this] { prompts_.help(1); });
  connect(action(cmd::kAbout), &QAction::triggered, this, &TTarvikF::ShowAbout);

  for (const auto& n : AlwaysDisabledItems()) logical_[n] = false;
  for (const auto& m : ProjectCommandMenus())
    for (QAction* a : menus.at(m)->actions())
      if (!a->objectName().isEmpty()) gated_.insert(a->objectName().toStdString());
  for (const char* n : {cmd::kBuildAll, cmd::kCompile, cmd::kMake, cmd::kCompileModule}) gated_.insert(n);
  for (const auto& [name, a] : actions_) refreshEnabled(name);
}

void TTarvikF::buildToolBar() {
  toolBar_ = addToolBar("Control");
  toolBar_->setObjectName("CtrlToolBar");
  toolBar_->setMovable(false);
  toolBar_->setIconSize(QSize(22, 22));
  // The buttons share their menu item's action; items without a button get
  // their picture from the same set.
  for (const CommandEntry& c : Commands()) {
    QAction* a = action(c.id);
    if (!a || !c.icon) continue;
    setSvgIcon(a, c.icon);
    if (!c.button) continue;
    if (c.form & kToolSeparatorBefore) toolBar_->addSeparator();
    toolBar_->addAction(a);
    if (QWidget* w = toolBar_->widgetForAction(a)) w->setObjectName(c.button);
  }
  toolBar_->addSeparator();

  auto* label = new QLabel(" Emulator: ", toolBar_);
  toolBar_->addWidget(label);
  cbEmulator_ = new QComboBox(toolBar_);
  cbEmulator_->setObjectName("cbEmulator");
  for (auto t : kModelTitles) cbEmulator_->addItem(QString::fromLatin1(t.data(), int(t.size())));
  toolBar_->addWidget(cbEmulator_);
  // Only a change made by the user switches the model.
  connect(cbEmulator_, qOverload<int>(&QComboBox::activated), this, &TTarvikF::ChangeModel);
  auto* cbAction = new QAction(this);  // lets the enabling table reach the combo box
  cbAction->setObjectName("cbEmulatorAction");
  actions_[cmd::kModelCombo] = cbAction;
  connect(cbAction, &QAction::enabledChanged, cbEmulator_, &QWidget::setEnabled);

  tbReset_ = new QToolButton(toolBar_);
  tbReset_->setObjectName("tbReset");
  tbReset_->setToolTip("Reset to Dorn");
  setSvgIcon(tbReset_, "reset-dorn");
  QAction* resetAction = toolBar_->addWidget(tbReset_);
  resetAction->setObjectName("tbResetAction");
  actions_["tbReset"] = resetAction;
  connect(tbReset_, &QToolButton::clicked, this, &TTarvikF::ResetDornClicked);
}

void TTarvikF::buildStatusBar() {
  QStatusBar* sb = statusBar();
  sb->setObjectName("StatusBar");
  sb->setSizeGripEnabled(false);
  sb->setFixedHeight(23);
  const int widths[kStatusPanels] = {120, 80, 80, 50};
  for (int i = 0; i < kStatusPanels; ++i) {
    auto* l = new QLabel(sb);
    l->setObjectName(QString("StatusPanel%1").arg(i));
    l->setFrameShape(QFrame::Panel);
    l->setFrameShadow(QFrame::Sunken);
    l->setMinimumWidth(widths[i]);
    // The command status takes the rest of the bar.
    if (i != kCommandStatusPanel) l->setFixedWidth(widths[i]);
    sb->addPermanentWidget(l, i == kCommandStatusPanel ? 1 : 0);
    panels_[static_cast<size_t>(i)] = l;
  }
  // A status tip (a hovered item's or button's, such as why Start Debugging is
  // disabled) needs the command panel's room: the panel steps aside while it shows.
  connect(sb, &QStatusBar::messageChanged, this,
          [this](const QString& m) { panels_[kCommandStatusPanel]->setVisible(m.isEmpty()); });
}

// ------------------------------------------------------------------ start-up

void TTarvikF::startUp() {
  UpdateModelMenus();

  std::vector<std::string> warnings;
  env = LoadEnvironment(options_.paths, &warnings);
  for (const auto& w : warnings) prompts_.message("Warning", w, PromptIcon::Warning);
  link_.portSettings.portName = env.commPort;
  link_.portSettings.baudRate = env.baudrate;
  link_.options.delayCount = env.defaultDelayCnt;
  link_.options.portMap = env.portMap;
  link_.setModel(env.emulator);
  cbEmulator_->setCurrentIndex(env.emulator >= 0 && env.emulator <= 3 ? env.emulator : 1);
  UpdateTitle();
  RebuildRecentMenu();
  RebuildUtilityMenu();
  action("tbReset")->setVisible(Capabilities(env.emulator).emulatorReset);
  tbReset_->setEnabled(Capabilities(env.emulator).emulatorReset);

  // The USB device may leave on the bus's own thread: the session ends on this one.
  link_.onDeviceRemoved = [this] {
    QMetaObject::invokeMethod(this, [this] { DeviceRemoved(); }, Qt::QueuedConnection);
  };
  // A serial port that hung up ends the session the same way, once its wait has returned.
  link_.onPortHangUp = [this] {
    QMetaObject::invokeMethod(
        this, [this] { if (debugger_) debugger_->EndIfEmulatorGone(); }, Qt::QueuedConnection);
  };
  ShowNotices(prompts_, link_.applicationTitle(), link_.OpenLink());
  link_.setCommandActive(false);

  session = DebugSession{};
  ApplyDebugState();
  EnableProjectCommands(false);
  SetStatusPanel(kCommandStatusPanel, "Ready");
  toolBar_->setVisible(env.toolBar);
  if (options_.runStartMessage)
    QTimer::singleShot(0, this, [this] {
      // Texts a killed IDE left outside any project come back first.
      editorMgr_->OfferRecovery({}, true);
      HandleStartMessage(0);
    });
}

void TTarvikF::showEvent(QShowEvent* e) {
  QMainWindow::showEvent(e);
  if (shownOnce_) return;
  shownOnce_ = true;
  LoadShortcuts();
  toolBar_->setVisible(env.toolBar);
}

void TTarvikF::LoadShortcuts() {
  // Keys of other actions the configurable ones could collide with.
  for (const auto& [name, a] : actions_) {
    if (a->shortcut().isEmpty() || shortcuts.indexOfMenuItem(name) >= 0) continue;
    QString caption = a->text();
    caption.remove('&');
    shortcuts.addFixed(caption.toStdString(), name, FromKeySequence(a->shortcut()));
  }
  std::string error;
  auto values = tarvik::LoadShortcuts(env, shortcuts.builtInValues(), &error);
  if (!error.empty()) prompts_.message("Warning", error, PromptIcon::Warning);
  const std::vector<int> cleared = shortcuts.load(values);
  ApplyShortcuts();
  if (!cleared.empty()) {
    // Two stored commands on one key: the later one lost it. Said once, in the
    // words of the Environment dialog, and the table is stored as it now is.
    std::string text;
    for (int i : cleared) {
      if (!text.empty()) text += "\r\n";
      text += ShortcutConflictText(ShortcutDisplayText(values[static_cast<size_t>(i)]).toStdString(),
                                   shortcuts.entry(i).name);
    }
    prompts_.message("Warning", text, PromptIcon::Warning);
    SaveShortcuts();
  }
}

void TTarvikF::ApplyShortcuts() {
  for (const auto& e : shortcuts.entries())
    if (QAction* a = action(e.menuItem)) a->setShortcut(ToKeySequence(e.value));
  // An editor's own bindings would win over the window's keys while it has focus.
  const auto keys = AssignedKeys();
  for (const auto& [id, ed] : editors_)
    if (ed.unbindKeys) ed.unbindKeys(keys);
  if (editorMgr_)
    for (std::int32_t k : keys) editorMgr_->unbindKey(ToKeySequence(k)[0].toCombined());
  // The tool bar's tips name the key as well.
  for (QAction* a : toolBar_->actions()) {
    if (a->objectName().isEmpty() || a->isSeparator() || a->text().isEmpty()) continue;
    QString tip = a->text();
    tip.remove('&');
    if (!a->shortcut().isEmpty()) tip += " (" + a->shortcut().toString(QKeySequence::NativeText) + ")";
    a->setToolTip(tip);
  }
}

std::vector<std::int32_t> TTarvikF::AssignedKeys() const {
  std::vector<std::int32_t> keys;
  for (const auto& e : shortcuts.entries())
    if (e.value) keys.push_back(e.value);
  return keys;
}

int TTarvikF::addEditorHook(EditorHook hook) {
  const int id = nextEditorId_++;
  if (hook.unbindKeys) hook.unbindKeys(AssignedKeys());
  editors_.emplace_back(id, std::move(hook));
  return id;
}

void TTarvikF::removeEditorHook(int id) {
  editors_.erase(std::remove_if(editors_.begin(), editors_.end(),
                                [id](const auto& e) { return e.first == id; }),
                 editors_.end());
}

bool TTarvikF::SaveShortcuts() {
  std::string error;
  if (tarvik::SaveShortcuts(env, shortcuts.configurableValues(), &error)) return true;
  prompts_.message("Error", "Cannot write the shortcut settings:\r\n" + error, PromptIcon::Error);
  return false;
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
  bool on = it == logical_.end() ? true : it->second;
  if (gated_.count(name)) on = on && projectCommands_;
  if (const CommandEntry* c = FindCommand(name); c && (c->form & kSimOnly)) on = on && codeCoverageOffered();
  a->setEnabled(on);
}

void TTarvikF::ApplyDebugState() { applyEnabling(StateEnabling(session.state, env.emulator)); }

void TTarvikF::SetDebugState(DebugState s) {
  session.set(s);
  ApplyDebugState();
}

void TTarvikF::EnableViewMenus(bool on) {
  session.viewsLocked = !on;
  applyEnabling(ViewMenuEnabling(on, env.emulator, hasControlRegisters_, hasStack_));
  if (views_) views_->windows.EnableViewControls(on);
}

void TTarvikF::EnableBuildMenus(bool on) { applyEnabling(BuildMenuEnabling(on)); }

void TTarvikF::EnableProjectMenus(bool on) { applyEnabling(ProjectMenuEnabling(on)); }

void TTarvikF::EnableProjectCommands(bool on) {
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
  if (panel >= 0 && panel < kStatusPanels) panels_[static_cast<size_t>(panel)]->setText(q(text));
}

std::string TTarvikF::StatusPanel(int panel) const {
  if (panel < 0 || panel >= kStatusPanels) return {};
  return panels_[static_cast<size_t>(panel)]->text().toStdString();
}

// ------------------------------------------------------------------ frame host

void TTarvikF::setBusyCursor(bool on) {
  if (on) QApplication::setOverrideCursor(Qt::BusyCursor);
  else if (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
}

void TTarvikF::startDots(bool on) {
  if (on) {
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
  if (model < kModelArdo || model > kModelDorn || commandActive() || session.state >= Halted) {
    cbEmulator_->setCurrentIndex(env.emulator);
    return;
  }
  link_.CloseLink();
  env.emulator = model;
  link_.setModel(model);
  UpdateTitle();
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
  if (e->type() == QEvent::ActivationChange && isActiveWindow())
    QTimer::singleShot(0, this, [this] { ApplicationActivated(); });
}

// ------------------------------------------------------------------ dialogs

void TTarvikF::ShowAbout() {
  std::string fw = "F/W Version :", board = "Board Version :", serial = "Serial No :";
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
}

namespace {
// A panel opens this wide (left, right) or high (bottom) unless the project kept its size.
constexpr int kDefaultDockSize = 150;

Qt::DockWidgetArea areaOf(int panel) {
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
  auto& clients = docked_[static_cast<size_t>(panel - kDockLeft)];
  view->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea | Qt::BottomDockWidgetArea);
  if (view->objectName().isEmpty()) view->setObjectName(view->windowTitle());
  const bool first = clients.empty();
  if (first) {
    addDockWidget(areaOf(panel), view);
  } else {
    // Left and right panels stack their views; the bottom panel lines them up.
    addDockWidget(areaOf(panel), view);
    splitDockWidget(clients.back(), view, panel == kDockBottom ? Qt::Horizontal : Qt::Vertical);
  }
  view->setFloating(false);
  view->show();
  clients.push_back(view);
  if (first) {
    // A panel opens at the size the project kept for it.
    const int kept = panel == kDockLeft    ? project.desktop.width1
                     : panel == kDockRight ? project.desktop.width2
                                           : project.desktop.height;
    resizeDocks({view}, {kept > 1 ? kept : kDefaultDockSize},
                panel == kDockBottom ? Qt::Vertical : Qt::Horizontal);
  }
  ApplyDockFlag();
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

void TTarvikF::ApplyDockFlag() {
  for (const auto& list : docked_)
    for (const auto& d : list) {
      if (!d) continue;
      QDockWidget::DockWidgetFeatures f = QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable;
      if (!env.dockFlag) f |= QDockWidget::DockWidgetFloatable;
      d->setFeatures(f);
    }
}

bool TTarvikF::SaveScreenshot(const std::string& path, QWidget* dialog) {
  // The captions are drawn above the client areas, as a window manager would.
  QPixmap client = grab();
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
    const QPoint at = mapFromGlobal(dialog->mapToGlobal(QPoint(0, 0))) + QPoint(0, bar);
    const QRect caption(at.x(), at.y() - bar, dialog->width(), bar);
    p.fillRect(caption, QColor(0x2B, 0x4C, 0x7E));
    p.drawText(caption.adjusted(8, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft, dialog->windowTitle());
    p.drawPixmap(at, dialog->grab());
  }
  p.end();
  return pm.save(q(path), "PNG");
}

}  // namespace tarvik

// ------------------------------------------------------------------ the parts

namespace tarvik {


void TTarvikF::createParts() {
  viewCtx_ = std::make_unique<ViewContext>(ViewContext{link_, session, info_, prompts_});
  host_ = std::make_unique<IdeSessionHost>(*this);
  debugger_ = std::make_unique<Debugger>(session, link_, info_, *host_);
  debugger_->loadDebugInfo = [this] { return loadDebugInfo(); };
  download_ = std::make_unique<DownloadProgressWindow>(link_, this);

  editorMgr_ = std::make_unique<editor::EditorManager>(prompts_, env, mdi_);
  editorMgr_->setDebugger(debugger_.get());
  editorMgr_->EnableRecovery();
  connect(editorMgr_.get(), &editor::EditorManager::statusText, this,
          [this](int panel, const QString& text) { SetStatusPanel(panel, text.toStdString()); });
  connect(editorMgr_.get(), &editor::EditorManager::note, this,
          [this](const QString& text) { SetStatusPanel(kCommandStatusPanel, text.toStdString()); });
  connect(editorMgr_.get(), &editor::EditorManager::undoEnabled, this, [this](bool on) {
    logical_[cmd::kUndo] = on;
    refreshEnabled(cmd::kUndo);
  });
  connect(editorMgr_.get(), &editor::EditorManager::command, this, [this](const QString& name) {
    const std::string n = name.toStdString();
    if (n == "AddBTSFlag1") showFlagDialog(editorMgr_->activeEditorFile());
    else Command(n);
  });
  connect(editorMgr_.get(), &editor::EditorManager::findResultShown, this, [this](QWidget* w) {
    if (auto* d = qobject_cast<QDockWidget*>(w)) DockView(d, kDockBottom);
  });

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
    return it == buildIncludes_.end() ? std::vector<std::string>{} : it->second;
  };
  h.clearRebuildPending = [this] { session.rebuildPending = false; };
  h.clearProgramDownloaded = [this] { session.programDownloaded = false; };
  h.rebuildLineMaps = [this] { editorMgr_->rebuildLineMaps(); };
  h.selectedFile = [this] { return projWin_ ? projWin_->SelectedProjectFile() : std::string(); };
  h.openFileAtLine = [this](const std::string& path, int line) {
    if (!editorMgr_->OpenSourceWindow(path)) return;
    editorMgr_->setLocated(true);
    editorMgr_->showErrorLine(path, line);
  };
  h.showSummary = [this](const std::string& s) { SetStatusPanel(kCommandStatusPanel, s); };
  h.showFailure = [this](const std::string& hint) {
    if (!hint.empty()) SetStatusPanel(kCommandStatusPanel, hint);
    for (const char* n : {cmd::kStartDebugging, cmd::kDownload, cmd::kFileForDownload})
      if (QAction* a = action(n)) a->setStatusTip(a->isEnabled() ? "" : q(hint));
  };
  h.showBuildWindow = [this](QWidget* w) {
    QMdiSubWindow* sub = mdi_->addSubWindow(w);
    sub->setAttribute(Qt::WA_DeleteOnClose);
    sub->show();
  };
  h.showErrorWindow = [this](QDockWidget* d) { DockView(d, kDockBottom); };
  build_ = std::make_unique<BuildController>(project, env, prompts_, h, this);

  ProjectWindowsHost ph;
  ph.debugActive = [this] { return session.debugActive; };
  ph.debugRunning = [this] { return session.state >= DebugState::FreeRunning; };
  ph.commandActive = [this] { return commandActive(); };
  ph.openFiles = [this] { return editorMgr_->openFileList().paths(); };
  ph.saveProjectIfWanted = [this] { return SaveProjectIfWanted(); };
  ph.closeProject = [this] { return CloseProjectAsked(false); };
  ph.loadDevice = [this](const ProjectSettings& p) {
    RegisterModel probe;
    return LoadDeviceDescription(probe, env.DeviceDir(), p.device, env.emulator, NotifyThrough(prompts_));
  };
  // The model being built: its versions from its device's system-file
  // prefixes, and what is missing said under the application title.
  ph.determineSystemVersions = [this](ProjectSettings& p) {
    RegisterModel probe;
    const bool known = LoadDeviceDescription(probe, env.DeviceDir(), p.device, env.emulator);
    SystemFilePrefixes prefixes{known ? probe.eosPrefix : std::string(), known ? probe.eidPrefix : std::string()};
    ProjectMessages msgs;
    DetermineSystemVersions(env.emulator, env.SystemDir(), p, prefixes, &msgs);
    for (const ProjectMessage& m : msgs)
      prompts_.message(m.caption.empty() ? applicationTitle() : m.caption, m.text, PromptIcon::Warning);
  };
  ph.projectChanged = [this](const ProjectChange& c) {
    UpdateModelMenus();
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
  ph.reopenPort = [this](int baud) {
    link_.CloseLink();
    link_.portSettings.baudRate = baud;
    ShowNotices(prompts_, link_.applicationTitle(), link_.OpenLink());
  };
  ph.sendClock = [this](int kHz, bool internalChanged) {
    debugger_->startup.clockKHz = kHz;
    if (commandActive() || !link_.portOpen()) return;
    CommandScope scope(link_);
    if (internalChanged) link_.SetClockRange(kHz, device_.eosPrefix);
    link_.SetClock(kHz);
  };
  ph.setClockPanel = [this](const std::string& text) {
    if (!views_) return;
    const auto& panels = views_->bar.panels();
    for (int i = static_cast<int>(panels.size()) - 1; i >= 0; --i)
      if (panels[static_cast<size_t>(i)].visible) {
        if (QLabel* l = views_->registerBarWidget()->panel(i)) l->setText(q(text));
        break;
      }
  };
  ph.editToolOptions = [this](ToolChoice tool, std::string& asmOptions, std::string& linkOptions) {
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
  projWin_ = std::make_unique<ProjectWindows>(project, env, prompts_, ph, this, VersionText(TARVIK_VERSION));
  onWelcome = [this] { projWin_->ShowWelcome(); };
  // A source saved under a new name: its node in the project tree follows.
  connect(editorMgr_.get(), &editor::EditorManager::fileRenamed, this, [this](const QString&, const QString&) {
    if (projWin_->projectWindow()) projWin_->BuildProjectTree();
  });

  views_ = std::make_unique<DebugViewsQt>(*viewCtx_, this, [this](QDockWidget* w, int panel) {
    DockView(w, panel);
  });
  views_->windows.onMenuCheck = [this](ViewKind k, bool on) {
    if (QAction* a = action(ViewMenuItem(k))) a->setChecked(on);
  };
  regBar_->layout()->addWidget(views_->registerBarWidget());
}

// The window's own commands by action name; the debugger's come from the
// command table, the debug views' from the View items.
const std::map<std::string, void (*)(TTarvikF&), std::less<>>& TTarvikF::windowCommands() {
  using namespace cmd;
  static const std::map<std::string, void (*)(TTarvikF&), std::less<>> commands = {
      {kStartDebugging, [](TTarvikF& w) { w.startSession(false); }},
      {kDownload, [](TTarvikF& w) { w.startSession(true); }},
      {kStopDebugging, [](TTarvikF& w) { w.StopDebugging(); }},
      // File and Edit
      {kNewFile, [](TTarvikF& w) { w.editorMgr_->NewFile(); }},
      {kOpenFile, [](TTarvikF& w) { w.editorMgr_->OpenDialog(); }},
      {kSaveFile,
       [](TTarvikF& w) {
         auto* form = w.editorMgr_->activeForm();
         if (form && w.editorMgr_->SaveWindow(form)) w.WaitTicks(0, {});
       }},
      {kSaveFileAs,
       [](TTarvikF& w) {
         if (auto* form = w.editorMgr_->activeForm()) w.editorMgr_->SaveWindowAs(form);
       }},
      {kSaveAll, [](TTarvikF& w) { w.editorMgr_->SaveAll(); }},
      {kCloseFile,
       [](TTarvikF& w) {
         if (auto* form = w.editorMgr_->activeForm()) w.editorMgr_->CloseWindow(form);
         else if (QMdiSubWindow* sub = w.mdi_->activeSubWindow()) sub->close();
       }},
      {kCloseAll,
       [](TTarvikF& w) {
         if (w.editorMgr_->CloseAll())
           for (QMdiSubWindow* sub : w.mdi_->subWindowList()) sub->close();
       }},
      {kPrint, [](TTarvikF& w) { w.editorMgr_->Print(w.editorMgr_->activeForm()); }},
      {kPrintPreview, [](TTarvikF& w) { w.editorMgr_->PrintPreview(w.editorMgr_->activeForm()); }},
      {kPrinterSetup, [](TTarvikF& w) { w.editorMgr_->PrinterSetup(); }},
      {kPageSetup, [](TTarvikF& w) { w.editorMgr_->PageSetup(); }},
      {kUndo, [](TTarvikF& w) { w.editorMgr_->Undo(); }},
      {kRedo, [](TTarvikF& w) { w.editorMgr_->Redo(); }},
      {kDelete, [](TTarvikF& w) { w.editorMgr_->DeleteSelection(); }},
      {kCut,
       [](TTarvikF& w) {
         if (auto* form = w.editorMgr_->activeForm(); form && form->NewEdit) form->NewEdit->cut();
       }},
      {kCopy,
       [](TTarvikF& w) {
         if (auto* form = w.editorMgr_->activeForm(); form && form->NewEdit) form->NewEdit->copy();
       }},
      {kPaste,
       [](TTarvikF& w) {
         if (auto* form = w.editorMgr_->activeForm(); form && form->NewEdit) form->NewEdit->paste();
       }},
      {kFind, [](TTarvikF& w) { w.editorMgr_->FindDialog(); }},
      {kReplace, [](TTarvikF& w) { w.editorMgr_->ReplaceDialog(); }},
      {kFindNext, [](TTarvikF& w) { w.editorMgr_->FindNext(); }},
      {kFindPrev, [](TTarvikF& w) { w.editorMgr_->FindPrev(); }},
      {kFindInProject, [](TTarvikF& w) { w.editorMgr_->FindInProjectDialog(); }},
      // Project and Build
      {kNewProject,
       [](TTarvikF& w) {
         if (w.session.state >= Halted || w.commandActive()) return;
         w.projWin_->ShowProjectManager(true);
       }},
      {kViewProject, [](TTarvikF& w) { w.projWin_->ShowProjectManager(false); }},
      {kProjectFiles, [](TTarvikF& w) { w.projWin_->ToggleProjectWindow(); }},
      // Saving under another name is the Project Manager's.
      {kSaveProjectAs, [](TTarvikF& w) { w.projWin_->ShowProjectManager(false); }},
      {kCompile, [](TTarvikF& w) { w.buildProject(BuildKind::Compile); }},
      {kMake, [](TTarvikF& w) { w.buildProject(BuildKind::Make); }},
      {kBuildAll, [](TTarvikF& w) { w.buildProject(BuildKind::BuildAll); }},
      {kCompileModule,
       [](TTarvikF& w) {
         if (w.session.debugActive || w.commandActive() || w.build_->building()) return;
         TMakeObjF(*w.build_, w.project, w.prompts_, &w).exec();
       }},
      {kBuildLibrary,
       [](TTarvikF& w) {
         if (w.session.debugActive || w.commandActive() || w.build_->building()) return;
         TMakeLibF(*w.build_, w.prompts_, &w).exec();
       }},
      // View, Performance and the trace
      {kRealTimeWatch,
       [](TTarvikF& w) {
         if (w.views_) w.views_->RealTimeWatch(*w.debugger_);
       }},
      {kRealTimeWatch2,
       [](TTarvikF& w) {
         if (w.views_) w.views_->RealTimeWatch2(*w.debugger_);
       }},
      {kFlagList, [](TTarvikF& w) { w.ShowFlagList(); }},
      {kStepCount, [](TTarvikF& w) { TStepCntF(*w.debugger_, &w).exec(); }},
      {kBreakCount, [](TTarvikF& w) { TBpCntSetF(*w.debugger_, &w).exec(); }},
      {kDataBreakpointSetting, [](TTarvikF& w) { TBpsetF(*w.debugger_, &w).exec(); }},
      {kTimerSetting, [](TTarvikF& w) { TTimerSetF(*w.debugger_, &w).exec(); }},
      {kTimerRun, [](TTarvikF& w) { w.TimerRun(); }},
      {kTraceSetting,
       [](TTarvikF& w) {
         if (w.views_) w.views_->ShowTraceSetting();
       }},
      {kTrace, [](TTarvikF& w) { w.traceRun(); }},
      {kCodeCoverage, [](TTarvikF& w) { w.ToggleCodeCoverage(); }},
      // Utility
      {kUserDefined, [](TTarvikF& w) { w.projWin_->ShowUserUtilities(); }},
      {kSendingProblems, [](TTarvikF& w) { w.projWin_->ShowSendProblem(); }},
  };
  return commands;
}

void TTarvikF::connectCommands() {
  std::vector<std::string> names;
  for (const auto& [name, run] : windowCommands()) names.push_back(name);
  for (const auto& v : kViewItems) names.push_back(v.action);
  for (const auto& n : DebuggerCommandNames()) names.push_back(n);
  std::set<std::string> connected;
  for (const auto& n : names)
    if (QAction* a = action(n); a && connected.insert(n).second)
      connect(a, &QAction::triggered, this, [this, n] { Command(n); });
}

void TTarvikF::Command(const std::string& name) {
  QAction* a = action(name);
  // A key or a button reaches only an enabled item; tests come this way too.
  if (a && !a->isEnabled()) return;
  // Before a download and each debugging command the unsaved texts are kept:
  // a hung emulator or a crash in the middle loses no typing.
  if (IsDebuggerCommand(name)) editorMgr_->WriteRecovery();
  CodeCoverageBefore(name);
  const auto& window = windowCommands();
  if (const auto it = window.find(name); it != window.end()) {
    it->second(*this);
    return;
  }
  if (RunDebuggerCommand(*debugger_, name)) return;
  for (const auto& v : kViewItems)
    if (name == v.action) OpenView(static_cast<int>(v.kind));
}

void TTarvikF::buildProject(BuildKind kind) {
  if (session.debugActive || commandActive()) return;
  // The line an error was located on is old news once the fix is built.
  editorMgr_->setLocated(false);
  build_->BuildProject(kind);
  editorMgr_->rebuildLineMaps();
}

void TTarvikF::traceRun() {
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
  waitCountdown = static_cast<int>(ticks);
  QEventLoop loop;
  QTimer poll;
  poll.setInterval(10);
  auto done = [&] { return waitCountdown <= 0 || (keepWaiting && !keepWaiting()); };
  if (done()) {
    QCoreApplication::processEvents();
    return;
  }
  connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  poll.start();
  loop.exec();
}

bool TTarvikF::loadDebugInfo() {
  const bool wide = Capabilities(link_.model()).wideAddresses;
  const bool ok = LoadDebugInfoWithProgress(link_, this, [&](const DebugInfo::ProgressFn& p) {
    return info_.LoadDebugInfo(project, wide, NotifyThrough(prompts_), p);
  });
  if (ok) {
    projWin_->StoreIncludeTree(info_.includeTree());
    projWin_->BuildProjectTree();
  }
  return ok;
}

void TTarvikF::PrepareSession(bool opening) {
  if (!project.IsOpen()) return;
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
  const std::string refusal = StartRefusal({build_->building(), build_->buildFailed()});
  if (!refusal.empty()) {
    prompts_.message(applicationTitle(), refusal, PromptIcon::Warning);
    return;
  }
  build_->CloseErrorWindow();
  // The current line shows white on red from the first stop on.
  editorMgr_->setLocated(false);
  download_->setImage(project.HexPath());
  if (download) debugger_->Download();
  else debugger_->StartDebugging();
  download_->close();
  editorMgr_->rebuildLineMaps();
}

void TTarvikF::syncRegisterBar() {
  if (views_ && views_->registerBarWidget()) views_->registerBarWidget()->Sync(views_->bar);
}

}  // namespace tarvik
