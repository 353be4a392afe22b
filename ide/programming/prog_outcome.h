// How a programming operation ended, as the dialogs' models judge it: what
// the part, the programmer and the link did, so that a front end reads the
// verdict instead of the texts the status window or a message box showed.
// The messages themselves are still shown by the models (the dialogs' own);
// the verdict carries the one that explains a failure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ide/link/status.h"

namespace tarvik {

class EmulatorLink;

enum class ProgVerdict {
  Ok,           // the operation did what it does
  Refused,      // the dialog did not go on: an address, no emulator, no file, a
                // frame the programmer did not take; `reason` is the message it
                // showed (empty when it showed none)
  PartRefused,  // the part reported a failure; `reason` is what the status
                // window shows at the end ("Verify Fail")
  CheckFailed,  // what the part holds failed a check: the blank check after an
                // erase (`address` where it is known)
  Silent,       // the programmer fell silent for the status window's wait, or
                // did not take a frame of the automatic sequence
  LinkLost,     // the link to the emulator was lost (the line hung up, the
                // device left the bus)
  Cancelled,    // the wait was ended ("Close", a signal); `reason` is the
                // status window's last message
};

// A short English name of the verdict, for logs and test failures.
inline const char* ProgVerdictName(ProgVerdict v) {
  switch (v) {
    case ProgVerdict::Ok: return "ok";
    case ProgVerdict::Refused: return "refused";
    case ProgVerdict::PartRefused: return "refused by the part";
    case ProgVerdict::CheckFailed: return "check failed";
    case ProgVerdict::Silent: return "programmer silent";
    case ProgVerdict::LinkLost: return "link lost";
    case ProgVerdict::Cancelled: return "cancelled";
  }
  return "?";
}

struct ProgOutcome {
  ProgVerdict verdict = ProgVerdict::Ok;
  std::string reason;                     // see the verdicts
  std::optional<std::uint32_t> address;   // CheckFailed: where, when known
  Status status;                          // what the link said when a frame failed
  // The programming command went to the part (its frame was handed to the
  // link): from here on the part may have changed.
  bool sent = false;
  // The checksum the status window stored last (an operation that worked),
  // and every checksum it showed, in order (the automatic sequence shows the
  // erase's before the programming's).
  std::optional<std::uint16_t> checksum;
  std::vector<std::uint16_t> checksums;

  bool ok() const { return verdict == ProgVerdict::Ok; }
  explicit operator bool() const { return ok(); }

  static ProgOutcome Ok() { return {}; }
  static ProgOutcome Failed(ProgVerdict verdict, std::string reason = {}) {
    ProgOutcome o;
    o.verdict = verdict;
    o.reason = std::move(reason);
    return o;
  }
  static ProgOutcome Refused(std::string reason = {}, Status status = {}) {
    ProgOutcome o = Failed(ProgVerdict::Refused, std::move(reason));
    o.status = std::move(status);
    return o;
  }
};

// A failure on a link that is gone is the link's loss, whatever the
// operation saw of it (a silence, a refusal): the emulator must be connected
// again before anything else is worth trying.
ProgOutcome JudgedOnLink(const EmulatorLink& link, ProgOutcome outcome);

}  // namespace tarvik
