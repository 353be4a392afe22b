// Which debug views are open, where they dock, and the order in which they
// are opened at a session start and refreshed after a stop. The set knows the
// views' models; the windows over them belong to the window layer, which the
// set tells what to create, show and close through ViewWindows.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "ide/views/register_bar.h"
#include "ide/views/view_common.h"
#include "ide/views/view_context.h"

namespace tarvik {

// What the window layer does for the view set (the Qt dock windows, or
// nothing at all in a console host).
class ViewWindows {
 public:
  virtual ~ViewWindows() = default;
  // Creates the view's window: docked into panel 1 (left), 2 (right) or 3
  // (bottom), or floating (4, at the bounds the project keeps).
  virtual void createWindow(ViewKind kind, int dock) = 0;
  // Brings an existing window to the front.
  virtual void showWindow(ViewKind kind) = 0;
  // Frees the window (the model stays registered).
  virtual void closeWindow(ViewKind kind) = 0;
  // Where the window is now: 1 to 3 for a dock panel, 4 when floating.
  virtual int currentDock(ViewKind kind) = 0;
  // The bottom dock panel's height becomes 0 (after CloseViews).
  virtual void collapseBottomPanel() {}
};

class ViewSet {
 public:
  // `windows` may be null (no window layer).
  ViewSet(ViewContext& ctx, ViewWindows* windows = nullptr);

  // The environment setting "DockFlag" ("Always Docking").
  bool dockFlag = true;
  // Set while the program shuts down: closing windows changes no check mark.
  bool shuttingDown = false;

  // Models are registered by pointer and must outlive the set (or be
  // unregistered with nullptr).
  void Register(DebugViewModel* model);
  void Unregister(ViewKind kind) { models_[Index(kind)] = nullptr; }
  DebugViewModel* model(ViewKind kind) const { return models_[Index(kind)]; }

  // The View menu item is checked: the window exists.
  bool IsOpen(ViewKind kind) const { return open_[Index(kind)]; }
  // The dock code kept in the project's desktop information (0 to 4).
  int DockCode(ViewKind kind) const;
  void SetDockCode(ViewKind kind, int code);

  // Where a floating view was (the project's "...WndLeft" ... "...WndBottom"
  // keys as a rectangle); null without a project or when none was kept.
  const WindowPlace* FloatingBounds(ViewKind kind) const;
  void SetFloatingBounds(ViewKind kind, const WindowPlace& place);

  // Opens a view (its View menu item, or ReopenViews). False when its values
  // could not be read from the emulator.
  bool Open(ViewKind kind);
  // At a session start: every view whose dock code is not 0, in the order
  // watch, working, stack, system, control, memory, run history, disassembly.
  // False when one of them could not be read (the others are opened still).
  bool ReopenViews();

  // The window's close button. Refused (false) while a command runs or the
  // target runs; otherwise the dock code of where it was is kept and the
  // window is closed.
  bool CanClose() const;
  bool Close(ViewKind kind);
  // The user dropped a docked view: the panel's code, or 0 outside the panels.
  void Docked(ViewKind kind, int panel);

  // Closes every open view (their dock codes stay where they were); a closed
  // view's code becomes 0; the bottom panel collapses.
  void CloseViews();
  // Stop Debugging: every open view empties its list; a closed view's code
  // becomes 0.
  void ClearViews();
  // Writes the dock codes of the open views from where their windows are
  // (before the project's desktop is saved).
  void StoreDesktop();

  // After a stop, in the order disassembly, watch, working, system, control,
  // stack, memory, then the run history (which looks at the reason itself);
  // each only when open; the first failure ends the refresh.
  bool Refresh(std::uint32_t pc, int reason);
  // The view whose refresh or opening failed last (valid after a false).
  ViewKind lastFailure() const { return lastFailure_; }

 private:
  static std::size_t Index(ViewKind kind) { return static_cast<std::size_t>(kind); }
  bool readValues(ViewKind kind);

  ViewContext& ctx_;
  ViewWindows* windows_;
  std::array<DebugViewModel*, kViewKinds> models_{};
  std::array<bool, kViewKinds> open_{};
  std::array<int, kViewKinds> codes_{};  // without a project
  ViewKind lastFailure_ = ViewKind::Watch;
};

// The view hooks of a SessionHost, forwarded to a view set and a register
// bar: a host's refreshViews() returns hooks.refreshViews(pc, reason), and so on.
class ViewHooks {
 public:
  ViewHooks(ViewSet& views, RegisterBar& bar) : views_(views), bar_(bar) {}
  bool setupRegisterBar() { return bar_.SetupRegisterBar(); }
  bool refreshRegisterBar() { return bar_.RefreshRegisterBar(); }
  bool refreshViews(std::uint32_t pc, int reason) { return views_.Refresh(pc, reason); }
  void clearViews() { views_.ClearViews(); }
  void reopenViews() { views_.ReopenViews(); }

  ViewSet& views() { return views_; }
  RegisterBar& registerBar() { return bar_; }

 private:
  ViewSet& views_;
  RegisterBar& bar_;
};

}  // namespace tarvik
