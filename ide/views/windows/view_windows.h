// The debug views' Qt windows: one dock window per view over its model, the
// register bar's panels, and the entry point the main window wires in
// (DebugViewsQt). The models decide what is shown and what an action does;
// the windows draw their rows, forward the user's actions and set what the
// models ask of them (visible rows, top row, selection, scrolling).
#pragma once

#include <QDockWidget>
#include <QPointer>
#include <array>
#include <functional>
#include <memory>

#include "ide/views/disasm_view.h"
#include "ide/views/history_view.h"
#include "ide/views/memory_view.h"
#include "ide/views/register_bar.h"
#include "ide/views/register_views.h"
#include "ide/views/view_models.h"
#include "ide/views/view_set.h"
#include "ide/views/trace_view.h"
#include "ide/views/watch_view.h"
#include "ide/views/windows/view_dialogs.h"

class QLabel;
class QTableWidget;
class QMainWindow;

namespace tarvik {

class ViewWindowsQt;

// A view's dock window (TWatchF, TWorkRegF, ...). Its close button asks the
// view set, which refuses while a command or the target runs.
class ViewDock : public QDockWidget {
  Q_OBJECT
 public:
  ViewDock(ViewWindowsQt& owner, ViewKind kind, const QString& caption, const QString& name);
  ViewKind kind() const { return kind_; }
  // Draws the model's state again.
  virtual void Sync() = 0;
  // The list that shows the rows (for tests and the screenshot).
  virtual QTableWidget* list() const = 0;
  // Disassembly and run history: the rows that now fit are filled (done
  // after every resize once the list has its size). True when rows came.
  bool FitRows();
  // The size the window needs to show its content whole (the disassembly's
  // columns, 16 rows of 16 bytes of memory); empty for views without one.
  QSize contentSize() const;

 protected:
  // The rows and columns that make the content, without the list's frame,
  // header and scroll bar; empty: no such size.
  virtual QSize contentArea() const { return {}; }
  void closeEvent(QCloseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  ViewWindowsQt& owner_;

 private:
  ViewKind kind_;
  bool fitPending_ = false;
};

// The panels pnlDef1 ... pnlDef17 of the register bar, left to right.
class RegisterBarWidget : public QWidget {
  Q_OBJECT
 public:
  explicit RegisterBarWidget(QWidget* parent = nullptr);
  // Shows the model's texts; only changed panels are touched unless the bar
  // was laid out anew.
  void Sync(const RegisterBar& bar);
  QLabel* panel(int index) const { return panels_[static_cast<std::size_t>(index)]; }

 private:
  std::array<QLabel*, RegisterBar::kPanelCount> panels_{};
};

// The window layer of a ViewSet.
class ViewWindowsQt : public QObject, public ViewWindows {
  Q_OBJECT
 public:
  // The main window's dock function: docks a view into panel 1 (left),
  // 2 (right) or 3 (bottom).
  using DockFunction = std::function<void(QDockWidget*, int panel)>;
  ViewWindowsQt(ViewContext& ctx, QMainWindow* main, DockFunction dock);
  ~ViewWindowsQt() override;

  // Must be called before the set opens a view.
  void Attach(ViewSet& set, ViewModels& models);

  // ---- ViewWindows
  void createWindow(ViewKind kind, int dock) override;
  void showWindow(ViewKind kind) override;
  void closeWindow(ViewKind kind) override;
  int currentDock(ViewKind kind) override;
  void collapseBottomPanel() override;

  // Redraws one open window, or all of them, from the models.
  void Sync(ViewKind kind);
  void SyncAll();

  ViewDock* window(ViewKind kind) const { return windows_[static_cast<std::size_t>(kind)]; }
  ViewSet& set() { return *set_; }
  ViewModels& models() { return *models_; }
  ViewContext& context() { return ctx_; }
  QMainWindow* mainWindow() const { return main_; }

