// Recorded signals: what the simulated emulator saw written to the registers,
// bits and memory cells a user chose, as values against core cycles. The
// session fills them, korrun measures them and writes VCD, the IDE plots
// them. Nothing is sampled: every write that changed a value is one change.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarvik::signals {

// The program address of a write made by the debugger rather than by an instruction.
constexpr std::uint32_t kDebuggerWrite = UINT32_MAX;

// At `cycle` the signal took `value`; `pc` is the address (KOR8: bank above
// bit 15) of the instruction that wrote it, or kDebuggerWrite.
struct Change {
  std::uint64_t cycle = 0;
  std::uint32_t value = 0;
  std::uint32_t pc = kDebuggerWrite;
};

struct Trace {
  std::string text;    // as the user wrote it: "P0.3", "LED_PORT", "[counter]"
  std::string device;  // the target device, the VCD scope
  int width = 1;       // 1 (a bit), 8 or 16 (KOR4: 4 or 8)
  // Value changes in cycle order; the first is the value when recording began.
  std::vector<Change> changes;
  // The value at `cycle` (the last change at or before it; 0 before the first).
  std::uint32_t valueAt(std::uint64_t cycle) const;
};

// How core cycles become time: one cycle of the instruction tables lasts
// clocksPerCycle periods of the project's clock.
struct Timebase {
  std::uint32_t clockKHz = 10000;
  std::uint32_t clocksPerCycle = 1;
  // Length of one cycle in picoseconds (rounded to the nearest).
  std::uint64_t cyclePs() const;
  // A cycle count as picoseconds (rounded to the nearest).
  std::uint64_t toPs(std::uint64_t cycles) const;
  double toSeconds(std::uint64_t cycles) const;
};

// Clock periods per cycle of the instruction tables: 1 on KOR8 (its tables
// count clocks), 4 on KOR4 (its tables count machine cycles of four clocks).
std::uint32_t ClocksPerCycle(bool kor4);

}  // namespace tarvik::signals
