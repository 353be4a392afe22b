#include "ide/views/windows/view_windows.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "ide/views/windows/growing_list.h"
#include "ide/views/windows/view_dialogs.h"

namespace tarvik {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

int scaled(const QWidget* w, int px96) { return static_cast<int>(px96 * w->logicalDpiX() / 96.0); }

// A plain report list for the register, stack and watch windows.
QTableWidget* reportList(const char* name, QWidget* parent) {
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

void setCell(QTableWidget* l, int row, int col, const std::string& text, bool red = false,
             Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
  QTableWidgetItem* it = l->item(row, col);
  if (!it) {
    it = new QTableWidgetItem;
    l->setItem(row, col, it);
  }
  const QString t = q(text);
  if (it->text() != t) it->setText(t);
  it->setTextAlignment(align);
  // A value that changed at the last stop is drawn red.
  if (red)
    it->setForeground(QColor(Qt::red));
  else if (it->data(Qt::ForegroundRole).isValid())
    it->setData(Qt::ForegroundRole, QVariant());
}

// ---------------------------------------------------------------- registers

class RegisterDock : public ViewDock {
 public:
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
      if (m_.Edit(row, col)) owner_.Sync(kind());
      list_->setFocus();
    });
  }
  void Sync() override {
    const auto& rows = m_.rows();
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
      if (!m_.ToggleByteSwap()) {
        const QSignalBlocker b(swap_);
        swap_->setChecked(m_.byteSwap());
      }
      Sync();
    });
    connect(list_, &QTableWidget::cellDoubleClicked, this, [this](int row, int col) {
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

// ------------------------------------------------------------------- memory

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

    menu_ = AddPopupMenu(list_, "PopupMenu1", [this] { download_->setVisible(m_.downloadVisible()); });
    fill_ = menu_->addAction("Fill block");
    download_ = menu_->addAction("Download");
    save_ = menu_->addAction("Save memory");
    connect(fill_, &QAction::triggered, this, [this] {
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
      if (owner_.context().link.commandActive()) return;
      SelectFileDialog d(owner_.context(), m_, this);
      d.exec();
      Sync();
    });
    connect(cb_, &QComboBox::activated, this, [this](int) {
      m_.SelectSpace(cb_->currentText().toStdString());
      Sync();
    });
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
      if (col < 1) return;
      m_.EditCell(row, col - 1);
      Sync();
    });
    connect(list_, &GrowingList::grow, this, [this](int which) { grow(which == kGrowAfter); });
    // The address field follows the top visible row.
    connect(list_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
      m_.SetTopRow(list_->TopRow());
      if (ed_->text().toStdString() != m_.addressField()) ed_->setText(q(m_.addressField()));
    });
    list_->onKey = [this](ListKey key, int row) {
      // Up on the first row and Down on the last one read a row more.
      if (key == ListKey::Up && row == 0) {
        grow(false);
        list_->setCurrentCell(0, 0);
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
    bank->setShortcut(QKeySequence(Qt::ALT | Qt::Key_M));
    bank->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    list_->addAction(bank);
    connect(bank, &QAction::triggered, this, [this] {
      if (m_.AskHiddenBank()) Sync();
    });
    m_.onBusy = [this](const std::string& text, bool on) { owner_.ShowBusy(text, on); };
  }
  ~MemoryDock() override { m_.onBusy = nullptr; }

  void grow(bool atEnd) {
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
      const QSignalBlocker b(cb_);
      QStringList items;
      for (const auto& s : m_.spaces()) items << q(s);
      QStringList shown;
      for (int i = 0; i < cb_->count(); ++i) shown << cb_->itemText(i);
      if (shown != items) {
        cb_->clear();
        cb_->addItems(items);
      }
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
    QStringList now;
    for (int i = 0; i < list_->columnCount(); ++i)
      now << (list_->horizontalHeaderItem(i) ? list_->horizontalHeaderItem(i)->text() : QString());
    if (caps != now) {
      list_->setColumnCount(static_cast<int>(caps.size()));
      list_->setHorizontalHeaderLabels(caps);
      const QFontMetrics fm = list_->fontMetrics();
      const bool group = m_.space().isGroup();
      const bool bitField = m_.space().kind == SpaceKind::BitField;
      for (int i = 0; i < caps.size(); ++i) {
        const char* sample = i == 0 ? (group ? "AAAA" : "AAAAA")
                             : (i == caps.size() - 1 && !bitField) ? "AAAAAAAA AAAAAAAA"
                             : bitField ? "AAA" : "AA";
        list_->setColumnWidth(i, fm.horizontalAdvance(sample) + 12);
      }
    }
    const auto& rows = m_.rows();
    list_->setRowCount(static_cast<int>(rows.size()));
    const int lastCol = list_->columnCount() - 1;
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
      const MemoryRow& row = rows[static_cast<std::size_t>(r)];
      list_->SetCell(r, 0, q(row.caption));
      for (std::size_t c = 0; c < row.cells.size() && static_cast<int>(c) + 1 <= lastCol; ++c)
        list_->SetCell(r, static_cast<int>(c) + 1, q(row.cells[c]), c < row.red.size() && row.red[c]);
      if (!row.ascii.empty() && lastCol > static_cast<int>(row.cells.size()))
        list_->SetCell(r, lastCol, q(row.ascii));
    }
  }
  QTableWidget* list() const override { return list_; }
  GrowingList* growingList() const { return list_; }

 private:
  MemoryView& m_;
  QComboBox* cb_;
  QLineEdit* ed_;
  QCheckBox* nib_;
  GrowingList* list_;
  QMenu* menu_;
  QAction *fill_, *download_, *save_;
};

