// Test support: a recording host that hands the session's view hooks to the
// views' Qt windows.
#pragma once

#include "ide/session/testing/scripted_host.h"
#include "ide/views/windows/view_windows.h"

namespace tarvik::test {

class WindowsHost : public ScriptedHost {
 public:
  DebugViewsQt* views = nullptr;
  bool setupRegisterBar() override { return views ? views->setupRegisterBar() : true; }
  bool refreshRegisterBar() override { return views ? views->refreshRegisterBar() : true; }
  bool refreshViews(std::uint32_t pc, int reason) override {
    ScriptedHost::refreshViews(pc, reason);
    return views ? views->refreshViews(pc, reason) : true;
  }
  void clearViews() override {
    if (views) views->clearViews();
  }
  void reopenViews() override {
    if (views) views->reopenViews();
  }
};

}  // namespace tarvik::test
