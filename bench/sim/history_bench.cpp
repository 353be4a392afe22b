// The simulator's history (going back in time), on both cores, with a loop
// that writes memory: the free run with history off and on, a step back, a
// run back and a last-write search over 10^7 instructions of history, and
// the memory 10^8 instructions take. Prints figures; it is not a test.
//
//   history_bench [MILLIONS]   instructions of the long run (default 100)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ide/link/protocol.h"
#include "sim/engine.h"

namespace {

using namespace korsim;

// Processor time of this thread (the machine is shared).
double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// KOR8: 0100 ld r1,#5A / 0102 ldepi @rr2,r1 / rlc r1 / jr 0102 - a byte
// to the next address of data memory every three instructions, over all
// 64 KB in turn; the pattern rotates through the carry (nine bits), so each
// round writes other values than the last. The opcodes of ldepi and rlc are
// looked up in the core's own table.
bool loadKor8(Engine& e) {
  const DispatchTable& t = kor8Dispatch();
  int ldepi = -1, rlc = -1;
  for (int op = 0; op < 256; ++op) {
    if (ldepi < 0 && t.e[op][3].op == Op::Ldepi && t.e[op][3].len == 2) ldepi = op;
    if (rlc < 0 && t.e[op][1].op == Op::Rlc && t.e[op][1].len == 2) rlc = op;  // the register form comes first
  }
  if (ldepi < 0 || rlc < 0) return false;
  const std::vector<uint8_t> loop = {0x1C, 0x5A, uint8_t(ldepi), 0x13, uint8_t(rlc), 0xC1, 0x8B, 0xFA};
  for (size_t i = 0; i < loop.size(); ++i) e.program()[0x100 + i] = loop[i];
  e.program()[0] = 0x01;
  e.program()[1] = 0x00;
  return true;
}

// KOR4: 0100 incs A / ld @HL,A / incs HL / jr 0100 / jr 0100 (the second
// when incs HL skips) - a nibble to the next address every 4 instructions.
bool loadKor4(Engine& e) {
  const OpMap4& map = kor4Map(e.cpu4()->core());
  auto find = [&](const std::function<bool(const Decoded4&)>& want, std::vector<uint8_t>& out) {
    for (uint32_t w = 0; w < 0x10000; ++w)
      if (map.e[w].op != Op4::Illegal && map.e[w].len <= 2 && want(map.e[w])) {
        out.push_back(uint8_t(w >> 8));
        if (map.e[w].len == 2) out.push_back(uint8_t(w));
        return true;
      }
    return false;
  };
  std::vector<uint8_t> code;
  bool ok = find([](const Decoded4& d) { return d.op == Op4::IncsR && d.x == 0; }, code) &&
            find([](const Decoded4& d) { return d.op == Op4::LdHLA; }, code) &&
            find([](const Decoded4& d) { return d.op == Op4::IncsRR && d.x == 2; }, code);
  for (int k = 0; ok && k < 2; ++k) {
    const int after = int(code.size());
    // jr back to 0100 from the byte after this (one- or two-byte) jr.
    ok = find([&](const Decoded4& d) { return d.op == Op4::JrRel && int(int16_t(d.y)) == -(after + d.len); }, code);
  }
  if (!ok) return false;
  for (size_t i = 0; i < code.size(); ++i) e.program()[0x100 + i] = code[i];
  e.program()[0] = 0x01;
  e.program()[1] = 0x00;
  return true;
}

std::unique_ptr<Engine> make(bool kor4) {
  EngineOptions o;
  if (kor4) o.device.core4 = 57;
  auto e = std::make_unique<Engine>(o);
  const bool ok = kor4 ? loadKor4(*e) : loadKor8(*e);
  if (!ok) {
    std::fprintf(stderr, "no loop for the %s core\n", kor4 ? "KOR4" : "KOR8");
    std::exit(1);
  }
  return e;
}

// A run-control frame with one sub-code (run, step).
std::string runFrame(uint8_t sub) {
  const std::vector<uint8_t> run = {0x00, 0x01, 0x00, 0x00, 0x05, sub};
  std::string f(1, char(tarvik::wire::kStartByte));
  uint8_t sum = 0;
  for (uint8_t b : run) f += char(b), sum = uint8_t(sum + b);
  return f + char(uint8_t(0x100 - sum));
}

// Single steps over the protocol, as the debugger takes them: microseconds
// of processor time per step (with history on, the state is compared before
// each step and a checkpoint taken when the debugger changed it).
double steps(Engine& e, int n) {
  int64_t now = 1000000;
  const std::string step = runFrame(tarvik::wire::kRunStep);
  e.receive(step, now);
  e.takeOutput();
  const double t0 = cpuSeconds();
  for (int i = 0; i < n; ++i) {
    e.receive(step, now);
    e.takeOutput();
  }
  return (cpuSeconds() - t0) * 1e6 / n;
}

// The free run as the debugger starts it: the run command, then slices of
// 20000 instructions until n ran. Instructions per second of processor time.
double freeRun(Engine& e, uint64_t n) {
  int64_t now = 1000000;
  e.receive(runFrame(tarvik::wire::kRunFree), now);
  e.takeOutput();
  const uint64_t start = e.coreInstructions();
  const double t0 = cpuSeconds();
  while (e.coreInstructions() - start < n) e.poll(now, 20000);
  const double t1 = cpuSeconds();
  e.receive(std::string(1, char(tarvik::wire::kBreakByte)), now);
  e.takeOutput();
  return double(e.coreInstructions() - start) / (t1 - t0);
}

struct Times {
  double median = 0, worst = 0;
};
Times summarize(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.back()};
}

