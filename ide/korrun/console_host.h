// korrun's side of the debug session: message boxes as lines of standard
// output with the answers given on the command line, and a SessionHost whose
// editors are virtual (the current file and line are only remembered).
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "ide/link/waiter.h"
#include "ide/session/debugger.h"
#include "ide/prompts/prompts.h"

namespace tarvik {

// How questions are answered: --yes, --no, or by question (No to the reset
// offered in a low-power mode, Yes to downloading again, No to the rest).
enum class QuestionAnswers { ByQuestion, Yes, No };

// The text of a message box on one line: every line break as " | ".
std::string FlatMessageText(const std::string& text);

// True for the messages that report where a command stopped (the stop
// messages, and the end of a Step Over that gave up): they end a command
// normally.
bool IsStopMessage(const std::string& text);

// Prints "message: <caption>: <text>", a question followed by " -> Yes",
// " -> No" or " -> Cancel". Any message that is neither a stop message nor a
// question marks the command as failed.
class ConsolePrompts : public WindowlessPrompts {
 public:
  ConsolePrompts(std::ostream& out, QuestionAnswers answers) : out_(out), answers_(answers) {}

  PromptAnswer message(const std::string& caption, const std::string& text, PromptIcon icon,
                       PromptButtons buttons) override;

  // Set by a message that fails the command; the script clears it per command.
  bool failed = false;
  // The text of the last message box, on one line.
  std::string lastMessage;

 private:
  std::ostream& out_;
  QuestionAnswers answers_;
};

// Messages of what runs beside the session (the debug information, the
// views of --regs, the reports) as "korrun: <caption>: <text>" lines on
// standard error; nothing is asked.
class ErrPrompts : public WindowlessPrompts {
 public:
  explicit ErrPrompts(std::ostream& err) : err_(err) {}
  PromptAnswer message(const std::string& caption, const std::string& text, PromptIcon,
                       PromptButtons buttons) override {
    err_ << "korrun: " << caption << ": " << FlatMessageText(text) << "\n";
    return buttons == PromptButtons::Ok ? PromptAnswer::Ok : PromptAnswer::Cancel;
  }

 private:
  std::ostream& err_;
};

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
