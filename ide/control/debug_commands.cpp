#include "ide/control/debug_commands.h"

#include <algorithm>
#include <functional>
#include <map>

#include "ide/session/debugger.h"

namespace tarvik {

namespace {

using Command = std::function<void(Debugger&)>;

const std::vector<std::pair<std::string, Command>>& table() {
  static const std::vector<std::pair<std::string, Command>> t = {
      {"StartDebugging1", [](Debugger& d) { d.StartDebugging(); }},
      {"Download1", [](Debugger& d) { d.Download(); }},
      {"FileforDownload1", [](Debugger& d) { d.FileForDownload(); }},
      {"StopDebugging1", [](Debugger& d) { d.StopDebugging(); }},
      {"Reset1", [](Debugger& d) { d.Reset(); }},
      {"ResetandRun1", [](Debugger& d) { d.ResetAndRun(); }},
      {"Run1", [](Debugger& d) { d.Run(); }},
      {"Stop1", [](Debugger& d) { d.Stop(); }},
      {"Step1", [](Debugger& d) { d.SingleStep(); }},
      {"Continue1", [](Debugger& d) { d.ContinueSingleStep(); }},
      {"StepOver1", [](Debugger& d) { d.StepOver(); }},
      {"GotoCursor1", [](Debugger& d) { d.GotoCursor(); }},
      {"SkiptoCursor1", [](Debugger& d) { d.SkipToCursor(); }},
      // The editor popup's item names the same command.
      {"SkipToCursor1", [](Debugger& d) { d.SkipToCursor(); }},
      {"GotoReturn1", [](Debugger& d) { d.GotoReturn(); }},
      {"GotoLabel1", [](Debugger& d) { d.GotoLabel(); }},
      {"GotoAddress1", [](Debugger& d) { d.GotoAddress(); }},
      {"SkiptoAddress1", [](Debugger& d) { d.SkipToAddress(); }},
      {"CodeBreakpointRun1", [](Debugger& d) { d.CodeBreakpointRun(); }},
      {"ContinueCodeBPRun1", [](Debugger& d) { d.ContinueCodeBreakpointRun(); }},
      {"DataBreakpointRun1", [](Debugger& d) { d.DataBreakpointRun(); }},
      {"Currentline1", [](Debugger& d) { d.CurrentLine(); }},
      {"BTSFlagViewForward1", [](Debugger& d) { d.FlagViewForward(); }},
      {"BTSFlagViewBackward1", [](Debugger& d) { d.FlagViewBackward(); }},
  };
  return t;
}

}  // namespace

const std::vector<std::string>& DebuggerCommandNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (const auto& [name, cmd] : table()) n.push_back(name);
    return n;
  }();
  return names;
}

bool IsDebuggerCommand(const std::string& item) {
  const auto& n = DebuggerCommandNames();
  return std::find(n.begin(), n.end(), item) != n.end();
}

bool RunDebuggerCommand(Debugger& debugger, const std::string& item) {
  for (const auto& [name, cmd] : table())
    if (name == item) {
      cmd(debugger);
      return true;
    }
  return false;
}

std::string StartRefusal(const BuildStateForStart& build) {
  if (build.building) return "The project is being built.\r\nWait until the build has finished.";
  if (build.buildFailed)
    return "The last build failed.\r\nCorrect the errors and build the project again.";
  return {};
}

}  // namespace tarvik
