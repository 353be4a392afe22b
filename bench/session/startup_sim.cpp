// The start-up of a debug session on the demo, phase by phase: open, identity,
// system files, download, reset and step, and the first stop (a code break
// flag at a label, run to it). Once on the in-process simulated emulator
// ("SIM"), which takes none of the hardware's pauses, and once on `korsim
// --pty --pace` at a given rate, which takes them all and carries every byte
// at its wire time. Each phase prints its median over the runs, so the next
// slow phase shows itself. Not a test.
//   startup_sim [--runs N] [--baud B] [--label NAME] [--korsim PATH] [--sim-only]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench/common/korsim_pty.h"
#include "ide/debuginfo/debug_info.h"
#include "ide/prompts/notices.h"
#include "ide/session/startup.h"
#include "ide/session/testing/demo_session.h"
#include "ide/prompts/prompts.h"
#include "sim/inproc.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* const kPhases[] = {"open", "identity", "system files", "download", "reset and step",
                               "first stop"};
constexpr std::size_t kPhaseCount = std::size(kPhases);

// Messages of the debug-information loader go to standard error.
class StderrPrompts : public tarvik::WindowlessPrompts {
 public:
  tarvik::PromptAnswer message(const std::string& caption, const std::string& text,
                               tarvik::PromptIcon, tarvik::PromptButtons) override {
    std::fprintf(stderr, "startup_sim: %s: %s\n", caption.c_str(), text.c_str());
    return tarvik::PromptAnswer::Ok;
  }
};

struct Options {
  int runs = 7;
  int baud = 115200;
  std::string label = "next_pattern";
  std::string korsim;
  bool simOnly = false;
};

