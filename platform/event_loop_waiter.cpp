#include "platform/event_loop_waiter.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <memory>

namespace tarvik {

std::int64_t EventLoopWaiter::nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void EventLoopWaiter::processEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void EventLoopWaiter::run(int ms, int fd) {
  // A wake that came while no wait was running ends the next one at once, so a
  // command cleared between two waits does not sit through another full wait.
  if (pendingWake_) {
    pendingWake_ = false;
    processEvents();
    return;
  }
  if (ms <= 0) {
    processEvents();
    return;
  }
  QEventLoop loop;
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
  std::unique_ptr<QSocketNotifier> notifier;
  if (fd >= 0) {
    notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, &loop, &QEventLoop::quit);
  }
  timer.start(ms);
  loops_.push_back(&loop);
  loop.exec();
  loops_.pop_back();
  pendingWake_ = false;
}

void EventLoopWaiter::waitFor(int ms, int fd) { run(ms, fd); }

void EventLoopWaiter::pause(int ms) { run(ms, -1); }

void EventLoopWaiter::wake() {
  if (loops_.empty()) {
    pendingWake_ = true;
    return;
  }
  for (QEventLoop* l : loops_) l->quit();
}

}  // namespace tarvik
