/*
 * Qt dialogs and windows that sit in front of the view models: memory fill, save and download, the
 * add-register, add-variable and delete watch dialogs, trace setting and trace run, and two
 * real-time watch windows. Each widget hands what the user entered to its model and calls one
 * model method. A Sync method then copies the model's lists, selections and enabled flags back
 * onto the widgets. When the model rejects an input, focus goes to that field and the dialog stays
 * open. The helpers in the unnamed namespace give the dialogs common buttons, upper-case edits,
 * list refills, the add/delete chooser column and the sampling controls.
 */
#include "ide/views/windows/view_dialogs.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTableWidget>
#include <QThread>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>

#include "ide/views/windows/growing_list.h"

namespace tarvik {

namespace {

// Converts a standard string to a QString for the widgets; s() below converts the other way.
QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QString& t) { return t.toStdString(); }

// Scans every row, so the indexes come out in ascending order; the result is empty when nothing is
// selected.
std::vector<int> selectedRows(QListWidget* l) {
  std::vector<int> out;
  for (int i = 0; i < l->count(); ++i)
    if (l->item(i)->isSelected()) out.push_back(i);
  return out;
}

void fillList(QListWidget* l, const std::vector<std::string>& items) {
  // Blocks the list's own signals (such as currentRowChanged) while it is refilled, so handlers
  // that call back into the model do not fire during a Sync.
  const QSignalBlocker b(l);
  QStringList want;
  for (const auto& i : items) want << q(i);
  QStringList have;
  for (int i = 0; i < l->count(); ++i) have << l->item(i)->text();
  // Leaves the list alone when its texts already match, so the user's selection and scroll
  // position survive repeated Syncs.
  if (want == have) return;
  l->clear();
  l->addItems(want);
}

// Forces upper case only on user edits (textEdited, not programmatic setText). Typing "1a" shows
// "1A". The maximum length caps the number of characters.
QLineEdit* upperEdit(const char* name, int maxLength, QWidget* parent) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(name);
  e->setMaxLength(maxLength);
  QObject::connect(e, &QLineEdit::textEdited, e, [e](const QString& t) {
    if (t != t.toUpper()) e->setText(t.toUpper());
  });
  return e;
}

// Turning autoDefault off keeps a focused button from becoming the default, so Return in a field
// of these dialogs does not press it.
QPushButton* button(const char* text, const char* name, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(name);
  b->setAutoDefault(false);
  return b;
}

// The Add / Delete / Delete All column beside the chosen list of an add-watch
// dialog (rows 1 to `rows` of column 2) and OK / Cancel below: the buttons
// work on the dialog's model, whose OK turns the chosen list into watch items.
template <class Model>
void addChooserButtons(QDialog* dlg, Model& m, WatchViewModel& watch, QGridLayout* g, int rows, QListWidget* names,
                       QListWidget* chosen, const char* delAllText, const char* delAllName,
                       std::function<void()> beforeAdd, std::function<void()> sync) {
  // Places the Add/Delete/Delete All column in grid column 2, spanning rows 1 to `rows` between
  // the names list and the chosen list. The OK/Cancel box goes on row 1+rows across all four
  // columns.
  auto* mid = new QVBoxLayout;
  auto* add = button("Add", "btnAdd", dlg);
  auto* del = button("Delete", "btnDelete", dlg);
  auto* delAll = button(delAllText, delAllName, dlg);
  mid->addWidget(add);
  mid->addWidget(del);
  mid->addWidget(delAll);
  mid->addStretch(1);
  g->addLayout(mid, 1, 2, rows, 1);
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dlg);
  g->addWidget(box, 1 + rows, 0, 1, 4);
  // The lambdas hold the model by reference, so the model must outlive the dialog; both callers
  // pass their own member. beforeAdd lets a dialog push extra input into the model before each
  // Add.
  auto addSel = [&m, names, beforeAdd, sync] {
    if (beforeAdd) beforeAdd();
    m.Add(selectedRows(names));
    sync();
  };
  QObject::connect(add, &QPushButton::clicked, dlg, addSel);
  QObject::connect(names, &QListWidget::itemDoubleClicked, dlg, addSel);
  // Works on the chosen list's selection. Double-clicking a chosen item deletes it, just as
  // double-clicking a name adds it.
  auto delSel = [&m, chosen, sync] {
    m.Delete(selectedRows(chosen));
    sync();
  };
  QObject::connect(del, &QPushButton::clicked, dlg, delSel);
  QObject::connect(chosen, &QListWidget::itemDoubleClicked, dlg, delSel);
  QObject::connect(delAll, &QPushButton::clicked, dlg, [&m, sync] {
    m.DeleteAll();
    sync();
  });
  QObject::connect(box, &QDialogButtonBox::accepted, dlg, [dlg, &m, &watch] {
    // OK closes the dialog either way: accepted when the model's Ok takes the chosen items into
    // the watch, rejected otherwise.
    if (m.Ok(watch))
      dlg->accept();
    else
      dlg->reject();
  });
  QObject::connect(box, &QDialogButtonBox::rejected, dlg, &QDialog::reject);
}

