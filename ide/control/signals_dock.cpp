// View > "Signals": the window's half. The plain SignalsPanel records the
// chosen signals during a debug session on the simulated emulator; here its
// traces are shown in a dock window, followed while the target runs, written
// as VCD, and kept with the project's desktop information.
//
// The window's header comes first: the trace model's namespace is spelled
// like Qt's `signals` keyword.
#include "ide/views/windows/signals_window.h"

#ifndef Q_MOC_RUN
#pragma push_macro("signals")
#undef signals
#include "ide/views/signals_panel.h"
#pragma pop_macro("signals")
#endif

#include <QAction>
#include <QDockWidget>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>

#include "ide/build/editor/editor_manager.h"
#include "ide/control/main_window.h"
#include "ide/control/main_window_parts.h"
#include "ide/link/emulator_link.h"
#include "ide/session/command_table.h"
#include "ide/session/debugger.h"
#include "ide/views/view_common.h"
#include "ide/views/windows/view_windows.h"
#include "ide/workspace/ini.h"

namespace tarvik {

using mainwindow::baseNameNoExt;
using mainwindow::q;

namespace {

// Runs `f` when the watched window is asked to close (before its content goes).
class CloseWatcher : public QObject {
 public:
  CloseWatcher(QObject* watched, std::function<void()> f) : QObject(watched), f_(std::move(f)) {
    watched->installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Close) f_();
    return false;
  }

 private:
  std::function<void()> f_;
};

// The name as given, with ".vcd" when it has no extension of its own.
std::string WithVcdSuffix(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  const auto dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ".vcd";
  return path;
}

}  // namespace

void TTarvikF::wireSignals() {
  signals_ = std::make_unique<SignalsPanel>();
  signalsTimer_ = new QTimer(this);
  signalsTimer_->setObjectName("SignalsTimer");
  signalsTimer_->setInterval(100);
  connect(signalsTimer_, &QTimer::timeout, this, [this] {
    signals_->update();
    // The window gets a copy of the recording: without new changes it is
    // given one only now and then, for the end of a followed run to move on.
    std::size_t changes = 0;
    for (const auto& t : signals_->traces()) changes += t.changes.size();
    if (changes == signalsShownChanges_ && ++signalsQuietTicks_ < 5) return;
    signalsShownChanges_ = changes;
    signalsQuietTicks_ = 0;
    showSignalTraces();
  });
  auto add = [this](const std::string& text) { AddSignal(text); };
  auto offered = [this] { return signalsOffered(); };
  debugger_->signalAdder = add;
  debugger_->signalsOffered = offered;
  if (views_) {
    views_->windows.onAddSignal = add;
    views_->windows.signalsOffered = offered;
  }
  // The View menu tells why its disabled "Signals" is off.
  if (auto* view = findChild<QMenu*>(cmd::kViewMenu)) view->setToolTipsVisible(true);
  refreshEnabled(cmd::kSignals);
  refreshEnabled(cmd::kExportVcd);
}

bool TTarvikF::signalsOffered() const {
  if (!signals_) return false;
  signals_->setPort(link_.portSettings.portName);
  return signals_->offered();
}

SignalsWindow* TTarvikF::signalsWindow() const {
  return signalsDock_ ? qobject_cast<SignalsWindow*>(signalsDock_->widget()) : nullptr;
}

QDockWidget* TTarvikF::signalsDock() const { return signalsDock_.data(); }

void TTarvikF::ShowSignals() {
  if (!signalsDock_) {
    auto* dock = new QDockWidget("Signals", this);
    dock->setObjectName("SignalsF");
    dock->setAttribute(Qt::WA_DeleteOnClose);
    auto* w = new SignalsWindow(dock);
    w->setObjectName("SignalsWindow");
    dock->setWidget(w);
    if (!signalsLayout_.empty()) w->setLayoutState(q(signalsLayout_));
    connect(w, &SignalsWindow::addRequested, this, [this](const QString& text) { AddSignal(text.toStdString()); });
    connect(w, &SignalsWindow::removeRequested, this, [this](int row) {
      signals_->remove(static_cast<std::size_t>(row));
      showSignalTraces();
    });
    connect(w, &SignalsWindow::jumpRequested, this, [this](quint32 pc) {
      if (pc == kSignalDebuggerWrite) return;
      const auto place = info_.AddressToSource(pc);
      if (!place || !place->fileExists) return;
      const int line = place->line > 0 ? place->line : place->callLine;
      if (line > 0) editorMgr_->showLine(place->file, line);
    });
    connect(w, &SignalsWindow::exportRequested, this, [this] { ExportSignals(); });
    new CloseWatcher(dock, [this, w] { signalsLayout_ = w->layoutState().toStdString(); });
    connect(dock, &QObject::destroyed, this, [this] {
      if (QAction* a = action(cmd::kSignals)) a->setChecked(false);
    });
    signalsDock_ = dock;
    // Where the project kept it: a panel, or floating at its place.
    SignalsDesktop& kept = project.desktop.signalsWindow;
    if (kept.where == kDockFloating && kept.place.right > kept.place.left && kept.place.bottom > kept.place.top) {
      addDockWidget(Qt::BottomDockWidgetArea, dock);
      dock->setFloating(true);
      dock->setGeometry(kept.place.left, kept.place.top, kept.place.right - kept.place.left,
                        kept.place.bottom - kept.place.top);
      dock->show();
    } else {
      DockView(dock, kept.where >= kDockLeft && kept.where <= kDockBottom ? kept.where : kDockBottom);
    }
    // From now on the project keeps the window's section.
    kept.written = true;
  }
  showSignalTraces();
  signalsDock_->show();
  signalsDock_->raise();
  if (QAction* a = action(cmd::kSignals)) a->setChecked(true);
}

