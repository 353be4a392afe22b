// Going back in time: the simulated emulator's history moves the target, and
// the session then shows the stop as after a step (the views read the past
// state through the link as they read the present one).
#include <algorithm>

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
    return stopInPast(at->pc, StopCause::Step);
  });
}

Outcome Debugger::StepBackOver() {
  return telling([&]() -> Outcome {
    if (auto refused = precheck()) return *refused;
    std::string why;
    const auto tap = UsableHistory(session_, &why);
    if (!tap) return Unmoved(why);
    auto at = tap->stepBackOver();
    if (!at) return Unmoved("already at the earliest recorded point");
    // As Step Over walks through code without source to the next line, the
    // way back walks to the previous one.
    const std::uint64_t limit = std::max<std::uint32_t>(1, run.stepOverLimit);
    for (std::uint64_t steps = 1; !info_.AddressToSource(at->pc) && steps < limit; ++steps) {
      const auto earlier = tap->stepBackOver();
      if (!earlier) break;
      at = earlier;
    }
    return stopInPast(at->pc, StopCause::Step);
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
    return stopInPast(at->pc, found ? StopCause::Breakpoint : StopCause::Step);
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
    return stopInPast(at->pc, StopCause::Step);
  });
}

// A moved target shows its stop as after a step. The stop is where the core
// was at that point: moving it out of a chain (as after a forward step) would
// change the past.
Outcome Debugger::stopInPast(std::uint32_t address, StopCause cause) {
  const int pc = static_cast<int>(address);
  movingInPast_ = true;
  const int code = UpdateAfterStop(pc, kAfterStep);
  movingInPast_ = false;
  return stoppedAt(stopPC_, cause, code, hex4(pc));
}

std::optional<Debugger::PastReach> Debugger::Past() const {
  const std::shared_ptr<HistoryTap> tap = CurrentHistoryTap();
  if (!tap || !tap->enabled() || !session_.debugActive) return std::nullopt;
  // While the core runs its position moves under the engine's thread.
  if (session_.debugState() != DebugState::Halted) return std::nullopt;
  PastReach r;
  r.earliest = tap->earliest();
  r.position = tap->position();
  r.latest = std::max(tap->latest(), r.position);
  return r;
}

bool Debugger::ConfirmChangingPast() {
  const auto past = Past();
  if (!past || past->behind() == 0) return true;
  const std::string text = "Changing the past discards the " + std::to_string(past->behind()) +
                           " instructions recorded after this point. Go on?";
  if (prompts_.message(applicationTitle(), text, PromptIcon::Question, PromptButtons::YesNo) !=
      PromptAnswer::Yes)
    return false;
  if (const auto tap = CurrentHistoryTap()) tap->discardFuture();
  return true;
}

}  // namespace tarvik
