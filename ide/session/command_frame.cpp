#include "ide/session/command_frame.h"

#include <exception>

#include "ide/link/emulator_link.h"

namespace tarvik {

bool CommandFrame::Run(const CommandInfo& cmd, const std::function<void()>& body) {
  if (cmd.needsSession && !session_.debugActive) {
    link_.setCommandActive(false);
    return false;
  }
  if (session_.rebuildPending && !host_.askRebuild()) return false;
  if (link_.commandActive()) return false;

  host_.setBusyCursor(true);
  link_.setCommandActive(true);
  host_.enableViewMenus(false);
  session_.set(cmd.runState);
  host_.applyDebugState();
  // A command without a status text (Single Step, Step Over) leaves the
  // panel as it was, so that a long multi-step does not look idle.
  if (!cmd.status.empty()) host_.setCommandStatus(cmd.status);
  if (cmd.waits) host_.startDots(true);

  struct EndGuard {
    CommandFrame* f;
    ~EndGuard() { f->end(); }
  } guard{this};
  try {
    body();
  } catch (const std::exception& e) {
    host_.reportCommandError(e.what());
  } catch (...) {
    host_.reportCommandError("unknown error");
  }
  return true;
}

void CommandFrame::end() {
  host_.startDots(false);
  if (session_.debugActive) {
    host_.enableViewMenus(true);
    link_.setCommandActive(false);
    host_.setCommandStatus("Ready");
    session_.set(DebugState::Halted);
    host_.applyDebugState();
  } else {
    // The session was stopped under the command: the state stays as the
    // stopping code set it, but the program must not stay locked.
    if (session_.viewsLocked) host_.enableViewMenus(true);
    link_.setCommandActive(false);
  }
  host_.setBusyCursor(false);
  host_.showCurrentLine();
}

void CommandFrame::StopLoop() {
  if (session_.debugState() == DebugState::Stepping) {
    session_.set(DebugState::Halted);
    host_.applyDebugState();
  }
}

}  // namespace tarvik
