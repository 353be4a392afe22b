// korrun's command line: RunKorrun picks the run the options ask for. Here
// the installation and the debug session every run starts from, --script,
// --test and its worker processes; the options and the usage text are in
// korrun_options.cpp, --to and --steps in direct_run.cpp.
#include "ide/korrun/korrun.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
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
#include "ide/link/registers/register_model.h"
#include "ide/korrun/ci/coverage.h"
#include "ide/korrun/ci/reports.h"
#include "ide/korrun/ci/test_run.h"
#include "ide/korrun/dap.h"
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
#include "ide/prompts/notices.h"
#include "tools/common/version.h"
#include "ide/korrun/korrun_cli.h"

namespace tarvik {

namespace korrun_cli {

namespace {

std::string familyOfDevice(const std::string& device) {
  return device.size() >= 2 && device[0] == '5' && (device[1] == '7' || device[1] == '6')
             ? "KOR4"
             : "KOR8";
}

}  // namespace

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

}  // namespace korrun_cli

using namespace korrun_cli;

namespace {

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
  setup.simulated = port == "SIM";
  setup.signalsFile = o.signalsFile;
  setup.signals = o.signals;
  setup.signalBits = o.signalBits;
  setup.historyMb = static_cast<std::size_t>(o.historyMb);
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
  add("--signals", o.signalsFile);
  for (const std::string& what : o.signals) add("--signal", what);
  if (o.signalBits) a.push_back("--signals-bits");
  if (o.historyMb > 0) add("--history-mb", std::to_string(o.historyMb));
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
  // A case's signals go to the folder of --signals, named after the case.
  if (!o.signalsFile.empty())
    c.signalsFile = JoinPath(o.signalsFile, std::filesystem::path(script).stem().string() + ".vcd");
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
  if (!o.signalsFile.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(o.signalsFile, ec);
    if (!std::filesystem::is_directory(o.signalsFile)) {
      err << "korrun: --signals " << o.signalsFile << ": with --test it names a folder, and this is none\n";
      return kKorrunFailed;
    }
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
  return RunDirect(o, out, err, registerSim);
}

}  // namespace tarvik
