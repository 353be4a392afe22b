// Test support: a link on the slave side of a pseudo-terminal (or a socketpair
// for USB-style rules) with a scripted peer on the other side and a fake clock.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "ide/link/emulator_link.h"
#include "ide/link/scripted_peer.h"

namespace tarvik::test {

// Keeps what a helper over the link asks to be shown (its Notify), in order.
struct RecordedNotices {
  // Provides the harness the link tests share. LinkTest opens an EmulatorLink on a pseudo-terminal
  // slave (serial rules) or on one end of a socketpair (USB or Simulated rules). A ScriptedPeer on
  // the other end answers every host frame with the test's override_ if it returns a response, and
  // otherwise with GenericEmulator. start() must run before the link opens so the peer is ready to
  // answer, and it marks a command active because the link sends nothing otherwise. TearDown
  // closes the link before the peer goes away. The hex, notation and frameChecksumOk helpers turn
  // captured frames into strings the tests compare.
  struct Message {
    std::string caption, text;
    NoticeKind icon;
  };
  // Held in the order notify was called.
  std::vector<Message> messages;
  // The callback captures this, so this object must outlive every copy of it.
  Notify notify() {
    return [this](const std::string& caption, const std::string& text, NoticeKind kind) {
      messages.push_back({caption, text, kind});
    };
  }
};

using Response = ScriptedPeer::Response;

// Upper-case two-digit bytes separated by single spaces with no leading space. An empty input
// gives an empty string.
inline std::string hex(const Bytes& b) {
  std::string s;
  char buf[4];
  for (std::size_t i = 0; i < b.size(); ++i) {
    // Four bytes hold a space, two digits and the terminator.
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", b[i]);
    s += buf;
  }
  return s;
}
// Nothing for a failed read.
inline std::string hex(const Result<Bytes>& b) { return b ? hex(*b) : std::string(); }

// A received frame in the notation [N P1 P2 C | data] (count high byte and
// checksum left out; both are checked separately).
inline std::string notation(const Bytes& f) {
  // Fewer than six bytes cannot hold the count, P1, P2, C and checksum, so the raw bytes are shown
  // with a marker.
  if (f.size() < 6) return "short:" + hex(f);
  // Bytes 1..4 are the count low byte, P1, P2 and C. The data runs from byte 5 up to the final
  // checksum byte.
  std::string s = hex(Bytes(f.begin() + 1, f.begin() + 5)) + " |";
  for (std::size_t i = 5; i + 1 < f.size(); ++i) {
    char buf[4];
    std::snprintf(buf, sizeof buf, " %02X", f[i]);
    s += buf;
  }
  return s;
}

// Every byte, checksum included, must sum to zero modulo 256. This fits host frames, which begin
// with the count high byte. A reply's 0x3A start byte would break the sum.
inline bool frameChecksumOk(const Bytes& f) {
  std::uint8_t sum = 0;
  for (auto b : f) sum = static_cast<std::uint8_t>(sum + b);
  return sum == 0;
}

// A plausible emulator: answers every command of the set with a well-formed reply.
struct GenericEmulator {
  int model = kModelBelo;
  std::uint32_t pc = 0x1234;
  std::map<std::uint32_t, std::uint8_t> flags;                      // address -> bits
  std::map<std::pair<int, std::uint32_t>, std::uint8_t> memory;     // (space, addr) -> byte
  int bank = 0;
  bool secondClock = false;
  std::string identity = identity::makeIdentityText(kModelBelo, "KOR8", "V1.00");
  bool serial = true;

