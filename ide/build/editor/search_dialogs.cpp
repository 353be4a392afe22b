/*
 * Builds the search forms. TSearchTextF fills its widgets from a SearchSettings held by reference
 * and writes them back only in takeSettings, which OK and Replace All run before accept; Cancel
 * leaves the settings as they were. TConfirmReplaceF records which button was clicked as a
 * ReplaceAnswer and can move itself clear of the match. TFindInProjectF packs its two checkboxes
 * into an int (2 case sensitive, 1 whole words) and signals findRequested instead of closing.
 */
#include "ide/build/editor/search_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QVBoxLayout>

namespace tarvik::editor {

namespace {
// Items keep the history's order. NoInsert stops Enter from adding the typed text as an item, so
// histories grow only through PushHistory in takeSettings. The edit text is set after the items;
// otherwise it would show the first history entry.
QComboBox* HistoryCombo(const char* name, const std::vector<std::string>& history, const std::string& text,
                        QWidget* parent) {
  auto* c = new QComboBox(parent);
  c->setObjectName(name);
  c->setEditable(true);
  c->setInsertPolicy(QComboBox::NoInsert);
  for (const std::string& h : history) c->addItem(QString::fromStdString(h));
  c->setEditText(QString::fromStdString(text));
  c->setMinimumWidth(260);
  return c;
}
}  // namespace

TSearchTextF::TSearchTextF(SearchSettings& settings, bool replace, QWidget* parent)
    : QDialog(parent), s_(settings) {
  setObjectName(replace ? "ReplaceTextF" : "SearchTextF");
  setWindowTitle(replace ? "Replace text" : "Search Text");
  auto* grid = new QGridLayout;
  // A label's mnemonic works (and its "&" is hidden) only with a buddy.
  auto* findLabel = new QLabel("&Text to find:", this);
  grid->addWidget(findLabel, 0, 0);
  cbSearchText = HistoryCombo("cbSearchText", s_.searchHistory, s_.searchText, this);
  findLabel->setBuddy(cbSearchText);
  grid->addWidget(cbSearchText, 0, 1);
  // In the search form cbReplaceText and btnReplaceAll stay null, and takeSettings and the enable
  // lambda test for that.
  if (replace) {
    auto* replaceLabel = new QLabel("&Replace with:", this);
    grid->addWidget(replaceLabel, 1, 0);
    cbReplaceText = HistoryCombo("cbReplaceText", s_.replaceHistory, s_.replaceText, this);
    replaceLabel->setBuddy(cbReplaceText);
    grid->addWidget(cbReplaceText, 1, 1);
  }
  auto* options = new QGroupBox("Options", this);
  auto* ol = new QVBoxLayout(options);
  cbCaseSensitive = new QCheckBox("C&ase sensitivity", options);
  cbCaseSensitive->setObjectName("cbCaseSensitive");
  cbWholeWords = new QCheckBox("&Whole words only", options);
  cbWholeWords->setObjectName("cbWholeWords");
  cbFromCaret = new QCheckBox("Search from &caret", options);
  cbFromCaret->setObjectName("cbFromCaret");
  cbSelectedOnly = new QCheckBox("&Selected text only", options);
  cbSelectedOnly->setObjectName("cbSelectedOnly");
  for (QCheckBox* c : {cbCaseSensitive, cbWholeWords, cbFromCaret, cbSelectedOnly}) ol->addWidget(c);
  auto* direction = new QGroupBox("Direction", this);
  auto* dl = new QVBoxLayout(direction);
  rbForward = new QRadioButton("&Forward", direction);
  rbForward->setObjectName("rbForward");
  rbBackward = new QRadioButton("&Backward", direction);
  rbBackward->setObjectName("rbBackward");
  dl->addWidget(rbForward);
  dl->addWidget(rbBackward);
  // fromCaret lives beside options in the settings, not inside it. Only `backward` is stored, so
  // Forward is simply its complement.
  cbCaseSensitive->setChecked(s_.options.matchCase);
  cbWholeWords->setChecked(s_.options.wholeWord);
  cbFromCaret->setChecked(s_.fromCaret);
  cbSelectedOnly->setChecked(s_.options.selectedOnly);
  (s_.options.backward ? rbBackward : rbForward)->setChecked(true);

  auto* buttons = new QHBoxLayout;
  btnOK = new QPushButton("OK", this);
  btnOK->setObjectName("btnOK");
  btnOK->setDefault(true);
  buttons->addStretch();
  buttons->addWidget(btnOK);
  if (replace) {
    btnReplaceAll = new QPushButton("Replace &All", this);
    btnReplaceAll->setObjectName("btnReplaceAll");
    buttons->addWidget(btnReplaceAll);
    // The flag is set before accept, so a caller reading replaceAll() after exec can tell Replace
    // All from OK, which leaves it false.
    connect(btnReplaceAll, &QPushButton::clicked, this, [this] {
      replaceAll_ = true;
      takeSettings();
      accept();
    });
  }
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setObjectName("btnCancel");
  buttons->addWidget(cancel);
  connect(btnOK, &QPushButton::clicked, this, [this] {
    takeSettings();
    accept();
  });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // OK only while there is something to search for.
  auto enable = [this] {
    const bool any = !cbSearchText->currentText().isEmpty();
    btnOK->setEnabled(any);
    if (btnReplaceAll) btnReplaceAll->setEnabled(any);
  };
  connect(cbSearchText, &QComboBox::editTextChanged, this, enable);
  // Run once for the initial text: an empty saved search text opens the form with OK and Replace
  // All disabled.
  enable();

  auto* boxes = new QHBoxLayout;
  boxes->addWidget(options);
  boxes->addWidget(direction);
  auto* top = new QVBoxLayout(this);
  top->addLayout(grid);
  top->addLayout(boxes);
  top->addLayout(buttons);
}

// Both texts move to the top of their histories, and only then are the options read. The direction
// is taken from rbBackward alone.
void TSearchTextF::takeSettings() {
  s_.searchText = cbSearchText->currentText().toStdString();
  PushHistory(s_.searchHistory, s_.searchText);
  if (cbReplaceText) {
    s_.replaceText = cbReplaceText->currentText().toStdString();
    PushHistory(s_.replaceHistory, s_.replaceText);
  }
  s_.options.matchCase = cbCaseSensitive->isChecked();
  s_.options.wholeWord = cbWholeWords->isChecked();
  s_.options.selectedOnly = cbSelectedOnly->isChecked();
  s_.options.backward = rbBackward->isChecked();
  s_.fromCaret = cbFromCaret->isChecked();
}

TConfirmReplaceF::TConfirmReplaceF(const QString& searchText, QWidget* parent) : QDialog(parent) {
  setObjectName("ConfirmReplaceF");
  setWindowTitle("Confirm replace");
  auto* label = new QLabel(QString("Replace this occurence of \"%1\"?").arg(searchText), this);
  label->setObjectName("lbConfirmation");
  auto* buttons = new QHBoxLayout;
  struct B {
    const char* name;
    const char* text;
    ReplaceAnswer answer;
  };
  // Each button stores its answer before closing. Cancel rejects and the rest accept, so exec's
  // result cannot tell Yes from No; the caller reads answer(). Closing the window any other way
  // leaves the default kCancel.
  for (const B& b : {B{"btnYes", "&Yes", ReplaceAnswer::kYes}, B{"btnNo", "&No", ReplaceAnswer::kNo},
                     B{"btnYesToAll", "Yes to &all", ReplaceAnswer::kAll},
                     B{"btnCancel", "Cancel", ReplaceAnswer::kCancel}}) {
    auto* p = new QPushButton(b.text, this);
    p->setObjectName(b.name);
    const ReplaceAnswer a = b.answer;
    connect(p, &QPushButton::clicked, this, [this, a] {
      answer_ = a;
      a == ReplaceAnswer::kCancel ? reject() : accept();
    });
    buttons->addWidget(p);
  }
  auto* top = new QVBoxLayout(this);
  top->addWidget(label);
  top->addLayout(buttons);
}

void TConfirmReplaceF::placeBeside(const QRect& match) {
  // The size must be final before the fit tests use width() and height().
  adjustSize();
  const QScreen* screen = QGuiApplication::screenAt(match.center());
  // This fallback area is used when no screen contains the match's centre.
  const QRect avail = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
  // Below the match when it fits, else above it.
  QPoint p(match.left(), match.bottom() + 8);
  // Example: available bottom 799, match from 700 to 720, height 100. The first try at 728 ends at
  // 828, past 799, so the box moves to 700-100-8 = 592.
  if (p.y() + height() > avail.bottom()) p.setY(match.top() - height() - 8);
  // The max keeps the upper bound at least the left edge when the box is wider than the area,
  // which std::clamp needs.
  p.setX(std::clamp(p.x(), avail.left(), std::max(avail.left(), avail.right() - width())));
  // Moving above the match can go off the top, so the top edge is kept visible.
  p.setY(std::max(p.y(), avail.top()));
  move(p);
}

TFindInProjectF::TFindInProjectF(int options, QWidget* parent) : QDialog(parent) {
  setObjectName("FindInProjectF");
  setWindowTitle("Find in project");
  auto* label = new QLabel("Find &text:", this);
  edFindText = new QLineEdit(this);
  edFindText->setObjectName("edFindText");
  label->setBuddy(edFindText);
  cbCaseSensitive = new QCheckBox("&Case sensitive", this);
  cbCaseSensitive->setObjectName("cbCaseSensitive");
  cbWholeWords = new QCheckBox("&Whole words only", this);
  cbWholeWords->setObjectName("cbWholeWords");
  // Bit 2 is case sensitive and bit 1 whole words, the same packing options() returns. For
  // example, 3 checks both boxes.
  cbCaseSensitive->setChecked(options & 2);
  cbWholeWords->setChecked(options & 1);
  btnFind = new QPushButton(" &Find", this);
  btnFind->setObjectName("btnFind");
  btnFind->setDefault(true);
  btnCancel = new QPushButton("Cancel", this);
  btnCancel->setObjectName("btnCancel");
  // The edit starts empty, so Find starts disabled. Only textChanged enables it again.
  btnFind->setEnabled(false);
  connect(edFindText, &QLineEdit::textChanged, this,
          [this](const QString& t) { btnFind->setEnabled(!t.isEmpty()); });
  // The dialog stays open. Find stays disabled until the text is edited, so each click emits at
  // most one request for a text.
  connect(btnFind, &QPushButton::clicked, this, [this] {
    btnFind->setEnabled(false);
    emit findRequested();
  });
  // cancelled is set only by this button. Escape or closing the window rejects without setting it.
  connect(btnCancel, &QPushButton::clicked, this, [this] {
    cancelled = true;
    reject();
  });
  auto* top = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  row->addWidget(label);
  row->addWidget(edFindText);
  top->addLayout(row);
  top->addWidget(cbCaseSensitive);
  top->addWidget(cbWholeWords);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnFind);
  buttons->addWidget(btnCancel);
  top->addLayout(buttons);
}

int TFindInProjectF::options() const {
  return (cbCaseSensitive->isChecked() ? 2 : 0) | (cbWholeWords->isChecked() ? 1 : 0);
}

}  // namespace tarvik::editor
