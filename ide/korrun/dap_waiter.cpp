#include "ide/korrun/dap_waiter.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>

namespace tarvik {

DapWaiter::DapWaiter() {
  if (::pipe2(pipe_, O_NONBLOCK | O_CLOEXEC) != 0) pipe_[0] = pipe_[1] = -1;
}

DapWaiter::~DapWaiter() {
  for (int fd : pipe_)
    if (fd >= 0) ::close(fd);
}

std::int64_t DapWaiter::nowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::int64_t DapWaiter::nowMs() { return nowUs() / 1000; }

void DapWaiter::drainPipe() {
  char buf[64];
  while (pipe_[0] >= 0 && ::read(pipe_[0], buf, sizeof buf) > 0) {
  }
}

// One wait on the wake pipe, the transport and the client's input. Input
// that arrives is handled at once; the wait then returns, as for a wake.
void DapWaiter::poll(std::int64_t us, int fd) {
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
  if (withInput && (p[inputAt].revents & (POLLIN | POLLHUP | POLLERR))) {
    onInput();
  }
}

void DapWaiter::processEvents() { poll(0, -1); }

void DapWaiter::waitFor(int ms, int fd) {
  poll(static_cast<std::int64_t>(std::max(ms, 0)) * 1000, fd);
}

void DapWaiter::waitForUs(std::int64_t us, int fd) { poll(us, fd); }

void DapWaiter::pause(int ms) {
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
      return;
    }
  }
}

void DapWaiter::wake() {
  if (pipe_[1] >= 0) {
    const char c = 'w';
    const ssize_t r = ::write(pipe_[1], &c, 1);
    (void)r;
  }
}

}  // namespace tarvik
