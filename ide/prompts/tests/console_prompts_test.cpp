#include "ide/prompts/console_prompts.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <vector>

namespace tarvik {
namespace {

// Each flavour prints one line per box and answers as it says; korrun's script
// reads both the line and the answer, so both are pinned here.
TEST(ConsolePrompts, PrintsOneLinePerBoxAndAnswersAsConfigured) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<ConsolePrompts>(std::ostream&)> make;
    std::string caption, text;
    PromptButtons buttons;
    std::string line;
    PromptAnswer answer;
  };
  const auto script = [](QuestionAnswers a) {
    return [a](std::ostream& o) { return std::make_unique<ConsolePrompts>(o, a); };
  };
  const auto own = [](std::ostream& o) { return std::make_unique<ConsolePrompts>(o, "korrun: "); };
  const auto kept = [](std::ostream& o) {
    return std::make_unique<ConsolePrompts>(o, "", ConsolePrompts::Breaks::Kept);
  };
  const std::vector<Case> cases = {
      {"ok box", script(QuestionAnswers::ByQuestion), "Error", "Bad\r\nthing", PromptButtons::Ok,
       "message: Error: Bad | thing\n", PromptAnswer::Ok},
      {"download offered", script(QuestionAnswers::ByQuestion), "Tarvik",
       "Changed.\r\nDownload hexafile or not?", PromptButtons::YesNo,
       "message: Tarvik: Changed. | Download hexafile or not? -> Yes\n", PromptAnswer::Yes},
      {"reset offered", script(QuestionAnswers::ByQuestion), "Tarvik", "Do you want Reset?",
       PromptButtons::YesNo, "message: Tarvik: Do you want Reset? -> No\n", PromptAnswer::No},
      {"--yes on ok/cancel", script(QuestionAnswers::Yes), "Q", "Go on?", PromptButtons::OkCancel,
       "message: Q: Go on? -> Ok\n", PromptAnswer::Ok},
      {"--no on yes/no/cancel", script(QuestionAnswers::No), "Q", "Save?",
       PromptButtons::YesNoCancel, "message: Q: Save? -> No\n", PromptAnswer::No},
      {"own messages ask nothing", own, "Tarvik", "Really?\nSure?", PromptButtons::YesNo,
       "korrun: Tarvik: Really? | Sure?\n", PromptAnswer::Cancel},
      {"lines kept", kept, "Note", "one\r\ntwo", PromptButtons::Ok, "Note: one\ntwo\n",
       PromptAnswer::Ok},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    auto prompts = c.make(out);
    EXPECT_EQ(prompts->message(c.caption, c.text, PromptIcon::Error, c.buttons), c.answer) << c.name;
    EXPECT_EQ(out.str(), c.line) << c.name;
  }
}

// A stop message ends a command normally; any other Ok box fails it, a
// question does not. The last text and the hook see what was printed.
TEST(ConsolePrompts, MarksFailuresButNotStopsOrQuestions) {
  std::ostringstream out;
  ConsolePrompts prompts(out, QuestionAnswers::ByQuestion);
  std::vector<std::string> lines;
  prompts.onShown = [&](const ConsolePrompts::Shown& s) { lines.push_back(s.line()); };
  prompts.message("Tarvik", "Stopped at 0100\r\nSource file not found.", PromptIcon::Information,
                  PromptButtons::Ok);
  prompts.message("Tarvik", "Do you want Reset?", PromptIcon::Question, PromptButtons::YesNo);
  EXPECT_FALSE(prompts.failed);
  EXPECT_EQ(prompts.lastMessage, "Do you want Reset?");
  prompts.message("Error", "Comm error", PromptIcon::Error, PromptButtons::Ok);
  EXPECT_TRUE(prompts.failed);
  EXPECT_EQ(lines, (std::vector<std::string>{"Tarvik: Stopped at 0100 | Source file not found.",
                                             "Tarvik: Do you want Reset? -> No",
                                             "Error: Comm error"}));
}

// korprog answers a dialog's file choice with the command's file: once, so
// a second dialog of the same operation is cancelled, not given it again.
TEST(ConsolePrompts, AnswersEachFileDialogOnce) {
  std::ostringstream out;
  ConsolePrompts prompts(out, "korprog: ");
  EXPECT_EQ(prompts.openFile("Open", "", "", ""), std::nullopt);
  prompts.openAnswer = "a.hex";
  prompts.saveAnswer = "b.hex";
  EXPECT_EQ(prompts.saveFile("Save", "", "", ""), "b.hex");
  EXPECT_EQ(prompts.openFile("Open", "", "", ""), "a.hex");
  EXPECT_EQ(prompts.openFile("Open", "", "", ""), std::nullopt);
  EXPECT_EQ(prompts.saveFile("Save", "", "", ""), std::nullopt);
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace tarvik
