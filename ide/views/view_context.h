// What every debug view reads and writes through: the link, the session's
// flags and values, the debug information, the device description and the
// project. The views hold a reference to one context that outlives them.
#pragma once

#include <cstdint>
#include <string>

#include "ide/debuginfo/debug_info.h"
#include "ide/link/emulator_link.h"
#include "ide/link/registers/register_model.h"
#include "ide/session/debug_state.h"
#include "ide/workspace/project.h"
#include "ide/prompts/prompts.h"

namespace tarvik {

// The eight dockable views, in the order of their desktop keys.
enum class ViewKind : int {
  Watch = 0,
  Working = 1,
  System = 2,
  Control = 3,
  Stack = 4,
  Memory = 5,
  Disasm = 6,
  History = 7,
};
inline constexpr int kViewKinds = 8;

struct ViewContext {
  EmulatorLink& link;
  DebugSession& session;
  DebugInfo& info;
  Prompts& prompts;
  RegisterModel* device = nullptr;     // null: no device description
  ProjectSettings* project = nullptr;  // null: no project open
  // "KOR8" or "KOR4": how registers are read (RegisterAccess).
  std::string family = "KOR8";

  int model() const { return link.model(); }
  bool wide() const { return Capabilities(link.model()).wideAddresses; }  // 5-digit program addresses
  std::string applicationTitle() const { return link.applicationTitle(); }
};

// One dockable view's model. The view set calls it while the view is open;
// the window over it only draws its rows and forwards the user's actions.
class DebugViewModel {
 public:
  virtual ~DebugViewModel() = default;
  virtual ViewKind kind() const = 0;
  // The window was opened (or shown again): the model empties what it must
  // and fills its fixed parts (register names). No exchange here.
  virtual void Opened() {}
  // The View menu item was used while the window is open: by default as
  // Opened. A view that keeps what the user chose overrides it.
  virtual void Reopened() { Opened(); }
  // Reads the view's values after a stop, or when it opens during a session
  // (reason kAfterSetPC then). False when an exchange failed: the refresh
  // of the views stops there. Called with the link's commandActive set.
  virtual bool Refresh(std::uint32_t pc, int reason) = 0;
  // The session ended: the list empties.
  virtual void Clear() = 0;
};

// What the link said to a view's exchanges. A view shows its own texts for a
// read that failed ("xx", the value it had, its message box) and goes on;
// the status of the first exchange that failed since its last refresh or
// action began is kept here, for the caller to read why (no answer, the
// emulator gone, ...).
class LinkStatusKeeper {
 public:
  // Ok while every exchange of the last refresh or action worked.
  const Status& linkStatus() const { return linkStatus_; }

 protected:
  // A refresh or an action begins: nothing has failed yet.
  void beginExchanges() { linkStatus_ = Status::Ok(); }
  // An exchange's status: kept when it is the first failure; true when ok.
  bool track(const Status& status) {
    if (!status.ok() && linkStatus_.ok()) linkStatus_ = status;
    return status.ok();
  }

 private:
  Status linkStatus_;
};

// Register reads of the views: the link only reports a failure, the user is
// told here; the result carries the link's status.
inline Result<int> ReadRegisterTold(ViewContext& ctx, std::uint8_t page, std::uint16_t reg) {
  Result<int> v = ctx.link.ReadRegister(page, reg);
  if (!v) ctx.prompts.message(ctx.applicationTitle(), "Register read error...", PromptIcon::Error);
  return v;
}
inline Result<int> ReadRegisterValueTold(ViewContext& ctx, std::uint16_t reg, std::uint8_t page) {
  Result<int> v = ctx.link.ReadRegisterValue(reg, page);
  if (!v) ctx.prompts.message(ctx.applicationTitle(), "Single register read error...", PromptIcon::Error);
  return v;
}
// The same as a number, -1 after a failed read, for callers outside the views
// that keep no status.
inline int ReadRegisterTelling(ViewContext& ctx, std::uint8_t page, std::uint16_t reg) {
  return ReadRegisterTold(ctx, page, reg).value_or(-1);
}

}  // namespace tarvik
