// Going back in time: the simulated emulator's history moves the target, and
// the session then shows the stop as after a step (the views read the past
// state through the link as they read the present one).
#include "ide/session/debugger.h"
#include "ide/session/history_tap.h"
#include "ide/session/run_control_text.h"
#include "ide/session/signal_recording.h"

namespace tarvik {

using run_text::hex4;

namespace {

std::shared_ptr<HistoryTap>& TapSlot() {
  static std::shared_ptr<HistoryTap> tap;
  return tap;
}

Outcome Unmoved(const std::string& why) { return Outcome::Refused(why); }

}  // namespace

void SetHistoryTap(std::shared_ptr<HistoryTap> tap) { TapSlot() = std::move(tap); }
std::shared_ptr<HistoryTap> CurrentHistoryTap() { return TapSlot(); }

namespace {

// The history the commands move in, or the reason there is none.
std::shared_ptr<HistoryTap> UsableHistory(const DebugSession& session, std::string* why) {
  const std::shared_ptr<HistoryTap> tap = CurrentHistoryTap();
  if (!tap || !tap->enabled()) {
    *why = "needs the simulated emulator with its history on";
    return nullptr;
  }
  if (!session.debugActive || session.debugState() != DebugState::Halted) {
    *why = "the target must be halted";
    return nullptr;
  }
  return tap;
}

}  // namespace

Outcome Debugger::StepBack(std::uint64_t n) {
  return telling([&]() -> Outcome {
    if (auto refused = precheck()) return *refused;
    std::string why;
    const auto tap = UsableHistory(session_, &why);
    if (!tap) return Unmoved(why);
    const auto at = tap->stepBack(n);
    if (!at) return Unmoved("already at the earliest recorded point");
    const int pc = static_cast<int>(at->pc);
    const int code = UpdateAfterStop(pc, kAfterStep);
    return stoppedAt(stopPC_, StopCause::Step, code, hex4(pc));
  });
}

Outcome Debugger::RunBack() {
  return telling([&]() -> Outcome {
    if (auto refused = precheck()) return *refused;
    std::string why;
    const auto tap = UsableHistory(session_, &why);
    if (!tap) return Unmoved(why);
    bool found = false;
    const auto at = tap->runBack(&found);
    if (!at) return Unmoved("already at the earliest recorded point");
    const int pc = static_cast<int>(at->pc);
    const int code = UpdateAfterStop(pc, kAfterStep);
    return stoppedAt(stopPC_, found ? StopCause::Breakpoint : StopCause::Step, code, hex4(pc));
  });
}

Outcome Debugger::LastWrite(const std::string& what) {
  return telling([&]() -> Outcome {
    if (auto refused = precheck()) return *refused;
    std::string why;
    const auto tap = UsableHistory(session_, &why);
    if (!tap) return Unmoved(why);
    const auto place = ResolveSignal(what, info_.IsLoaded() ? &info_ : nullptr, device, startup.family == "KOR4", &why);
    if (!place) return Unmoved(why);
    const auto at = tap->lastWrite(place->page, place->address, place->bits, place->bit, &why);
    if (!at) return Unmoved(why);
    const int pc = static_cast<int>(at->pc);
    const int code = UpdateAfterStop(pc, kAfterStep);
    return stoppedAt(stopPC_, StopCause::Step, code, hex4(pc));
  });
}

}  // namespace tarvik
