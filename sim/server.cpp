#include "sim/server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "ide/link/protocol.h"

namespace korsim {

int64_t nowUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

namespace {

// Sleeps to an absolute time of nowUs()'s clock, so that a late wake-up does
// not move later deadlines. No busy wait: a thread spinning on sched_yield is put
// behind every busy process on the machine and comes back tens of ms late.
void sleepUntil(int64_t t) {
  const timespec ts{time_t(t / 1000000), long(t % 1000000) * 1000};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

bool writeAll(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t w = ::write(fd, s.data() + off, s.size() - off);
    if (w > 0) {
      off += size_t(w);
      continue;
    }
    if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 100) < 0 && errno != EINTR) return false;
      continue;
    }
    return false;
  }
  return true;
}

// Microseconds `n` bytes take on the line: 11 bit-times each (8N2), rounded up
// so that rounding never makes the line faster than it is.
int64_t wireUs(int64_t n, int rate) {
  const int64_t r = std::max(1, rate);
  return (n * tarvik::wire::kBitsPerByte * 1000000 + r - 1) / r;
}

// Bytes whose wire time has passed `elapsed` microseconds after the line started.
int64_t bytesDone(int64_t elapsed, int rate) {
  return elapsed <= 0 ? 0 : elapsed * std::max(1, rate) / (tarvik::wire::kBitsPerByte * 1000000);
}

// Paced bytes are handled in steps of up to this long: a wake-up per byte
// would cost more than the byte's wire time.
constexpr int64_t kPaceStepUs = 1000;

// The next wake-up while a paced run of bytes from `start` to `end` is handled,
// `done` of them so far: when the next byte is due or one step on, whichever is
// later, but exactly at the end.
int64_t nextStep(int64_t start, int64_t end, int64_t done, int rate, int64_t now) {
  return std::min(end, std::max(start + wireUs(done + 1, rate), now + kPaceStepUs));
}

// Sends `bytes` on a paced line that is free from `start`: byte k (from 1) may
// leave once its wire time has passed, at start + wireUs(k). The times come from
// the line, not from the last wake-up, so a late wake-up sends what is already
// due at once and delays no later byte.
bool writePaced(int fd, const std::string& bytes, int64_t start, int rate) {
  const int64_t size = int64_t(bytes.size());
  const int64_t end = start + wireUs(size, rate);
  int64_t sent = 0;
  while (sent < size) {
    const int64_t now = nowUs();
    const int64_t due = std::min(size, bytesDone(now - start, rate));
    if (due > sent) {
      if (!writeAll(fd, bytes.substr(size_t(sent), size_t(due - sent)))) return false;
      sent = due;
    } else {
      sleepUntil(nextStep(start, end, sent, rate, now));
    }
  }
  return true;
}

int speedOf(speed_t s) {
  switch (s) {
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    default: return 0;
  }
}

}  // namespace

CorePacer::CorePacer(int64_t instrPerSec) : instrPerSec_(instrPerSec), lastCredit_(nowUs()) {}

int CorePacer::waitMs(const Engine& engine, int64_t now, int idleMs) const {
  if (engine.hasOutput()) return 0;
  if (engine.running()) return (instrPerSec_ && credit_ <= 0) ? 1 : 0;
  if (int64_t dl = engine.nextDeadline(); dl >= 0)
    return int(std::clamp<int64_t>((dl - now) / 1000 + 1, 0, idleMs));
  return idleMs;
}

void CorePacer::poll(Engine& engine, int64_t now) {
  int budget = 20000;
  if (instrPerSec_) {
    credit_ += (now - lastCredit_) * instrPerSec_ / 1000000;
    credit_ = std::min<int64_t>(credit_, instrPerSec_ / 20);
    budget = int(std::clamp<int64_t>(credit_, 0, 20000));
  }
  lastCredit_ = now;
  if (!engine.running()) credit_ = 0;
  const uint64_t before = engine.coreInstructions();
  engine.poll(now, budget);
  credit_ -= int64_t(engine.coreInstructions() - before);
}

namespace {

// One line served: what the engine receives and sends, paced as the wire
// would when asked, at the rate the line runs at.
class LineServer {
 public:
  LineServer(Engine& engine, int fd, const ServeOptions& opt)
      : engine_(engine), fd_(fd), opt_(opt), pacer_(opt.instrPerSec), lineRate_(engine.baud()) {}

