/*
 * Turns each message box into one printed line and an answer. `message` keeps or flattens the
 * text's breaks and asks `answer` for the reply. It marks `failed` for an Ok box that is not a
 * stop message, prints the line and tells `onShown`. `IsStopMessage` and `answer` read the raw
 * text with its "\r\n" pairs, not the printed form.
 */
#include "ide/prompts/console_prompts.h"

namespace tarvik {

namespace {

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string withoutCarriageReturns(const std::string& text) {
  std::string kept;
  for (char c : text)
    if (c != '\r') kept += c;
  return kept;
}

}  // namespace

std::string FlatMessageText(const std::string& text) {
  std::string flat;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A "\r\n" pair becomes one bar: the '\r' is skipped and its '\n' writes " | ", so
    // "Bad\r\nthing" gives "Bad | thing". A lone '\r' or '\n' also gives a bar.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    flat += text[i] == '\n' || text[i] == '\r' ? std::string(" | ") : std::string(1, text[i]);
  }
  return flat;
}

bool IsStopMessage(const std::string& text) {
  // The two "not found" stops must follow a "\r\n", so this only works on the unflattened text.
  return endsWith(text, "\r\nAddress not found.") || endsWith(text, "\r\nSource file not found.") ||
         text.rfind("Source not found at 0x", 0) == 0 ||
         (text.rfind("Step over stopped after ", 0) == 0 && endsWith(text, " steps."));
}

PromptAnswer ConsolePrompts::answer(const std::string& text, PromptButtons buttons) const {
  // An Ok box is answered Ok in every flavour; an instance built with a prefix (asks_ false)
  // cancels every question.
  if (buttons == PromptButtons::Ok) return PromptAnswer::Ok;
  if (!asks_) return PromptAnswer::Cancel;
  bool yes;
  switch (answers_) {
    case QuestionAnswers::Yes: yes = true; break;
    case QuestionAnswers::No: yes = false; break;
    default:
      // Reset only when asked to; download whenever the session offers it; a
      // script that changes the past means to.
      yes = text.find("Download hexafile or not?") != std::string::npos ||
            text.find("Changing the past discards") != std::string::npos;
      break;
  }
  // The yes/no choice is mapped onto the box's buttons: OkCancel gives Ok or Cancel, YesNo and
  // YesNoCancel give Yes or No, so Cancel is never picked for those.
  if (buttons == PromptButtons::OkCancel) return yes ? PromptAnswer::Ok : PromptAnswer::Cancel;
  return yes ? PromptAnswer::Yes : PromptAnswer::No;
}

PromptAnswer ConsolePrompts::message(const std::string& caption, const std::string& text,
                                     PromptIcon, PromptButtons buttons) {
  Shown shown{caption, breaks_ == Breaks::Kept ? withoutCarriageReturns(text) : FlatMessageText(text),
              {}};
  lastMessage = shown.text;
  const PromptAnswer given = answer(text, buttons);
  // Only an Ok box can set `failed`; questions never do, and nothing here clears it.
  if (buttons == PromptButtons::Ok) {
    if (!IsStopMessage(text)) failed = true;
  } else if (asks_) {
    // Indexed by PromptAnswer's order Ok, Cancel, Yes, No.
    static const char* const names[] = {"Ok", "Cancel", "Yes", "No"};
    shown.answer = std::string(" -> ") + names[static_cast<int>(given)];
  }
  out_ << prefix_ << shown.line() << "\n";
  if (onShown) onShown(shown);
  return given;
}

}  // namespace tarvik
