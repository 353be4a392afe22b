// The register, stack, watch, run history and disassembly windows.
#include "ide/views/windows/view_docks.h"

// SignalTextOfWatch's header brings the trace model, whose namespace is
// spelled like Qt's `signals` keyword.
#pragma push_macro("signals")
#undef signals
#include "ide/views/signals_panel.h"
#pragma pop_macro("signals")

#include <QAction>
#include <QCheckBox>
#include <QHeaderView>
#include <QMenu>
#include <QVBoxLayout>

#include "ide/views/windows/growing_list.h"
#include "ide/views/windows/view_dialogs.h"

namespace tarvik {

namespace {

// Qt's fromStdString reads the bytes as UTF-8.
QString q(const std::string& s) { return QString::fromStdString(s); }

// Turns a width given for 96 DPI into pixels for the widget's logical DPI, truncating; for example
// 80 at 144 DPI gives 120.
int scaled(const QWidget* w, int px96) { return static_cast<int>(px96 * w->logicalDpiX() / 96.0); }

// A plain report list for the register, stack and watch windows.
QTableWidget* reportList(const char* name, QWidget* parent) {
  // Whole rows are selected, one at a time, and cells cannot be edited in place, so every change
  // goes through the docks' double-click handlers to their models. Rows are four pixels taller
  // than the font.
  auto* l = new QTableWidget(parent);
  l->setObjectName(name);
  l->setSelectionBehavior(QAbstractItemView::SelectRows);
  l->setSelectionMode(QAbstractItemView::SingleSelection);
  l->setEditTriggers(QAbstractItemView::NoEditTriggers);
  l->setWordWrap(false);
  l->verticalHeader()->setVisible(false);
  l->verticalHeader()->setDefaultSectionSize(l->fontMetrics().height() + 4);
  l->horizontalHeader()->setSectionsClickable(false);
  l->horizontalHeader()->setHighlightSections(false);
  return l;
}

// Reuses the cell's item when there is one and creates it only on first use, so a sync over an
// existing table allocates nothing.
void setCell(QTableWidget* l, int row, int col, const std::string& text, bool red = false,
             Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
  QTableWidgetItem* it = l->item(row, col);
  if (!it) {
    it = new QTableWidgetItem;
    l->setItem(row, col, it);
  }
  const QString t = q(text);
  // Text is replaced only when it differs, sparing a repaint of unchanged cells.
  if (it->text() != t) it->setText(t);
  it->setTextAlignment(align);
  // A value that changed at the last stop is drawn red.
  if (red)
    it->setForeground(QColor(Qt::red));
  else if (it->data(Qt::ForegroundRole).isValid())
    it->setData(Qt::ForegroundRole, QVariant());
}

// "Add to Signals" at the end of a view's pop-up: `text` names what the
// clicked row (or column) shows, "" for nothing.
void AddSignalItem(QMenu* menu, ViewWindowsQt& owner, std::function<std::string()> text) {
  // Visibility and enablement are worked out each time the menu is about to show, so hooks set or
  // cleared on the owner after creation are honoured. The lambdas hold the owner by reference, so
  // it must outlive the menu. `text` is called again on trigger, so the row current at that moment
  // is used.
  menu->addSeparator();
  QAction* a = menu->addAction("Add to Si&gnals");
  a->setObjectName("AddToSignals");
  QObject::connect(menu, &QMenu::aboutToShow, a, [a, &owner, text] {
    a->setVisible(static_cast<bool>(owner.onAddSignal));
    a->setEnabled(owner.onAddSignal && (!owner.signalsOffered || owner.signalsOffered()) && !text().empty());
  });
  QObject::connect(a, &QAction::triggered, a, [&owner, text] {
    const std::string t = text();
    if (owner.onAddSignal && !t.empty()) owner.onAddSignal(t);
  });
}

}  // namespace

// Same pattern as AddSignalItem, without the separator, and outside the anonymous namespace so it
// can be used by other files.
void AddLastWriteItem(QMenu* menu, ViewWindowsQt& owner, std::function<std::string()> text) {
  QAction* a = menu->addAction("Last &Write");
  a->setObjectName("LastWrite");
  QObject::connect(menu, &QMenu::aboutToShow, a, [a, &owner, text] {
    a->setVisible(static_cast<bool>(owner.onLastWrite));
    a->setEnabled(owner.onLastWrite && (!owner.lastWriteOffered || owner.lastWriteOffered()) && !text().empty());
  });
  QObject::connect(a, &QAction::triggered, a, [&owner, text] {
    const std::string t = text();
    if (owner.onLastWrite && !t.empty()) owner.onLastWrite(t);
  });
}

namespace {

// ---------------------------------------------------------------- registers

class RegisterDock : public ViewDock {
 public:
  // Columns come from the model. The value goes to the column captioned "Data", or to column 1
  // when no caption matches.
  RegisterDock(ViewWindowsQt& owner, RegisterViewModel& m, const char* form)
      : ViewDock(owner, m.kind(), q(m.caption()), form), m_(m) {
    list_ = reportList(m.listName().c_str(), this);
    const auto cols = m.columns();
    list_->setColumnCount(static_cast<int>(cols.size()));
    QStringList caps;
    for (const auto& c : cols) caps << q(c.caption);
    list_->setHorizontalHeaderLabels(caps);
    for (int i = 0; i < static_cast<int>(cols.size()); ++i) {
      list_->setColumnWidth(i, scaled(this, cols[static_cast<std::size_t>(i)].width));
      if (cols[static_cast<std::size_t>(i)].caption == "Data") valueColumn_ = i;
    }
    setWidget(list_);
    connect(list_, &QTableWidget::cellDoubleClicked, this, [this](int row, int col) {
      // Edit reports whether a value changed; the owner then syncs every window of this kind, and
      // focus goes back to the list afterwards.
      if (m_.Edit(row, col)) owner_.Sync(kind());
      list_->setFocus();
    });
    QMenu* menu = AddPopupMenu(list_, (m.listName() + "Popup").c_str());
    // Offers the name of the current row, or nothing when no row is current, which leaves the menu
    // item disabled.
    AddSignalItem(menu, owner_, [this]() -> std::string {
      const int r = list_->currentRow();
      const auto& rows = m_.rows();
      return r >= 0 && r < static_cast<int>(rows.size()) ? rows[static_cast<std::size_t>(r)].name : std::string();
    });
  }
  void Sync() override {
    const auto& rows = m_.rows();
    // With more than two columns, the address and type are also written: for
    // Name/Address/Data/Type, the name goes to 0, the address to 1, the value to 2 and the type to
    // 3. With two columns, only the name and value are written.
    const bool full = list_->columnCount() > 2;
    list_->setRowCount(static_cast<int>(rows.size()));
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
      const RegisterRow& row = rows[static_cast<std::size_t>(r)];
      int c = 0;
      setCell(list_, r, c++, row.name);
      if (full) setCell(list_, r, c++, row.address);
      setCell(list_, r, valueColumn_, row.value, row.red());
      if (full) setCell(list_, r, valueColumn_ + 1, row.type);
    }
  }
  QTableWidget* list() const override { return list_; }

