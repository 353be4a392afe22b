// What a run on the simulator counted, as the coverage, profile and gutter
// marks read it. The libraries never link the simulator: the program that
// brings it fills these (see ide/korrun/sim_port.h, ide/control/main.cpp).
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

}  // namespace tarvik
