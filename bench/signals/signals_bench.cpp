// signals_bench: figures for the signals library.
//   VCD writing: 16 traces (8 bits, 8 bytes), 10^7 changes in all, to a
//   stream that discards (the formatting alone) and to a file in /tmp (with
//   its fsync and rename), in MB/s.
//   Memory: bytes per change of a Trace's vector for 10^6 changes.
//   Measurement: a pulse looked for near the end of a trace of 10^6 changes,
//   as the session asks while the target runs.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include <unistd.h>

#include "ide/signals/measure.h"
#include "ide/signals/vcd.h"

using namespace tarvik::signals;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Counts what it is given and keeps nothing.
class CountingBuf : public std::streambuf {
 public:
  std::uint64_t bytes = 0;

 protected:
  std::streamsize xsputn(const char*, std::streamsize n) override {
    bytes += static_cast<std::uint64_t>(n);
    return n;
  }
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) ++bytes;
    return c;
  }
};

// A bit toggling every few cycles, or a byte counting: like a port and a counter.
std::vector<Trace> MakeTraces(int count, std::size_t changesEach) {
  std::vector<Trace> traces;
  std::uint64_t s = 1;
  for (int i = 0; i < count; ++i) {
    Trace t;
    t.text = (i % 2 ? "P0." : "[counter") + std::to_string(i) + (i % 2 ? "" : "]");
    t.device = "KOR8A";
    t.width = i % 2 ? 1 : 8;
    t.changes.reserve(changesEach);
    std::uint64_t cycle = 0;
    for (std::size_t k = 0; k < changesEach; ++k) {
      s = s * 6364136223846793005ull + 1442695040888963407ull;
      cycle += 1 + (s >> 60);
      t.changes.push_back({cycle, t.width == 1 ? static_cast<std::uint32_t>(k & 1) : static_cast<std::uint32_t>(k),
                           static_cast<std::uint32_t>(0x200 + (s >> 50) % 4096)});
    }
    traces.push_back(std::move(t));
  }
  return traces;
}

long RssKb() {
  long pages = 0, rss = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &rss) != 2) rss = 0;
    std::fclose(f);
  }
  return rss * (::sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace

int main() {
  const int kTraces = 16;
  const std::size_t kTotal = 10000000;
  const auto traces = MakeTraces(kTraces, kTotal / kTraces);
  const Timebase tb{10000, 1};
  VcdOptions options;
  options.date = "bench";

  std::printf("VCD writing: %d traces, %zu changes\n", kTraces, kTotal);
  double best = 0;
  std::uint64_t bytes = 0;
  for (int run = 0; run < 3; ++run) {
    CountingBuf buf;
    std::ostream out(&buf);
    const auto a = Clock::now();
    WriteVcd(out, traces, tb, options);
    const auto b = Clock::now();
    bytes = buf.bytes;
    best = std::max(best, bytes / 1e6 / Seconds(a, b));
  }
  std::printf("  to a stream that discards: %.1f MB (%.1f bytes/change), best of 3: %.0f MB/s\n", bytes / 1e6,
              static_cast<double>(bytes) / kTotal, best);

  const std::string path = "/tmp/signals_bench_" + std::to_string(::getpid()) + ".vcd";
  double bestFile = 0;
  for (int run = 0; run < 3; ++run) {
    std::string error;
    const auto a = Clock::now();
    if (!WriteVcd(path, traces, tb, &error, options)) {
      std::printf("  to a file: %s\n", error.c_str());
      break;
    }
    const auto b = Clock::now();
    bestFile = std::max(bestFile, bytes / 1e6 / Seconds(a, b));
  }
  std::remove(path.c_str());
  std::printf("  to a file in /tmp (written, fsync, rename), best of 3: %.0f MB/s\n", bestFile);

  // Memory: a vector filled by push_back as the recording does, and one reserved exactly.
  const std::size_t kMillion = 1000000;
  {
    const long before = RssKb();
    Trace grown;
    for (std::size_t k = 0; k < kMillion; ++k) grown.changes.push_back({k * 3, static_cast<std::uint32_t>(k & 1), 0x200});
    const long after = RssKb();
    Trace exact;
    exact.changes.reserve(kMillion);
    exact.changes.assign(grown.changes.begin(), grown.changes.end());
    std::printf("Memory for 10^6 changes: sizeof(Change) %zu bytes; reserved exactly %.1f bytes/change; "
                "grown by push_back %.1f bytes/change (capacity), %.1f bytes/change (resident growth)\n",
                sizeof(Change), exact.changes.capacity() * sizeof(Change) / 1e6,
                grown.changes.capacity() * sizeof(Change) / 1e6, (after - before) * 1024.0 / kMillion);
  }

  // A measurement asked over and over near the end of a long trace.
  {
    const Trace& t = traces[1];  // a bit, 625,000 changes
    MeasureSpec spec;
    spec.what = spec.what2 = t.text;
    const std::uint64_t from = t.changes[t.changes.size() - 10].cycle;
    const int kCalls = 1000000;
    volatile std::uint64_t sink = 0;  // keeps the calls from being optimised away
    const auto a = Clock::now();
    for (int i = 0; i < kCalls; ++i) {
      const Measurement m = Measure(spec, t, t, from + (i & 1));
      if (m.found()) sink = sink + m.interval->cycles();
    }
    const auto b = Clock::now();
    std::printf("Measure (pulse near the end of %zu changes): %.0f ns a call\n", t.changes.size(),
                Seconds(a, b) / kCalls * 1e9);
  }
  return 0;
}
