// The message boxes of a console program, one line each on a stream:
// "<prefix><caption>: <text>" with the box's line breaks as " | ", a question
// followed by the answer given (" -> Yes"). korrun prints its session's boxes
// this way ("message: ..." on standard output) and its own on standard error
// ("korrun: ..."); korprog and the benchmarks print theirs the same way.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "ide/prompts/prompts.h"

namespace tarvik {

// The text of a message box on one line: every line break as " | ".
std::string FlatMessageText(const std::string& text);

// True for the messages that report where a command stopped (the stop
// messages, and the end of a Step Over that gave up): they end a command
// normally.
bool IsStopMessage(const std::string& text);

// How questions are answered: all Yes, all No, or by question (No to the
// reset offered in a low-power mode, Yes to downloading again and to changing
// the past, No to the rest).
enum class QuestionAnswers { ByQuestion, Yes, No };

class ConsolePrompts : public WindowlessPrompts {
 public:
  // A box as it was printed: the caption, its text on one line, and the
  // answer given to a question (" -> Yes"; empty for an Ok box or when no
  // answer is printed).
  struct Shown {
    std::string caption, text, answer;
    std::string line() const { return caption + ": " + text + answer; }
  };
  enum class Breaks { AsBars, Kept };

  // A session's boxes as korrun's script prints them: "message: " lines, the
  // questions answered as `answers` says and the answer printed.
  ConsolePrompts(std::ostream& out, QuestionAnswers answers)
      : out_(out), prefix_("message: "), answers_(answers), asks_(true) {}
  // A program's own messages behind `prefix` ("korrun: "): nothing is asked,
  // an Ok box answers Ok and any other Cancel. Kept: the text's own line
  // breaks (carriage returns dropped) instead of " | ".
  ConsolePrompts(std::ostream& out, std::string prefix, Breaks breaks = Breaks::AsBars)
      : out_(out), prefix_(std::move(prefix)), breaks_(breaks) {}

  PromptAnswer message(const std::string& caption, const std::string& text, PromptIcon icon,
                       PromptButtons buttons) override;
  // A file dialog is answered once with the path set here (korprog names the
  // file of the command under way), then cancelled as no one can choose.
  std::optional<std::string> openFile(const std::string&, const std::string&, const std::string&,
                                      const std::string&) override {
    return std::exchange(openAnswer, std::nullopt);
  }
  std::optional<std::string> saveFile(const std::string&, const std::string&, const std::string&,
                                      const std::string&) override {
    return std::exchange(saveAnswer, std::nullopt);
  }

  // Set by an Ok box that is not a stop message (an error, a warning, a
  // notice); whoever runs a command clears it before.
  bool failed = false;
  // The text of the last message box, as printed.
  std::string lastMessage;
  // Told of every box once it is printed.
  std::function<void(const Shown&)> onShown;
  // The next open and save dialog's answer; empty: the dialog is cancelled.
  std::optional<std::string> openAnswer, saveAnswer;

 private:
  PromptAnswer answer(const std::string& text, PromptButtons buttons) const;

  std::ostream& out_;
  std::string prefix_;
  QuestionAnswers answers_ = QuestionAnswers::No;
  bool asks_ = false;  // questions are answered and the answer printed
  Breaks breaks_ = Breaks::AsBars;
};

}  // namespace tarvik
