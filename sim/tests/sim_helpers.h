// Helpers shared by the simulator tests: frames as the debugger sends them,
// and an engine driven with a virtual clock.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "sim/engine.h"

namespace korsim::test {

using Bytes = std::vector<uint8_t>;

inline std::string str(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s += char(uint8_t(x));
  return s;
}
inline std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }

// 3A Nhi Nlo P1 P2 C data CS
inline std::string frame(uint8_t p1, uint8_t p2, uint8_t c, const Bytes& data) {
  Bytes f{uint8_t(data.size() >> 8), uint8_t(data.size()), p1, p2, c};
  f.insert(f.end(), data.begin(), data.end());
  uint8_t sum = 0;
  for (uint8_t b : f) sum = uint8_t(sum + b);
  f.push_back(uint8_t(0x100 - sum));
  return std::string(1, char(0x3A)) + str(f);
}

// 3A N P1 P2 05 data CS, the engine's reply layout.
inline std::string replyFrame(uint8_t p1, uint8_t p2, const Bytes& data) {
  Bytes f{uint8_t(data.size()), p1, p2, 0x05};
  f.insert(f.end(), data.begin(), data.end());
  uint8_t sum = 0;
  for (uint8_t b : f) sum = uint8_t(sum + b);
  f.push_back(uint8_t(0x100 - sum));
  return std::string(1, char(0x3A)) + str(f);
}

inline std::string statusFrame(uint16_t pc, uint8_t sub, uint8_t bank = 0) {
  Bytes f{0x01, uint8_t(pc), uint8_t(pc >> 8), bank, sub};
  uint8_t sum = 0;
  for (uint8_t b : f) sum = uint8_t(sum + b);
  f.push_back(uint8_t(0x100 - sum));
  return std::string(1, char(0x3A)) + str(f);
}

inline std::string hex(const std::string& s) {
  static const char* d = "0123456789ABCDEF";
  std::string h;
  for (unsigned char c : s) {
    if (!h.empty()) h += ' ';
    h += d[c >> 4];
    h += d[c & 15];
  }
  return h;
}

// An engine with a virtual clock in microseconds.
struct Rig {
  explicit Rig(Model m = Model::Belo) : e(opts(m)) {}
  static EngineOptions opts(Model m) {
    EngineOptions o;
    o.model = m;
    return o;
  }
  Engine e;
  int64_t now = 1000000;

  // Sends bytes, lets the engine run (up to `instr` instructions), returns all output.
  std::string send(const std::string& bytes, int instr = 0) {
    e.receive(bytes, now);
    e.poll(now, instr);
    return take();
  }
  std::string run(int instr) {
    e.poll(now, instr);
    return take();
  }
  std::string advance(int64_t us) {
    now += us;
    e.poll(now, 0);
    return take();
  }
  std::string take() {
    std::string s;
    for (auto& c : e.takeOutput()) s += c.bytes;
    return s;
  }
  // Loads code at `addr` of the program store.
  void load(uint16_t addr, const Bytes& code) {
    for (size_t i = 0; i < code.size(); ++i) e.program()[uint16_t(addr + i)] = code[i];
  }
  // Reset vector -> addr, then reset so that the next step enters it.
  void boot(uint16_t addr) {
    e.program()[0] = uint8_t(addr >> 8);
    e.program()[1] = uint8_t(addr);
    send(frame(0, 0, 0x05, {0x06}));
  }
};

}  // namespace korsim::test
