// The Tarvik program without its main(): options, the application objects and
// the main window, so that tests and benchmarks can run it in-process.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tarvik {

struct AppOptions {
  bool help = false;
  std::string project;     // first argument
  std::string screenshot;  // --screenshot FILE
  int screenshotDelayMs = 1500;
  bool exitWhenShown = false;  // --exit-when-shown: print the start-up time and end
  std::string error;           // a bad command line
};

AppOptions ParseAppOptions(const std::vector<std::string>& args);
const char* AppUsage();

// Runs the IDE; returns the exit status. registerPorts registers the ports the
// program brings (the simulated emulator's "SIM") before the link is used.
int RunTarvik(int argc, char** argv, const std::function<void()>& registerPorts = {});

}  // namespace tarvik
