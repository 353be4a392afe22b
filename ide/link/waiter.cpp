#include "ide/link/waiter.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace tarvik {

namespace {
volatile sig_atomic_t gStopRequested = 0;
int gSignalPipe = -1;

void onStopSignal(int) {
  gStopRequested = 1;
  if (gSignalPipe >= 0) {
    char c = 's';
    ssize_t r = ::write(gSignalPipe, &c, 1);
    (void)r;
  }
}

std::int64_t steadyUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

PollWaiter::PollWaiter() {
  if (::pipe2(pipe_, O_NONBLOCK | O_CLOEXEC) != 0) pipe_[0] = pipe_[1] = -1;
}

PollWaiter::~PollWaiter() {
  if (gSignalPipe == pipe_[1]) gSignalPipe = -1;
  for (int fd : pipe_)
    if (fd >= 0) ::close(fd);
}

std::int64_t PollWaiter::nowMs() { return steadyUs() / 1000; }

std::int64_t PollWaiter::nowUs() { return steadyUs(); }

void PollWaiter::installStopSignal() {
  gSignalPipe = pipe_[1];
  struct sigaction sa {};
  sa.sa_handler = onStopSignal;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
}

void PollWaiter::drainPipe() {
  char buf[64];
  while (pipe_[0] >= 0 && ::read(pipe_[0], buf, sizeof buf) > 0) {
  }
  if (gStopRequested) {
    gStopRequested = 0;
    if (onStop) onStop();
  }
}

void PollWaiter::processEvents() {
  pollfd p{pipe_[0], POLLIN, 0};
  if (pipe_[0] >= 0 && ::poll(&p, 1, 0) > 0) drainPipe();
}

void PollWaiter::pollFor(const timespec* timeout, int fd) {
  pollfd p[2] = {{pipe_[0], POLLIN, 0}, {fd, POLLIN, 0}};
  int n = fd >= 0 ? 2 : 1;
  int r = ::ppoll(p, static_cast<nfds_t>(n), timeout, nullptr);
  if (r > 0 && (p[0].revents & POLLIN)) drainPipe();
}

void PollWaiter::waitFor(int ms, int fd) {
  ms = std::max(ms, 0);
  const timespec t{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  pollFor(&t, fd);
}

void PollWaiter::waitForUs(std::int64_t us, int fd) {
  us = std::max<std::int64_t>(us, 0);
  const timespec t{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000L};
  pollFor(&t, fd);
}

void PollWaiter::pause(int ms) {
  std::int64_t end = nowMs() + ms;
  for (;;) {
    std::int64_t left = end - nowMs();
    if (left <= 0) return;
    pollfd p{pipe_[0], POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left));
    if (r > 0) {
      drainPipe();
      return;  // woken: the command is being ended
    }
  }
}

void PollWaiter::wake() {
  if (pipe_[1] >= 0) {
    char c = 'w';
    ssize_t r = ::write(pipe_[1], &c, 1);
    (void)r;
  }
}

void FakeClockWaiter::processEvents() {
  if (onEvents) onEvents();
}

void FakeClockWaiter::waitFor(int ms, int fd) {
  ++waits;
  if (onEvents) onEvents();
  if (woken_) {
    woken_ = false;
    return;
  }
  if (ms <= 0) return;
  if (fd >= 0) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, std::min(ms, realSliceMs)) > 0 && (p.revents & (POLLIN | POLLHUP))) {
      now_ += 1;  // bytes came: a moment of virtual time passed
      return;
    }
  }
  now_ += ms;
}

void FakeClockWaiter::pause(int ms) {
  pauses.push_back(ms);
  if (onEvents) onEvents();
  now_ += ms;
}

}  // namespace tarvik
