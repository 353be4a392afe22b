// korrun --script: a debug session driven by a script of Debug-menu commands,
// one a line, each run through the same session code as the IDE's menu.
#pragma once

#include <cstddef>
#include <functional>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ide/korrun/console_host.h"
#include "ide/session/debugger.h"

namespace tarvik {

struct ScriptSetup {
  std::string image;       // the hex image that Start Debugging downloads
  std::string scriptName;  // named in the diagnostics
  QuestionAnswers answers = QuestionAnswers::ByQuestion;
  double timeoutSeconds = 60;  // from the first command on
  int model = 1;
  // Port, rate and link options; called before Start Debugging opens the port.
  std::function<void(EmulatorLink&)> configureLink;
  StartupSettings startup;
  ProjectSettings* project = nullptr;  // never written back
  RegisterModel* device = nullptr;
  RunSettings run;
  DataBreakSettings dataBreak;
  // Loads the debug information when Start Debugging asks for it; empty: the
  // project's merged list.
  std::function<bool(DebugInfo&, Prompts&)> loadDebugInfo;
  std::string baseFile;  // files are printed relative to its directory
  bool simulated = false;  // the port is the in-process simulated emulator
  std::string signalsFile;           // the recorded signals go there at the end (VCD)
  std::vector<std::string> signals;  // recorded from the start
  bool signalBits = false;           // each bit of a wider signal as a wire of its own
  std::size_t historyMb = 0;         // the simulator keeps this much history (0: none)
};

// One script line split into words: '#' starts a comment, blanks separate
// words, double quotes group them. No words: an empty or comment line.
// Empty with *error when a quote is not closed.
std::optional<std::vector<std::string>> SplitScriptLine(const std::string& line,
                                                        std::string* error);

// A script line longer than this is refused (a file such as /dev/zero, or a
// pipe that never sends a line end, would otherwise grow without end).
inline constexpr std::size_t kMaxScriptLine = 64u << 10;

// Where the script comes from: a stream (read as it comes), or a descriptor
// that is polled, so that the timeout also ends a wait for the next line. A
// terminal is the user typing: the wait for a line does not count against
// the timeout.
struct ScriptInput {
  std::istream* stream = nullptr;
  int fd = -1;
  bool terminal = false;
};

// Runs Start Debugging and then the script. Returns korrun's exit status:
// 0 every command succeeded, 1 at the first failed one, 2 on the timeout, 3
// when an expectation failed, 77 when skip-test ended it.
int RunScript(const ScriptSetup& setup, const ScriptInput& script, std::ostream& out,
              std::ostream& err);
inline int RunScript(const ScriptSetup& setup, std::istream& script, std::ostream& out,
                     std::ostream& err) {
  ScriptInput in;
  in.stream = &script;
  return RunScript(setup, in, out, err);
}

// The commands, for --help.
extern const char* const kScriptCommands;

}  // namespace tarvik