// -------------------------------------------------------------------- watch

class WatchDock : public ViewDock {
 public:
  WatchDock(ViewWindowsQt& owner, WatchViewModel& m) : ViewDock(owner, ViewKind::Watch, "Watch", "TWatchF"), m_(m) {
    list_ = reportList("lvWatch", this);
    list_->horizontalHeader()->setSectionsClickable(true);
    setWidget(list_);
    menu_ = AddPopupMenu(list_, "pmWatch", [this] {
      addReg_->setEnabled(m_.CanAdd());
      addVar_->setEnabled(m_.CanAdd());
      del_->setEnabled(m_.CanDelete());
      saveFile_->setEnabled(m_.CanSaveToFile());
      saveList_->setVisible(m_.ShowsSaveList());
    });
    addReg_ = menu_->addAction("Add Register");
    addVar_ = menu_->addAction("Add Variable");
    del_ = menu_->addAction("Delete...");
    saveFile_ = menu_->addAction("Save to file");
    saveList_ = menu_->addAction("Save list");
    loadList_ = menu_->addAction("Load list");
    connect(addReg_, &QAction::triggered, this, [this] { AddRegister(); });
    connect(addVar_, &QAction::triggered, this, [this] {
      AddVariableDialogQt d(owner_.context(), m_, this);
      d.exec();
      Sync();
    });
    connect(del_, &QAction::triggered, this, [this] {
      DeleteWatchDialogQt d(m_, this);
      d.exec();
      Sync();
      if (d.model().WatchShouldClose()) close();
    });
    connect(saveFile_, &QAction::triggered, this, [this] { m_.SaveToFile(); });
    connect(saveList_, &QAction::triggered, this, [this] { m_.SaveListDialog(); });
    connect(loadList_, &QAction::triggered, this, [this] {
      m_.LoadListDialog();
      Sync();
    });
    connect(list_->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int col) {
      if (m_.RenameColumn(col)) Sync();
    });
    connect(list_, &QTableWidget::cellDoubleClicked, this, [this](int row, int col) {
      if (owner_.context().link.commandActive()) return;
      if (m_.ChangeValue(row, col)) Sync();
      list_->setFocus();
    });
  }
  void AddRegister() {
    AddRegisterDialogQt d(owner_.context(), m_, this);
    d.exec();
    Sync();
  }
  void Sync() override {
    const auto cols = m_.columns();
    QStringList caps;
    for (const auto& c : cols) caps << q(c);
    QStringList now;
    for (int i = 0; i < list_->columnCount(); ++i)
      now << (list_->horizontalHeaderItem(i) ? list_->horizontalHeaderItem(i)->text() : QString());
    if (caps != now) {
      list_->setColumnCount(static_cast<int>(caps.size()));
      list_->setHorizontalHeaderLabels(caps);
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
      for (std::size_t c = 0; c < row.cells.size() && static_cast<int>(c) + 1 < list_->columnCount(); ++c)
        setCell(list_, r, static_cast<int>(c) + 1, row.cells[c]);
    }
    if (!rows.empty()) {
      list_->selectRow(static_cast<int>(rows.size()) - 1);
      list_->scrollToBottom();
    }
  }
  QTableWidget* list() const override { return list_; }

 private:
  WatchViewModel& m_;
  QTableWidget* list_;
  QMenu* menu_;
  QAction *addReg_, *addVar_, *del_, *saveFile_, *saveList_, *loadList_;
};

