// The one waiting primitive of the link: "wait up to N ms while events are
// processed". The IDE implements it with a nested event loop, console programs
// with poll() on the transport, tests with a fake clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <vector>

namespace tarvik {

class Waiter {
 public:
  virtual ~Waiter() = default;
  // Monotonic time in milliseconds.
  virtual std::int64_t nowMs() = 0;
  // The same clock in microseconds; a waiter with a finer clock overrides it.
  virtual std::int64_t nowUs() { return nowMs() * 1000; }
  // Lets pending events run once, without waiting.
  virtual void processEvents() = 0;
  // Waits up to ms while events are processed; returns early when fd (if >= 0)
  // becomes readable or wake() is called.
  virtual void waitFor(int ms, int fd) = 0;
  // waitFor for waits shorter than a millisecond (a byte or two on the line);
  // a waiter without finer waits rounds up to whole milliseconds.
  virtual void waitForUs(std::int64_t us, int fd) {
    waitFor(static_cast<int>((us + 999) / 1000), fd);
  }
  // A fixed pause the protocol prescribes: lasts ms while events are processed,
  // whatever arrives (ends early only through wake()).
  virtual void pause(int ms) = 0;
  // Ends the current wait at once (called when commandActive is cleared).
  virtual void wake() = 0;
};

// Console programs: poll() on the transport plus a self-pipe. installStopSignal()
// makes SIGINT/SIGTERM write to the pipe; the wait then calls onStop (outside the
// signal handler), which typically clears commandActive or sends the break byte.
// A server that must keep reading its client while the link waits (korrun --dap:
// a pause has to reach the debugger during a run) names the client's input too.
class PollWaiter : public Waiter {
 public:
  PollWaiter();
  ~PollWaiter() override;
  PollWaiter(const PollWaiter&) = delete;
  PollWaiter& operator=(const PollWaiter&) = delete;
  std::int64_t nowMs() override;
  std::int64_t nowUs() override;
  void processEvents() override;
  void waitFor(int ms, int fd) override;
  void waitForUs(std::int64_t us, int fd) override;
  void pause(int ms) override;
  void wake() override;
  void installStopSignal();
  std::function<void()> onStop;

  // The client's input (-1: none) and what reads it once it is readable; it is
  // watched by every wait but the fixed pauses, and the wait returns after it
  // was read. A request handled there may wait in the link, and so read the
  // input again.
  int inputFd = -1;
  std::function<void()> onInput;
  // Set once the input reported its end or an error: it is no longer polled.
  bool inputClosed = false;
  // Called before a wait that may block (what is written for the client goes
  // out before the server sleeps).
  std::function<void()> beforeBlock;

 private:
  void drainPipe();
  void pollFor(std::int64_t us, int fd);
  int pipe_[2] = {-1, -1};
};

// Tests: virtual time. Each wait polls the descriptor for at most realSliceMs of
// real time; when nothing came, the virtual clock jumps by the whole wait, so a
// silent peer costs milliseconds instead of the protocol's bounds. onEvents runs
// at every processEvents/waitFor/pause (a handler running "during" the wait).
class FakeClockWaiter : public Waiter {
 public:
  explicit FakeClockWaiter(int realSlice = 30) : realSliceMs(realSlice) {}
  std::int64_t nowMs() override { return now_; }
  void processEvents() override;
  void waitFor(int ms, int fd) override;
  void pause(int ms) override;
  void wake() override { woken_ = true; }
  void advance(std::int64_t ms) { now_ += ms; }
  std::function<void()> onEvents;
  std::vector<int> pauses;  // the fixed pauses taken, in order
  int waits = 0;            // number of waitFor calls
  int realSliceMs;          // longest real poll per wait

 private:
  std::int64_t now_ = 0;
  bool woken_ = false;
};

}  // namespace tarvik
