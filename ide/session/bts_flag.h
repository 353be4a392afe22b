// The B.T.S flags as the debugger keeps them and the editors draw them: the
// flag kinds, one flag, an editor's gutter marks and the gutter's columns.
// Kept apart from the debugger so that the editor needs only this.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tarvik {

enum FlagKind : int { kBreakPoint = 1, kTriggerPoint = 2, kStopPoint = 3 };

// One B.T.S flag: mirrored in the emulator while a session is active.
struct BtsFlag {
  std::string file;      // path as the debug information gives it; compared without case
  int lineIndex = 0;     // 0-based line of that file
  int kind = kBreakPoint;
  std::uint32_t address = 0;
  std::string command;   // the line's source text, trimmed, at most 40 characters
};

// The gutter marks of one editor window (flags without a session).
struct EditorMarks {
  std::string file;                                // the editor's file (full path)
  std::vector<int> breakLines;                     // 0-based lines with a break-point mark
  std::vector<std::pair<int, int>> triggerStops;   // (0-based line, kind 2 or 3)
};

// Which gutter column a click falls into, from the gutter width and the
// click's horizontal position; kNoColumn when neither.
enum GutterColumnKind : int { kNoColumn = 0, kBreakColumn = 1, kTriggerStopColumn = 2 };
int GutterColumn(int gutterWidth, int x);

}  // namespace tarvik