// ------------------------------------------------- trace lists and disassembly

class HistoryDock : public ViewDock {
 public:
  HistoryDock(ViewWindowsQt& owner, HistoryViewModel& m)
      : ViewDock(owner, ViewKind::History, "Run history", "THistoryF"), m_(m) {
    list_ = new GrowingList(this);
    list_->setObjectName("lvHistory");
    list_->SetColumns({"Offset", "Addr", "Code", "Label", "Instruction"},
                      {54, m.list().addressColumnWidth(), 78, 80, 250});
    setWidget(list_);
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
    connect(list_, &GrowingList::grow, this, [this](int which) {
      m_.visibleRows = list_->VisibleRows();
      m_.Grow(which);
      Sync();
    });
    list_->onKey = [this](ListKey key, int row) {
      m_.visibleRows = list_->VisibleRows();
      m_.selected = row;
      const bool took = m_.HandleKey(key);
      if (took) Sync();
      return took;
    };
    connect(list_, &QTableWidget::currentCellChanged, this, [this](int row) { m_.selected = row; });
    QMenu* menu = AddPopupMenu(list_, "DasmPopup");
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
    if (m_.selected >= 0 && m_.selected < n) {
      const QSignalBlocker b(list_);
      list_->selectRow(m_.selected);
    }
    if (m_.scrollTo >= 0 && m_.scrollTo < n) list_->scrollToItem(list_->item(m_.scrollTo, 0));
    m_.scrollTo = -1;
    m_.visibleRows = list_->VisibleRows();
  }
  QTableWidget* list() const override { return list_; }

 private:
  DisasmViewModel& m_;
  GrowingList* list_;
};

}  // namespace

// ------------------------------------------------------------------ ViewDock

ViewDock::ViewDock(ViewWindowsQt& owner, ViewKind kind, const QString& caption, const QString& name)
    : QDockWidget(caption), owner_(owner), kind_(kind) {
  setObjectName(name);
  setAttribute(Qt::WA_DeleteOnClose, false);
  connect(this, &QDockWidget::dockLocationChanged, this, [this](Qt::DockWidgetArea) { owner_.UserMoved(kind_); });
  connect(this, &QDockWidget::topLevelChanged, this, [this](bool) { owner_.UserMoved(kind_); });
}

void ViewDock::closeEvent(QCloseEvent* e) {
  if (owner_.RequestClose(kind_))
    e->accept();
  else
    e->ignore();
}

void ViewDock::resizeEvent(QResizeEvent* e) {
  QDockWidget::resizeEvent(e);
  // The models size their reads by the rows that fit.
  if (auto* g = dynamic_cast<GrowingList*>(list())) {
    ViewModels& m = owner_.models();
    const int v = g->VisibleRows();
    if (kind_ == ViewKind::Memory) m.memory.visibleRows = v;
    if (kind_ == ViewKind::Disasm) m.disasm.visibleRows = v;
    if (kind_ == ViewKind::History) m.history.list().visibleRows = v;
  }
  // The lists were filled for the rows that fitted when the window was made,
  // before the panel laid it out: once the list has its size, fill it.
  if ((kind_ == ViewKind::Disasm || kind_ == ViewKind::History) && !fitPending_) {
    fitPending_ = true;
    QTimer::singleShot(0, this, [this] {
      fitPending_ = false;
      FitRows();
    });
  }
}

