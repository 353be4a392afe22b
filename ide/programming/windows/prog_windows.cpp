/*
 * Qt windows for the OTP and PROM programming dialogs, their memory list, the auto-programming
 * option dialog and the status window shown while an operation runs. Each window keeps a reference
 * to its model. It pushes what the user types or clicks into the model through signal handlers and
 * redraws itself from the model in Refresh, which the model calls through onChange. The
 * refreshing_ flag stops the signals that a redraw raises from feeding back into the model. The
 * two main dialogs also install showStatus, so an operation opens a modal TOTPstatF over them, and
 * they clear both callbacks in their destructors.
 */
#include "ide/programming/windows/prog_windows.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "ide/prompts/prompts.h"

namespace tarvik {
namespace {

// The models work in std::string and the widgets in QString; these two convert between them.
QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

template <class W>
W* Named(W* w, const char* name) {
  // The object name is set and the widget handed back, so creation, naming and assignment fit in
  // one expression.
  w->setObjectName(name);
  return w;
}

QPushButton* Button(QWidget* parent, const char* name, const char* text) {
  auto* b = Named(new QPushButton(text, parent), name);
  // With autoDefault off, a button does not become the dialog's default when it takes focus, so
  // Return in a field does not press it.
  b->setAutoDefault(false);
  return b;
}

QLabel* Panel(QWidget* parent, const char* name, const char* text = "") {
  auto* l = Named(new QLabel(text, parent), name);
  l->setFrameShape(QFrame::StyledPanel);
  l->setFrameShadow(QFrame::Sunken);
  // Plain text: a message holding < or & shows as written instead of being read as rich text.
  l->setTextFormat(Qt::PlainText);
  l->setMinimumHeight(22);
  return l;
}

// Addresses typed in upper case, hexadecimal digits only.
QLineEdit* AddressEdit(QWidget* parent, const char* name, int maxLength) {
  auto* e = Named(new QLineEdit(parent), name);
  e->setMaxLength(maxLength);
  // textEdited fires only on user edits, never on setText, so the upper-casing below does not call
  // itself again; typing "a" after "1F" gives "1FA".
  QObject::connect(e, &QLineEdit::textEdited, e, [e](const QString& t) {
    if (t != t.toUpper()) {
      int pos = e->cursorPosition();
      e->setText(t.toUpper());
      // setText puts the cursor at the end; restoring it keeps an insertion in the middle where it
      // was typed.
      e->setCursorPosition(pos);
    }
  });
  return e;
}

void SetText(QLineEdit* e, const std::string& text) {
  // An equal text is left alone, so a redraw does not move the cursor of a field the user is
  // typing in.
  if (e->text() != Q(text)) e->setText(Q(text));
}

}  // namespace

// ---------------------------------------------------------------- TOTPstatF

TOTPstatF::TOTPstatF(ProgStatus& status, QWidget* parent) : QDialog(parent), status_(status) {
  setObjectName("TOTPstatF");
  // No buttons in the caption bar: the window ends through its own buttons.
  // The hints ask for a caption alone (moved, never resized: its size is
  // fixed, so no window manager offers to maximise it).
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setWindowTitle(Q(status.title));
  pnlMsg = Panel(this, "pnlMsg");
  pnlMsg->setWordWrap(true);
  pnlMsg->setMinimumWidth(320);
  pnlCheckSum = Panel(this, "pnlCheckSum");
  pbOTP = Named(new QProgressBar(this), "pbOTP");
  pbOTP->setTextVisible(false);
  lbPer = Named(new QLabel("0%", this), "lbPer");
  lbPer->setMinimumWidth(40);
  lbPer->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  btClose = Button(this, "btClose", "Close");
  btContinue = Button(this, "btContinue", "Continue...");

  // The rows are message, checksum, progress bar with percentage, and buttons; the panels span
  // columns 1 and 2.
  auto* g = new QGridLayout(this);
  g->addWidget(new QLabel("Message :", this), 0, 0);
  g->addWidget(pnlMsg, 0, 1, 1, 2);
  g->addWidget(new QLabel("Check sum :", this), 1, 0);
  g->addWidget(pnlCheckSum, 1, 1, 1, 2);
  g->addWidget(pbOTP, 2, 0, 1, 2);
  g->addWidget(lbPer, 2, 2);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btContinue);
  buttons->addWidget(btClose);
  g->addLayout(buttons, 3, 0, 1, 3);
  g->setColumnStretch(1, 1);
  // The window follows its layout's size hint and cannot be resized by the user.
  g->setSizeConstraint(QLayout::SetFixedSize);

