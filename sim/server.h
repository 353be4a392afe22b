// Serving the protocol engine on a file descriptor: a pseudo-terminal master
// (the korsim program) or one end of a socketpair (the in-process "SIM" port).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "sim/engine.h"

namespace korsim {

struct ServeOptions {
  bool pace = false;          // every byte takes 11 bit-times at the engine's rate
  int64_t instrPerSec = 0;    // 0: the core runs as fast as it can
  // Returns the host's line speed (0 when unknown: then never a mismatch).
  std::function<int()> hostSpeed;
  // Called once per second of serving with a line to log (raw-mode warnings).
  std::function<void(const std::string&)> log;
};

// Instructions per second of a running core wherever the simulated emulator is
// served: fast enough for any debugging session, slow enough not to eat a whole
// processor.
constexpr int64_t kSimInstrPerSec = 5000000;

// Paces the core of a serving loop at a number of instructions per second
// (0: flat out), and says how long the loop may wait for the host meanwhile.
class CorePacer {
 public:
  explicit CorePacer(int64_t instrPerSec);
  // Milliseconds to wait for input before the next poll: none while there is
  // output or the core has instructions to run, else up to the next timed
  // event, at most `idleMs`.
  int waitMs(const Engine& engine, int64_t now, int idleMs) const;
  // Lets the engine run the instructions the rate allows up to `now`.
  void poll(Engine& engine, int64_t now);

 private:
  int64_t instrPerSec_;
  int64_t lastCredit_;
  int64_t credit_ = 0;  // instructions the core may still run (real-time mode)
};

// Serves `fd` until `stop` is set, or until the peer closes it when
// `endOnEof`. Returns 0, or an errno value when the descriptor failed.
int serve(Engine& engine, int fd, const ServeOptions& opt, const std::atomic<bool>& stop, bool endOnEof);

// A pseudo-terminal for the korsim program: the master to serve, and a slave
// descriptor kept open so that the host may close and reopen its side.
struct Pty {
  int master = -1;
  int keepSlave = -1;
  std::string slavePath;
};
bool openPty(Pty& p, std::string& error);
void closePty(Pty& p);
// Current speed of the pty's line as the host set it (0 when unknown).
int ptySpeed(int master);
// Text naming the line settings that break a binary protocol (empty if none).
std::string ptyRawProblems(int master);

// Microseconds of a steady clock.
int64_t nowUs();

}  // namespace korsim
