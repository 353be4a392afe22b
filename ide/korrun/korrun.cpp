#include "ide/korrun/korrun.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <climits>
#include <chrono>
#include <filesystem>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>

#include "ide/debuginfo/debug_info.h"
#include "ide/link/emulator_link.h"
#include "ide/link/registers/register_access.h"
#include "ide/link/registers/register_model.h"
#include "ide/korrun/ci/coverage.h"
#include "ide/korrun/ci/reports.h"
#include "ide/korrun/ci/test_run.h"
#include "ide/korrun/dap.h"
#include "ide/korrun/deadline_waiter.h"
#include "ide/korrun/location.h"
#include "ide/korrun/script.h"
#include "ide/korrun/view_rows.h"
#include "ide/session/emulator_options.h"
#include "ide/session/session_settings.h"
#include "ide/session/startup.h"
#include "ide/workspace/environment.h"
#include "ide/workspace/ini.h"
#include "ide/workspace/first_use.h"
#include "ide/workspace/paths.h"
#include "ide/workspace/project.h"
#include "ide/workspace/sysversions.h"
#include "ide/session/debugger.h"
#include "ide/prompts/prompts.h"
#include "ide/prompts/signal_actions.h"
#include "ide/prompts/notices.h"
#include "tools/common/long_options.h"
#include "tools/common/version.h"

