// The simulated emulator's counters for Performance > "Code Coverage", for
// the programs that link the simulator (Tarvik and its tests): the libraries
// never do. The IDE switches and reads them while the core is halted, with
// the port open.
#pragma once

#include "ide/views/coverage_marks.h"
#include "sim/flow.h"
#include "sim/inproc.h"

namespace tarvik {

inline SimCounting SimulatorCounting() {
  SimCounting c;
  c.setCounting = [](bool on) { korsim::simEngine().setCounting(on); };
  c.read = [](RunCounts* out, std::string* error) {
    korsim::Engine& e = korsim::simEngine();
    const korsim::ExecCounters* k = e.counters();
    if (!k) {
      *error = "the simulated emulator was not counting";
      return false;
    }
    // Executions and branches only: the lines' marks need no call arcs.
    for (std::uint32_t a = 0; a < korsim::ExecCounters::kAddresses; ++a) {
      const auto& n = k->at[a];
      if (n.exec) out->at[a] = RunCounts::Count{n.exec, n.cycles, n.taken};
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
  };
  return c;
}

}  // namespace tarvik
