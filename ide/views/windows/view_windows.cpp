/*
 * Builds the Qt windows of the debug views and ties them to their models. ViewWindowsQt makes one
 * ViewDock per ViewKind when the ViewSet asks, places it through the main window's dock function
 * or as a floating window, and passes the user's moves and close clicks back to the set, which
 * decides. After a resize, each ViewDock tells its model how many rows fit and refills on the next
 * event-loop turn; Sync redraws it from the model. DebugViewsQt owns models, bar, windows and set,
 * attaches the windows in its constructor, and follows each hook's call into the set or bar with a
 * widget sync.
 */
#include "ide/views/windows/view_windows.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QHeaderView>
#include <QMainWindow>
#include <QScreen>
#include <QScrollBar>
#include <QStyleOptionHeader>
#include <QTimer>

#include "ide/views/windows/growing_list.h"
#include "ide/views/windows/view_dialogs.h"
#include "ide/views/windows/view_docks.h"

namespace tarvik {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// The header's height, also before it has columns (the memory window gets
// them with its first space).
int headerHeight(const QHeaderView* h) {
  // A hidden header adds no height to the content size.
  if (h->isHidden()) return 0;
  if (h->count() > 0) return h->sizeHint().height();
  // With no sections yet the hint would not include a section, so a one-letter section is measured
  // through the style, giving the height the header will have once its columns come.
  QStyleOptionHeader opt;
  opt.initFrom(h);
  opt.text = "A";
  return h->style()->sizeFromContents(QStyle::CT_HeaderSection, &opt, QSize(), h).height();
}

}  // namespace

// ------------------------------------------------------------------ ViewDock

ViewDock::ViewDock(ViewWindowsQt& owner, ViewKind kind, const QString& caption, const QString& name)
    : QDockWidget(caption), owner_(owner), kind_(kind) {
  setObjectName(name);
  // Closing only hides the dock; closeWindow's deleteLater and the owner's destructor free it.
  setAttribute(Qt::WA_DeleteOnClose, false);
  // Area changes and floating/docked switches both count as user moves; createWindow and UserMoved
  // block signals while they place a dock, so their own moves do not come back here.
  connect(this, &QDockWidget::dockLocationChanged, this, [this](Qt::DockWidgetArea) { owner_.UserMoved(kind_); });
  connect(this, &QDockWidget::topLevelChanged, this, [this](bool) { owner_.UserMoved(kind_); });
}

void ViewDock::closeEvent(QCloseEvent* e) {
  // A refusal from the set ignores the event, so the window stays open.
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
    // The history view keeps its row count on its list model.
    if (kind_ == ViewKind::History) m.history.list().visibleRows = v;
  }
  // The lists were filled for the rows that fitted when the window was made,
  // before the panel laid it out: once the list has its size, fill it.
  if ((kind_ == ViewKind::Disasm || kind_ == ViewKind::History || kind_ == ViewKind::Memory) &&
      !fitPending_) {
    // fitPending_ folds a burst of resizes into one deferred FitRows; the zero-delay timer runs
    // after layout has settled, when VisibleRows is final.
    fitPending_ = true;
    QTimer::singleShot(0, this, [this] {
      fitPending_ = false;
      FitRows();
    });
  }
}

QSize ViewDock::contentSize() const {
  // The content area is grown by what the list adds (frame on both sides, vertical bar width,
  // header, horizontal bar unless always off), then by the dock's chrome; e.g. area 400 wide,
  // frame 1 and bar 16 give a list 418 wide.
  const QSize area = contentArea();
  QTableWidget* l = list();
  // Views without a content area or a list give an empty size, which floatingSize's expandedTo
  // leaves at the classic size.
  if (area.isEmpty() || !l) return {};
  const int frame = 2 * l->frameWidth();
  // A panel narrower than the columns (the bottom one, beside a side panel)
  // adds a horizontal scroll bar: its height is kept free as well.
  const int hbar = l->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff ? 0 : l->horizontalScrollBar()->sizeHint().height();
  const QSize listSize(area.width() + frame + l->verticalScrollBar()->sizeHint().width(),
                       area.height() + frame + headerHeight(l->horizontalHeader()) + hbar);
  // What surrounds the list: the controls above it, the title and the frame.
  const QWidget* body = widget();
  // The chrome is the dock's hint minus its body's; a negative difference is clamped to 0 below.
  const int frameWidth = sizeHint().width() - (body ? body->sizeHint().width() : 0);
  // Everything above and around the list in height (title, controls) is the dock's hint height
  // minus the list's.
  const int above = sizeHint().height() - l->sizeHint().height();
  // The width never drops below the body's own hint, so controls wider than the list still fit.
  return {std::max(listSize.width(), body ? body->sizeHint().width() : 0) + std::max(0, frameWidth),
          listSize.height() + std::max(0, above)};
}

