// Link core: opening ports, framing, acknowledgements, reply waits, comm log.
#include "ide/link/emulator_link.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "ide/link/protocol.h"
#include "tools/common/output.h"
#include "ide/link/usb_transport.h"

namespace tarvik {

namespace {

constexpr int kAckIntervalMs = 50;
constexpr int kUnboundedSliceMs = 1000;  // any arrival or wake() ends a slice early
// A millisecond clock may be up to this much ahead of a byte's real age.
constexpr std::int64_t kClockGrainUs = 1000;

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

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

EmulatorLink::EmulatorLink(Waiter& waiter) : waiter_(waiter), ring_(kRingSize) {}

EmulatorLink::~EmulatorLink() {
  if (transport_) transport_->close();
}

void EmulatorLink::setModel(int model) {
  model_ = model;
  if (transport_) pauses_ = transport_->settlePauses(model_);
}

void EmulatorLink::setCommandActive(bool on) {
  bool was = commandActive_;
  commandActive_ = on;
  if (was && !on) waiter_.wake();
}

bool EmulatorLink::isUsb() const {
  return transport_ && transport_->kind() == TransportKind::Usb;
}

std::size_t EmulatorLink::identityAnswerLength() const {
  return identity::TextLength(model_) + (isUsb() || options.handshakeEveryFrame ? 0 : 1);
}

// ---------------------------------------------------------------- open/close

Status EmulatorLink::OpenLink() {
  if (portSettings.portName.empty()) return Status::Error(LinkError::OpenFailed, "no port name");
  if (transport_) CloseLink();
  std::unique_ptr<Transport> t;
  std::string why;
  std::vector<std::string> failedDevices;
  if (TransportFactory f = findTransportFactory(portSettings.portName)) {
    t = f(portSettings, why);
  } else if (portSettings.portName == "USB" || portSettings.portName == "usb") {
    t = openUsbTransport(failedDevices, why);
  } else {
    t = openSerialTransport(resolveSerialPath(portSettings.portName, options.portMap),
                            portSettings.baudRate, why);
  }
  Status s = t ? OpenLinkWith(std::move(t)) : Status::Error(LinkError::OpenFailed, why);
  for (const std::string& name : failedDevices)
    s.notices.push_back("Fail Device-Open (" + name + ")");
  return s;
}

Status EmulatorLink::OpenLinkWith(std::unique_ptr<Transport> transport) {
  if (transport_) CloseLink();
  if (!transport) return Status::Error(LinkError::OpenFailed, "no transport");
  transport_ = std::move(transport);
  pauses_ = transport_->settlePauses(model_);
  deviceRemoved_ = false;
  portHungUp_ = false;
  if (auto* usb = dynamic_cast<UsbTransport*>(transport_.get())) {
    // Any thread may notice the removal; the owner ends the session on its own thread.
    usb->setRemovalHandler([this] {
      deviceRemoved_ = true;
      if (onDeviceRemoved) onDeviceRemoved();
    });
  }
  ringRead_ = ringWrite_ = 0;
  lastReceivedUs_ = waiter_.nowUs();  // what was on the line before is unknown
  selectedBank_ = -1;
  Pause(pauses_.portMs);
  return Status::Ok();
}

Status EmulatorLink::fail(LinkError code, std::string detail) const {
  if (!transport_) return Status::Error(LinkError::PortClosed);
  if (deviceRemoved_) return Status::Error(LinkError::DeviceRemoved);
  if (portHungUp_) return Status::Error(LinkError::PortHungUp);
  return Status::Error(code, std::move(detail));
}

void EmulatorLink::CloseLink() {
  setCommandActive(false);
  if (transport_) {
    transport_->close();
    transport_.reset();
    Pause(pauses_.portMs);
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
  std::string text;
  for (const auto& line : commLog_) text += line + '\n';
  // Through the tools' checked writer: a link named as the log is followed,
  // a device written in place, a folder refused.
  const bool ok = kor::writeFileAtomic(path, text);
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
  f.reserve(data.size() + wire::kFrameOverhead);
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
  if (frame.size() < wire::kFrameOverhead) return;
  frame[0] = static_cast<std::uint8_t>((frame.size() - wire::kFrameOverhead) >> 8);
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
  awaitQuietLine();
  ringRead_ = ringWrite_ = 0;
  if (transport_) transport_->discardInput();
}

// Before the input is emptied for a send, the line must have been quiet for two
// byte-times: a reply still arriving (an answer longer than expected, or one
// given up on) would otherwise be cut in two, and its tail would be read as the
// start of the next reply. What comes meanwhile is discarded with the rest.
void EmulatorLink::awaitQuietLine() {
  // Not on USB (no line) nor on a simulated emulator, which hands each answer over whole.
  if (!transport_ || isUsb() || !pauses_.quietLine) return;
  // The last reply came whole at the length the exchange expected and nothing
  // followed it: nothing is in flight, so the next exchange need not wait (a
  // step loop would otherwise lose two byte-times and a clock grain a step).
  // Bytes that came after it anyway mean a longer answer: wait as usual.
  if (replyComplete_) {
    replyComplete_ = false;
    ringRead_ = ringWrite_ = 0;
    if (!pumpInput()) return;
  }
  const std::int64_t quietUs = 2 * wire::ByteTimeUs(portSettings.baudRate);
  // The longest frame's wire time bounds the wait, so a chattering line cannot hold us.
  const std::int64_t limit =
      waiter_.nowUs() +
      static_cast<std::int64_t>(kMaxFrame + 1) * wire::ByteTimeUs(portSettings.baudRate);
  for (;;) {
    ringRead_ = ringWrite_ = 0;
    bool came = pumpInput();
    const std::int64_t now = waiter_.nowUs();
    if (!came && now - lastReceivedUs_ >= quietUs + kClockGrainUs) return;
    if (!commandActive_ || now >= limit) return;
    waiter_.waitForUs(quietUs, transport_->pollFd());
    if (!transport_) return;
    ringRead_ = ringWrite_ = 0;
    came = pumpInput();
    if (!came || !commandActive_) return;  // a whole quiet spell passed
  }
}

bool EmulatorLink::pumpInput() {
  if (!transport_) return false;
  std::uint8_t buf[4096];
  bool any = false;
  for (;;) {
    std::size_t used = (ringWrite_ + kRingSize - ringRead_) % kRingSize;
    std::size_t room = kRingSize - 1 - used;  // a full ring would look empty
    if (room == 0) break;                     // leave the rest in the kernel
    long n = transport_->read(buf, std::min(room, sizeof buf));
    if (n <= 0) break;
    any = true;
    for (long i = 0; i < n; ++i) {
      ring_[ringWrite_] = buf[i];
      ringWrite_ = (ringWrite_ + 1) % kRingSize;
    }
  }
  if (any)
    lastReceivedUs_ = waiter_.nowUs();
  else if (!isUsb() && (portHungUp_ || transport_->hungUp()))
    notePortHangUp();
  return any;
}

void EmulatorLink::notePortHangUp() {
  const bool first = !portHungUp_;
  portHungUp_ = true;
  setCommandActive(false);
  if (first) {
    logNote("Port hung up");
    if (onPortHangUp) onPortHangUp();
  }
}

Bytes EmulatorLink::ReadAvailable(std::size_t count) {
  Bytes out;
  if (!transport_ || count == 0) return out;
  if (isUsb()) {
    out.resize(count);
    long n = transport_->read(out.data(), count);
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    if (n <= 0) {
      // The device is gone: the command in progress ends here instead of waiting out its
      // tries (a running target's wait has none).
      if (n < 0 && deviceRemoved_) setCommandActive(false);
      waiter_.processEvents();
    }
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
  if (auto* usb = dynamic_cast<UsbTransport*>(transport_.get())) {
    ringRead_ = ringWrite_ = 0;
    usb->drain();
    return;
  }
  resetRing();
}

Status EmulatorLink::SendRaw(const Bytes& bytes) {
  logLine("Host->Dorn", bytes);
  replyComplete_ = false;  // an answer to these bytes may be on its way
  if (!transport_) return fail(LinkError::PortClosed);
  bool ok = transport_->write(bytes.data(), bytes.size());
  if (!isUsb() || options.handshakeEveryFrame) waiter_.processEvents();
  if (ok) return Status::Ok();
  if (deviceRemoved_) setCommandActive(false);
  if (!isUsb() && transport_ && transport_->hungUp()) notePortHangUp();
  const LinkError why = transport_ ? transport_->failure() : LinkError::None;
  return fail(why == LinkError::None ? LinkError::WriteFailed : why);
}

// ---------------------------------------------------------------- waits

// USB has no descriptor to poll: each read waits on the driver, which completes it
// as soon as bytes come (or when its timeout passes). A read that brought part of
// a reply is therefore followed by the next read at once, which waits for the rest,
// instead of by a try's sleep. A read that brought nothing (it waited out the
// driver's timeout, or failed at once) is still followed by the try's sleep, so
// the longest wait of every policy stays where it was, within tries x (driver
// timeout + interval).
bool EmulatorLink::readWaits() const { return transport_ && transport_->pollFd() < 0; }

int EmulatorLink::standardTries() const {
  if (isUsb() && !options.handshakeEveryFrame) return 2;
  return Capabilities(model_).slowReplies ? 25 : options.delayCount;
}

// Collects up to length bytes. The longest wait is tries x interval of elapsed
// time; it returns the moment the bytes are complete, and a cleared
// commandActive ends it at once.
Bytes EmulatorLink::collect(std::size_t length, WaitPolicy policy, int tries, bool& aborted) {
  aborted = false;
  const int delay = Capabilities(model_).slowReplies ? 25 : options.delayCount;
  int interval = 100;
  int count = 0;
  switch (policy) {
    case WaitPolicy::Standard:
      count = standardTries();
      interval = options.handshakeEveryFrame ? 100 : 50;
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
  std::size_t want = status ? wire::kStatusTextLength : length;
  bool decided = !status;
  replyComplete_ = false;
  for (;;) {
    if (!commandActive_) {
      aborted = true;
      break;
    }
    bool came = false;
    if (got.size() < want) {
      Bytes part = ReadAvailable(want - got.size());
      came = !part.empty();
      got.insert(got.end(), part.begin(), part.end());
    }
    if (policy == WaitPolicy::Framed && !got.empty() && got[0] != wire::kStartByte) {
      // Stray bytes before a reply: drop them, keeping a reply start already read.
      auto it = std::find(got.begin(), got.end(), wire::kStartByte);
      got.erase(got.begin(), it);
    }
    if (status && !decided && !got.empty()) {
      auto it = std::find_if(got.begin(), got.end(), [](std::uint8_t b) {
        return b == wire::kStartByte || b == wire::kTextMark;
      });
      got.erase(got.begin(), it);
      if (!got.empty()) {
        decided = true;
        want = got[0] == wire::kStartByte ? length : wire::kStatusTextLength;
        if (got.size() > want) got.resize(want);
      }
    }
    if (got.size() >= want && (decided || !status)) {
      replyComplete_ = got.size() == want && ringRead_ == ringWrite_;
      break;
    }
    std::int64_t now = waiter_.nowMs();
    int slice;
    if (unbounded) {
      slice = kUnboundedSliceMs;
    } else {
      if (now >= deadline) break;
      slice = static_cast<int>(std::min<std::int64_t>(deadline - now, 1000));
    }
    if (came && readWaits()) continue;
    // Without a descriptor to wake on (USB: the read itself waits), sleep one try.
    if (transport_ && transport_->pollFd() < 0) slice = std::min(slice, interval);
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

Result<Bytes> EmulatorLink::ReadCheckedReply(std::size_t length, WaitPolicy policy, int tries) {
  bool aborted = false;
  Bytes got = collect(length, policy, tries, aborted);
  logLine("Dorn->Host", got);
  lastReplySize_ = got.size();
  if (aborted) return fail(LinkError::Cancelled);
  // A complete framed reply starts with the start byte and sums to zero;
  // status texts are not frames and pass unchecked.
  if (options.verifyReplyChecksum && got.size() == length && !got.empty() &&
      got[0] != wire::kTextMark && (got[0] != wire::kStartByte || !ReplyChecksumOk(got))) {
    logNote("Reply checksum error");
    return fail(LinkError::BadChecksum);
  }
  if (got.size() < length) return fail(LinkError::NoAnswer);
  return got;
}

Status EmulatorLink::waitAck(std::uint8_t command) {
  if (!wire::IsAcknowledged(command)) return Status::Ok();
  int t = wire::IsSlowCommand(command) ? 30 : options.delayCount;
  const bool usb = isUsb();
  const bool bars = usb || options.handshakeEveryFrame;  // the ';' came with the handshake
  const std::string_view ack = bars ? wire::kUsbAck : wire::kSerialAck;
  const std::size_t need = ack.size();
  const int tries = options.handshakeEveryFrame ? t * 2 : usb ? 2 : t * 2;
  const std::int64_t deadline = waiter_.nowMs() + static_cast<std::int64_t>(tries) * kAckIntervalMs;
  Bytes got;
  for (;;) {
    if (!commandActive_) break;
    Bytes part = ReadAvailable(need - got.size());
    got.insert(got.end(), part.begin(), part.end());
    if (got.size() >= need) break;
    std::int64_t now = waiter_.nowMs();
    if (now >= deadline || !transport_) break;
    if (!part.empty() && readWaits()) continue;
    const int fd = transport_->pollFd();
    waiter_.waitFor(static_cast<int>(fd < 0 ? std::min<std::int64_t>(deadline - now, kAckIntervalMs)
                                            : deadline - now),
                    fd);
  }
  logLine("Dorn->Host", got);
  if (!commandActive_) return fail(LinkError::Cancelled);
  if (got != bytesOf(ack))
    return fail(got.empty() ? LinkError::NoAnswer : LinkError::NoAcknowledgement);
  // An exchange that ends with its acknowledgement, nothing after it: the
  // next one need not wait for the line to fall quiet (see collect).
  if (!usb) replyComplete_ = ringRead_ == ringWrite_;
  return Status::Ok();
}

Status EmulatorLink::handshake() {
  // Leftovers of an abandoned exchange would pass for the answer. (Only what the port
  // holds: a device drain waits out a read, too long for every frame.)
  resetRing();
  if (Status s = SendRaw({wire::kStartByte}); !s) return s;
  const int tries = Capabilities(model_).slowReplies ? 25 : 7;
  const std::int64_t deadline = waiter_.nowMs() + static_cast<std::int64_t>(tries) * 100;
  Bytes got;
  for (;;) {
    if (!commandActive_) break;
    got = ReadAvailable(1);
    if (!got.empty()) break;
    std::int64_t now = waiter_.nowMs();
    if (now >= deadline || !transport_) break;
    const int fd = transport_->pollFd();
    waiter_.waitFor(
        static_cast<int>(fd < 0 ? std::min<std::int64_t>(deadline - now, 100) : deadline - now), fd);
  }
  logLine("Dorn->Host", got);
  if (!commandActive_) return fail(LinkError::Cancelled);
  if (got.empty()) return fail(LinkError::NoAnswer);
  if (got[0] != wire::kStartAnswer) return fail(LinkError::NoAcknowledgement);
  return Status::Ok();
}

// Commands after whose acknowledgement the emulator is still busy: the baud
// switch, clock set-up, supply switch, target reset and the system download
// brackets. The emulator acknowledges before it works.
static bool needsSettle(const Bytes& frame) {
  if (frame.size() < wire::kFrameOverhead) return false;
  switch (frame[wire::kCommandOffset]) {
    case wire::kCmdSetBaud: case wire::kCmdClockWord: case wire::kCmdClockDirect:
    case wire::kCmdTargetVcc: case wire::kCmdSystemBegin: case wire::kCmdSystemEnd:
      return true;
    case wire::kCmdRunControl:
      return frame.size() > wire::kFrameOverhead &&
             frame[wire::kCommandOffset + 1] == wire::kRunResetTarget;
    default:
      return false;
  }
}

Status EmulatorLink::frameRefused(const Bytes& frame) const {
  if (frame.size() < wire::kFrameOverhead || frame.size() > kMaxFrame)
    return Status::Error(LinkError::BadArgument, "frame length");
  if (!transport_) return fail(LinkError::PortClosed);
  return Status::Ok();
}

Status EmulatorLink::SendFrame(Bytes frame) {
  if (Status s = frameRefused(frame); !s) return s;
  const std::uint8_t command = frame[wire::kCommandOffset];
  const bool usb = isUsb() || options.handshakeEveryFrame;
  if (usb)
    if (Status s = handshake(); !s) return s;
  CompleteFrame(frame);
  retryBudget = 1;
  if (retryBudget > 0 && commandActive_) {
    --retryBudget;
    Bytes out;
    if (usb) {
      if (isUsb()) ringRead_ = ringWrite_ = 0;  // a serial line's ring is empty after the handshake
      out = frame;
    } else {
      resetRing();
      out.reserve(frame.size() + 1);
      out.push_back(wire::kStartByte);
      out.insert(out.end(), frame.begin(), frame.end());
    }
    Status sent = SendRaw(out);
    if (!sent) return sent;
    if (Status acked = waitAck(command); !acked) return acked;
    if (needsSettle(frame) && transport_) Pause(pauses_.commandMs);
    return Status::Ok();
  }
  return fail(LinkError::Cancelled);
}

Status EmulatorLink::Resynchronize() {
  Bytes block(wire::kResyncBlockSize, 0x00);
  block[wire::kResyncMarkOffset] = wire::kResyncMark;
  for (int i = 0; i < wire::kResyncBlocks; ++i)
    if (Status s = SendRaw(block); !s) return s;
  Bytes got = ReadReply(2, WaitPolicy::Plain, options.delayCount);
  return got.empty() ? fail(LinkError::NoAnswer) : Status::Ok();
}

Status EmulatorLink::SendFrameWithResync(Bytes frame) {
  if (Status s = frameRefused(frame); !s) return s;
  if (Status s = handshake(); !s) return s;
  CompleteFrame(frame);
  retryBudget = 1;
  for (;;) {
    if (!commandActive_) return fail(LinkError::Cancelled);
    if (retryBudget < 1) return fail(LinkError::NoAcknowledgement);
    --retryBudget;
    if (isUsb())
      ringRead_ = ringWrite_ = 0;
    else
      resetRing();
    if (Status s = SendRaw(frame); !s) return s;
    Bytes got = ReadReply(2, WaitPolicy::Plain, isUsb() ? 4 : options.delayCount);
    if (got == bytesOf(wire::kUsbAck) || got == bytesOf(wire::kLoaderAck)) return Status::Ok();
    if (Status s = Resynchronize(); !s) return s;
  }
}

Status EmulatorLink::SendFrameTwice(Bytes frame) {
  if (Status s = frameRefused(frame); !s) return s;
  if (options.handshakeEveryFrame) {
    // Each try goes through its own handshake.
    Status last = fail(LinkError::Cancelled);
    for (int i = 0; i < 2 && commandActive_; ++i)
      if ((last = SendFrame(frame))) return last;
    return last;
  }
  const std::uint8_t command = frame[wire::kCommandOffset];
  frame.back() = Checksum(frame.data(), frame.size() - 1);
  Bytes out;
  out.reserve(frame.size() + 1);
  out.push_back(wire::kStartByte);
  out.insert(out.end(), frame.begin(), frame.end());
  retryBudget = 2;
  Status acked = fail(LinkError::Cancelled);
  for (;;) {
    if (!commandActive_) return fail(LinkError::Cancelled);
    if (retryBudget < 1) return acked;
    resetRing();
    --retryBudget;
    if (Status s = SendRaw(out); !s) return s;
    if ((acked = waitAck(command))) {
      if (needsSettle(frame)) Pause(pauses_.commandMs);
      return acked;
    }
    if (Status s = Resynchronize(); !s) return s;
  }
}

}  // namespace tarvik
