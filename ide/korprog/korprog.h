// korprog: device programming from the command line, over the OTP/MTP and
// PROM dialogs' models, so that every command sends what the dialog sends.
// Re-entrant; main() is a thin shell that brings the simulated emulator.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace tarvik {

// Exit codes; 0 to 2 as korrun's (korrun's 3, an expectation that failed,
// has no meaning here).
inline constexpr int kKorprogOk = 0;       // every command succeeded
inline constexpr int kKorprogFailed = 1;   // a command failed, or the link was lost
inline constexpr int kKorprogTimeout = 2;  // the programmer fell silent
inline constexpr int kKorprogRefused = 4;  // usage or input error: nothing was sent
inline constexpr int kKorprogInterrupted = 130;  // Ctrl+C: the command under way failed

// What the "SIM" port needs: a fresh simulated emulator with its part.
struct ProgSimRequest {
  int model = 1;
  std::string root;       // installation root
  std::string device;     // device name, empty when none is known
  std::string partFile;   // --part: the part's content, a hex file
  std::string partFault;  // --part-fault, empty for a good part
};
// Registers the simulated emulator as the "SIM" port; false with *error when
// it cannot (an unreadable part file, an unknown fault). The program passes
// it: the library never links the simulator.
using ProgSimHook = std::function<bool(const ProgSimRequest&, std::string* error)>;

// args: the words after the program name. `terminal`: standard output is a
// terminal (progress is drawn as a bar, else printed as plain lines).
int RunKorprog(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               const ProgSimHook& registerSim = {}, bool terminal = false);

extern const char* const kKorprogUsage;

}  // namespace tarvik