namespace tarvik {

const char* const kKorrunUsage =
    "usage: korrun [--port P] [--baud B] [--model M] [--project F.pjt | --device NAME]\n"
    "              [--root DIR] IMAGE.hex [--to WHERE] [--lst FILE] [--steps N]\n"
    "              [--timeout S] [--regs] [--mem SPACE:ADDR:LEN]\n"
    "       korrun [--port P] [--baud B] [--model M] [--project F.pjt | --device NAME]\n"
    "              [--root DIR] IMAGE.hex --script FILE [--lst FILE] [--yes | --no]\n"
    "              [--timeout S]\n"
    "       either with [--coverage FILE.info] [--profile FILE | -] on SIM\n"
    "       korrun --test [--junit FILE.xml] [--jobs N] [--coverage FILE.info]\n"
    "              [--project F.pjt] [--image IMAGE.hex] [--port P] [--timeout S]\n"
    "              SCRIPT...|FOLDER...\n"
    "       korrun --dap\n"
    "       korrun --version | --help\n"
    "\n"
    "Opens the emulator, starts up like a debug session (detect, system files,\n"
    "download, reset and step), then runs to WHERE or steps N times, and prints\n"
    "what was asked.\n"
    "\n"
    "With --script it runs Start Debugging with IMAGE and then the commands of\n"
    "FILE (\"-\": standard input), each as the Debug menu runs it. It prints to\n"
    "standard output, in order: \"stop: <pc> <file>:<line>: <text>\" (or\n"
    "\"stop: <pc> (no source)\") after every stop, \"message: <caption>: <text>\"\n"
    "for every message box (line breaks as \" | \"; a question with \" -> Yes\",\n"
    "\" -> No\" or \" -> Cancel\"), and what the commands print. A command fails\n"
    "when it shows a message other than a stop message or a question, when its\n"
    "menu item is disabled in the debugger's state, or when its line cannot be\n"
    "read: the session ends there.\n"
    "\n"
    "WHERE is FILE:LINE (a source line, 1-based, the file as the project names\n"
    "it), a label (a word beginning with a letter or _), or an address (0x and\n"
    "hex digits, or a word beginning with a decimal digit: 0040, 0A12, 0CAFEH).\n"
    "Lines and labels are looked up in the debug information: the list FILE of\n"
    "--lst, else the project's merged list.\n"
    "\n"
    "  --port P       serial device, COM1..COM8, USB or SIM (default SIM); USB is\n"
    "                 the simulated bus of korsim --usb when TARVIK_USB_SIM names its\n"
    "                 socket, else the Dorn emulator through libusb\n"
    "  --baud B       19200, 38400, 57600 or 115200 (default 19200)\n"
    "  --model M      ardo, belo, cirro, dorn or 0..3 (default: the settings)\n"
    "  --project F    project file: device, family, clock, system-file versions\n"
    "  --device NAME  target device without a project\n"
    "  --demo         the demo project (demo/demo.pjt of the projects directory;\n"
    "                 the user's copy when the installation is read-only, made\n"
    "                 on first use); IMAGE defaults to its demo.hex\n"
    "  --root DIR     installation root (default TARVIK_ROOT, else beside bin/)\n"
    "  --lst FILE     merged list file with the debug information\n"
    "  --timeout S    seconds the run or the steps may take (default 10); with\n"
    "                 --script the seconds from the first command (default 60),\n"
    "                 waits for the script's lines included (but not for lines\n"
    "                 typed on a terminal); a script line may hold 64 KB\n"
    "  --regs         print the working, system and control registers\n"
    "  --mem S:A:L    print L bytes from hex address A of space S: prog (the\n"
    "                 program memory), attr (its attributes), data (the external\n"
    "                 memory window), regfile (the register file from 00), an\n"
    "                 item of the memory window's list (PAGE0, _ for a blank)\n"
    "                 or a hex space code\n"
    "  --script FILE  run the commands of FILE (\"-\": standard input)\n"
    "  --dap          serve the Debug Adapter Protocol on standard input and\n"
    "                 output (an editor's debugger; see the launch arguments in\n"
    "                 the README)\n"
    "  --yes, --no    answer every question Yes or No (default: No to \"Do you\n"
    "                 want Reset?\", Yes to \"Download hexafile or not?\", else No)\n"
    "  --coverage F   add the lines, branches and calls the simulator ran to the\n"
    "                 lcov tracefile F (made when missing; checked before the\n"
    "                 session: a regular lcov file of at most 64 MB)\n"
    "  --profile F    write the cycles per function and line to F in the\n"
    "                 callgrind format; \"-\": a table on standard output; with\n"
    "                 --script, --to or --steps (one session), not --test\n"
    "  --unpaced      run the simulated core as fast as this machine can, not at\n"
    "                 the target's pace (--test always does)\n"
    "  --version, -V  print the package version\n"
    "\n"
    "With --test every SCRIPT (or every *.krs script of a FOLDER, in name order)\n"
    "is a test case on a fresh session: Start Debugging with the project's output\n"
    "image (or --image), then the script. It prints \"case: <script>: passed\",\n"
    "\"failed\", \"skipped: <reason>\" or \"error: <why>\" with the seconds taken\n"
    "(and the case's output when it did not pass), then \"N passed, N failed\"\n"
    "(\", N skipped\"). A case fails when an expectation fails; a session failure\n"
    "or a timeout is an error.\n"
    "  --image F      the image of every case (default: the project's output)\n"
    "  --junit F      write the results as JUnit XML to F\n"
    "  --jobs N       run N cases at a time in N korrun worker processes that\n"
    "                 take case after case (SIM only)\n"
    "The JUnit file and the tracefile are checked before the first case.\n"
    "\n"
    "Prints \"download: <bytes> bytes in <seconds> s\", \"pc: <hex>\" and\n"
    "\"at: <file>:<line>: <text>\" (or \"at: (no source)\").\n"
    "Exit status: 0 stopped where asked (every command succeeded), 1 failure,\n"
    "2 timeout (the target is stopped first), 3 a script's expectation failed,\n"
    "77 a script ended with skip-test, 130 Ctrl+C during --to or --steps (the\n"
    "target is stopped first). With --test: 0 every case passed (or was\n"
    "skipped), 3 a case failed, 1 a case ended in error.\n"
    "\n";

namespace {

// The first word of a korrun process that --test --jobs starts as a worker.
const std::string kWorkerOption = "--test-worker";

// Where the preparation's complaints go, one line each: standard error
// behind "korrun: " on the command line, a DAP launch's failed response.
using Complain = std::function<void(const std::string&)>;

Complain complainTo(std::ostream& err) {
  return [&err](const std::string& line) { err << "korrun: " << line << "\n"; };
}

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
};

// --demo: the demo project where the user may build it (copied out of a
// read-only installation on first use); false with a message in *error.
bool resolveDemo(Options& o, std::string* error) {
  const DemoCopies demos = PrepareDemoProjects(o.root.empty() ? InstallationRoot() : o.root);
  if (!demos.error.empty()) {
    *error = demos.error;
    return false;
  }
  const std::string dir = FindFileNoCase(JoinPath(demos.projectsDir, "demo"));
  const std::string pjt = dir.empty() ? "" : FindFileNoCase(JoinPath(dir, "demo.pjt"));
  if (pjt.empty()) {
    *error = "no demo project in " + demos.projectsDir;
    return false;
  }
  o.project = pjt;
  if (o.image.empty()) {
    o.image = JoinPath(dir, "demo.hex");
    if (!FileExists(o.image)) {
      *error = "the demo is not built yet: cd " + dir + " && korasm -88 -M -o demo main.src util.src";
      return false;
    }
  }
  return true;
}

// --test runs its scripts in sessions of their own; what a single run does
// with options does not go with it.
bool checkTestOptions(const Options& o, std::string* error) {
  if (!o.script.empty() || !o.to.empty() || o.steps >= 0 || o.regs || !o.mem.empty()) {
    *error = "--test runs the scripts it is given: give it without --script, --to, --steps, --regs and --mem";
    return false;
  }
  if (!o.reports.profile.empty()) {
    *error = "--profile measures one session: give it with --script, --to or --steps, not --test";
    return false;
  }
  if (o.tests.empty()) {
    *error = "--test needs scripts or folders of *.krs scripts";
    return false;
  }
  if (o.jobs > 1 && o.port != "SIM" && o.port != "sim") {
    *error = "--jobs runs cases in parallel on the simulated emulator only (--port SIM)";
    return false;
  }
  if (o.image.empty() && o.project.empty() && !o.demo) {
    *error = "--test needs the image: give --project (its output image) or --image FILE";
    return false;
  }
  return true;
}

// The options as a table: each word, whether it takes a value, and where
// it goes.
std::vector<kor::LongOption> optionTable(Options& o) {
  using kor::LongOption;
  const auto number = [](const char* name, long least, long most, const char* message, auto set) {
    return LongOption{{name}, true, [=](const std::string& v, std::string* error) {
                        const auto n = DecimalOption(v, 10);
                        if (!n || *n < least || *n > most) {
                          *error = message;
                          return false;
                        }
                        set(*n);
                        return true;
                      }};
  };
  return {
      kor::Switch({"--demo"}, o.demo),
      kor::Value({"--to"}, o.to),
      kor::Value({"--lst"}, o.lst),
      number("--steps", 0, LONG_MAX, "--steps needs a count of 0 or more", [&o](long n) { o.steps = n; }),
      {{"--timeout"}, true,
       [&o](const std::string& v, std::string* error) {
         const auto t = SecondsOption(v);
         if (!t) {
           *error = "--timeout needs a number of seconds above 0";
           return false;
         }
         o.timeout = *t;
         return true;
       }},
      kor::NonEmptyValue({"--script"}, o.script, "--script needs a file, or - for standard input"),
      kor::Switch({"--yes"}, o.yes),
      kor::Switch({"--no"}, o.no),
      kor::Switch({"--regs"}, o.regs),
      kor::Value({"--mem"}, o.mem),
      kor::NonEmptyValue({"--coverage"}, o.reports.coverage, "--coverage needs a file"),
      kor::NonEmptyValue({"--profile"}, o.reports.profile, "--profile needs a file"),
      kor::Switch({"--test"}, o.test),
      kor::Switch({"--unpaced"}, o.unpaced),
      kor::NonEmptyValue({"--junit"}, o.junit, "--junit needs a file"),
      number("--jobs", 1, 64, "--jobs needs a number of parallel cases from 1 to 64",
             [&o](long n) { o.jobs = static_cast<int>(n); }),
      {{"--image"}, true,
       [&o](const std::string& v, std::string* error) {
         if (!o.image.empty()) {
           *error = "more than one image: " + o.image + ", " + v;
           return false;
         }
         o.image = v;
         return true;
       }},
  };
}

// The options that do not go together, in the order they are said.
bool checkCombinations(const Options& o, std::string* error) {
  if (o.test && !checkTestOptions(o, error)) return false;
  const std::pair<bool, const char*> refused[] = {
      {!o.test && (!o.junit.empty() || o.jobs != 1), "--junit and --jobs go with --test"},
      {o.demo && (!o.project.empty() || !o.device.empty()), "give --demo without --project and --device"},
      {o.image.empty() && !o.demo && !o.test, "no image given"},
      {!o.project.empty() && !o.device.empty(), "give --project or --device, not both"},
      {!o.to.empty() && o.steps >= 0, "give --to or --steps, not both"},
      {!o.script.empty() && (!o.to.empty() || o.steps >= 0),
       "--script runs its own commands: give it without --to and --steps"},
      {!o.script.empty() && (o.regs || !o.mem.empty()),
       "--regs and --mem go with --to or --steps; a script prints with print"},
      {o.script.empty() && (o.yes || o.no), "--yes and --no answer the questions of a --script"},
      {o.yes && o.no, "give --yes or --no, not both"},
  };
  for (const auto& [broken, message] : refused)
    if (broken) {
      *error = message;
      return false;
    }
  return CheckSimReports(o.reports, o.port, o.demo || !o.project.empty() || !o.lst.empty(), error);
}

// Parses the words; false with a message in *error.
bool parseArgs(const std::vector<std::string>& args, Options& o, std::string* error) {
  std::vector<std::string> words;  // not options
  const kor::WordReader emulatorOption = [&o](const std::vector<std::string>& a, std::size_t& i,
                                              std::string* e) {
    switch (ReadEmulatorOption(a, i, o, e)) {
      case OptionRead::Taken: return kor::WordRead::Taken;
      case OptionRead::Failed: return kor::WordRead::Failed;
      default: return kor::WordRead::Other;
    }
  };
  if (!kor::ReadLongOptions(args, optionTable(o), words, error, emulatorOption)) return false;
  // The words are the image, or with --test the scripts and folders.
  if (o.test) {
    o.tests = words;
  } else {
    for (const std::string& w : words) {
      if (!o.image.empty()) {
        *error = "more than one image: " + o.image + ", " + w;
        return false;
      }
      o.image = w;
    }
  }
  if (!checkCombinations(o, error)) return false;
  if (o.timeout < 0) o.timeout = o.script.empty() && !o.test ? 10 : 60;
  return true;
}

std::string hexText(long v, int digits) {
  char b[24];
  std::snprintf(b, sizeof b, "%0*lX", digits, v);
  return b;
}

std::string familyOfDevice(const std::string& device) {
  return device.size() >= 2 && device[0] == '5' && (device[1] == '7' || device[1] == '6')
             ? "KOR4"
             : "KOR8";
}

// Registers the in-process simulated emulator when the port is "SIM"; false
// after a message.
bool prepareSimPort(std::string& port, const SimPortHook& registerSim, const SimPortRequest& request,
                    const Complain& complain) {
  if (port != "SIM" && port != "sim") return true;
  port = "SIM";
  if (!registerSim) {
    complain("the simulated emulator is not part of this build");
    return false;
  }
  std::string simError;
  if (!registerSim(request, &simError)) {
    complain(simError);
    return false;
  }
  return true;
}

}  // namespace

