// The watch's dialogs: "Add Watch - Register", "Add watch - Variable",
// "Add watch - Expression" and "Delete watch".
#include "ide/views/windows/view_dialogs.h"

#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "ide/views/windows/dialog_widgets.h"

namespace tarvik {

using namespace dialog_widgets;

namespace {

// Collects the indices of the selected rows in ascending order, giving an empty vector when
// nothing is selected; the models' Add and Delete take rows in this form.
std::vector<int> selectedRows(QListWidget* l) {
  std::vector<int> out;
  for (int i = 0; i < l->count(); ++i)
    if (l->item(i)->isSelected()) out.push_back(i);
  return out;
}

// Rebuilds the list only when its texts differ from `items`, so a Sync that changes nothing keeps
// the user's selection and scroll position.
void fillList(QListWidget* l, const std::vector<std::string>& items) {
  // Blocks signals while clearing and refilling, so handlers such as the group list's
  // currentRowChanged do not call back into the model in the middle of a Sync.
  const QSignalBlocker b(l);
  QStringList want;
  for (const auto& i : items) want << q(i);
  QStringList have;
  for (int i = 0; i < l->count(); ++i) have << l->item(i)->text();
  if (want == have) return;
  l->clear();
  l->addItems(want);
}

// The Add / Delete / Delete All column beside the chosen list of an add-watch
// dialog (rows 1 to `rows` of column 2) and OK / Cancel below: the buttons
// work on the dialog's model, whose OK turns the chosen list into watch items.
template <class Model>
void addChooserButtons(QDialog* dlg, Model& m, WatchViewModel& watch, QGridLayout* g, int rows, QListWidget* names,
                       QListWidget* chosen, const char* delAllText, const char* delAllName,
                       std::function<void()> beforeAdd, std::function<void()> sync) {
  auto* mid = new QVBoxLayout;
  auto* add = button("Add", "btnAdd", dlg);
  auto* del = button("Delete", "btnDelete", dlg);
  auto* delAll = button(delAllText, delAllName, dlg);
  mid->addWidget(add);
  mid->addWidget(del);
  mid->addWidget(delAll);
  mid->addStretch(1);
  // Puts the button column in grid column 2, between the names list (column 1) and the chosen list
  // (column 3), spanning `rows` rows starting at row 1.
  g->addLayout(mid, 1, 2, rows, 1);
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dlg);
  // Puts OK / Cancel on the row just below the lists, spanning all four columns.
  g->addWidget(box, 1 + rows, 0, 1, 4);
  // Captures the model by reference; it is the dialog's own member, and `dlg` as the connection
  // context drops the connection when the dialog goes away. `beforeAdd` runs first, so Add sees
  // any state it copies in.
  auto addSel = [&m, names, beforeAdd, sync] {
    if (beforeAdd) beforeAdd();
    m.Add(selectedRows(names));
    sync();
  };
  QObject::connect(add, &QPushButton::clicked, dlg, addSel);
  // Double-clicking an available name adds, just as the Add button does.
  QObject::connect(names, &QListWidget::itemDoubleClicked, dlg, addSel);
  // Deleting works on the selected rows of the chosen list, not the names list.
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
  // When the model's Ok fails, the dialog still closes, but with reject instead of accept.
  QObject::connect(box, &QDialogButtonBox::accepted, dlg, [dlg, &m, &watch] {
    if (m.Ok(watch))
      dlg->accept();
    else
      dlg->reject();
  });
  QObject::connect(box, &QDialogButtonBox::rejected, dlg, &QDialog::reject);
}

}  // namespace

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
  // Extended selection lets several registers go to Add in one call.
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
  // A row below 0 means no group is current and is ignored. Any other row selects that group in
  // the model and then resyncs the name list.
  connect(groups, &QListWidget::currentRowChanged, this, [this](int row) {
    if (row < 0) return;
    d_.SelectGroup(row);
    Sync();
  });
  // All of this dialog's lists sit in grid row 1, so the button column spans one row; there is no
  // beforeAdd step.
  addChooserButtons(this, d_, watch_, g, 1, names, chosen, "Delete All", "btnDeleteAll", nullptr, [this] { Sync(); });
  // Fills the lists from the model's starting state.
  Sync();
}

