// How a debugger command ended, for every front end to show its own way: the
// IDE as the message boxes the user knows, korrun as "message:" lines and its
// exit status, the DAP server as a failed response or a stopped/terminated
// event. Commands return it instead of leaving a shown message and a sentinel.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "ide/link/status.h"

namespace tarvik {

enum class OutcomeKind {
  Done,       // the command did what it does and nothing stopped (settings, flags)
  Stopped,    // the target halted at `pc`
  Running,    // the target was let go and runs on (a free run)
  Failed,     // an exchange or the command failed: `status`, and `message` for the user
  Cancelled,  // the user (or the front end) ended it: a question answered Cancel, a pause
  Refused,    // not possible in this state (no session, busy, model lacks it): `message`
  Ended,      // the session ended (Stop Debugging, the emulator went away)
};

// Why the target halted.
enum class StopCause { None, Step, Breakpoint, Pause, Location, Reset, Entry };

struct Outcome {
  OutcomeKind kind = OutcomeKind::Done;
  std::uint32_t pc = 0;          // Stopped: where
  StopCause cause = StopCause::None;
  Status status;                 // Failed: what the link said
  std::string message;           // Failed, Refused, Ended: the text the user is shown

  bool ok() const {
    return kind == OutcomeKind::Done || kind == OutcomeKind::Stopped ||
           kind == OutcomeKind::Running;
  }
  bool emulatorGone() const { return status.emulatorGone(); }

  static Outcome Done() { return {}; }
  static Outcome StoppedAt(std::uint32_t pc, StopCause cause) {
    Outcome o;
    o.kind = OutcomeKind::Stopped;
    o.pc = pc;
    o.cause = cause;
    return o;
  }
  static Outcome Running() {
    Outcome o;
    o.kind = OutcomeKind::Running;
    return o;
  }
  static Outcome Failed(Status status, std::string message) {
    Outcome o;
    o.kind = OutcomeKind::Failed;
    o.status = std::move(status);
    o.message = std::move(message);
    return o;
  }
  static Outcome Cancelled() {
    Outcome o;
    o.kind = OutcomeKind::Cancelled;
    return o;
  }
  static Outcome Refused(std::string message = {}) {
    Outcome o;
    o.kind = OutcomeKind::Refused;
    o.message = std::move(message);
    return o;
  }
  static Outcome Ended(std::string message = {}, Status status = {}) {
    Outcome o;
    o.kind = OutcomeKind::Ended;
    o.message = std::move(message);
    o.status = std::move(status);
    return o;
  }
};

}  // namespace tarvik