namespace {

// The installation, the settings, the project and the device description as
// every run starts them; false after a complaint.
struct Installation {
  EnvironmentSettings env;
  int model = 0;
  StartupSettings ss;
  ProjectSettings project;
  RegisterModel device;
  bool hasDevice = false;
};

bool loadInstallation(const Options& o, Installation& in, const Complain& complain) {
  EnvironmentPaths paths = EnvironmentPaths::Defaults();
  if (!o.root.empty()) {
    paths.installRoot = o.root;
    paths.rootFromEnvironment = true;
  }
  std::vector<std::string> warnings;
  in.env = LoadEnvironment(paths, &warnings);
  in.model = o.model >= 0 ? o.model : in.env.emulator;
  StartupSettings& ss = in.ss;
  ProjectSettings& project = in.project;
  if (!o.project.empty()) {
    ProjectMessages msgs;
    if (!ReadProject(o.project, project, &msgs)) {
      std::string line = "cannot read the project " + o.project;
      for (const auto& m : msgs) line += ": " + m.text;
      complain(line);
      return false;
    }
  } else if (!o.device.empty()) {
    project.family = familyOfDevice(o.device);
    project.device = o.device;
  }
  const Notify notify = [&complain](const std::string& caption, const std::string& text, NoticeKind) {
    complain(caption + ": " + FlatMessageText(text));
  };
  if (!project.device.empty()) {
    if (!LoadDeviceDescription(in.device, in.env.DeviceDir(), project.device, in.model, notify))
      return false;
    in.hasDevice = true;
    AddRegisterFileSpace(in.device);  // mem, expect and readMemory can name the register file
  }
  // The project's start-up, with the system-file versions a project opening
  // decides: the ones the project fixed, else the newest of the installation.
  ss = StartupSettingsFromProject(project, in.env, in.hasDevice ? &in.device : nullptr, in.model);
  if (!project.IsOpen()) {
    ss.family = project.family;
    ss.device = project.device;
  }
  return true;
}

// The debug session of --script (and of a DAP launch) from parsed options.
std::unique_ptr<KorrunSession> prepareSession(const Options& o, const SimPortHook& registerSim,
                                              const Complain& complain) {
  auto session = std::make_unique<KorrunSession>();
  auto in = std::make_unique<Installation>();
  if (!loadInstallation(o, *in, complain)) return nullptr;
  session->project = std::move(in->project);
  session->device = std::move(in->device);
  const int model = in->model;
  const bool wide = Capabilities(model).wideAddresses;
  const ProjectSettings& project = session->project;
  ScriptSetup& setup = session->setup;
  setup.image = o.image;
  setup.scriptName = o.script == "-" ? "stdin" : o.script;
  setup.answers = o.yes ? QuestionAnswers::Yes : o.no ? QuestionAnswers::No : QuestionAnswers::ByQuestion;
  setup.timeoutSeconds = o.timeout;
  setup.model = model;
  setup.startup = in->ss;
  setup.project = project.IsOpen() ? &session->project : nullptr;
  setup.device = in->hasDevice ? &session->device : nullptr;
  setup.run = RunSettingsFromProject(project, in->env);
  if (project.IsOpen()) setup.dataBreak = DataBreakFromProject(project);
  if (!o.lst.empty()) {
    std::vector<std::string> sources;
    for (const auto& src : project.sources) sources.push_back(src.path);
    const int asmFlag = project.IsOpen() ? project.asmFlag : 1;
    const std::string lst = o.lst;
    setup.loadDebugInfo = [lst, sources, asmFlag, wide](DebugInfo& info, Prompts& p) {
      return info.LoadListFile(lst, sources, asmFlag, wide, NotifyThrough(p)) || info.IsLoaded();
    };
    setup.baseFile = project.IsOpen() ? project.projectPath : AbsolutePath(o.lst);
  } else if (project.IsOpen()) {
    setup.baseFile = project.projectPath;
  } else {
    // Every stop must show a source line, or Start Debugging ends the session.
    complain("--script needs the debug information: give --project or --lst FILE");
    return nullptr;
  }
  std::string port = o.port;
  if (!prepareSimPort(port, registerSim,
                      SimPortRequest{model, in->env.InstallRoot(), in->ss.device, o.reports.wanted(), o.unpaced},
                      complain))
    return nullptr;
  const int baud = o.baud;
  const int delayCount = in->env.defaultDelayCnt > 0 ? in->env.defaultDelayCnt : 7;
  const auto portMap = in->env.portMap;
  setup.configureLink = [model, port, baud, delayCount, portMap](EmulatorLink& link) {
    link.setModel(model);
    link.portSettings.portName = port;
    link.portSettings.baudRate = baud;
    link.options.delayCount = delayCount;
    link.options.portMap = portMap;
  };
  return session;
}

}  // namespace