  // The status reports each change through onChange; ShowStatusWindow clears it once exec returns,
  // because this window dies then.
  status_.onChange = [this] { refresh(); };
  connect(btClose, &QPushButton::clicked, this, [this] {
    // Close tells the status that the window ends, then makes exec return kClosed; Continue below
    // ends exec without that call.
    status_.CloseWindow();
    done(kClosed);
  });
  connect(btContinue, &QPushButton::clicked, this, [this] { done(kContinue); });
  refresh();
}

void TOTPstatF::refresh() {
  pnlMsg->setText(Q(status_.message));
  pnlCheckSum->setText(Q(status_.checksumText));
  // QProgressBar takes int, so progressMax is clamped to 0x7FFFFFFF; for example, 0xFFFFFFFF
  // becomes 0x7FFFFFFF.
  pbOTP->setRange(0, static_cast<int>(std::min<std::uint32_t>(status_.progressMax, 0x7FFFFFFF)));
  // Progress is capped at progressMax, so the bar stops at full.
  pbOTP->setValue(static_cast<int>(std::min(status_.progress, status_.progressMax)));
  lbPer->setText(Q(status_.percentText));
  // Both buttons follow buttonsEnabled, which Start turns off while Run works.
  btClose->setEnabled(status_.buttonsEnabled);
  btContinue->setEnabled(status_.buttonsEnabled);
}

void TOTPstatF::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // Centred over the dialog that opened it, at its top.
  if (QWidget* p = parentWidget()) {
    QRect r = p->frameGeometry();
    // For example, with a parent frame at x 100 and 600 wide and this window 400 wide, x = 100 +
    // (600 - 400) / 2 = 200, and the top edges line up.
    move(r.x() + (r.width() - frameGeometry().width()) / 2, r.y());
  }
  // Start is queued with a zero timer, so the window is shown and exec's event loop is running
  // before the blocking Run begins; started_ stops a second show from queueing it again.
  if (!started_) QTimer::singleShot(0, this, [this] { Start(); });
}

void TOTPstatF::Start() {
  // This guard makes Run happen once per window, even if Start is reached twice.
  if (started_) return;
  started_ = true;
  // The buttons are off while Run works, so neither Close nor Escape (see reject) can end the
  // window mid-run; they come back on once Run returns.
  status_.buttonsEnabled = false;
  refresh();
  status_.Run();
  status_.buttonsEnabled = true;
  refresh();
}

void TOTPstatF::reject() {
  // Escape arrives here; it is ignored while the buttons are off, and otherwise acts as Close
  // does.
  if (!status_.buttonsEnabled) return;
  status_.CloseWindow();
  done(kClosed);
}

// The status window runs modally over `over`, and its exec code maps to Continue only for the
// Continue button; Close, Escape or any other code gives Closed.
ProgStatus::Close ShowStatusWindow(ProgStatus& status, QWidget* over) {
  TOTPstatF w(status, over);
  // While the status window is open, the status's prompts are scoped to it.
  Prompts::OwnerScope owner(status.prompts(), &w);
  // The window shows its own progress: no hourglass over it.
  const bool waiting = QApplication::overrideCursor() != nullptr;
  if (waiting) QApplication::setOverrideCursor(Qt::ArrowCursor);
  const int r = w.exec();
  if (waiting) QApplication::restoreOverrideCursor();
  // The window dies on return; the status must not call its refresh again.
  status.onChange = nullptr;
  return r == TOTPstatF::kContinue ? ProgStatus::Close::Continue : ProgStatus::Close::Closed;
}

// ---------------------------------------------------------------- memory list

