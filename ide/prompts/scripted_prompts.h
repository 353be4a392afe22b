// The scripted prompts of the tests: answers from a queue, records every call
// and reports any prompt it was not told to expect.
#pragma once

#include <deque>
#include <functional>

#include "ide/prompts/prompts.h"

namespace tarvik {

// Tests: answers from a queue, records every call, and reports any prompt that
// was not expected (wrong kind or empty queue) through onFailure.
class ScriptedPrompts : public Prompts {
 public:
  enum class Kind { Message, Input, OpenFile, SaveFile, Color, Font, Beep, Start, Document, Help };
  struct Call {
    Kind kind = Kind::Message;
    std::string caption;  // caption, title or program
    std::string text;     // text, label, filter, first argument or starting colour
    PromptIcon icon = PromptIcon::None;
    PromptButtons buttons = PromptButtons::Ok;
    std::vector<std::string> own;  // a box's own buttons (choose)
    int context = 0;
    const void* owner = nullptr;  // the owner window when the prompt was raised
  };
  struct Answer {
    Kind kind = Kind::Message;
    PromptAnswer answer = PromptAnswer::Ok;
    int button = -1;  // a box's own button clicked (choose)
    std::optional<std::string> text;
    std::optional<std::uint32_t> color;
    std::optional<FontChoice> font;
    bool ok = true;  // startProgram / openDocument result
  };

  // Queue helpers.
  ScriptedPrompts& expectMessage(PromptAnswer a = PromptAnswer::Ok);
  // A box with buttons of its own (choose): the own button with this index is clicked.
  ScriptedPrompts& expectOwnButton(int index);
  ScriptedPrompts& expectInput(std::optional<std::string> text);
  ScriptedPrompts& expectOpenFile(std::optional<std::string> path);
  ScriptedPrompts& expectSaveFile(std::optional<std::string> path);
  ScriptedPrompts& expectColor(std::optional<std::uint32_t> c);
  ScriptedPrompts& expectFont(std::optional<FontChoice> f);
  ScriptedPrompts& expectBeep();
  ScriptedPrompts& expectStart(bool ok = true);
  ScriptedPrompts& expectDocument(bool ok = true);
  ScriptedPrompts& expectHelp();

  PromptAnswer message(const std::string& caption, const std::string& text, PromptIcon icon,
                       PromptButtons buttons) override;
  PromptChoice choose(const std::string& caption, const std::string& text, PromptIcon icon,
                      PromptButtons buttons, const std::vector<std::string>& own) override;
  std::optional<std::string> input(const std::string& caption, const std::string& label,
                                   const std::string& initial) override;
  std::optional<std::string> openFile(const std::string& title, const std::string& filter,
                                      const std::string& dir, const std::string& fileName) override;
  std::optional<std::string> saveFile(const std::string& title, const std::string& filter,
                                      const std::string& dir, const std::string& fileName) override;
  std::optional<std::uint32_t> color(const std::string& caption, std::uint32_t initial) override;
  std::optional<FontChoice> font(const std::string& caption, const FontChoice& initial,
                                 bool fixedPitchOnly) override;
  void beep() override;
  bool startProgram(const std::string& program, const std::vector<std::string>& args,
                    std::string* error) override;
  bool openDocument(const std::string& path, std::string* error) override;
  void help(int context) override;

  bool allAnswered() const { return queue_.empty(); }
  std::vector<Call> calls;
  std::vector<std::string> failures;
  std::function<void(const std::string&)> onFailure;

 private:
  std::optional<Answer> take(Kind kind, const Call& call);
  std::deque<Answer> queue_;
};

const char* PromptKindName(ScriptedPrompts::Kind kind);

// Keeps every message box and answers Ok (tests that only read what was shown).
class RecordingPrompts : public WindowlessPrompts {
 public:
  struct Message {
    std::string caption, text;
    PromptIcon icon;
  };
  PromptAnswer message(const std::string& caption, const std::string& text, PromptIcon icon,
                       PromptButtons buttons) override {
    messages.push_back({caption, text, icon});
    return buttons == PromptButtons::Ok ? PromptAnswer::Ok : PromptAnswer::Cancel;
  }
  std::vector<Message> messages;
};

}  // namespace tarvik
