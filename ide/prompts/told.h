// What a command told the user: the message boxes it showed, in order, with
// the answers they got. A front end decides from this list, carried in the
// command's result, rather than from what its own prompts remember.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ide/prompts/prompts.h"

namespace tarvik {

struct Told {
  std::string caption, text;  // as given to the box (line breaks "\r\n")
  PromptIcon icon = PromptIcon::None;
  PromptButtons buttons = PromptButtons::Ok;
  PromptAnswer answer = PromptAnswer::Ok;
};

// Passes every prompt on to the Prompts `target` returns at the time and
// appends each message box shown to `sink`. Owner scopes belong on the target:
// this one only forwards.
class TellingPrompts : public Prompts {
 public:
  TellingPrompts(std::function<Prompts&()> target, std::vector<Told>& sink)
      : target_(std::move(target)), sink_(sink) {}

  PromptAnswer message(const std::string& caption, const std::string& text, PromptIcon icon,
                       PromptButtons buttons = PromptButtons::Ok) override;
  PromptChoice choose(const std::string& caption, const std::string& text, PromptIcon icon,
                      PromptButtons buttons, const std::vector<std::string>& own) override;
  std::optional<std::string> input(const std::string& caption, const std::string& label,
                                   const std::string& initial) override {
    return target_().input(caption, label, initial);
  }
  std::optional<std::string> openFile(const std::string& title, const std::string& filter,
                                      const std::string& dir, const std::string& fileName) override {
    return target_().openFile(title, filter, dir, fileName);
  }
  std::optional<std::string> saveFile(const std::string& title, const std::string& filter,
                                      const std::string& dir, const std::string& fileName) override {
    return target_().saveFile(title, filter, dir, fileName);
  }
  std::optional<std::uint32_t> color(const std::string& caption, std::uint32_t initial) override {
    return target_().color(caption, initial);
  }
  std::optional<FontChoice> font(const std::string& caption, const FontChoice& initial,
                                 bool fixedPitchOnly) override {
    return target_().font(caption, initial, fixedPitchOnly);
  }
  void beep() override { target_().beep(); }
  bool startProgram(const std::string& program, const std::vector<std::string>& args,
                    std::string* error) override {
    return target_().startProgram(program, args, error);
  }
  bool openDocument(const std::string& path, std::string* error) override {
    return target_().openDocument(path, error);
  }
  void help(int context) override { target_().help(context); }

 private:
  std::function<Prompts&()> target_;
  std::vector<Told>& sink_;
};

}  // namespace tarvik