std::unique_ptr<KorrunSession> PrepareKorrunSession(const std::vector<std::string>& args,
                                                    const SimPortHook& registerSim,
                                                    std::string* error) {
  std::string lines;
  const Complain collect = [&lines](const std::string& line) {
    lines += (lines.empty() ? "" : "; ") + line;
  };
  Options o;
  std::string why;
  std::unique_ptr<KorrunSession> session;
  if (!parseArgs(args, o, &why) || (o.demo && !resolveDemo(o, &why)))
    collect(why);
  else
    session = prepareSession(o, registerSim, collect);
  if (!session && error) *error = lines.empty() ? "the session could not be prepared" : lines;
  return session;
}

namespace {

// --script: the script is opened once the session's settings have been
// read. A file or standard input is polled, so the timeout covers waiting
// for it.
int runScriptOption(const Options& o, const SimPortHook& registerSim, std::istream* in,
                    std::ostream& out, std::ostream& err) {
  auto session = prepareSession(o, registerSim, complainTo(err));
  if (!session) return kKorrunFailed;
  ScriptInput script;
  int file = -1;
  if (o.script != "-") {
    // Not blocking in the open: a FIFO without a writer yet would hang it.
    file = ::open(o.script.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) {
      err << "korrun: cannot read the script " << o.script << ": " << std::strerror(errno) << "\n";
      return kKorrunFailed;
    }
    script.fd = file;
  } else if (in) {
    script.stream = in;
  } else {
    script.fd = STDIN_FILENO;
    script.terminal = ::isatty(STDIN_FILENO) == 1;
  }
  const int status = RunScript(session->setup, script, out, err);
  if (file >= 0) ::close(file);
  return FinishSimReports(o.reports, session->setup, status, out, err);
}

// --test: every script a case on a fresh session; in this process one after
// the other, or in korrun worker processes side by side (--jobs).
std::string& korrunProgram() {
  static std::string program;
  return program;
}

// The options of a worker process: those of a case, whose script each case
// names (ServeTestCases).
std::vector<std::string> workerArgs(const Options& o, const std::string& image) {
  std::vector<std::string> a{"--port", o.port, "--baud", std::to_string(o.baud)};
  const auto add = [&a](const char* option, const std::string& value) {
    if (value.empty()) return;
    a.push_back(option);
    a.push_back(value);
  };
  if (o.model >= 0) add("--model", std::to_string(o.model));
  add("--project", o.project);
  add("--device", o.device);
  add("--root", o.root);
  add("--lst", o.lst);
  add("--timeout", std::to_string(o.timeout));
  add("--coverage", o.reports.coverage);
  if (o.yes) a.push_back("--yes");
  if (o.no) a.push_back("--no");
  add("--script", "-");
  a.push_back("--unpaced");
  a.push_back(image);
  a.insert(a.begin(), kWorkerOption);
  return a;
}

// Runs one case of --test in this process, on a fresh session.
int runTestCase(const Options& o, const SimPortHook& registerSim, const std::string& image,
                const std::string& script, std::ostream& caseOut) {
  Options c = o;
  c.test = false;
  c.unpaced = true;
  c.script = script == "-" ? "./-" : script;  // a file named "-", not standard input
  c.image = image;
  return runScriptOption(c, registerSim, nullptr, caseOut, caseOut);
}

int runTestOption(const Options& o, const SimPortHook& registerSim, std::ostream& out, std::ostream& err) {
  const auto start = std::chrono::steady_clock::now();
  const std::string timestamp = JunitTimestamp();
  std::vector<std::string> scripts;
  std::string error;
  if (!CollectTestScripts(o.tests, &scripts, &error)) {
    err << "korrun: " << error << "\n";
    return kKorrunFailed;
  }
  // Where the results go is checked before the first case: a run of an hour
  // must not end in a path that could never be written.
  if (!o.junit.empty() && !CheckReportTarget(o.junit, true, &error)) {
    err << "korrun: " << error << "\n";
    return kKorrunFailed;
  }
  // The settings are read once before the cases: a wrong project fails the run, not every case.
  std::string image = o.image, suite = "korrun";
  {
    Options probe = o;
    probe.script = scripts.front();
    const auto session = prepareSession(probe, registerSim, complainTo(err));
    if (!session) return kKorrunFailed;
    if (session->project.IsOpen()) suite = std::filesystem::path(session->project.projectPath).stem().string();
    if (image.empty()) image = session->project.HexPath();
  }
  if (!FileExists(image)) {
    err << "korrun: no image " << image
        << (o.image.empty() ? " (the project's output: build the project, or give --image)" : "") << "\n";
    return kKorrunFailed;
  }
  TestRun run;
  run.scripts = scripts;
  run.suite = suite;
  run.jobs = o.jobs;
  run.caseLimitSeconds = std::max(2 * o.timeout, o.timeout + 60);
  run.runCase = [&o, &registerSim, image](const std::string& script, std::ostream& caseOut) {
    return runTestCase(o, registerSim, image, script, caseOut);
  };
  if (o.jobs > 1) {
    run.program = korrunProgram();
    if (run.program.empty()) {
      err << "korrun: --jobs needs the korrun program, which this build does not name\n";
      return kKorrunFailed;
    }
    run.workerArgs = workerArgs(o, image);
  }
  const std::vector<CaseResult> results = RunTests(run, out);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!o.junit.empty() && !WriteFileAtomic(o.junit, JunitXml(suite, results, timestamp, seconds), &error)) {
    err << "korrun: " << error << "\n";  // "cannot write PATH: ..."
    return kKorrunFailed;
  }
  bool failed = false, broken = false;
  for (const CaseResult& r : results) {
    failed |= r.verdict() == CaseVerdict::Failed;
    broken |= r.verdict() == CaseVerdict::Error;
  }
  return broken ? kKorrunFailed : failed ? kKorrunExpectationFailed : kKorrunOk;
}

