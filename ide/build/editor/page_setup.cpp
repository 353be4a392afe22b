/*
 * Builds and runs the page setup dialog over its own copy of a PrintLayout. The constructor builds
 * the margin, list, item and line groups and shows the layout in them before connecting the
 * controls, so filling them writes nothing back. Margins are kept in mm_ in millimetres while the
 * spin boxes show the chosen unit. Header and footer items are edited in place in layout_ through
 * items(), which follows the current tab, and row_ names the edited item or is -1. filling_ is
 * raised whenever the code itself moves the tab, table or item controls, so the signals this fires
 * are ignored; accept copies margins, rule and shadow settings into layout_.
 */
#include "ide/build/editor/page_setup.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "ide/prompts/prompts.h"

namespace tarvik::editor {

namespace {

constexpr double kMmPerInch = 25.4;

// Packs red into the low byte, green next and blue above it, the form passed to and returned by
// Prompts::color: pure red gives 0x0000FF, pure blue 0xFF0000.
std::uint32_t ToBgr(const QColor& c) {
  return static_cast<std::uint32_t>(c.red()) | static_cast<std::uint32_t>(c.green()) << 8 |
         static_cast<std::uint32_t>(c.blue()) << 16;
}
QColor FromBgr(std::uint32_t v) { return QColor(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF); }

// Centre maps to index 1, right to 2 and anything else to 0 (left); AlignOf is the inverse, with
// any other index giving left.
int AlignIndex(Qt::Alignment a) { return a & Qt::AlignHCenter ? 1 : a & Qt::AlignRight ? 2 : 0; }
Qt::Alignment AlignOf(int index) {
  return index == 1 ? Qt::AlignHCenter : index == 2 ? Qt::AlignRight : Qt::AlignLeft;
}
const char* const kAlignNames[3] = {"Left", "Center", "Right"};

// A read-only three-column list of one block's items, selecting one whole row at a time, with the
// text column taking the spare width.
QTableWidget* NewItemList(const char* name, QWidget* parent) {
  auto* t = new QTableWidget(0, 3, parent);
  t->setObjectName(name);
  t->setHorizontalHeaderLabels({"Text", "Line", "Alignment"});
  t->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  t->verticalHeader()->hide();
  t->setSelectionBehavior(QAbstractItemView::SelectRows);
  t->setSelectionMode(QAbstractItemView::SingleSelection);
  t->setEditTriggers(QAbstractItemView::NoEditTriggers);
  return t;
}

}  // namespace

// showLayout runs before connectControls, so filling the boxes and lists fires no storeItem or
// unit change.
TPageSetupF::TPageSetupF(const PrintLayout& layout, Prompts& prompts, QWidget* parent)
    : QDialog(parent), layout_(layout), prompts_(prompts) {
  setObjectName("PageSetupF");
  setWindowTitle("Page Setup");
  auto* top = new QVBoxLayout(this);
  top->addWidget(buildMargins());

  // Header and footer items.
  tabs = new QTabWidget(this);
  tabs->setObjectName("tabs");
  lvHeader = NewItemList("lvHeader", tabs);
  lvFooter = NewItemList("lvFooter", tabs);
  tabs->addTab(lvHeader, "&Header");
  tabs->addTab(lvFooter, "&Footer");
  top->addWidget(tabs);

  top->addWidget(buildItemBox());
  top->addWidget(buildLines());

  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  top->addWidget(box);

  showLayout();
  connectControls(box);
}

// The margins and their unit.
QGroupBox* TPageSetupF::buildMargins() {
  auto* margins = new QGroupBox("Margins", this);
  auto* mg = new QGridLayout(margins);
  // Two boxes per row: i / 2 picks the row and (i % 2) * 2 the label's column, so left and top
  // share row 0, right and bottom row 1, and the unit takes row 2.
  const char* names[4] = {"&Left:", "&Top:", "Ri&ght:", "&Bottom:"};
  const char* objects[4] = {"edLeft", "edTop", "edRight", "edBottom"};
  for (int i = 0; i < 4; ++i) {
    edMargin[i] = new QDoubleSpinBox(margins);
    edMargin[i]->setObjectName(objects[i]);
    edMargin[i]->setRange(0, 200);
    auto* l = new QLabel(names[i], margins);
    l->setBuddy(edMargin[i]);
    mg->addWidget(l, i / 2, (i % 2) * 2);
    mg->addWidget(edMargin[i], i / 2, (i % 2) * 2 + 1);
  }
  cbUnits = new QComboBox(margins);
  cbUnits->setObjectName("cbUnits");
  cbUnits->addItems({"Millimeters", "Inches"});
  auto* ul = new QLabel("&Units:", margins);
  ul->setBuddy(cbUnits);
  mg->addWidget(ul, 2, 0);
  mg->addWidget(cbUnits, 2, 1);
  return margins;
}

// The edited header or footer item: its text, line and alignment, the field
// buttons, and Add, Remove, Font.
QGroupBox* TPageSetupF::buildItemBox() {
  auto* item = new QGroupBox("Text", this);
  auto* il = new QVBoxLayout(item);
  auto* form = new QFormLayout;
  edText = new QLineEdit(item);
  edText->setObjectName("edText");
  form->addRow("Te&xt:", edText);
  auto* place = new QHBoxLayout;
  seLine = new QSpinBox(item);
  seLine->setObjectName("seLine");
  seLine->setRange(1, 2);
  cbAlign = new QComboBox(item);
  cbAlign->setObjectName("cbAlign");
  for (const char* a : kAlignNames) cbAlign->addItem(a);
  place->addWidget(new QLabel("Line:", item));
  place->addWidget(seLine);
  place->addWidget(new QLabel("Alignment:", item));
  place->addWidget(cbAlign);
  place->addStretch();
  form->addRow(place);
  il->addLayout(form);
  auto* fields = new QHBoxLayout;
  const std::pair<const char*, const char*> fieldButtons[] = {{"Page number", "$PAGENUM$"},
                                                              {"Page count", "$PAGECOUNT$"},
                                                              {"Time", "$TIME$"},
                                                              {"Date", "$DATE$"},
                                                              {"Title", "$TITLE$"}};
  for (const auto& [caption, field] : fieldButtons) {
    auto* b = new QPushButton(caption, item);
    // The object name is "bt" plus the caption without blanks, e.g. "btPageNumber".
    b->setObjectName(QString("bt") + QString(caption).remove(' '));
    b->setToolTip(QString("Inserts %1").arg(field));
    // The field is copied into a QString captured by value, so each button inserts its own field
    // after the loop ends.
    const QString f = field;
    connect(b, &QPushButton::clicked, this, [this, f] { insertField(f); });
    fields->addWidget(b);
  }
  il->addLayout(fields);
  auto* itemButtons = new QHBoxLayout;
  auto* add = new QPushButton("&Add", item);
  add->setObjectName("btAdd");
  auto* remove = new QPushButton("&Remove", item);
  remove->setObjectName("btRemove");
  auto* font = new QPushButton("F&ont...", item);
  font->setObjectName("btFont");
  itemButtons->addWidget(add);
  itemButtons->addWidget(remove);
  itemButtons->addWidget(font);
  itemButtons->addStretch();
  il->addLayout(itemButtons);
  connect(add, &QPushButton::clicked, this, &TPageSetupF::addItem);
  connect(remove, &QPushButton::clicked, this, &TPageSetupF::removeItem);
  connect(font, &QPushButton::clicked, this, &TPageSetupF::chooseFont);
  return item;
}

// The rule lines and their colours.
QGroupBox* TPageSetupF::buildLines() {
  auto* lines = new QGroupBox("Lines", this);
  auto* ll = new QHBoxLayout(lines);
  cbLines = new QCheckBox("Line under the header and over the footer", lines);
  cbLines->setObjectName("cbLines");
  cbShadow = new QCheckBox("Shadow", lines);
  cbShadow->setObjectName("cbShadow");
  auto* lineColor = new QPushButton("Line co&lour...", lines);
  lineColor->setObjectName("btLineColor");
  auto* shadowColor = new QPushButton("Shado&w colour...", lines);
  shadowColor->setObjectName("btShadowColor");
  ll->addWidget(cbLines);
  ll->addWidget(lineColor);
  ll->addWidget(cbShadow);
  ll->addWidget(shadowColor);
  connect(lineColor, &QPushButton::clicked, this, &TPageSetupF::chooseLineColor);
  connect(shadowColor, &QPushButton::clicked, this, &TPageSetupF::chooseShadowColor);
  return lines;
}

// The unit is set first so showMargins formats in it. The shadow box is ticked when a valid shadow
// colour is set, and the header tab opens with its first item.
void TPageSetupF::showLayout() {
  cbUnits->setCurrentIndex(layout_.inches ? 1 : 0);
  mm_[0] = layout_.margins.left();
  mm_[1] = layout_.margins.top();
  mm_[2] = layout_.margins.right();
  mm_[3] = layout_.margins.bottom();
  showMargins();
  cbLines->setChecked(layout_.ruleLines);
  cbShadow->setChecked(layout_.shadowColor.isValid());
  fillList(0);
  fillList(1);
  selectBlock(0);
}

// The controls that edit the layout, connected once it is shown.
void TPageSetupF::connectControls(QDialogButtonBox* box) {
  connect(box, &QDialogButtonBox::accepted, this, &TPageSetupF::accept);
  connect(box, &QDialogButtonBox::rejected, this, &TPageSetupF::reject);
  connect(cbUnits, &QComboBox::currentIndexChanged, this, [this](int i) { setUnitsInches(i == 1); });
  // The tab and table handlers skip changes made while filling_ is set, so only a user's choice
  // selects a block or an item.
  connect(tabs, &QTabWidget::currentChanged, this, [this](int i) {
    if (!filling_) selectBlock(i);
  });
  for (QTableWidget* t : {lvHeader, lvFooter})
    connect(t, &QTableWidget::currentCellChanged, this, [this](int row) {
      if (!filling_) selectItem(row);
    });
  // textEdited fires only on typing, not on setText. The spin box and combo signals also fire on
  // the code's own changes, which storeItem drops while filling_ is set.
  connect(edText, &QLineEdit::textEdited, this, [this] { storeItem(); });
  connect(seLine, &QSpinBox::valueChanged, this, [this] { storeItem(); });
  connect(cbAlign, &QComboBox::currentIndexChanged, this, [this] { storeItem(); });
}

// Both follow the current tab: index 1 is the footer and any other index the header.
std::vector<PrintItem>& TPageSetupF::items() { return tabs->currentIndex() == 1 ? layout_.footer : layout_.header; }
QTableWidget* TPageSetupF::list() { return tabs->currentIndex() == 1 ? lvFooter : lvHeader; }

// Millimetres to the shown unit: with inches on, 25.4 mm shows as 1.00.
double TPageSetupF::toShown(double mm) const { return layout_.inches ? mm / kMmPerInch : mm; }

void TPageSetupF::readMargins() {
  // Reads the boxes as the unit currently shown, so it must run before layout_.inches changes.
  for (int i = 0; i < 4; ++i) mm_[i] = layout_.inches ? edMargin[i]->value() * kMmPerInch : edMargin[i]->value();
}

void TPageSetupF::showMargins() {
  for (int i = 0; i < 4; ++i) {
    // Inches get two decimals and steps of 0.05, millimetres one decimal and steps of 1.
    edMargin[i]->setDecimals(layout_.inches ? 2 : 1);
    edMargin[i]->setSingleStep(layout_.inches ? 0.05 : 1);
    edMargin[i]->setValue(toShown(mm_[i]));
  }
}

void TPageSetupF::setUnitsInches(bool inches) {
  // The margins are kept in millimetres; the boxes show the chosen unit.
  if (inches != layout_.inches) {
    readMargins();
    layout_.inches = inches;
    showMargins();
  }
  // Keeps the combo in step when called directly. When the combo itself made the call, its index
  // already matches and no second signal follows.
  if (cbUnits->currentIndex() != (inches ? 1 : 0)) cbUnits->setCurrentIndex(inches ? 1 : 0);
}

void TPageSetupF::fillList(int block) {
  // The table is rebuilt with filling_ raised, so its selection signals during the rebuild leave
  // row_ alone.
  filling_ = true;
  QTableWidget* t = block == 1 ? lvFooter : lvHeader;
  const auto& v = block == 1 ? layout_.footer : layout_.header;
  t->setRowCount(static_cast<int>(v.size()));
  for (int r = 0; r < static_cast<int>(v.size()); ++r) {
    const PrintItem& i = v[static_cast<size_t>(r)];
    t->setItem(r, 0, new QTableWidgetItem(i.text));
    t->setItem(r, 1, new QTableWidgetItem(QString::number(i.line)));
    t->setItem(r, 2, new QTableWidgetItem(kAlignNames[AlignIndex(i.align)]));
  }
  filling_ = false;
}

void TPageSetupF::selectBlock(int block) {
  filling_ = true;
  // The tab changes under filling_ so its handler does not run selectBlock again; then the first
  // item, or none, is selected.
  tabs->setCurrentIndex(block == 1 ? 1 : 0);
  filling_ = false;
  selectItem(items().empty() ? -1 : 0);
}

void TPageSetupF::selectItem(int row) {
  // Any row outside the current items becomes -1, which disables the item controls.
  row_ = row >= 0 && row < static_cast<int>(items().size()) ? row : -1;
  filling_ = true;
  if (row_ >= 0) list()->setCurrentCell(row_, 0);
  filling_ = false;
  showItem();
}

void TPageSetupF::showItem() {
  filling_ = true;
  const bool on = row_ >= 0;
  // Without an item the text, line and alignment controls are disabled and the text is emptied;
  // line and alignment keep their last values.
  for (QWidget* w : std::initializer_list<QWidget*>{edText, seLine, cbAlign}) w->setEnabled(on);
  if (on) {
    const PrintItem& i = items()[static_cast<size_t>(row_)];
    edText->setText(i.text);
    seLine->setValue(i.line);
    cbAlign->setCurrentIndex(AlignIndex(i.align));
  } else {
    edText->clear();
  }
  filling_ = false;
}

void TPageSetupF::storeItem() {
  // Ignores signals raised while the controls are being filled, and edits with no item selected.
  if (filling_ || row_ < 0) return;
  PrintItem& i = items()[static_cast<size_t>(row_)];
  i.text = edText->text();
  i.line = seLine->value();
  i.align = AlignOf(cbAlign->currentIndex());
  const int keep = row_;
  // The list is rebuilt to show the new values, and the row is selected again under filling_, so
  // selectItem does not reload the controls in the middle of an edit.
  fillList(tabs->currentIndex());
  filling_ = true;
  list()->setCurrentCell(keep, 0);
  filling_ = false;
}

void TPageSetupF::addItem() {
  items().push_back(PrintItem{"", 1, Qt::AlignLeft});
  fillList(tabs->currentIndex());
  selectItem(static_cast<int>(items().size()) - 1);
  edText->setFocus();
}

void TPageSetupF::removeItem() {
  if (row_ < 0) return;
  items().erase(items().begin() + row_);
  // Selects the row that moved into the removed one's place, or the new last row. Removing the
  // only item gives min(0, -1) = -1, so nothing is selected.
  const int next = std::min(row_, static_cast<int>(items().size()) - 1);
  fillList(tabs->currentIndex());
  selectItem(next);
}

void TPageSetupF::insertField(const QString& field) {
  // With no item selected a new one is added first, so a field button always has an item to write
  // into; the field goes in at the cursor.
  if (row_ < 0) addItem();
  edText->insert(field);
  storeItem();
  edText->setFocus();
}

void TPageSetupF::chooseFont() {
  // Only a selected item has a font, and it changes only when the prompt returns a choice.
  if (row_ < 0) return;
  PrintItem& i = items()[static_cast<size_t>(row_)];
  FontChoice f;
  f.family = i.family.toStdString();
  f.pointSize = i.pointSize;
  f.bold = i.bold;
  f.italic = i.italic;
  if (auto chosen = prompts_.font("Font", f, false)) {
    i.family = QString::fromStdString(chosen->family);
    i.pointSize = chosen->pointSize;
    i.bold = chosen->bold;
    i.italic = chosen->italic;
  }
}

void TPageSetupF::chooseLineColor() {
  if (auto c = prompts_.color("Line colour", ToBgr(layout_.lineColor))) layout_.lineColor = FromBgr(*c);
}

void TPageSetupF::chooseShadowColor() {
  // With no shadow colour the prompt starts at gray; choosing a colour also ticks Shadow.
  const QColor now = layout_.shadowColor.isValid() ? layout_.shadowColor : QColor(Qt::gray);
  if (auto c = prompts_.color("Shadow colour", ToBgr(now))) {
    layout_.shadowColor = FromBgr(*c);
    cbShadow->setChecked(true);
  }
}

// The margins are read back here because edits to the boxes are not stored as they happen. An
// unticked Shadow clears the colour, and a ticked one without a colour gets gray.
void TPageSetupF::accept() {
  readMargins();
  layout_.margins = QMarginsF(mm_[0], mm_[1], mm_[2], mm_[3]);
  layout_.ruleLines = cbLines->isChecked();
  if (!cbShadow->isChecked()) layout_.shadowColor = QColor();
  else if (!layout_.shadowColor.isValid()) layout_.shadowColor = Qt::gray;
  QDialog::accept();
}

}  // namespace tarvik::editor