// One start-up, timed phase by phase (milliseconds); empty when a phase failed.
std::vector<double> startOnce(tarvik::EmulatorLink& link, const tarvik::ProjectSettings& project,
                              tarvik::RegisterModel& device, const std::string& root,
                              std::uint32_t stopAt, std::string& error) {
  std::vector<double> ms;
  StderrPrompts prompts;
  tarvik::Startup st(link, prompts, tarvik::test::ProjectStartup(project, root), &device);
  auto phase = [&](const char* what, const std::function<bool()>& work) {
    if (!error.empty()) return;
    const auto t0 = Clock::now();
    const bool ok = work();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (!ok) error = what;
  };
  phase("open", [&] { return link.OpenLink().ok(); });
  phase("identity", [&] { return st.DetectEmulator() == tarvik::kDetectOk; });
  phase("system files", [&] { return st.PrepareSystemFiles(); });
  phase("download", [&] {
    return st.DownloadImage(project.HexPath(), tarvik::kKindSessionImage);
  });
  // As a session's start-up does it after the download.
  phase("reset and step", [&] {
    tarvik::ActiveScope scope(link);
    link.SetClockRange(project.clockValue, st.eosPrefix());
    link.SetFlashDebug(false);
    link.Pause(link.pauses().sessionResetMs);
    return link.ResetAndStep(project.clockValue).ok();
  });
  phase("first stop", [&] {
    tarvik::ActiveScope scope(link);
    const bool ok = link.SetFlag(stopAt, 1) && link.RunTarget() &&
                    link.WaitForBreak().value_or(-1) == static_cast<int>(stopAt);
    link.ClearFlag(stopAt, 1);
    return ok;
  });
  link.CloseLink();
  if (!error.empty()) ms.clear();
  return ms;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Runs the start-up `runs` times and prints each phase's median.
bool report(const char* title, int runs, const std::function<std::vector<double>(std::string&)>& once) {
  std::vector<std::vector<double>> phases(kPhaseCount);
  std::vector<double> totals;
  for (int i = 0; i < runs; ++i) {
    std::string error;
    const std::vector<double> ms = once(error);
    if (ms.size() != kPhaseCount) {
      std::fprintf(stderr, "startup_sim: %s: %s failed\n", title, error.c_str());
      return false;
    }
    double total = 0;
    for (std::size_t p = 0; p < kPhaseCount; ++p) {
      phases[p].push_back(ms[p]);
      total += ms[p];
    }
    totals.push_back(total);
  }
  std::printf("%s (median of %d)\n", title, runs);
  for (std::size_t p = 0; p < kPhaseCount; ++p)
    std::printf("  %-15s %9.2f ms\n", kPhases[p], median(phases[p]));
  std::printf("  %-15s %9.2f ms\n", "whole start-up", median(totals));
  return true;
}

std::string besideThisProgram(const char* name, const char* argv0) {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  const std::string self = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : argv0;
  return self.substr(0, self.rfind('/') + 1) + name;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "startup_sim: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      std::printf(
          "usage: startup_sim [--runs N] [--baud B] [--label NAME] [--korsim PATH] [--sim-only]\n"
          "Times each phase of a debug session's start-up on the demo (open, identity,\n"
          "system files, download, reset and step, first stop at NAME, default\n"
          "next_pattern) on the simulated emulator \"SIM\" and on korsim --pty --pace\n"
          "at B baud (default 115200); prints the median of N runs (default 7).\n");
      return 0;
    } else if (a == "--runs") {
      o.runs = std::max(1, std::atoi(value().c_str()));
    } else if (a == "--baud") {
      o.baud = std::atoi(value().c_str());
    } else if (a == "--label") {
      o.label = value();
    } else if (a == "--korsim") {
      o.korsim = value();
    } else if (a == "--sim-only") {
      o.simOnly = true;
    } else {
      std::fprintf(stderr, "startup_sim: unknown argument %s (see --help)\n", a.c_str());
      return 2;
    }
  }
  if (o.korsim.empty()) o.korsim = besideThisProgram("korsim", argv[0]);
  const std::string bin = o.korsim.substr(0, o.korsim.rfind('/') + 1);

  const std::string root = tarvik::test::SampleRoot();
  tarvik::test::DemoBuild demo = tarvik::test::BuildDemo("startup_sim", tarvik::test::SourceDir(), bin);
  if (!demo.ok()) {
    std::fprintf(stderr, "startup_sim: the demo did not build: %s\n", demo.error.c_str());
    return 1;
  }
  tarvik::test::UseSampleInstallation(root, demo.dir / "config");

  tarvik::PollWaiter waiter;
  tarvik::EmulatorLink link(waiter);
  tarvik::ProjectSettings project;
  tarvik::RegisterModel device;
  const std::string opened = tarvik::test::OpenDemoProject(
      demo.projectFile(), root, korsim::registerFreshSimPort, project, device, link);
  tarvik::DebugInfo info;
  StderrPrompts prompts;
  std::optional<std::uint32_t> stopAt;
  if (opened.empty() && info.LoadDebugInfo(project, false, tarvik::NotifyThrough(prompts)))
    for (const tarvik::SymbolEntry& s : info.symbols())
      if (s.kind == 1 && s.name == o.label) stopAt = s.numeric;
  if (!opened.empty() || !stopAt) {
    std::fprintf(stderr, "startup_sim: %s\n",
                 !opened.empty() ? opened.c_str() : ("no code label " + o.label).c_str());
    demo.remove();
    return 1;
  }

  std::printf("demo start-up to %s (%04X)\n", o.label.c_str(), *stopAt);
  // SIM as korrun uses it: a fresh emulator each time, at korrun's default rate.
  bool ok = report("SIM", o.runs, [&](std::string& error) {
    korsim::registerFreshSimPort(tarvik::kModelBelo, root, project.device);
    link.portSettings.portName = "SIM";
    link.portSettings.baudRate = 19200;
    return startOnce(link, project, device, root, *stopAt, error);
  });
  if (ok && !o.simOnly) {
    const std::string title = "paced pty at " + std::to_string(o.baud);
    ok = report(title.c_str(), o.runs, [&](std::string& error) {
      bench::Korsim k = bench::startKorsim(o.korsim, true, o.baud,
                                           {"--device", project.device, "--root", root});
      std::vector<double> ms;
      if (k.slave.empty()) {
        error = "starting " + o.korsim;
      } else {
        link.portSettings.portName = k.slave;
        link.portSettings.baudRate = o.baud;
        ms = startOnce(link, project, device, root, *stopAt, error);
      }
      bench::stopKorsim(k);
      return ms;
    });
  }
  demo.remove();
  return ok ? 0 : 1;
}