// --to and --steps: start up like a debug session, run to the target or
// step on the debugger's link loop, then print where the target stopped and
// what was asked. Messages go to standard error.
class DirectRun {
 public:
  DirectRun(const Options& o, std::ostream& out, std::ostream& err)
      : o_(o),
        out_(out),
        err_(err),
        complain_(complainTo(err)),
        link_(waiter_),
        prompts_(err, "korrun: "),
        quietPrompts_(quiet_, QuestionAnswers::No),
        host_(session_, quietPrompts_, waiter_),
        d_(session_, link_, info_, host_) {
    d_.startupPrompts = &prompts_;  // the start-up's messages on standard error, like the rest
  }

  int Run(const SimPortHook& registerSim);

 private:
  bool loadDebugInfo();
  bool findTarget();
  bool startUp(const SimPortHook& registerSim);
  int runOrStep();
  int printViews(int status);
  std::string hex(long v) const { return hexText(v, wide() ? 5 : 4); }
  bool wide() const { return Capabilities(inst_.model).wideAddresses; }

  const Options& o_;
  std::ostream& out_;
  std::ostream& err_;
  Complain complain_;
  Installation inst_;
  DeadlineWaiter waiter_;
  EmulatorLink link_;
  ConsolePrompts prompts_;  // the start-up's, the debug information's and the views' messages
  DebugInfo info_;
  bool haveInfo_ = false;
  std::string baseFile_;  // lines print relative to this file's directory
  std::optional<std::uint32_t> target_;
  // The debugger whose link loop runs the target; it shows nothing (its
  // outcomes carry the texts).
  DebugSession session_;
  std::ostringstream quiet_;
  ConsolePrompts quietPrompts_;
  ConsoleHost host_;
  Debugger d_;
  int pc_ = -1;
};

