// Test support: the emulator's trace buffer behind a scripted peer. It answers
// the write-position read, the history reads and the trace run; everything
// else goes to the generic emulator of the link tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ide/link/tests/link_fixture.h"

namespace tarvik::test {

struct TraceRing {
  std::vector<std::uint32_t> ring = std::vector<std::uint32_t>(0x8000, 0xFFFF);
  std::uint16_t pos = 0;
  int model = kModelBelo;
  bool failPointer = false;   // the write-position read goes unanswered
  bool failHistory = false;   // history reads go unanswered
  bool failTrace = false;     // the trace run answers "~00" with an error text
  // Written by a trace run before its status (the run's own recording).
  std::vector<std::uint32_t> traceRecords;

  void record(std::uint32_t address) {
    ring[pos] = address;
    pos = static_cast<std::uint16_t>((pos + 1) & 0x7FFF);
  }

  static bool isPointerRead(const Bytes& f) {
    return f.size() > 5 && f[4] == 0x04 && f[5] == 0x07 && f[2] == 0x82 && f[3] == 0x32;
  }
  static bool isHistoryRead(const Bytes& f) { return f.size() > 7 && f[4] == 0x03; }
  static bool isTraceRun(const Bytes& f) { return f.size() > 5 && f[4] == 0x05 && f[5] == 0x04; }

  std::optional<ScriptedPeer::Response> operator()(const Bytes& f) {
    ScriptedPeer::Response r;
    if (isPointerRead(f)) {
      if (failPointer) {
        r.defaultAck = false;
        return r;
      }
      r.chunks.push_back(ScriptedPeer::replyFrame(f[2], f[3], 0x05,
                                                  {static_cast<std::uint8_t>(pos >> 8),
                                                   static_cast<std::uint8_t>(pos)}));
      return r;
    }
    if (isHistoryRead(f)) {
      if (failHistory) {
        r.defaultAck = false;
        return r;
      }
      const std::uint32_t start = (static_cast<std::uint32_t>(f[2]) << 8) | f[3];
      const std::size_t count = f[7];
      Bytes v;
      const int per = model == kModelCirro ? 3 : 2;
      for (int k = 0; k < per; ++k)
        for (std::size_t i = 0; i < count; ++i)
          v.push_back(static_cast<std::uint8_t>(ring[(start + i) & 0x7FFF] >> (8 * k)));
      r.chunks.push_back(ScriptedPeer::replyFrame(f[2], f[3], 0x05, v));
      return r;
    }
    if (isTraceRun(f)) {
      if (failTrace) {
        const std::string text = "~00BAD RUN!!";  // a status text: 3 + 9 characters
        r.chunks.push_back(Bytes(text.begin(), text.end()));
        return r;
      }
      for (std::uint32_t a : traceRecords) record(a);
      r.chunks.push_back(ScriptedPeer::statusReply(pos, 0x04));
      return r;
    }
    return std::nullopt;
  }
};

}  // namespace tarvik::test