ProgMemoryPanel::ProgMemoryPanel(ProgMemoryView& view, QWidget* parent)
    : QWidget(parent), view_(view) {
  setObjectName("pnlMemory");
  // Five digits for the list's start address.
  edStAddr = AddressEdit(this, "edStAddr", 5);
  lvMemory = Named(new QTableWidget(this), "lvMemory");
  // Refresh writes the row caption to column 0 and up to sixteen cells after it.
  const auto& cols = ProgMemoryView::columns();
  lvMemory->setColumnCount(static_cast<int>(cols.size()));
  QStringList headers;
  for (const std::string& c : cols) headers << Q(c);
  lvMemory->setHorizontalHeaderLabels(headers);
  lvMemory->verticalHeader()->hide();
  // Cells are never edited in place; a double click goes through view_.EditCell.
  lvMemory->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvMemory->setSelectionMode(QAbstractItemView::SingleSelection);
  lvMemory->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  lvMemory->verticalHeader()->setDefaultSectionSize(18);
  QFont mono("Monospace");
  // The style hint gives a fixed-pitch fallback when no font family is named Monospace, so hex
  // digits line up.
  mono.setStyleHint(QFont::TypeWriter);
  lvMemory->setFont(mono);
  lvMemory->setContextMenuPolicy(Qt::CustomContextMenu);
  // The filter catches Return in the address field and Up or Down at the table's edges (see
  // eventFilter).
  lvMemory->installEventFilter(this);
  edStAddr->installEventFilter(this);

  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel("Address", this));
  top->addWidget(edStAddr);
  top->addStretch();
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->addLayout(top);
  l->addWidget(lvMemory, 1);

  connect(lvMemory, &QTableWidget::cellDoubleClicked, this, [this](int row, int col) {
    // Column 0 holds the row caption; cell columns start at 1, so a double click on column 3 edits
    // cell 2 of that row.
    if (col < 1) return;
    view_.EditCell(row, col - 1);
    Refresh();
  });
  connect(lvMemory, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
    QMenu menu(this);
    menu.setObjectName("PopupMenu1");
    QAction* fill = menu.addAction("Fill block");
    // exec blocks until the menu closes; FillBlock runs only when Fill block was picked.
    if (menu.exec(lvMemory->viewport()->mapToGlobal(p)) == fill) FillBlock();
  });
}

void ProgMemoryPanel::Refresh() {
  const auto& rows = view_.rows();
  // setRowCount drops rows the view no longer has and adds new, empty ones.
  lvMemory->setRowCount(static_cast<int>(rows.size()));
  for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
    const ProgMemoryRow& row = rows[r];
    auto set = [&](int c, const std::string& text) {
      QTableWidgetItem* it = lvMemory->item(r, c);
      // Existing items are reused; a missing one is created once and owned by the table.
      if (!it) lvMemory->setItem(r, c, it = new QTableWidgetItem);
      it->setText(Q(text));
    };
    set(0, row.caption);
    // A row with fewer than sixteen cells gets empty text in the rest, so text from an earlier
    // address does not linger.
    for (int c = 0; c < 16; ++c) set(c + 1, c < static_cast<int>(row.cells.size()) ? row.cells[c] : "");
  }
  // The address field follows the view's start, for example after Scroll or Load.
  SetText(edStAddr, view_.startField);
}

bool ProgMemoryPanel::eventFilter(QObject* o, QEvent* e) {
  // Only key presses are handled; every other event passes through.
  if (e->type() != QEvent::KeyPress) return QWidget::eventFilter(o, e);
  auto* k = static_cast<QKeyEvent*>(e);
  if (o == edStAddr && (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter)) {
    view_.Load(S(edStAddr->text()));
    Refresh();
    return true;  // the key is consumed: it must not press the dialog's OK
  }
  if (o == lvMemory && (k->key() == Qt::Key_Up || k->key() == Qt::Key_Down)) {
    const int row = lvMemory->currentRow();
    const bool down = k->key() == Qt::Key_Down;
    // Only at the edges does the table scroll: Down on the last row, Up on the first, or either
    // with no current row (-1). Inside the table, the keys move normally.
    if ((down && row == lvMemory->rowCount() - 1) || (!down && row <= 0)) {
      const int col = lvMemory->currentColumn();
      view_.Scroll(down);
      Refresh();
      // The cursor stays in the same row and column after the scroll; max(0, …) turns a missing
      // current cell (-1) into 0.
      lvMemory->setCurrentCell(std::max(0, row), std::max(0, col));
      return true;
    }
  }
  return QWidget::eventFilter(o, e);
}