bool ViewDock::FitRows() {
  auto* g = dynamic_cast<GrowingList*>(list());
  if (!g) return false;
  ViewModels& m = owner_.models();
  const int v = g->VisibleRows();
  // Only disassembly, memory and history can grow; any other kind yields false without a model
  // call, and only added rows trigger a redraw.
  const bool added = kind_ == ViewKind::Disasm    ? m.disasm.Fit(v)
                     : kind_ == ViewKind::Memory  ? m.memory.Fit(v)
                                                  : kind_ == ViewKind::History && m.history.Fit(v);
  if (added) Sync();
  return added;
}

// --------------------------------------------------------- RegisterBarWidget

RegisterBarWidget::RegisterBarWidget(QWidget* parent) : QWidget(parent) {
  setObjectName("RegisterBarPanels");
  auto* h = new QHBoxLayout(this);
  h->setContentsMargins(2, 1, 2, 1);
  h->setSpacing(2);
  // One label per panel, hidden until Sync shows those the bar marks visible.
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
  // Panels beyond the shorter of the two arrays are skipped.
  for (std::size_t i = 0; i < ps.size() && i < panels_.size(); ++i) {
    QLabel* l = panels_[i];
    const QString t = q(ps[i].text);
    // A label is refitted only when its text changed or the bar was laid out anew: text advance
    // plus the panel's padding, e.g. 40 and 8 give a fixed width of 48.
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
  // closing_ makes RequestClose accept and UserMoved return while the docks are destroyed.
  closing_ = true;
  // A QPointer reads null for a dock already gone, and deleting null does nothing.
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

ViewDock* ViewWindowsQt::make(ViewKind kind) { return NewViewDock(*this, *models_, kind); }

void ViewWindowsQt::createWindow(ViewKind kind, int dock) {
  const std::size_t i = static_cast<std::size_t>(kind);
  // A second create for an open kind is ignored, as is any before Attach.
  if (windows_[i] || !models_) return;
  ViewDock* w = make(kind);
  windows_[i] = w;
  // Parenting to the main window lets the destructor's findChildren reach docks awaiting
  // deleteLater.
  w->setParent(main_);
  // Placing the window is not the user's move.
  const QSignalBlocker b(w);
  // A valid panel code with a dock function goes to the main window; anything else floats.
  if (dock >= kDockLeft && dock <= kDockBottom && dock_) {
    dock_(w, dock);
  } else {
    main_->addDockWidget(Qt::BottomDockWidgetArea, w);
    w->setFloating(true);
    // A kept place restores the last floating bounds; right and bottom are stored exclusive, hence
    // the subtractions.
    if (const WindowPlace* p = set_ ? set_->FloatingBounds(kind) : nullptr)
      w->setGeometry(p->left, p->top, p->right - p->left, p->bottom - p->top);
    else
      w->resize(floatingSize(w));
    w->show();
  }
  if (onMenuCheck) onMenuCheck(kind, true);
}

QSize ViewWindowsQt::floatingSize(const ViewDock* w) const {
  const QSize classic(360, 220);
  // Without roomy the size is 360x220; with it the content may enlarge but never shrink it, then
  // the screen's available area bounds it, e.g. content 500x180 gives 500x220.
  if (!roomy) return classic;
  QSize size = classic.expandedTo(w->contentSize());
  if (const QScreen* screen = main_ ? main_->screen() : QGuiApplication::primaryScreen())
    size = size.boundedTo(screen->availableGeometry().size());
  return size;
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
  // The slot is cleared first, so window(kind) reads null for RequestClose and UserMoved while the
  // dock goes away.
  windows_[i] = nullptr;
  // A floating view reopens where it was.
  if (w->isFloating() && set_) {
    const QRect g = w->geometry();
    // QRect's right and bottom are inclusive; a window 360 wide at left 10 is stored with right
    // 370.
    set_->SetFloatingBounds(kind, WindowPlace{g.left(), g.top(), g.right() + 1, g.bottom() + 1});
  }
  // Blocked signals keep the removal and hiding from reaching UserMoved.
  w->blockSignals(true);
  main_->removeDockWidget(w);
  w->hide();
  w->deleteLater();
  // The menu item stays checked while the set is shutting down.
  if (onMenuCheck && !(set_ && set_->shuttingDown)) onMenuCheck(kind, false);
}

int ViewWindowsQt::currentDock(ViewKind kind) {
  ViewDock* w = window(kind);
  // A missing or floating dock, or an area other than left, right or bottom, reports
  // kDockFloating.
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
  // Every visible docked bottom view is given height 0 in one call.
  if (!bottom.isEmpty()) main_->resizeDocks(bottom, QList<int>(bottom.size(), 0), Qt::Vertical);
}

bool ViewWindowsQt::RequestClose(ViewKind kind) {
  // During destruction, before Attach, or for a kind no longer tracked, closing is allowed without
  // asking the set.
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
      // With "Always Docking" the set's panel code is used, or the kind's default when it is not 1
      // to 3; blocked signals keep the redock from re-entering here.
      int panel = set_->DockCode(kind);
      if (panel < kDockLeft || panel > kDockBottom) panel = DefaultDockPanel(kind);
      const QSignalBlocker b(w);
      if (dock_) dock_(w, panel);
      else w->setFloating(false);
      set_->Docked(kind, panel);
      return;
    }
    // Without "Always Docking", a floating view is recorded with kDockClosed.
    set_->Docked(kind, kDockClosed);
    return;
  }
  set_->Docked(kind, currentDock(kind));
}

