/*
 * Looks commands up in the shared command table by id. An entry counts as a debugger command only
 * when it has a run function, and the name list, the test and the runner all apply that same rule.
 */
#include "ide/control/debug_commands.h"

#include "ide/session/command_table.h"
#include "ide/session/debugger.h"

namespace tarvik {

namespace {

const CommandEntry* debuggerCommand(const std::string& item) {
  const CommandEntry* e = FindCommand(item);
  return e && e->run ? e : nullptr;
}

}  // namespace

const std::vector<std::string>& DebuggerCommandNames() {
  // Built once, on the first call, in table order.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (const CommandEntry& e : Commands())
      if (e.run) n.push_back(e.id);
    return n;
  }();
  return names;
}

bool IsDebuggerCommand(const std::string& item) { return debuggerCommand(item) != nullptr; }

bool RunDebuggerCommand(Debugger& debugger, const std::string& item, Outcome* outcome) {
  const CommandEntry* e = debuggerCommand(item);
  if (!e) return false;
  const Outcome o = e->run(debugger);
  // The outcome is written only when a pointer is given; an unknown name returns false and leaves
  // it untouched.
  if (outcome) *outcome = o;
  return true;
}

std::string StartRefusal(const BuildStateForStart& build) {
  if (build.building) return "The project is being built.\r\nWait until the build has finished.";
  if (build.buildFailed)
    return "The last build failed.\r\nCorrect the errors and build the project again.";
  return {};
}

}  // namespace tarvik
