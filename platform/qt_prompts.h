// Prompts shown with Qt dialogs.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include "platform/help_window.h"
#include "ide/prompts/prompts.h"

namespace tarvik {

class QtPrompts : public Prompts {
 public:
  // parent: the window dialogs are centred on (may change later with setParent).
  QtPrompts(QWidget* parent, std::string helpDir);
  // Help goes with the program: its window never keeps the program running.
  ~QtPrompts() override;
  void setParent(QWidget* parent) { parent_ = parent; }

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
  HelpWindow* helpWindow() const { return helpWindow_; }

 private:
  // The owner window when one is named, else the modal window on top, else
  // the parent.
  QWidget* dialogParent() const;
  QPointer<QWidget> parent_;
  std::string helpDir_;
  QPointer<HelpWindow> helpWindow_;
};

// The width a dialog needs to show the whole of this title in its title bar.
int TitleRoom(const QString& title);

// "Project File(*.pjt)|*.pjt|All(*.*)|*.*" -> "Project File(*.pjt) (*.pjt);;All(*.*) (*.*)".
QString ToQtFilter(const std::string& filter);

}  // namespace tarvik
