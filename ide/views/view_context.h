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

// Register reads of the views: the link only reports a failure, the user is told
// here (-1 then).
inline int ReadRegisterTelling(ViewContext& ctx, std::uint8_t page, std::uint16_t reg) {
  const Result<int> v = ctx.link.ReadRegister(page, reg);
  if (!v) ctx.prompts.message(ctx.applicationTitle(), "Register read error...", PromptIcon::Error);
  return v.value_or(-1);
}
inline int ReadRegisterValueTelling(ViewContext& ctx, std::uint16_t reg, std::uint8_t page) {
  const Result<int> v = ctx.link.ReadRegisterValue(reg, page);
  if (!v) ctx.prompts.message(ctx.applicationTitle(), "Single register read error...", PromptIcon::Error);
  return v.value_or(-1);
}

}  // namespace tarvik