  // The View menu item of a view is checked (true) or unchecked (false); the
  // main window connects its actions here.
  std::function<void(ViewKind kind, bool checked)> onMenuCheck;
  // A view's close button: the set's verdict.
  bool RequestClose(ViewKind kind);
  // The user dragged a view: docked into a panel, or floated.
  void UserMoved(ViewKind kind);
  // "Add to Signals" in the register and watch windows' pop-ups: the text
  // of the register or watch entry (no function: the item is not shown), and
  // whether signals can be recorded now (the item is enabled).
  std::function<void(const std::string& text)> onAddSignal;
  std::function<bool()> signalsOffered;
  // "Last Write" in the watch and memory windows' pop-ups: the debugger's
  // Last Write of the entry or cell (no function: the item is not shown),
  // and whether it is offered now (as the Debug menu's item).
  std::function<void(const std::string& what)> onLastWrite;
  std::function<bool()> lastWriteOffered;
  // The watch window asks for "Add Register" when it opens without items
  // (tests and programs without a user turn it off).
  bool askWhenWatchEmpty = true;
  // The controls enabled with the view menus ("Byte swap"): the main
  // window's EnableViewMenus calls this too.
  void EnableViewControls(bool on);
  bool viewControlsEnabled() const { return viewControls_; }
  // The wait window ("Please wait") of long memory operations.
  void ShowBusy(const std::string& text, bool on);
  // Views open at sizes that show their content (a floating view without a
  // kept place; the main window sizes the panels).
  bool roomy = false;

 private:
  ViewDock* make(ViewKind kind);
  // A floating view's first size: the classic one, or (roomy) what shows
  // its content, within the screen.
  QSize floatingSize(const ViewDock* w) const;
  QPointer<QLabel> busy_;
  bool viewControls_ = true;

  ViewContext& ctx_;
  QMainWindow* main_;
  DockFunction dock_;
  ViewSet* set_ = nullptr;
  ViewModels* models_ = nullptr;
  std::array<QPointer<ViewDock>, kViewKinds> windows_{};
  bool closing_ = false;
};

// Everything the main window needs for the views: the models, the set, the
// register bar and the windows. Its hook methods are the SessionHost's view
// hooks, each followed by a redraw of what it changed.
class DebugViewsQt {
 public:
  DebugViewsQt(ViewContext& ctx, QMainWindow* main, ViewWindowsQt::DockFunction dock);
  ~DebugViewsQt();

  ViewModels models;
  RegisterBar bar;
  ViewWindowsQt windows;
  ViewSet set;

  // The panels of the register bar (the main window puts them in pnlDefReg;
  // they are freed with this object).
  RegisterBarWidget* registerBarWidget() const { return barWidget_; }

  // SessionHost's view hooks.
  bool setupRegisterBar();
  bool refreshRegisterBar();
  bool refreshViews(std::uint32_t pc, int reason);
  void clearViews();
  void reopenViews();
  // The View menu items.
  bool Open(ViewKind kind);
  void CloseViews();

  // Debug menu "&Trace", once TraceCommand answered Open: the "Trace run"
  // window (one at a time; it frees itself when closed).
  TraceRunWindow* OpenTraceWindow(TraceRunWindow::Hooks hooks);
  TraceRunWindow* traceWindow() const { return trace_; }
  // "Trace Setting...": false when cancelled.
  bool ShowTraceSetting();
  // The trace settings used without a project.
  TraceSetup traceSetup;
  // View menu "Real Time Watch" and "Real Time Watch 2": the modal windows,
  // then what the debugger does after them. False when the command was ignored.
  bool RealTimeWatch(Debugger& debugger);
  bool RealTimeWatch2(Debugger& debugger);

 private:
  void askForWatchItems();
  bool askingWatch_ = false;
  ViewContext& ctx_;
  QPointer<RegisterBarWidget> barWidget_;
  QPointer<TraceRunWindow> trace_;
  std::unique_ptr<TraceRunModel> traceModel_;
};

}  // namespace tarvik