int DirectRun::Run(const SimPortHook& registerSim) {
  if (!loadInstallation(o_, inst_, complain_)) return kKorrunFailed;
  if (!loadDebugInfo() || !findTarget() || !startUp(registerSim)) return kKorrunFailed;
  const int status = runOrStep();
  if (status < 0) return kKorrunFailed;  // the emulator went away: said
  out_ << "pc: " << hex(pc_) << "\n";
  out_ << "at: " << SourceAt(info_, baseFile_, static_cast<std::uint32_t>(pc_)) << "\n";
  return FinishSimReports(o_.reports, info_, printViews(status), out_, err_);
}

// ---- the debug information: the list of --lst, else the project's
bool DirectRun::loadDebugInfo() {
  const ProjectSettings& project = inst_.project;
  if (!o_.lst.empty()) {
    std::vector<std::string> sources;
    for (const auto& src : project.sources) sources.push_back(src.path);
    haveInfo_ =
        info_.LoadListFile(o_.lst, sources, project.IsOpen() ? project.asmFlag : 1, wide(), NotifyThrough(prompts_));
    baseFile_ = project.IsOpen() ? project.projectPath : AbsolutePath(o_.lst);
    if (!haveInfo_ && !info_.IsLoaded()) {
      err_ << "korrun: cannot read the debug information of " << o_.lst << "\n";
      return false;
    }
  } else if (project.IsOpen()) {
    haveInfo_ = info_.LoadDebugInfo(project, wide(), NotifyThrough(prompts_));
    baseFile_ = project.projectPath;
  }
  return true;
}

