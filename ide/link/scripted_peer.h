// A scripted emulator peer for tests: it serves the emulator's side of the wire
// on a descriptor (pty master, socketpair end) from its own thread, answering
// each frame as the test's responder says.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ide/link/protocol.h"

namespace tarvik {

class ScriptedPeer {
 public:
  using Bytes = std::vector<std::uint8_t>;
  struct Response {
    bool defaultAck = true;  // send the mode's acknowledgement (none for unacknowledged commands)
    Bytes ack;               // used instead when defaultAck is false (may be empty)
    std::vector<Bytes> chunks;  // sent after the acknowledgement, in order
    int chunkDelayMs = 0;       // real pause before each chunk
  };
  // frame: N-high N-low P1 P2 C data CS (without the start byte).
  using Responder = std::function<Response(const Bytes& frame)>;
  // Bytes received outside a frame (break byte, reset text, resync burst); the
  // returned bytes are sent back.
  using RawHandler = std::function<Bytes(std::uint8_t byte)>;

  // usb: answer each start byte with ';' at once and acknowledge with "||";
  // otherwise acknowledge a whole frame with ";||".
  ScriptedPeer(int fd, bool usb = false, bool ownsFd = true);
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  // Answer a start byte with ';' at once (on by default in USB mode; the
  // firmware-update sends need it on serial too).
  std::atomic<bool> answerStart{false};

  void setResponder(Responder r);
  void setRawHandler(RawHandler h);
  // Sends bytes now, unasked (stray bytes, late replies).
  void send(const Bytes& bytes);

  std::vector<Bytes> frames() const;  // every complete frame received, in order
  Bytes rawBytes() const;             // every byte received outside frames
  void clear();
  // Waits (real time) until at least n frames came; false after timeoutMs.
  bool waitFrames(std::size_t n, int timeoutMs = 2000) const;

  // A reply frame 3A N P1 P2 R data CS with a correct checksum.
  static Bytes replyFrame(std::uint8_t p1, std::uint8_t p2, std::uint8_t r, const Bytes& data);
  // The 7-byte status reply for a PC (bank byte for Cirro).
  static Bytes statusReply(std::uint32_t pc, std::uint8_t sub = wire::kRunStep);

 private:
  void run();
  void onByte(std::uint8_t b);
  void writeAll(const Bytes& bytes);

  int fd_;
  bool usb_, owns_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  Responder responder_;
  RawHandler rawHandler_;
  std::vector<Bytes> frames_;
  Bytes raw_;
  Bytes cur_;
  bool inFrame_ = false;
  long long lastByteMs_ = 0;
  std::thread thread_;
};

}  // namespace tarvik
