// The in-process simulated emulator as korrun's "SIM" port, counting for
// --coverage and --profile when the session asks. Only for programs (and
// their tests) that link the simulator: the korrun library never does.
#pragma once

#include <string>

#include "ide/korrun/ci/run_counts.h"
#include "ide/korrun/korrun.h"
#include "sim/flow.h"
#include "sim/inproc.h"

namespace tarvik {

// A fresh simulated emulator behind "SIM", counting when asked.
inline bool RegisterKorrunSimPort(const SimPortRequest& r, std::string*) {
  korsim::registerFreshSimPort(r.model, r.root, r.device);
  korsim::simEngine().setCounting(r.count);
  return true;
}

// What the emulator behind "SIM" counted; the port must be closed.
inline bool ReadKorrunSimCounts(RunCounts* out, std::string* error) {
  korsim::Engine& e = korsim::settledSimEngine();
  e.finishCounting();
  const korsim::ExecCounters* k = e.counters();
  if (!k) {
    *error = "the simulated emulator was not counting";
    return false;
  }
  for (std::uint32_t a = 0; a < korsim::ExecCounters::kAddresses; ++a) {
    const auto& c = k->at[a];
    if (c.exec || c.cycles) out->at[a] = RunCounts::Count{c.exec, c.cycles, c.taken};
  }
  for (const auto& [arc, v] : k->arcs) out->arcs[arc] = RunCounts::Arc{v.calls, v.inclusive};
  out->entry = k->entry;
  out->flowAt = [&e](std::uint32_t a) {
    const korsim::Flow f = korsim::flowAt(e, a);
    InstructionFlow r;
    r.kind = static_cast<InstructionFlow::Kind>(f.kind);
    r.hasTarget = f.hasTarget;
    r.target = f.target;
    return r;
  };
  return true;
}

// Lets korrun read the counts (before RunKorrun).
inline void UseKorrunSimCounts() { SetSimCountsReader(ReadKorrunSimCounts); }

}  // namespace tarvik
