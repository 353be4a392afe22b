// Simulated KOR4 instructions per second (57 and 56 cores) on a tight loop,
// beside the KOR8 core on a loop of the same kind: the core alone, and the
// emulator's free run with the trace recorded. Prints figures; not a test.
//
//   kor4sim_bench [MILLIONS]   instructions per run in millions (default 200)
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "sim/engine.h"
#include "sim/kor4/cpu4.h"

namespace {

// Processor time of this thread: the machine is shared.
double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// 0100 ld YZ,#3 / ld WX,#0FFH / ld HL,#0FFH / decs HL / jr $-2 / decs WX / jr 0104 /
// decs YZ / jr 0102 / jr 0100: three nested count-down loops, for ever.
const std::vector<uint8_t> kLoop57 = {0x87, 0x03, 0x85, 0xFF, 0x83, 0xFF, 0xDC, 0xDA,
                                      0x0D, 0xDC, 0xDC, 0x08, 0xDC, 0xDE, 0x03, 0x00};
const std::vector<uint8_t> kLoop56 = {0x8F, 0x03, 0x8D, 0xFF, 0x8B, 0xFF, 0xAA, 0x6A,
                                      0xFD, 0xAA, 0x6C, 0xF8, 0xAA, 0x6E, 0xF3, 0xF0};
// KOR8: ld r2,#3 / ld r1,#0 / ld r0,#0 / djnz r0,$ / djnz r1,0104 / djnz r2,0102 / jr 0100.
const std::vector<uint8_t> kLoop88 = {0x2C, 0x03, 0x1C, 0x00, 0x0C, 0x00, 0x0A, 0xFE,
                                      0x1A, 0xFA, 0x2A, 0xF6, 0x8B, 0xF2};

struct Rates {
  double core = 0, engine = 0, counted = 0;
};

// The emulator's free run of `loop` at 0100, with the coverage and profile
// counting on or off; 0 when it stopped early.
double freeRun(korsim::EngineOptions o, const std::vector<uint8_t>& loop, uint64_t n, bool counting) {
  korsim::Engine e(o);
  for (size_t i = 0; i < loop.size(); ++i) e.program()[0x100 + i] = loop[i];
  e.program()[0] = 0x01;  // reset vector / vent0 -> 0100
  e.program()[1] = 0x00;
  e.setCounting(counting);
  const double t0 = cpuSeconds();
  const uint64_t done = e.runFree(n);
  const double t1 = cpuSeconds();
  return done == n ? double(n) / (t1 - t0) : 0;
}

Rates kor4(korsim::Core4 core, uint64_t n) {
  const std::vector<uint8_t>& loop = core == korsim::Core4::K57 ? kLoop57 : kLoop56;
  Rates r;
  {
    std::vector<uint8_t> code(0x10000, 0xFF);
    std::vector<uint8_t>* codePtr = &code;
    std::vector<uint32_t> trace(0x8000);
    uint16_t pos = 0;
    for (size_t i = 0; i < loop.size(); ++i) code[0x100 + i] = loop[i];
    korsim::Cpu4 cpu(core, &codePtr, &trace, &pos);
    cpu.setPc(0x0100);
    const double t0 = cpuSeconds();
    for (uint64_t i = 0; i < n; ++i) cpu.step();
    const double t1 = cpuSeconds();
    r.core = double(n) / (t1 - t0);
  }
  korsim::EngineOptions o;
  o.device.name = core == korsim::Core4::K57 ? "57C1001" : "56C1001";
  o.device.core4 = core == korsim::Core4::K57 ? 57 : 56;
  r.engine = freeRun(o, loop, n, false);
  r.counted = freeRun(o, loop, n, true);
  return r;
}

Rates kor8(uint64_t n) {
  Rates r;
  {
    korsim::CoreMemory mem;
    std::vector<uint8_t> code(0x10000, 0xFF);
    mem.code = &code;
    for (size_t i = 0; i < kLoop88.size(); ++i) code[0x100 + i] = kLoop88[i];
    korsim::Cpu cpu(mem);
    cpu.pc = 0x0100;
    const double t0 = cpuSeconds();
    for (uint64_t i = 0; i < n; ++i) cpu.step();
    const double t1 = cpuSeconds();
    r.core = double(n) / (t1 - t0);
  }
  r.engine = freeRun({}, kLoop88, n, false);
  r.counted = freeRun({}, kLoop88, n, true);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const double millions = argc > 1 ? std::atof(argv[1]) : 200;
  if (millions <= 0) {
    std::fprintf(stderr, "usage: kor4sim_bench [MILLIONS]\n");
    return 2;
  }
  const uint64_t n = uint64_t(millions * 1e6);
  const Rates k57 = kor4(korsim::Core4::K57, n), k56 = kor4(korsim::Core4::K56, n), k88 = kor8(n);
  std::printf("instructions per run: %llu (processor time)\n", (unsigned long long)n);
  std::printf("%-12s %14s %22s %22s\n", "core", "core alone", "emulator free run", "the same, counting");
  auto row = [](const char* name, const Rates& r) {
    std::printf("%-12s %11.1f M/s %19.1f M/s %12.1f M/s (%+.1f %%)\n", name, r.core / 1e6, r.engine / 1e6,
                r.counted / 1e6, r.engine > 0 ? (r.counted / r.engine - 1) * 100 : 0.0);
  };
  row("KOR4 57", k57);
  row("KOR4 56", k56);
  row("KOR8 88", k88);
  const bool ok = k57.engine > 0 && k56.engine > 0 && k88.engine > 0 && k57.counted > 0 &&
                  k56.counted > 0 && k88.counted > 0;
  const bool cheap = ok && k57.counted >= 0.8 * k57.engine && k56.counted >= 0.8 * k56.engine &&
                     k88.counted >= 0.8 * k88.engine;
  std::printf("target: counting costs at most 20 %%: %s\n", cheap ? "met" : "NOT met");
  if (!ok) std::printf("a free run stopped early (core asleep?)\n");
  return ok ? 0 : 1;
}
