#include "ide/control/main_window.h"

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

#include "ide/control/envir_dialog.h"
#include "ide/control/shortcut_keys.h"
#include "ide/link/emulator_link.h"

namespace tarvik {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

constexpr std::int32_t S = kShortcutShift, C = kShortcutCtrl;
using vk::F;

// Small glyph icons for the tool bar, drawn so the program ships no image files.
QIcon glyphIcon(const QString& glyph, const QColor& colour) {
  QPixmap pm(22, 22);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(colour);
  p.setPen(colour.darker(140));
  p.drawRoundedRect(QRectF(1.5, 1.5, 19, 19), 4, 4);
  QFont f = p.font();
  f.setBold(true);
  f.setPixelSize(glyph.size() > 2 ? 8 : 11);
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(QRect(0, 0, 22, 22), Qt::AlignCenter, glyph);
  return QIcon(pm);
}

std::string baseNameNoExt(const std::string& path) {
  std::string b = BaseName(path);
  size_t dot = b.find('.');
  return dot == std::string::npos ? b : b.substr(0, dot);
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
  regBar_ = new QLabel(central);
  regBar_->setObjectName("pnlDefReg");
  regBar_->setFrameShape(QFrame::Panel);
  regBar_->setFrameShadow(QFrame::Sunken);
  regBar_->setFixedHeight(QFontMetrics(regBar_->font()).height() + 7);
  regBar_->setTextFormat(Qt::PlainText);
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
  connect(dspTimer_, &QTimer::timeout, this, [this] { SetStatusPanel(3, dots_.tick()); });
  delayTimer_ = new QTimer(this);
  delayTimer_->setObjectName("DelayTimer");
  delayTimer_->setInterval(100);
  connect(delayTimer_, &QTimer::timeout, this, [this] {
    if (waitCountdown > 0) --waitCountdown;
  });
  delayTimer_->start();

  startUp();
}

TTarvikF::~TTarvikF() {
  if (!shutDownDone_) link_.CloseLink();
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
  auto topMenu = [&](const char* name, const char* caption) {
    QMenu* m = bar->addMenu(QString::fromUtf8(caption));
    m->setObjectName(name);
    m->menuAction()->setObjectName(name);
    actions_[name] = m->menuAction();
    return m;
  };

  QMenu* file = topMenu("File1", "&File");
  add(file, "NewFile1", "&New", C | 'N');
  add(file, "OpenFile1", "&Open...", C | 'O');
  add(file, "SaveFile1", "&Save", C | 'S');
  add(file, "SaveFileAs1", "Save &As...");
  add(file, "SaveAll1", "Save A&ll");
  add(file, "CloseFile1", "&Close");
  add(file, "CloseAll1", "Close A&ll");
  file->addSeparator();
  add(file, "Print1", "&Print", C | 'P');
  file->addSeparator();
  recentMenu_ = file->addMenu("Recent Projects");
  recentMenu_->setObjectName("RecentProjMenu");
  recentMenu_->menuAction()->setObjectName("RecentProj");
  actions_["RecentProj"] = recentMenu_->menuAction();
  file->addSeparator();
  connect(add(file, "Exit1", "E&xit"), &QAction::triggered, this, &QWidget::close);

  QMenu* edit = topMenu("Edit1", "&Edit");
  add(edit, "Undo1", "&Undo", C | 'Z');
  edit->addSeparator();
  add(edit, "Cut1", "C&ut", C | 'X');
  add(edit, "Copy1", "&Copy", C | 'C');
  add(edit, "Paste1", "&Paste", C | 'V');
  add(edit, "Delete1", "&Delete");
  edit->addSeparator();
  add(edit, "Find1", "&Find...", C | 'F');
  add(edit, "Replace1", "R&eplace...", C | 'R');
  add(edit, "FindNext1", "Find &Next", F(3));

  QMenu* proj = topMenu("Project1", "&Project");
  add(proj, "New2", "&New...");
  connect(add(proj, "Open2", "&Open..."), &QAction::triggered, this, [this] { HandleStartMessage(3); });
  connect(add(proj, "Save2", "&Save"), &QAction::triggered, this, [this] { SaveProjectIfWanted(); });
  add(proj, "SaveAs2", "Save&As...");
  proj->addSeparator();
  add(proj, "ViewProject1", "&View Project");
  add(proj, "ProjectFiles1", "&Project Files")->setCheckable(true);
  proj->addSeparator();
  connect(add(proj, "CloseProject1", "&Close Project"), &QAction::triggered, this, [this] {
    if (session.state >= 3 || commandActive()) return;
    SaveProjectIfWanted();
    CloseProject();
    EnableProjectCommands(session.projectOpen);
  });

  QMenu* build = topMenu("Build1", "&Build");
  add(build, "Compile1", "&Compile/Assemble");
  add(build, "Make1", "&Make");
  add(build, "BuildAll1", "Build &All");

  QMenu* debug = topMenu("Debug1", "&Debug");
  add(debug, "StartDebugging1", "Start &Debugging", F(2));
  add(debug, "Download1", "Down&load", C | F(2));
  add(debug, "FileforDownload1", "&File for Download");
  add(debug, "StopDebugging1", "Stop Debugging", C | F(10));
  debug->addSeparator();
  add(debug, "Reset1", "Reset", F(5));
  add(debug, "ResetandRun1", "R&eset and Run", C | F(9));
  add(debug, "Run1", "&Run", F(9));
  connect(add(debug, "Stop1", "Sto&p", F(10)), &QAction::triggered, this, [this] {
    // Stop runs during another command: it only changes the state (and, while
    // the target runs to a break, asks the emulator to stop).
    if (session.debugState() == DebugState::Stepping) frame_.StopLoop();
    else if (session.debugState() == DebugState::WaitingForBreak && link_.portOpen())
      link_.SendBreakByte();
  });
  debug->addSeparator();
  add(debug, "Step1", "Single &Step", F(7));
  add(debug, "Continue1", "Continue Single Step", C | F(7));
  add(debug, "StepOver1", "Step &Over", F(8));
  add(debug, "GotoCursor1", "&Go to Cursor", C | F(5));
  add(debug, "SkiptoCursor1", "Skip to &Cursor", S | F(5));
  add(debug, "GotoReturn1", "Go to Ret&urn", C | F(8));
  add(debug, "GotoLabel1", "Go to Label", S | F(8));
  add(debug, "GotoAddress1", "Go to Address", S | F(9));
  add(debug, "SkiptoAddress1", "Skip to Address", S | F(10));
  debug->addSeparator();
  add(debug, "CodeBreakpointRun1", "Code &Breakpoint Run", F(6));
  add(debug, "ContinueCodeBPRun1", "Continue Code B.P. Run", S | F(6));
  add(debug, "DataBreakpointRun1", "&Data Breakpoint Run", C | S | F(9));
  add(debug, "Trace2", "&Trace", S | F(7));
  add(debug, "CallStack1", "&Call Stack");

  QMenu* view = topMenu("View1", "&View");
  for (auto [name, caption] : std::initializer_list<std::pair<const char*, const char*>>{
           {"Watch1", "&Watch"},
           {"RealTimeWatch1", "&Real Time Watch"},
           {"RealTimeWatch2", "Real Time Watch 2"},
           {"WorkingRegisters1", "Wor&king Registers"},
           {"SystemRegisters1", "System Registers"},
           {"ControlRegisters1", "Control Registers"},
           {"StackRegisters1", "Stack Registers"},
           {"Memory1", "&Memory"},
           {"Disassembly1", "&Disassembly"},
           {"Trace1", "&Run history"},
           {"BTSFlagList1", "&B.T.S Flag List"}}) {
    QAction* a = add(view, name, caption);
    // The view items are toggles: checked while their window exists.
    if (std::string(name) != "RealTimeWatch1" && std::string(name) != "RealTimeWatch2")
      a->setCheckable(true);
  }
  view->addSeparator();
  add(view, "Currentline1", "Current line", C | 'H');
  add(view, "BTSFlagViewForward1", "B.T.S Flag View", C | 'B');
  add(view, "BTSFlagViewBackward1", "B.T.S Flag View BackWard");

  QMenu* perf = topMenu("Performance1", "Perf&ormance");
  add(perf, "StepCount1", "Step Cou&nt");
  add(perf, "CountcodeBPRun1", "Count(code B.P Run)...");
  add(perf, "DataBreakpointSetting1", "Data Breakpoint Setting...");
  add(perf, "TraceSetting1", "Trace Setting...");
  perf->addSeparator();
  add(perf, "TimerRun1", "Ti&mer Run", F(11));
  add(perf, "TimerSetting1", "&Timer Setting...");
  perf->addSeparator();
  add(perf, "Profiling1", "Pro&filing");
  add(perf, "CodeCoverage1", "Code Co&verage");
  add(perf, "ProfilingSetting1", "&Profiling Setting...");
  add(perf, "CodeCoverageSetting1", "&Code Coverage Setting...");

  QMenu* options = topMenu("Options1", "Op&tions");
  connect(add(options, "Environment1", "&Environment..."), &QAction::triggered, this,
          &TTarvikF::ShowEnvironment);

  QMenu* prog = topMenu("Programming1", "Pro&gramming");
  add(prog, "OTPMTP1", "&OTP/MTP...");
  add(prog, "PROM1", "&PROM...");
  prog->addSeparator();
  add(prog, "ROMcodegeneration1", "&ROM code generation...");
  add(prog, "SourceConversion1", "&Source Conversion...");
  add(prog, "System1", "System...");
  prog->addSeparator();
  add(prog, "DornFWupdate1", "Dorn FW update");

  utilityMenu_ = topMenu("Utility1", "&Utility");
  add(utilityMenu_, "UserDefined1", "&User Defined");
  add(utilityMenu_, "SendingProblems1", "&Sending Problems...");
  add(utilityMenu_, "CcompilerRun1", "C compiler Run...")->setVisible(false);

  QMenu* window = topMenu("Window1", "&Window");
  connect(add(window, "Cascade1", "&Cascade"), &QAction::triggered, this,
          [this] { mdi_->cascadeSubWindows(); });
  connect(add(window, "Tile1", "&Tile"), &QAction::triggered, this, [this] { mdi_->tileSubWindows(); });

  QMenu* help = topMenu("Help1", "&Help");
  connect(add(help, "Contents1", "&Contents..."), &QAction::triggered, this,
          [this] { prompts_.help(100); });
  connect(add(help, "FAQ1", "&FAQ..."), &QAction::triggered, this, [this] { prompts_.help(1); });
  help->addSeparator();
  connect(add(help, "About1", "&About..."), &QAction::triggered, this, &TTarvikF::ShowAbout);

  for (const auto& n : AlwaysDisabledItems()) logical_[n] = false;
  for (const char* m : {"Debug1", "View1", "Performance1"})
    if (QMenu* menu = findChild<QMenu*>(m))
      for (QAction* a : menu->actions())
        if (!a->objectName().isEmpty()) gated_.insert(a->objectName().toStdString());
  for (const char* n : {"BuildAll1", "Compile1", "Make1"}) gated_.insert(n);
  for (const auto& [name, a] : actions_) refreshEnabled(name);
}

void TTarvikF::buildToolBar() {
  toolBar_ = addToolBar("Control");
  toolBar_->setObjectName("CtrlToolBar");
  toolBar_->setMovable(false);
  toolBar_->setIconSize(QSize(22, 22));
  auto button = [&](const char* actionName, const char* buttonName, const char* glyph, QColor c) {
    QAction* a = action(actionName);
    a->setIcon(glyphIcon(glyph, c));
    toolBar_->addAction(a);
    if (QWidget* w = toolBar_->widgetForAction(a)) w->setObjectName(buttonName);
  };
  const QColor build(0x3A, 0x6E, 0xA5), debug(0x2E, 0x8B, 0x57), run(0x1F, 0x7A, 0x1F),
      stop(0xB0, 0x30, 0x30), step(0x8A, 0x5A, 0x00), bp(0x7B, 0x3F, 0x9E);
  button("Compile1", "btCompile", "C", build);
  button("Make1", "btMake", "M", build);
  button("BuildAll1", "btBuildAll", "A", build);
  toolBar_->addSeparator();
  button("StartDebugging1", "btStartDebug", "\u25B6D", debug);
  button("Download1", "btDownload", "\u2193", debug);
  button("StopDebugging1", "btStopDebug", "\u25A0D", stop);
  toolBar_->addSeparator();
  button("Reset1", "btReset", "R", step);
  button("ResetandRun1", "btResetRun", "R\u25B6", run);
  button("Run1", "btRun", "\u25B6", run);
  button("Stop1", "btStop", "\u25A0", stop);
  toolBar_->addSeparator();
  button("Step1", "btStep", "S", step);
  button("Continue1", "btContinueStep", "S+", step);
  button("StepOver1", "btStepOver", "O", step);
  button("GotoCursor1", "btGotoCursor", "\u2192|", step);
  button("SkiptoCursor1", "btSkiptoCursor", "\u21B7", step);
  button("GotoReturn1", "btGotoRet", "\u21B5", step);
  toolBar_->addSeparator();
  button("CodeBreakpointRun1", "btBPRun", "B", bp);
  button("DataBreakpointRun1", "btDataBprun", "DB", bp);
  button("Trace2", "btTrace", "T", bp);
  button("TimerRun1", "btTimerRun", "TR", bp);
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
  actions_["cbEmulator"] = cbAction;
  connect(cbAction, &QAction::enabledChanged, cbEmulator_, &QWidget::setEnabled);

  tbReset_ = new QToolButton(toolBar_);
  tbReset_->setObjectName("tbReset");
  tbReset_->setToolTip("Reset to Dorn");
  tbReset_->setIcon(glyphIcon("RD", stop));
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
  const int widths[4] = {120, 80, 80, 50};
  for (int i = 0; i < 4; ++i) {
    auto* l = new QLabel(sb);
    l->setObjectName(QString("StatusPanel%1").arg(i));
    l->setFrameShape(QFrame::Panel);
    l->setFrameShadow(QFrame::Sunken);
    l->setMinimumWidth(widths[i]);
    if (i < 3) l->setFixedWidth(widths[i]);
    sb->addPermanentWidget(l, i == 3 ? 1 : 0);
    panels_[static_cast<size_t>(i)] = l;
  }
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
  action("tbReset")->setVisible(env.emulator == kModelDorn);
  tbReset_->setEnabled(env.emulator == kModelDorn);

  link_.OpenLink();
  link_.setCommandActive(false);

  session = DebugSession{};
  ApplyDebugState();
  EnableProjectCommands(false);
  SetStatusPanel(3, "Ready");
  toolBar_->setVisible(env.toolBar);
  if (options_.runStartMessage) QTimer::singleShot(0, this, [this] { HandleStartMessage(0); });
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
  shortcuts.load(values);
  ApplyShortcuts();
}

void TTarvikF::ApplyShortcuts() {
  for (const auto& e : shortcuts.entries())
    if (QAction* a = action(e.menuItem)) a->setShortcut(ToKeySequence(e.value));
  // An editor's own bindings would win over the window's keys while it has focus.
  const auto keys = AssignedKeys();
  for (const auto& [id, ed] : editors_)
    if (ed.unbindKeys) ed.unbindKeys(keys);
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
  if (panel >= 0 && panel < 4) panels_[static_cast<size_t>(panel)]->setText(q(text));
}

std::string TTarvikF::StatusPanel(int panel) const {
  if (panel < 0 || panel >= 4) return {};
  return panels_[static_cast<size_t>(panel)]->text().toStdString();
}

// ------------------------------------------------------------------ frame host

void TTarvikF::setBusyCursor(bool on) {
  if (on) QApplication::setOverrideCursor(Qt::BusyCursor);
  else if (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
}

void TTarvikF::startDots(bool on) {
  if (on) {
    dots_.start(StatusPanel(3));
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

// ------------------------------------------------------------------ projects

void TTarvikF::HandleStartMessage(int param) {
  switch (param) {
    case 0: {
      if (options_.projectArgument.empty()) {
        if (onWelcome) onWelcome();
        return;
      }
      const std::string& arg = options_.projectArgument;
      if (FileExists(arg) && ToLower(arg).find(".pjt") != std::string::npos) {
        pendingProject_ = arg;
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
      break;  // the Project Manager dialog comes with the project window
    case 3: {
      if (session.state >= 2 || commandActive()) return;
      SetDebugState(DebugState::Offline);
      auto path = prompts_.openFile("Open Project", "Project File(*.pjt)|*.pjt", env.ProjectsDir(),
                                    "*.pjt");
      if (path) OpenProject(*path);
      break;
    }
    default:
      return;
  }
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
  if (project.IsOpen()) {
    SaveProjectIfWanted();
    CloseProject();
  }
  ProjectMessages msgs;
  ProjectSettings p;
  bool ok = tarvik::OpenProject(path, p, &msgs);
  for (const auto& m : msgs)
    prompts_.message(m.caption.empty() ? applicationTitle() : m.caption, m.text,
                     m.caption == "Warining" ? PromptIcon::Information : PromptIcon::Warning);
  if (!ok) {
    session.set(DebugState::Offline);
    session.projectOpen = false;
    ApplyDebugState();
    return false;
  }
  project = std::move(p);
  UpdateTitle();
  UpdateModelMenus();
  SetDebugState(DebugState::Offline);
  SetStatusPanel(3, "Ready");
  session.projectOpen = true;
  session.programDownloaded = false;
  env.AddRecentProject(project.projectPath);
  RebuildRecentMenu();
  return true;
}

bool TTarvikF::SaveProjectIfWanted() {
  if (!project.IsOpen()) return true;
  ProjectMessage m;
  if (!CanSaveProject(project, &m)) {
    if (!m.text.empty()) message(m.text, PromptIcon::Warning);
    return false;
  }
  if (!env.autoSave) {
    PromptAnswer a = prompts_.message("Confirmation",
                                      "Save a project " + baseNameNoExt(project.projectPath) + "?",
                                      PromptIcon::Question, PromptButtons::YesNo);
    if (a != PromptAnswer::Yes) return true;
  }
  std::string error;
  bool ok = SaveProject(project, &error) != SaveResult::kFailed &&
            SaveFileLists(project, {}, &error) != SaveResult::kFailed;
  if (!ok) prompts_.message("Error", "Cannot save the project:\r\n" + error, PromptIcon::Error);
  return ok;
}

void TTarvikF::CloseProject() {
  std::string error;
  if (project.IsOpen() && tarvik::CloseProject(project, nullptr, &error) == SaveResult::kFailed)
    prompts_.message("Error", "Cannot save the project:\r\n" + error, PromptIcon::Error);
  project.Reset();
  session.rebuildPending = false;
  session.programMemoryEdited = false;
  session.projectOpen = false;
  session.programDownloaded = false;
  session.debugActive = false;
  regBar_->clear();
  UpdateTitle();
}

void TTarvikF::StopDebugging() {
  // The full stop (clearing the views, the session values) comes with run control.
  session.debugActive = false;
  link_.setCommandActive(false);
  dspTimer_->stop();
  EnableViewMenus(true);
  SetDebugState(DebugState::Online);
  SetStatusPanel(3, "Ready");
}

void TTarvikF::RebuildRecentMenu() {
  recentMenu_->clear();
  for (size_t i = 0; i < env.recentProjects.size(); ++i) {
    QAction* a = recentMenu_->addAction(q(env.recentProjects[i]));
    a->setObjectName(QString("RecentProj%1").arg(i));
    connect(a, &QAction::triggered, this, [this, i] { openRecent(static_cast<int>(i)); });
  }
}

void TTarvikF::openRecent(int index) {
  if (index < 0 || static_cast<size_t>(index) >= env.recentProjects.size()) return;
  if (session.state >= 2 || commandActive()) return;
  std::string path = env.recentProjects[static_cast<size_t>(index)];
  if (!FileExists(path)) {
    prompts_.message(path, "Project file not found...", PromptIcon::Error);
    return;
  }
  OpenProject(path);
  SetDebugState(DebugState::Offline);
  link_.setCommandActive(false);
  EnableProjectCommands(session.projectOpen);
}

void TTarvikF::RebuildUtilityMenu() {
  for (QAction* a : utilityItems_) {
    utilityMenu_->removeAction(a);
    a->deleteLater();
  }
  utilityItems_.clear();
  if (env.utilities.empty()) return;
  utilityItems_.push_back(utilityMenu_->addSeparator());
  for (size_t i = 0; i < env.utilities.size(); ++i) {
    QAction* a = utilityMenu_->addAction(q(env.utilities[i]));
    a->setObjectName(QString("Util%1").arg(i + 1));
    std::string line = env.utilities[i];
    connect(a, &QAction::triggered, this, [this, line] { runUtility(line); });
    utilityItems_.push_back(a);
  }
  bool show = env.emulator >= 1 && env.emulator <= 3;
  for (QAction* a : utilityItems_) a->setVisible(show);
}

void TTarvikF::runUtility(const std::string& commandLine) {
  std::vector<std::string> words = SplitCommandLine(commandLine);
  if (words.empty()) return;
  std::string program = words.front();
  words.erase(words.begin());
  std::string error;
  if (!prompts_.startProgram(program, words, &error))
    prompts_.message("Error", error.empty() ? "Cannot start \"" + program + "\"" : error,
                     PromptIcon::Error);
}

// ------------------------------------------------------------------ model

void TTarvikF::ChangeModel(int model) {
  if (model < 0 || model > 3 || commandActive() || session.state >= 2) {
    cbEmulator_->setCurrentIndex(env.emulator);
    return;
  }
  link_.CloseLink();
  env.emulator = model;
  link_.setModel(model);
  UpdateTitle();
  if (model != kModelDorn && EqualsNoCase(env.commPort, "USB")) env.commPort = PortForModel(model, env.commPort);
  link_.portSettings.portName = env.commPort;
  action("tbReset")->setVisible(model == kModelDorn);
  tbReset_->setEnabled(model == kModelDorn);
  link_.OpenLink();
}

void TTarvikF::ResetDornClicked() {
  if (commandActive()) return;
  link_.ResetEmulatorHardware([this] {
    if (session.debugActive) StopDebugging();
  });
}

void TTarvikF::DeviceRemoved() {
  if (!EqualsNoCase(link_.portSettings.portName, "USB")) return;
  if (session.debugActive) StopDebugging();
  link_.CloseLink();
}

void TTarvikF::ApplicationActivated() {
  // Reloading a file under a running session would move the lines it shows.
  if (session.debugActive) return;
  const auto editors = editors_;
  for (const auto& [id, ed] : editors)
    if (ed.checkDiskChanges) ed.checkDiskChanges();
}

void TTarvikF::changeEvent(QEvent* e) {
  QMainWindow::changeEvent(e);
  if (e->type() == QEvent::ActivationChange && isActiveWindow())
    QTimer::singleShot(0, this, [this] { ApplicationActivated(); });
}

// ------------------------------------------------------------------ close

bool TTarvikF::CloseQuery() {
  const bool allowed =
      session.state == 3 || (!commandActive() && session.state < 3 && !session.viewsLocked);
  if (!allowed) return false;
  const std::string finish = "Do you want to finish Tarvik?";
  auto saveWithCheck = [&]() -> bool {
    if (!DirExists(project.ProjectDir())) {
      return prompts_.message(applicationTitle(), "Cannot save project.\r\n" + finish,
                              PromptIcon::Question, PromptButtons::YesNo) == PromptAnswer::Yes;
    }
    std::string error;
    bool ok = SaveProject(project, &error) != SaveResult::kFailed &&
              SaveFileLists(project, {}, &error) != SaveResult::kFailed;
    if (ok) return true;
    // Nothing is lost silently: the user decides whether to end without it.
    return prompts_.message(applicationTitle(),
                            "Cannot save project.\r\n" + error + "\r\n" + finish,
                            PromptIcon::Question, PromptButtons::YesNo) == PromptAnswer::Yes;
  };
  bool close = false;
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
  env.commPort = link_.portSettings.portName;
  env.baudrate = link_.portSettings.baudRate;
  env.defaultDelayCnt = link_.options.delayCount;
  std::string error;
  if (SaveEnvironment(env, &error)) return true;
  prompts_.message("Error", "Cannot write the settings:\r\n" + error, PromptIcon::Error);
  return false;
}

void TTarvikF::shutDown() {
  shutDownDone_ = true;
  env.lastProjName = project.projectPath;
  env.lastDevice = project.device;
  env.lastAssembler = project.asmFile;
  SaveSettings();
  CloseProject();
  link_.CloseLink();
  cbEmulator_->setCurrentIndex(env.emulator);
}

// ------------------------------------------------------------------ dialogs

void TTarvikF::ShowAbout() {
  std::string fw = "F/W Version :", board = "Board Version :", serial = "Serial No :";
  if (env.emulator == kModelDorn && link_.portOpen() && !commandActive()) {
    CommandScope scope(link_);
    fw += link_.ReadFirmwareVersion();
    board += link_.ReadBoardVersion();
    serial += link_.ReadSerialNumber();
  }
  std::string text = "Version  " TARVIK_VERSION "\r\n" + fw + "\r\n" + board + "\r\n" + serial;
  prompts_.message("About", text, PromptIcon::Information);
}

void TTarvikF::ShowEnvironment() {
  TEnvirF dlg(*this, this);
  dlg.exec();
}

namespace {
Qt::DockWidgetArea areaOf(int panel) {
  return panel == 1 ? Qt::LeftDockWidgetArea : panel == 2 ? Qt::RightDockWidgetArea : Qt::BottomDockWidgetArea;
}
}  // namespace

void TTarvikF::DockView(QDockWidget* view, int panel) {
  if (!view || panel < 1 || panel > 3) return;
  // Views closed meanwhile drop out; a moved view leaves its old panel.
  for (auto& list : docked_)
    list.erase(std::remove_if(list.begin(), list.end(),
                              [view](const QPointer<QDockWidget>& d) { return d.isNull() || d == view; }),
               list.end());
  auto& clients = docked_[static_cast<size_t>(panel - 1)];
  view->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea | Qt::BottomDockWidgetArea);
  if (view->objectName().isEmpty()) view->setObjectName(view->windowTitle());
  const bool first = clients.empty();
  if (first) {
    addDockWidget(areaOf(panel), view);
  } else {
    // Left and right panels stack their views; the bottom panel lines them up.
    addDockWidget(areaOf(panel), view);
    splitDockWidget(clients.back(), view, panel == 3 ? Qt::Horizontal : Qt::Vertical);
  }
  view->setFloating(false);
  view->show();
  clients.push_back(view);
  if (first) resizeDocks({view}, {150}, panel == 3 ? Qt::Vertical : Qt::Horizontal);
  ApplyDockFlag();
}

int TTarvikF::DockClients(int panel) const {
  if (panel < 1 || panel > 3) return 0;
  int n = 0;
  for (const auto& d : docked_[static_cast<size_t>(panel - 1)])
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

bool TTarvikF::SaveScreenshot(const std::string& path) {
  // The caption is drawn above the client area, as a window manager would.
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
  p.end();
  return pm.save(q(path), "PNG");
}

}  // namespace tarvik
