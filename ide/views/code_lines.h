// The program's instructions by source line, as line coverage counts them:
// the lcov writer and the editors' coverage marks read the same lines.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ide/debuginfo/debug_info.h"
#include "ide/views/run_counts.h"

namespace tarvik {

struct CodeInstruction {
  std::string file;  // the source file as the debug information names it
  int line = 0;      // 1-based; a macro expansion's statements count for the call's line
  int block = 0;     // 0 for the line's first instruction, then 1, 2, ... in list order
  std::uint32_t address = 0;
};

// Every instruction of every source file the debug information names, in
// list order; data statements (bytes, words, vectors, tables) are no code.
std::vector<CodeInstruction> CodeInstructions(DebugInfo& info);

// A conditional jump or skip counts its two ways.
inline bool IsConditional(const InstructionFlow& f) {
  return f.kind == InstructionFlow::Kind::Branch || f.kind == InstructionFlow::Kind::Skip;
}

// How often a conditional instruction went each way; neither while it never ran.
struct BranchWays {
  std::optional<std::uint64_t> taken, notTaken;
};
inline BranchWays BranchWaysOf(const RunCounts::Count& c) {
  if (!c.exec) return {};
  return {c.taken, c.exec - std::min(c.exec, c.taken)};
}

}  // namespace tarvik
