// The debug views' refresh after a step, and the memory window scrolled
// through program memory, on korsim's pty server paced at 115200 (the server
// of `korsim --pty --pace` run on a thread of this program), with the demo
// project debugged through korrun's console views.
//
// Refresh: every view open (register bar, working, system and control
// registers, stack, a watch of 8 items, 16 memory rows, disassembly, run
// history); after each Single Step the time from the register bar's read to
// the end of the views' refresh, median and 90th percentile, beside the wire
// time of the exchanges that refresh made (start byte, request,
// acknowledgement and reply at 11 bits a byte, from the link's comm log).
// Target: the median within 1.2 times the wire time. The exchanges of each
// view are listed, so that a reader sees that none is needless.
//
// Scroll: the memory window grown row by row through 64 KB of program memory,
// the time beside the wire time of its reads. Target: within 1.2 times.
//   views_bench [--refreshes N] [--scroll-kb K]
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ide/korrun/view_rows.h"
#include "ide/link/registers/register_model.h"
#include "ide/session/debugger.h"
#include "ide/workspace/project.h"
#include "sim/cli.h"

namespace {

using namespace tarvik;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kBaud = 115200;
constexpr double kBitsPerByte = 11.0;  // start bit, 8 data bits, 2 stop bits

double wireSeconds(std::size_t bytes) { return static_cast<double>(bytes) * kBitsPerByte / kBaud; }

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// The first line the pty server writes: the path of its terminal.
class FirstLine : public std::streambuf {
 public:
  std::string wait(std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait_for(lock, limit, [this] { return done_; });
    return done_ ? text_ : std::string();
  }

 protected:
  int overflow(int c) override {
    std::lock_guard<std::mutex> lock(m_);
    if (c == '\n') {
      done_ = true;
      cv_.notify_all();
    } else if (c != traits_type::eof() && !done_) {
      text_ += static_cast<char>(c);
    }
    return c == traits_type::eof() ? 0 : c;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::string text_;
  bool done_ = false;
};

// One exchange as the comm log holds it: what went out, what came back.
struct Exchange {
  Bytes out;
  std::size_t in = 0;
};

// The exchanges of the log lines [from, to): a "Host->Dorn" line opens one,
// "Dorn->Host" lines add to it; each is followed by its bytes in hex.
std::vector<Exchange> Exchanges(const std::vector<std::string>& log, std::size_t from, std::size_t to) {
  std::vector<Exchange> list;
  auto bytesOf = [](const std::string& hex) {
    Bytes b;
    for (std::size_t i = 4; i + 1 < hex.size(); i += 2)
      b.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return b;
  };
  for (std::size_t i = from; i + 1 < to; ++i) {
    if (log[i] == "Host->Dorn") {
      list.push_back({bytesOf(log[++i]), 0});
    } else if (log[i] == "Dorn->Host" && !list.empty()) {
      list.back().in += bytesOf(log[++i]).size();
    }
  }
  return list;
}

std::size_t WireBytes(const std::vector<Exchange>& list) {
  std::size_t n = 0;
  for (const Exchange& e : list) n += e.out.size() + e.in;
  return n;
}

// "14 read memory (P1 P2 00 40, sub 04), 9 B out, 10 B in": the command and what it moved.
std::string Describe(const Exchange& e) {
  const std::size_t c = 1 + wire::kCommandOffset;  // behind the start byte
  if (e.out.size() <= c) return "raw bytes";
  const std::uint8_t cmd = e.out[c];
  const char* name = cmd == wire::kCmdReadMemory   ? "read memory"
                     : cmd == wire::kCmdReadHistory ? "read history"
                     : cmd == wire::kCmdRunControl  ? "run control/register"
                     : cmd == wire::kCmdMemory      ? "memory operation"
                     : cmd == wire::kCmdControlRegister ? "control register"
                                                         : "command";
  char buf[112];
  if (e.out.size() > c + 2)
    std::snprintf(buf, sizeof buf, "%02X %s (P1 P2 %02X %02X, sub %02X), %zu B out, %zu B in", cmd, name,
                  e.out[3], e.out[4], e.out[c + 1], e.out.size(), e.in);
  else
    std::snprintf(buf, sizeof buf, "%02X %s (P1 P2 %02X %02X), %zu B out, %zu B in", cmd, name, e.out[3],
                  e.out[4], e.out.size(), e.in);
  return buf;
}

// A view model whose refreshes note where they begin and end in the comm log.
class Recorded : public DebugViewModel {
 public:
  struct Span {
    ViewKind kind;
    std::size_t from, to;
  };
  Recorded(DebugViewModel& model, EmulatorLink& link, std::vector<Span>& spans)
      : model_(model), link_(link), spans_(spans) {}
  ViewKind kind() const override { return model_.kind(); }
  void Opened() override { model_.Opened(); }
  bool Refresh(std::uint32_t pc, int reason) override {
    const std::size_t from = link_.commLog().size();
    const bool ok = model_.Refresh(pc, reason);
    spans_.push_back({model_.kind(), from, link_.commLog().size()});
    return ok;
  }
  void Clear() override { model_.Clear(); }

