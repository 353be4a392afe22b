// Performance > "Code Coverage": while the item is checked the simulated
// emulator counts, and after every stop each source line with code is marked
// executed, never executed, or as a branch that went only one way. Only the
// simulator counts, and the libraries never link it: the program hands in
// how counting is switched and how the counts are read.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "ide/debuginfo/debug_info.h"
#include "ide/views/run_counts.h"

namespace tarvik {

enum class LineCoverage : std::uint8_t {
  Executed,       // its first instruction ran
  NeverExecuted,  // it has code that never ran
  OneWay,         // it ran, and a conditional jump or skip on it went only one way
};

// Per source file (as the debug information names it), per line (1-based).
using CoverageMarks = std::map<std::string, std::map<int, LineCoverage>>;

// The marks of every line with code; none at all while nothing ran (after a
// reset there is nothing to tell).
CoverageMarks LineCoverageOf(const RunCounts& counts, DebugInfo& info);

class CodeCoverage {
 public:
  explicit CodeCoverage(SimCounting counting) : counting_(std::move(counting)) {}

  // The program brought the simulator's counters.
  bool available() const { return counting_.setCounting && counting_.read; }
  bool on() const { return on_; }
  // Checks or unchecks the item: counting starts afresh or stops.
  void setOn(bool on);
  // Counts start again from nothing (a reset, a new session); off: nothing.
  void restart();
  // The marks after a stop; empty while off or when nothing ran, or when the
  // counts could not be read (*error says why).
  CoverageMarks marksAfterStop(DebugInfo& info, std::string* error = nullptr);

 private:
  SimCounting counting_;
  bool on_ = false;
};

}  // namespace tarvik
