// Runs an outside program to its end, its output captured: the ROM code
// generation and the source conversion wait for their converter like this.
#pragma once

#include <string>
#include <vector>

namespace tarvik {

struct ProgramRun {
  bool started = false;  // false: the program could not be started (error says why)
  bool crashed = false;  // it ended on a signal
  int exitCode = -1;
  std::string output;  // standard output and error together
  std::string error;

  bool ok() const { return started && !crashed && exitCode == 0; }
};

class ProgramRunner {
 public:
  virtual ~ProgramRunner() = default;
  // Runs `program` with `args` (no shell) in `workDir` ("" for the current one)
  // and waits for it.
  virtual ProgramRun run(const std::string& program, const std::vector<std::string>& args,
                         const std::string& workDir) = 0;
};

// The runner of the real programs: posix_spawn, output read through a pipe,
// standard input from /dev/null.
class SpawnRunner : public ProgramRunner {
 public:
  ProgramRun run(const std::string& program, const std::vector<std::string>& args,
                 const std::string& workDir) override;
};

// True when `path` names a file this user may execute.
bool IsRunnable(const std::string& path);

}  // namespace tarvik