// The run controls both real-time watch windows share: the time resolution
// (only the characters it takes; Return applies it), Run and Stop, and a tick
// that shows the samples as they come, since the sampling loop lets events run.
template <class Model>
void connectSampling(QDialog* dlg, Model& m, QLineEdit* rtime, QPushButton* run, QPushButton* stop,
                     std::function<void()> sync) {
  QObject::connect(rtime, &QLineEdit::textEdited, dlg, [&m, rtime](const QString& t) {
    // Keeps only the characters TimeResolutionAcceptsKey allows, in their order, so pasted text is
    // filtered as well as typed keys. The edit is rewritten only when something was dropped.
    QString kept;
    for (QChar c : t)
      if (TimeResolutionAcceptsKey(static_cast<char>(c.toLatin1()))) kept += c;
    if (kept != t) rtime->setText(kept);
    m.timeResolutionText = s(kept);
  });
  QObject::connect(rtime, &QLineEdit::returnPressed, dlg, [&m, rtime] {
    // The model's text follows every edit, but ApplyTimeResolution runs only on Return. Run also
    // copies the text in first.
    m.timeResolutionText = s(rtime->text());
    m.ApplyTimeResolution();
  });
  // The 100 ms tick is owned by the dialog and stops with it. It refreshes the widgets only while
  // the model reports running, since the sampling loop lets events through.
  auto* tick = new QTimer(dlg);
  tick->setInterval(100);
  QObject::connect(tick, &QTimer::timeout, dlg, [&m, sync] {
    if (m.running()) sync();
  });
  tick->start();
  QObject::connect(run, &QPushButton::clicked, dlg, [&m, rtime, sync] {
    m.timeResolutionText = s(rtime->text());
    m.Run();
    sync();
  });
  QObject::connect(stop, &QPushButton::clicked, dlg, [&m] { m.Stop(); });
  // Shows the model's current resolution text when the window is built.
  rtime->setText(q(m.timeResolutionText));
}

// Closing a real-time watch window while it samples only stops the loop; the
// window goes afterwards. True when the window may close.
template <class Model>
bool closeSampling(Model& m) {
  // While sampling, a close request only calls Stop and refuses the close. The user's next close
  // then reaches Close and succeeds.
  if (m.running()) {
    m.Stop();
    return false;
  }
  m.Close();
  return true;
}

// Sets the table's columns and rows from the real-time models' texts.
void syncRealtimeTable(QTableWidget* t, const std::vector<RealtimeColumn>& cols,
                       const std::vector<RealtimeRow>& rows) {
  // Columns are rebuilt, and their widths reset, only when the count or the first caption changes.
  // Otherwise widths the user dragged stay as they are.
  if (t->columnCount() != static_cast<int>(cols.size()) ||
      (t->horizontalHeaderItem(0) && t->horizontalHeaderItem(0)->text() != q(cols.front().caption))) {
    t->setColumnCount(static_cast<int>(cols.size()));
    QStringList caps;
    for (const auto& c : cols) caps << q(c.caption);
    t->setHorizontalHeaderLabels(caps);
    for (int i = 0; i < static_cast<int>(cols.size()); ++i) t->setColumnWidth(i, cols[static_cast<std::size_t>(i)].width);
  }
  // Each row's caption goes in column 0 and its cells follow. A caption with two cells fills
  // columns 0 to 2. Texts beyond the table's column count are dropped.
  t->setRowCount(static_cast<int>(rows.size()));
  for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
    const RealtimeRow& row = rows[static_cast<std::size_t>(r)];
    std::vector<std::string> texts{row.caption};
    texts.insert(texts.end(), row.cells.begin(), row.cells.end());
    for (int c = 0; c < static_cast<int>(texts.size()) && c < t->columnCount(); ++c) {
      QTableWidgetItem* it = t->item(r, c);
      // Items are created the first time a cell is filled and reused after that.
      if (!it) t->setItem(r, c, it = new QTableWidgetItem);
      it->setText(q(texts[static_cast<std::size_t>(c)]));
      // Alignment is set only for columns flagged rightAligned; other cells keep the default.
      if (c < static_cast<int>(cols.size()) && cols[static_cast<std::size_t>(c)].rightAligned)
        it->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
  }
}

