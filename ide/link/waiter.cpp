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
  if (gStopRequested && gSignalPipe == pipe_[1]) {  // the signal is this waiter's
    gStopRequested = 0;
    if (onStop) onStop();
  }
}

void PollWaiter::processEvents() { pollFor(0, -1); }

// One wait on the self-pipe, the transport and the client's input. Input that
// arrives is handled at once; the wait then returns, as for a wake.
void PollWaiter::pollFor(std::int64_t us, int fd) {
  pollfd p[3];
  nfds_t n = 0;
  p[n++] = {pipe_[0], POLLIN, 0};
  if (fd >= 0) p[n++] = {fd, POLLIN, 0};
  const nfds_t inputAt = n;
  const bool withInput = inputFd >= 0 && !inputClosed && onInput;
  if (withInput) p[n++] = {inputFd, POLLIN, 0};
  us = std::max<std::int64_t>(us, 0);
  if (us > 0 && beforeBlock) beforeBlock();
  const timespec t{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000L};
  if (::ppoll(p, n, &t, nullptr) <= 0) return;
  if (p[0].revents & POLLIN) drainPipe();
  if (withInput && (p[inputAt].revents & (POLLIN | POLLHUP | POLLERR))) onInput();
}

void PollWaiter::waitFor(int ms, int fd) { pollFor(static_cast<std::int64_t>(std::max(ms, 0)) * 1000, fd); }

void PollWaiter::waitForUs(std::int64_t us, int fd) { pollFor(us, fd); }

void PollWaiter::pause(int ms) {
  // A fixed pause of the protocol: only a wake ends it early; the client's
  // requests wait for its end.
  const std::int64_t end = nowMs() + ms;
  if (ms > 0 && beforeBlock) beforeBlock();
  for (;;) {
    const std::int64_t left = end - nowMs();
    if (left <= 0) return;
    pollfd p{pipe_[0], POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) > 0) {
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
