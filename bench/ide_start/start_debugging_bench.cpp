// Start Debugging in the IDE on the in-process simulated emulator ("SIM"): the
// time from the menu item (what F2 triggers) to the first stop drawn (the
// session halted, the current line marked, the window painted), for the first
// start (with the download) and for starts after Stop Debugging.
//
//   ide_start_bench [--runs N] [--classic]
//
// --classic: settings from before the workbench choices (windows, no line
// numbers, no kept flags), to compare with builds that had none.
// Runs offscreen without a display. Target: under 100 ms.
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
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

int main(int argc, char** argv) {
  int runs = 7;
  bool classic = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--classic") {
      classic = true;
    } else {
      std::fprintf(stderr, "usage: ide_start_bench [--runs N] [--classic]\n");
      return a == "--help" ? 0 : 2;
    }
  }
  if (!std::getenv("DISPLAY")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  korsim::registerSimPort();
  const std::string bin = ProgramDir();
  const std::string root = DirName(bin);  // the build tree is laid out as an installation
  char tmpl[] = "/tmp/ide-start-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  fs::copy(root + "/Projects/demo", dir + "/demo");
  fs::create_directories(dir + "/config");
  std::ofstream(dir + "/config/voka.env")
      << "[Comm Information]\nCommPort=SIM\nBaudrate=19200\n[System Infomation]\nEmulator=1\n";
  ::setenv("XDG_STATE_HOME", (dir + "/state").c_str(), 1);
  // Settings that exist already and know no workbench: the classic one.
  if (classic) std::ofstream(dir + "/config/registry.ini") << "[Tarvik]\nOTP_Vcc=1\n";

  ScriptedPrompts prompts;
  prompts.onFailure = [](const std::string& s) { std::fprintf(stderr, "prompt: %s\n", s.c_str()); };
  EventLoopWaiter waiter;
  EmulatorLink link(waiter);
  StartOptions o;
  o.paths.installRoot = root;
  o.paths.configDir = dir + "/config";
  o.runStartMessage = false;
  o.prepareSimPort = [](int model, const std::string& r, const std::string& device) {
    korsim::registerFreshSimPort(model, r, device);
  };
  int status = 0;
  {
    TTarvikF w(prompts, link, o);
    w.env.currDrvDir = bin;
    w.env.autoSave = true;
    w.resize(1200, 800);
    w.show();
    if (!w.OpenProject(dir + "/demo/demo.pjt")) return 1;
    w.EnableProjectCommands(true);
    w.Command("BuildAll1");
    std::vector<double> ms;
    for (int i = 0; i < runs + 1; ++i) {
      QElapsedTimer t;
      t.start();
      w.action("StartDebugging1")->trigger();
      QApplication::processEvents();
      w.repaint();
      ms.push_back(t.nsecsElapsed() / 1e6);
      if (!w.session.debugActive) {
        std::fprintf(stderr, "the session did not start\n");
        status = 1;
        break;
      }
      w.Command("StopDebugging1");
      QApplication::processEvents();
    }
    if (status == 0) {
      std::printf("Start Debugging on SIM, key to first stop drawn\n");
      std::printf("  first (with the download): %7.1f ms\n", ms[0]);
      std::vector<double> rest(ms.begin() + 1, ms.end());
      std::sort(rest.begin(), rest.end());
      std::printf("  later starts, %d runs:      median %.1f ms, min %.1f, max %.1f\n", runs,
                  rest[rest.size() / 2], rest.front(), rest.back());
    }
    w.CloseProject();
  }
  link.CloseLink();
  fs::remove_all(dir);
  return status;
}
