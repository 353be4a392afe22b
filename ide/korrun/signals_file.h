// korrun's recording of signals on the simulated emulator, shared by --script,
// --to/--steps and the cases of --test: what --signal and a script's signal
// commands ask for, written to --signals' VCD file at the end.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "ide/session/signal_recording.h"
#include "ide/signals/trace.h"
#include "ide/workspace/project.h"

namespace tarvik {

class KorrunSignals {
 public:
  // Starts recording `what` (the first signal starts the session's
  // recording); false with *why. `simulated`: the port is "SIM".
  bool record(const std::string& what, bool simulated, const std::string& deviceName, const DebugInfo* info,
              const RegisterModel* device, std::string* why);
  // The recording, once a signal was asked for.
  SignalRecording* recording() { return recording_.get(); }
  // Writes what was recorded (none: an empty dump) to `file`, says so on
  // `out`; false after a message on `err`. `bits`: each bit of a wider
  // signal as a wire of its own (readers that take wires only).
  bool write(const std::string& file, const signals::Timebase& tb, bool bits, std::ostream& out, std::ostream& err);

 private:
  std::unique_ptr<SignalRecording> recording_;
};

// Cycle length of the project's clock (kHz) on its core family.
signals::Timebase KorrunTimebase(const ProjectSettings* project, const std::string& family);

}  // namespace tarvik
