// Link core: opening ports, framing, acknowledgements, reply waits, comm log.
#include "ide/link/emulator_link.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace tarvik {

namespace {

constexpr int kAckIntervalMs = 50;
constexpr int kUnboundedSliceMs = 1000;  // any arrival or wake() ends a slice early

bool isSlowAckCommand(std::uint8_t c) {
  switch (c) {
    case 0x07: case 0x11: case 0x12: case 0x20: case 0x22: case 0x2C: case 0x30: return true;
    default: return false;
  }
}

std::string hexLine(const Bytes& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string s = "    ";
  s.reserve(4 + bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

}  // namespace

EmulatorLink::EmulatorLink(Waiter& waiter, MessageSink* messages)
    : waiter_(waiter), messages_(messages ? messages : &stderrSink_), ring_(kRingSize) {}

EmulatorLink::~EmulatorLink() {
  if (transport_) transport_->close();
}

void EmulatorLink::setCommandActive(bool on) {
  bool was = commandActive_;
  commandActive_ = on;
  if (was && !on) waiter_.wake();
}

bool EmulatorLink::isUsb() const {
  return transport_ && transport_->kind() == TransportKind::Usb;
}

// ---------------------------------------------------------------- open/close

bool EmulatorLink::OpenLink() {
  lastOpenError.clear();
  if (portSettings.portName.empty()) {
    lastOpenError = "no port name";
    return false;
  }
  if (transport_) CloseLink();
  std::unique_ptr<Transport> t;
  if (TransportFactory f = findTransportFactory(portSettings.portName)) {
    t = f(portSettings, lastOpenError);
  } else if (portSettings.portName == "USB" || portSettings.portName == "usb") {
    lastOpenError = "the USB transport is not available";
  } else {
    t = openSerialTransport(resolveSerialPath(portSettings.portName, options.portMap),
                            portSettings.baudRate, lastOpenError);
  }
  if (!t) return false;
  return OpenLinkWith(std::move(t));
}

bool EmulatorLink::OpenLinkWith(std::unique_ptr<Transport> transport) {
  if (transport_) CloseLink();
  if (!transport) return false;
  transport_ = std::move(transport);
  ringRead_ = ringWrite_ = 0;
  selectedBank_ = -1;
  waiter_.pause(3);
  return true;
}

void EmulatorLink::CloseLink() {
  setCommandActive(false);
  if (transport_) {
    transport_->close();
    transport_.reset();
    waiter_.pause(3);
  }
  selectedBank_ = -1;
}

// ---------------------------------------------------------------- comm log

void EmulatorLink::StartCommLog() {
  commLog_.clear();
  commLogOn_ = true;
}

bool EmulatorLink::StopCommLog(const std::string& path) {
  if (!commLogOn_) return true;
  commLogOn_ = false;
  std::string tmp = path + ".tmp";
  bool ok;
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    for (const auto& line : commLog_) out << line << '\n';
    out.flush();
    ok = static_cast<bool>(out);
  }
  std::error_code ec;
  if (ok) std::filesystem::rename(tmp, path, ec);
  if (!ok || ec) {
    std::filesystem::remove(tmp, ec);
    ok = false;
  }
  commLog_.clear();
  return ok;
}

void EmulatorLink::logLine(const char* head, const Bytes& bytes) {
  if (!commLogOn_) return;
  commLog_.emplace_back(head);
  commLog_.push_back(hexLine(bytes));
}

void EmulatorLink::logNote(const std::string& text) {
  if (commLogOn_) commLog_.push_back(text);
}

// ---------------------------------------------------------------- framing

Bytes EmulatorLink::BuildFrame(std::uint8_t p1, std::uint8_t p2, std::uint8_t command,
                               const Bytes& data) {
  Bytes f;
  f.reserve(data.size() + 6);
  f.push_back(0);
  f.push_back(static_cast<std::uint8_t>(data.size() & 0xFF));
  f.push_back(p1);
  f.push_back(p2);
  f.push_back(command);
  f.insert(f.end(), data.begin(), data.end());
  f.push_back(0);
  return f;
}

std::uint8_t EmulatorLink::Checksum(const std::uint8_t* data, std::size_t size) {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < size; ++i) sum = static_cast<std::uint8_t>(sum + data[i]);
  return static_cast<std::uint8_t>(0x100 - sum);
}