void ViewWindowsQt::EnableViewControls(bool on) {
  viewControls_ = on;
  // Only the stack window is redrawn here.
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
      // The label is made once and reused; the QPointer reads null once Qt deletes it with the
      // main window.
      busy_ = new QLabel(main_, Qt::Tool | Qt::FramelessWindowHint);
      busy_->setObjectName("WaitF");
      busy_->setWindowTitle("Please wait");
      busy_->setFrameStyle(QFrame::Panel | QFrame::Raised);
      busy_->setMargin(16);
    }
    busy_->setText(q(text));
    busy_->adjustSize();
    // The label is centred on the main window.
    if (main_) busy_->move(main_->geometry().center() - busy_->rect().center());
    busy_->show();
    // Qt's override cursors stack: each call with on pushes one, each with off pops one.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Pending paints run so the label shows before the long operation; user input stays queued.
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
  // The models register with the set and the windows are attached here, before any view can open.
  models.RegisterAll(set);
  windows.Attach(set, models);
  // A register changed from the watch shows in its own register window.
  models.watch.registerWritten = [this](int group) {
    // Only open register windows of the written group are refreshed.
    for (RegisterViewModel* m : {&models.working, &models.system, &models.control})
      if (m->group() == group && set.IsOpen(m->kind())) {
        m->ShowEntryValues();
        windows.Sync(m->kind());
      }
  };
}

DebugViewsQt::~DebugViewsQt() {
  // The callback captures this, so it is cleared before the members go.
  models.watch.registerWritten = nullptr;
  delete trace_.data();
  delete barWidget_.data();
}

TraceRunWindow* DebugViewsQt::OpenTraceWindow(TraceRunWindow::Hooks hooks) {
  // One trace window at a time: a second call raises it.
  if (trace_) {
    trace_->raise();
    return trace_;
  }
  // Each opening gets a new model seeded from traceSetup.
  traceModel_ = std::make_unique<TraceRunModel>(ctx_);
  traceModel_->setup = traceSetup;
  trace_ = new TraceRunWindow(ctx_, *traceModel_, std::move(hooks), windows.mainWindow());
  trace_->setAttribute(Qt::WA_DeleteOnClose);
  trace_->show();
  return trace_;
}

bool DebugViewsQt::ShowTraceSetting() {
  // The dialog edits a copy; only acceptance stores it in traceSetup and in an open model.
  TraceSetup stored = CurrentTraceSetup(ctx_, traceSetup);
  TraceSetDialogQt d(ctx_, stored, windows.mainWindow());
  if (d.exec() != QDialog::Accepted) return false;
  traceSetup = stored;
  if (traceModel_) traceModel_->setup = stored;
  return true;
}

bool DebugViewsQt::RealTimeWatch(Debugger& debugger) {
  // The model lives on the stack for the whole command, including the modal window the lambda
  // runs.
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
  // The widget is synced whether or not the bar's setup succeeded.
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
  // A reopened watch asks for items as a fresh Open does.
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
  // Deferred so the watch window is on screen before the question.
  QTimer::singleShot(0, windows.mainWindow(), [this] {
    ViewDock* w = windows.window(ViewKind::Watch);
    // The model runs the Add Register dialog through the callback; a true answer closes the watch
    // again.
    if (w && models.watch.AskWhenOpenedEmpty([w] { AddWatchRegisters(*w); })) set.Close(ViewKind::Watch);
    askingWatch_ = false;
  });
}

}  // namespace tarvik
