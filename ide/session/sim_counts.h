// What the simulated emulator counted, as the coverage, profile and gutter
// marks read it. The libraries never include the simulator: a program that
// links it hands in how counting is switched and how the counts are read
// (korrun's SetSimCountsReader, the IDE's SimCounting), filling the counts
// with CopyCounts from the simulator's own counters.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>

namespace tarvik {

// What an instruction does to the flow.
struct InstructionFlow {
  enum class Kind : std::uint8_t { Plain, Branch, Skip, Call, Return };
  Kind kind = Kind::Plain;
  bool hasTarget = false;  // a call that names its target
  std::uint32_t target = 0;
};

struct RunCounts {
  // Per program address (KOR8: the bank above bit 15), addresses never run left out.
  struct Count {
    std::uint64_t exec = 0;    // instructions begun there
    std::uint64_t cycles = 0;  // their cycles (a passed-over KOR4 instruction's too)
    std::uint64_t taken = 0;   // branches taken, skips done
  };
  std::map<std::uint32_t, Count> at;
  // Per call site and target: calls, and the cycles from call to return.
  struct Arc {
    std::uint64_t calls = 0, inclusive = 0;
  };
  std::map<std::pair<std::uint32_t, std::uint32_t>, Arc> arcs;
  std::uint32_t entry = UINT32_MAX;  // where the run began
  // The instruction at an address of the program memory, run or not.
  std::function<InstructionFlow(std::uint32_t)> flowAt;

  std::uint64_t totalCycles() const {
    std::uint64_t sum = 0;
    for (const auto& [a, c] : at) sum += c.cycles;
    return sum;
  }
};

// Reads the counts of the session that just ended into *counts; false with
// *error when there are none.
using SimCountsReader = std::function<bool(RunCounts* counts, std::string* error)>;

// What the program that brings the simulator offers the IDE.
struct SimCounting {
  // On: counting from now on with fresh counts; off: none. Called while the
  // core is halted.
  std::function<void(bool on)> setCounting;
  SimCountsReader read;  // the counts so far
};

// Copies the simulator's counters `k` (null: it was not counting) into `out`;
// `flowAt` tells what the instruction at an address does, in the simulator's
// terms (kind, hasTarget, target). withCalls: the call arcs, the entry and the
// cycles of passed-over instructions too (the profile wants them; the gutter
// marks read executions and branches only). A template, so that only the
// program that links the simulator names its types.
template <typename Counters, typename FlowAt>
bool CopyCounts(const Counters* k, FlowAt flowAt, bool withCalls, RunCounts* out, std::string* error) {
  if (!k) {
    *error = "the simulated emulator was not counting";
    return false;
  }
  for (std::uint32_t a = 0; a < Counters::kAddresses; ++a) {
    const auto& c = k->at[a];
    if (c.exec || (withCalls && c.cycles)) out->at[a] = RunCounts::Count{c.exec, c.cycles, c.taken};
  }
  if (withCalls) {
    for (const auto& [arc, v] : k->arcs) out->arcs[arc] = RunCounts::Arc{v.calls, v.inclusive};
    out->entry = k->entry;
  }
  out->flowAt = [flowAt](std::uint32_t a) {
    const auto f = flowAt(a);
    InstructionFlow r;
    r.kind = static_cast<InstructionFlow::Kind>(f.kind);
    r.hasTarget = f.hasTarget;
    r.target = f.target;
    return r;
  };
  return true;
}

}  // namespace tarvik