void EmulatorLink::CompleteFrame(Bytes& frame) {
  if (frame.size() < 6) return;
  frame[0] = static_cast<std::uint8_t>((frame.size() - 6) >> 8);
  frame.back() = Checksum(frame.data(), frame.size() - 1);
}

bool EmulatorLink::ReplyChecksumOk(const Bytes& reply) {
  if (reply.size() < 2) return false;
  std::uint8_t sum = 0;
  for (std::size_t i = 1; i < reply.size(); ++i) sum = static_cast<std::uint8_t>(sum + reply[i]);
  return sum == 0;
}

// ---------------------------------------------------------------- ring and raw I/O

void EmulatorLink::resetRing() {
  ringRead_ = ringWrite_ = 0;
  if (transport_) transport_->discardInput();
}

void EmulatorLink::pumpInput() {
  if (!transport_) return;
  std::uint8_t buf[4096];
  for (;;) {
    std::size_t used = (ringWrite_ + kRingSize - ringRead_) % kRingSize;
    std::size_t room = kRingSize - 1 - used;  // a full ring would look empty
    if (room == 0) return;                    // leave the rest in the kernel
    long n = transport_->read(buf, std::min(room, sizeof buf));
    if (n <= 0) return;
    for (long i = 0; i < n; ++i) {
      ring_[ringWrite_] = buf[i];
      ringWrite_ = (ringWrite_ + 1) % kRingSize;
    }
  }
}

Bytes EmulatorLink::ReadAvailable(std::size_t count) {
  Bytes out;
  if (!transport_ || count == 0) return out;
  if (isUsb()) {
    out.resize(count);
    long n = transport_->read(out.data(), count);
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
  }
  waiter_.processEvents();
  pumpInput();
  while (out.size() < count && ringRead_ != ringWrite_) {
    out.push_back(ring_[ringRead_]);
    ringRead_ = (ringRead_ + 1) % kRingSize;
  }
  return out;
}

void EmulatorLink::DrainInput() {
  ringRead_ = ringWrite_ = 0;
  if (transport_) transport_->discardInput();
}

bool EmulatorLink::SendRaw(const Bytes& bytes) {
  logLine("Host->Dorn", bytes);
  if (!transport_) return false;
  bool ok = transport_->write(bytes.data(), bytes.size());
  if (!isUsb()) waiter_.processEvents();
  return ok;
}

// ---------------------------------------------------------------- waits

int EmulatorLink::standardTries() const {
  if (isUsb()) return 2;
  return model_ == kModelArdo ? 25 : options.delayCount;
}