 private:
  RegisterViewModel& m_;
  QTableWidget* list_;
  int valueColumn_ = 1;
};

class StackDock : public ViewDock {
 public:
  // A "Byte swap" check box sits above a three-column list. Captions and widths are filled in at
  // each sync, not here.
  StackDock(ViewWindowsQt& owner, StackViewModel& m) : ViewDock(owner, ViewKind::Stack, "Stack", "TStackF"), m_(m) {
    auto* body = new QWidget(this);
    auto* v = new QVBoxLayout(body);
    v->setContentsMargins(0, 0, 0, 0);
    swap_ = new QCheckBox("Byte swap", body);
    swap_->setObjectName("chkbStackSwap");
    v->addWidget(swap_);
    list_ = reportList("lvStack", body);
    v->addWidget(list_);
    setWidget(body);
    list_->setColumnCount(3);
    connect(swap_, &QCheckBox::clicked, this, [this] {
      // When the model refuses the toggle, the box is set back to the model's state with its
      // signals blocked, and the list is redrawn either way.
      if (!m_.ToggleByteSwap()) {
        const QSignalBlocker b(swap_);
        swap_->setChecked(m_.byteSwap());
      }
      Sync();
    });
    connect(list_, &QTableWidget::cellDoubleClicked, this, [this](int row, int col) {
      // A successful edit redraws only this dock.
      if (m_.Edit(row, col)) Sync();
    });
  }
  void Sync() override {
    const auto cols = m_.columns();
    QStringList caps;
    for (int i = 0; i < static_cast<int>(cols.size()); ++i) {
      caps << q(cols[static_cast<std::size_t>(i)].caption);
      list_->setColumnWidth(i, scaled(this, cols[static_cast<std::size_t>(i)].width));
    }
    list_->setHorizontalHeaderLabels(caps);
    {
      // The box mirrors the model without emitting signals for the change.
      const QSignalBlocker b(swap_);
      swap_->setChecked(m_.byteSwap());
    }
    // The check box follows the view menus.
    swap_->setEnabled(owner_.viewControlsEnabled() && m_.hasStack());
    const auto& rows = m_.rows();
    list_->setRowCount(static_cast<int>(rows.size()));
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
      const StackRow& row = rows[static_cast<std::size_t>(r)];
      setCell(list_, r, 0, row.address);
      setCell(list_, r, 1, row.high, false, Qt::AlignCenter);
      setCell(list_, r, 2, row.low, false, Qt::AlignCenter);
    }
    // The stack pointer's row is the last one.
    if (!rows.empty()) list_->scrollToBottom();
  }
  QTableWidget* list() const override { return list_; }

