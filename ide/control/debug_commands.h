// The Debug and View menu commands that the debugger carries out by itself,
// by their action names, and the checks the main window makes before a
// session may start. No windows here: tests drive them over a scripted host.
#pragma once

#include <string>
#include <vector>

#include "ide/session/outcome.h"

namespace tarvik {

class Debugger;

// The action names RunDebuggerCommand knows, in menu order.
const std::vector<std::string>& DebuggerCommandNames();
bool IsDebuggerCommand(const std::string& item);

// Carries out the command of a menu item, tool button or editor popup item
// (all named by the command table's ids: "Step1", "GotoCursor1", ...), and
// tells how it ended in *outcome when asked. False for a name that is not a
// debugger command (nothing happens then).
bool RunDebuggerCommand(Debugger& debugger, const std::string& item, Outcome* outcome = nullptr);

// What the build leaves for Start Debugging and Download: the message shown
// instead of starting, or "" when the session may start. A build that is
// still running or that failed keeps the session from starting, so that a
// stale image is never downloaded as if it were the new one.
struct BuildStateForStart {
  bool building = false;
  bool buildFailed = false;
};
std::string StartRefusal(const BuildStateForStart& build);

}  // namespace tarvik
