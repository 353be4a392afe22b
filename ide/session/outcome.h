// How a debugger command ended, for every front end to show its own way: the
// IDE as the message boxes the user knows, korrun as "message:" lines and its
// exit status, the DAP server as a failed response or a stopped/terminated
// event. Commands return it instead of leaving a shown message and a sentinel.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ide/link/status.h"
#include "ide/prompts/told.h"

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

// Short English names, for logs and test failures.
inline const char* OutcomeKindName(OutcomeKind kind) {
  switch (kind) {
    case OutcomeKind::Done: return "done";
    case OutcomeKind::Stopped: return "stopped";
    case OutcomeKind::Running: return "running";
    case OutcomeKind::Failed: return "failed";
    case OutcomeKind::Cancelled: return "cancelled";
    case OutcomeKind::Refused: return "refused";
    case OutcomeKind::Ended: return "ended";
  }
  return "?";
}

struct Outcome {
  OutcomeKind kind = OutcomeKind::Done;
  std::uint32_t pc = 0;          // Stopped: where
  StopCause cause = StopCause::None;
  Status status;                 // Failed, Ended: what the link said; Stopped, Cancelled:
                                 // a low-power answer (TargetIdle, TargetInStop) when one came
  std::string message;           // Failed, Refused, Ended: the text the user is shown
  std::uint64_t count = 0;       // a counted loop (korrun's --steps): the steps made
  std::vector<Told> told;        // every message box the command showed, in order, with
                                 // its answer: what the front ends decide from

  bool ok() const {
    return kind == OutcomeKind::Done || kind == OutcomeKind::Stopped ||
           kind == OutcomeKind::Running;
  }
  // if (outcome): the command did its work, as a command that answered true did.
  explicit operator bool() const { return ok(); }
  bool emulatorGone() const { return status.emulatorGone(); }
  bool stopped() const { return kind == OutcomeKind::Stopped; }
  // The target answered that it sleeps in its IDLE or STOP mode.
  bool lowPower() const {
    return status.code == LinkError::TargetIdle || status.code == LinkError::TargetInStop;
  }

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
  static Outcome Cancelled(Status status = {}) {
    Outcome o;
    o.kind = OutcomeKind::Cancelled;
    o.status = std::move(status);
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
