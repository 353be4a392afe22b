/*
 * Keeps an open flag and a dock code for each view kind, and drives the views' windows through an
 * optional ViewWindows. Dock codes live in the project's desktop arrays when a project is open,
 * and in codes_ otherwise. Every write goes through SetDockCode, which updates codes_ and, with a
 * project, the desktop too. Open, Close and the bulk operations record where a window sits before
 * it goes, so ReopenViews at the next session start can put it back. Refresh and readValues hand
 * the stop's PC to the registered models.
 */
#include "ide/views/view_set.h"

#include "ide/session/debugger.h"
#include "ide/session/startup.h"

namespace tarvik {

ViewSet::ViewSet(ViewContext& ctx, ViewWindows* windows) : ctx_(ctx), windows_(windows) {}

void ViewSet::Register(DebugViewModel* model) {
  // One model per kind: registering a second model for the same kind replaces the first, and null
  // is ignored.
  if (model) models_[Index(model->kind())] = model;
}

int ViewSet::DockCode(ViewKind kind) const {
  if (ctx_.project) {
    const int i = DesktopIndex(kind);
    // A negative DesktopIndex means the desktop keeps no slot for that kind, so the value falls
    // back to codes_.
    if (i >= 0) return ctx_.project->desktop.where[static_cast<std::size_t>(i)];
  }
  return codes_[Index(kind)];
}

void ViewSet::SetDockCode(ViewKind kind, int code) {
  // Any code outside closed to floating is stored as closed (0), so a 7 becomes 0.
  if (code < kDockClosed || code > kDockFloating) code = kDockClosed;
  codes_[Index(kind)] = code;
  if (ctx_.project) {
    const int i = DesktopIndex(kind);
    if (i >= 0) ctx_.project->desktop.where[static_cast<std::size_t>(i)] = code;
  }
}

const WindowPlace* ViewSet::FloatingBounds(ViewKind kind) const {
  const int i = DesktopIndex(kind);
  if (!ctx_.project || i < 0) return nullptr;
  const WindowPlace& p = ctx_.project->desktop.place[static_cast<std::size_t>(i)];
  // A rectangle with no width or no height counts as none kept, and the caller gets null.
  if (p.right <= p.left || p.bottom <= p.top) return nullptr;
  return &p;
}

void ViewSet::SetFloatingBounds(ViewKind kind, const WindowPlace& place) {
  const int i = DesktopIndex(kind);
  if (ctx_.project && i >= 0) ctx_.project->desktop.place[static_cast<std::size_t>(i)] = place;
}

bool ViewSet::readValues(ViewKind kind) {
  DebugViewModel* m = model(kind);
  // With no model or no active debug session there is nothing to read, and that counts as success.
  if (!m || !ctx_.session.debugActive) return true;
  ActiveScope scope(ctx_.link);
  if (m->Refresh(ctx_.session.currentPC, kAfterSetPC)) return true;
  lastFailure_ = kind;
  return false;
}

bool ViewSet::Open(ViewKind kind) {
  const std::size_t i = Index(kind);
  if (open_[i]) {
    // Always-docking keeps a docked view where it is.
    if (!dockFlag && windows_) windows_->showWindow(kind);
    // A watch that is already open keeps its rows: neither Reopened nor a read happens.
    if (kind == ViewKind::Watch) return true;
    if (DebugViewModel* m = model(kind)) m->Reopened();
    return readValues(kind);
  } else {
    int dock = DockCode(kind);
    // A stored code that is not a dock panel is replaced. With always-docking the view goes to its
    // default panel; otherwise it floats (4). So a view stored as floating is docked when the flag
    // is set.
    if (dock < kDockLeft || dock > kDockBottom) {
      dock = dockFlag ? DefaultDockPanel(kind) : int{kDockFloating};
      SetDockCode(kind, dock);
    }
    if (windows_) windows_->createWindow(kind, dock);
    open_[i] = true;
  }
  if (DebugViewModel* m = model(kind)) m->Opened();
  return readValues(kind);
}

bool ViewSet::ReopenViews() {
  bool ok = true;
  for (ViewKind kind : kReopenOrder)
    if (DockCode(kind) != kDockClosed && !Open(kind)) ok = false;
  return ok;
}

bool ViewSet::CanClose() const {
  // Closing is allowed only when no link command runs and the session state is below FreeRunning.
  return !ctx_.link.commandActive() && ctx_.session.state < FreeRunning;
}

bool ViewSet::Close(ViewKind kind) {
  const std::size_t i = Index(kind);
  if (!open_[i]) return true;
  if (!CanClose()) return false;
  if (windows_) {
    const int where = windows_->currentDock(kind);
    // A currentDock answer outside panels 1 to 3 is stored as floating (4), so the view reopens
    // floating.
    SetDockCode(kind, where >= kDockLeft && where <= kDockBottom ? where : int{kDockFloating});
    windows_->closeWindow(kind);
  }
  // At shut-down the window goes but the menu item keeps its check mark.
  if (!shuttingDown) open_[i] = false;
  return true;
}

void ViewSet::Docked(ViewKind kind, int panel) {
  // A drop outside panels 1 to 3 stores 0, the same code as a closed view.
  SetDockCode(kind, panel >= kDockLeft && panel <= kDockBottom ? panel : int{kDockClosed});
}

void ViewSet::StoreDesktop() {
  if (!windows_) return;
  for (int k = 0; k < kViewKinds; ++k) {
    const auto kind = static_cast<ViewKind>(k);
    if (!open_[Index(kind)]) continue;
    const int where = windows_->currentDock(kind);
    SetDockCode(kind, where >= kDockLeft && where <= kDockBottom ? where : int{kDockFloating});
  }
}

void ViewSet::CloseViews() {
  for (int k = 0; k < kViewKinds; ++k) {
    const auto kind = static_cast<ViewKind>(k);
    if (!open_[Index(kind)]) {
      // Resetting a closed view's code keeps ReopenViews from opening it at the next session
      // start.
      SetDockCode(kind, kDockClosed);
      continue;
    }
    // Each window keeps the code of where it was, as its own close does.
    if (windows_) {
      const int where = windows_->currentDock(kind);
      SetDockCode(kind, where >= kDockLeft && where <= kDockBottom ? where : int{kDockFloating});
      windows_->closeWindow(kind);
    }
    open_[Index(kind)] = false;
  }
  // Collapsing runs once, after every window is gone.
  if (windows_) windows_->collapseBottomPanel();
}

void ViewSet::ClearViews() {
  for (int k = 0; k < kViewKinds; ++k) {
    const auto kind = static_cast<ViewKind>(k);
    if (!open_[Index(kind)]) {
      SetDockCode(kind, kDockClosed);
      continue;
    }
    // Open views only empty their contents; their windows and dock codes stay.
    if (DebugViewModel* m = model(kind)) m->Clear();
  }
}

bool ViewSet::Refresh(std::uint32_t pc, int reason) {
  for (ViewKind kind : kRefreshOrder) {
    DebugViewModel* m = model(kind);
    // Closed views and kinds without a model are skipped. lastFailure_ names the first failing
    // view for the caller.
    if (!m || !open_[Index(kind)]) continue;
    if (!m->Refresh(pc, reason)) {
      lastFailure_ = kind;
      return false;
    }
  }
  return true;
}

}  // namespace tarvik