  int run(const std::atomic<bool>& stop, bool endOnEof) {
    int fl = fcntl(fd_, F_GETFL);
    if (fl >= 0) fcntl(fd_, F_SETFL, fl | O_NONBLOCK);
    // The default timer slack (50 us) is half a byte's time at 115200 baud.
    if (opt_.pace) prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    while (!stop.load()) {
      if (!engine_.hasOutput()) lineRate_ = engine_.baud();
      int64_t now = nowUs();
      pollfd p{fd_, POLLIN, 0};
      int pr = ::poll(&p, 1, pacer_.waitMs(engine_, now, 100));
      if (pr < 0 && errno != EINTR) return errno;
      if (pr > 0 && (p.revents & POLLIN)) {
        if (const int ended = readOnce(endOnEof); ended >= 0) return ended;
      } else if (pr > 0 && (p.revents & (POLLHUP | POLLERR))) {
        if (endOnEof) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      now = nowUs();
      pacer_.poll(engine_, now);
      sendOutput(now);
      checkLine(now);
    }
    return 0;
  }

 private:
  // The rate the line runs at: the engine's, except that a baud change waits
  // until the acknowledgement before it has left at the old rate.
  bool mismatch() const {
    if (!opt_.hostSpeed) return false;
    int s = opt_.hostSpeed();
    return s != 0 && s != lineRate_;
  }

  // One read: the bytes go to the engine. Returns the end of the serving
  // (0, or an errno) or -1 to go on.
  int readOnce(bool endOnEof) {
    ssize_t n = ::read(fd_, buf_, sizeof buf_);
    if (n > 0) {
      if (mismatch()) {
        if (!mismatchLogged_ && opt_.log) opt_.log("NOTE host line speed differs: traffic ignored");
        mismatchLogged_ = true;
      } else {
        mismatchLogged_ = false;
        if (opt_.pace) {
          receivePaced(buf_, n);
        } else {
          const int64_t now = nowUs();
          engine_.receive(buf_, size_t(n), now);
          sendOutput(now);
        }
      }
    } else if (n == 0) {
      if (endOnEof) return 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } else if (errno == EIO) {
      // A pty master reads EIO while no slave is open: wait for the host.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } else if (errno != EAGAIN && errno != EINTR) {
      return errno;
    }
    return -1;
  }

  // Sends what the engine has to say. On a paced line the bytes start when the
  // line is free and not before `readyAt`, the time the engine produced them;
  // chunk boundaries mean nothing on a serial line, so chunks go out as one run
  // up to a baud change.
  void sendOutput(int64_t readyAt) {
    std::string run;
    auto flush = [&] {
      bool ok = true;
      if (opt_.pace && !run.empty()) {
        const int64_t start = std::max(txFree_, readyAt);
        txFree_ = start + wireUs(int64_t(run.size()), lineRate_);
        ok = writePaced(fd_, run, start, lineRate_);
      } else {
        ok = writeAll(fd_, run);
      }
      run.clear();
      return ok;
    };
    for (Chunk& c : engine_.takeOutput()) {
      if (mismatch()) continue;
      run += c.bytes;
      if (c.baudAfter) {
        if (!flush()) return;
        tcdrain(fd_);
        lineRate_ = c.baudAfter;
      }
    }
    flush();
  }

  // Gives the engine the bytes of one read as their wire time passes, so that
  // it answers the start byte while the rest of the frame is still arriving, as
  // the emulator does. The times come from the line: a late wake-up hands over
  // what is already due at once, and the answer leaves from when it was due.
  void receivePaced(const uint8_t* bytes, int64_t size) {
    const int rate = lineRate_;
    const int64_t start = std::max(rxFree_, nowUs());
    rxFree_ = start + wireUs(size, rate);
    int64_t fed = 0;
    while (fed < size) {
      const int64_t now = nowUs();
      const int64_t due = std::min(size, bytesDone(now - start, rate));
      if (due > fed) {
        const int64_t at = start + wireUs(due, rate);
        engine_.receive(bytes + fed, size_t(due - fed), at);
        fed = due;
        sendOutput(at);
      } else {
        sleepUntil(nextStep(start, rxFree_, fed, rate, now));
      }
    }
  }

  // Once a second: a line that left raw mode is said once.
  void checkLine(int64_t now) {
    if (!opt_.log || now - lastCheck_ <= 1000000) return;
    lastCheck_ = now;
    std::string prob = ptyRawProblems(fd_);
    if (!prob.empty() && prob != lastProblem_) opt_.log("WARNING line not in raw mode: " + prob);
    lastProblem_ = prob;
  }

  Engine& engine_;
  int fd_;
  const ServeOptions& opt_;
  CorePacer pacer_;
  uint8_t buf_[4096];
  int64_t rxFree_ = 0, txFree_ = 0;
  int64_t lastCheck_ = 0;
  std::string lastProblem_;
  bool mismatchLogged_ = false;
  int lineRate_;
};

}  // namespace

int serve(Engine& engine, int fd, const ServeOptions& opt, const std::atomic<bool>& stop, bool endOnEof) {
  return LineServer(engine, fd, opt).run(stop, endOnEof);
}

bool openPty(Pty& p, std::string& error) {
  p.master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (p.master < 0 || grantpt(p.master) != 0 || unlockpt(p.master) != 0) {
    error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
    closePty(p);
    return false;
  }
  char name[256];
  if (ptsname_r(p.master, name, sizeof name) != 0) {
    error = std::string("cannot name the pseudo-terminal: ") + std::strerror(errno);
    closePty(p);
    return false;
  }
  p.slavePath = name;
  // Holding a slave open keeps the master readable while the host closes
  // and reopens its side (as it does while it scans baud rates).
  p.keepSlave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (p.keepSlave >= 0) {
    termios t{};
    if (tcgetattr(p.keepSlave, &t) == 0) {
      cfmakeraw(&t);
      t.c_cflag |= CSTOPB | CLOCAL | CREAD;
      cfsetispeed(&t, B19200);
      cfsetospeed(&t, B19200);
      tcsetattr(p.keepSlave, TCSANOW, &t);
    }
  }
  return true;
}

void closePty(Pty& p) {
  if (p.keepSlave >= 0) ::close(p.keepSlave);
  if (p.master >= 0) ::close(p.master);
  p.keepSlave = p.master = -1;
}

int ptySpeed(int master) {
  termios t{};
  if (tcgetattr(master, &t) != 0) return 0;
  return speedOf(cfgetospeed(&t));
}

std::string ptyRawProblems(int master) {
  termios t{};
  if (tcgetattr(master, &t) != 0) return {};
  std::string s;
  auto add = [&](bool on, const char* name) {
    if (on) s += (s.empty() ? "" : " "), s += name;
  };
  add(t.c_lflag & ICANON, "ICANON");
  add(t.c_lflag & ECHO, "ECHO");
  add(t.c_iflag & IXON, "IXON");
  add(t.c_iflag & IXOFF, "IXOFF");
  add(t.c_iflag & ICRNL, "ICRNL");
  add(t.c_oflag & OPOST, "OPOST");
  return s;
}

}  // namespace korsim
