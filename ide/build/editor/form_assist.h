// What a source window does for today's user beside the classic editor: the
// line-number column, the new line's indentation, why a read-only window takes
// no keys, and the assembler's messages while typing (squiggles, a mark in
// the gutter with the message as its tool tip, the count in the status bar).
// The logic is in plain classes (auto_indent, live_check); this wires them to
// the QScintilla control of one TSrcFormF.
#pragma once

#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <string>
#include <vector>

#include "ide/build/editor/live_check.h"

class QsciScintilla;
class QTimer;
class QPoint;

namespace tarvik::editor {

class EditorManager;
class TSrcFormF;

// The margins beyond the classic gutter (0..3), right of the mark columns,
// and what they show.
enum AssistMargin : int {
  kLineNumberMargin = 4,  // with the workbench's line numbers
  kLiveMargin = 5,        // the marks of the assembler's messages
};
enum AssistMarker : int { kMarkerLiveError = 20, kMarkerLiveWarning = 21 };
enum AssistIndicator : int { kIndicLiveError = 20, kIndicLiveWarning = 21 };

inline constexpr const char* kReadOnlyWhileDebugging = "Read only while debugging: Stop Debugging to edit";

class FormAssist : public QObject {
  Q_OBJECT
 public:
  FormAssist(TSrcFormF& form, EditorManager& manager);
  ~FormAssist() override;

  // The workbench's choices (the line numbers) and the font.
  void applySettings();
  // How long typing pauses before the text is checked.
  int pauseMs = 250;  // short enough that the messages come within 0.3 s of the last key

  // What the live check found on the text shown: by 0-based line, the
  // messages ("" when none); the status bar's count ("" when none).
  QString messagesAt(int line) const;
  QString countText() const { return count_; }
  // The tool tip at a point of the control's viewport ("" when none).
  QString toolTipAt(const QPoint& pos) const;
  // Takes the messages away (a successful build is the authority), and drops
  // a check under way.
  void clearLive();
  // The path the checks know the window's text by.
  std::string checkedPath() const;
  int version() const { return version_; }
  int sentVersion = -1;   // the version the checker last had
  std::string sentPath;   // the path it has the text under ("" : none)

  void apply(const LiveResult& r);

 signals:
  // A check's result was put on the text (tests, the benchmark).
  void liveApplied();

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void textChanged();
  void charAdded(int ch);
  void readOnlyAttempt();
  void updateLineNumberWidth();
  void updateLiveMarginWidth();
  void paint(const std::vector<LiveMessage>& diagnostics);

  TSrcFormF& form_;
  EditorManager& m_;
  QsciScintilla* e_;
  QTimer* timer_ = nullptr;
  int version_ = 1;
  int numberDigits_ = 0;
  std::vector<std::pair<int, QString>> marks_;  // marker handle, its messages
  QString count_;
};

// The one checker of an EditorManager (its child): hands the windows' texts
// to the worker and its results back to the windows, on the GUI thread.
class LiveChecker : public QObject {
  Q_OBJECT
 public:
  static LiveChecker& of(EditorManager& m);
  explicit LiveChecker(EditorManager& m);
  ~LiveChecker() override;

  void submit(FormAssist& form);
  void closed(const std::string& path);
  // The count of the active window changed (or another one became active).
  void countChanged();

 private:
  EditorManager& m_;
  std::unique_ptr<LiveCheck> check_;
};

// The status bar's panel of the count ("2 errors"), hidden while there is none.
class LiveCountLabel : public QLabel {
 public:
  explicit LiveCountLabel(EditorManager* m, QWidget* parent = nullptr);
};

}  // namespace tarvik::editor