// A read-only table that selects whole rows, with a single or extended selection, and no
// row-number header.
QTableWidget* reportTable(const char* name, QWidget* parent, bool multi) {
  auto* t = new QTableWidget(parent);
  t->setObjectName(name);
  t->setSelectionBehavior(QAbstractItemView::SelectRows);
  t->setSelectionMode(multi ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
  t->setEditTriggers(QAbstractItemView::NoEditTriggers);
  t->verticalHeader()->setVisible(false);
  return t;
}

// Sorted, because the selection model lists rows in the order they were selected, not by position.
std::vector<int> selectedTableRows(QTableWidget* t) {
  std::vector<int> out;
  for (const QModelIndex& i : t->selectionModel()->selectedRows()) out.push_back(i.row());
  std::sort(out.begin(), out.end());
  return out;
}

// Builds four sunken labels of fixed widths, each showing its starting text. They are stored in
// panels so Sync can rewrite them from the model's status texts.
void statusBar(QWidget* parent, QBoxLayout* into, std::array<QLabel*, 4>& panels, std::array<int, 4> widths,
               const std::array<std::string, 4>& texts) {
  auto* bar = new QWidget(parent);
  bar->setObjectName("StatusBar1");
  auto* h = new QHBoxLayout(bar);
  h->setContentsMargins(0, 0, 0, 0);
  for (std::size_t i = 0; i < panels.size(); ++i) {
    panels[i] = new QLabel(q(texts[i]), bar);
    panels[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panels[i]->setFixedWidth(widths[i]);
    h->addWidget(panels[i]);
  }
  h->addStretch(1);
  into->addWidget(bar);
}

}  // namespace

// ------------------------------------------------------------ Fill block

FillBlockDialog::FillBlockDialog(ViewContext&, MemoryView& memory, QWidget* parent) : QDialog(parent), m_(memory) {
  setObjectName("TFillAddrF");
  // The title names the memory space currently shown, taken from the memory view.
  setWindowTitle(q("Fill block - " + memory.spaceText()));
  auto* f = new QFormLayout(this);
  start = upperEdit("edStart", 4, this);
  end = upperEdit("edEnd", 4, this);
  value = upperEdit("edValue", 2, this);
  f->addRow("&Start address :", start);
  f->addRow("&End address :", end);
  f->addRow("&Fill value :", value);
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  f->addRow(box);
  connect(box, &QDialogButtonBox::accepted, this, &FillBlockDialog::Ok);
  connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void FillBlockDialog::Ok() {
  // Focus goes to the first field the model rejected and the dialog stays open. Every other
  // outcome closes it as accepted.
  switch (m_.Fill(s(start->text()), s(end->text()), s(value->text()))) {
    case MemoryView::Outcome::BadStart: start->setFocus(); return;
    case MemoryView::Outcome::BadEnd: end->setFocus(); return;
    case MemoryView::Outcome::BadValue: value->setFocus(); return;
    default: accept();
  }
}

// ----------------------------------------------------------- Save memory

SaveMemoryDialog::SaveMemoryDialog(ViewContext& ctx, MemoryView& memory, QWidget* parent)
    : QDialog(parent), ctx_(ctx), m_(memory) {
  setObjectName("TSaveMemF");
  setWindowTitle("Save memory");
  // The memory view decides which file type starts checked and whether the user may change it.
  const MemoryView::SaveDialogSetup setup = memory.SaveSetup();
  auto* v = new QVBoxLayout(this);
  auto* f = new QFormLayout;
  start = upperEdit("edStart", 5, this);
  end = upperEdit("edEnd", 5, this);
  fileName = new QLineEdit(this);
  fileName->setObjectName("edFileName");
  auto* browse = button("&Browse", "btnBrowse", this);
  auto* fileRow = new QHBoxLayout;
  fileRow->addWidget(fileName);
  fileRow->addWidget(browse);
  f->addRow("&Start address:", start);
  f->addRow("&End address:", end);
  f->addRow("&File name:", fileRow);
  v->addLayout(f);
  auto* type = new QGroupBox("Save file type", this);
  type->setObjectName("rgType");
  auto* tv = new QHBoxLayout(type);
  hexOnly = new QRadioButton("&Hex only", type);
  hexAscii = new QRadioButton("Hex && &Ascii", type);
  tv->addWidget(hexOnly);
  tv->addWidget(hexAscii);
  (setup.withAscii ? hexAscii : hexOnly)->setChecked(true);
  // When the type is fixed, the whole box is disabled, so neither radio button can be changed.
  type->setEnabled(!setup.typeFixed);
  v->addWidget(type);
  auto* buttons = new QHBoxLayout;
  auto* save = button("Sa&ve", "btnSave", this);
  auto* close = button("&Close", "btnClose", this);
  buttons->addStretch(1);
  buttons->addWidget(save);
  buttons->addWidget(close);
  v->addLayout(buttons);
  connect(save, &QPushButton::clicked, this, &SaveMemoryDialog::Save);
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  connect(browse, &QPushButton::clicked, this, [this] {
    // The chosen type decides the file filter and the extension offered. The project folder is the
    // starting directory when a project is open.
    const MemoryView::BrowseChoice choice = m_.Browse(hexAscii->isChecked());
    const std::string dir = ctx_.project ? ctx_.project->ProjectDir() : std::string();
    if (auto f = ctx_.prompts.saveFile("Save memory", choice.filter, dir, s(fileName->text()))) {
      std::string name = *f;
      // Appends the extension only when the last path part has no dot. With no slash, find_last_of
      // gives npos and npos+1 wraps to 0, so the whole name is searched. "/p/dump" gets the
      // extension and "dump.txt" is kept.
      if (name.find('.', name.find_last_of('/') + 1) == std::string::npos) name += "." + choice.extension;
      fileName->setText(q(name));
    }
  });
}

void SaveMemoryDialog::Save() {
  // Disables the dialog and shows a wait cursor for the length of the save. Both are restored
  // before the outcome is handled, so the focus changes below act on an enabled dialog.
  setEnabled(false);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const auto r = m_.Save(s(start->text()), s(end->text()), s(fileName->text()), hexAscii->isChecked());
  QApplication::restoreOverrideCursor();
  setEnabled(true);
  switch (r) {
    case MemoryView::Outcome::BadStart: start->setFocus(); return;
    case MemoryView::Outcome::BadEnd: end->setFocus(); return;
    case MemoryView::Outcome::BadName:
    // A rejected or kept name sends focus back to the file name and keeps the dialog open.
    case MemoryView::Outcome::NameKept: fileName->setFocus(); return;
    case MemoryView::Outcome::Done: accept(); return;
    // Any other outcome leaves the dialog open with focus unchanged.
    default: return;
  }
}

// ------------------------------------------------------ Select download file

SelectFileDialog::SelectFileDialog(ViewContext& ctx, MemoryView& memory, QWidget* parent)
    : QDialog(parent), ctx_(ctx), m_(memory) {
  setObjectName("TSelFileF");
  setWindowTitle("Select download file");
  auto* v = new QVBoxLayout(this);
  auto* opt = new QGroupBox("Address option", this);
  opt->setObjectName("rgOption");
  auto* oh = new QHBoxLayout(opt);
  startAddr = new QRadioButton("&Start addr", opt);
  offsetAddr = new QRadioButton("&Offset addr", opt);
  startAddr->setChecked(true);
  oh->addWidget(startAddr);
  oh->addWidget(offsetAddr);
  v->addWidget(opt);
  auto* f = new QFormLayout;
  address = upperEdit("edAddress", 5, this);
  addressLabel = new QLabel("Start &address:", this);
  addressLabel->setBuddy(address);
  f->addRow(addressLabel, address);
  fileName = new QLineEdit(this);
  fileName->setObjectName("edFileName");
  auto* browse = button("&Browse...", "btnBrowse", this);
  auto* row = new QHBoxLayout;
  row->addWidget(fileName);
  row->addWidget(browse);
  f->addRow("&File name:", row);
  v->addLayout(f);
  auto* box = new QHBoxLayout;
  auto* ok = button("O&K", "btnOK", this);
  auto* cancel = button("Cancel", "btnCancel", this);
  box->addStretch(1);
  box->addWidget(ok);
  box->addWidget(cancel);
  v->addLayout(box);
  connect(offsetAddr, &QRadioButton::toggled, this,
          [this](bool on) { addressLabel->setText(on ? "Offset &address:" : "Start &address:"); });
  connect(browse, &QPushButton::clicked, this, [this] {
    const std::string dir = ctx_.project ? ctx_.project->ProjectDir() : std::string();
    if (auto f = ctx_.prompts.openFile("Select download file",
                                       "Hex files(*.hex)|*.hex|Obj files(*.obj)|*.obj|All files(*.*)|*.*", dir,
                                       s(fileName->text()))) {
      std::string name = *f;
      // A name without an extension in its last path part gets ".Hex", with the same npos wrap as
      // in the save dialog.
      if (name.find('.', name.find_last_of('/') + 1) == std::string::npos) name += ".Hex";
      fileName->setText(q(name));
    }
  });
  connect(ok, &QPushButton::clicked, this, &SelectFileDialog::Ok);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void SelectFileDialog::Ok() {
  // The offset option tells the model to read the address as an offset rather than a start
  // address.
  const auto r = m_.LoadFile(s(fileName->text()), s(address->text()), offsetAddr->isChecked());
  if (r == MemoryView::Outcome::NoFile) {
    fileName->setFocus();
    return;
  }
  if (r == MemoryView::Outcome::BadStart) {
    address->setFocus();
    return;
  }
  // Outcomes other than a missing file or a bad start close the dialog as accepted.
  accept();
}

// ---------------------------------------------------- Add Watch - Register

AddRegisterDialogQt::AddRegisterDialogQt(ViewContext& ctx, WatchViewModel& watch, QWidget* parent)
    : QDialog(parent), d_(ctx), watch_(watch) {
  setObjectName("TAddRegF");
  setWindowTitle("Add Watch - Register");
  auto* g = new QGridLayout(this);
  groups = new QListWidget(this);
  groups->setObjectName("lbRegGroup");
  names = new QListWidget(this);
  names->setObjectName("lbRegName");
  names->setSelectionMode(QAbstractItemView::ExtendedSelection);
  chosen = new QListWidget(this);
  chosen->setObjectName("lbWatchList");
  chosen->setSelectionMode(QAbstractItemView::ExtendedSelection);
  g->addWidget(new QLabel("Register Group", this), 0, 0);
  g->addWidget(new QLabel("Register Name", this), 0, 1);
  g->addWidget(new QLabel("Watch List", this), 0, 3);
  g->addWidget(groups, 1, 0);
  g->addWidget(names, 1, 1);
  g->addWidget(chosen, 1, 3);
  connect(groups, &QListWidget::currentRowChanged, this, [this](int row) {
    // A negative row comes when the list is cleared or has no current row, and is ignored.
    if (row < 0) return;
    d_.SelectGroup(row);
    Sync();
  });
  // The chooser buttons span just row 1 here, between the names list and the watch list.
  addChooserButtons(this, d_, watch_, g, 1, names, chosen, "Delete All", "btnDeleteAll", nullptr, [this] { Sync(); });
  Sync();
}

void AddRegisterDialogQt::Sync() {
  // Groups are filled first and the current row is set under a blocker, so the currentRowChanged
  // handler does not re-select and Sync again.
  fillList(groups, d_.groups);
  {
    const QSignalBlocker b(groups);
    groups->setCurrentRow(d_.selectedGroup);
  }
  fillList(names, d_.names);
  std::vector<std::string> c;
  for (const auto& ch : d_.chosen) c.push_back(ch.name);
  fillList(chosen, c);
}

// ---------------------------------------------------- Add watch - Variable

AddVariableDialogQt::AddVariableDialogQt(ViewContext& ctx, WatchViewModel& watch, QWidget* parent)
    : QDialog(parent), d_(ctx), watch_(watch) {
  setObjectName("TAddVarF");
  setWindowTitle("Add watch - Variable");
  auto* g = new QGridLayout(this);
  types = new QComboBox(this);
  types->setObjectName("cbVarItems");
  for (const auto& t : d_.types) types->addItem(q(t));
  names = new QListWidget(this);
  names->setObjectName("lbVarItems");
  names->setSelectionMode(QAbstractItemView::ExtendedSelection);
  chosen = new QListWidget(this);
  chosen->setObjectName("lbWatch");
  chosen->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lengthLabel = new QLabel("Length", this);
  length = new QSpinBox(this);
  length->setObjectName("spLength");
  // Length is limited to 1 to 32 and starts at 1.
  length->setRange(1, 32);
  length->setValue(1);
  g->addWidget(new QLabel("Watch item", this), 0, 0);
  g->addWidget(types, 1, 0);
  g->addWidget(lengthLabel, 2, 0);
  g->addWidget(length, 3, 0);
  g->addWidget(new QLabel("Variable", this), 0, 1);
  g->addWidget(names, 1, 1, 4, 1);
  g->addWidget(new QLabel("Watch list", this), 0, 3);
  g->addWidget(chosen, 1, 3, 4, 1);
  connect(types, &QComboBox::currentIndexChanged, this, [this](int i) {
    if (i < 0) return;
    d_.SelectType(i);
    Sync();
  });
  // The model's length follows the spin box. The beforeAdd hook below also re-reads it just before
  // each Add.
  connect(length, &QSpinBox::valueChanged, this, [this](int v) { d_.length = v; });
  addChooserButtons(
      this, d_, watch_, g, 4, names, chosen, "Del All", "btnDelAll", [this] { d_.length = length->value(); },
      [this] { Sync(); });
  Sync();
}

void AddVariableDialogQt::Sync() {
  {
    const QSignalBlocker b(types);
    // Set under a blocker, since the currentIndexChanged handler would call SelectType and Sync
    // again.
    types->setCurrentIndex(d_.selectedType);
  }
  fillList(names, d_.names);
  std::vector<std::string> c;
  for (const auto& w : d_.chosen) c.push_back(w.displayName);
  fillList(chosen, c);
  // The length label and spin box show only for types where the model wants a length.
  lengthLabel->setVisible(d_.lengthShown());
  length->setVisible(d_.lengthShown());
}

// ------------------------------------------------------------ Delete watch

DeleteWatchDialogQt::DeleteWatchDialogQt(WatchViewModel& watch, QWidget* parent) : QDialog(parent), d_(watch) {
  setObjectName("TWatchDelF");
  setWindowTitle("Delete watch");
  auto* v = new QVBoxLayout(this);
  list = new QListWidget(this);
  list->setObjectName("ListBox1");
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  v->addWidget(list);
  auto* h = new QHBoxLayout;
  auto* del = button("Delete", "btnDelete", this);
  auto* close = button("Close", "btnClose", this);
  h->addStretch(1);
  h->addWidget(del);
  h->addWidget(close);
  v->addLayout(h);
  connect(del, &QPushButton::clicked, this, &DeleteWatchDialogQt::Delete);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  // The Delete key acts only while the list itself has focus (WidgetShortcut), not anywhere in the
  // dialog.
  auto* key = new QAction(list);
  key->setShortcut(QKeySequence(Qt::Key_Delete));
  key->setShortcutContext(Qt::WidgetShortcut);
  list->addAction(key);
  connect(key, &QAction::triggered, this, &DeleteWatchDialogQt::Delete);
  Sync();
}

void DeleteWatchDialogQt::Delete() {
  // deleting_ keeps the key action and the button from starting a second Delete while one is
  // running.
  if (deleting_) return;
  deleting_ = true;
  d_.Delete(selectedRows(list));
  Sync();
  list->setFocus();
  deleting_ = false;
}

void DeleteWatchDialogQt::Sync() {
  // Rebuilds the whole list from the model each time, then restores the model's current row when
  // it lies in range.
  list->clear();
  for (const auto& n : d_.names) list->addItem(q(n));
  if (d_.current >= 0 && d_.current < list->count()) list->setCurrentRow(d_.current);
}

// ----------------------------------------------------------- Trace setting

TraceSetDialogQt::TraceSetDialogQt(ViewContext& ctx, TraceSetup& stored, QWidget* parent)
    : QDialog(parent), ctx_(ctx), stored_(stored), d_(TraceSetDialog::Show(stored)) {
  setObjectName("TTraceSetF");
  setWindowTitle("Trace setting");
  auto* v = new QVBoxLayout(this);
  auto* groupsRow = new QHBoxLayout;
  auto radioGroup = [&](const char* title, const char* prefix, std::initializer_list<const char*> captions,
                        QButtonGroup*& grp, bool enabled, int disabledFrom) {
    auto* box = new QGroupBox(title, this);
    auto* bv = new QVBoxLayout(box);
    grp = new QButtonGroup(this);
    int i = 0;
    for (const char* c : captions) {
      auto* r = new QRadioButton(c, box);
      r->setObjectName(QString("%1%2").arg(prefix).arg(i + 1));
      r->setEnabled(enabled && i < disabledFrom);
      grp->addButton(r, i++);
      bv->addWidget(r);
    }
    groupsRow->addWidget(box);
  };
  radioGroup("Condition", "rbCondi", {"&Address", "RAM &Data"}, cond_, true,
             TraceSetDialog::kDataConditionEnabled ? 2 : 1);
  radioGroup("Clock", "rbSampl", {"&Time(10Mhz)", "&Instruction", "&Fetch"}, clock_, true, 3);
  // The whole Mode group is enabled or disabled by one flag.
  radioGroup("Mode", "rbMode", {"&Read", "&Write", "R&ead && Write"}, mode_, TraceSetDialog::kModeButtonsEnabled, 3);
  v->addLayout(groupsRow);
  auto* f = new QFormLayout;
  counter = new QLineEdit(this);
  counter->setObjectName("edCounter");
  f->addRow("Re&peat counter :", counter);
  auto* off = new QHBoxLayout;
  auto* zx = new QLabel("0x", this);
  zx->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  offset = upperEdit("edOffset", 4, this);
  track = new QSlider(Qt::Horizontal, this);
  track->setObjectName("tbOffset");
  track->setRange(0, kTraceTrackMax);
  off->addWidget(zx);
  off->addWidget(offset);
  off->addWidget(track, 1);
  f->addRow("&Offset :", off);
  v->addLayout(f);
  auto* h = new QHBoxLayout;
  auto* ok = button(" O&K", "btnOK", this);
  auto* cancel = button("&Cancel", "btnCancel", this);
  h->addStretch(1);
  h->addWidget(ok);
  h->addWidget(cancel);
  v->addLayout(h);
  // The bar and the edit follow each other without echoing back.
  connect(track, &QSlider::valueChanged, this, [this](int pos) {
    // Sync sets the slider and edit in code; setValue fires valueChanged, so without this flag the
    // model would get its own value back and Sync would run again.
    if (syncing_) return;
    d_.TrackMoved(pos);
    Sync();
  });
  connect(offset, &QLineEdit::textEdited, this, [this](const QString& t) {
    if (syncing_) return;
    // The model always gets the offset in upper case, even when the edit's upper-casing has not
    // run yet.
    d_.OffsetEdited(s(t.toUpper()));
    Sync();
  });
  connect(ok, &QPushButton::clicked, this, &TraceSetDialogQt::Ok);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  Sync();
}

void TraceSetDialogQt::Sync() {
  syncing_ = true;
  // button() gives null for an id with no button, so an out-of-range model value leaves the
  // current choice checked.
  if (auto* b = cond_->button(d_.condition)) b->setChecked(true);
  if (auto* b = clock_->button(d_.clock)) b->setChecked(true);
  if (auto* b = mode_->button(d_.mode)) b->setChecked(true);
  // Text is written only when it differs, so typing in the edit does not reset its cursor.
  if (counter->text() != q(d_.counterText)) counter->setText(q(d_.counterText));
  if (offset->text() != q(d_.offsetText)) offset->setText(q(d_.offsetText));
  track->setValue(d_.trackPosition);
  syncing_ = false;
}

void TraceSetDialogQt::Ok() {
  // checkedId is -1 when nothing is checked; it is clamped to the first choice.
  d_.condition = std::max(0, cond_->checkedId());
  d_.clock = std::max(0, clock_->checkedId());
  d_.mode = std::max(0, mode_->checkedId());
  d_.counterText = s(counter->text());
  d_.offsetText = s(offset->text());
  // The dialog stays open when the model's Ok rejects the input.
  if (d_.Ok(ctx_, stored_)) accept();
}

// --------------------------------------------------------------- Trace run

TraceRunWindow::TraceRunWindow(ViewContext& ctx, TraceRunModel& model, Hooks hooks, QWidget* parent)
    : QWidget(parent, Qt::Tool), ctx_(ctx), m_(model), hooks_(std::move(hooks)) {
  // The model's state-change callback is the owner's hook, so changes made inside the model reach
  // the owner directly.
  m_.stateChanged = hooks_.stateChanged;
  setObjectName("TTraceRunF");
  setWindowTitle("Trace run");
  auto* v = new QVBoxLayout(this);
  auto* panel = new QHBoxLayout;
  run_ = button("&Run", "btnRun", this);
  stop_ = button("Sto&p", "btnStop", this);
  setup_ = button("&Setup", "btnSetup", this);
  close_ = button("&Close", "btnClose", this);
  for (auto* b : {run_, stop_, setup_, close_}) panel->addWidget(b);
  panel->addStretch(1);
  v->addLayout(panel);
  list_ = new GrowingList(this);
  list_->setObjectName("lvTrace");
  // The address column's width comes from the model; the other widths are fixed.
  list_->SetColumns({"Offset", "Addr", "Code", "Label", "Instruction"}, {54, m_.addressColumnWidth(), 78, 80, 250});
  v->addWidget(list_);
  resize(600, 360);
  connect(run_, &QPushButton::clicked, this, &TraceRunWindow::RunTrace);
  connect(stop_, &QPushButton::clicked, this, [this] {
    if (hooks_.stop) hooks_.stop();
  });
  connect(setup_, &QPushButton::clicked, this, [this] {
    // The setup is edited on a copy and written back to the model only when the dialog is
    // accepted.
    TraceSetup stored = CurrentTraceSetup(ctx_, m_.setup);
    TraceSetDialogQt d(ctx_, stored, this);
    if (d.exec() == QDialog::Accepted) m_.setup = stored;
  });
  connect(close_, &QPushButton::clicked, this, &QWidget::close);
  ConnectTraceList(
      list_, m_.list(), "TracePopup",
      {{"Search Offset", [](TraceList& l) { l.SearchOffset(); }},
       {"Search Addr", [](TraceList& l) { l.SearchAddress(true); }},
       {"Search Addr Back", [](TraceList& l) { l.SearchAddress(false); }},
       {"Search Label", [](TraceList& l) { l.SearchLabel(true); }},
       {"Search Label Back", [](TraceList& l) { l.SearchLabel(false); }},
       {"Search Instruction", [](TraceList& l) { l.SearchInstruction(true); }},
       {"Search Instruction Back", [](TraceList& l) { l.SearchInstruction(false); }},
       {TraceRunModel::kSearchNextCaption, [](TraceList& l) { l.SearchNext(); }, QKeySequence(Qt::CTRL | Qt::Key_F3)}},
      [this] { Sync(); });
  syncButtons();
}

void TraceRunWindow::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // started_ makes the shown hook and the automatic first run happen only on the first show, not
  // after the window is hidden and shown again.
  if (started_) return;
  started_ = true;
  if (hooks_.shown) hooks_.shown();
  // The first run starts once the window is on screen.
  QTimer::singleShot(0, this, &TraceRunWindow::RunTrace);
}

void TraceRunWindow::RunTrace() {
  // Hands the list's visible row count to the list model before each run.
  m_.list().visibleRows = list_->VisibleRows();
  // The buttons are set to the running state before Run. Sync then resets them from the model's
  // flags once Run returns.
  run_->setEnabled(false);
  setup_->setEnabled(false);
  close_->setEnabled(false);
  stop_->setEnabled(true);
  m_.Run();
  Sync();
}

void TraceRunWindow::syncButtons() {
  run_->setEnabled(m_.runEnabled);
  stop_->setEnabled(m_.stopEnabled);
  setup_->setEnabled(m_.setupEnabled);
  close_->setEnabled(m_.closeEnabled);
}

void TraceRunWindow::Sync() {
  SyncTraceList(list_, m_.list());
  syncButtons();
}

void TraceRunWindow::closeEvent(QCloseEvent* e) {
  // An empty request means the model refuses to close, and the window stays open.
  auto request = m_.Close();
  if (!request) {
    e->ignore();
    return;
  }
  // The closing request goes to the owner before the model is told it is closed.
  if (hooks_.carryOut) hooks_.carryOut(*request);
  m_.Closed();
  e->accept();
}

// --------------------------------------------------------- Real-time watch

RealtimeClock QtRealtimeClock() {
  // A clock that gives the time of day in milliseconds, waits and processes events through Qt.
  RealtimeClock c;
  // Counts milliseconds since midnight, so the value falls back to 0 when the day changes.
  c.timeOfDayMs = [] { return static_cast<std::int64_t>(QTime::currentTime().msecsSinceStartOfDay()); };
  c.wait = [](int ms) {
    // The wait runs a nested event loop until a single-shot timer quits it, so windows keep
    // repainting. A negative wait is treated as 0.
    QEventLoop loop;
    QTimer::singleShot(std::max(0, ms), &loop, &QEventLoop::quit);
    loop.exec();
  };
  c.processEvents = [] { QApplication::processEvents(); };
  return c;
}

RealTimeWatchWindow::RealTimeWatchWindow(ViewContext&, RealTimeWatchModel& model, QWidget* parent)
    : QDialog(parent), m_(model) {
  setObjectName("TRealTimeWatchF");
  setWindowTitle(q(RealTimeWatchModel::caption()));
  auto* v = new QVBoxLayout(this);
  auto* top = new QGridLayout;
  segment_ = new QComboBox(this);
  segment_->setObjectName("cbSegment");
  address_ = new QComboBox(this);
  address_->setObjectName("cbAddress");
  top->addWidget(segment_, 0, 0);
  top->addWidget(address_, 0, 1);
  auto* multi = new QGroupBox(this);
  multi->setObjectName("rgMulti");
  auto* mh = new QHBoxLayout(multi);
  single_ = new QRadioButton("Single", multi);
  group_ = new QRadioButton("Group", multi);
  single_->setChecked(true);
  mh->addWidget(single_);
  mh->addWidget(group_);
  top->addWidget(multi, 0, 2);
  auto* timing = new QHBoxLayout;
  timing->addWidget(new QLabel("Time resolution:", this));
  rtime_ = new QLineEdit(this);
  rtime_->setObjectName("edRtime");
  rtime_->setMaximumWidth(60);
  timing->addWidget(rtime_);
  timing->addWidget(new QLabel("msec", this));
  timing->addWidget(new QLabel("Max count:", this));
  count_ = new QSpinBox(this);
  count_->setObjectName("seCount");
  count_->setRange(1, 10000);
  // The maximum count starts at the model's value and is limited to 1 to 10000.
  count_->setValue(m_.maxCount);
  timing->addWidget(count_);
  timing->addStretch(1);
  top->addLayout(timing, 1, 0, 1, 3);
  v->addLayout(top);
  auto* buttons = new QHBoxLayout;
  run_ = button("Run", "btnRun", this);
  stop_ = button("Stop", "btnStop", this);
  close_ = button("Close", "btnClose", this);
  save_ = button("Save", "btnSave", this);
  for (auto* b : {run_, stop_, close_, save_}) buttons->addWidget(b);
  buttons->addStretch(1);
  v->addLayout(buttons);
  list_ = reportTable("lvWatch", this, false);
  v->addWidget(list_);
  // Four status panels, 60, 150, 85 and 50 pixels wide, with starting texts from the model.
  statusBar(this, v, status_, {60, 150, 85, 50}, m_.status);
  resize(420, 420);

  // The combo boxes use activated, which fires only on the user's choice, so Sync's
  // setCurrentIndex calls do not call back into the model.
  connect(segment_, &QComboBox::activated, this, [this](int i) {
    m_.SelectSegment(i);
    Sync();
  });
  connect(address_, &QComboBox::activated, this, [this](int i) {
    m_.SelectAddress(i);
    Sync();
  });
  connect(single_, &QRadioButton::clicked, this, [this] {
    m_.SetMode(RealTimeWatchModel::Mode::Single);
    Sync();
  });
  connect(group_, &QRadioButton::clicked, this, [this] {
    m_.SetMode(RealTimeWatchModel::Mode::Group);
    Sync();
  });
  connectSampling(this, m_, rtime_, run_, stop_, [this] { Sync(); });
  connect(count_, &QSpinBox::valueChanged, this, [this](int n) { m_.maxCount = n; });
  connect(save_, &QPushButton::clicked, this, [this] {
    m_.Save();
    Sync();
  });
  // Close goes through accept and so reaches done, which refuses to close while sampling.
  connect(close_, &QPushButton::clicked, this, &QDialog::accept);
}

void RealTimeWatchWindow::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // The model is told on every show, and the widgets are refreshed from it.
  m_.Shown();
  Sync();
}

void RealTimeWatchWindow::done(int r) {
  // While sampling, the first close only stops the loop; once stopped, the window closes as usual.
  if (closeSampling(m_)) QDialog::done(r);
}

void RealTimeWatchWindow::Sync() {
  {
    const QSignalBlocker b1(segment_), b2(address_);
    QStringList seg;
    for (const auto& x : m_.segments) seg << q(x);
    // Segments are refilled only when their count changes, while the address list is rebuilt on
    // every Sync.
    if (segment_->count() != seg.size()) {
      segment_->clear();
      segment_->addItems(seg);
    }
    segment_->setCurrentIndex(m_.segment);
    address_->clear();
    for (const auto& x : m_.addresses) address_->addItem(q(x));
    address_->setCurrentIndex(m_.address);
    single_->setChecked(m_.mode == RealTimeWatchModel::Mode::Single);
    group_->setChecked(m_.mode == RealTimeWatchModel::Mode::Group);
  }
  segment_->setEnabled(m_.combosEnabled);
  address_->setEnabled(m_.combosEnabled);
  // The mode buttons are enabled through their shared group box.
  single_->parentWidget()->setEnabled(m_.modeEnabled);
  run_->setEnabled(m_.runEnabled);
  stop_->setEnabled(m_.stopEnabled);
  close_->setEnabled(m_.closeEnabled);
  save_->setEnabled(m_.saveEnabled);
  syncRealtimeTable(list_, m_.columns, m_.rows);
  for (std::size_t i = 0; i < status_.size(); ++i) status_[i]->setText(q(m_.status[i]));
}

RealTimeWatch2Window::RealTimeWatch2Window(ViewContext&, RealTimeWatch2Model& model, QWidget* parent)
    : QDialog(parent), m_(model) {
  setObjectName("TRealTimeWatch2F");
  setWindowTitle(q(RealTimeWatch2Model::caption()));
  auto* v = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel("Page:", this));
  page_ = new QComboBox(this);
  page_->setObjectName("cbPage");
  top->addWidget(page_);
  group_ = new QComboBox(this);
  group_->setObjectName("cbRegGrp");
  top->addWidget(group_, 1);
  v->addLayout(top);
  regs_ = reportTable("lvRegList", this, true);
  // These captions hold until the first Sync, when syncRealtimeTable sets the columns from its own
  // list.
  regs_->setColumnCount(2);
  regs_->setHorizontalHeaderLabels({"Addr", "Reg Name"});
  v->addWidget(regs_);
  auto* buttons = new QHBoxLayout;
  add_ = button("Add", "btnAdd", this);
  del_ = button("Delete", "btnDelete", this);
  run_ = button("Run", "btnRun", this);
  stop_ = button("Stop", "btnStop", this);
  for (auto* b : {add_, del_, run_, stop_}) buttons->addWidget(b);
  auto* res = new QGroupBox("Time resolution", this);
  auto* rh = new QHBoxLayout(res);
  rtime_ = new QLineEdit(res);
  rtime_->setObjectName("edRtime");
  rtime_->setMaximumWidth(60);
  rh->addWidget(rtime_);
  rh->addWidget(new QLabel("msec", res));
  buttons->addWidget(res);
  buttons->addStretch(1);
  v->addLayout(buttons);
  list_ = reportTable("lvWatch", this, true);
  list_->setColumnCount(3);
  list_->setHorizontalHeaderLabels({"Addr", "Reg Name", "Value"});
  v->addWidget(list_);
  statusBar(this, v, status_, {60, 200, 100, 50}, m_.status);
  resize(460, 520);

  connect(page_, &QComboBox::activated, this, [this](int i) {
    m_.SelectPage(i);
    Sync();
  });
  connect(group_, &QComboBox::activated, this, [this](int i) {
    m_.SelectGroup(i);
    Sync();
  });
  auto add = [this] {
    m_.Add(selectedTableRows(regs_));
    Sync();
  };
  connect(add_, &QPushButton::clicked, this, add);
  // Double-clicking a register row adds the selected rows, the same as the Add button.
  connect(regs_, &QTableWidget::cellDoubleClicked, this, add);
  connect(del_, &QPushButton::clicked, this, [this] {
    m_.Delete(selectedTableRows(list_));
    Sync();
  });
  // This window gets the same resolution, Run, Stop and refresh-tick wiring as the single watch
  // window.
  connectSampling(this, m_, rtime_, run_, stop_, [this] { Sync(); });
}

