// The simulated emulator's counters as RunCounts, for the programs that link
// the simulator (korrun, Tarvik and their tests); no library includes this.
#pragma once

#include <string>

#include "ide/views/run_counts.h"
#include "sim/flow.h"
#include "sim/inproc.h"

namespace tarvik {

// Copies what `e` counted into `out`. withCalls: the call arcs, the entry
// and the cycles of passed-over instructions too (the profile wants them;
// the gutter marks read executions and branches only).
inline bool CopySimCounts(korsim::Engine& e, bool withCalls, RunCounts* out, std::string* error) {
  const korsim::ExecCounters* k = e.counters();
  if (!k) {
    *error = "the simulated emulator was not counting";
    return false;
  }
  for (std::uint32_t a = 0; a < korsim::ExecCounters::kAddresses; ++a) {
    const auto& c = k->at[a];
    if (c.exec || (withCalls && c.cycles)) out->at[a] = RunCounts::Count{c.exec, c.cycles, c.taken};
  }
  if (withCalls) {
    for (const auto& [arc, v] : k->arcs) out->arcs[arc] = RunCounts::Arc{v.calls, v.inclusive};
    out->entry = k->entry;
  }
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

}  // namespace tarvik