void TTarvikF::FocusSignalBox() {
  if (SignalsWindow* w = signalsWindow()) {
    w->activateWindow();
    w->addBox()->setFocus(Qt::ShortcutFocusReason);
  }
}

bool TTarvikF::AddSignal(const std::string& text) {
  ShowSignals();
  const std::string why = signals_->add(text);
  SignalsWindow* w = signalsWindow();
  if (!why.empty()) {
    // The text comes back to the box (once the box has let go of it), to be put right.
    QTimer::singleShot(0, w, [w, t = q(text)] { w->addBox()->setText(t); });
    w->statusLabel()->setText(q(text + ": " + why));
    return false;
  }
  signals_->update();
  showSignalTraces();
  return true;
}

void TTarvikF::showSignalTraces() {
  refreshEnabled(cmd::kExportVcd);
  SignalsWindow* w = signalsWindow();
  if (!w) return;
  if (signals_->traces().empty()) {
    w->clear();
    return;
  }
  w->setTraces(signals_->traces(), signals_->timebase(), signals_->nowCycles());
}

void TTarvikF::ExportSignals() {
  if (signals_->traces().empty()) return;
  const std::string dir = project.IsOpen() ? project.ProjectDir() : std::string();
  const std::string name = project.IsOpen() ? baseNameNoExt(project.projectPath) + ".vcd" : "signals.vcd";
  const auto chosen = prompts_.saveFile("Export as VCD", "VCD file(*.vcd)|*.vcd|All(*.*)|*.*", dir, name);
  if (!chosen || chosen->empty()) return;
  const std::string path = WithVcdSuffix(*chosen);
  std::string error;
  if (!signals_->exportVcd(path, &error)) {
    prompts_.message("Error", "Cannot export the signals to " + path + ":\r\n" + error, PromptIcon::Error);
    return;
  }
  if (SignalsWindow* w = signalsWindow())
    w->statusLabel()->setText(q("Exported " + std::to_string(signals_->traces().size()) + " signals to " + path));
}

void TTarvikF::SignalsSessionStarted() {
  if (!signals_) return;
  SignalsPanel::Session s;
  s.device = project.device;
  s.info = info_.IsLoaded() ? &info_ : nullptr;
  s.registers = deviceLoaded_ ? &device_ : nullptr;
  s.clockKHz = project.clockValue > 0 ? static_cast<std::uint32_t>(project.clockValue) : 0;
  s.kor4 = EqualsNoCase(project.family, "KOR4");
  signalsOffered();  // the port of this session
  // A new recording fits the window anew.
  if (SignalsWindow* w = signalsWindow()) w->clear();
  const std::vector<std::string> errors = signals_->startSession(s);
  // The window comes back where the project kept it open, as the views do.
  if (!signalsDock_ && project.desktop.signalsWindow.where != 0 && signals_->recording()) ShowSignals();
  showSignalTraces();
  if (SignalsWindow* w = signalsWindow(); w && !errors.empty()) {
    std::string text;
    for (const auto& e : errors) text += (text.empty() ? "" : "; ") + e;
    w->statusLabel()->setText(q(text));
  }
}

void TTarvikF::SignalsStateChanged() {
  if (!signals_ || !signalsTimer_) return;
  if (signals_->recording() && session.state >= FreeRunning) {
    if (!signalsTimer_->isActive()) signalsTimer_->start();
    return;
  }
  // Every stop shows what the run wrote.
  const bool wasRunning = signalsTimer_->isActive();
  signalsTimer_->stop();
  if (signals_->recording() && (wasRunning || session.state == Halted)) {
    signals_->update();
    showSignalTraces();
  }
}

void TTarvikF::SignalsSessionEnded() {
  if (!signals_) return;
  signalsTimer_->stop();
  signals_->endSession();
  showSignalTraces();
}

void TTarvikF::signalsProjectOpened() {
  if (!signals_) return;
  const SignalsDesktop& kept = project.desktop.signalsWindow;
  signals_->setTexts(kept.texts);
  signalsLayout_ = kept.layout;
  refreshEnabled(cmd::kExportVcd);
}

void TTarvikF::signalsProjectClosed() {
  // The window and its signals go with the project.
  delete signalsDock_.data();
  signalsLayout_.clear();
  if (signals_) signals_->setTexts({});
  refreshEnabled(cmd::kExportVcd);
}

bool TTarvikF::signalsHaveTraces() const { return signals_ && !signals_->traces().empty(); }

void TTarvikF::storeSignalsDesktop(DesktopLayout& desktop) {
  if (!signals_) return;
  SignalsDesktop& s = desktop.signalsWindow;
  if (SignalsWindow* w = signalsWindow()) {
    s.written = true;
    s.where = signalsDock_->isFloating() ? kDockFloating
              : dockWidgetArea(signalsDock_) == Qt::LeftDockWidgetArea  ? kDockLeft
              : dockWidgetArea(signalsDock_) == Qt::RightDockWidgetArea ? kDockRight
                                                                        : kDockBottom;
    const QRect g = signalsDock_->geometry();
    s.place = {g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
    s.layout = w->layoutState().toStdString();
  } else if (s.written) {
    s.where = 0;
    s.layout = signalsLayout_;
  }
  if (s.written) s.texts = signals_->texts();
}

}  // namespace tarvik
