// korrun: a scripted run on an emulator (the simulated one by default) —
// open the link, start up like a debug session, then run to an address or
// label or step, and print what was asked; or run a debug session from a
// script of Debug-menu commands. Re-entrant; main() is a thin shell.
#pragma once

#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ide/korrun/script.h"
#include "ide/link/registers/register_model.h"
#include "ide/workspace/project.h"

namespace tarvik {

// Exit codes.
inline constexpr int kKorrunOk = 0;       // stopped where it was asked to
inline constexpr int kKorrunFailed = 1;   // a failure (message printed)
inline constexpr int kKorrunTimeout = 2;  // the run did not stop in time
inline constexpr int kKorrunExpectationFailed = 3;  // a script's expectation failed
// skip-test ended the script; the test-suite convention for a skipped case.
inline constexpr int kKorrunSkipped = 77;
inline constexpr int kKorrunInterrupted = 130;  // Ctrl+C: the target was stopped first

// What the "SIM" port needs to start a fresh simulated emulator.
struct SimPortRequest {
  int model = 1;            // emulator model 0..3
  std::string root;         // installation root
  std::string device;       // device name, empty when none is known
  bool count = false;       // count executions and cycles (--coverage, --profile)
  bool unpaced = false;     // the core as fast as the host runs it (--test)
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

// The korrun program that --test --jobs starts for its cases (main() names
// itself; tests name the built program).
void SetKorrunProgram(const std::string& path);

// A debug session's settings as korrun's options give them (those of
// --script): the script runner and the Debug Adapter Protocol server start
// their sessions from it. The setup points into the project and device here.
struct KorrunSession {
  ScriptSetup setup;
  ProjectSettings project;
  RegisterModel device;
};
// Parses the options (with --script) and reads the installation, project and
// device description; registers the simulated emulator for "SIM". Null with
// *error saying why (its reasons joined by "; ", without korrun's prefix).
std::unique_ptr<KorrunSession> PrepareKorrunSession(const std::vector<std::string>& args,
                                                    const SimPortHook& registerSim,
                                                    std::string* error);

}  // namespace tarvik
