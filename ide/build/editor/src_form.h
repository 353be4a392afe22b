// The source editor window (TSrcFormF): one per open file, on a QScintilla
// control "NewEdit" with the popup "PopupMenu1". The EditorManager creates,
// finds and closes these windows; a window asks it for the session's state.
#pragma once

#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ide/build/editor/editor_files.h"
#include "ide/build/editor/line_map.h"

class QsciScintilla;
class QMenu;
class QAction;

namespace tarvik::editor {

class EditorManager;
class AsmLexer;
class FormAssist;

// Marker numbers of the control.
enum EditorMarker : int {
  kMarkerBreak = 1,    // kind 1: break-point column
  kMarkerTrigger = 2,  // kind 2: trigger/stop column
  kMarkerStop = 3,     // kind 3: trigger/stop column
  kMarkerCurrent = 5,  // current line: red background
  kMarkerLocated = 6,  // located line: maroon background
  // Code coverage: the colour of the line in the coverage column.
  kMarkerExecuted = 10,       // green: the line ran
  kMarkerNeverExecuted = 11,  // red: code that never ran
  kMarkerOneWay = 12,         // orange: a branch went only one way
};

// The gutter's margins, left to right.
enum GutterMargin : int {
  kCoverageMargin = 0,  // no width while it shows no marks
  kAddressMargin = 1,
  kBreakMargin = 2,
  kTriggerStopMargin = 3,
};

// Indicators of the control: the text of the current and the located line is
// drawn white over their background markers, whatever its syntax colour.
enum EditorIndicator : int {
  kIndicCurrentText = 8,
  kIndicLocatedText = 9,
};

class TSrcFormF : public QWidget {
  Q_OBJECT
 public:
  TSrcFormF(EditorManager& manager, const std::string& path, QWidget* parent = nullptr);
  ~TSrcFormF() override;

  QsciScintilla* NewEdit = nullptr;
  QMenu* PopupMenu1 = nullptr;

  const std::string& path() const { return path_; }
  std::string caption() const { return FileNameOf(path_); }
  bool isLoaded() const { return loaded_; }
  // A text with a line longer than this is shown cut and read-only: Qt
  // measures every character of a line the control lays out, so one such line
  // would keep the window busy for many seconds on every paint and key.
  static constexpr std::size_t kLongLineLimit = 30000;
  // The text has such a line: the control shows each long line cut at the
  // limit, and the form keeps the whole text byte for byte (what textBytes
  // gives, saves and recovers).
  bool isCut() const { return cut_; }
  // What the status bar says of a cut text ("" when the text is whole).
  std::string cutNote() const;
  bool isModified() const;
  void setModified(bool on);
  FileStamps& stamps() { return stamps_; }

  // The text as bytes, exactly as it will be written.
  std::string textBytes() const;
  // The text the control holds, which positions in it refer to: textBytes()
  // unless the text is shown cut.
  std::string shownBytes() const;
  // Replaces the text (also while read-only) and clears undo and the modified
  // flag; a text with a line longer than kLongLineLimit is shown cut.
  void setTextBytes(const std::string& bytes);

  // Puts `bytes` in place of the whole text as one change that undo takes back
  // (a recovered text over the file's own). A text shown cut, before or
  // after, is put in place whole and counts as modified, without undo.
  void replaceTextUndoable(const std::string& bytes);
  // Puts `bytes` in place of the text by replacing only the lines that
  // differ, so that marks on the other lines stay with their text. Undoable:
  // one change undo takes back (the modified flag set); otherwise undo is
  // emptied and the text counts as unmodified (a reload).
  void replaceChangedText(const std::string& bytes, bool undoable);
  // Loading after creation; false when the file could not be read.
  bool load(std::string* error = nullptr);
  // Reloads the file from disk (the disk check's Yes, BackupAndRevert).
  bool reload(std::string* error = nullptr);
  void rename(const std::string& newPath);

  // Caret, lines (0-based).
  int lineCount() const;
  int caretLine() const;
  void setCaretLine(int line);
  int firstVisibleLine() const;
  int visibleLines() const;
  void setFirstVisibleLine(int line);

  // Marks (0-based lines).
  void setMark(int line, int kind, bool on);
  void removeMarksOfKind(int kind);
  std::vector<int> linesWithMark(int kind) const;
  int triggerStopKindAt(int line) const;  // 0, 2 or 3
  // The coverage bars: a marker (kMarkerExecuted ...) by 0-based line, in
  // place of the ones shown; empty clears them.
  void setCoverage(const std::map<int, int>& markerByLine);

  // The current-line mark.
  void MarkCurrentLine(int line1, bool asCurrent);
  void UnmarkCurrentLine();
  bool markShown() const { return markShown_; }
  void showMark(bool on);
  // The located line: the caret line painted on maroon while the
  // manager's located flag is set.
  void refreshLocatedLine();

  // Line map and address gutter.
  void RebuildLineMap(bool force = false);
  void UpdateAddressGutter();
  const std::vector<int>& lineMap() const { return lineMap_; }
  int gutterWidth() const;     // pixels: all columns, the two mark columns the rightmost
  int gutterDigits() const { return gutterDigits_; }
  std::string gutterLabel(int line) const;  // what the address column shows ("" for none)

  void setReadOnly(bool on);
  bool isReadOnly() const;

  // Takes the editor settings of the environment: font (name, size, style,
  // colour), background, syntax colours, tab width and, once loaded, the
  // address gutter (which follows "ViewAddr" and the font).
  void applySettings();
  // Shows or hides the current line as the session's state says (hidden
  // while the target runs).
  void refreshCurrentLine() { paintCurrentLine(); }

  bool searchFromCaret = false;

  // A key (Qt key code) the window discards because the debugger's run keys
  // (the key scheme's Code B.P. Run and Step Over) own it on the current line.
  bool leavesKeyToDebugger(int key) const;

  // The popup's items, by object name.
  QAction* popupItem(const QString& name) const;
  void updatePopup();

  // Line numbers, indentation, the read-only notice and the live messages.
  FormAssist* assist() const { return assist_; }

 protected:
  void closeEvent(QCloseEvent* e) override;
  void showEvent(QShowEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void buildPopup();
  void applyLook();
  void paintLineText(int indicator, int line);
  void gutterClicked(int margin, int line);
  void caretMoved(int line, int index);
  void scrolled();
  void paintCurrentLine();
  // Replaces the text and empties undo, the form modified as `modified` says;
  // a text with a long line is shown cut.
  void putText(const std::string& bytes, bool modified);
  void setForcedModified(bool on);

  EditorManager& m_;
  AsmLexer* lexer_ = nullptr;
  FormAssist* assist_ = nullptr;
  std::string path_;
  FileStamps stamps_;
  bool loaded_ = false;
  std::vector<int> lineMap_;
  int mapLineCount_ = -1;
  int gutterDigits_ = 0;
  bool markShown_ = false;
  bool markUpdate_ = false;
  int paintedCurrent_ = -1;
  int paintedLocated_ = -1;
  int lastCaretLine_ = -1;
  int lastTopLine_ = -1;
  bool cut_ = false;
  std::string whole_;          // the text while it is shown cut
  std::size_t longestLine_ = 0;  // bytes, while it is shown cut
  bool forcedModified_ = false;  // modified beyond what the control's undo knows
  bool readOnly_ = false;        // as asked for, whether cut or not
};

}  // namespace tarvik::editor
