// Everything the IDE asks of the user or of the desktop goes through Prompts:
// message, input, file, colour and font dialogs, the beep, program starts and
// help. Windows take a Prompts& so that tests can answer from a script.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarvik {

enum class PromptIcon { None, Information, Warning, Error, Question };
enum class PromptButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class PromptAnswer { Ok, Cancel, Yes, No };

struct FontChoice {
  std::string family;
  int pointSize = 10;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strikeOut = false;
};

class Prompts {
 public:
  virtual ~Prompts() = default;
  virtual PromptAnswer message(const std::string& caption, const std::string& text,
                               PromptIcon icon, PromptButtons buttons = PromptButtons::Ok) = 0;
  virtual std::optional<std::string> input(const std::string& caption, const std::string& label,
                                           const std::string& initial) = 0;
  // filter in the stored form "Project File(*.pjt)|*.pjt|All(*.*)|*.*".
  virtual std::optional<std::string> openFile(const std::string& title, const std::string& filter,
                                              const std::string& dir,
                                              const std::string& fileName) = 0;
  virtual std::optional<std::string> saveFile(const std::string& title, const std::string& filter,
                                              const std::string& dir,
                                              const std::string& fileName) = 0;
  // Colours are 0x00BBGGRR.
  virtual std::optional<std::uint32_t> color(const std::string& caption,
                                             std::uint32_t initial) = 0;
  virtual std::optional<FontChoice> font(const std::string& caption, const FontChoice& initial,
                                         bool fixedPitchOnly) = 0;
  virtual void beep() = 0;
  // Starts a program detached; false with *error when it could not start.
  virtual bool startProgram(const std::string& program, const std::vector<std::string>& args,
                            std::string* error) = 0;
  // Opens a document with the desktop's handler.
  virtual bool openDocument(const std::string& path, std::string* error) = 0;
  // Shows a help context of the installation's help pages.
  virtual void help(int context) = 0;
};

// Splits a user-typed command line into program and arguments: blanks separate
// words, double quotes group them; no shell ever sees the text.
std::vector<std::string> SplitCommandLine(const std::string& line);

// Tests: answers from a queue, records every call, and reports any prompt that
// was not expected (wrong kind or empty queue) through onFailure.
class ScriptedPrompts : public Prompts {
 public:
  enum class Kind { Message, Input, OpenFile, SaveFile, Color, Font, Beep, Start, Document, Help };
  struct Call {
    Kind kind = Kind::Message;
    std::string caption;  // caption, title or program
    std::string text;     // text, label, filter or first argument
    PromptIcon icon = PromptIcon::None;
    PromptButtons buttons = PromptButtons::Ok;
    int context = 0;
  };
  struct Answer {
    Kind kind = Kind::Message;
    PromptAnswer answer = PromptAnswer::Ok;
    std::optional<std::string> text;
    std::optional<std::uint32_t> color;
    std::optional<FontChoice> font;
    bool ok = true;  // startProgram / openDocument result
  };

  // Queue helpers.
  ScriptedPrompts& expectMessage(PromptAnswer a = PromptAnswer::Ok);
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

}  // namespace tarvik
