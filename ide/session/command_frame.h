// The frame every emulator command runs in: preconditions, the busy state,
// the status text with its growing dots, and the end step that puts the state
// back on every exit path.
#pragma once

#include <functional>
#include <string>

#include "ide/session/debug_state.h"

namespace tarvik {

class EmulatorLink;

// What the frame asks of the main window.
class FrameHost {
 public:
  virtual ~FrameHost() = default;
  virtual void applyDebugState() = 0;
  virtual void enableViewMenus(bool on) = 0;
  virtual void setBusyCursor(bool on) = 0;
  virtual void setCommandStatus(const std::string& text) = 0;  // status panel 3
  virtual void startDots(bool on) = 0;                          // the display timer
  virtual bool askRebuild() = 0;                                // false: the user cancelled
  virtual void showCurrentLine() = 0;
  virtual void reportCommandError(const std::string& what) = 0;
};

// The status text of a waiting command followed by 1 to 50 dots.
class DotCounter {
 public:
  void start(std::string saved) {
    saved_ = std::move(saved);
    count_ = 0;
  }
  std::string tick() {
    count_ = count_ % 50 + 1;
    return saved_ + std::string(static_cast<size_t>(count_), '.');
  }
  int count() const { return count_; }

 private:
  std::string saved_;
  int count_ = 0;
};

struct CommandInfo {
  std::string status;                          // written into panel 3
  DebugState runState = DebugState::Stepping;  // 4 or 5 while it runs
  bool needsSession = true;                    // needs debugActive
  bool waits = false;                          // shows the growing dots
};

class CommandFrame {
 public:
  CommandFrame(DebugSession& session, EmulatorLink& link, FrameHost& host)
      : session_(session), link_(link), host_(host) {}

  // Runs body inside the frame. False when a precondition kept the command
  // from starting (no session, rebuild cancelled, another command running).
  bool Run(const CommandInfo& cmd, const std::function<void()>& body);

  // True while a loop of the command started in `state` should go on.
  bool Running(DebugState state) const { return session_.debugState() == state; }

  // Stop during a looping command: the loop ends at its next check.
  void StopLoop();

  DebugSession& session() { return session_; }

 private:
  void end();
  DebugSession& session_;
  EmulatorLink& link_;
  FrameHost& host_;
};

}  // namespace tarvik
