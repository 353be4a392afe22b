/*
 * Carries the simulated bus over a Unix stream socket as framed messages: a type byte, a
 * little-endian length, then the payload. On the host side, listing and unplugging each use a
 * short-lived connection. An open keeps its connection as the device's link, and a SocketBus
 * reader thread files incoming transfers into per-pipe queues and counts reset answers. On the
 * simulator side, SocketBusServer runs a single-threaded poll loop that accepts connections,
 * answers requests, hands the owner's pipe-1 writes back to its caller, and buffers device
 * transfers until some host opens the device. Unplugging sends 'x', drops the owning connection
 * and bumps the generation, which renames the device.
 */
#include "driver/socket_bus.h"

#include "driver/removable_bus.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace dorn {

namespace {

// A larger length makes readMessage fail, and that ends the connection's reader or gets the
// connection dropped.
constexpr uint32_t kMaxPayload = 1u << 20;  // far above any transfer; guards a bad peer
// When the queue is full, the oldest transfer is discarded to make room.
constexpr size_t kMaxPending = 256;         // transfers a device keeps while no host reads

// send may accept only part of the buffer, so this loops until every byte is written. MSG_NOSIGNAL
// makes a closed peer show up as an error instead of a SIGPIPE. An error or a zero-byte send
// returns false.
bool writeAll(int fd, const void* p, size_t n) {
  const char* c = static_cast<const char*>(p);
  while (n > 0) {
    ssize_t w = ::send(fd, c, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    c += w;
    n -= size_t(w);
  }
  return true;
}

// recv returns 0 when the peer closes, and fails once a receive timeout set with SO_RCVTIMEO
// expires; both return false.
bool readAll(int fd, void* p, size_t n) {
  char* c = static_cast<char*>(p);
  while (n > 0) {
    ssize_t r = ::recv(fd, c, n, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    c += r;
    n -= size_t(r);
  }
  return true;
}

// The payload is a followed by b. For example, type 'W' with a one-byte pipe and three data bytes
// gives 'W', 04 00 00 00, the pipe byte, then the data: 9 bytes in all.
std::string message(char type, std::span<const uint8_t> a, std::span<const uint8_t> b = {}) {
  const uint32_t len = uint32_t(a.size() + b.size());
  std::string m;
  m.reserve(5 + len);
  m += type;
  for (int i = 0; i < 4; ++i) m += char((len >> (8 * i)) & 0xFF);
  m.append(a.begin(), a.end());
  m.append(b.begin(), b.end());
  return m;
}

std::span<const uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The whole frame is built first and sent in one writeAll, so a receiver gets the header and
// payload together and concurrent senders cannot interleave inside one frame.
bool sendMessage(int fd, char type, std::span<const uint8_t> a, std::span<const uint8_t> b = {}) {
  const std::string m = message(type, a, b);
  return writeAll(fd, m.data(), m.size());
}

// Reads one whole message (blocking).
bool readMessage(int fd, char& type, std::string& payload) {
  uint8_t head[5];
  if (!readAll(fd, head, 5)) return false;
  type = char(head[0]);
  // Decodes the length low byte first, matching the encoding in message().
  const uint32_t len = uint32_t(head[1]) | uint32_t(head[2]) << 8 | uint32_t(head[3]) << 16 |
                       uint32_t(head[4]) << 24;
  if (len > kMaxPayload) return false;
  // A zero length leaves the payload empty without reading.
  payload.resize(len);
  return len == 0 || readAll(fd, payload.data(), len);
}

int connectTo(const std::string& path, std::string& error) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // The path must fit with its terminating NUL; the memcpy below copies that NUL as well.
  if (path.empty() || path.size() >= sizeof a.sun_path) {
    error = "bad simulated bus socket path \"" + path + "\"";
    return -1;
  }
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    error = "cannot reach the simulated USB bus at \"" + path + "\": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// Sends one request on a fresh connection and reads its one answer.
bool ask(const std::string& path, char type, const std::string& payload, char& answerType,
         std::string& answer, std::string& error) {
  int fd = connectTo(path, error);
  if (fd < 0) return false;
  // A five-second receive timeout makes an unresponsive simulator fail the request instead of
  // blocking the caller.
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const bool ok = sendMessage(fd, type, bytes(payload)) && readMessage(fd, answerType, answer);
  ::close(fd);
  if (!ok) error = "the simulated USB bus at \"" + path + "\" did not answer";
  return ok;
}

// The host's end of one opened device: a reader thread takes the device's messages.
class SocketBus : public RemovableBus {
public:
  // The reader thread starts in the constructor body, after every member it uses has been
  // initialised.
  explicit SocketBus(int fd) : fd_(fd) { reader_ = std::thread([this] { readLoop(); }); }

  // closing_ is set before the shutdown, so the reader's exit is not reported as a removal.
  // shutdown wakes the reader's blocking recv so the join returns, and the descriptor is closed
  // only after the join.
  ~SocketBus() override {
    closing_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    if (reader_.joinable()) reader_.join();
    ::close(fd_);
  }

  BusResult readTransfer(int pipe, std::span<uint8_t> buf,
                         std::chrono::milliseconds timeout) override {
    std::unique_lock lk(m_);
    // operator[] creates an empty queue for a pipe that has not delivered anything yet.
    auto& q = toHost_[pipe];
    if (!cv_.wait_for(lk, timeout, [&] { return removed_ || !q.empty(); }))
      return {BusStatus::Timeout, 0};
    if (removed_) return {BusStatus::NoDevice, 0};
    // One transfer of the device ends with its short packet; what does not fit in this
    // read is kept for the next one.
    std::vector<uint8_t>& front = q.front();
    // frontUsed_ counts the bytes of the front transfer already handed out. A 1500-byte transfer
    // read with a 1024-byte buffer gives 1024 now and 476 on the next read, which then pops it.
    // One call never spans two transfers.
    const size_t n = std::min(buf.size(), front.size() - frontUsed_[pipe]);
    std::copy_n(front.begin() + std::ptrdiff_t(frontUsed_[pipe]), n, buf.begin());
    frontUsed_[pipe] += n;
    if (frontUsed_[pipe] == front.size()) {
      q.pop_front();
      frontUsed_[pipe] = 0;
    }
    return {BusStatus::Ok, n};
  }

  BusResult writeTransfer(int pipe, std::span<const uint8_t> data,
                          std::chrono::milliseconds) override {
    {
      std::lock_guard g(m_);
      // The lock is released before sending. sendMutex_ alone orders frames from threads writing
      // concurrently. The timeout is not used, and any send failure is reported as NoDevice.
      if (removed_) return {BusStatus::NoDevice, 0};
    }
    const uint8_t p = uint8_t(pipe);
    std::lock_guard s(sendMutex_);
    if (!sendMessage(fd_, 'W', {&p, 1}, data)) return {BusStatus::NoDevice, 0};
    return {BusStatus::Ok, data.size()};
  }

  BusStatus resetPipe(int pipe, std::chrono::milliseconds timeout) override {
    uint64_t want;
    {
      std::lock_guard g(m_);
      if (removed_) return BusStatus::NoDevice;
      // Each reset takes a ticket number. Answers are counted as they arrive, not matched to
      // pipes, and the caller waits until the count of finished resets reaches its ticket.
      want = ++resetsAsked_;
    }
    const uint8_t p = uint8_t(pipe);
    {
      std::lock_guard s(sendMutex_);
      if (!sendMessage(fd_, 'R', {&p, 1})) return BusStatus::NoDevice;
    }
    std::unique_lock lk(m_);
    if (!cv_.wait_for(lk, timeout, [&] { return removed_ || resetsDone_ >= want; }))
      return BusStatus::Timeout;
    return removed_ ? BusStatus::NoDevice : BusStatus::Ok;
  }

private:
  void readLoop() {
    char type;
    std::string payload;
    // The loop ends on peer close, on shutdown from the destructor, on a read error, or on an
    // oversized length.
    while (readMessage(fd_, type, payload)) {
      // A 'd' payload is a pipe byte followed by one transfer. A lone pipe byte queues nothing but
      // still wakes any waiters.
      if (type == 'd' && !payload.empty()) {
        std::lock_guard g(m_);
        const int pipe = uint8_t(payload[0]);
        if (payload.size() > 1)
          toHost_[pipe].emplace_back(payload.begin() + 1, payload.end());
        cv_.notify_all();
      } else if (type == 'r') {
        std::lock_guard g(m_);
        ++resetsDone_;
        cv_.notify_all();
      } else if (type == 'n') {
        completeNotification(bytes(payload));
      } else if (type == 'x') {
        // 'x' leaves the loop the same way a closed connection does, so either one reports the
        // removal below unless the destructor is closing.
        break;
      }
    }
    // The device left (or the simulator ended). Our own close is no removal.
    if (!closing_) deviceGone();
  }

  int fd_;
  std::thread reader_;
  // The flag is atomic because the destructor writes it while the reader thread reads it.
  std::atomic<bool> closing_{false};
  std::mutex sendMutex_;
  // The queues are keyed by pipe number, and each element is one whole device transfer.
  std::map<int, std::deque<std::vector<uint8_t>>> toHost_;
  std::map<int, size_t> frontUsed_;
  // The counter of resets asked and the counter of resets answered are compared in resetPipe.
  uint64_t resetsAsked_ = 0, resetsDone_ = 0;
};

}  // namespace

// ---------------------------------------------------------------- host side

std::vector<std::string> SocketBusProvider::devices() {
  // An unreachable simulator or an answer of the wrong type yields an empty list, not an error.
  char type = 0;
  std::string answer, error;
  if (!ask(path_, 'L', {}, type, answer, error) || type != 'l') return {};
  std::vector<std::string> names;
  size_t at = 0;
  while (at < answer.size()) {
    size_t nl = answer.find('\n', at);
    if (nl == std::string::npos) nl = answer.size();
    // Empty lines are skipped, so "dorn-1\n" gives exactly one name, "dorn-1".
    if (nl > at) names.push_back(answer.substr(at, nl - at));
    at = nl + 1;
  }
  return names;
}

// The answer's first byte is the status, where zero means the device is now this connection's. A
// nonzero byte is followed by the reason text, which is returned as the error.
std::unique_ptr<UsbBus> SocketBusProvider::open(const std::string& device, std::string& error) {
  int fd = connectTo(path_, error);
  if (fd < 0) return nullptr;
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char type = 0;
  std::string answer;
  if (!sendMessage(fd, 'O', bytes(device)) || !readMessage(fd, type, answer) || type != 'o' ||
      answer.empty()) {
    ::close(fd);
    error = "the simulated USB bus did not answer";
    return nullptr;
  }
  if (answer[0] != 0) {
    ::close(fd);
    error = answer.substr(1);
    return nullptr;
  }
  // The receive timeout is cleared so the reader thread can block on an idle device indefinitely.
  // Otherwise its recv would fail after five seconds and be reported as a removal.
  timeval none{0, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
  return std::make_unique<SocketBus>(fd);
}

// Any answer type other than 'u' counts as a refusal.
bool socketBusUnplug(const std::string& socketPath, std::string& error) {
  char type = 0;
  std::string answer;
  if (!ask(socketPath, 'U', {}, type, answer, error)) return false;
  if (type != 'u') {
    error = "the simulated USB bus refused the unplug";
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- simulator side

SocketBusServer::SocketBusServer() = default;

// Closing the client sockets ends each host's connection, which its reader reports as a removal.
SocketBusServer::~SocketBusServer() {
  for (int fd : clients_) ::close(fd);
  if (listen_ >= 0) {
    ::close(listen_);
    // Only the socket this server made: another simulator may have taken the path since.
    struct stat st{};
    // lstat does not follow a symlink. The device and inode must match those recorded by listen(),
    // so a socket recreated at the path by another process stays.
    if (::lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == dev_ &&
        st.st_ino == ino_)
      ::unlink(path_.c_str());
  }
}

bool SocketBusServer::listen(const std::string& path, std::string& error) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof a.sun_path) {
    error = "socket path too long: \"" + path + "\"";
    return false;
  }
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  // What is at the path already is replaced only when it is a socket nobody serves (left
  // by a simulator that died); a file of the user's or a running simulator is kept.
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      error = "\"" + path + "\" exists and is not a socket; it is left as it is";
      return false;
    }
    // A non-blocking probe connect: success, EAGAIN or EINPROGRESS means a listener is present.
    // ECONNREFUSED means the socket file has no server.
    int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const bool live = probe >= 0 &&
                      (::connect(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ||
                       errno == EAGAIN || errno == EINPROGRESS);
    // errno is saved before close can change it.
    const int why = errno;
    if (probe >= 0) ::close(probe);
    if (live) {
      error = "another simulator already listens at \"" + path + "\"";
      return false;
    }
    // Any error other than a refused connect, such as a permission error, refuses the path instead
    // of unlinking it.
    if (why != ECONNREFUSED) {
      error = "cannot listen at \"" + path + "\": " + std::strerror(why);
      return false;
    }
    ::unlink(path.c_str());
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The backlog is 8 pending connections.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(fd, 8) != 0) {
    error = "cannot listen at \"" + path + "\": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  // Records the identity of the socket file that bind created, for the destructor's check.
  if (::lstat(path.c_str(), &st) == 0) {
    dev_ = st.st_dev;
    ino_ = st.st_ino;
  }
  listen_ = fd;
  path_ = path;
  return true;
}

// The generation starts at 1, so the first name is "dorn-1" and it becomes "dorn-2" after one
// unplug. An open that uses the old name gets "no such device".
std::string SocketBusServer::deviceName() const { return "dorn-" + std::to_string(generation_); }

void SocketBusServer::accept() {
  int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) clients_.push_back(fd);
}

// After the owner is dropped, sendToHost buffers transfers in pending_ until another open.
void SocketBusServer::drop(int fd) {
  if (fd == device_) device_ = -1;  // the host closed the device; what it holds stays
  clients_.erase(std::remove(clients_.begin(), clients_.end(), fd), clients_.end());
  ::close(fd);
}

// The poll set is rebuilt on every call from the listening socket and the current clients. A
// waitMs of 0 returns at once, and a negative one waits without limit.
std::vector<uint8_t> SocketBusServer::service(int waitMs) {
  std::vector<uint8_t> written;
  std::vector<pollfd> fds;
  if (listen_ >= 0) fds.push_back({listen_, POLLIN, 0});
  for (int fd : clients_) fds.push_back({fd, POLLIN, 0});
  if (fds.empty()) return written;
  // A timeout or a poll error returns nothing written.
  int n = ::poll(fds.data(), fds.size(), waitMs);
  if (n <= 0) return written;
  for (const pollfd& p : fds) {
    // Hang-ups and errors are handled by reading: the read then fails and the connection is
    // dropped.
    if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
    if (p.fd == listen_) {
      accept();
      continue;
    }
    // A connection dropped while handling an earlier one in this round is gone.
    if (std::find(clients_.begin(), clients_.end(), p.fd) == clients_.end()) continue;
    // Messages come whole from the host's single writes; read what is there.
    char type;
    std::string payload;
    bool alive = readMessage(p.fd, type, payload);
    if (alive) handle(p.fd, type, payload, written);
    // handle may already have dropped this descriptor, for example through unplug, so membership
    // is checked again to avoid a second close.
    if (!alive && std::find(clients_.begin(), clients_.end(), p.fd) != clients_.end()) drop(p.fd);
  }
  return written;
}

void SocketBusServer::handle(int fd, char type, const std::string& payload,
                             std::vector<uint8_t>& written) {
  switch (type) {
    case 'L': {
      const std::string names = deviceName() + "\n";
      sendMessage(fd, 'l', bytes(names));
      break;
    }
    case 'O': {
      // The status byte is 0 when opened, 1 for an unknown name, and 2 when another connection
      // holds the device. The owner opening again is allowed.
      std::string answer(1, '\0');
      if (payload != deviceName()) {
        answer = std::string(1, '\1') + "no such device";
      } else if (device_ >= 0 && device_ != fd) {
        answer = std::string(1, '\2') + "the device is in use";
      }
      sendMessage(fd, 'o', bytes(answer));
      if (answer[0] == 0) {
        device_ = fd;
        // Buffered transfers are sent only after the 'o' answer, so the host sees the open succeed
        // before any data.
        flushPending();
      }
      break;
    }
    case 'W':
      // Only the owner's writes to pipe 1 with at least one data byte are passed on; other writes
      // are ignored.
      if (fd == device_ && payload.size() > 1 && uint8_t(payload[0]) == 1)
        written.insert(written.end(), payload.begin() + 1, payload.end());
      break;
    case 'R':
      // The reset is acknowledged at once. A non-owner gets no answer, so its resetPipe waits out
      // its timeout.
      if (fd == device_) sendMessage(fd, 'r', {});
      break;
    case 'U':
      unplug();
      sendMessage(fd, 'u', {});
      break;
    default:
      break;
  }
}

// Every buffered transfer goes to pipe 0. A failed send stops the loop and keeps the rest queued.
void SocketBusServer::flushPending() {
  while (device_ >= 0 && !pending_.empty()) {
    const uint8_t pipe = 0;
    if (!sendMessage(device_, 'd', {&pipe, 1}, pending_.front())) break;
    pending_.pop_front();
  }
}

void SocketBusServer::sendToHost(std::span<const uint8_t> transfer) {
  // An empty transfer is ignored.
  if (transfer.empty()) return;
  if (device_ < 0) {
    // The device's buffer is finite: the oldest goes when nobody reads.
    if (pending_.size() >= kMaxPending) pending_.pop_front();
    pending_.emplace_back(transfer.begin(), transfer.end());
    return;
  }
  const uint8_t pipe = 0;
  // A failed send drops the owner, and this transfer is lost instead of being buffered.
  if (!sendMessage(device_, 'd', {&pipe, 1}, transfer)) drop(device_);
}

void SocketBusServer::unplug() {
  // Buffered data is discarded. The 'x' lets the host's reader report the removal, and the
  // generation bump gives the device a new name.
  pending_.clear();
  if (device_ >= 0) {
    sendMessage(device_, 'x', {});
    drop(device_);
  }
  ++generation_;
}

}  // namespace dorn
