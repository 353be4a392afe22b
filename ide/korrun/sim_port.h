// The in-process simulated emulator as korrun's "SIM" port, counting for
// --coverage and --profile when the session asks. Only for programs (and
// their tests) that link the simulator: the korrun library never does.
#pragma once

#include <string>

#include "ide/korrun/ci/run_counts.h"
#include "ide/korrun/korrun.h"
#include "ide/session/history_tap.h"
#include "ide/session/signal_tap.h"
#include "ide/session/sim_counts.h"
#include "sim/flow.h"
#include "sim/inproc.h"
#include "sim/server.h"

namespace tarvik {

// A fresh simulated emulator behind "SIM", counting when asked.
inline bool RegisterKorrunSimPort(const SimPortRequest& r, std::string*) {
  korsim::registerFreshSimPort(r.model, r.root, r.device);
  korsim::setSimPace(r.unpaced ? 0 : korsim::kSimInstrPerSec);
  korsim::simEngine().setCounting(r.count);
  return true;
}

// What the emulator behind "SIM" counted; the port must be closed.
inline bool ReadKorrunSimCounts(RunCounts* out, std::string* error) {
  korsim::Engine& e = korsim::settledSimEngine();
  e.finishCounting();
  return CopyCounts(e.counters(), [&e](std::uint32_t a) { return korsim::flowAt(e, a); }, true, out, error);
}

// Lets korrun read the counts and record signals (before RunKorrun).
inline void UseKorrunSimCounts() {
  SetSimCountsReader(ReadKorrunSimCounts);
  SetSignalTap(std::make_shared<EngineSignalTap<korsim::Engine>>(&korsim::simEngine));
  SetHistoryTap(std::make_shared<EngineHistoryTap<korsim::Engine>>(&korsim::simEngine));
}

}  // namespace tarvik
