/*
 * Opens serial lines and wraps other descriptors as link transports, keeps a registry of named
 * transport factories, and picks the settle pauses for a transport kind and model. Port names are
 * upper-cased before every registry lookup, and all registry access is serialised by one mutex.
 * openSerialTransport sets the line to raw 8 data bits, no parity, two stop bits and no flow
 * control, non-blocking, then hands the descriptor to SerialTransport. Both SerialTransport and
 * FdTransport read and write through the same helpers: reads return 0 when nothing is waiting, and
 * writes wait for room when the output is full.
 */
#include "ide/link/transport.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "ide/link/identity.h"

namespace tarvik {

namespace {

// ASCII-only upper-casing, independent of locale, so "com1" and "COM1" name the same port.
std::string upper(std::string s) {
  for (auto& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Function-local statics are built on first use, so registration during static initialisation of
// other files still finds them.
std::mutex& registryMutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, TransportFactory>& registry() {
  static std::map<std::string, TransportFactory> r;
  return r;
}

// 0 means unsupported. For example, 9600 gives 0 and openSerialTransport fails with "unsupported
// baud rate 9600".
speed_t speedFor(int baud) {
  switch (baud) {
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return 0;
  }
}

// Returns true only once every byte is written. Any other error, a write that moves nothing, or
// five seconds without room ends it with false.
bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    // On a socket, a vanished peer must give an error, not SIGPIPE.
    ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
    // Serial lines and pipes are not sockets, so send fails with ENOTSOCK and the same bytes go
    // through write.
    if (n < 0 && errno == ENOTSOCK) n = ::write(fd, data + done, size - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The port's output buffer is full: wait for room (a few seconds at most).
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 5000) <= 0) return false;
      continue;
    }
    return false;
  }
  return true;
}

// Returns the byte count, 0 when nothing is waiting, when max is 0 or at end of file, and -1 on a
// closed descriptor or an error. It leaves errno set for callers that inspect it.
long readSome(int fd, std::uint8_t* buffer, std::size_t max) {
  if (fd < 0) return -1;
  if (max == 0) return 0;
  for (;;) {
    ssize_t n = ::read(fd, buffer, max);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -1;
  }
}

// A terminal's kernel input queue is flushed directly. Other descriptors are read until poll
// reports nothing ready, at most 1024 reads of 512 bytes, so a peer that keeps sending cannot hold
// it forever.
void drainFd(int fd) {
  if (fd < 0) return;
  if (::isatty(fd)) {
    ::tcflush(fd, TCIFLUSH);
    return;
  }
  std::uint8_t buf[512];
  for (int guard = 0; guard < 1024; ++guard) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return;
    if (readSome(fd, buf, sizeof buf) <= 0) return;
  }
}

// Owns its descriptor and closes it when destroyed. Once the line is found lost, lost_ stays set
// for the transport's life.
class SerialTransport : public Transport {
 public:
  SerialTransport(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~SerialTransport() override { close(); }
  TransportKind kind() const override { return TransportKind::Serial; }
  bool write(const std::uint8_t* data, std::size_t size) override {
    return fd_ >= 0 && writeAll(fd_, data, size);
  }
  long read(std::uint8_t* buffer, std::size_t max) override {
    const long n = readSome(fd_, buffer, max);
    // These errors are taken as the device being gone and are latched for hungUp, while other read
    // errors are only returned.
    if (n < 0 && (errno == EIO || errno == ENXIO || errno == ENODEV)) lost_ = true;
    return n;
  }
  bool hungUp() override {
    // After close, the answer is whatever was latched before.
    if (fd_ < 0 || lost_) return lost_;
    pollfd p{fd_, POLLIN, 0};
    // A zero-timeout poll looks for hang-up or error flags without blocking; the assignment makes
    // the latch and the answer in one step.
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) return lost_ = true;
    struct stat st {};
    // A device node that no longer exists counts as lost; other stat failures do not.
    if (::stat(path_.c_str(), &st) != 0 && errno == ENOENT) return lost_ = true;
    return false;
  }
  // Drops only received data that has not been read yet; pending output stays.
  void discardInput() override {
    if (fd_ >= 0) ::tcflush(fd_, TCIFLUSH);
  }
  int pollFd() const override { return fd_; }
  // Safe to call repeatedly: with fd_ at -1, write then fails and read returns -1.
  void close() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  std::string path_;
  bool lost_ = false;
};

}  // namespace

// Unlike a default-constructed SettlePauses, every pause is zero and quietLine is off.
SettlePauses SettlePauses::None() {
  SettlePauses p;
  p.portMs = p.commandMs = p.rateFoundMs = p.rateReopenMs = p.systemEndMs = 0;
  p.memoryFillMs = p.downloadStartMs = p.sessionResetMs = p.downloadResetMs = 0;
  p.quietLine = false;
  return p;
}

