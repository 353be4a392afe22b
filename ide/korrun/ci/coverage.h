// Line, branch and function coverage of runs on the simulator, by source file
// and line through the debug information, written as an lcov tracefile.
// Several runs (and a tracefile already there) add up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "ide/debuginfo/debug_info.h"
#include "ide/korrun/ci/run_counts.h"

namespace tarvik {

class Coverage {
 public:
  struct Function {
    int line = 0;
    std::uint64_t calls = 0;
  };
  struct File {
    std::map<int, std::uint64_t> lines;  // line with code -> executions of its first instruction
    // (line, block, branch) -> times taken; none while the block never ran.
    std::map<std::tuple<int, int, int>, std::optional<std::uint64_t>> branches;
    std::map<std::string, Function> functions;  // by name
  };

  // Adds a run's counts: every line with code of every file the debug
  // information names, a branch pair (taken, not taken) per conditional jump
  // or skip, and the labels that are called.
  void add(const RunCounts& counts, DebugInfo& info);
  // Adds the counts of an lcov tracefile's text; false with *error when it is none.
  bool addTracefile(const std::string& text, std::string* error);
  // The lcov tracefile: one record per source file, in path order.
  std::string tracefile(const std::string& testName = {}) const;

  const std::map<std::string, File>& files() const { return files_; }

 private:
  std::map<std::string, File> files_;
};

// The most a tracefile may hold: far more than the counts of every line of
// a program memory, far less than a device that never ends.
inline constexpr std::size_t kMaxTracefileSize = std::size_t{64} << 20;

// Reads the tracefile at `path` into *coverage: nothing when it is absent;
// else a regular file of at most kMaxTracefileSize in the lcov format. A
// device, FIFO or folder is refused before it is opened, so nothing waits on
// it. False with *error, which names the file and why.
bool ReadTracefile(const std::string& path, Coverage* coverage, std::string* error);

// Adds `counts` to the tracefile at `path` (made when missing) and writes it
// atomically; false with *error.
bool AddToTracefile(const std::string& path, const RunCounts& counts, DebugInfo& info, std::string* error);

}  // namespace tarvik