// Collects up to length bytes. The longest wait is tries x interval of elapsed
// time; it returns the moment the bytes are complete, and a cleared
// commandActive ends it at once.
Bytes EmulatorLink::collect(std::size_t length, WaitPolicy policy, int tries, bool& aborted) {
  aborted = false;
  const int delay = model_ == kModelArdo ? 25 : options.delayCount;
  int interval = 100;
  int count = 0;
  switch (policy) {
    case WaitPolicy::Standard:
      count = standardTries();
      interval = 50;
      break;
    case WaitPolicy::Slow: count = static_cast<int>(length) + delay; break;
    case WaitPolicy::Framed:
    case WaitPolicy::Plain: count = tries; break;
    case WaitPolicy::StatusCounted: count = delay; break;
    case WaitPolicy::StatusUnbounded: count = -1; break;
  }
  if (tries > 0) count = tries;
  const bool unbounded = policy == WaitPolicy::StatusUnbounded;
  const bool status = policy == WaitPolicy::StatusCounted || unbounded;
  const std::int64_t deadline = waiter_.nowMs() + static_cast<std::int64_t>(count) * interval;

  Bytes got;
  std::size_t want = status ? 12 : length;
  bool decided = !status;
  for (;;) {
    if (!commandActive_) {
      aborted = true;
      break;
    }
    if (got.size() < want) {
      Bytes part = ReadAvailable(want - got.size());
      got.insert(got.end(), part.begin(), part.end());
    }
    if (policy == WaitPolicy::Framed && !got.empty() && got[0] != 0x3A) {
      // Stray bytes before a reply: drop them, keeping a reply start already read.
      auto it = std::find(got.begin(), got.end(), std::uint8_t{0x3A});
      got.erase(got.begin(), it);
    }
    if (status && !decided && !got.empty()) {
      auto it = std::find_if(got.begin(), got.end(),
                             [](std::uint8_t b) { return b == 0x3A || b == '~'; });
      got.erase(got.begin(), it);
      if (!got.empty()) {
        decided = true;
        want = got[0] == 0x3A ? length : 12;
        if (got.size() > want) got.resize(want);
      }
    }
    if (got.size() >= want && (decided || !status)) break;
    std::int64_t now = waiter_.nowMs();
    int slice;
    if (unbounded) {
      slice = kUnboundedSliceMs;
    } else {
      if (now >= deadline) break;
      slice = static_cast<int>(std::min<std::int64_t>(deadline - now, 1000));
    }
    waiter_.waitFor(slice, transport_ ? transport_->pollFd() : -1);
    if (!transport_) break;
  }
  return got;
}

Bytes EmulatorLink::ReadReply(std::size_t length, WaitPolicy policy, int tries) {
  bool aborted = false;
  Bytes got = collect(length, policy, tries, aborted);
  logLine("Dorn->Host", got);
  if (aborted && policy == WaitPolicy::StatusUnbounded) return {};
  return got;
}

Bytes EmulatorLink::ReadCheckedReply(std::size_t length, WaitPolicy policy, int tries) {
  Bytes got = ReadReply(length, policy, tries);
  lastReplyChecksumBad_ = false;
  // A complete framed reply starts with 0x3A and sums to zero; status texts
  // ('~') are not frames and pass unchecked.
  if (options.verifyReplyChecksum && got.size() == length && !got.empty() && got[0] != '~' &&
      (got[0] != 0x3A || !ReplyChecksumOk(got))) {
    lastReplyChecksumBad_ = true;
    logNote("Reply checksum error");
    return {};
  }
  return got;
}

bool EmulatorLink::waitAck(std::uint8_t command) {
  if (command == 0x0D || command == 0x40) return true;
  int t = isSlowAckCommand(command) ? 30 : options.delayCount;
  const bool usb = isUsb();
  const std::size_t need = usb ? 2 : 3;
  const int tries = usb ? 2 : t * 2;
  const std::int64_t deadline = waiter_.nowMs() + static_cast<std::int64_t>(tries) * kAckIntervalMs;
  Bytes got;
  for (;;) {
    if (!commandActive_) break;
    Bytes part = ReadAvailable(need - got.size());
    got.insert(got.end(), part.begin(), part.end());
    if (got.size() >= need) break;
    std::int64_t now = waiter_.nowMs();
    if (now >= deadline || !transport_) break;
    waiter_.waitFor(static_cast<int>(deadline - now), transport_->pollFd());
  }
  logLine("Dorn->Host", got);
  if (!commandActive_) return false;
  static const Bytes serialAck{';', '|', '|'};
  static const Bytes usbAck{'|', '|'};
  return got == (usb ? usbAck : serialAck);
}

