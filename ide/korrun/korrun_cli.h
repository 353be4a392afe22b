// The inside of korrun's command line, shared by its files:
//   korrun.cpp          RunKorrun: the installation and the session, --script,
//                       --test and its workers, --dap
//   korrun_options.cpp  the usage text and the options
//   direct_run.cpp      --to and --steps
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "ide/korrun/ci/reports.h"
#include "ide/korrun/korrun.h"
#include "ide/link/registers/register_model.h"
#include "ide/session/emulator_options.h"
#include "ide/session/startup.h"
#include "ide/workspace/environment.h"
#include "ide/workspace/project.h"

namespace tarvik::korrun_cli {

// The first word of a korrun process that --test --jobs starts as a worker.
extern const std::string kWorkerOption;

// Where the preparation's complaints go, one line each: standard error
// behind "korrun: " on the command line, a DAP launch's failed response.
using Complain = std::function<void(const std::string&)>;
Complain complainTo(std::ostream& err);

struct Options : EmulatorOptions {
  std::string image, to, lst, mem;
  std::string script;  // --script FILE; "-" standard input
  long steps = -1;
  double timeout = -1;  // not given: 10 s, 60 s with --script
  bool regs = false;
  bool yes = false, no = false;
  bool demo = false;  // --demo: the demo project of the projects directory
  SimReports reports;  // --coverage, --profile
  bool test = false;               // --test: the words are scripts and folders
  std::vector<std::string> tests;  // their scripts and folders
  std::string junit;               // --junit FILE.xml
  int jobs = 1;                    // --jobs N: cases in parallel worker processes
  bool unpaced = false;            // a case of --test: the simulated core at full speed
  std::string signalsFile;         // --signals FILE.vcd
  std::vector<std::string> signals;  // --signal WHAT, each
  bool signalBits = false;           // --signals-bits
  long historyMb = 0;                // --history-mb N
};

// Parses the words; false with a message in *error.
bool parseArgs(const std::vector<std::string>& args, Options& o, std::string* error);
// --demo: the demo project where the user may build it (copied out of a
// read-only installation on first use); false with a message in *error.
bool resolveDemo(Options& o, std::string* error);

std::string hexText(long v, int digits);

// The installation, the settings, the project and the device description as
// every run starts them.
struct Installation {
  EnvironmentSettings env;
  int model = 0;
  StartupSettings ss;
  ProjectSettings project;
  RegisterModel device;
  bool hasDevice = false;
};
// False after a complaint.
bool loadInstallation(const Options& o, Installation& in, const Complain& complain);

// Registers the in-process simulated emulator when the port is "SIM"; false
// after a message.
bool prepareSimPort(std::string& port, const SimPortHook& registerSim, const SimPortRequest& request,
                    const Complain& complain);

// --to and --steps (direct_run.cpp): korrun's exit status.
int RunDirect(const Options& o, std::ostream& out, std::ostream& err, const SimPortHook& registerSim);

}  // namespace tarvik::korrun_cli
