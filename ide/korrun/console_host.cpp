#include "ide/korrun/console_host.h"

#include <filesystem>

#include "ide/workspace/paths.h"

namespace tarvik {

namespace {

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

}  // namespace

std::string FlatMessageText(const std::string& text) {
  std::string flat;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    flat += text[i] == '\n' || text[i] == '\r' ? std::string(" | ") : std::string(1, text[i]);
  }
  return flat;
}

bool IsStopMessage(const std::string& text) {
  return endsWith(text, "\r\nAddress not found.") || endsWith(text, "\r\nSource file not found.") ||
         text.rfind("Source not found at 0x", 0) == 0 ||
         (text.rfind("Step over stopped after ", 0) == 0 && endsWith(text, " steps."));
}

PromptAnswer ConsolePrompts::message(const std::string& caption, const std::string& text,
                                     PromptIcon, PromptButtons buttons) {
  lastMessage = FlatMessageText(text);
  out_ << "message: " << caption << ": " << lastMessage;
  if (buttons == PromptButtons::Ok) {
    out_ << "\n";
    if (!IsStopMessage(text)) failed = true;
    return PromptAnswer::Ok;
  }
  bool yes;
  switch (answers_) {
    case QuestionAnswers::Yes: yes = true; break;
    case QuestionAnswers::No: yes = false; break;
    default:
      // Reset only when asked to; download whenever the session offers it.
      yes = contains(text, "Download hexafile or not?");
      break;
  }
  PromptAnswer answer;
  if (buttons == PromptButtons::OkCancel)
    answer = yes ? PromptAnswer::Ok : PromptAnswer::Cancel;
  else
    answer = yes ? PromptAnswer::Yes : PromptAnswer::No;
  static const char* const names[] = {"Ok", "Cancel", "Yes", "No"};
  out_ << " -> " << names[static_cast<int>(answer)] << "\n";
  return answer;
}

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
  prompts_.failed = true;
  // The frame caught it: the command ended without its own message.
  prompts_.message("Error", what, PromptIcon::Error, PromptButtons::Ok);
}

}  // namespace tarvik
