// Single Step and Continue Single Step through the Debugger against
// `korsim --pty`, with a minimal host (no editors, no views).
//
// Unpaced: the median time of one Single Step command (the step exchange,
// the refresh after the stop, the command frame) beside the median raw round
// trip of the same exchange made with plain write() and read() on the
// pseudo-terminal. Target: a step within 10 times the raw round trip.
//
// Paced at 115200 (korsim --pace): Continue Single Step's steps per second
// beside the wire limit of one step exchange, every byte of the request frame
// (start byte included), its acknowledgement and the 7-byte status reply at
// 11 bits per byte. Target: at least 90 % of the wire limit. The emulator
// answers the start byte while the frame still arrives, so a line with no
// delays at all would show a little over 100 %. Beside it, the link's own
// step exchange made back to back without the Debugger: what is left of the
// wire limit once the link and the line have taken their share.
//   session_bench [KORSIM] [--steps N] [--seconds S]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/common/korsim_pty.h"
#include "ide/debuginfo/debug_info.h"
#include "ide/link/emulator_link.h"
#include "ide/session/debugger.h"
#include "ide/prompts/notices.h"
#include "ide/session/startup.h"
#include "tools/common/hexrec.h"

namespace {

using Clock = std::chrono::steady_clock;
using tarvik::Bytes;

constexpr int kBaud = 115200;
constexpr double kBitsPerByte = 11.0;  // start bit, 8 data bits, 2 stop bits

double seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The messages the commands show, on standard error; questions get No.
class BenchPrompts : public tarvik::WindowlessPrompts {
 public:
  int shown = 0;
  tarvik::PromptAnswer message(const std::string& caption, const std::string& text,
                               tarvik::PromptIcon, tarvik::PromptButtons buttons) override {
    ++shown;
    std::fprintf(stderr, "session_bench: %s: %s\n", caption.c_str(), text.c_str());
    return buttons == tarvik::PromptButtons::Ok ? tarvik::PromptAnswer::Ok : tarvik::PromptAnswer::No;
  }
};

// The least a program around the Debugger does: every editor opens, nothing
// is drawn. pumpEvents runs a hook so that Continue Single Step can be stopped.
class BenchHost : public tarvik::SessionHost {
 public:
  BenchPrompts bench;
  std::function<void()> onPump;
  long stops = 0;
  int lastPc = -1;

  tarvik::Prompts& prompts() override { return bench; }
  bool openSourceWindow(const std::string&) override { return true; }
  void markCurrentLine(const std::string&, int) override {}
  void removeCurrentLine(const std::string&, bool) override {}
  void removeAllCurrentLines() override {}
  std::string activeEditorFile() override { return {}; }
  int activeEditorCaretLine() override { return 0; }
  void setEditorsReadOnly(bool) override {}
  void checkFilesOnDisk() override {}
  void writeBackups() override {}
  bool rebuildProject() override { return true; }
  void setEditingCommands(bool) override {}
  void enableFlagPopups(bool) override {}
  void enableBuildMenus(bool) override {}
  void enableProjectMenus(bool) override {}
  void closeBuildMessages() override {}
  std::vector<tarvik::EditorMarks> editorMarks() override { return {}; }
  void setMark(const std::string&, int, int, bool) override {}
  void removeMarksOfKind(int) override {}
  void showLine(const std::string&, int) override {}
  void waitTicks(std::uint32_t, const std::function<bool()>&) override {}
  void pumpEvents() override {
    if (onPump) onPump();
  }
  void afterStop(int pc, int) override {
    ++stops;
    lastPc = pc;
  }
  void applyDebugState() override {}
  void enableViewMenus(bool) override {}
  void setBusyCursor(bool) override {}
  void setCommandStatus(const std::string&) override {}
  void startDots(bool) override {}
  bool askRebuild() override { return true; }
  void showCurrentLine() override {}
  void reportCommandError(const std::string& what) override {
    std::fprintf(stderr, "session_bench: %s\n", what.c_str());
  }
};

// A loop with a line for each instruction: 0020 ld r1,#0; 0022 inc r1; 0023 jr 0022.
struct Program {
  std::string hex, list, source;
};

Program writeProgram() {
  Program p{"/tmp/session_bench.hex", "/tmp/session_bench.lst", "/tmp/session_bench.src"};
  std::ofstream(p.hex) << kor::hex::formatRecord(0x00, 0x0000, Bytes{0x00, 0x20}) << "\n"
                       << kor::hex::formatRecord(0x00, 0x0020, Bytes{0x1C, 0x00, 0x1E, 0x8B, 0xFD}) << "\n"
                       << kor::hex::formatEnd() << "\n";
  std::ofstream(p.source) << "        org     20H\nstart:  ld      r1, #0\nagain:  inc     r1\n"
                             "        jr      again\n        end\n";
  std::ofstream(p.list) << "    1  0020               org     20H\n"
                           "    2  0020   1C 00      start:  ld      r1, #0\n"
                           "    3  0022   1E         again:  inc     r1\n"
                           "    4  0023   8B FD              jr      again\n"
                           "    5                            end\n";
  return p;
}

// A session on korsim: link open, program downloaded, reset and stepped.
struct Bench {
  tarvik::PollWaiter waiter;
  tarvik::EmulatorLink link{waiter};
  tarvik::DebugSession session;
  tarvik::DebugInfo info;
  BenchHost host;
  tarvik::Debugger debugger{session, link, info, host};