// ---- --to: the address of its WHERE
bool DirectRun::findTarget() {
  if (o_.to.empty()) return true;
  std::string why;
  auto where = ParseLocation(o_.to, &why);
  if (!where) {
    err_ << "korrun: --to " << why << "\n";
    return false;
  }
  if (where->kind != Location::Kind::Address && !haveInfo_) {
    err_ << "korrun: --to " << o_.to << " needs the debug information: give --lst FILE or --project\n";
    return false;
  }
  if (where->kind == Location::Kind::Address) {
    target_ = where->address;
  } else if (where->kind == Location::Kind::Label) {
    target_ = CodeLabelAddress(info_, where->label);
    if (!target_) {
      err_ << "korrun: Can not find label... (" << where->label << ")\n";
      return false;
    }
  } else {
    const std::string file = FindProjectFile(inst_.project, info_, where->file);
    const std::int32_t a = info_.SourceToAddress(file, where->line);
    if (a < 0) {
      err_ << "korrun: Line select error... (" << o_.to << ")\n";
      return false;
    }
    target_ = static_cast<std::uint32_t>(a);
  }
  if (*target_ > (wide() ? 0xFFFFFFu : 0xFFFFu)) {
    err_ << "korrun: --to " << o_.to << " lies beyond the program memory\n";
    return false;
  }
  return true;
}

// ---- the link: opened and started up as a session starts
bool DirectRun::startUp(const SimPortHook& registerSim) {
  const EnvironmentSettings& env = inst_.env;
  link_.setModel(inst_.model);
  link_.portSettings.portName = o_.port;
  link_.portSettings.baudRate = o_.baud;
  link_.options.delayCount = env.defaultDelayCnt > 0 ? env.defaultDelayCnt : 7;
  link_.options.portMap = env.portMap;
  if (!prepareSimPort(link_.portSettings.portName, registerSim,
                      SimPortRequest{inst_.model, env.InstallRoot(), inst_.ss.device,
                                     o_.reports.wanted()},
                      complain_))
    return false;
  d_.device = inst_.hasDevice ? &inst_.device : nullptr;

  Startup startup(link_, prompts_, inst_.ss, d_.device);
  startup.onWarning = [&](const std::string& w) { err_ << "korrun: warning: " << w << "\n"; };
  const SessionResult sr = startup.StartSession(o_.image, true);
  if (!sr.ok) {
    const Outcome gone = d_.EndIfEmulatorGone();
    if (gone.status.code == LinkError::DeviceRemoved) err_ << "korrun: " << gone.message << "\n";
    link_.CloseLink();
    return false;
  }
  const auto& st = startup.lastDownload();
  char b[96];
  std::snprintf(b, sizeof b, "download: %zu bytes in %.3f s\n", st.dataBytes, st.seconds);
  out_ << b;
  out_.flush();  // the run may be long: what is known is shown now
  pc_ = sr.pc;
  return true;
}

// ---- the run or the steps. The exit status, or -1 once the emulator went
// away (said, the link closed).
int DirectRun::runOrStep() {
  int status = kKorrunOk;
  const auto timeoutMs = static_cast<std::int64_t>(o_.timeout * 1000);
  link_.setCommandActive(true);
  // Ctrl+C ends korrun as the timeout does: the target is stopped first.
  bool interrupted = false;
  const SignalActions savedSignals;
  waiter_.installStopSignal([&] {
    interrupted = true;
    waiter_.fireNow();
  });
  Outcome o = Outcome::Done();
  if (target_) {
    waiter_.arm(timeoutMs, &link_, [this] { link_.SendBreakByte(); });
    o = d_.RunToLocation(*target_);
    waiter_.disarm();
    link_.setCommandActive(true);
    if (waiter_.fired()) {
      if (o.pc > 0) pc_ = static_cast<int>(o.pc);
      if (interrupted)
        err_ << "korrun: interrupted: the target was stopped before it reached " << hex(*target_)
             << "\n";
      else
        err_ << "korrun: timeout: the target did not reach " << hex(*target_) << " within "
             << o_.timeout << " s\n";
      status = interrupted ? kKorrunInterrupted : kKorrunTimeout;
    } else if (o.status.code == LinkError::PortHungUp) {
      // Said below, as for a removal.
    } else if (o.kind == OutcomeKind::Failed) {
      err_ << "korrun: " << o.message << "\n";
      status = kKorrunFailed;
    } else if (o.stopped()) {
      pc_ = static_cast<int>(o.pc);
      if (o.pc != *target_) {
        err_ << "korrun: stopped at " << hex(pc_) << ", not at " << hex(*target_) << "\n";
        status = kKorrunFailed;
      }
    }
  } else if (o_.steps > 0) {
    waiter_.arm(timeoutMs, &link_, [this] { link_.SendBreakByte(); });
    o = d_.StepTimes(static_cast<std::uint64_t>(o_.steps), [this] { return waiter_.fired(); });
    waiter_.disarm();
    link_.setCommandActive(true);
    if (o.count > 0) pc_ = static_cast<int>(o.pc);
    if (o.kind == OutcomeKind::Cancelled) {
      err_ << "korrun: " << (interrupted ? "interrupted" : "timeout") << " after " << o.count
           << " steps\n";
      status = interrupted ? kKorrunInterrupted : kKorrunTimeout;
    } else if (o.kind == OutcomeKind::Failed) {
      err_ << "korrun: step " << (o.count + 1) << " failed"
           << (o.status.code == LinkError::TargetIdle     ? " (IDLE MODE)"
               : o.status.code == LinkError::TargetInStop ? " (STOP MODE)"
                                                          : "")
           << "\n";
      status = kKorrunFailed;
    }
  }
  const Outcome gone = d_.EndIfEmulatorGone();
  if (gone.kind == OutcomeKind::Ended) {
    err_ << "korrun: " << FlatMessageText(gone.message) << "\n";
    link_.CloseLink();
    return -1;
  }
  return status;
}

