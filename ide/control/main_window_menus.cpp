// The main window's menus, tool bar and status bar, built from the command
// table, and the keys the user assigned to its items.
#include "ide/control/main_window.h"
#include "ide/control/main_window_parts.h"


#include <QAction>
#include <QComboBox>
#include <QHBoxLayout>
#include <QMenu>
#include <QMdiArea>
#include <QMenuBar>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>

#include <Qsci/qsciscintilla.h>

#include "ide/build/build_controller.h"
#include "ide/build/editor/editor_manager.h"
#include "ide/build/editor/src_form.h"
#include "ide/build/library_dialogs.h"
#include "ide/build/option_dialogs.h"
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
#include "ide/views/trace_view.h"
#include "ide/views/view_common.h"
#include "ide/views/windows/view_windows.h"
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
  // "Step Back Line" came last in the table: it belongs right after "Step Back".
  if (QAction* line = action(cmd::kStepBackLine)) {
    QMenu* debug = menus.at(cmd::kDebugMenu);
    const QList<QAction*> items = debug->actions();
    const qsizetype back = items.indexOf(action(cmd::kStepBack));
    if (back >= 0 && back + 1 < items.size() && items[back + 1] != line) {
      debug->removeAction(line);
      debug->insertAction(items[back + 1], line);
    }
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

  connectToolDialogs();

  connect(action(cmd::kCascade), &QAction::triggered, this, [this] { arrangeDocuments(false); });
  connect(action(cmd::kTile), &QAction::triggered, this, [this] { arrangeDocuments(true); });
  windowMenu_ = menus.at(cmd::kWindowMenu);
  connect(windowMenu_, &QMenu::aboutToShow, this, &TTarvikF::RebuildWindowMenu);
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

// The Programming and Utility menus' dialogs: each modal over the session's
// link and project.
void TTarvikF::connectToolDialogs() {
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
  // Going back in time: buttons over the Debug menu's items (their enabling
  // and tips come with the actions), grouped in one widget of the bar.
  auto* back = new QWidget(toolBar_);
  back->setObjectName("BackButtons");
  auto* backRow = new QHBoxLayout(back);
  backRow->setContentsMargins(0, 0, 0, 0);
  backRow->setSpacing(0);
  const struct {
    const char* id;
    const char* button;
    const char* icon;
  } backButtons[] = {{cmd::kStepBack, "btStepBack", "step-back"},
                     {cmd::kStepBackLine, "btStepBackLine", "step-back-line"},
                     {cmd::kRunBack, "btRunBack", "run-back"}};
  for (const auto& b : backButtons) {
    QAction* a = action(b.id);
    if (!a) continue;
    setSvgIcon(a, b.icon);
    auto* button = new QToolButton(back);
    button->setObjectName(b.button);
    button->setAutoRaise(true);
    button->setIconSize(toolBar_->iconSize());
    button->setDefaultAction(a);
    backRow->addWidget(button);
  }
  toolBar_->addWidget(back)->setObjectName("BackButtonsAction");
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
  // Halted in the past: how far behind the present (hidden at the present).
  pastLabel_ = new QLabel(sb);
  pastLabel_->setObjectName("PastPanel");
  pastLabel_->setFrameShape(QFrame::Panel);
  pastLabel_->setFrameShadow(QFrame::Sunken);
  sb->addPermanentWidget(pastLabel_);
  pastLabel_->hide();
  // A status tip (a hovered item's or button's, such as why Start Debugging is
  // disabled) needs the command panel's room: the panel steps aside while it shows.
  connect(sb, &QStatusBar::messageChanged, this,
          [this](const QString& m) { panels_[kCommandStatusPanel]->setVisible(m.isEmpty()); });
}

void TTarvikF::LoadShortcuts() {
  // Keys of other actions the configurable ones could collide with.
  for (const auto& [name, a] : actions_) {
    if (a->shortcut().isEmpty() || shortcuts.indexOfMenuItem(name) >= 0) continue;
    QString caption = a->text();
    caption.remove('&');
    shortcuts.addFixed(caption.toStdString(), name, FromKeySequence(a->shortcut()));
  }
  // Items keyed in another scheme only: their keys come and go with it.
  for (const CommandEntry& c : Commands()) {
    QAction* a = action(c.id);
    if (!a || !a->shortcut().isEmpty() || !KeyIn(c, kSchemeVsCode) || shortcuts.indexOfMenuItem(c.id) >= 0)
      continue;
    QString caption = a->text();
    caption.remove('&');
    shortcuts.addFixed(caption.toStdString(), c.id, 0);
  }
  shortcuts.applyScheme(env.workbench.keyScheme);
  std::string error;
  auto values = tarvik::LoadShortcuts(env, shortcuts.builtInValues(), &error);
  if (!error.empty()) prompts_.message("Warning", error, PromptIcon::Warning);
  const std::vector<int> cleared = shortcuts.load(values);
  ApplyKeyScheme();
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
  // The back-in-time items' tips say why while they are disabled.
  refreshTimeTravel();
}

// The settings' numbers and the command table's schemes stay one.
static_assert(static_cast<int>(kSchemeTarvik) == EnvironmentSettings::kKeysTarvik &&
              static_cast<int>(kSchemeVsCode) == EnvironmentSettings::kKeysVsCode);

void TTarvikF::ApplyKeyScheme() {
  const int scheme = env.workbench.keyScheme;
  // A new scheme replaces the keys, the stored ones included; the same one
  // keeps the user's choices.
  const bool changed = shortcuts.applyScheme(scheme);
  for (const char* id : {cmd::kStartOrContinue, cmd::kToggleBreakPoint})
    if (QAction* a = action(id)) a->setVisible(scheme == kSchemeVsCode);
  // On the current line the editor leaves the run keys to the debugger.
  std::vector<int> lineKeys;
  for (const char* id : {cmd::kCodeBreakpointRun, cmd::kStepOver})
    if (const std::int32_t k = KeyIn(*FindCommand(id), scheme))
      lineKeys.push_back(static_cast<int>(ToKeySequence(k)[0].key()));
  if (editorMgr_) editorMgr_->setCurrentLineKeys(lineKeys);
  ApplyShortcuts();
  if (changed) SaveShortcuts();
}

std::vector<std::int32_t> TTarvikF::AssignedKeys() const {
  std::vector<std::int32_t> keys;
  for (const auto& e : shortcuts.entries())
    if (e.value) keys.push_back(e.value);
  return keys;
}

bool TTarvikF::SaveShortcuts() {
  std::string error;
  if (tarvik::SaveShortcuts(env, shortcuts.configurableValues(), &error)) return true;
  prompts_.message("Error", "Cannot write the shortcut settings:\r\n" + error, PromptIcon::Error);
  return false;
}

}  // namespace tarvik
