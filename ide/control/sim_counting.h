// The simulated emulator's counters for Performance > "Code Coverage", for
// the programs that link the simulator (Tarvik and its tests): the libraries
// never do. The IDE switches and reads them while the core is halted, with
// the port open.
#pragma once

#include "ide/session/sim_counts.h"
#include "sim/flow.h"
#include "sim/inproc.h"

namespace tarvik {

inline SimCounting SimulatorCounting() {
  SimCounting c;
  c.setCounting = [](bool on) { korsim::simEngine().setCounting(on); };
  // Executions and branches only: the lines' marks need no call arcs.
  c.read = [](RunCounts* out, std::string* error) {
    korsim::Engine& e = korsim::simEngine();
    return CopyCounts(e.counters(), [&e](std::uint32_t a) { return korsim::flowAt(e, a); }, false, out, error);
  };
  return c;
}

}  // namespace tarvik
