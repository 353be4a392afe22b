#include "ide/control/debug_commands.h"

#include <algorithm>
#include <functional>
#include <map>

#include "ide/session/debugger.h"

namespace tarvik {

namespace {

using Command = std::function<Outcome(Debugger&)>;

const std::vector<std::pair<std::string, Command>>& table() {
  static const std::vector<std::pair<std::string, Command>> t = {
      {"StartDebugging1", [](Debugger& d) { return d.StartDebugging(); }},
      {"Download1", [](Debugger& d) { return d.Download(); }},
      {"FileforDownload1", [](Debugger& d) { return d.FileForDownload(); }},
      {"StopDebugging1", [](Debugger& d) { return d.StopDebugging(); }},
      {"Reset1", [](Debugger& d) { return d.Reset(); }},
      {"ResetandRun1", [](Debugger& d) { return d.ResetAndRun(); }},
      {"Run1", [](Debugger& d) { return d.Run(); }},
      {"Stop1", [](Debugger& d) { return d.Stop(); }},
      {"Step1", [](Debugger& d) { return d.SingleStep(); }},
      {"Continue1", [](Debugger& d) { return d.ContinueSingleStep(); }},
      {"StepOver1", [](Debugger& d) { return d.StepOver(); }},
      {"GotoCursor1", [](Debugger& d) { return d.GotoCursor(); }},
      {"SkiptoCursor1", [](Debugger& d) { return d.SkipToCursor(); }},
      // The editor popup's item names the same command.
      {"SkipToCursor1", [](Debugger& d) { return d.SkipToCursor(); }},
      {"GotoReturn1", [](Debugger& d) { return d.GotoReturn(); }},
      {"GotoLabel1", [](Debugger& d) { return d.GotoLabel(); }},
      {"GotoAddress1", [](Debugger& d) { return d.GotoAddress(); }},
      {"SkiptoAddress1", [](Debugger& d) { return d.SkipToAddress(); }},
      {"CodeBreakpointRun1", [](Debugger& d) { return d.CodeBreakpointRun(); }},
      {"ContinueCodeBPRun1", [](Debugger& d) { return d.ContinueCodeBreakpointRun(); }},
      {"DataBreakpointRun1", [](Debugger& d) { return d.DataBreakpointRun(); }},
      {"Currentline1", [](Debugger& d) { d.CurrentLine(); return Outcome::Done(); }},
      {"BTSFlagViewForward1", [](Debugger& d) { d.FlagViewForward(); return Outcome::Done(); }},
      {"BTSFlagViewBackward1", [](Debugger& d) { d.FlagViewBackward(); return Outcome::Done(); }},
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

bool RunDebuggerCommand(Debugger& debugger, const std::string& item, Outcome* outcome) {
  for (const auto& [name, cmd] : table())
    if (name == item) {
      const Outcome o = cmd(debugger);
      if (outcome) *outcome = o;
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