bool ViewDock::FitRows() {
  auto* g = dynamic_cast<GrowingList*>(list());
  if (!g) return false;
  ViewModels& m = owner_.models();
  const int v = g->VisibleRows();
  const bool added = kind_ == ViewKind::Disasm ? m.disasm.Fit(v) : kind_ == ViewKind::History && m.history.Fit(v);
  if (added) Sync();
  return added;
}

// --------------------------------------------------------- RegisterBarWidget

RegisterBarWidget::RegisterBarWidget(QWidget* parent) : QWidget(parent) {
  setObjectName("RegisterBarPanels");
  auto* h = new QHBoxLayout(this);
  h->setContentsMargins(2, 1, 2, 1);
  h->setSpacing(2);
  for (int i = 0; i < RegisterBar::kPanelCount; ++i) {
    auto* l = new QLabel(this);
    l->setObjectName(QString("pnlDef%1").arg(i + 1));
    l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    l->setAlignment(Qt::AlignCenter);
    l->setVisible(false);
    panels_[static_cast<std::size_t>(i)] = l;
    h->addWidget(l);
  }
  h->addStretch(1);
}

void RegisterBarWidget::Sync(const RegisterBar& bar) {
  const auto& ps = bar.panels();
  const QFontMetrics fm = fontMetrics();
  for (std::size_t i = 0; i < ps.size() && i < panels_.size(); ++i) {
    QLabel* l = panels_[i];
    const QString t = q(ps[i].text);
    if (l->text() != t || bar.laidOut()) {
      l->setText(t);
      l->setFixedWidth(fm.horizontalAdvance(t) + ps[i].padding);
    }
    l->setVisible(ps[i].visible);
  }
}

// ------------------------------------------------------------ ViewWindowsQt

ViewWindowsQt::ViewWindowsQt(ViewContext& ctx, QMainWindow* main, DockFunction dock)
    : ctx_(ctx), main_(main), dock_(std::move(dock)) {}

ViewWindowsQt::~ViewWindowsQt() {
  closing_ = true;
  for (auto& w : windows_) delete w.data();
  // A view closed by the user waits for its deletion in the event loop; it
  // still refers to its model, which goes with us: free it now.
  if (main_)
    for (ViewDock* w : main_->findChildren<ViewDock*>()) delete w;
}

void ViewWindowsQt::Attach(ViewSet& set, ViewModels& models) {
  set_ = &set;
  models_ = &models;
}

ViewDock* ViewWindowsQt::make(ViewKind kind) {
  ViewModels& m = *models_;
  switch (kind) {
    case ViewKind::Watch: return new WatchDock(*this, m.watch);
    case ViewKind::Working: return new RegisterDock(*this, m.working, "TWorkRegF");
    case ViewKind::System: return new RegisterDock(*this, m.system, "TSysRegF");
    case ViewKind::Control: return new RegisterDock(*this, m.control, "TCtrlRegF");
    case ViewKind::Stack: return new StackDock(*this, m.stack);
    case ViewKind::Memory: return new MemoryDock(*this, m.memory);
    case ViewKind::Disasm: return new DisasmDock(*this, m.disasm);
    case ViewKind::History: return new HistoryDock(*this, m.history);
  }
  return nullptr;
}

void ViewWindowsQt::createWindow(ViewKind kind, int dock) {
  const std::size_t i = static_cast<std::size_t>(kind);
  if (windows_[i] || !models_) return;
  ViewDock* w = make(kind);
  windows_[i] = w;
  w->setParent(main_);
  // Placing the window is not the user's move.
  const QSignalBlocker b(w);
  if (dock >= kDockLeft && dock <= kDockBottom && dock_) {
    dock_(w, dock);
  } else {
    main_->addDockWidget(Qt::BottomDockWidgetArea, w);
    w->setFloating(true);
    if (const WindowPlace* p = set_ ? set_->FloatingBounds(kind) : nullptr)
      w->setGeometry(p->left, p->top, p->right - p->left, p->bottom - p->top);
    else
      w->resize(360, 220);
    w->show();
  }
  if (onMenuCheck) onMenuCheck(kind, true);
}