// The same rows as the script's regs and mem, through the view models of a
// halted session; then the link closes.
int DirectRun::printViews(int status) {
  if ((o_.regs || !o_.mem.empty()) && status != kKorrunFailed) {
    DebugSession halted;
    halted.debugActive = true;
    halted.set(DebugState::Halted);
    halted.currentPC = static_cast<std::uint16_t>(pc_);
    link_.setCommandActive(false);
    ProjectSettings& project = inst_.project;
    ConsoleViews views(ViewContext{link_, halted, info_, prompts_, d_.device,
                                   project.IsOpen() ? &project : nullptr,
                                   inst_.ss.family.empty() ? "KOR8" : inst_.ss.family});
    if (o_.regs && !d_.device) {
      err_ << "korrun: --regs needs the device description (--project or --device)\n";
      status = kKorrunFailed;
    } else if (o_.regs && !views.Regs(out_)) {
      err_ << "korrun: --regs: " << views.error() << "\n";
      status = kKorrunFailed;
    }
    if (!o_.mem.empty() && status != kKorrunFailed) {
      const std::size_t c1 = o_.mem.find(':');
      const std::size_t c2 = c1 == std::string::npos ? c1 : o_.mem.find(':', c1 + 1);
      const auto len =
          c2 == std::string::npos ? std::nullopt : DecimalOption(o_.mem.substr(c2 + 1), 0);
      if (!len || *len < 1) {
        err_ << "korrun: --mem wants SPACE:ADDR:LEN, e.g. prog:0100:32\n";
        status = kKorrunFailed;
      } else if (!views.Mem(out_, o_.mem.substr(0, c1), o_.mem.substr(c1 + 1, c2 - c1 - 1),
                            std::to_string(*len))) {
        err_ << "korrun: --mem: " << views.error() << "\n";
        status = kKorrunFailed;
      }
    }
  }
  link_.setCommandActive(false);
  link_.CloseLink();
  return status;
}

}  // namespace

void SetKorrunProgram(const std::string& path) { korrunProgram() = path; }

namespace {

// A worker of --test --jobs: the options of its cases (with "--script -"),
// then case after case from standard input, each answered on fd 3.
int serveTestWorker(const std::vector<std::string>& args, std::ostream&, std::ostream& err,
                    const SimPortHook& registerSim) {
  Options o;
  std::string error;
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (!parseArgs(rest, o, &error) || o.test || o.image.empty()) {
    err << "korrun: " << (error.empty() ? "a test worker needs the options of its cases" : error) << "\n";
    return kKorrunFailed;
  }
  const std::string image = o.image;
  return ServeTestCases(STDIN_FILENO, 3, [&](const std::string& script, std::ostream& caseOut) {
    return runTestCase(o, registerSim, image, script, caseOut);
  });
}

}  // namespace

int RunKorrun(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
              const SimPortHook& registerSim, std::istream* in) {
  for (const auto& a : args) {
    if (a == "--help") {
      out << kKorrunUsage << kScriptCommands;
      return kKorrunOk;
    }
    if (a == "--version" || a == "-V") {
      kor::PrintPackageVersion(out, "korrun");
      return kKorrunOk;
    }
  }
  if (!args.empty() && args[0] == kWorkerOption) return serveTestWorker(args, out, err, registerSim);
  if (!args.empty() && args[0] == "--dap") {
    if (args.size() > 1) {
      err << "korrun: --dap takes its settings from the launch request, not from options\n";
      return kKorrunFailed;
    }
    return RunDap(in ? *in : std::cin, out, err, registerSim);
  }
  Options o;
  std::string error;
  if (!parseArgs(args, o, &error)) {
    err << "korrun: " << error << "\n" << kKorrunUsage;
    return kKorrunFailed;
  }
  if (o.demo && !resolveDemo(o, &error)) {
    err << "korrun: " << error << "\n";
    return kKorrunFailed;
  }
  // The reports' files are checked before a session starts (or a case of
  // --test runs): a tracefile that is none, or a path that cannot be written,
  // is said at once and not after the run.
  if (!o.reports.coverage.empty()) {
    Coverage old;
    if (!ReadTracefile(o.reports.coverage, &old, &error)) {
      err << "korrun: --coverage: " << error << "\n";
      return kKorrunFailed;
    }
  }
  if (!o.reports.profile.empty() && o.reports.profile != "-" &&
      !CheckReportTarget(o.reports.profile, true, &error)) {
    err << "korrun: --profile: " << error << "\n";
    return kKorrunFailed;
  }
  if (o.test) return runTestOption(o, registerSim, out, err);
  if (!o.script.empty()) return runScriptOption(o, registerSim, in, out, err);
  DirectRun run(o, out, err);
  return run.Run(registerSim);
}

}  // namespace tarvik