  bool open(const bench::Korsim& k, const Program& p) {
    link.setModel(tarvik::kModelBelo);
    link.portSettings.portName = k.slave;
    link.portSettings.baudRate = kBaud;
    if (const tarvik::Status opened = link.OpenLink(); !opened) {
      std::fprintf(stderr, "session_bench: cannot open %s (%s)\n", k.slave.c_str(),
                   opened.detail.c_str());
      return false;
    }
    if (!info.LoadListFile(p.list, {p.source}, 1, false, tarvik::NotifyThrough(host.bench))) return false;
    tarvik::StartupSettings s;
    s.clockKHz = 8000;
    debugger.startup = s;
    tarvik::Startup startup(link, host.bench, s);
    link.setCommandActive(true);
    const bool loaded = startup.DownloadImage(p.hex, tarvik::kKindSessionImage);
    const int pc = loaded ? link.ResetAndStep(s.clockKHz).value_or(-1) : -1;
    link.setCommandActive(false);
    if (pc < 0) {
      std::fprintf(stderr, "session_bench: download or reset failed\n");
      return false;
    }
    session.debugActive = true;
    session.set(tarvik::DebugState::Halted);
    session.currentPC = static_cast<std::uint16_t>(pc);
    return true;
  }

  // Seconds of each of n Single Step commands.
  std::vector<double> singleStepTimes(int n) {
    std::vector<double> t;
    for (int i = 0; i < n; ++i) {
      const auto a = Clock::now();
      debugger.SingleStep();
      t.push_back(seconds(a, Clock::now()));
    }
    return t;
  }
  double singleSteps(int n) { return median(singleStepTimes(n)); }

  // Steps per second of the link's own step exchange, one after the other,
  // for about `span` seconds: the ceiling for Continue Single Step.
  double bareLinkSteps(double span) {
    link.setCommandActive(true);
    long n = 0;
    const auto a = Clock::now();
    while (seconds(a, Clock::now()) < span)
      if (link.StepTarget(true)) ++n;
    link.setCommandActive(false);
    return static_cast<double>(n) / seconds(a, Clock::now());
  }

  // Steps per second of Continue Single Step run for about `span` seconds.
  double continueSteps(double span) {
    const long before = host.stops;
    const auto a = Clock::now();
    host.onPump = [&] {
      if (seconds(a, Clock::now()) >= span) debugger.Stop();
    };
    debugger.ContinueSingleStep();
    host.onPump = nullptr;
    return static_cast<double>(host.stops - before) / seconds(a, Clock::now());
  }
};

Bytes stepRequest() {
  Bytes f = tarvik::EmulatorLink::BuildFrame(0, 0, 0x05, {0x03});
  tarvik::EmulatorLink::CompleteFrame(f);
  f.insert(f.begin(), 0x3A);
  return f;
}

// The step exchange with nothing but write(), poll() and read() on the
// terminal: the floor under what the link and the Debugger add.
std::vector<double> rawRoundTrips(const std::string& slave, int n) {
  std::vector<double> times;
  const int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0) return times;
  termios t{};
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  tcsetattr(fd, TCSANOW, &t);
  const Bytes request = stepRequest();
  const std::size_t answer = 3 + 7;  // ";||" and the status reply
  for (int i = 0; i < n; ++i) {
    const auto a = Clock::now();
    if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) break;
    std::size_t got = 0;
    std::uint8_t buf[64];
    while (got < answer) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) break;
      const ssize_t r = ::read(fd, buf, sizeof buf);
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    if (got < answer) break;
    times.push_back(seconds(a, Clock::now()));
  }
  ::close(fd);
  return times;
}

}  // namespace