  // f is a host frame without a start byte. When a command or subcode is not handled below, the
  // response has no chunks.
  Response operator()(const Bytes& f) {
    Response r;
    const std::uint8_t p1 = f[2], p2 = f[3], c = f[4];
    const std::size_t n = (static_cast<std::size_t>(f[0]) << 8) | f[1];
    // d(i) is data byte i, or zero past the frame's count, so short frames never read beyond their
    // data.
    auto d = [&](std::size_t i) { return i < n ? f[5 + i] : std::uint8_t{0}; };
    // P1:P2 form a 16-bit address. Memory and flag keys add the selected bank above it, as bank <<
    // 16.
    const std::uint32_t a = (p1 << 8) | p2;
    auto frame = [&](const Bytes& data) {
      r.chunks.push_back(ScriptedPeer::replyFrame(p1, p2, 0x05, data));
    };
    auto status = [&] { r.chunks.push_back(ScriptedPeer::statusReply(pc, d(0))); };
    switch (c) {
      case 0x05:
        switch (d(0)) {
          case 0x02: case 0x03: case 0x04: case 0x07: case 0x09: status(); break;
          // f[7] is data byte 2, so the answer is 0x40 plus that byte.
          case 0x11: frame({static_cast<std::uint8_t>(0x40 + f[7])}); break;
          case 0x47: {
            Bytes v;
            // Data after the subcode comes in triples. Each triple gives one answer byte: 0x40
            // plus its third byte.
            for (std::size_t i = 1; i + 2 < n; i += 3) v.push_back(static_cast<std::uint8_t>(0x40 + d(i + 2)));
            frame(v);
            break;
          }
          default: break;
        }
        break;
      case 0x04:
        switch (d(0)) {
          case 0x00: {  // fill
            // Count from data bytes 1..2, big-endian. Value from byte 3 and space from byte 4.
            const std::size_t cnt = (d(1) << 8) | d(2);
            for (std::size_t i = 0; i < cnt; ++i) memory[{d(4), (bank << 16) + a + i}] = d(3);
            r.chunks.push_back(ScriptedPeer::replyFrame(0x00, 0x00, 0x05, {0x00}));
            break;
          }
          case 0x01: r.chunks.push_back(ScriptedPeer::replyFrame(0x01, 0x00, 0x05, {0x01})); break;
          case 0x05: r.chunks.push_back(ScriptedPeer::replyFrame(0x01, 0x00, 0x05, {0x05})); break;
          case 0x06: {  // set PC: echo P1 P2 at bytes 2 and 3
            Bytes s{0x3A, 0x01, p1, p2, 0x00, 0x06};
            std::uint8_t sum = 0;
            // Checksum over every byte after the 0x3A start. 0x100 - sum brings the total to zero,
            // and the cast turns a zero sum into 0x00.
            for (std::size_t i = 1; i < s.size(); ++i) sum = static_cast<std::uint8_t>(sum + s[i]);
            s.push_back(static_cast<std::uint8_t>(0x100 - sum));
            r.chunks.push_back(s);
            break;
          }
          case 0x07: frame({0x12, 0x34}); break;
          case 0x08: frame({0x00}); break;
          default: break;
        }
        break;
      // For cnt 3 on a non-Cirro model: 00 01 02 10 11 12. Cirro adds a third row, 20 21 22.
      case 0x03: {  // history: cnt low bytes, cnt high bytes (Cirro: bank bytes)
        const std::size_t cnt = d(2);
        Bytes v;
        const int per = model == kModelCirro ? 3 : 2;
        for (int k = 0; k < per; ++k)
          for (std::size_t i = 0; i < cnt; ++i) v.push_back(static_cast<std::uint8_t>(k * 0x10 + i));
        frame(v);
        break;
      }
      case 0x06:
        if (d(0) == 0x01) {
          // The answer depends on the address. Only 0x8015 follows secondClock. Any other address
          // answers 0x5A.
          std::uint8_t v = a == 0x8015 ? (secondClock ? 0x11 : 0x00) : a == 0x8007 ? 0x11 : a == 0x8006 ? 0x23 : 0x5A;
          r.chunks.push_back(ScriptedPeer::replyFrame(0x01, v, 0x05, {0x00}));
        }
        break;
      case 0x07:
        // Data byte 1 equal to 1 sets the bits in byte 0, and anything else clears them. No reply
        // chunk is sent.
        if (d(1) == 0x01) flags[(bank << 16) + a] |= d(0);
        else flags[(bank << 16) + a] &= static_cast<std::uint8_t>(~d(0));
        break;
      case 0x08: {
        // operator[] creates a zero entry, so a flag never set reads as 0.
        Bytes s = ScriptedPeer::replyFrame(p1, p2, 0x05, {0x00, 0x00, flags[(bank << 16) + a]});
        r.chunks.push_back(s);
        break;
      }
      case 0x09: status(); break;
      case 0x14: {
        Bytes v;
        for (std::size_t i = 0; i < d(1); ++i) {
          auto it = memory.find({d(0), (bank << 16) + a + i});
          // Memory never written reads back as the low byte of its address.
          v.push_back(it != memory.end() ? it->second : static_cast<std::uint8_t>(a + i));
        }
        frame(v);
        break;
      }
      // Bank select sends no reply chunk. Later memory and flag keys use the new bank.
      case 0x15: bank = d(0); break;
      case 0x18: {
        Bytes v;
        // Data after the subcode comes in pairs. The second byte of each pair is echoed back.
        for (std::size_t i = 0; i + 1 < n; i += 2) v.push_back(d(i + 1));
        frame(v);
        break;
      }
      case 0x40: {
        Bytes t(identity.begin(), identity.end());
        // On serial the ';' comes first, which is why serial answers are one byte longer than the
        // text.
        if (serial) t.insert(t.begin(), ';');
        r.chunks.push_back(t);
        break;
      }
      case 0x99:
        if (d(0) == 1) frame({0x00, 0x00, 0x02, 0x0A, 'b'});
        if (d(0) == 2) frame({0x00, 0x03, 0x1F});
        if (d(0) == 3) frame({0x00, 'S', 'N', '0', '1', '2', '3', '4', '5', '6', '7'});
        break;
      default: break;
    }
    return r;
  }
};

class LinkTest : public ::testing::Test {
 protected:
  // Waits advance this fake clock instead of real time. The tests read it back with nowMs and
  // count waits with waits.
  FakeClockWaiter waiter{150};
  EmulatorLink link{waiter};
  // What the helpers over the link (RegisterAccess) ask to be shown, in order.
  RecordedNotices messages;
  Notify notify = messages.notify();
  std::unique_ptr<ScriptedPeer> peer;
  GenericEmulator emu;
  // Per-test override: return a response to replace the generic one.
  std::function<std::optional<Response>(const Bytes&)> override_;
  std::string slavePath;