bool EmulatorLink::handshake() {
  DrainInput();  // leftovers of an abandoned exchange would pass for the answer
  if (!SendRaw({0x3A})) return false;
  const int tries = model_ == kModelArdo ? 25 : 7;
  const std::int64_t deadline = waiter_.nowMs() + static_cast<std::int64_t>(tries) * 100;
  Bytes got;
  for (;;) {
    if (!commandActive_) break;
    got = ReadAvailable(1);
    if (!got.empty()) break;
    std::int64_t now = waiter_.nowMs();
    if (now >= deadline || !transport_) break;
    waiter_.waitFor(static_cast<int>(deadline - now), transport_->pollFd());
  }
  logLine("Dorn->Host", got);
  return commandActive_ && got.size() == 1 && got[0] == 0x3B;
}

// Commands after whose acknowledgement the emulator is still busy: the baud
// switch, clock set-up, supply switch, target reset and the system download
// brackets. The emulator acknowledges before it works.
static bool needsSettle(const Bytes& frame) {
  if (frame.size() < 6) return false;
  switch (frame[4]) {
    case 0x0F: case 0x12: case 0x17: case 0x35: case 0x13: case 0x60: return true;
    case 0x05: return frame.size() > 6 && frame[5] == 0x06;
    default: return false;
  }
}

bool EmulatorLink::SendFrame(Bytes frame) {
  if (frame.size() < 6 || frame.size() > kMaxFrame || !transport_) return false;
  const std::uint8_t command = frame[4];
  const bool usb = isUsb();
  if (usb && !handshake()) return false;
  CompleteFrame(frame);
  retryBudget = 1;
  if (retryBudget > 0 && commandActive_) {
    --retryBudget;
    Bytes out;
    if (usb) {
      ringRead_ = ringWrite_ = 0;
      out = frame;
    } else {
      resetRing();
      out.reserve(frame.size() + 1);
      out.push_back(0x3A);
      out.insert(out.end(), frame.begin(), frame.end());
    }
    if (SendRaw(out) && waitAck(command)) {
      if (needsSettle(frame) && transport_ && transport_->kind() != TransportKind::Simulated &&
          options.settlePauseMs > 0)
        waiter_.pause(options.settlePauseMs);
      return true;
    }
  }
  return false;
}

bool EmulatorLink::Resynchronize() {
  Bytes block(64, 0x00);
  block[4] = 0xFF;
  for (int i = 0; i < 10; ++i)
    if (!SendRaw(block)) return false;
  Bytes got = ReadReply(2, WaitPolicy::Plain, options.delayCount);
  return !got.empty();
}

bool EmulatorLink::SendFrameWithResync(Bytes frame) {
  if (frame.size() < 6 || frame.size() > kMaxFrame || !transport_) return false;
  if (!handshake()) return false;
  CompleteFrame(frame);
  retryBudget = 1;
  for (;;) {
    if (retryBudget < 1 || !commandActive_) return false;
    --retryBudget;
    ringRead_ = ringWrite_ = 0;
    if (!isUsb()) transport_->discardInput();
    if (!SendRaw(frame)) return false;
    Bytes got = ReadReply(2, WaitPolicy::Plain, isUsb() ? 4 : options.delayCount);
    if (got == Bytes{'|', '|'} || got == Bytes{';', ';'}) return true;
    if (!Resynchronize()) return false;
  }
}

bool EmulatorLink::SendFrameTwice(Bytes frame) {
  if (frame.size() < 6 || frame.size() > kMaxFrame || !transport_) return false;
  const std::uint8_t command = frame[4];
  frame.back() = Checksum(frame.data(), frame.size() - 1);
  Bytes out;
  out.reserve(frame.size() + 1);
  out.push_back(0x3A);
  out.insert(out.end(), frame.begin(), frame.end());
  retryBudget = 2;
  for (;;) {
    if (retryBudget < 1 || !commandActive_) return false;
    resetRing();
    --retryBudget;
    if (!SendRaw(out)) return false;
    if (waitAck(command)) {
      if (needsSettle(frame) && transport_->kind() != TransportKind::Simulated &&
          options.settlePauseMs > 0)
        waiter_.pause(options.settlePauseMs);
      return true;
    }
    if (!Resynchronize()) return false;
  }
}

}  // namespace tarvik
