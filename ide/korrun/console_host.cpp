#include "ide/korrun/console_host.h"

#include <filesystem>

#include "ide/workspace/paths.h"

namespace tarvik {

bool ConsoleHost::openSourceWindow(const std::string& file) {
  // An editor opens on a file that exists; the name may differ in case.
  if (FindFileNoCase(file).empty()) return false;
  activeFile = file;
  return true;
}

void ConsoleHost::waitTicks(std::uint32_t ticks, const std::function<bool()>& keepWaiting) {
  for (std::uint32_t i = 0; i < ticks; ++i) {
    if (keepWaiting && !keepWaiting()) return;
    waiter_.waitFor(100, -1);
    if (onPump) onPump();
  }
}

void ConsoleHost::pumpEvents() {
  waiter_.processEvents();
  if (onPump) onPump();
}

void ConsoleHost::reportCommandError(const std::string& what) {
  // The frame caught it: the command ended without its own message.
  prompts_.message("Error", what, PromptIcon::Error, PromptButtons::Ok);
}

}  // namespace tarvik