 private:
  StackViewModel& m_;
  QCheckBox* swap_;
  QTableWidget* list_;
};

// -------------------------------------------------------------------- watch

class WatchDock : public ViewDock {
 public:
  // Header sections are clickable here, unlike the other report lists, so that a click can rename
  // a watch column.
  WatchDock(ViewWindowsQt& owner, WatchViewModel& m) : ViewDock(owner, ViewKind::Watch, "Watch", "TWatchF"), m_(m) {
    list_ = reportList("lvWatch", this);
    list_->horizontalHeader()->setSectionsClickable(true);
    setWidget(list_);
    // The callback sets each entry from the model's current permissions. It captures `this`, so it
    // reads the actions assigned below when it runs.
    menu_ = AddPopupMenu(list_, "pmWatch", [this] {
      addReg_->setEnabled(m_.CanAdd());
      addVar_->setEnabled(m_.CanAdd());
      addExpr_->setEnabled(m_.CanAdd());
      del_->setEnabled(m_.CanDelete());
      saveFile_->setEnabled(m_.CanSaveToFile());
      saveList_->setVisible(m_.ShowsSaveList());
    });
    addReg_ = menu_->addAction("Add Register");
    addVar_ = menu_->addAction("Add Variable");
    addExpr_ = menu_->addAction("Add Expression...");
    del_ = menu_->addAction("Delete...");
    saveFile_ = menu_->addAction("Save to file");
    saveList_ = menu_->addAction("Save list");
    loadList_ = menu_->addAction("Load list");
    connect(addReg_, &QAction::triggered, this, [this] { AddRegister(); });
    connect(addVar_, &QAction::triggered, this, [this] {
      // Each dialog runs modally; the list is redrawn afterwards to show what it added.
      AddVariableDialogQt d(owner_.context(), m_, this);
      d.exec();
      Sync();
    });
    connect(addExpr_, &QAction::triggered, this, [this] {
      AddExpressionDialogQt d(owner_.context(), m_, this);
      d.exec();
      Sync();
    });
    connect(del_, &QAction::triggered, this, [this] {
      DeleteWatchDialogQt d(m_, this);
      d.exec();
      Sync();
      // The model decides whether the watch window itself should close after the deletions.
      if (d.model().WatchShouldClose()) close();
    });
    // The clicked entry as a place (its register, bit or [symbol]): an item is
    // a column of the list (the first is the PC).
    const auto clickedPlace = [this]() -> std::string {
      // Column 0 is the PC, so column c shows items[c-1]; column 3 gives items[2]. Column 0, or no
      // current column (-1), gives an index below zero and so an empty place.
      const int c = list_->currentColumn() - 1;
      const auto& items = m_.items();
      return c >= 0 && c < static_cast<int>(items.size()) ? SignalTextOfWatch(items[static_cast<std::size_t>(c)])
                                                           : std::string();
    };
    AddSignalItem(menu_, owner_, clickedPlace);
    AddLastWriteItem(menu_, owner_, clickedPlace);
    connect(saveFile_, &QAction::triggered, this, [this] { m_.SaveToFile(); });
    connect(saveList_, &QAction::triggered, this, [this] { m_.SaveListDialog(); });
    connect(loadList_, &QAction::triggered, this, [this] {
      m_.LoadListDialog();
      Sync();
    });
    connect(list_->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int col) {
      // The model handles the rename and reports whether anything changed.
      if (m_.RenameColumn(col)) Sync();
    });
    connect(list_, &QTableWidget::cellDoubleClicked, this, [this](int row, int col) {
      // Values cannot be changed while a link command is active.
      if (owner_.context().link.commandActive()) return;
      if (m_.ChangeValue(row, col)) Sync();
      list_->setFocus();
    });
  }
  // Public so that AddWatchRegisters can open the register dialog from outside.
  void AddRegister() {
    AddRegisterDialogQt d(owner_.context(), m_, this);
    d.exec();
    Sync();
  }
  void Sync() override {
    const auto cols = m_.columns();
    QStringList caps;
    for (const auto& c : cols) caps << q(c);
    // Widths are recomputed only when the captions change, so widths set by the user survive
    // ordinary syncs. Each item column is the advance of the model's width text plus 12 pixels.
    if (SetCaptionsIfChanged(list_, caps)) {
      list_->setColumnWidth(0, scaled(this, m_.pcColumnWidth()));
      const QFontMetrics fm = list_->fontMetrics();
      for (int i = 1; i < caps.size(); ++i)
        list_->setColumnWidth(
            i, fm.horizontalAdvance(q(WatchViewModel::ColumnWidthText(cols[static_cast<std::size_t>(i)]))) + 12);
    }
    const auto& rows = m_.rows();
    list_->setRowCount(static_cast<int>(rows.size()));
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
      const WatchRow& row = rows[static_cast<std::size_t>(r)];
      setCell(list_, r, 0, row.caption);
      // Cell c goes to column c+1, and cells beyond the table's columns are dropped.
      for (std::size_t c = 0; c < row.cells.size() && static_cast<int>(c) + 1 < list_->columnCount(); ++c)
        setCell(list_, r, static_cast<int>(c) + 1, row.cells[c]);
    }
    if (!rows.empty()) {
      // The last row is selected and scrolled into view after each sync.
      list_->selectRow(static_cast<int>(rows.size()) - 1);
      list_->scrollToBottom();
    }
  }
  QTableWidget* list() const override { return list_; }

 private:
  WatchViewModel& m_;
  QTableWidget* list_;
  QMenu* menu_;
  QAction *addReg_, *addVar_, *addExpr_, *del_, *saveFile_, *saveList_, *loadList_;
};

