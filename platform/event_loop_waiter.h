// The link's wait primitive for the IDE: a nested event loop that ends after
// the given time, when the transport's descriptor turns readable, or at wake().
#pragma once

#include <vector>

#include "ide/link/waiter.h"

class QEventLoop;

namespace tarvik {

class EventLoopWaiter : public Waiter {
 public:
  std::int64_t nowMs() override;
  void processEvents() override;
  void waitFor(int ms, int fd) override;
  void pause(int ms) override;
  void wake() override;
  int depth() const { return static_cast<int>(loops_.size()); }

 private:
  void run(int ms, int fd);
  std::vector<QEventLoop*> loops_;
  bool pendingWake_ = false;
};

}  // namespace tarvik
