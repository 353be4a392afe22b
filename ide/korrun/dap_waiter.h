// The waiter of korrun --dap's link: poll() on the transport and on the
// client's input together, so that requests keep being read while the link
// waits for the target (a pause must reach Debugger::Stop during a run).
#pragma once

#include <cstdint>
#include <functional>

#include "ide/link/waiter.h"

namespace tarvik {

class DapWaiter : public Waiter {
 public:
  DapWaiter();
  ~DapWaiter() override;
  DapWaiter(const DapWaiter&) = delete;
  DapWaiter& operator=(const DapWaiter&) = delete;

  std::int64_t nowMs() override;
  std::int64_t nowUs() override;
  void processEvents() override;
  void waitFor(int ms, int fd) override;
  void waitForUs(std::int64_t us, int fd) override;
  void pause(int ms) override;
  void wake() override;

  // The client's input (-1: none) and what reads it once it is readable; a
  // request handled there may wait in the link, and so read the input again.
  int inputFd = -1;
  std::function<void()> onInput;
  // Set once the input reported its end or an error: it is no longer polled.
  bool inputClosed = false;
  // Called before a wait that may block (what is written for the client goes
  // out before the server sleeps).
  std::function<void()> beforeBlock;

 private:
  void poll(std::int64_t us, int fd);
  void drainPipe();
  int pipe_[2] = {-1, -1};
};

}  // namespace tarvik
