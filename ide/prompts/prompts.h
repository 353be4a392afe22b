// Everything the IDE asks of the user or of the desktop goes through Prompts:
// message, input, file, colour and font dialogs, the beep, program starts and
// help. Windows take a Prompts& so that tests can answer from a script.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvik {

enum class PromptIcon { None, Information, Warning, Error, Question };
enum class PromptButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class PromptAnswer { Ok, Cancel, Yes, No };

// The answer to a box with buttons of its own beside the standard ones.
struct PromptChoice {
  PromptAnswer answer = PromptAnswer::Cancel;  // the standard button, when no own button was clicked
  int button = -1;                             // the index of the own button clicked, -1 for none
};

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
  // A message box with `buttons` and, beside them, buttons of its own with the
  // captions `own`. A program that cannot show those asks the standard
  // question alone.
  virtual PromptChoice choose(const std::string& caption, const std::string& text, PromptIcon icon,
                              PromptButtons buttons, const std::vector<std::string>& own) {
    (void)own;
    return {message(caption, text, icon, buttons), -1};
  }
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

  // The window that owns the prompts raised meanwhile, null for the default
  // parent. A stay-on-top window must own its boxes and file dialogs, or they
  // open behind it and the window looks frozen. The handle is opaque here; the
  // Qt prompts take it as the QWidget* it is.
  const void* owner() const { return owner_; }
  // Makes `window` the owner for its lifetime; scopes nest (a status window
  // over a programming dialog, a dialog over a view window).
  class OwnerScope {
   public:
    OwnerScope(Prompts& prompts, const void* window) : p_(prompts), kept_(prompts.owner_) {
      p_.owner_ = window;
    }
    ~OwnerScope() { p_.owner_ = kept_; }
    OwnerScope(const OwnerScope&) = delete;
    OwnerScope& operator=(const OwnerScope&) = delete;

   private:
    Prompts& p_;
    const void* kept_;
  };

 private:
  const void* owner_ = nullptr;
};

// A program without windows: nothing can be asked or chosen, nothing is
// started. Only the message boxes are left to the program to show its way.
class WindowlessPrompts : public Prompts {
 public:
  std::optional<std::string> input(const std::string&, const std::string&,
                                   const std::string&) override {
    return std::nullopt;
  }
  std::optional<std::string> openFile(const std::string&, const std::string&, const std::string&,
                                      const std::string&) override {
    return std::nullopt;
  }
  std::optional<std::string> saveFile(const std::string&, const std::string&, const std::string&,
                                      const std::string&) override {
    return std::nullopt;
  }
  std::optional<std::uint32_t> color(const std::string&, std::uint32_t) override {
    return std::nullopt;
  }
  std::optional<FontChoice> font(const std::string&, const FontChoice&, bool) override {
    return std::nullopt;
  }
  void beep() override {}
  bool startProgram(const std::string&, const std::vector<std::string>&,
                    std::string* error) override {
    if (error) *error = "this program starts no programs";
    return false;
  }
  bool openDocument(const std::string&, std::string* error) override {
    if (error) *error = "this program opens no documents";
    return false;
  }
  void help(int) override {}
};

// Splits a user-typed command line into program and arguments: blanks separate
// words, double quotes group them; no shell ever sees the text.
std::vector<std::string> SplitCommandLine(const std::string& line);


}  // namespace tarvik