int main(int argc, char** argv) {
  std::string korsim;
  int steps = 1000;
  double span = 3.0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help") {
      std::printf("usage: session_bench [KORSIM] [--steps N] [--seconds S]\n"
                  "Single Step through the Debugger against korsim --pty (N steps, default 1000)\n"
                  "beside the raw round trip of the step exchange, and Continue Single Step\n"
                  "paced at 115200 for S seconds (default 3) beside the wire limit.\n");
      return 0;
    }
    if (a == "--steps" && i + 1 < argc) {
      steps = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--seconds" && i + 1 < argc) {
      span = std::max(0.5, std::atof(argv[++i]));
    } else if (a[0] != '-') {
      korsim = a;
    } else {
      std::fprintf(stderr, "session_bench: unknown option %s\n", a.c_str());
      return 1;
    }
  }
  if (korsim.empty()) {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    const std::string self = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : argv[0];
    korsim = self.substr(0, self.rfind('/') + 1) + "korsim";
  }
  const Program program = writeProgram();
  bool ok = true;

  // Unpaced: the Debugger's step beside the raw exchange.
  {
    bench::Korsim k = bench::startKorsim(korsim, false, kBaud);
    Bench b;
    if (k.slave.empty() || !b.open(k, program)) {
      ok = false;
    } else {
      // Rounds of both, one after the other, so that a passing load on the
      // machine falls on both alike.
      b.singleSteps(50);  // warm up
      std::vector<double> stepTimes, rawTimes;
      bool stepped = true;
      const int rounds = 5, per = std::max(1, steps / rounds);
      for (int r = 0; r < rounds && stepped; ++r) {
        const long before = b.host.stops;
        auto t = b.singleStepTimes(per);
        stepped = b.host.stops - before == per && b.host.bench.shown == 0;
        stepTimes.insert(stepTimes.end(), t.begin(), t.end());
        b.link.CloseLink();
        t = rawRoundTrips(k.slave, per);
        stepped = stepped && static_cast<int>(t.size()) == per && b.link.OpenLink();
        rawTimes.insert(rawTimes.end(), t.begin(), t.end());
      }
      if (!stepped) {
        std::fprintf(stderr, "session_bench: the unpaced steps did not all succeed\n");
        ok = false;
      } else {
        const double step = median(stepTimes), raw = median(rawTimes);
        std::printf("unpaced  Single Step (exchange, UpdateAfterStop, frame): median %.1f us; "
                    "raw pty round trip of the step exchange: median %.1f us; %.1f times "
                    "(target at most 10)\n",
                    step * 1e6, raw * 1e6, step / raw);
      }
    }
    bench::stopKorsim(k);
  }

  // Paced at 115200: Continue Single Step beside the wire limit.
  {
    bench::Korsim k = bench::startKorsim(korsim, true, kBaud);
    Bench b;
    if (k.slave.empty() || !b.open(k, program)) {
      ok = false;
    } else {
      const double single = b.singleSteps(std::min(steps, 200));
      const double rate = b.continueSteps(span);
      const std::size_t bytes = stepRequest().size() + 3 + 7;
      const double limit = kBaud / (kBitsPerByte * static_cast<double>(bytes));
      const double bare = b.bareLinkSteps(span);
      if (b.host.bench.shown != 0) ok = false;
      std::printf("paced    Single Step: median %.3f ms; Continue Single Step: %.1f steps/s; "
                  "wire limit (%zu bytes a step at %d baud, 8N2): %.1f steps/s; %.1f %% "
                  "(target at least 90 %%)\n",
                  single * 1e3, rate, bytes, kBaud, limit, 100.0 * rate / limit);
      std::printf("         the link's StepTarget alone, back to back: %.1f steps/s; %.1f %% "
                  "(what the link and the line leave to the Debugger)\n",
                  bare, 100.0 * bare / limit);
    }
    bench::stopKorsim(k);
  }
  std::remove(program.hex.c_str());
  std::remove(program.list.c_str());
  std::remove(program.source.c_str());
  return ok ? 0 : 1;
}