void RealTimeWatch2Window::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  m_.Shown();
  Sync();
}

void RealTimeWatch2Window::done(int r) {
  if (closeSampling(m_)) QDialog::done(r);
}

void RealTimeWatch2Window::Sync() {
  {
    const QSignalBlocker b1(page_), b2(group_);
    // Both combo boxes are rebuilt from the model on each Sync, under blockers, so the page's
    // group list stays current.
    page_->clear();
    for (const auto& p : m_.pages) page_->addItem(q(p));
    page_->setCurrentIndex(m_.page);
    group_->clear();
    for (const auto& g : m_.pageGroups) group_->addItem(q(g.name));
    group_->setCurrentIndex(m_.group);
  }
  page_->setEnabled(m_.combosEnabled);
  group_->setEnabled(m_.combosEnabled);
  add_->setEnabled(m_.addEnabled);
  del_->setEnabled(m_.deleteEnabled);
  run_->setEnabled(m_.runEnabled);
  stop_->setEnabled(m_.stopEnabled);
  // The register table has two columns and the watch table three; each row's caption fills the
  // Addr column.
  syncRealtimeTable(regs_, {{"Addr", 50}, {"Reg Name", 120}}, m_.registers);
  syncRealtimeTable(list_, {{"Addr", 50}, {"Reg Name", 120}, {"Value", 50}}, m_.rows);
  for (std::size_t i = 0; i < status_.size(); ++i) status_[i]->setText(q(m_.status[i]));
}

}  // namespace tarvik
