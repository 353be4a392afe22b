// Simulated KOR8 instructions per second on a tight loop, side by side with
// the s51 simulator running an 8051 loop of the same shape (three nested
// decrement-and-jump loops). Prints figures; it is not a test.
//
//   korsim_bench [OUTER]      OUTER: outer loop count for the KOR8 run (default 2000)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "sim/engine.h"

extern char** environ;

namespace {

// Instructions the loop executes for an outer count h: the first load, then
// per outer pass one load, 256 middle passes of (load + 256 inner + 1), and
// one outer decrement.
uint64_t loopInstructions(int h) { return 1 + uint64_t(h) * (1 + 256 * 258 + 1); }

// Processor time of this thread: the machine is shared, so wall time would
// measure the neighbours. s51 reports its own host usage the same way.
double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

struct KorResult {
  double coreRate = 0, engineRate = 0, countedRate = 0;
  bool ok = false;
};

KorResult runKor8(int h) {
  // 0100 ld r2,#h / ld r1,#0 / ld r0,#0 / djnz r0,$ / djnz r1,0104 / djnz r2,0102 / jr $
  const std::vector<uint8_t> loop = {0x2C, uint8_t(h), 0x1C, 0x00, 0x0C, 0x00, 0x0A, 0xFE,
                                     0x1A, 0xFA, 0x2A, 0xF6, 0x8B, 0xFE};
  const uint64_t n = loopInstructions(h);
  KorResult r;
  {
    // The core alone.
    korsim::CoreMemory mem;
    std::vector<uint8_t> code(0x10000, 0xFF);
    mem.code = &code;
    for (size_t i = 0; i < loop.size(); ++i) code[0x100 + i] = loop[i];
    korsim::Cpu cpu(mem);
    cpu.pc = 0x0100;
    double t0 = cpuSeconds();
    for (uint64_t i = 0; i < n; ++i) cpu.step();
    double t1 = cpuSeconds();
    r.ok = cpu.pc == 0x010C;
    r.coreRate = double(n) / (t1 - t0);
  }
  {
    // The emulator's free run: every instruction also goes to the trace.
    korsim::Engine e;
    for (size_t i = 0; i < loop.size(); ++i) e.program()[0x100 + i] = loop[i];
    e.program()[0] = 0x01;
    e.program()[1] = 0x00;
    double t0 = cpuSeconds();
    uint64_t done = e.runFree(n);
    double t1 = cpuSeconds();
    r.ok = r.ok && done == n && e.cpu().pc == 0x010C;
    r.engineRate = double(n) / (t1 - t0);
  }
  {
    // The same with coverage and profile counting on.
    korsim::Engine e;
    for (size_t i = 0; i < loop.size(); ++i) e.program()[0x100 + i] = loop[i];
    e.program()[0] = 0x01;
    e.program()[1] = 0x00;
    e.setCounting(true);
    double t0 = cpuSeconds();
    uint64_t done = e.runFree(n);
    double t1 = cpuSeconds();
    r.ok = r.ok && done == n && e.counters()->at[0x0100].exec == 1 && e.cpu().pc == 0x010C;
    r.countedRate = double(n) / (t1 - t0);
  }
  return r;
}

std::string ihex(const std::vector<uint8_t>& data) {
  std::string out;
  char buf[64];
  for (size_t i = 0; i < data.size(); i += 16) {
    size_t len = std::min<size_t>(16, data.size() - i);
    unsigned sum = unsigned(len) + unsigned(i >> 8) + unsigned(i & 0xFF);
    std::snprintf(buf, sizeof buf, ":%02X%04X00", unsigned(len), unsigned(i));
    out += buf;
    for (size_t k = 0; k < len; ++k) {
      std::snprintf(buf, sizeof buf, "%02X", data[i + k]);
      out += buf;
      sum += data[i + k];
    }
    std::snprintf(buf, sizeof buf, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
    out += buf;
  }
  return out + ":00000001FF\n";
}

// Runs s51 on the same loop; returns instructions per second of host time, or 0.
double runS51(int h) {
  // 0000 mov r2,#h / mov r1,#0 / mov r0,#0 / djnz r0,$ / djnz r1,0004 / djnz r2,0002 / sjmp $
  const std::vector<uint8_t> loop = {0x7A, uint8_t(h), 0x79, 0x00, 0x78, 0x00, 0xD8,
                                     0xFE, 0xD9, 0xFA, 0xDA, 0xF6, 0x80, 0xFE};
  char dir[] = "/tmp/korsim_benchXXXXXX";
  if (!mkdtemp(dir)) return 0;
  const std::string hexPath = std::string(dir) + "/loop.ihx", cmdPath = std::string(dir) + "/cmd",
                    outPath = std::string(dir) + "/out";
  std::ofstream(hexPath) << ihex(loop);
  std::ofstream(cmdPath) << "break 0x000c\nrun\nquit\n";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, cmdPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  std::vector<std::string> args = {"s51", "-t", "8051", hexPath};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, "s51", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  double rate = 0;
  if (rc == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    std::ifstream in(outPath);
    std::string line;
    while (std::getline(in, line)) {
      auto at = line.find("Host usage:");
      if (at != std::string::npos) {
        double host = std::atof(line.c_str() + at + 11);
        if (host > 0) rate = double(loopInstructions(h)) / host;
      }
    }
  }
  std::remove(hexPath.c_str());
  std::remove(cmdPath.c_str());
  std::remove(outPath.c_str());
  rmdir(dir);
  return rate;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--help") {
    std::printf("Usage: korsim_bench [OUTER]\nSimulated KOR8 instructions per second on a tight loop, beside s51.\n");
    return 0;
  }
  const int h = argc > 1 ? std::atoi(argv[1]) : 2000;
  KorResult k = runKor8(h);
  std::printf("KOR8 loop: %llu instructions%s\n", (unsigned long long)loopInstructions(h),
              k.ok ? "" : " (WRONG END STATE)");
  std::printf("  korsim core:           %8.1f million instructions/s\n", k.coreRate / 1e6);
  std::printf("  korsim free run+trace: %8.1f million instructions/s\n", k.engineRate / 1e6);
  std::printf("  the same, counting on: %8.1f million instructions/s (%+.1f %%; target: no more than -20 %%)\n",
              k.countedRate / 1e6, (k.countedRate / k.engineRate - 1) * 100);
  const int h51 = 40;
  double s = runS51(h51);
  if (s > 0) {
    std::printf("8051 loop of the same shape: %llu instructions\n", (unsigned long long)loopInstructions(h51));
    std::printf("  s51:                   %8.1f million instructions/s\n", s / 1e6);
    std::printf("  korsim free run / s51: %8.1fx\n", k.engineRate / s);
  } else {
    std::printf("s51 not available (Debian package sdcc-ucsim): no comparison\n");
  }
  std::printf("target: >= 100 million KOR8 instructions/s and faster than s51: %s\n",
              k.ok && k.engineRate >= 100e6 && k.engineRate > s ? "met" : "NOT met");
  std::printf("target: counting costs at most 20 %%: %s\n",
              k.ok && k.countedRate >= 0.8 * k.engineRate ? "met" : "NOT met");
  return k.ok ? 0 : 1;
}
