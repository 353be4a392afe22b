#include "ide/control/debug_commands.h"

#include <utility>

#include "ide/session/command_table.h"
#include "ide/session/debugger.h"

namespace tarvik {

namespace {

// The editor popup's item names the same command as the menu's.
constexpr std::pair<const char*, const char*> kPopupAliases[] = {
    {"SkipToCursor1", cmd::kSkipToCursor},
};

const CommandEntry* debuggerCommand(const std::string& item) {
  for (const auto& [alias, id] : kPopupAliases)
    if (item == alias) return FindCommand(id);
  const CommandEntry* e = FindCommand(item);
  return e && e->run ? e : nullptr;
}

}  // namespace

const std::vector<std::string>& DebuggerCommandNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (const CommandEntry& e : Commands())
      if (e.run) n.push_back(e.id);
    for (const auto& [alias, id] : kPopupAliases) n.push_back(alias);
    return n;
  }();
  return names;
}

bool IsDebuggerCommand(const std::string& item) { return debuggerCommand(item) != nullptr; }

bool RunDebuggerCommand(Debugger& debugger, const std::string& item, Outcome* outcome) {
  const CommandEntry* e = debuggerCommand(item);
  if (!e) return false;
  const Outcome o = e->run(debugger);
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
