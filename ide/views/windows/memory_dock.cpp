// The memory window: the space box, the start address, nibble swap, the rows
// that grow when scrolled past either end, and the popup's dialogs.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QVBoxLayout>

#include "ide/views/windows/growing_list.h"
#include "ide/views/windows/view_dialogs.h"
#include "ide/views/windows/view_docks.h"

namespace tarvik {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// A column as wide as its widest text, `sample`, and some room.
int columnWidth(const QFontMetrics& fm, const char* sample) { return fm.horizontalAdvance(sample) + 12; }

// Every user action calls the MemoryView first and then Sync, which redraws the whole dock from
// the model.
class MemoryDock : public ViewDock {
 public:
  MemoryDock(ViewWindowsQt& owner, MemoryView& m) : ViewDock(owner, ViewKind::Memory, "Memory", "TMemoryF"), m_(m) {
    auto* body = new QWidget(this);
    auto* v = new QVBoxLayout(body);
    v->setContentsMargins(0, 0, 0, 0);
    auto* top = new QWidget(body);
    top->setObjectName("Panel1");
    auto* h = new QHBoxLayout(top);
    h->setContentsMargins(4, 2, 4, 2);
    h->addWidget(new QLabel("Address", top));
    cb_ = new QComboBox(top);
    cb_->setObjectName("cbMemory");
    cb_->setMinimumContentsLength(14);
    h->addWidget(cb_);
    ed_ = new QLineEdit(top);
    ed_->setObjectName("edSaddr");
    ed_->setMaxLength(5);
    // The address field is as wide as six 'A's plus 20 pixels.
    ed_->setFixedWidth(ed_->fontMetrics().horizontalAdvance("AAAAAA") + 20);
    h->addWidget(ed_);
    nib_ = new QCheckBox("Nibble Swap", top);
    nib_->setObjectName("chkbNibble");
    h->addWidget(nib_);
    h->addStretch(1);
    v->addWidget(top);
    list_ = new GrowingList(body);
    list_->setObjectName("lvMemory");
    v->addWidget(list_);
    setWidget(body);

    // beforeShow shows or hides Download each time the menu opens, following the model.
    menu_ = AddPopupMenu(list_, "PopupMenu1", [this] { download_->setVisible(m_.downloadVisible()); });
    fill_ = menu_->addAction("Fill block");
    download_ = menu_->addAction("Download");
    save_ = menu_->addAction("Save memory");
    connect(fill_, &QAction::triggered, this, [this] {
      // When the model refuses, no dialog opens. After the dialog closes, Sync redraws whatever
      // the fill changed.
      if (!m_.MayFill()) return;
      FillBlockDialog d(owner_.context(), m_, this);
      d.exec();
      Sync();
    });
    connect(save_, &QAction::triggered, this, [this] {
      if (!m_.MaySave()) return;
      SaveMemoryDialog d(owner_.context(), m_, this);
      d.exec();
    });
    connect(download_, &QAction::triggered, this, [this] {
      // No download dialog opens while a link command is active.
      if (owner_.context().link.commandActive()) return;
      SelectFileDialog d(owner_.context(), m_, this);
      d.exec();
      Sync();
    });
    // The cell under the cursor as a memory place ([XXXXH]); none outside the data memory.
    AddLastWriteItem(menu_, owner_, [this]() -> std::string {
      // Column 0 holds the row's caption, so byte columns start at 1; on column 0 the model
      // receives -1.
      return m_.CellSignal(list_->currentRow(), list_->currentColumn() - 1);
    });
    connect(cb_, &QComboBox::activated, this, [this](int) {
      m_.SelectSpace(cb_->currentText().toStdString());
      Sync();
    });
    // Typed text is forced to upper case as in upperEdit. Return hands the text to the model.
    connect(ed_, &QLineEdit::textEdited, this, [this](const QString& t) {
      if (t != t.toUpper()) ed_->setText(t.toUpper());
    });
    connect(ed_, &QLineEdit::returnPressed, this, [this] {
      m_.EnterStartAddress(ed_->text().toStdString());
      Sync();
    });
    connect(nib_, &QCheckBox::clicked, this, [this](bool on) {
      m_.SetNibbleSwap(on);
      Sync();
    });
    connect(list_, &QTableWidget::cellDoubleClicked, this, [this](int row, int col) {
      // A double click on the caption column does nothing.
      if (col < 1) return;
      m_.EditCell(row, col - 1);
      Sync();
    });
    connect(list_, &GrowingList::grow, this, [this](int which) { grow(which == kGrowAfter); });
    // The address field follows the top visible row.
    connect(list_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
      m_.SetTopRow(list_->TopRow());
      // The field is rewritten only when its text differs from the model's address field.
      if (ed_->text().toStdString() != m_.addressField()) ed_->setText(q(m_.addressField()));
    });
    list_->onKey = [this](ListKey key, int row) {
      // Up on the first row and Down on the last one read a row more.
      if (key == ListKey::Up && row == 0) {
        grow(false);
        // After rows are added before the current row, the current cell is set back to the first
        // row explicitly.
        list_->setCurrentCell(0, 0);
        // Returning true keeps the table from handling the key a second time.
        return true;
      }
      if (key == ListKey::Down && row >= 0 && row == list_->rowCount() - 1) {
        grow(true);
        list_->setCurrentCell(list_->rowCount() - 1, 0);
        return true;
      }
      return false;
    };
    auto* bank = new QAction(this);
    // Alt+M works only while focus is inside the list. Sync runs only when the model reports a
    // change.
    bank->setShortcut(QKeySequence(Qt::ALT | Qt::Key_M));
    bank->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    list_->addAction(bank);
    connect(bank, &QAction::triggered, this, [this] {
      if (m_.AskHiddenBank()) Sync();
    });
    m_.onBusy = [this](const std::string& text, bool on) { owner_.ShowBusy(text, on); };
  }
  // onBusy captures this, so it is cleared before the dock goes away while the model remains.
  ~MemoryDock() override { m_.onBusy = nullptr; }

