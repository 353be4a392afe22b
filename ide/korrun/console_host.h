// korrun's side of the debug session: a SessionHost whose editors are
// virtual (the current file and line are only remembered), its message boxes
// printed as lines with the answers given on the command line.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "ide/link/waiter.h"
#include "ide/session/debugger.h"
#include "ide/prompts/console_prompts.h"
#include "ide/prompts/prompts.h"

namespace tarvik {

// The session's message boxes print through ConsolePrompts
// (ide/prompts/console_prompts.h): "message: <caption>: <text>" on standard
// output for the script and the DAP server, "korrun: <caption>: <text>" on
// standard error for what runs beside the session (the debug information, the
// views of --regs, the reports), where nothing is asked.

class ConsoleHost : public SessionHost {
 public:
  ConsoleHost(DebugSession& session, ConsolePrompts& prompts, Waiter& waiter)
      : session_(session), prompts_(prompts), waiter_(waiter) {}

  // The editor that Go to Cursor and Skip to Cursor read: korrun sets it from
  // the command's FILE:LINE (0-based caret line).
  std::string activeFile;
  int caretLine = 0;
  // The current line as the session last marked it.
  std::string currentFile;
  int currentLine = -1;

  // Called at every event pump and waited tick (the deadline, and the Stop
  // of a repeating command), and after every UpdateAfterStop.
  std::function<void()> onPump;
  std::function<void(int pc, int code)> onStop;

  Prompts& prompts() override { return prompts_; }

  bool openSourceWindow(const std::string& file) override;
  void markCurrentLine(const std::string& file, int line) override {
    currentFile = file;
    currentLine = line;
  }
  void removeCurrentLine(const std::string& file, bool) override {
    if (file == currentFile) currentLine = -1;
  }
  void removeAllCurrentLines() override { currentLine = -1; }
  std::string activeEditorFile() override { return activeFile; }
  int activeEditorCaretLine() override { return caretLine; }
  void setEditorsReadOnly(bool) override {}
  void checkFilesOnDisk() override {}
  void writeBackups() override {}
  // korrun never builds: a rebuild it cannot make is a failed one.
  bool rebuildProject() override { return false; }
  void setEditingCommands(bool) override {}
  void enableFlagPopups(bool) override {}
  void enableBuildMenus(bool) override {}
  void enableProjectMenus(bool) override {}
  void closeBuildMessages() override {}

  // No editors: flags are added and removed without gutter marks.
  std::vector<EditorMarks> editorMarks() override { return {}; }
  void setMark(const std::string&, int, int, bool) override {}
  void removeMarksOfKind(int) override {}
  void showLine(const std::string&, int) override {}

  void waitTicks(std::uint32_t ticks, const std::function<bool()>& keepWaiting) override;
  void pumpEvents() override;
  void afterStop(int pc, int code) override {
    if (onStop) onStop(pc, code);
  }

  // FrameHost
  void applyDebugState() override {}
  void enableViewMenus(bool on) override { session_.viewsLocked = !on; }
  void setBusyCursor(bool) override {}
  void setCommandStatus(const std::string& text) override { status = text; }
  void startDots(bool) override {}
  bool askRebuild() override { return true; }
  void showCurrentLine() override {}
  void reportCommandError(const std::string& what) override;

  std::string status;  // status panel 3

 private:
  DebugSession& session_;
  ConsolePrompts& prompts_;
  Waiter& waiter_;
};

}  // namespace tarvik
