#include "ide/prompts/told.h"

namespace tarvik {

PromptAnswer TellingPrompts::message(const std::string& caption, const std::string& text,
                                     PromptIcon icon, PromptButtons buttons) {
  // Listed before it is shown: a box that starts a nested command (a question
  // whose Yes rebuilds) comes before what that command tells.
  const std::size_t at = sink_.size();
  sink_.push_back({caption, text, icon, buttons, PromptAnswer::Ok});
  const PromptAnswer a = target_().message(caption, text, icon, buttons);
  if (at < sink_.size()) sink_[at].answer = a;
  return a;
}

PromptChoice TellingPrompts::choose(const std::string& caption, const std::string& text,
                                    PromptIcon icon, PromptButtons buttons,
                                    const std::vector<std::string>& own) {
  const std::size_t at = sink_.size();
  sink_.push_back({caption, text, icon, buttons, PromptAnswer::Cancel});
  const PromptChoice c = target_().choose(caption, text, icon, buttons, own);
  if (at < sink_.size()) sink_[at].answer = c.answer;
  return c;
}

}  // namespace tarvik