// Real ports keep every default pause, except that the fill pause is zeroed for models without
// memoryFillPause.
SettlePauses SettlePausesFor(TransportKind kind, int model) {
  if (kind == TransportKind::Simulated) return SettlePauses::None();
  SettlePauses p;
  if (!Capabilities(model).memoryFillPause) p.memoryFillMs = 0;
  return p;
}

// Registering a name again, in any case, replaces the earlier factory.
void registerTransportFactory(const std::string& portName, TransportFactory factory) {
  std::lock_guard<std::mutex> lock(registryMutex());
  registry()[upper(portName)] = std::move(factory);
}

void unregisterTransportFactory(const std::string& portName) {
  std::lock_guard<std::mutex> lock(registryMutex());
  registry().erase(upper(portName));
}

bool hasTransportFactory(const std::string& portName) {
  std::lock_guard<std::mutex> lock(registryMutex());
  return registry().count(upper(portName)) != 0;
}

// Returns a copy, so the caller can run the factory after the lock is released; the result is
// empty when no factory is registered.
TransportFactory findTransportFactory(const std::string& portName) {
  std::lock_guard<std::mutex> lock(registryMutex());
  auto it = registry().find(upper(portName));
  return it == registry().end() ? TransportFactory{} : it->second;
}

std::string resolveSerialPath(const std::string& portName,
                              const std::map<std::string, std::string>& portMap) {
  std::string up = upper(portName);
  // Only the four-character forms COM1 to COM8 are mapped; names such as COM0 or COM10 fall
  // through unchanged.
  if (up.size() == 4 && up.compare(0, 3, "COM") == 0 && up[3] >= '1' && up[3] <= '8') {
    // Keys are compared case-insensitively, in map order, and an empty mapping is ignored.
    for (const auto& [key, value] : portMap)
      if (upper(key) == up && !value.empty()) return value;
    // COM1 gives /dev/ttyS0 and COM8 gives /dev/ttyS7.
    return "/dev/ttyS" + std::string(1, static_cast<char>('0' + (up[3] - '1')));
  }
  return portName;
}

std::unique_ptr<Transport> openSerialTransport(const std::string& devicePath, int baudRate,
                                               std::string& error) {
  speed_t speed = speedFor(baudRate);
  if (speed == 0) {
    error = "unsupported baud rate " + std::to_string(baudRate);
    return nullptr;
  }
  // O_NONBLOCK keeps the open from waiting on modem lines and makes reads return at once, and
  // O_NOCTTY keeps the port from becoming the controlling terminal.
  int fd = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = devicePath + ": " + std::strerror(errno);
    return nullptr;
  }
  termios tio{};
  // Fails for anything that is not a terminal, which is why the message calls it "not a serial
  // port".
  if (::tcgetattr(fd, &tio) != 0) {
    error = devicePath + ": not a serial port (" + std::strerror(errno) + ")";
    ::close(fd);
    return nullptr;
  }
  ::cfmakeraw(&tio);
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP);
  tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  tio.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHOE | ECHONL | ISIG | IEXTEN);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CRTSCTS);
  // CSTOPB selects two stop bits, CLOCAL ignores the modem control lines, and CREAD enables the
  // receiver.
  tio.c_cflag |= CS8 | CSTOPB | CLOCAL | CREAD;
  // With both at zero, read returns at once with whatever has arrived.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  ::cfsetispeed(&tio, speed);
  ::cfsetospeed(&tio, speed);
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
    error = devicePath + ": cannot set line settings (" + std::strerror(errno) + ")";
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<SerialTransport>(fd, devicePath);
}

// The descriptor is switched to non-blocking, and that flag also affects any other holder of the
// same open file. owned_ decides whether close releases it.
FdTransport::FdTransport(int fd, TransportKind kind, bool owned)
    : fd_(fd), kind_(kind), owned_(owned) {
  if (fd_ >= 0) {
    int fl = ::fcntl(fd_, F_GETFL);
    if (fl >= 0) ::fcntl(fd_, F_SETFL, fl | O_NONBLOCK);
  }
}

FdTransport::~FdTransport() { close(); }

bool FdTransport::write(const std::uint8_t* data, std::size_t size) {
  return fd_ >= 0 && writeAll(fd_, data, size);
}

long FdTransport::read(std::uint8_t* buffer, std::size_t max) { return readSome(fd_, buffer, max); }

void FdTransport::discardInput() { drainFd(fd_); }

// A descriptor that is not owned is only forgotten, never closed.
void FdTransport::close() {
  if (fd_ >= 0 && owned_) ::close(fd_);
  fd_ = -1;
}

}  // namespace tarvik