// ------------------------------------------------- trace lists and disassembly

class HistoryDock : public ViewDock {
 public:
  HistoryDock(ViewWindowsQt& owner, HistoryViewModel& m)
      : ViewDock(owner, ViewKind::History, "Run history", "THistoryF"), m_(m) {
    // The address column's width comes from the trace list model; the other widths are fixed.
    list_ = new GrowingList(this);
    list_->setObjectName("lvHistory");
    list_->SetColumns({"Offset", "Addr", "Code", "Label", "Instruction"},
                      {54, m.list().addressColumnWidth(), 78, 80, 250});
    setWidget(list_);
    // The popup gets the search commands, with Ctrl+F3 for "Search Next", and the last argument
    // redraws the dock.
    ConnectTraceList(list_, m_.list(), "HistoryPopup",
                     {{"Search Offset", [](TraceList& l) { l.SearchOffset(); }},
                      {"Search Addr", [](TraceList& l) { l.SearchAddress(); }},
                      {"Search Label", [](TraceList& l) { l.SearchLabel(); }},
                      {"Search Instruction", [](TraceList& l) { l.SearchInstruction(); }},
                      {"Search Next", [](TraceList& l) { l.SearchNext(); }, QKeySequence(Qt::CTRL | Qt::Key_F3)}},
                     [this] { Sync(); });
  }
  void Sync() override { SyncTraceList(list_, m_.list()); }
  QTableWidget* list() const override { return list_; }

 private:
  HistoryViewModel& m_;
  GrowingList* list_;
};