bool bench(bool kor4, uint64_t longRun) {
  const char* name = kor4 ? "KOR4" : "KOR8";
  bool ok = true;
  const uint64_t speedRun = 30000000;
  double off, on;
  {
    auto e = make(kor4);
    off = freeRun(*e, speedRun);
  }
  {
    auto e = make(kor4);
    e->history().enable();
    on = freeRun(*e, speedRun);
  }
  double stepOff, stepOn;
  {
    auto e = make(kor4);
    stepOff = steps(*e, 2000);
  }
  {
    auto e = make(kor4);
    e->history().enable();
    stepOn = steps(*e, 2000);
  }
  std::printf("%s step over the protocol: %.1f us with history off, %.1f us on\n", name, stepOff, stepOn);
  const double ratio = on / off;
  std::printf("%s free run, loop writing memory: history off %.1f, on %.1f million instructions/s (%.0f %%; target >= 75 %%)\n",
              name, off / 1e6, on / 1e6, 100 * ratio);
  ok = ok && ratio >= 0.75;

  {
    auto e = make(kor4);
    e->history().enable();
    const uint64_t n = 10000000;
    freeRun(*e, n);
    History& h = e->history();
    const uint64_t first = h.earliest(), last = h.latest();
    std::mt19937_64 rng(1);
    std::vector<double> back, over;
    for (int i = 0; i < 200; ++i) {
      const uint64_t p = first + 1 + rng() % (last - first);
      h.goTo(p);
      const double t0 = cpuSeconds();
      const auto b = h.stepBack(1);
      back.push_back((cpuSeconds() - t0) * 1e3);
      ok = ok && b && *b == p - 1;
      h.goTo(p);
      const double t1 = cpuSeconds();
      const auto o = h.stepBackOver();  // the loop calls nothing: one step
      over.push_back((cpuSeconds() - t1) * 1e3);
      ok = ok && o && *o == p - 1;
    }
    const Times tb = summarize(back), to = summarize(over);
    h.goTo(last);
    double t0 = cpuSeconds();
    const auto brk = h.runBackToBreak();  // no break flag anywhere: the whole history
    const double runBack = (cpuSeconds() - t0) * 1e3;
    ok = ok && !brk && h.position() == first;
    h.goTo(last);
    t0 = cpuSeconds();
    // A cell the loop never writes: the search goes through all of it.
    const auto w = kor4 ? h.lastWrite(LogSpace::Nibbles, 0xE00) : h.lastWrite(LogSpace::Regs, 0x40);
    const double lastWrite = (cpuSeconds() - t0) * 1e3;
    ok = ok && !w && h.position() == last;
    std::printf("%s over %.0f million instructions of history (%zu checkpoints, %.1f MB):\n", name,
                double(last - first) / 1e6, h.checkpoints(), double(h.bytesUsed()) / (1 << 20));
    std::printf("  step back: median %.3f ms, worst %.3f ms (targets 1 ms, 5 ms)\n", tb.median, tb.worst);
    std::printf("  step back a line: median %.3f ms, worst %.3f ms\n", to.median, to.worst);
    std::printf("  run back to a break over all of it: %.1f ms (target 300 ms)\n", runBack);
    std::printf("  last write, searched over all of it: %.1f ms (target 300 ms)\n", lastWrite);
    ok = ok && tb.median <= 1 && tb.worst <= 5 && runBack <= 300 && lastWrite <= 300;
  }
  {
    auto e = make(kor4);
    e->history().enable(1024);
    e->runFree(longRun);
    const History& h = e->history();
    const double mb = double(h.bytesUsed()) / (1 << 20);
    std::printf("%s memory for %.0f million instructions of the loop: %.1f MB in %zu checkpoints (target 64 MB)\n", name,
                double(longRun) / 1e6, mb, h.checkpoints());
    ok = ok && (longRun < 100000000 || mb <= 64) && h.earliest() == e->history().earliest();
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t millions = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100;
  bool ok = bench(false, millions * 1000000);
  ok = bench(true, millions * 1000000) && ok;
  std::printf("targets: %s\n", ok ? "met" : "NOT all met");
  return 0;
}
