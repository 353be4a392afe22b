#include "sim/server.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace korsim {

int64_t nowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

namespace {

// Paced output must keep the line's rate over thousands of bytes: a sleep that wakes
// late every time would add up, so sleep short of the mark and wait out the rest.
void sleepUntil(int64_t t) {
  int64_t d = t - nowUs();
  if (d > 300) std::this_thread::sleep_for(std::chrono::microseconds(d - 200));
  while (nowUs() < t) std::this_thread::yield();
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

int serve(Engine& engine, int fd, const ServeOptions& opt, const std::atomic<bool>& stop, bool endOnEof) {
  int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) fcntl(fd, F_SETFL, fl | O_NONBLOCK);
  uint8_t buf[4096];
  int64_t rxFree = 0, txFree = 0;
  int64_t lastCredit = nowUs();
  int64_t credit = 0;  // cycles the core may still run (real-time mode)
  int64_t lastCheck = 0;
  std::string lastProblem;
  bool mismatchLogged = false;

  // The rate the line runs at: the engine's, except that a baud change waits
  // until the acknowledgement before it has left at the old rate.
  int lineRate = engine.baud();
  auto mismatch = [&] {
    if (!opt.hostSpeed) return false;
    int s = opt.hostSpeed();
    return s != 0 && s != lineRate;
  };
  auto byteUs = [&] { return int64_t(11000000) / std::max(1, lineRate); };

  while (!stop.load()) {
    if (!engine.hasOutput()) lineRate = engine.baud();
    int64_t now = nowUs();
    int timeout = 100;
    if (engine.running()) {
      timeout = (opt.instrPerSec && credit <= 0) ? 1 : 0;
    } else if (int64_t dl = engine.nextDeadline(); dl >= 0) {
      timeout = int(std::clamp<int64_t>((dl - now) / 1000 + 1, 0, 100));
    }
    if (engine.hasOutput()) timeout = 0;
    pollfd p{fd, POLLIN, 0};
    int pr = ::poll(&p, 1, timeout);
    if (pr < 0 && errno != EINTR) return errno;
    if (pr > 0 && (p.revents & POLLIN)) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) {
        if (mismatch()) {
          if (!mismatchLogged && opt.log) opt.log("NOTE host line speed differs: traffic ignored");
          mismatchLogged = true;
        } else {
          mismatchLogged = false;
          if (opt.pace) {
            rxFree = std::max(rxFree, nowUs()) + n * byteUs();
            sleepUntil(rxFree);
          }
          engine.receive(buf, size_t(n), nowUs());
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
    } else if (pr > 0 && (p.revents & (POLLHUP | POLLERR))) {
      if (endOnEof) return 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    now = nowUs();
    int budget = 20000;
    if (opt.instrPerSec) {
      credit += (now - lastCredit) * opt.instrPerSec / 1000000;
      credit = std::min<int64_t>(credit, opt.instrPerSec / 20);
      budget = int(std::clamp<int64_t>(credit, 0, 20000));
    }
    lastCredit = now;
    if (!engine.running()) credit = 0;
    const uint64_t before = engine.cpu().instructions;
    engine.poll(now, budget);
    credit -= int64_t(engine.cpu().instructions - before);

    for (Chunk& c : engine.takeOutput()) {
      if (mismatch()) continue;
      if (opt.pace) {
        // Each byte leaves when the previous one has had its wire time.
        bool ok = true;
        for (char ch : c.bytes) {
          txFree = std::max(txFree, nowUs()) + byteUs();
          sleepUntil(txFree);
          if (!(ok = writeAll(fd, std::string(1, ch)))) break;
        }
        if (!ok) break;
      } else if (!writeAll(fd, c.bytes)) {
        break;
      }
      if (c.baudAfter) {
        tcdrain(fd);
        lineRate = c.baudAfter;
      }
    }

    if (opt.log && now - lastCheck > 1000000) {
      lastCheck = now;
      std::string prob = ptyRawProblems(fd);
      if (!prob.empty() && prob != lastProblem) opt.log("WARNING line not in raw mode: " + prob);
      lastProblem = prob;
    }
  }
  return 0;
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
