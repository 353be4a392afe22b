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
