// What the source editor asks of the debug session, and nothing more: the
// caption of its message boxes, the session's state, the B.T.S flags it draws
// as gutter marks, a click in its gutter, and the debug information behind its
// address gutter. The Debugger implements it; editor tests may give their own.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ide/session/bts_flag.h"
#include "ide/session/debug_state.h"

namespace tarvik {

class DebugInfo;

class EditorDebugging {
 public:
  virtual ~EditorDebugging() = default;

  // The caption of the editor's message boxes.
  virtual std::string applicationTitle() const = 0;
  // A debug session is active: project files are read-only, the current line shows.
  virtual bool sessionActive() const = 0;
  // A command holds the emulator: the editor takes no gutter clicks, and its
  // windows refuse to close (except while the target runs freely).
  virtual bool commandActive() const = 0;
  virtual DebugState debugState() const = 0;
  // The file of the current line, as the debug information names it.
  virtual std::string currentFile() const = 0;
  // A source may differ from the program in the emulator now (edited, reloaded):
  // the next debug command asks to rebuild.
  virtual void setRebuildPending() = 0;

  // The flags: the editor draws a reopened file's flags as marks, turns a
  // closed file's marks into flags, and renames them with their file; after a
  // change it calls flagsChanged (the flag list window rebuilds its rows).
  virtual std::vector<BtsFlag>& btsFlags() = 0;
  virtual void flagsChanged() = 0;
  // A click in a gutter column (GutterColumn) on a 0-based line of an editor
  // of `lineCount` lines; the popup's toggles pass their column.
  virtual void GutterClick(const std::string& file, int line, int lineCount, int column) = 0;

  // The loaded debug information (line map, address gutter, Find Address).
  virtual DebugInfo& info() = 0;

  // The value of a symbol, "[symbol]" or register under the mouse, as the
  // lines of a tool tip; nullopt unless the target is halted.
  virtual std::optional<std::string> HoverValue(const std::string& word) {
    (void)word;
    return std::nullopt;
  }

  // The editor's "Add to Signals": whether signals can be recorded now, and
  // recording a word under the caret ("NAME" or "[NAME]") as one.
  virtual bool canAddSignal() const { return false; }
  virtual void addSignal(const std::string& text) { (void)text; }
};

}  // namespace tarvik