// A modal dialog asks for start, end and data. OK closes it only when view_.Fill reports Done, so
// a rejected entry can be corrected in place; after acceptance the view reloads and the list
// redraws.
void ProgMemoryPanel::FillBlock() {
  QDialog d(this);
  // Prompts raised by Fill while this dialog is open are scoped to it.
  Prompts::OwnerScope owner(view_.prompts(), &d);
  d.setObjectName("TFillAddrF");
  d.setWindowTitle("Fill block - PROGRAM");
  auto* start = AddressEdit(&d, "edStart", 5);
  auto* end = AddressEdit(&d, "edEnd", 5);
  // Two digits: one byte of data.
  auto* value = AddressEdit(&d, "edData", 2);
  auto* form = new QFormLayout(&d);
  form->addRow("&Start address :", start);
  form->addRow("&End address :", end);
  form->addRow("&Data :", value);
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &d);
  form->addRow(box);
  connect(box, &QDialogButtonBox::rejected, &d, &QDialog::reject);
  connect(box, &QDialogButtonBox::accepted, &d, [&] {
    auto r = view_.Fill(S(start->text()), S(end->text()), S(value->text()));
    if (r == ProgMemoryView::FillOutcome::Done) d.accept();
  });
  if (d.exec() == QDialog::Accepted) {
    view_.Reload();
    Refresh();
  }
}

// ---------------------------------------------------------------- TAutoOptionDlgF

