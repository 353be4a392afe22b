// sim_signals_bench: the free run as the debugger starts it (the run frame,
// then slices with their break checks), without signals, with 16 followed
// cells, and with the history kept as well, on the three nested delay loops
// of korsim_bench with a port write in the middle loop. Prints instructions
// per second (processor time of this thread, best of the runs) and the log's
// bytes per write.
//
//   sim_signals_bench [OUTER] [RUNS]     defaults 300 and 5
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sim/engine.h"
#include "sim/tests/sim_helpers.h"

namespace {

double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// 0100 ld r2,#h / ld r1,#0 / ld E0H,r1 / ld r0,#0 / djnz r0,$ / djnz r1,0104 / djnz r2,0102 / jr $
std::vector<uint8_t> program(int h) {
  return {0x2C, uint8_t(h), 0x1C, 0x00, 0x19, 0xE0, 0x0C, 0x00, 0x0A, 0xFE, 0x1A, 0xF8, 0x2A, 0xF4, 0x8B, 0xFE};
}

enum class Follow { None, Sixteen, EveryInstruction, SixteenAndHistory };

struct Result {
  double rate = 0;
  size_t writes = 0, bytes = 0;
};

Result run(int h, Follow follow) {
  using korsim::test::frame;
  korsim::Engine e;
  const auto code = program(h);
  for (size_t i = 0; i < code.size(); ++i) e.program()[0x100 + i] = code[i];
  e.program()[0] = 0x01;
  e.program()[1] = 0x00;
  const int64_t now = 1000000;
  e.receive(frame(0, 0, 0x05, {0x06}), now);  // reset
  e.poll(now, 0);
  e.receive(frame(0, 0, 0x05, {0x03}), now);  // step into the reset vector
  e.poll(now, 0);
  e.takeOutput();
  if (follow != Follow::None) {
    // The port and the middle and outer counters, and thirteen cells the loop leaves alone;
    // or, for the worst case, the inner counter too (a write every instruction).
    std::vector<uint32_t> cells = {0xE0, 0xC1, 0xC2};
    for (uint32_t a = 0x20; cells.size() < 16; ++a) cells.push_back(a);
    if (follow == Follow::EveryInstruction) cells.back() = 0xC0;
    for (uint32_t a : cells) e.writeLog().follow(korsim::LogSpace::Regs, a);
  }
  if (follow == Follow::SixteenAndHistory) e.history().enable(256);
  const uint64_t start = e.coreInstructions();
  const double t0 = cpuSeconds();
  e.receive(frame(0, 0, 0x05, {0x01}), now);  // free run
  while (e.cpu().pc != 0x010E) e.poll(now, 20000);
  const double t1 = cpuSeconds();
  Result r;
  r.rate = double(e.coreInstructions() - start) / (t1 - t0);
  r.writes = e.writeLog().size();
  r.bytes = e.writeLog().bytes();
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const int h = argc > 1 ? std::atoi(argv[1]) : 300;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  if (h < 1 || h > 255 || runs < 1) {
    std::fprintf(stderr, "usage: sim_signals_bench [OUTER 1-255] [RUNS]\n");
    return 2;
  }
  const struct {
    Follow follow;
    const char* name;
  } cases[] = {{Follow::None, "no signals"},
               {Follow::Sixteen, "16 signals (port, two loop counters, 13 quiet cells)"},
               {Follow::EveryInstruction, "16 signals, one written by every inner instruction"},
               {Follow::SixteenAndHistory, "16 signals and the history (256 MB budget)"}};
  double base = 0;
  for (const auto& c : cases) {
    Result best;
    for (int i = 0; i < runs; ++i) {
      const Result r = run(h, c.follow);
      if (r.rate > best.rate) best = r;
    }
    if (c.follow == Follow::None) base = best.rate;
    std::printf("%-55s %7.1f M instr/s  %5.1f %% of none  %9zu writes logged",
                c.name, best.rate / 1e6, 100.0 * best.rate / base, best.writes);
    if (best.writes) std::printf("  (log %.1f MB, %.1f bytes a write)", best.bytes / 1e6, double(best.bytes) / double(best.writes));
    std::printf("\n");
  }
  return 0;
}