void ViewWindowsQt::showWindow(ViewKind kind) {
  if (ViewDock* w = window(kind)) {
    w->show();
    w->raise();
  }
}

void ViewWindowsQt::closeWindow(ViewKind kind) {
  const std::size_t i = static_cast<std::size_t>(kind);
  ViewDock* w = windows_[i];
  if (!w) return;
  windows_[i] = nullptr;
  // A floating view reopens where it was.
  if (w->isFloating() && set_) {
    const QRect g = w->geometry();
    set_->SetFloatingBounds(kind, WindowPlace{g.left(), g.top(), g.right() + 1, g.bottom() + 1});
  }
  w->blockSignals(true);
  main_->removeDockWidget(w);
  w->hide();
  w->deleteLater();
  if (onMenuCheck && !(set_ && set_->shuttingDown)) onMenuCheck(kind, false);
}

int ViewWindowsQt::currentDock(ViewKind kind) {
  ViewDock* w = window(kind);
  if (!w || w->isFloating()) return kDockFloating;
  switch (main_->dockWidgetArea(w)) {
    case Qt::LeftDockWidgetArea: return kDockLeft;
    case Qt::RightDockWidgetArea: return kDockRight;
    case Qt::BottomDockWidgetArea: return kDockBottom;
    default: return kDockFloating;
  }
}

void ViewWindowsQt::collapseBottomPanel() {
  // Views left in the bottom area (none after CloseViews) get no height.
  QList<QDockWidget*> bottom;
  for (QDockWidget* d : main_->findChildren<QDockWidget*>())
    if (d->isVisible() && !d->isFloating() && main_->dockWidgetArea(d) == Qt::BottomDockWidgetArea) bottom << d;
  if (!bottom.isEmpty()) main_->resizeDocks(bottom, QList<int>(bottom.size(), 0), Qt::Vertical);
}

bool ViewWindowsQt::RequestClose(ViewKind kind) {
  if (closing_ || !set_) return true;
  if (!window(kind)) return true;
  return set_->Close(kind);
}

void ViewWindowsQt::UserMoved(ViewKind kind) {
  ViewDock* w = window(kind);
  if (!w || !set_ || closing_) return;
  if (w->isFloating()) {
    // "Always Docking": a view is never left floating; it goes back to a panel.
    if (set_->dockFlag) {
      int panel = set_->DockCode(kind);
      if (panel < kDockLeft || panel > kDockBottom) panel = DefaultDockPanel(kind);
      const QSignalBlocker b(w);
      if (dock_) dock_(w, panel);
      else w->setFloating(false);
      set_->Docked(kind, panel);
      return;
    }
    set_->Docked(kind, kDockClosed);
    return;
  }
  set_->Docked(kind, currentDock(kind));
}

void ViewWindowsQt::EnableViewControls(bool on) {
  viewControls_ = on;
  Sync(ViewKind::Stack);
}

void ViewWindowsQt::Sync(ViewKind kind) {
  if (ViewDock* w = window(kind)) w->Sync();
}

void ViewWindowsQt::SyncAll() {
  for (int k = 0; k < kViewKinds; ++k) Sync(static_cast<ViewKind>(k));
}

void ViewWindowsQt::ShowBusy(const std::string& text, bool on) {
  if (on) {
    if (!busy_) {
      busy_ = new QLabel(main_, Qt::Tool | Qt::FramelessWindowHint);
      busy_->setObjectName("WaitF");
      busy_->setWindowTitle("Please wait");
      busy_->setFrameStyle(QFrame::Panel | QFrame::Raised);
      busy_->setMargin(16);
    }
    busy_->setText(q(text));
    busy_->adjustSize();
    if (main_) busy_->move(main_->geometry().center() - busy_->rect().center());
    busy_->show();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  } else {
    if (busy_) busy_->hide();
    QApplication::restoreOverrideCursor();
  }
}

// ------------------------------------------------------------- DebugViewsQt

