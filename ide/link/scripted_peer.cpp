/*
 * Plays the emulator's end of the wire for tests from a thread of its own: run polls the
 * non-blocking descriptor and hands each byte to onByte, which collects a frame after the start
 * byte, records it, asks the responder for a Response and writes the acknowledgement and the reply
 * chunks. Bytes outside a frame are recorded and passed to the raw handler. mu_ guards the
 * handlers and the recorded frames and bytes; each handler is copied out under the lock and called
 * after it is released. Destruction stops and joins the thread before it closes an owned
 * descriptor.
 */
#include "ide/link/scripted_peer.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ide/link/protocol.h"

namespace tarvik {

namespace {
// Steady-clock milliseconds for deadlines, so jumps in wall time do not move them.
long long nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

// Non-blocking so that run's reads and writeAll's sends return at once instead of stalling; the
// thread starts last, after every member it uses is set.
ScriptedPeer::ScriptedPeer(int fd, bool usb, bool ownsFd) : fd_(fd), usb_(usb), owns_(ownsFd) {
  answerStart = usb;
  int fl = ::fcntl(fd_, F_GETFL);
  if (fl >= 0) ::fcntl(fd_, F_SETFL, fl | O_NONBLOCK);
  thread_ = std::thread([this] { run(); });
}

// Joined before closing so the thread never polls a closed descriptor.
ScriptedPeer::~ScriptedPeer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (owns_ && fd_ >= 0) ::close(fd_);
}

void ScriptedPeer::setResponder(Responder r) {
  std::lock_guard<std::mutex> lock(mu_);
  responder_ = std::move(r);
}

void ScriptedPeer::setRawHandler(RawHandler h) {
  std::lock_guard<std::mutex> lock(mu_);
  rawHandler_ = std::move(h);
}

void ScriptedPeer::send(const Bytes& bytes) { writeAll(bytes); }

std::vector<ScriptedPeer::Bytes> ScriptedPeer::frames() const {
  std::lock_guard<std::mutex> lock(mu_);
  return frames_;
}

ScriptedPeer::Bytes ScriptedPeer::rawBytes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return raw_;
}

void ScriptedPeer::clear() {
  std::lock_guard<std::mutex> lock(mu_);
  frames_.clear();
  raw_.clear();
}

// Checks under the lock, then sleeps 1 ms outside it so the peer's thread can keep recording.
bool ScriptedPeer::waitFrames(std::size_t n, int timeoutMs) const {
  long long end = nowMs() + timeoutMs;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (frames_.size() >= n) return true;
    }
    if (nowMs() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The checksum byte makes every byte after the start byte sum to 0 mod 256: for R 05 and no data,
// 00 00 00 05 sums to 5, so CS is FB.
ScriptedPeer::Bytes ScriptedPeer::replyFrame(std::uint8_t p1, std::uint8_t p2, std::uint8_t r,
                                             const Bytes& data) {
  Bytes f;
  f.reserve(data.size() + wire::kFrameOverhead);
  for (std::uint8_t b : {wire::kStartByte, static_cast<std::uint8_t>(data.size()), p1, p2, r})
    f.push_back(b);
  for (std::uint8_t b : data) f.push_back(b);
  std::uint8_t sum = 0;
  for (std::size_t i = 1; i < f.size(); ++i) sum = static_cast<std::uint8_t>(sum + f[i]);
  f.push_back(static_cast<std::uint8_t>(0x100 - sum));
  return f;
}

// The PC goes out low byte first: 0x3412 becomes 12 34 00.
ScriptedPeer::Bytes ScriptedPeer::statusReply(std::uint32_t pc, std::uint8_t sub) {
  Bytes f{wire::kStartByte, 0x01, static_cast<std::uint8_t>(pc), static_cast<std::uint8_t>(pc >> 8),
          static_cast<std::uint8_t>(pc >> 16), sub};
  std::uint8_t sum = 0;
  for (std::size_t i = 1; i < f.size(); ++i) sum = static_cast<std::uint8_t>(sum + f[i]);
  f.push_back(static_cast<std::uint8_t>(0x100 - sum));
  return f;
}

// MSG_NOSIGNAL turns a closed socket into an error instead of SIGPIPE, and a pty refuses send with
// ENOTSOCK and is written instead. EAGAIN, EINTR or a zero count wait up to 10 ms for room; any
// other error drops the rest, as does passing 2 s.
void ScriptedPeer::writeAll(const Bytes& bytes) {
  std::size_t done = 0;
  long long end = nowMs() + 2000;
  while (done < bytes.size() && nowMs() < end) {
    ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK) n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      return;
    } else {
      pollfd p{fd_, POLLOUT, 0};
      ::poll(&p, 1, 10);
    }
  }
}

// Called only from run on the peer's thread, so cur_ and inFrame_ need no lock.
void ScriptedPeer::onByte(std::uint8_t b) {
  if (!inFrame_) {
    if (b == wire::kStartByte) {
      inFrame_ = true;
      cur_.clear();
      if (answerStart) writeAll({wire::kStartAnswer});
      return;
    }
    RawHandler h;
    {
      std::lock_guard<std::mutex> lock(mu_);
      raw_.push_back(b);
      h = rawHandler_;
    }
    if (h) {
      Bytes out = h(b);
      if (!out.empty()) writeAll(out);
    }
    return;
  }
  cur_.push_back(b);
  // The length is read only once the command byte is in.
  if (cur_.size() <= wire::kCommandOffset) return;
  const std::size_t n = (static_cast<std::size_t>(cur_[0]) << 8) | cur_[1];
  // A frame is complete once its N data bytes plus the overhead are in; RunTarget's 00 01 00 00 05
  // 01 F9 completes at its seventh byte.
  if (cur_.size() < n + wire::kFrameOverhead) return;
  inFrame_ = false;
  Bytes frame = cur_;
  cur_.clear();
  Responder r;
  {
    std::lock_guard<std::mutex> lock(mu_);
    frames_.push_back(frame);
    r = responder_;
  }
  // With no responder, the default Response sends the mode's acknowledgement and nothing else.
  Response resp = r ? r(frame) : Response{};
  const std::uint8_t command = frame[wire::kCommandOffset];
  if (resp.defaultAck) {
    // Commands that IsAcknowledged rejects get no acknowledgement, even by default.
    if (wire::IsAcknowledged(command)) {
      const std::string_view ack = usb_ ? wire::kUsbAck : wire::kSerialAck;
      writeAll(Bytes(ack.begin(), ack.end()));
    }
  } else if (!resp.ack.empty()) {
    writeAll(resp.ack);
  }
  for (const auto& chunk : resp.chunks) {
    if (resp.chunkDelayMs > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(resp.chunkDelayMs));
    writeAll(chunk);
  }
}

void ScriptedPeer::run() {
  std::uint8_t buf[1024];
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, 5);
    if (r <= 0) {
      // A frame cut short by the host: back to idle after a quiet spell.
      if (inFrame_ && nowMs() - lastByteMs_ > 200) inFrame_ = false;
      continue;
    }
    // A hang-up or error with nothing to read is retried after 2 ms rather than ending the loop;
    // only stop_ ends it.
    if (p.revents & (POLLHUP | POLLERR)) {
      if (!(p.revents & POLLIN)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
    }
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n <= 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    // Stamped for the quiet-spell check that drops a frame cut short.
    lastByteMs_ = nowMs();
    for (ssize_t i = 0; i < n; ++i) onByte(buf[i]);
  }
}

}  // namespace tarvik
