/*
 * Builds and runs the Environment dialog, which edits a working copy of the main window's settings
 * and shortcut table but acts on the emulator link at once when the port or baud rate changes.
 * FormShow fills the controls from the settings and the link and remembers the port and rate it
 * found. The port, baud and Test handlers then reopen the link while busy() locks the buttons and
 * the link's command flag keeps them from overlapping; settingLists_ marks fills done in code so
 * their signals change nothing. OK writes every control back, applies and saves it, and Cancel,
 * Escape or the close button put the remembered port and rate back.
 */
#include "ide/control/envir_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QSpinBox>
#include <QHeaderView>
#include <QTableWidget>
#include <QTabWidget>
#include <QTextEdit>
#include <QVBoxLayout>
#include <Qsci/qscilexer.h>
#include <Qsci/qsciscintilla.h>

#include "ide/build/editor/editor_manager.h"
#include "ide/build/editor/src_form.h"
#include "ide/control/link_ops.h"
#include "ide/control/main_window.h"
#include "ide/control/shortcut_keys.h"
#include "ide/link/emulator_link.h"
#include "ide/prompts/notices.h"
#include "ide/session/startup.h"
#include "platform/qt_prompts.h"

namespace tarvik {

namespace {
// The rates the baud box offers, in its order; each item also carries its rate as data, so the box
// is searched with findData by rate, never by index.
const int kRates[4] = {19200, 38400, 57600, 115200};

QString q(const std::string& s) { return QString::fromStdString(s); }

// Turns a colour held with red in the low byte, green next and blue above into a CSS hex colour:
// 0x008000 gives red 00, green 80, blue 00, so "#008000", while 0xFF0000 gives "#0000ff".
// kNoColour yields the fallback instead.
QString css(std::uint32_t c, const char* fallback) {
  if (c == kNoColour) return fallback;
  return QString("#%1%2%3")
      .arg(c & 0xFF, 2, 16, QChar('0'))
      .arg((c >> 8) & 0xFF, 2, 16, QChar('0'))
      .arg((c >> 16) & 0xFF, 2, 16, QChar('0'));
}

// Creates a check box owned by parent and gives it an object name.
QCheckBox* NewCheck(const char* name, const char* caption, QWidget* parent) {
  auto* c = new QCheckBox(caption, parent);
  c->setObjectName(name);
  return c;
}

// A colour panel that reports clicks.
class ColourPanel : public QLabel {
 public:
  // A fixed 40×20 sunken panel whose colour comes from the style sheet that setPanel sets; a press
  // of any mouse button runs onClick_.
  ColourPanel(const char* name, std::function<void()> onClick, QWidget* parent)
      : QLabel(parent), onClick_(std::move(onClick)) {
    setObjectName(name);
    setFrameShape(QFrame::Panel);
    setFrameShadow(QFrame::Sunken);
    setFixedSize(40, 20);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void mousePressEvent(QMouseEvent*) override { onClick_(); }

 private:
  std::function<void()> onClick_;
};
}  // namespace

// working_ starts as a copy of the main window's shortcuts, so hot-key edits touch only the copy
// until OK. The pages are built first, which sets every control pointer before FormShow fills
// them.
TEnvirF::TEnvirF(TTarvikF& main, QWidget* parent) : QDialog(parent), main_(main), working_(main.shortcuts) {
  setObjectName("EnvirF");
  setWindowTitle("Environment");
  auto* top = new QVBoxLayout(this);
  tabs_ = new QTabWidget(this);
  tabs_->setObjectName("PageControl1");
  top->addWidget(tabs_);
  tabs_->addTab(buildCommPage(), "Comm &port");
  tabs_->addTab(buildDesktopPage(), "&Desktop");
  tabs_->addTab(buildEditorPage(), "&Editor");
  tabs_->addTab(buildHotKeyPage(), "&Hot key");
  tabs_->addTab(buildWorkbenchPage(), "&Workbench");

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  btOk_ = new QPushButton("&OK", this);
  btOk_->setObjectName("btOK");
  btOk_->setDefault(true);
  btCancel_ = new QPushButton("&Cancel", this);
  btCancel_->setObjectName("btCancel");
  buttons->addWidget(btOk_);
  buttons->addWidget(btCancel_);
  top->addLayout(buttons);

  // F1: the help page of the dialog's current page.
  auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
  connect(help, &QShortcut::activated, this, [this] {
    // The four tabs map in order to their own help contexts; any other index, such as -1 with no
    // tab, uses the single fallback context.
    static const int contexts[4] = {304, 305, 306, 307};
    int page = tabs_->currentIndex();
    main_.prompts().help(page >= 0 && page < 4 ? contexts[page] : 205);
  });

  connect(btOk_, &QPushButton::clicked, this, &TEnvirF::btOkClick);
  connect(btCancel_, &QPushButton::clicked, this, &TEnvirF::btCancelClick);

  // The controls are filled once here, when the dialog is built.
  FormShow();
}

QWidget* TEnvirF::buildCommPage() {
  auto* comm = new QWidget;
  auto* cf = new QFormLayout(comm);
  cbCommport_ = new QComboBox(comm);
  cbCommport_->setObjectName("cbCommport");
  cbCommport_->setEditable(true);  // a device path that is not listed may be typed
  // Typed text is not added to the list; portText reads it straight from the edit field.
  cbCommport_->setInsertPolicy(QComboBox::NoInsert);
  cf->addRow("Comm port", cbCommport_);
  cbBaudrate_ = new QComboBox(comm);
  cbBaudrate_->setObjectName("cbBaudrate");
  // Each item shows the rate and keeps it as data; the first item, 19200, is the one used when a
  // rate is not found.
  for (int r : kRates) cbBaudrate_->addItem(QString::number(r), r);
  cf->addRow("Baudrate", cbBaudrate_);
  spDelay_ = new QSpinBox(comm);
  spDelay_->setObjectName("spDelay");
  // Counted in 100 ms steps, as the label says, from 1 to 1000.
  spDelay_->setRange(1, 1000);
  cf->addRow("Delay time(100ms)", spDelay_);
  btTest_ = new QPushButton("Test...", comm);
  btTest_->setObjectName("btTest");
  pnlTest_ = new QLabel(comm);
  pnlTest_->setObjectName("pnlTest");
  pnlTest_->setFrameShape(QFrame::Panel);
  pnlTest_->setFrameShadow(QFrame::Sunken);
  pnlTest_->setMinimumWidth(280);
  cf->addRow(btTest_, pnlTest_);
  // textActivated fires on a pick or on Enter; the text is trimmed before cbCommportChange, which
  // ignores it when empty.
  connect(cbCommport_, &QComboBox::textActivated, this,
          [this](const QString& t) { cbCommportChange(t.trimmed().toStdString()); });
  // activated fires only for the user's choices, so the setCurrentIndex calls made in code never
  // start a baud change.
  connect(cbBaudrate_, qOverload<int>(&QComboBox::activated), this,
          [this](int i) { cbBaudrateChange(cbBaudrate_->itemData(i).toInt()); });
  connect(btTest_, &QPushButton::clicked, this, &TEnvirF::btTestClick);
  // valueChanged also fires for setValue in FormShow; spDelayChange ignores those through
  // settingLists_.
  connect(spDelay_, qOverload<int>(&QSpinBox::valueChanged), this, [this] { spDelayChange(); });
  return comm;
}

QWidget* TEnvirF::buildDesktopPage() {
  auto* desk = new QWidget;
  auto* dl = new QVBoxLayout(desk);
  cbViewAddr_ = NewCheck("cbViewAddr", "View address and opcode", desk);
  cbAutoSave_ = NewCheck("cbAutoSave", "Auto save Project (and its open sources)", desk);
  cbToolBar_ = NewCheck("cbToolBar", "Show Toolbar", desk);
  cbDocking_ = NewCheck("cbDocking", "Always Docking", desk);
  cbBeep_ = NewCheck("cbBeep", "Beep", desk);
  for (QCheckBox* c : {cbViewAddr_, cbAutoSave_, cbToolBar_, cbDocking_, cbBeep_}) dl->addWidget(c);
  dl->addStretch();
  return desk;
}

// Today's editors' ways, each a choice; settings from before keep them off.
QWidget* TEnvirF::buildWorkbenchPage() {
  auto* page = new QWidget;
  auto* l = new QVBoxLayout(page);
  cbTabs_ = NewCheck("cbTabs", "Documents as tabs", page);
  cbLineNumbers_ = NewCheck("cbLineNumbers", "Line numbers in the editor", page);
  cbKeepFlags_ = NewCheck("cbKeepFlags", "Keep break points with the project", page);
  cbRoomyViews_ = NewCheck("cbRoomyViews", "Open views at sizes that show their content", page);
  for (QCheckBox* c : {cbTabs_, cbLineNumbers_, cbKeepFlags_, cbRoomyViews_}) l->addWidget(c);
  auto* row = new QHBoxLayout;
  auto* label = new QLabel("&Key scheme:", page);
  cbKeyScheme_ = new QComboBox(page);
  cbKeyScheme_->setObjectName("cbKeyScheme");
  cbKeyScheme_->addItem("Tarvik", EnvironmentSettings::kKeysTarvik);
  cbKeyScheme_->addItem("Visual Studio Code", EnvironmentSettings::kKeysVsCode);
  label->setBuddy(cbKeyScheme_);
  row->addWidget(label);
  row->addWidget(cbKeyScheme_);
  row->addStretch();
  // Only a choice by the user applies a scheme; FormShow's setCurrentIndex does not.
  connect(cbKeyScheme_, qOverload<int>(&QComboBox::activated), this, &TEnvirF::cbKeySchemeChange);
  l->addLayout(row);
  // What the simulator may spend on the target's past (applies from the next
  // session's first stop).
  auto* past = new QGroupBox("Time Travel", page);
  past->setObjectName("gbTimeTravel");
  auto* pastRow = new QHBoxLayout(past);
  auto* historyLabel = new QLabel("History kept on SIM (MB, 0: none)", past);
  spHistoryMB_ = new QSpinBox(past);
  spHistoryMB_->setObjectName("spHistoryMB");
  // 0 keeps no history; the top of the range is the settings' own limit.
  spHistoryMB_->setRange(0, EnvironmentSettings::kHistoryMBMax);
  historyLabel->setBuddy(spHistoryMB_);
  pastRow->addWidget(historyLabel);
  pastRow->addWidget(spHistoryMB_);
  pastRow->addStretch();
  l->addWidget(past);
  l->addStretch();
  return page;
}

// The colours and font of the editor, with a preview, and the tab size.
QWidget* TEnvirF::buildEditorPage() {
  auto* ed = new QWidget;
  auto* el = new QGridLayout(ed);
  preview_ = new QTextEdit(ed);
  preview_->setObjectName("SynEdit1");
  preview_->setReadOnly(true);
  preview_->setMinimumHeight(70);
  el->addWidget(preview_, 0, 0, 1, 4);
  // Each panel passes its own number to PanelClick, which picks key_, num_ or comm_ by it.
  panel1_ = new ColourPanel("Panel1", [this] { PanelClick(1); }, ed);
  panel3_ = new ColourPanel("Panel3", [this] { PanelClick(3); }, ed);
  panel5_ = new ColourPanel("Panel5", [this] { PanelClick(5); }, ed);
  el->addWidget(new QLabel("Keyword"), 1, 0);
  el->addWidget(panel1_, 1, 1);
  el->addWidget(new QLabel("Number"), 2, 0);
  el->addWidget(panel3_, 2, 1);
  el->addWidget(new QLabel("Comment"), 3, 0);
  el->addWidget(panel5_, 3, 1);
  auto* btBack = new QPushButton("Back Color", ed);
  btBack->setObjectName("btBackColor");
  auto* btFont = new QPushButton("Font", ed);
  btFont->setObjectName("btFont");
  el->addWidget(btBack, 1, 2);
  el->addWidget(btFont, 2, 2);
  cbDefaultColor_ = NewCheck("cbDefaultColor", "Default Color", ed);
  el->addWidget(cbDefaultColor_, 3, 2);
  auto* tabBox = new QGroupBox("Tab size", ed);
  auto* tl = new QHBoxLayout(tabBox);
  rb4_ = new QRadioButton("4", tabBox);
  rb4_->setObjectName("rbTab4");
  rb8_ = new QRadioButton("8", tabBox);
  rb8_->setObjectName("rbTab8");
  tl->addWidget(rb4_);
  tl->addWidget(rb8_);
  // The tab-size group spans the three colour rows in the last column.
  el->addWidget(tabBox, 1, 3, 3, 1);
  connect(btBack, &QPushButton::clicked, this, &TEnvirF::btBackColorClick);
  connect(btFont, &QPushButton::clicked, this, &TEnvirF::btFontClick);
  connect(cbDefaultColor_, &QCheckBox::clicked, this, &TEnvirF::cbDefaultColorClick);
  return ed;
}

QWidget* TEnvirF::buildHotKeyPage() {
  auto* hk = new QWidget;
  auto* hl = new QFormLayout(hk);
  cbMenuItem_ = new QComboBox(hk);
  cbMenuItem_->setObjectName("cbMenuItem");
  cbHotkey_ = new QComboBox(hk);
  cbHotkey_->setObjectName("cbHotkey");
  auto* btDefault = new QPushButton("Default", hk);
  btDefault->setObjectName("btDefault");
  hl->addRow("Command", cbMenuItem_);
  hl->addRow("Shortcut", cbHotkey_);
  hl->addRow(QString(), btDefault);
  // All the keys of the chosen scheme at once; the boxes above change one.
  twKeys_ = new QTableWidget(0, 2, hk);
  twKeys_->setObjectName("twKeys");
  twKeys_->setHorizontalHeaderLabels({"Command", "Key"});
  twKeys_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  twKeys_->setSelectionBehavior(QAbstractItemView::SelectRows);
  twKeys_->verticalHeader()->setVisible(false);
  // Compact rows: the whole scheme is read at a glance.
  twKeys_->verticalHeader()->setDefaultSectionSize(twKeys_->fontMetrics().height() + 4);
  twKeys_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  twKeys_->setMinimumSize(380, 330);
  hl->addRow(twKeys_);
  connect(twKeys_, &QTableWidget::cellClicked, this, [this](int row, int) {
    // A configurable command's row selects it in the boxes above.
    if (row < kConfigurableShortcuts) {
      // The row number is used directly as the command index of cbMenuItem_ and selectHotkeyOf;
      // rows from kConfigurableShortcuts on select nothing.
      cbMenuItem_->setCurrentIndex(row);
      selectHotkeyOf(row);
    }
  });
  connect(cbMenuItem_, qOverload<int>(&QComboBox::activated), this, &TEnvirF::cbMenuItemChange);
  connect(cbHotkey_, qOverload<int>(&QComboBox::activated), this, &TEnvirF::cbHotkeyChange);
  connect(btDefault, &QPushButton::clicked, this, &TEnvirF::btDefaultClick);
  return hk;
}

// The port as typed or chosen, with surrounding blanks removed.
std::string TEnvirF::portText() const { return cbCommport_->currentText().trimmed().toStdString(); }

// Besides the colour, the panel keeps the raw value in its "colour" property, where it can be read
// by name.
void TEnvirF::setPanel(QLabel* panel, std::uint32_t colour) {
  panel->setStyleSheet("background-color: " + css(colour, "transparent") + ";");
  panel->setProperty("colour", static_cast<uint>(colour));
}

// Draws a two-line sample in font_: the comment in comm_, the keyword in key_ and bold, the number
// in num_, the rest in text_, all on back_; an unset colour falls back to black text or a white
// background. It also repaints the three panels, so every colour change ends here.
void TEnvirF::updatePreview() {
  const auto& f = font_;
  QString style = QString("QTextEdit { background-color: %1; }").arg(css(back_, "white"));
  preview_->setStyleSheet(style);
  // An empty family shows the sample in the generic monospace font.
  QString family = f.family.empty() ? "monospace" : q(f.family);
  // Both decorations go into one text-decoration property, since a second declaration would
  // replace the first.
  QString decoration = f.underline && f.strikeOut ? " text-decoration:underline line-through;"
                       : f.underline                ? " text-decoration:underline;"
                       : f.strikeOut                ? " text-decoration:line-through;"
                                                    : "";
  QString span = QString("font-family:'%1'; font-size:%2pt;%3%4%5")
                     .arg(family)
                     .arg(f.pointSize)
                     .arg(f.bold ? " font-weight:bold;" : "")
                     .arg(f.italic ? " font-style:italic;" : "")
                     .arg(decoration);
  QString html = QString(
                     "<div style=\"%1 color:%2;\">"
                     "<span style=\"color:%3\">;This Line is Comment;</span><br>"
                     "<span style=\"color:%4; font-weight:bold\">LD</span> CLKCON,#<span style=\"color:%5\">10010101B</span>"
                     "</div>")
                     .arg(span, css(text_, "black"), css(comm_, "black"), css(key_, "black"), css(num_, "black"));
  preview_->setHtml(html);
  setPanel(panel1_, key_);
  setPanel(panel3_, num_);
  setPanel(panel5_, comm_);
}

// Clears both dirty flags and loads the working colours and font from the settings before the
// controls, so the preview is right from the start.
void TEnvirF::FormShow() {
  EnvironmentSettings& env = main_.env;
  EmulatorLink& link = main_.link();
  settingsChanged_ = false;
  fontChanged_ = false;
  back_ = env.editorClr;
  text_ = env.fontColor;
  key_ = env.keyColorFore;
  num_ = env.numColorFore;
  comm_ = env.commColorFore;
  font_.family = env.fontName;
  // A stored size of zero or less is shown as 10 points.
  font_.pointSize = env.fontSize > 0 ? env.fontSize : 10;
  // fontStyle holds one bit for each style, so each flag is tested by its own mask.
  font_.bold = env.fontStyle & kFontBold;
  font_.italic = env.fontStyle & kFontItalic;
  font_.underline = env.fontStyle & kFontUnderline;
  font_.strikeOut = env.fontStyle & kFontStrikeOut;
  updatePreview();
  cbTabs_->setChecked(env.workbench.documentsAsTabs);
  cbLineNumbers_->setChecked(env.workbench.lineNumbers);
  cbKeepFlags_->setChecked(env.workbench.keepBreakPoints);
  cbRoomyViews_->setChecked(env.workbench.roomyViews);
  // findData gives -1 for an unknown scheme; the max turns that into the first item.
  cbKeyScheme_->setCurrentIndex(std::max(0, cbKeyScheme_->findData(env.workbench.keyScheme)));
  spHistoryMB_->setValue(env.historyMB);

  // From here until settingsChanged_ is cleared at the end, changes made in code must not count as
  // the user's; the handlers check settingLists_ for this.
  settingLists_ = true;
  cbHotkey_->clear();
  for (std::int32_t v : HotkeyCandidates()) cbHotkey_->addItem(ShortcutDisplayText(v), v);
  cbMenuItem_->clear();
  for (int i = 0; i < kConfigurableShortcuts; ++i) cbMenuItem_->addItem(q(working_.entry(i).name));
  cbMenuItem_->setCurrentIndex(0);
  // Matches the command box, which was just set to its first item.
  selectHotkeyOf(0);
  fillKeyTable();

  const int model = env.emulator;
  // A model with a fixed rate gets its link reopened at 19200 whatever rate was stored, and the
  // open's messages are shown.
  if (Capabilities(model).fixedBaudRate) {
    link.CloseLink();
    link.portSettings.baudRate = 19200;
    ShowNotices(main_.prompts(), link.applicationTitle(), link.OpenLink());
  }
  // A stored "USB" port on a model without USB is replaced by the port PortForModel gives for it.
  if (!Capabilities(model).usb && EqualsNoCase(link.portSettings.portName, "USB"))
    link.portSettings.portName = PortForModel(model, "USB");
  // The port and rate that Cancel restores.
  rememberedPort_ = link.portSettings.portName;
  rememberedBaud_ = link.portSettings.baudRate;

  cbCommport_->clear();
  QStringList ports;
  for (const auto& p : FindSerialPorts()) ports << q(p);
  if (Capabilities(model).usb) ports << "USB";
  ports << "SIM";
  // A remembered port the scan does not list, such as a typed device path, is put first so
  // setCurrentText finds it.
  if (!ports.contains(q(rememberedPort_))) ports.prepend(q(rememberedPort_));
  cbCommport_->addItems(ports);
  cbCommport_->setCurrentText(q(rememberedPort_));
  int bi = cbBaudrate_->findData(rememberedBaud_);
  // A rate not in kRates selects the first item.
  cbBaudrate_->setCurrentIndex(bi >= 0 ? bi : 0);
  // The rate can be changed only for a serial port on a model whose rate is not fixed.
  cbBaudrate_->setEnabled(!Capabilities(model).fixedBaudRate && !EqualsNoCase(rememberedPort_, "USB"));

  cbViewAddr_->setChecked(env.viewAddr);
  cbAutoSave_->setChecked(env.autoSave);
  cbToolBar_->setChecked(env.toolBar);
  cbDocking_->setChecked(env.dockFlag);
  cbBeep_->setChecked(env.beepFlag);
  spDelay_->setValue(env.defaultDelayCnt);
  (env.tabSize == 4 ? rb4_ : rb8_)->setChecked(true);
  // Cleared only once every control holds its value, so the signals above were ignored.
  settingLists_ = false;
  settingsChanged_ = false;
}

// Locks the controls that start link work and sets the wait cursor while on. The baud box is
// touched only when USB or the model does not fix its state, so busy(false) never enables a box
// that must stay off. Each busy(true) pushes one override cursor and busy(false) pops one only
// when any is set.
void TEnvirF::busy(bool on) {
  const bool usb = EqualsNoCase(main_.link().portSettings.portName, "USB");
  if (!usb && !Capabilities(main_.env.emulator).fixedBaudRate) cbBaudrate_->setEnabled(!on);
  btTest_->setEnabled(!on);
  btOk_->setEnabled(!on);
  btCancel_->setEnabled(!on);
  if (on) QApplication::setOverrideCursor(Qt::WaitCursor);
  else if (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
}

// Moves the link to port at once. Nothing happens during fills, for empty text, or while another
// link command runs. A serial port is opened under the busy lock and the command flag, and marks
// settings changed only when the open succeeds; USB takes no rate, is opened without the lock and
// always marks them changed.
void TEnvirF::cbCommportChange(const std::string& port) {
  if (settingLists_ || port.empty()) return;
  EmulatorLink& link = main_.link();
  if (link.commandActive()) return;
  if (main_.session.debugActive) {
    // The link carries the session: a new port ends it, so ask first.
    PromptAnswer a = main_.prompts().message(
        main_.applicationTitle(),
        "Changing the port ends the debug session.\r\nDo you want to change it?",
        PromptIcon::Question, PromptButtons::YesNo);
    if (a != PromptAnswer::Yes) {
      // The box goes back to the link's port with settingLists_ set, so the reset counts as no
      // change.
      settingLists_ = true;
      cbCommport_->setCurrentText(q(link.portSettings.portName));
      settingLists_ = false;
      return;
    }
    // The session is stopped before the link it runs on is closed.
    main_.StopDebugging();
  }
  // The old result is cleared before the new open writes its own.
  pnlTest_->clear();
  link.CloseLink();
  if (!EqualsNoCase(port, "USB")) {
    cbBaudrate_->setEnabled(!Capabilities(main_.env.emulator).fixedBaudRate);
    busy(true);
    link.setCommandActive(true);
    link.portSettings.portName = port;
    // ShowNotices shows the open's messages, and its result picks both the dirty flag and the
    // panel text.
    bool ok = ShowNotices(main_.prompts(), link.applicationTitle(), link.OpenLink());
    if (ok) settingsChanged_ = true;
    pnlTest_->setText(ok ? "Success change..." : "Commport open error...");
    link.setCommandActive(false);
    busy(false);
  } else {
    settingsChanged_ = true;
    link.portSettings.portName = "USB";
    cbBaudrate_->setEnabled(false);
    pnlTest_->setText(ShowNotices(main_.prompts(), link.applicationTitle(), link.OpenLink()) ? "Success change..." : "USB open error...");
  }
}

// The emulator is asked to switch first; only when ChangeEmulatorBaud succeeds is the host port
// closed, paused and reopened at rate, so host and emulator change together. On failure both the
// link and the box go back to the rate held before.
void TEnvirF::cbBaudrateChange(int rate) {
  EmulatorLink& link = main_.link();
  if (settingLists_ || link.commandActive()) return;
  pnlTest_->setText("Please wait...");
  busy(true);
  link.setCommandActive(true);
  // Kept because a failed change may already have moved the host's rate.
  const int before = link.portSettings.baudRate;
  if (ChangeEmulatorBaud(link, rate, main_.prompts())) {
    link.CloseLink();
    link.Pause(100);
    link.portSettings.baudRate = rate;
    bool ok = ShowNotices(main_.prompts(), link.applicationTitle(), link.OpenLink());
    if (ok) settingsChanged_ = true;
    pnlTest_->setText(ok ? "Success change..." : "Commport open error...");
  } else {
    // The search may have left the host at another rate: go back to the old one.
    if (link.portSettings.baudRate != before) {
      link.CloseLink();
      link.portSettings.baudRate = before;
      ShowNotices(main_.prompts(), link.applicationTitle(), link.OpenLink());
    }
    settingLists_ = true;
    // Put back with settingLists_ set, so this does not start another change.
    cbBaudrate_->setCurrentIndex(cbBaudrate_->findData(before));
    settingLists_ = false;
    pnlTest_->setText("Can not change baudrate...");
  }
  // Both paths clear the command flag before unlocking, so later handlers are not refused.
  link.setCommandActive(false);
  busy(false);
}

// TestEmulator gets the trimmed port text and a detector that runs DetectEmulator on a fresh
// Startup. A rate it finds is shown in the box without starting a baud change; then the command
// flag is cleared, the controls are unlocked and the result text is shown.
void TEnvirF::btTestClick() {
  EmulatorLink& link = main_.link();
  if (link.commandActive()) return;
  pnlTest_->setText("Please wait...");
  busy(true);
  TestResult r = TestEmulator(link, main_.prompts(), portText(),
                              [this, &link] { return Startup(link, main_.prompts(), {}).DetectEmulator(); });
  // A zero rate means no rate was found, and the box is left as it was.
  if (r.baudFound) {
    settingLists_ = true;
    cbBaudrate_->setCurrentIndex(cbBaudrate_->findData(r.baudFound));
    settingLists_ = false;
  }
  link.setCommandActive(false);
  busy(false);
  pnlTest_->setText(q(r.panelText));
}

void TEnvirF::spDelayChange() {
  // Only marks the change; OK reads the value and passes it to the settings and the link.
  if (!settingLists_) settingsChanged_ = true;
}

void TEnvirF::btBackColorClick() {
  // The dialog starts from the background the active source window shows;
  // without one, from the preview's.
  std::uint32_t start = back_ == kNoColour ? 0xFFFFFF : back_;
  // Packed in the same layout css reads, red in the low byte: a paper of red 255, green 0, blue 0
  // becomes 0x0000FF.
  if (editor::TSrcFormF* f = main_.editors().activeForm(); f && f->NewEdit->lexer()) {
    const QColor paper = f->NewEdit->lexer()->paper(0);
    start = static_cast<std::uint32_t>(paper.red()) | static_cast<std::uint32_t>(paper.green()) << 8 |
            static_cast<std::uint32_t>(paper.blue()) << 16;
  }
  // Cancelling the colour prompt leaves back_ as it was.
  if (auto c = main_.prompts().color("Back Color", start)) {
    back_ = *c;
    updatePreview();
  }
}

void TEnvirF::PanelClick(int which) {
  // Any number other than 1 or 3 selects the comment colour, so 5 and every other value edit
  // comm_.
  std::uint32_t* target = which == 1 ? &key_ : which == 3 ? &num_ : &comm_;
  const char* caption = which == 1 ? "Keyword" : which == 3 ? "Number" : "Comment";
  if (auto c = main_.prompts().color(caption, *target)) {
    *target = *c;
    updatePreview();
  }
}

void TEnvirF::btFontClick() {
  // A font is taken only when the prompt returns one; fontChanged_ is set either way.
  if (auto f = main_.prompts().font("Font", font_, true)) {
    font_ = *f;
    updatePreview();
  }
  fontChanged_ = true;
}

void TEnvirF::cbDefaultColorClick(bool checked) {
  // Unchecking keeps the current colours; checking sets the built-in set, with back_ unset so the
  // preview shows white.
  if (!checked) return;
  back_ = kNoColour;
  text_ = 0;
  comm_ = 0x008000;
  num_ = 0;
  key_ = 0xFF0000;
  updatePreview();
}

void TEnvirF::selectHotkeyOf(int command) {
  // The box is searched by the command's key value, not by text.
  std::int32_t v = working_.value(command);
  int i = cbHotkey_->findData(v);
  if (i < 0) {
    // A stored key the list does not offer is shown as it is.
    cbHotkey_->addItem(ShortcutDisplayText(v), v);
    // The added item stays in the list until the next FormShow clears it.
    i = cbHotkey_->count() - 1;
  }
  cbHotkey_->setCurrentIndex(i);
}

// Rebuilds every row from working_, so the table always shows the keys of the working copy; a
// command without a key shows "None".
void TEnvirF::fillKeyTable() {
  const std::vector<KeyRow> rows = KeyRows(working_);
  twKeys_->setRowCount(static_cast<int>(rows.size()));
  for (int r = 0; r < twKeys_->rowCount(); ++r) {
    const KeyRow& k = rows[static_cast<size_t>(r)];
    twKeys_->setItem(r, 0, new QTableWidgetItem(q(k.command)));
    twKeys_->setItem(r, 1, new QTableWidgetItem(k.key.empty() ? QString("None") : q(k.key)));
  }
}

// The whole working table takes the scheme's keys, then the boxes and the table are refreshed from
// it.
void TEnvirF::cbKeySchemeChange(int index) {
  if (index < 0) return;
  working_.applyScheme(cbKeyScheme_->itemData(index).toInt());
  // With no command selected, the first one's key is shown.
  selectHotkeyOf(cbMenuItem_->currentIndex() < 0 ? 0 : cbMenuItem_->currentIndex());
  fillKeyTable();
}

void TEnvirF::cbMenuItemChange(int index) {
  // Only shows the command's key; nothing in working_ changes.
  if (index >= 0 && index < kConfigurableShortcuts) selectHotkeyOf(index);
}

void TEnvirF::cbHotkeyChange(int index) {
  int command = cbMenuItem_->currentIndex();
  // Both boxes must point at a configurable command and a key before anything is assigned.
  if (index < 0 || command < 0 || command >= kConfigurableShortcuts) return;
  std::int32_t v = cbHotkey_->itemData(index).toInt();
  // Two enabled actions on one key would make neither fire.
  if (auto cleared = working_.assign(command, v))
    main_.prompts().message("Warning",
                            ShortcutConflictText(ShortcutDisplayText(v).toStdString(),
                                                 working_.entry(*cleared).name),
                            PromptIcon::Warning);
  // Refreshed after each assignment, so any other command's change shows as well.
  fillKeyTable();
}

void TEnvirF::btDefaultClick() {
  // Only the working copy is reset; OK or Cancel decides whether it is kept.
  working_.resetDefaults();
  selectHotkeyOf(cbMenuItem_->currentIndex() < 0 ? 0 : cbMenuItem_->currentIndex());
  fillKeyTable();
}

// Takes any typed port first, then reconfigures the link when settings changed, then copies every
// control into the settings, applies the parts the main window shows, saves, and closes the dialog
// as accepted.
void TEnvirF::btOkClick() {
  EnvironmentSettings& env = main_.env;
  EmulatorLink& link = main_.link();
  // A device path typed into the port box without Enter is taken as chosen;
  // when it cannot be opened (its message was shown) it is kept all the same.
  if (const std::string typed = portText(); !typed.empty() && !EqualsNoCase(typed, link.portSettings.portName)) {
    cbCommportChange(typed);
    // When the open failed and the box still differs from the link, the flag is forced on so the
    // block below keeps the typed port all the same.
    if (!EqualsNoCase(portText(), link.portSettings.portName)) settingsChanged_ = true;
  }
  busy(true);
  if (settingsChanged_) {
    const std::string port = portText();
    const int rate = cbBaudrate_->currentData().toInt();
    if (!EqualsNoCase(port, "USB")) {
      link.setCommandActive(true);
      // The emulator is asked to switch only when the port is open and the rate differs; the host
      // rate below is set to the box's rate either way.
      if (link.portOpen() && rate != link.portSettings.baudRate) {
        ChangeEmulatorBaud(link, rate, main_.prompts());
      }
      link.CloseLink();
      // Device paths are kept whole: cutting them would name another device.
      link.portSettings.portName = port;
      link.portSettings.baudRate = rate;
    } else {
      link.portSettings.portName = "USB";
      link.CloseLink();
    }
    // The link is reopened with the new settings and the open's messages are shown.
    ShowNotices(main_.prompts(), link.applicationTitle(), link.OpenLink());
    link.setCommandActive(false);
  }
  env.commPort = link.portSettings.portName;
  env.baudrate = link.portSettings.baudRate;
  env.dockFlag = cbDocking_->isChecked();
  main_.ApplyDockFlag();
  env.beepFlag = cbBeep_->isChecked();
  env.autoSave = cbAutoSave_->isChecked();
  env.toolBar = cbToolBar_->isChecked();
  if (QWidget* tb = main_.findChild<QWidget*>("CtrlToolBar")) tb->setVisible(env.toolBar);
  env.viewAddr = cbViewAddr_->isChecked();
  env.editorClr = back_;
  // The stored font name keeps at most 20 characters.
  env.fontName = font_.family.substr(0, 20);
  env.fontSize = font_.pointSize;
  env.fontStyle = (font_.bold ? kFontBold : 0) | (font_.italic ? kFontItalic : 0) |
                  (font_.underline ? kFontUnderline : 0) | (font_.strikeOut ? kFontStrikeOut : 0);
  env.fontColor = text_;
  env.tabSize = rb4_->isChecked() ? 4 : 8;
  env.defaultDelayCnt = spDelay_->value();
  // The delay also goes to the link's options, so it takes effect without reopening.
  link.options.delayCount = env.defaultDelayCnt;
  // The working copy replaces the main window's shortcuts, which are then applied and saved.
  main_.shortcuts = working_;
  main_.ApplyShortcuts();
  main_.SaveShortcuts();
  env.keyColorFore = key_;
  env.numColorFore = num_;
  env.commColorFore = comm_;
  env.workbench.documentsAsTabs = cbTabs_->isChecked();
  env.workbench.lineNumbers = cbLineNumbers_->isChecked();
  env.workbench.keepBreakPoints = cbKeepFlags_->isChecked();
  env.workbench.roomyViews = cbRoomyViews_->isChecked();
  env.workbench.keyScheme = cbKeyScheme_->currentData().toInt();
  env.historyMB = spHistoryMB_->value();
  main_.ApplyWorkbench();
  // Every open source window takes the new look now, the address gutter
  // of a running session included.
  main_.editors().ApplySettings();
  // Unlocked before the save, so only the link work above runs under the wait cursor.
  busy(false);
  settingsChanged_ = false;
  // What was confirmed is kept even if the program ends abnormally later.
  main_.SaveSettings();
  QDialog::accept();
}

// Puts back the remembered rate first, then the remembered port. The rate is restored only for a
// remembered serial port on an open link, and the host rate changes only after the emulator
// agrees. cancelling_ is set around QDialog::reject so done lets this rejection through instead of
// calling btCancelClick again.
void TEnvirF::btCancelClick() {
  EmulatorLink& link = main_.link();
  busy(true);
  link.setCommandActive(true);
  if (link.portSettings.baudRate != rememberedBaud_ && !EqualsNoCase(rememberedPort_, "USB")) {
    if (link.portOpen() && ChangeEmulatorBaud(link, rememberedBaud_, main_.prompts())) {
      link.CloseLink();
      link.portSettings.baudRate = rememberedBaud_;
      ShowNotices(main_.prompts(), link.applicationTitle(), link.OpenLink());
    }
  }
  // The port is compared exactly, so a change in letter case alone also reopens the link.
  if (link.portSettings.portName != rememberedPort_) {
    link.CloseLink();
    link.portSettings.portName = rememberedPort_;
    ShowNotices(main_.prompts(), link.applicationTitle(), link.OpenLink());
  }
  link.setCommandActive(false);
  busy(false);
  cancelling_ = true;
  QDialog::reject();
  cancelling_ = false;
}

// Rejections not made by btCancelClick are sent through it, and it calls reject again with
// cancelling_ set. After any close the link is reopened when it is found closed.
void TEnvirF::done(int r) {
  // Escape and the title bar's close button cancel like "&Cancel".
  if (r == QDialog::Rejected && !cancelling_) {
    btCancelClick();
    return;
  }
  QDialog::done(r);
  if (!main_.link().portOpen()) ShowNotices(main_.prompts(), main_.link().applicationTitle(), main_.link().OpenLink());
}

}  // namespace tarvik
