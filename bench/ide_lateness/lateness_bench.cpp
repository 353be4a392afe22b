// Lateness of a 10 ms timer in the main window's event loop while the target
// runs freely (Run) and during Continue Single Step, each for a number of
// seconds, on the in-process simulated emulator ("SIM") and on korsim
// serving a pseudo-terminal. Prints the maximum and the 99th percentile.
//
//   ide_lateness_bench [--seconds N] [--port sim|pty|both]
//
// Runs offscreen without a display. Target: never more than 100 ms late.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <signal.h>
#include <stdio.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "ide/control/main_window.h"
#include "ide/link/emulator_link.h"
#include "ide/workspace/paths.h"
#include "platform/event_loop_waiter.h"
#include "platform/qt_prompts.h"
#include "ide/prompts/scripted_prompts.h"
#include "sim/inproc.h"

namespace fs = std::filesystem;
using namespace tarvik;

namespace {

struct Figures {
  double maxMs = 0, p99Ms = 0;
  size_t ticks = 0;
};

// Samples the lateness of a 10 ms timer until `seconds` have passed; `stop`
// runs at the end (it ends the command that is running, if any).
Figures sample(int seconds, const std::function<void()>& start, const std::function<void()>& stop) {
  std::vector<double> late;
  QElapsedTimer clock;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  tick.setInterval(10);
  qint64 last = 0;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    late.push_back(std::max(0.0, (now - last) / 1e6 - 10.0));
    last = now;
  });
  bool ended = false;
  QTimer::singleShot(seconds * 1000, [&] {
    stop();
    ended = true;
  });
  clock.start();
  tick.start();
  start();  // may run a nested event loop until stop()
  while (!ended) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  tick.stop();
  Figures f;
  f.ticks = late.size();
  if (late.empty()) return f;
  std::sort(late.begin(), late.end());
  f.maxMs = late.back();
  f.p99Ms = late[std::min(late.size() - 1, static_cast<size_t>(late.size() * 0.99))];
  return f;
}

void print(const char* port, const char* what, const Figures& f) {
  std::printf("%-4s %-22s ticks %6zu  max %7.2f ms  p99 %6.2f ms  %s\n", port, what, f.ticks, f.maxMs, f.p99Ms,
              f.maxMs <= 100 ? "ok" : "LATE");
  std::fflush(stdout);
}

bool runOn(const std::string& port, const std::string& projDir, const std::string& root,
           const std::string& bin, int seconds) {
  ScriptedPrompts prompts;
  prompts.onFailure = [](const std::string& s) { std::fprintf(stderr, "prompt: %s\n", s.c_str()); };
  EventLoopWaiter waiter;
  EmulatorLink link(waiter);
  const std::string cfg = projDir + "/../config-" + (port == "SIM" ? std::string("sim") : "pty");
  fs::create_directories(cfg);
  std::ofstream(cfg + "/voka.env") << "[Comm Information]\nCommPort=" << port
                                   << "\nBaudrate=19200\n[System Infomation]\nEmulator=1\nAutoSave=1\n";
  StartOptions o;
  o.paths.installRoot = root;
  o.paths.configDir = cfg;
  o.runStartMessage = false;
  if (port == "SIM")
    o.prepareSimPort = [](int model, const std::string& r, const std::string& device) {
      korsim::registerFreshSimPort(model, r, device);
    };
  TTarvikF w(prompts, link, o);
  w.env.currDrvDir = bin;
  if (!w.OpenProject(projDir + "/demo.pjt")) return false;
  w.EnableProjectCommands(true);
  w.Command("BuildAll1");
  w.Command("StartDebugging1");
  if (!w.session.debugActive) {
    std::fprintf(stderr, "the session did not start on %s\n", port.c_str());
    return false;
  }
  const char* name = port == "SIM" ? "SIM" : "pty";
  print(name, "Run (free running)",
        sample(seconds, [&] { w.Command("Run1"); }, [&] { w.Command("Stop1"); }));
  print(name, "Continue Single Step",
        sample(seconds, [&] { w.Command("Continue1"); }, [&] { w.Command("Stop1"); }));
  w.Command("StopDebugging1");
  w.CloseProject();
  link.CloseLink();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 30;
  std::string which = "both";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) seconds = std::atoi(argv[++i]);
    else if (a == "--port" && i + 1 < argc) which = argv[++i];
    else {
      std::fprintf(stderr, "usage: ide_lateness_bench [--seconds N] [--port sim|pty|both]\n");
      return 2;
    }
  }
  if (!std::getenv("DISPLAY")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  korsim::registerSimPort();
  const std::string bin = ProgramDir();
  const std::string root = DirName(bin);  // the build tree is laid out as an installation
  char tmpl[] = "/tmp/ide-lateness-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  fs::copy(root + "/Projects/demo", dir + "/demo");
  std::printf("10 ms timer lateness, %d s each\n", seconds);
  bool ok = true;
  if (which == "sim" || which == "both") ok = runOn("SIM", dir + "/demo", root, bin, seconds) && ok;
  if (which == "pty" || which == "both") {
    // korsim serves a pseudo-terminal; its first line is the path.
    int out[2];
    if (::pipe(out) != 0) return 1;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::execl((bin + "/korsim").c_str(), "korsim", "--pty", "--device", "88C9001", "--root", root.c_str(),
              static_cast<char*>(nullptr));
      std::_Exit(127);
    }
    ::close(out[1]);
    FILE* f = ::fdopen(out[0], "r");
    char line[256] = {};
    if (f && std::fgets(line, sizeof line, f)) {
      std::string pty = line;
      while (!pty.empty() && (pty.back() == '\n' || pty.back() == '\r')) pty.pop_back();
      ok = runOn(pty, dir + "/demo", root, bin, seconds) && ok;
    } else {
      std::fprintf(stderr, "korsim --pty did not start\n");
      ok = false;
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
  fs::remove_all(dir);
  return ok ? 0 : 1;
}
