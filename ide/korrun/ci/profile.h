// The cycles a run on the simulator spent, per function (from a called label
// to the next; inclusive and exclusive) and per source line, written in the
// callgrind format that profile viewers read, or as a short table.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "ide/debuginfo/debug_info.h"
#include "ide/korrun/ci/run_counts.h"

namespace tarvik {

class Profile {
 public:
  struct Line {
    std::string file;
    int line = 0;
  };
  struct Call {
    int callee = 0;  // function index
    Line site;       // the calling line
    std::uint64_t calls = 0, inclusive = 0;
  };
  struct Function {
    std::string name;
    std::uint32_t start = 0;
    Line place;                                  // of its first instruction
    std::map<std::pair<std::string, int>, std::uint64_t> self;  // (file, line) -> cycles
    std::vector<Call> calls;                     // made from it
    std::uint64_t exclusive = 0, inclusive = 0, timesCalled = 0;
  };

  // Functions begin at every call target and where the run began; every
  // address run belongs to the function that begins last before it.
  Profile(const RunCounts& counts, DebugInfo& info);

  const std::vector<Function>& functions() const { return functions_; }
  std::uint64_t totalCycles() const { return total_; }

  // The callgrind format (events: Cycles; positions: line).
  std::string callgrind(const std::string& command = {}) const;
  // Functions by exclusive cycles, at most `rows` of them.
  void table(std::ostream& out, std::size_t rows = 20) const;

 private:
  std::vector<Function> functions_;
  std::uint64_t total_ = 0;
};

// Writes the profile to `path` atomically, or the table to `out` for "-";
// false with *error.
bool WriteProfile(const std::string& path, const RunCounts& counts, DebugInfo& info, std::ostream& out,
                  std::string* error);

}  // namespace tarvik
