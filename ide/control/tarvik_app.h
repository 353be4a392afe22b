// The Tarvik program without its main(): options, the application objects and
// the main window, so that tests and benchmarks can run it in-process.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ide/views/coverage_marks.h"

namespace tarvik {

struct AppOptions {
  bool help = false;
  std::string project;     // first argument
  std::string screenshot;  // --screenshot FILE
  int screenshotDelayMs = 1500;
  bool exitWhenShown = false;  // --exit-when-shown: print the start-up time and end
  bool splash = true;          // --no-splash: start without the TIntro picture
  // --scene NAME: set the window up before the screenshot. "debug": Build All,
  // Start Debugging, a break point run and the views docked; "build": Build
  // All with the first error selected; "project": the Project Manager;
  // "timer": the debug scene, then the "Timer run" window measuring.
  std::string scene;
  std::string error;           // a bad command line
};

AppOptions ParseAppOptions(const std::vector<std::string>& args);
const char* AppUsage();

// Runs the IDE; returns the exit status. registerPorts registers the ports the
// program brings (the simulated emulator's "SIM") before the link is used.
// prepareSimPort gives "SIM" a simulator of the project's model and device;
// simCounting switches and reads its counters ("Code Coverage").
using SimPortPreparer = std::function<void(int model, const std::string& root, const std::string& device)>;
int RunTarvik(int argc, char** argv, const std::function<void()>& registerPorts = {},
              const SimPortPreparer& prepareSimPort = {}, const SimCounting& simCounting = {});

}  // namespace tarvik
