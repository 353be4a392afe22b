// The views' dialogs and their separate windows, each a thin Qt form over a
// window-free model: the memory window's "Fill block", "Save memory" and
// "Select download file"; the watch's "Add Watch - Register", "Add watch -
// Variable" and "Delete watch"; "Trace setting" and the "Trace run" window;
// the two real-time watch windows.
#pragma once

#include <QDialog>
#include <functional>

#include "ide/views/memory_view.h"
#include "ide/views/realtime_watch.h"
#include "ide/views/trace_view.h"
#include "ide/views/watch_view.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QStatusBar;
class QTableWidget;

namespace tarvik {

class GrowingList;

// TFillAddrF: "Fill block - " + the space name.
class FillBlockDialog : public QDialog {
  Q_OBJECT
 public:
  FillBlockDialog(ViewContext& ctx, MemoryView& memory, QWidget* parent = nullptr);
  QLineEdit *start, *end, *value;
  void Ok();

 private:
  MemoryView& m_;
};

// TSaveMemF: "Save memory".
class SaveMemoryDialog : public QDialog {
  Q_OBJECT
 public:
  SaveMemoryDialog(ViewContext& ctx, MemoryView& memory, QWidget* parent = nullptr);
  QLineEdit *start, *end, *fileName;
  QRadioButton *hexOnly, *hexAscii;
  void Save();

 private:
  ViewContext& ctx_;
  MemoryView& m_;
};

// TSelFileF: "Select download file".
class SelectFileDialog : public QDialog {
  Q_OBJECT
 public:
  SelectFileDialog(ViewContext& ctx, MemoryView& memory, QWidget* parent = nullptr);
  QLineEdit *address, *fileName;
  QRadioButton *startAddr, *offsetAddr;
  QLabel* addressLabel;
  void Ok();

 private:
  ViewContext& ctx_;
  MemoryView& m_;
};

// TAddRegF: "Add Watch - Register".
class AddRegisterDialogQt : public QDialog {
  Q_OBJECT
 public:
  AddRegisterDialogQt(ViewContext& ctx, WatchViewModel& watch, QWidget* parent = nullptr);
  AddRegisterDialog& model() { return d_; }
  QListWidget *groups, *names, *chosen;
  void Sync();

 private:
  AddRegisterDialog d_;
  WatchViewModel& watch_;
};

// TAddVarF: "Add watch - Variable".
class AddVariableDialogQt : public QDialog {
  Q_OBJECT
 public:
  AddVariableDialogQt(ViewContext& ctx, WatchViewModel& watch, QWidget* parent = nullptr);
  AddVariableDialog& model() { return d_; }
  QComboBox* types;
  QListWidget *names, *chosen;
  QSpinBox* length;
  QLabel* lengthLabel;
  void Sync();

 private:
  AddVariableDialog d_;
  WatchViewModel& watch_;
};

// "Add watch - Expression": one line for the expression, the reason of a
// refusal under it (the dialog stays open with the caret at the fault).
class AddExpressionDialogQt : public QDialog {
  Q_OBJECT
 public:
  AddExpressionDialogQt(ViewContext& ctx, WatchViewModel& watch, QWidget* parent = nullptr);
  AddExpressionDialog& model() { return d_; }
  QLineEdit* expression;
  QLabel* problem;
  void Ok();

 private:
  AddExpressionDialog d_;
  WatchViewModel& watch_;
};

// TWatchDelF: "Delete watch".
class DeleteWatchDialogQt : public QDialog {
  Q_OBJECT
 public:
  explicit DeleteWatchDialogQt(WatchViewModel& watch, QWidget* parent = nullptr);
  DeleteWatchDialog& model() { return d_; }
  QListWidget* list;
  void Delete();

 private:
  void Sync();
  DeleteWatchDialog d_;
  bool deleting_ = false;
};

// TTraceSetF: "Trace setting".
class TraceSetDialogQt : public QDialog {
  Q_OBJECT
 public:
  // `stored`: the settings in force (written on " O&K").
  TraceSetDialogQt(ViewContext& ctx, TraceSetup& stored, QWidget* parent = nullptr);
  TraceSetDialog& model() { return d_; }
  QLineEdit *counter, *offset;
  QSlider* track;
  void Ok();

 private:
  void Sync();
  ViewContext& ctx_;
  TraceSetup& stored_;
  TraceSetDialog d_;
  QButtonGroup *cond_, *clock_, *mode_;
  bool syncing_ = false;
};

// TTraceRunF: "Trace run". Not modal; the main window carries out what
// closing asks (unlock the view menus, "Ready", the target's reset).
class TraceRunWindow : public QWidget {
  Q_OBJECT
 public:
  struct Hooks {
    std::function<void()> stop;                                 // "Sto&p": the main window's Stop
    std::function<void(const TraceCloseRequest&)> carryOut;     // after "&Close"
    std::function<void()> shown;                                // disable Stop, lock the view menus
    std::function<void()> stateChanged;                         // a run started or ended
  };
  TraceRunWindow(ViewContext& ctx, TraceRunModel& model, Hooks hooks, QWidget* parent = nullptr);
  GrowingList* list() const { return list_; }
  void RunTrace();
  void Sync();

 protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void syncButtons();
  ViewContext& ctx_;
  TraceRunModel& m_;
  Hooks hooks_;
  GrowingList* list_;
  QPushButton *run_, *stop_, *setup_, *close_;
  bool started_ = false;
};

// TRealTimeWatchF: "Real Time Watch" (modal).
class RealTimeWatchWindow : public QDialog {
  Q_OBJECT
 public:
  RealTimeWatchWindow(ViewContext& ctx, RealTimeWatchModel& model, QWidget* parent = nullptr);
  void Sync();

 protected:
  void showEvent(QShowEvent* e) override;
  void done(int r) override;

 private:
  RealTimeWatchModel& m_;
  QComboBox *segment_, *address_;
  QRadioButton *single_, *group_;
  QLineEdit* rtime_;
  QSpinBox* count_;
  QPushButton *run_, *stop_, *close_, *save_;
  QTableWidget* list_;
  std::array<QLabel*, 4> status_{};
};

// TRealTimeWatch2F: "Real Time Watch 2" (modal).
class RealTimeWatch2Window : public QDialog {
  Q_OBJECT
 public:
  RealTimeWatch2Window(ViewContext& ctx, RealTimeWatch2Model& model, QWidget* parent = nullptr);
  void Sync();

 protected:
  void showEvent(QShowEvent* e) override;
  void done(int r) override;

 private:
  RealTimeWatch2Model& m_;
  QComboBox *page_, *group_;
  QTableWidget *regs_, *list_;
  QLineEdit* rtime_;
  QPushButton *add_, *del_, *run_, *stop_;
  std::array<QLabel*, 4> status_{};
};

// The real-time models' clock inside a Qt program: time of day, and waits
// that keep the event loop running.
RealtimeClock QtRealtimeClock();

}  // namespace tarvik
