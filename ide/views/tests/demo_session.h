// Test support: a debug session on the demo project on the simulated emulator
// ("SIM"), with a host that hands every refresh and clear of the views to the
// models under test.
#pragma once

#include <vector>

#include "ide/session/tests/demo_fixture.h"
#include "ide/views/view_context.h"

namespace tarvik::test {

class ViewsHost : public ScriptedHost {
 public:
  std::vector<DebugViewModel*> views;
  bool refreshViews(std::uint32_t pc, int reason) override {
    ScriptedHost::refreshViews(pc, reason);
    for (DebugViewModel* v : views)
      if (!v->Refresh(pc, reason)) return false;
    return true;
  }
  void clearViews() override {
    ScriptedHost::clearViews();
    for (DebugViewModel* v : views) v->Clear();
  }
};

class DemoSession : public DemoSessionTest<ViewsHost> {
 protected:
  // The emulator's trace write position, read as the views read it.
  int writePosition() {
    link.setCommandActive(true);
    const int p = link.ReadHistoryPointer().value_or(-1);
    link.setCommandActive(false);
    return p < 0 ? p : p & 0x7FFF;
  }

  ViewContext ctx{link, session, info, host.scripted, &device, &project};
};

}  // namespace tarvik::test
