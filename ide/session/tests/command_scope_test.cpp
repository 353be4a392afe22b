/*
 * Checks UiCommandScope against a fake host that records the active flag, menu enabling, busy
 * cursor and status text. A scope that enters takes all four over and gives them back when it
 * ends, whether by a normal exit or by an exception. A scope opened while another command is
 * active enters nothing and restores nothing.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "ide/session/command_scope.h"

namespace tarvik {
namespace {

struct FakeHost : CommandScopeHost {
  bool active = false, menus = true, busy = false;
  std::string status = "Ready";
  std::vector<std::string> log;
  bool commandActive() const override { return active; }
  void setCommandActive(bool on) override { active = on; }
  void setCommandMenusEnabled(bool on) override { menus = on; }
  void setBusyCursor(bool on) override { busy = on; }
  std::string statusText() const override { return status; }
  void setStatusText(const std::string& t) override { status = t; log.push_back(t); }
};

TEST(UiCommandScope, RestoresOnNormalExitAndOnException) {
  // Both passes make the same checks; the throwing pass proves the restore also runs while the
  // stack unwinds.
  for (bool throwIt : {false, true}) {
    FakeHost h;
    try {
      UiCommandScope s(h, "Please wait");
      EXPECT_TRUE(s.entered());
      EXPECT_TRUE(h.active);
      EXPECT_FALSE(h.menus);
      EXPECT_TRUE(h.busy);
      EXPECT_EQ(h.status, "Please wait");
      if (throwIt) throw std::runtime_error("link broke");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(h.active);
    EXPECT_TRUE(h.menus);
    EXPECT_FALSE(h.busy);
    EXPECT_EQ(h.status, "Ready");
  }
}

TEST(UiCommandScope, SecondCommandDoesNotEnterNorRestore) {
  FakeHost h;
  // The outer scope enters because a fresh FakeHost starts inactive, so the inner one finds a
  // command already running.
  UiCommandScope outer(h, "Outer");
  {
    UiCommandScope inner(h, "Inner");
    EXPECT_FALSE(inner.entered());
  }
  // The inner scope must not have ended the outer command.
  EXPECT_TRUE(h.active);
  EXPECT_EQ(h.status, "Outer");
}

}  // namespace
}  // namespace tarvik