DebugViewsQt::DebugViewsQt(ViewContext& ctx, QMainWindow* main, ViewWindowsQt::DockFunction dock)
    : models(ctx), bar(ctx), windows(ctx, main, std::move(dock)), set(ctx, &windows), ctx_(ctx),
      barWidget_(new RegisterBarWidget) {
  models.RegisterAll(set);
  windows.Attach(set, models);
  // A register changed from the watch shows in its own register window.
  models.watch.registerWritten = [this](int group) {
    for (RegisterViewModel* m : {&models.working, &models.system, &models.control})
      if (m->group() == group && set.IsOpen(m->kind())) {
        m->ShowEntryValues();
        windows.Sync(m->kind());
      }
  };
}

DebugViewsQt::~DebugViewsQt() {
  models.watch.registerWritten = nullptr;
  delete trace_.data();
  delete barWidget_.data();
}

TraceRunWindow* DebugViewsQt::OpenTraceWindow(TraceRunWindow::Hooks hooks) {
  if (trace_) {
    trace_->raise();
    return trace_;
  }
  traceModel_ = std::make_unique<TraceRunModel>(ctx_);
  traceModel_->setup = traceSetup;
  trace_ = new TraceRunWindow(ctx_, *traceModel_, std::move(hooks), windows.mainWindow());
  trace_->setAttribute(Qt::WA_DeleteOnClose);
  trace_->show();
  return trace_;
}

bool DebugViewsQt::ShowTraceSetting() {
  TraceSetup stored = CurrentTraceSetup(ctx_, traceSetup);
  TraceSetDialogQt d(ctx_, stored, windows.mainWindow());
  if (d.exec() != QDialog::Accepted) return false;
  traceSetup = stored;
  if (traceModel_) traceModel_->setup = stored;
  return true;
}

bool DebugViewsQt::RealTimeWatch(Debugger& debugger) {
  RealTimeWatchModel model(ctx_, QtRealtimeClock());
  return RunRealtimeWatchCommand(debugger, model, [&] {
    RealTimeWatchWindow w(ctx_, model, windows.mainWindow());
    w.exec();
  });
}

bool DebugViewsQt::RealTimeWatch2(Debugger& debugger) {
  RealTimeWatch2Model model(ctx_, QtRealtimeClock());
  return RunRealtimeWatchCommand(debugger, model, [&] {
    RealTimeWatch2Window w(ctx_, model, windows.mainWindow());
    w.exec();
  });
}

bool DebugViewsQt::setupRegisterBar() {
  const bool ok = bar.SetupRegisterBar();
  barWidget_->Sync(bar);
  return ok;
}

bool DebugViewsQt::refreshRegisterBar() {
  const bool ok = bar.RefreshRegisterBar();
  barWidget_->Sync(bar);
  return ok;
}

bool DebugViewsQt::refreshViews(std::uint32_t pc, int reason) {
  const bool ok = set.Refresh(pc, reason);
  windows.SyncAll();
  return ok;
}

void DebugViewsQt::clearViews() {
  set.ClearViews();
  windows.SyncAll();
  // Without a session the bar has no program counter or registers to show.
  bar.Reset();
  barWidget_->Sync(bar);
}

void DebugViewsQt::reopenViews() {
  set.ReopenViews();
  windows.SyncAll();
  if (set.IsOpen(ViewKind::Watch)) askForWatchItems();
}

bool DebugViewsQt::Open(ViewKind kind) {
  const bool ok = set.Open(kind);
  windows.Sync(kind);
  if (kind == ViewKind::Watch) askForWatchItems();
  return ok;
}

void DebugViewsQt::CloseViews() { set.CloseViews(); }

void DebugViewsQt::askForWatchItems() {
  // An empty watch asks for registers once it is on screen, and goes away
  // again when none were chosen.
  // One question at a time: a session start reopens the window and the menu
  // item may open it again before the first question was answered.
  if (!windows.askWhenWatchEmpty || !models.watch.WantsAddRegisterOnOpen() || askingWatch_) return;
  askingWatch_ = true;
  QTimer::singleShot(0, windows.mainWindow(), [this] {
    auto* w = dynamic_cast<WatchDock*>(windows.window(ViewKind::Watch));
    if (w && models.watch.AskWhenOpenedEmpty([w] { w->AddRegister(); })) set.Close(ViewKind::Watch);
    askingWatch_ = false;
  });
}

}  // namespace tarvik