 private:
  DebugViewModel& model_;
  EmulatorLink& link_;
  std::vector<Span>& spans_;
};

// The console host, timing the refresh: from the register bar's read to the
// end of the views' refresh, and where each lies in the comm log.
class TimedHost : public ConsoleViewsHost {
 public:
  using ConsoleViewsHost::ConsoleViewsHost;
  EmulatorLink* link = nullptr;
  Clock::time_point barStart, viewsEnd;
  std::size_t barFrom = 0, barTo = 0, viewsTo = 0;
  bool refreshRegisterBar() override {
    barStart = Clock::now();
    barFrom = link->commLog().size();
    const bool ok = ConsoleViewsHost::refreshRegisterBar();
    barTo = link->commLog().size();
    return ok;
  }
  bool refreshViews(std::uint32_t pc, int reason) override {
    const bool ok = ConsoleViewsHost::refreshViews(pc, reason);
    viewsEnd = Clock::now();
    viewsTo = link->commLog().size();
    return ok;
  }
};

std::string selfDir() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  const std::string self = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : ".";
  return self.substr(0, self.rfind('/') + 1);
}

}  // namespace

int main(int argc, char** argv) {
  int refreshes = 30, scrollKb = 64;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--refreshes" && i + 1 < argc) {
      refreshes = std::max(20, std::atoi(argv[++i]));
    } else if (a == "--scroll-kb" && i + 1 < argc) {
      scrollKb = std::clamp(std::atoi(argv[++i]), 1, 64);
    } else {
      std::printf("usage: views_bench [--refreshes N (20 at least, default 30)] [--scroll-kb K (default 64)]\n");
      return a == "--help" ? 0 : 1;
    }
  }
  const std::string sample = KOR_SAMPLE_DIR;
  char tmpl[] = "/tmp/views_bench.XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  fs::copy(sample + "/Projects/demo", dir / "demo");
  ::setenv("TARVIK_ROOT", sample.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  const std::string build = "cd '" + (dir / "demo").string() + "' && '" + selfDir() +
                            "korasm' -88 -M -o demo main.src util.src > /dev/null";
  ProjectSettings project;
  RegisterModel device;
  if (std::system(build.c_str()) != 0 || !ReadProject((dir / "demo/demo.pjt").string(), project) ||
      !LoadDeviceDescription(device, sample + "/include/dev", project.device, kModelBelo)) {
    std::fprintf(stderr, "views_bench: the demo project did not build or load\n");
    fs::remove_all(dir);
    return 1;
  }

  // The emulator: korsim's pty server, paced at the line's rate.
  korsim::CliOptions ko;
  ko.pty = true;
  ko.model = korsim::Model::Belo;
  ko.baud = kBaud;
  ko.pace = true;
  ko.device = project.device;
  ko.root = sample;
  std::atomic<bool> stop{false};
  FirstLine firstLine;
  std::ostream serverOut(&firstLine);
  std::thread server([&] { korsim::runPty(ko, stop, serverOut, std::cerr); });
  const std::string pty = firstLine.wait(std::chrono::seconds(10));

  int status = 0;
  {
    ConsolePrompts prompts(std::cerr, QuestionAnswers::ByQuestion);
    PollWaiter waiter;
    DebugSession session;
    DebugInfo info;
    EmulatorLink link(waiter);
    ConsoleViews views(ViewContext{link, session, info, prompts, &device, &project, project.family});
    TimedHost host(session, prompts, waiter, views);
    host.link = &link;
    Debugger d(session, link, info, host);
    d.project = &project;
    d.device = &device;
    d.startup.systemDir = sample + "/System";
    d.startup.family = project.family;
    d.startup.device = project.device;
    d.startup.clockKHz = project.clockValue;
    d.startup.eosVer = project.eosVer;
    d.startup.eidVer = project.eidVer;
    link.setModel(kModelBelo);
    link.portSettings.portName = pty;
    link.portSettings.baudRate = kBaud;
    if (!pty.empty()) d.StartDebugging();

    std::ostringstream shown;
    const bool open = session.debugActive && !prompts.failed && views.Regs(shown) && views.Stack(shown) &&
                      views.Watch(shown, {"R4", "R5", "R6", "R7", "pattern", "title[9]", "LED_PORT", "main"}) &&
                      views.Mem(shown, "prog", "0", "256") && views.Disasm(shown) && views.History(shown);
    if (!open) {
      std::fprintf(stderr, "views_bench: the session or its views did not open (%s)\n",
                   pty.empty() ? "no pty" : views.error().c_str());
      status = 1;
    } else {
      views.memory().visibleRows = 16;
      std::vector<Recorded::Span> spans;
      std::vector<std::unique_ptr<Recorded>> recorded;
      for (ViewKind kind : kRefreshOrder) {
        if (DebugViewModel* m = views.views().model(kind)) {
          recorded.push_back(std::make_unique<Recorded>(*m, link, spans));
          views.views().Register(recorded.back().get());
        }
      }
      link.StartCommLog();
      for (int i = 0; i < 3; ++i) d.SingleStep();  // warm up

      std::vector<double> times, wires;
      std::vector<std::size_t> counts;
      for (int i = 0; i < refreshes && status == 0; ++i) {
        spans.clear();
        const std::size_t before = link.commLog().size();
        d.SingleStep();
        if (prompts.failed || link.commLog().size() == before) {
          std::fprintf(stderr, "views_bench: a step failed\n");
          status = 1;
          break;
        }
        const auto list = Exchanges(link.commLog(), host.barFrom, host.viewsTo);
        times.push_back(std::chrono::duration<double>(host.viewsEnd - host.barStart).count());
        wires.push_back(wireSeconds(WireBytes(list)));
        counts.push_back(list.size());
      }
      if (status == 0) {
        std::printf("exchanges of the last refresh, view by view:\n");
        const auto bar = Exchanges(link.commLog(), host.barFrom, host.barTo);
        std::printf("  register bar: %zu\n", bar.size());
        for (const Exchange& e : bar) std::printf("    %s\n", Describe(e).c_str());
        for (const Recorded::Span& s : spans) {
          const auto list = Exchanges(link.commLog(), s.from, s.to);
          std::printf("  %s: %zu\n", ViewName(s.kind), list.size());
          for (const Exchange& e : list) std::printf("    %s\n", Describe(e).c_str());
        }
        const double median = percentile(times, 0.5), p90 = percentile(times, 0.9);
        const double wire = percentile(wires, 0.5);
        std::printf("refresh after a step, every view open (%d refreshes, %zu to %zu exchanges): "
                    "median %.1f ms, 90th percentile %.1f ms; wire time of its exchanges %.1f ms "
                    "(median); %.2f times (target at most 1.2)\n",
                    refreshes, *std::min_element(counts.begin(), counts.end()),
                    *std::max_element(counts.begin(), counts.end()), median * 1e3, p90 * 1e3, wire * 1e3,
                    median / wire);
        if (median > 1.2 * wire) status = 2;
      }

      // Scrolling: the memory window from address 0, one row at a time.
      std::ostringstream none;
      if (status != 1 && views.Mem(none, "prog", "0", "16")) {
        const std::uint32_t end = static_cast<std::uint32_t>(scrollKb) * 1024;
        const std::size_t from = link.commLog().size();
        const auto a = Clock::now();
        while (views.memory().rows().back().address + 16 < end && views.memory().Grow(true)) {
        }
        const double took = std::chrono::duration<double>(Clock::now() - a).count();
        const auto list = Exchanges(link.commLog(), from, link.commLog().size());
        const double wire = wireSeconds(WireBytes(list));
        std::printf("memory window scrolled through %d KB of program memory: %zu rows, %zu exchanges "
                    "(%s); %.2f s; wire time of its reads %.2f s; %.2f times (target at most 1.2)\n",
                    scrollKb, views.memory().rows().size(), list.size(),
                    list.empty() ? "none" : Describe(list.front()).c_str(), took, wire, took / wire);
        // The same reads made by the link alone, back to back: what the line
        // and the link take before the memory view adds its share.
        {
          const std::size_t at = link.commLog().size();
          const auto b = Clock::now();
          int reads = 0;
          {
            CommandScope scope(link);
            for (std::uint32_t address = 0; address < end && reads < 512; address += 16, ++reads)
              if (link.ReadMemory(address, wire::kSpaceProgram, 16).value_or({}).size() != 16) break;
          }
          const double bare = std::chrono::duration<double>(Clock::now() - b).count();
          const double bareWire = wireSeconds(WireBytes(Exchanges(link.commLog(), at, link.commLog().size())));
          std::printf("         the link's ReadMemory of 16 bytes alone, %d back to back: %.2f s; wire time "
                      "%.2f s; %.2f times\n",
                      reads, bare, bareWire, bare / bareWire);
        }
        if (views.memory().rows().back().address + 16 < end) {
          std::fprintf(stderr, "views_bench: the scroll stopped at %04X\n", views.memory().rows().back().address);
          status = 1;
        } else if (took > 1.2 * wire && status == 0) {
          status = 2;
        }
      } else if (status != 1) {
        std::fprintf(stderr, "views_bench: the memory window did not open: %s\n", views.error().c_str());
        status = 1;
      }
      for (ViewKind kind : kRefreshOrder) views.views().Unregister(kind);
    }
    link.CloseLink();
  }
  stop = true;
  server.join();
  fs::remove_all(dir);
  return status;
}