void AddRegisterDialogQt::Sync() {
  fillList(groups, d_.groups);
  {
    // Without the blocker, setting the row would fire currentRowChanged, which calls SelectGroup
    // and then Sync again.
    const QSignalBlocker b(groups);
    groups->setCurrentRow(d_.selectedGroup);
  }
  fillList(names, d_.names);
  std::vector<std::string> c;
  // The chosen list shows each watch entry by its `name`.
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
  // The type combo is filled once, before its signal is connected, so filling it does not call
  // SelectType. Sync only sets its index.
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
  // The length is limited to 1 through 32 and starts at 1.
  length->setRange(1, 32);
  length->setValue(1);
  g->addWidget(new QLabel("Watch item", this), 0, 0);
  g->addWidget(types, 1, 0);
  g->addWidget(lengthLabel, 2, 0);
  g->addWidget(length, 3, 0);
  g->addWidget(new QLabel("Variable", this), 0, 1);
  // The names and chosen lists span rows 1 to 4, so the type, label and length controls stack in
  // column 0 beside them; this is why 4 rows are passed below.
  g->addWidget(names, 1, 1, 4, 1);
  g->addWidget(new QLabel("Watch list", this), 0, 3);
  g->addWidget(chosen, 1, 3, 4, 1);
  connect(types, &QComboBox::currentIndexChanged, this, [this](int i) {
    if (i < 0) return;
    d_.SelectType(i);
    Sync();
  });
  // A length change is only stored in the model; nothing is resynced.
  connect(length, &QSpinBox::valueChanged, this, [this](int v) { d_.length = v; });
  // Before each Add, the spin box's current value is copied into the model, so the add uses the
  // length shown at that moment.
  addChooserButtons(
      this, d_, watch_, g, 4, names, chosen, "Del All", "btnDelAll", [this] { d_.length = length->value(); },
      [this] { Sync(); });
  Sync();
}

void AddVariableDialogQt::Sync() {
  {
    // The blocker stops setCurrentIndex from re-entering SelectType and Sync.
    const QSignalBlocker b(types);
    types->setCurrentIndex(d_.selectedType);
  }
  fillList(names, d_.names);
  std::vector<std::string> c;
  for (const auto& w : d_.chosen) c.push_back(w.displayName);
  fillList(chosen, c);
  // The length controls are visible only when the model says the chosen type uses a length.
  lengthLabel->setVisible(d_.lengthShown());
  length->setVisible(d_.lengthShown());
}

// -------------------------------------------------- Add watch - Expression

AddExpressionDialogQt::AddExpressionDialogQt(ViewContext& ctx, WatchViewModel& watch, QWidget* parent)
    : QDialog(parent), d_(ctx), watch_(watch) {
  setObjectName("TAddExprF");
  setWindowTitle("Add watch - Expression");
  auto* v = new QVBoxLayout(this);
  v->addWidget(new QLabel("Expression", this));
  expression = new QLineEdit(this);
  expression->setObjectName("edExpression");
  expression->setMinimumWidth(320);
  v->addWidget(expression);
  auto* hint = new QLabel(
      "Symbols, registers, [symbol] for the byte at its address, $ for the PC;\n"
      "the assembler's operators and numbers: + - * / % << >> & | ^ ~ == != < > ... 0FFH 101B 'A'",
      this);
  hint->setObjectName("lbHint");
  hint->setEnabled(false);
  v->addWidget(hint);
  problem = new QLabel(this);
  problem->setObjectName("lbProblem");
  problem->setStyleSheet("color: #c00000;");
  problem->setWordWrap(true);
  problem->hide();
  v->addWidget(problem);
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  v->addWidget(box);
  // OK calls Ok() instead of accept(), so a bad expression keeps the dialog open.
  connect(box, &QDialogButtonBox::accepted, this, &AddExpressionDialogQt::Ok);
  connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // textEdited fires only on user edits, so typing hides an earlier problem message.
  connect(expression, &QLineEdit::textEdited, problem, &QWidget::hide);
}

// Copies the text into the model and asks it to add the watch. On failure, it shows the model's
// message and puts the cursor at the problem column when one is given (0 or more).
void AddExpressionDialogQt::Ok() {
  d_.text = s(expression->text());
  if (d_.Ok(watch_)) {
    accept();
    return;
  }
  problem->setText(q(d_.problem));
  problem->show();
  expression->setFocus();
  if (d_.problemColumn >= 0) expression->setCursorPosition(d_.problemColumn);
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
  // Close ends the dialog with accept.
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  // With a widget-scoped shortcut, the Delete key acts only while the list has focus.
  auto* key = new QAction(list);
  key->setShortcut(QKeySequence(Qt::Key_Delete));
  key->setShortcutContext(Qt::WidgetShortcut);
  list->addAction(key);
  connect(key, &QAction::triggered, this, &DeleteWatchDialogQt::Delete);
  Sync();
}

void DeleteWatchDialogQt::Delete() {
  // A call that arrives while a delete is in progress returns at once.
  if (deleting_) return;
  deleting_ = true;
  d_.Delete(selectedRows(list));
  Sync();
  // Focus goes back to the list so the Delete key shortcut keeps working after the list is
  // rebuilt.
  list->setFocus();
  deleting_ = false;
}

// Always rebuilds the list in full. The model's current row is restored only when it lies inside
// the new list; -1 or a stale index leaves no current row.
void DeleteWatchDialogQt::Sync() {
  list->clear();
  for (const auto& n : d_.names) list->addItem(q(n));
  if (d_.current >= 0 && d_.current < list->count()) list->setCurrentRow(d_.current);
}

}  // namespace tarvik
