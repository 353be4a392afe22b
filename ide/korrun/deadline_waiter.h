// The waiter of korrun's link: poll() on the transport, with a deadline. When
// the time is up it calls onFire once (korrun's Stop); should the command
// still be waiting a grace period later, it clears commandActive, which ends
// any wait of the link.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>

#include "ide/link/emulator_link.h"
#include "ide/link/waiter.h"

namespace tarvik {

class DeadlineWaiter : public Waiter {
 public:
  std::int64_t nowMs() override { return inner_.nowMs(); }
  std::int64_t nowUs() override { return inner_.nowUs(); }
  void processEvents() override {
    inner_.processEvents();
    check();
  }
  void waitFor(int ms, int fd) override {
    check();
    if (deadline_ >= 0) {
      const std::int64_t left = next() - nowMs();
      if (left < ms) ms = static_cast<int>(left < 1 ? 1 : left);
    }
    inner_.waitFor(ms, fd);
    check();
  }
  void pause(int ms) override { inner_.pause(ms); }
  void wake() override { inner_.wake(); }

  void arm(std::int64_t ms, EmulatorLink* link, std::function<void()> onFire) {
    link_ = link;
    onFire_ = std::move(onFire);
    deadline_ = nowMs() + ms;
    fired_ = false;
    expired_ = false;
  }
  void disarm() { deadline_ = -1; }
  // The deadline reached now (the user's Ctrl+C): onFire at once, and the
  // same grace before the wait is given up.
  void fireNow() {
    if (deadline_ < 0 || fired_) return;
    deadline_ = nowMs();
    check();
  }
  // SIGINT and SIGTERM call onSignal at the next wait, outside the handler.
  void installStopSignal(std::function<void()> onSignal) {
    inner_.onStop = std::move(onSignal);
    inner_.installStopSignal();
  }
  // What is left of the time armed (-1: none armed).
  std::int64_t remainingMs() {
    return deadline_ < 0 ? -1 : std::max<std::int64_t>(deadline_ - nowMs(), 0);
  }
  bool fired() const { return fired_; }

 private:
  std::int64_t next() const { return fired_ ? deadline_ + kGraceMs : deadline_; }
  void check() {
    if (deadline_ < 0 || !link_) return;
    const std::int64_t now = nowMs();
    if (!fired_ && now >= deadline_) {
      fired_ = true;
      if (onFire_) onFire_();
    } else if (fired_ && !expired_ && now >= deadline_ + kGraceMs) {
      expired_ = true;
      link_->setCommandActive(false);
    }
  }
  static constexpr std::int64_t kGraceMs = 3000;
  PollWaiter inner_;
  EmulatorLink* link_ = nullptr;
  std::function<void()> onFire_;
  std::int64_t deadline_ = -1;
  bool fired_ = false, expired_ = false;
};

}  // namespace tarvik