  void grow(bool atEnd) {
    // visibleRows is set first so Grow works from the current window size. When Grow adds nothing,
    // the list is left as it is; otherwise the list is scrolled to the end that grew.
    m_.visibleRows = list_->VisibleRows();
    if (!m_.Grow(atEnd)) return;
    Sync();
    if (atEnd)
      list_->scrollToBottom();
    else
      list_->scrollToTop();
  }

  void Sync() override {
    m_.visibleRows = list_->VisibleRows();
    {
      // The combo is refilled only when its items differ from the model's spaces, and its signals
      // are blocked while it is set.
      const QSignalBlocker b(cb_);
      QStringList items;
      for (const auto& s : m_.spaces()) items << q(s);
      QStringList shown;
      for (int i = 0; i < cb_->count(); ++i) shown << cb_->itemText(i);
      if (shown != items) {
        cb_->clear();
        cb_->addItems(items);
      }
      // The space is matched without regard to case. An empty space text clears the selection; any
      // other unlisted text is put in as the combo's edit text.
      const int i = cb_->findText(q(m_.spaceText()), Qt::MatchFixedString);
      if (i >= 0)
        cb_->setCurrentIndex(i);
      else if (m_.spaceText().empty())
        cb_->setCurrentIndex(-1);
      else
        cb_->setEditText(q(m_.spaceText()));
    }
    if (ed_->text().toStdString() != m_.addressField()) ed_->setText(q(m_.addressField()));
    {
      const QSignalBlocker b(nib_);
      nib_->setEnabled(m_.nibbleEnabled());
      nib_->setChecked(m_.nibbleChecked());
    }
    const auto& cols = m_.columns();
    QStringList caps;
    for (const auto& c : cols) caps << q(c);
    // Widths are computed only when the captions change. The first column gets four characters for
    // a group space and five otherwise; the last gets the character column's width unless the
    // space is a bit field; other columns get three characters in a bit field, two elsewhere.
    if (SetCaptionsIfChanged(list_, caps)) {
      const QFontMetrics fm = list_->fontMetrics();
      const bool group = m_.space().isGroup();
      const bool bitField = m_.space().kind == SpaceKind::BitField;
      for (int i = 0; i < caps.size(); ++i) {
        const char* sample = i == 0 ? (group ? "AAAA" : "AAAAA")
                             : (i == caps.size() - 1 && !bitField) ? "AAAAAAAA AAAAAAAA"
                             : bitField ? "AAA" : "AA";
        list_->setColumnWidth(i, columnWidth(fm, sample));
      }
    }
    const auto& rows = m_.rows();
    list_->setRowCount(static_cast<int>(rows.size()));
    const int lastCol = list_->columnCount() - 1;
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
      const MemoryRow& row = rows[static_cast<std::size_t>(r)];
      list_->SetCell(r, 0, q(row.caption));
      // Cells fill columns 1 to lastCol, and any extra cells are dropped. A missing red flag
      // counts as not red.
      for (std::size_t c = 0; c < row.cells.size() && static_cast<int>(c) + 1 <= lastCol; ++c)
        list_->SetCell(r, static_cast<int>(c) + 1, q(row.cells[c]), c < row.red.size() && row.red[c]);
      // Characters are written only when a column lies past the cells: 16 cells and 18 columns
      // give lastCol 17, which is greater than 16.
      if (!row.ascii.empty() && lastCol > static_cast<int>(row.cells.size()))
        list_->SetCell(r, lastCol, q(row.ascii));
    }
  }
  QTableWidget* list() const override { return list_; }
  GrowingList* growingList() const { return list_; }

 protected:
  // 16 rows of 16 bytes: the address, the bytes and their characters.
  QSize contentArea() const override {
    const QFontMetrics fm = list_->fontMetrics();
    // The sum is the address column, sixteen byte columns and the character column.
    const int width = columnWidth(fm, "AAAAA") + kRoomyBytes * columnWidth(fm, "AA") + columnWidth(fm, "AAAAAAAA AAAAAAAA");
    return {width, kRoomyBytes * list_->verticalHeader()->defaultSectionSize()};
  }

 private:
  static constexpr int kRoomyBytes = 16;
  MemoryView& m_;
  QComboBox* cb_;
  QLineEdit* ed_;
  QCheckBox* nib_;
  GrowingList* list_;
  QMenu* menu_;
  QAction *fill_, *download_, *save_;
};

}  // namespace

ViewDock* NewMemoryDock(ViewWindowsQt& owner, MemoryView& model) { return new MemoryDock(owner, model); }

}  // namespace tarvik
