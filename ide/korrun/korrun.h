// korrun: a scripted run on an emulator (the simulated one by default) —
// open the link, start up like a debug session, then run to an address or
// label or step, and print what was asked; or run a debug session from a
// script of Debug-menu commands. Re-entrant; main() is a thin shell.
#pragma once

#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace tarvik {

// Exit codes.
inline constexpr int kKorrunOk = 0;       // stopped where it was asked to
inline constexpr int kKorrunFailed = 1;   // a failure (message printed)
inline constexpr int kKorrunTimeout = 2;  // the run did not stop in time

// What the "SIM" port needs to start a fresh simulated emulator.
struct SimPortRequest {
  int model = 1;            // emulator model 0..3
  std::string root;         // installation root
  std::string device;       // device name, empty when none is known
};
// Registers the in-process simulated emulator as the "SIM" port; false with
// *error when it cannot. Programs pass it: the session libraries never link
// the simulator.
using SimPortHook = std::function<bool(const SimPortRequest&, std::string* error)>;

// args: the words after the program name. `in` is what "--script -" reads
// (standard input when null).
int RunKorrun(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
              const SimPortHook& registerSim = {}, std::istream* in = nullptr);

extern const char* const kKorrunUsage;

}  // namespace tarvik