TAutoOptionDlgF::TAutoOptionDlgF(OtpModel& model, QWidget* parent) : QDialog(parent), model_(model) {
  setObjectName("TAutoOptionDlgF");
  setWindowTitle("Auto Programming Option");
  // The boxes take their checked state from the model's current options and their enabled state
  // from optionBoxes.
  const AutoOptions o = model.options();
  const OtpModel::OptionBoxes en = model.optionBoxes();
  auto box = [this](const char* name, const char* text, bool on, bool enabled) {
    auto* c = Named(new QCheckBox(text, this), name);
    c->setChecked(on);
    c->setEnabled(enabled);
    return c;
  };
  cbErase = box("cbErase", "Erase before Program MTP", o.mtpErase, en.erase);
  cbRead = box("cbRead", "Read Protection", o.readProtection, en.read);
  cbLdc = box("cbLdc", "LDC Protection", o.ldcProtection, en.ldc);
  cbSmart = box("cbSmart", "Smart Option", o.smartOption, en.smart);
  cbHardLock = box("cbHardLock", "Hard Lock", o.hardLock, en.hardLock);
  auto* l = new QVBoxLayout(this);
  for (QCheckBox* c : {cbErase, cbRead, cbLdc, cbSmart, cbHardLock}) l->addWidget(c);
  auto* bb = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  bb->button(QDialogButtonBox::Ok)->setObjectName("btOK");
  l->addWidget(bb);
  // Ok stores the boxes into the model before accepting; Cancel stores nothing.
  connect(bb, &QDialogButtonBox::accepted, this, [this] { Ok(); });
  connect(bb, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void TAutoOptionDlgF::Ok() {
  // All five boxes are read, disabled ones included, so a disabled box stores the value it was
  // shown with.
  AutoOptions o;
  o.mtpErase = cbErase->isChecked();
  o.readProtection = cbRead->isChecked();
  o.ldcProtection = cbLdc->isChecked();
  o.smartOption = cbSmart->isChecked();
  o.hardLock = cbHardLock->isChecked();
  model_.StoreOptions(o);
  accept();
}

// ---------------------------------------------------------------- TOTPprogF

TOTPprogF::TOTPprogF(OtpModel& model, QWidget* parent)
    : HelpDialog(parent), model_(model), owner_(model.prompts(), this) {
  setObjectName("TOTPprogF");
  // The dialog stays above other windows while programming runs.
  setWindowFlag(Qt::WindowStaysOnTopHint, true);

  auto* devBox = Named(new QGroupBox("Device", this), "gbDevice");
  cbDevice = Named(new QComboBox(devBox), "cbDevice");
  pnlVcc = Panel(devBox, "pnlVcc", "Vcc :");
  pnlVpp = Panel(devBox, "pnlVpp", "Vpp :");
  auto* dl = new QGridLayout(devBox);
  dl->addWidget(cbDevice, 0, 0, 1, 2);
  dl->addWidget(pnlVcc, 1, 0);
  dl->addWidget(pnlVpp, 1, 1);

  auto* addrBox = Named(new QGroupBox("Address(&Hex)", this), "gbAddress");
  edSaddr = AddressEdit(addrBox, "edSaddr", 8);
  edEaddr = AddressEdit(addrBox, "edEaddr", 8);
  pnlCheckSum = Panel(addrBox, "pnlCheckSum", "Check sum :");
  auto* al = new QFormLayout(addrBox);
  al->addRow("Start :", edSaddr);
  al->addRow("End :", edEaddr);
  al->addRow(pnlCheckSum);

  auto* fnBox = Named(new QGroupBox("Functions", this), "gbFunctions");
  auto* fl = new QGridLayout(fnBox);
  int i = 0;
  // There is one radio button per OtpFunctions entry, six to a column: entry i goes to row i % 6,
  // column i / 6, so the eighth (i = 7) sits at row 1, column 1.
  for (const ProgFunction& f : OtpFunctions()) {
    auto* r = Named(new QRadioButton(f.caption, fnBox), f.control);
    // Refresh walks this list of operation and button pairs to enable and check each button.
    functions.emplace_back(f.op, r);
    fl->addWidget(r, i % 6, i / 6);
    ++i;
    const int op = f.op;
    connect(r, &QRadioButton::clicked, this, [this, op] {
      if (!refreshing_) model_.SelectOperation(op);
    });
  }

  // The model decides when this notice shows (powerAdapterVisible).
  pnlMessage = Panel(this, "pnlMessage", "Please, Use the Power adapter!!!");
  pnlMessage->setAlignment(Qt::AlignCenter);
  btOK = Button(this, "btOK", "&OK");
  btClose = Button(this, "btClose", "Close");
  btOption = Button(this, "btOption", "Option");
  cbViewMemory = Named(new QCheckBox("Vie&w memory", this), "cbViewMemory");
  // The list stays hidden until View memory turns it on, through the model's memoryShown.
  memory = new ProgMemoryPanel(model_.memory, this);
  memory->hide();

  auto* g = new QGridLayout(this);
  g->addWidget(pnlMessage, 0, 0, 1, 2);
  g->addWidget(devBox, 1, 0);
  g->addWidget(addrBox, 2, 0);
  g->addWidget(fnBox, 1, 1, 2, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(cbViewMemory);
  buttons->addStretch();
  buttons->addWidget(btOption);
  buttons->addWidget(btOK);
  buttons->addWidget(btClose);
  g->addLayout(buttons, 3, 0, 1, 2);
  g->addWidget(memory, 4, 0, 1, 2);
  g->setRowStretch(4, 1);

  // Both callbacks are set before model_.Show, so whatever Show reports already reaches this
  // window.
  model_.onChange = [this] { Refresh(); };
  model_.showStatus = [this](ProgStatus& s) { return ShowStatusWindow(s, this); };
  // What the user types reaches the model at once: a refresh must not undo it.
  connect(edSaddr, &QLineEdit::textChanged, this, [this](const QString& t) {
    if (!refreshing_) model_.startText = S(t);
  });
  connect(edEaddr, &QLineEdit::textChanged, this, [this](const QString& t) {
    if (!refreshing_) model_.endText = S(t);
  });
  connect(cbDevice, &QComboBox::currentIndexChanged, this, [this](int index) {
    // setCurrentIndex, clear and addItem in Refresh emit currentIndexChanged; the flag keeps a
    // redraw from selecting a device.
    if (!refreshing_) model_.SelectDevice(index);
  });
  connect(btOK, &QPushButton::clicked, this, [this] { Ok(); });
  connect(btClose, &QPushButton::clicked, this, &QDialog::reject);
  connect(btOption, &QPushButton::clicked, this, [this] {
    TAutoOptionDlgF d(model_, this);
    // The option dialog is modal and writes into the model only on OK.
    d.exec();
  });
  connect(cbViewMemory, &QCheckBox::toggled, this, [this](bool on) {
    // setChecked in Refresh emits toggled; the flag keeps a redraw from switching the list again.
    if (!refreshing_) viewMemory(on);
  });

  model_.Show();
  Refresh();
}

TOTPprogF::~TOTPprogF() {
  // The model outlives the dialog; the callbacks capture this and must not be called after it
  // dies.
  model_.onChange = nullptr;
  model_.showStatus = nullptr;
}

void TOTPprogF::Refresh() {
  refreshing_ = true;
  setWindowTitle(Q(model_.caption));
  // The combo is rebuilt only when the number of devices differs from its item count.
  if (cbDevice->count() != static_cast<int>(model_.devices().size())) {
    cbDevice->clear();
    for (const ProgrammerDevice& d : model_.devices()) cbDevice->addItem(Q(d.name));
  }
  cbDevice->setCurrentIndex(model_.deviceIndex());
  SetText(edSaddr, model_.startText);
  SetText(edEaddr, model_.endText);
  pnlVcc->setText(Q(model_.vccText));
  pnlVpp->setText(Q(model_.vppText));
  pnlCheckSum->setText(Q(model_.checksumText));
  pnlMessage->setVisible(model_.powerAdapterVisible);
  // Each function button is enabled and checked from the model's state for its operation.
  for (auto& [op, r] : functions) {
    r->setEnabled(model_.enabled(op));
    r->setChecked(op == model_.operation());
  }
  cbViewMemory->setChecked(model_.memoryShown());
  memory->setVisible(model_.memoryShown());
  // The list is redrawn only while it is visible.
  if (model_.memoryShown()) memory->Refresh();
  refreshing_ = false;
}

void TOTPprogF::viewMemory(bool on) {
  model_.ShowMemory(on);
  Refresh();
  // The model gives the dialog size with or without the memory list, and the dialog is resized to
  // match.
  resize(model_.width(), model_.height());
}

ProgOutcome TOTPprogF::Ok() {
  // The fields are taken once more before the operation runs, then the dialog is redrawn from
  // whatever the operation changed.
  model_.startText = S(edSaddr->text());
  model_.endText = S(edEaddr->text());
  // No hourglass here: OK may ask for a file and opens the status window,
  // which shows the progress itself.
  ProgOutcome done = model_.Ok();
  Refresh();
  return done;
}

void TOTPprogF::done(int r) {
  // accept, reject and the Close button all end in done, so the model's Close runs whichever way
  // the dialog ends.
  model_.Close();
  QDialog::done(r);
}

// ---------------------------------------------------------------- TPROMprogF

TPROMprogF::TPROMprogF(PromModel& model, QWidget* parent)
    : HelpDialog(parent), model_(model), owner_(model.prompts(), this) {
  setObjectName("TPROMprogF");
  QGroupBox* fnBox = buildFunctions();
  QGroupBox* addrBox = buildAddresses();
  QGroupBox* pageBox = nullptr;
  // buildPromKind also builds the page-type box and hands it back through pageBox, which the grid
  // needs at column 2.
  QGroupBox* promBox = buildPromKind(&pageBox);

  btOK = Button(this, "btOK", "&OK");
  btClose = Button(this, "btClose", "Close");
  cbViewMemory = Named(new QCheckBox("Vie&w memory", this), "cbViewMemory");
  memory = new ProgMemoryPanel(model_.memory, this);
  memory->hide();

  auto* g = new QGridLayout(this);
  g->addWidget(fnBox, 0, 0, 2, 1);
  g->addWidget(addrBox, 0, 1);
  g->addWidget(promBox, 1, 1);
  g->addWidget(pageBox, 0, 2, 2, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(cbViewMemory);
  buttons->addStretch();
  buttons->addWidget(btOK);
  buttons->addWidget(btClose);
  g->addLayout(buttons, 2, 0, 1, 3);
  g->addWidget(memory, 3, 0, 1, 3);
  g->setRowStretch(3, 1);

  model_.onChange = [this] { Refresh(); };
  model_.showStatus = [this](ProgStatus& s) { return ShowStatusWindow(s, this); };
  // What the user types reaches the model at once: a refresh must not undo it.
  connect(edSaddr, &QLineEdit::textChanged, this, [this] {
    if (!refreshing_) takeFields();
  });
  connect(edEaddr, &QLineEdit::textChanged, this, [this] {
    if (!refreshing_) takeFields();
  });
  // Return never reaches these fields (eventFilter moves focus instead), so this fires when focus
  // leaves. AddressEdited then acts on the range just taken.
  connect(edSaddr, &QLineEdit::editingFinished, this, [this] {
    takeFields();
    model_.AddressEdited();
  });
  connect(edEaddr, &QLineEdit::editingFinished, this, [this] {
    takeFields();
    model_.AddressEdited();
  });
  connect(btOK, &QPushButton::clicked, this, [this] { Ok(); });
  connect(btClose, &QPushButton::clicked, this, &QDialog::reject);
  connect(cbViewMemory, &QCheckBox::toggled, this, [this](bool on) {
    if (!refreshing_) viewMemory(on);
  });
  model_.Show();
  Refresh();
  // Unlike the OTP dialog, this one sizes itself from the model at once.
  resize(model_.width(), model_.height());
}

// The functions, one radio button each, as the model lists them.
QGroupBox* TPROMprogF::buildFunctions() {
  auto* fnBox = Named(new QGroupBox("Functions", this), "gbFunctions");
  auto* fl = new QVBoxLayout(fnBox);
  // Object names in kOps order, indexed by i; kOps must have no more entries than these six.
  static const char* const kNames[] = {"RadioButton2", "RadioButton3", "RadioButton4",
                                       "RadioButton5", "RadioButton8", "RadioButton6"};
  int i = 0;
  for (int op : PromModel::kOps) {
    auto* r = Named(new QRadioButton(Q(PromModel::FunctionCaption(op)), fnBox), kNames[i++]);
    functions.emplace_back(op, r);
    fl->addWidget(r);
    connect(r, &QRadioButton::clicked, this, [this, op] {
      if (!refreshing_) model_.SelectOperation(op);
    });
  }

  return fnBox;
}

// Start, end and the checksum panel.
QGroupBox* TPROMprogF::buildAddresses() {
  auto* addrBox = Named(new QGroupBox("Address(&Hex)", this), "gbAddress");
  // Wide enough for the six digits of a 256 Kbyte part ("03FFFF").
  edSaddr = AddressEdit(addrBox, "edSaddr", 8);
  edEaddr = AddressEdit(addrBox, "edEaddr", 8);
  pnlCheckSum = Panel(addrBox, "pnlCheckSum", "Check sum :");
  auto* al = new QFormLayout(addrBox);
  al->addRow("Start :", edSaddr);
  al->addRow("End :", edEaddr);
  al->addRow(pnlCheckSum);
  edSaddr->installEventFilter(this);
  edEaddr->installEventFilter(this);

  return addrBox;
}

// EPROM or EEPROM, and the page type beside it (*pageTypes).
QGroupBox* TPROMprogF::buildPromKind(QGroupBox** pageTypes) {
  auto* promBox = Named(new QGroupBox(this), "rgProm");
  // This group has no title; it only groups the two kind buttons so that they exclude each other.
  rgProm = promBox;
  rbEprom = Named(new QRadioButton("EPROM", promBox), "rbEprom");
  rbEeprom = Named(new QRadioButton("EEPROM", promBox), "rbEeprom");
  auto* pl = new QVBoxLayout(promBox);
  pl->addWidget(rbEprom);
  pl->addWidget(rbEeprom);

  auto* pageBox = Named(new QGroupBox("Page type", this), "rgPagetype");
  *pageTypes = pageBox;
  rgPagetype = pageBox;
  auto* pgl = new QVBoxLayout(pageBox);
  // Button p stands for model_.pageType == p, 0 to 3.
  const char* pages[] = {"Non paged", "32 paged", "64 paged", "128 paged"};
  for (int p = 0; p < 4; ++p) {
    rbPage[p] = new QRadioButton(pages[p], pageBox);
    rbPage[p]->setObjectName(QString("rbPage%1").arg(p));
    pgl->addWidget(rbPage[p]);
    connect(rbPage[p], &QRadioButton::clicked, this, [this, p] {
      // The page type goes straight into the model; nothing else on screen depends on it, so there
      // is no redraw.
      if (!refreshing_) model_.pageType = p;
    });
  }
  connect(rbEprom, &QRadioButton::clicked, this, [this] {
    if (refreshing_) return;
    model_.eeprom = false;
    // After the kind changes, Refresh redraws from the model, including whether the page-type box
    // is enabled.
    Refresh();
  });
  connect(rbEeprom, &QRadioButton::clicked, this, [this] {
    if (refreshing_) return;
    model_.eeprom = true;
    Refresh();
  });

  return promBox;
}

TPROMprogF::~TPROMprogF() {
  // The model outlives the dialog; the callbacks capture this.
  model_.onChange = nullptr;
  model_.showStatus = nullptr;
}

void TPROMprogF::takeFields() {
  // Both fields are copied together, so the model never holds a new start with an old end.
  model_.startText = S(edSaddr->text());
  model_.endText = S(edEaddr->text());
}

void TPROMprogF::Refresh() {
  refreshing_ = true;
  setWindowTitle(Q(model_.caption));
  for (auto& [op, r] : functions) {
    r->setEnabled(model_.enabled(op));
    r->setChecked(op == model_.operation());
  }
  SetText(edSaddr, model_.startText);
  SetText(edEaddr, model_.endText);
  pnlCheckSum->setText(Q(model_.checksumText));
  rbEprom->setChecked(!model_.eeprom);
  rbEeprom->setChecked(model_.eeprom);
  // Exactly one page button is checked when pageType is 0 to 3.
  for (int p = 0; p < 4; ++p) rbPage[p]->setChecked(p == model_.pageType);
  // The page-type box is enabled or disabled through the model's pageTypeEnabled.
  rgPagetype->setEnabled(model_.pageTypeEnabled());
  cbViewMemory->setChecked(model_.memoryShown());
  memory->setVisible(model_.memoryShown());
  if (model_.memoryShown()) memory->Refresh();
  refreshing_ = false;
}

bool TPROMprogF::eventFilter(QObject* o, QEvent* e) {
  if (e->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(e);
    // Return moves on from start to end and from end to the OK button; returning true keeps the
    // key from the field and the dialog.
    if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
      if (o == edSaddr) {
        edEaddr->setFocus();
        return true;
      }
      if (o == edEaddr) {
        btOK->setFocus();
        return true;
      }
    }
  }
  return QDialog::eventFilter(o, e);
}

void TPROMprogF::viewMemory(bool on) {
  model_.ShowMemory(on);
  Refresh();
  resize(model_.width(), model_.height());
}

ProgOutcome TPROMprogF::Ok() {
  // The fields are taken before the operation, even if no edit has finished yet.
  takeFields();
  // The hourglass while OK works; its prompts and the status window show the
  // normal cursor over it.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  ProgOutcome done = model_.Ok();
  QApplication::restoreOverrideCursor();
  Refresh();
  // When the model names a bad field, focus goes to it for correction; any other value leaves
  // focus where it is.
  if (model_.invalidField == PromModel::Field::Start) edSaddr->setFocus();
  if (model_.invalidField == PromModel::Field::End) edEaddr->setFocus();
  return done;
}

}  // namespace tarvik
