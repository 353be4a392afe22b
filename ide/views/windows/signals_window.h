// The "Signals" window's content: a box to add a signal, the names, the
// waveforms with their time axis and two cursors, and the cursors' readout.
// SignalsView (ide/views/signals_view.h) decides what shows; this paints it
// and forwards the mouse and the keys.
#pragma once

#include <QString>
#include <QWidget>
#include <vector>

// Qt makes `signals` a keyword macro, and the trace model's namespace has
// that name: the model's headers are read without the macro (and never by
// moc); the code here uses the SignalTrace, SignalTimebase... aliases.
#ifndef Q_MOC_RUN
#pragma push_macro("signals")
#undef signals
#include "ide/views/signals_view.h"
#pragma pop_macro("signals")
#endif

class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QScrollBar;

namespace tarvik {

class SignalsWindow;

// The names and the waveforms, painted from the model's pixel columns.
class SignalsCanvas : public QWidget {
 public:
  explicit SignalsCanvas(SignalsWindow* owner);
  int waveLeft() const;  // the waveform area's first pixel
  int rowAt(int y) const;  // -1 on the axis or below the rows
  int visibleRows() const;  // rows that fit whole

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override;
  void wheelEvent(QWheelEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void contextMenuEvent(QContextMenuEvent*) override;

 private:
  void paintRow(class QPainter& p, int row, int top);
  SignalsWindow* w_;
  bool draggingDivider_ = false;
};

class SignalsWindow : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kAxisHeight = 22;  // the time axis above the rows
  static constexpr int kRowHeight = 26;

  explicit SignalsWindow(QWidget* parent = nullptr);

  // The recording to show. The first one fits all (unless a layout state was
  // restored); later ones keep the range, or the end in sight while following.
  // `endCycle`: how far the recording has got (0: its last change).
  void setTraces(const std::vector<SignalTrace>& traces, const SignalTimebase& timebase,
                 quint64 endCycle = 0);
  // The same without copying a recording the caller no longer needs.
  void setTraces(std::vector<SignalTrace>&& traces, const SignalTimebase& timebase, quint64 endCycle = 0);
  void clear();

  // For the desktop settings: "t0,t1,cursorA,cursorB,nameColumnWidth" ("-"
  // for a cursor not set). Text that does not parse is ignored (false).
  QString layoutState() const;
  bool setLayoutState(const QString& state);

  int nameColumnWidth() const { return nameWidth_; }
  void setNameColumnWidth(int px);

  SignalsView& model() { return model_; }
  const SignalsView& model() const { return model_; }
  SignalsCanvas* canvas() const { return canvas_; }
  QLineEdit* addBox() const { return addEdit_; }
  QPushButton* addButton() const { return addButton_; }
  QLabel* statusLabel() const { return status_; }
  // The rows scroll when they do not all fit: the first one shown.
  QScrollBar* rowsBar() const { return rowsBar_; }
  int topRow() const;
  // Where a cycle of a row lies in the canvas (the row's middle; rows
  // scrolled out of sight lie above or below it).
  QPoint pointAt(int row, quint64 cycle) const;
  // The pop-up: "Remove", "Fit All", "Export as VCD..." (built anew, enabled
  // for the current state; the window owns it).
  QMenu* popupMenu();

 signals:
  void addRequested(const QString& text);
  void removeRequested(int row);
  void jumpRequested(quint32 pc);
  void exportRequested();

 private:
  friend class SignalsCanvas;
  void add();
  void removeSelected();
  void changed();  // the view or the cursors moved: repaint, new readout
  void updateRowsBar();
  void showRow(int row);

  SignalsView model_;
  SignalsCanvas* canvas_ = nullptr;
  QLineEdit* addEdit_ = nullptr;
  QPushButton* addButton_ = nullptr;
  QLabel* status_ = nullptr;
  QScrollBar* rowsBar_ = nullptr;
  QMenu* popup_ = nullptr;
  int nameWidth_ = 140;
};

}  // namespace tarvik
