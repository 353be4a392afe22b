/*
 * Implements the ScriptedHost calls that are not written inline: opening editors, the current-line
 * marker, break-point and trigger marks per file, view refreshes, waiting ticks and collecting
 * shown messages. Most calls append one line to `log`, so a test can compare the exact order of
 * host calls. Marks are kept in a map keyed by file. The current line is a single file and line
 * pair, cleared by setting the line to -1.
 */
#include "ide/session/testing/scripted_host.h"

#include <algorithm>

namespace tarvik {

bool ScriptedHost::openSourceWindow(const std::string& file) {
  // An empty `existingFiles` accepts every file. Otherwise an unknown file fails before the editor
  // list or the active file change.
  if (!existingFiles.empty() && !existingFiles.count(file)) {
    log.push_back("open failed " + file);
    return false;
  }
  // Opening an already open file only makes it active, so each file appears once in `openEditors`.
  if (std::find(openEditors.begin(), openEditors.end(), file) == openEditors.end())
    openEditors.push_back(file);
  activeFile = file;
  return true;
}

void ScriptedHost::markCurrentLine(const std::string& file, int line) {
  currentLineFile = file;
  currentLine = line;
  log.push_back("mark " + file + " " + std::to_string(line));
}

void ScriptedHost::removeCurrentLine(const std::string& file, bool) {
  // The line is cleared only when the file matches, but the log line is written either way. The
  // scroll flag is ignored.
  if (currentLineFile == file) currentLine = -1;
  log.push_back("unmark " + file);
}

void ScriptedHost::removeAllCurrentLines() {
  currentLine = -1;
  log.push_back("unmark all");
}

std::vector<EditorMarks> ScriptedHost::editorMarks() {
  std::vector<EditorMarks> r;
  for (auto& [file, m] : marks) {
    EditorMarks e = m;
    // The map key is the authority for the file name, so it overwrites whatever the stored entry
    // holds.
    e.file = file;
    r.push_back(e);
  }
  return r;
}

void ScriptedHost::setMark(const std::string& file, int line, int kind, bool on) {
  // `operator[]` creates an empty entry for a file seen for the first time, even when the call
  // only removes a mark.
  EditorMarks& m = marks[file];
  m.file = file;
  // Break points behave as a set of lines: adding a line twice or removing a missing line changes
  // nothing.
  if (kind == kBreakPoint) {
    auto it = std::find(m.breakLines.begin(), m.breakLines.end(), line);
    if (on && it == m.breakLines.end()) m.breakLines.push_back(line);
    if (!on && it != m.breakLines.end()) m.breakLines.erase(it);
  } else {
    // A line holds at most one trigger stop. Any stop on the line is dropped first, whatever its
    // kind, so setting kind 3 over kind 2 replaces it, and turning any kind off clears the line.
    auto it = std::find_if(m.triggerStops.begin(), m.triggerStops.end(),
                           [&](const auto& p) { return p.first == line; });
    if (it != m.triggerStops.end()) m.triggerStops.erase(it);
    if (on) m.triggerStops.emplace_back(line, kind);
  }
}

void ScriptedHost::removeMarksOfKind(int kind) {
  for (auto& [file, m] : marks) {
    if (kind == kBreakPoint) {
      m.breakLines.clear();
    } else {
      // Only stops of the given kind go; stops of other kinds on the same lines stay.
      std::erase_if(m.triggerStops, [&](const auto& p) { return p.second == kind; });
    }
  }
}

void ScriptedHost::showLine(const std::string& file, int line1) {
  openSourceWindow(file);
  // The argument is one-based and the caret zero-based: showLine(f, 12) leaves `caretLine` at 11.
  // The caret moves even when opening the file failed.
  caretLine = line1 - 1;
  log.push_back("show " + file + " " + std::to_string(line1));
}

bool ScriptedHost::refreshViews(std::uint32_t, int reason) {
  ++viewRefreshes;
  lastRefreshReason = reason;
  return viewsOk;
}

void ScriptedHost::waitTicks(std::uint32_t ticks, const std::function<bool()>& keepWaiting) {
  for (std::uint32_t i = 0; i < ticks; ++i) {
    // The check comes before counting, so `ticksWaited` counts only ticks actually waited. An
    // empty function waits all ticks.
    if (keepWaiting && !keepWaiting()) return;
    ++ticksWaited;
    pumpEvents();
  }
}

void ScriptedHost::applyDebugState() {
  if (session) log.push_back("state " + std::to_string(session->state));
}

void ScriptedHost::enableViewMenus(bool on) {
  viewsEnabled = on;
  // The session's views stay locked for as long as the view menus are off.
  if (session) session->viewsLocked = !on;
}

std::vector<std::string> ScriptedHost::messages() const {
  std::vector<std::string> r;
  for (const auto& c : scripted.calls)
    if (c.kind == ScriptedPrompts::Kind::Message) r.push_back(c.caption + ": " + c.text);
  return r;
}

}  // namespace tarvik