  // Serial over a real pseudo-terminal pair.
  void openSerial(int model = kModelBelo) {
    // The peer takes the master side. The link opens the slave through OpenLink by name, so the
    // real port path and termios setup are used.
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    slavePath = ::ptsname(master);
    start(master, false, model);
    link.portSettings.portName = slavePath;
    const Status opened = link.OpenLink();
    ASSERT_TRUE(opened) << opened.detail;
  }

  // USB-style rules over a socketpair.
  void openUsb(int model = kModelDorn, TransportKind kind = TransportKind::Usb) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // The peer follows USB rules only for the Usb kind. The emulator sends the ';' for every other
    // kind, Simulated included.
    start(sv[1], kind == TransportKind::Usb, model);
    emu.serial = kind != TransportKind::Usb;
    ASSERT_TRUE(link.OpenLinkWith(std::make_unique<FdTransport>(sv[0], kind)));
  }

  void start(int fd, bool usb, int model) {
    emu.model = model;
    link.setModel(model);
    peer = std::make_unique<ScriptedPeer>(fd, usb);
    peer->setResponder([this](const Bytes& f) {
      if (override_)
        if (auto r = override_(f)) return *r;
      return emu(f);
    });
    // Without an active command the link sends nothing.
    link.setCommandActive(true);
  }

  void TearDown() override {
    // The link closes while the peer still exists.
    link.CloseLink();
    peer.reset();
  }

  std::vector<std::string> sentFrames() {
    std::vector<std::string> out;
    for (const auto& f : peer->frames()) {
      EXPECT_TRUE(frameChecksumOk(f)) << hex(f);
      // Each captured frame must pass the checksum and have a zero count high byte, meaning fewer
      // than 256 data bytes.
      EXPECT_EQ(f[0], 0) << hex(f);
      out.push_back(notation(f));
    }
    return out;
  }
};

}  // namespace tarvik::test
