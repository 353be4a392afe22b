// RAII frame of a user command that talks to the emulator: the busy flag, the
// wait cursor, the locked menus and the status text are set on entry and put
// back on every exit path, exceptions included.
#pragma once

#include <string>

namespace tarvik {

class CommandScopeHost {
 public:
  virtual ~CommandScopeHost() = default;
  virtual bool commandActive() const = 0;
  virtual void setCommandActive(bool on) = 0;
  virtual void setCommandMenusEnabled(bool on) = 0;
  virtual void setBusyCursor(bool on) = 0;
  virtual std::string statusText() const = 0;
  virtual void setStatusText(const std::string& text) = 0;
};

class UiCommandScope {
 public:
  // Does nothing (entered() false) when another command is already active.
  UiCommandScope(CommandScopeHost& host, const std::string& status)
      : host_(host), entered_(!host.commandActive()) {
    if (!entered_) return;
    savedStatus_ = host_.statusText();
    host_.setCommandActive(true);
    host_.setCommandMenusEnabled(false);
    host_.setBusyCursor(true);
    if (!status.empty()) host_.setStatusText(status);
  }
  ~UiCommandScope() {
    if (!entered_) return;
    host_.setStatusText(savedStatus_);
    host_.setBusyCursor(false);
    host_.setCommandMenusEnabled(true);
    host_.setCommandActive(false);
  }
  bool entered() const { return entered_; }
  UiCommandScope(const UiCommandScope&) = delete;
  UiCommandScope& operator=(const UiCommandScope&) = delete;

 private:
  CommandScopeHost& host_;
  bool entered_;
  std::string savedStatus_;
};

}  // namespace tarvik