class DisasmDock : public ViewDock {
 public:
  DisasmDock(ViewWindowsQt& owner, DisasmViewModel& m)
      : ViewDock(owner, ViewKind::Disasm, "Disassembly", "TDisasmF"), m_(m) {
    list_ = new GrowingList(this);
    list_->setObjectName("lvDisasm");
    list_->SetColumns({"Addr", "Code", "Label", "Instruction"}, {40, 78, 80, 250});
    setWidget(list_);
    // The model is told how many rows fit before it grows, so it can size what it adds.
    connect(list_, &GrowingList::grow, this, [this](int which) {
      m_.visibleRows = list_->VisibleRows();
      m_.Grow(which);
      Sync();
    });
    // The current row and page size are passed to the model. The return value tells GrowingList
    // whether the model took the key, and the dock is redrawn only then.
    list_->onKey = [this](ListKey key, int row) {
      m_.visibleRows = list_->VisibleRows();
      m_.selected = row;
      const bool took = m_.HandleKey(key);
      if (took) Sync();
      return took;
    };
    // The first argument of currentCellChanged is the new current row.
    connect(list_, &QTableWidget::currentCellChanged, this, [this](int row) { m_.selected = row; });
    QMenu* menu = AddPopupMenu(list_, "DasmPopup");
    // Binds a menu entry to a model member function, refreshing the page size before the call and
    // redrawing after it.
    auto add = [&](const char* caption, void (DisasmViewModel::*f)()) {
      connect(menu->addAction(caption), &QAction::triggered, this, [this, f] {
        m_.visibleRows = list_->VisibleRows();
        (m_.*f)();
        Sync();
      });
    };
    add("Find Instruction", &DisasmViewModel::FindInstruction);
    add("Find Label", &DisasmViewModel::FindLabel);
    add("Find Address", &DisasmViewModel::FindAddress);
  }
  void Sync() override {
    const int n = m_.rowCount();
    list_->setRowCount(n);
    for (int r = 0; r < n; ++r) {
      const DisasmRow row = m_.row(r);
      list_->SetCell(r, 0, q(row.address));
      list_->SetCell(r, 1, q(row.code));
      list_->SetCell(r, 2, q(row.label));
      list_->SetCell(r, 3, q(row.instruction));
    }
    // The selection is restored with the list's signals blocked, so it does not run the
    // currentCellChanged handler or other slots.
    if (m_.selected >= 0 && m_.selected < n) {
      const QSignalBlocker b(list_);
      list_->selectRow(m_.selected);
    }
    // scrollTo is a one-shot request: it is honoured if in range and then reset to -1 on every
    // sync.
    if (m_.scrollTo >= 0 && m_.scrollTo < n) list_->scrollToItem(list_->item(m_.scrollTo, 0));
    m_.scrollTo = -1;
    // Re-read last because the row count just set can change how many rows fit.
    m_.visibleRows = list_->VisibleRows();
  }
  QTableWidget* list() const override { return list_; }

 protected:
  // Address, bytes, label and instruction side by side, some rows of them.
  QSize contentArea() const override {
    // The width is the total of the column widths; the height is kRoomyRows rows of the default
    // row height.
    return {list_->horizontalHeader()->length(), kRoomyRows * list_->verticalHeader()->defaultSectionSize()};
  }

 private:
  static constexpr int kRoomyRows = 16;
  DisasmViewModel& m_;
  GrowingList* list_;
};

}  // namespace

// The three register kinds share RegisterDock and differ only in model and form name. The memory
// dock is built by NewMemoryDock. A kind outside the switch gives nullptr.
ViewDock* NewViewDock(ViewWindowsQt& owner, ViewModels& m, ViewKind kind) {
  switch (kind) {
    case ViewKind::Watch: return new WatchDock(owner, m.watch);
    case ViewKind::Working: return new RegisterDock(owner, m.working, "TWorkRegF");
    case ViewKind::System: return new RegisterDock(owner, m.system, "TSysRegF");
    case ViewKind::Control: return new RegisterDock(owner, m.control, "TCtrlRegF");
    case ViewKind::Stack: return new StackDock(owner, m.stack);
    case ViewKind::Memory: return NewMemoryDock(owner, m.memory);
    case ViewKind::Disasm: return new DisasmDock(owner, m.disasm);
    case ViewKind::History: return new HistoryDock(owner, m.history);
  }
  return nullptr;
}

void AddWatchRegisters(ViewDock& dock) {
  // Does nothing when the dock is not the watch dock.
  if (auto* w = dynamic_cast<WatchDock*>(&dock)) w->AddRegister();
}

}  // namespace tarvik
