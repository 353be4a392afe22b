// korprog's run: the installation and project, the dialogs as they open,
// the link, and the commands one after the other.
#include "ide/korprog/korprog.h"

#include <chrono>
#include <cmath>

#include "ide/korprog/commands.h"
#include "ide/prompts/signal_actions.h"
#include "tools/common/version.h"

namespace tarvik {

// Returns false only when a project file is given and cannot be read; every other case continues,
// with or without a device. The model given on the command line wins when it is 0 or more; a
// negative model means none was given, and the installation's emulator setting is used instead.
bool Korprog::loadInstallation() {
  EnvironmentPaths paths = EnvironmentPaths::Defaults();
  // A --root given on the command line replaces the default installation root and is flagged as
  // rootFromEnvironment, as a root taken from the environment would be, before LoadEnvironment
  // reads it.
  if (!o_.root.empty()) {
    paths.installRoot = o_.root;
    paths.rootFromEnvironment = true;
  }
  std::vector<std::string> warnings;
  env_ = LoadEnvironment(paths, &warnings);
  model_ = o_.model >= 0 ? o_.model : env_.emulator;
  if (!o_.project.empty()) {
    ProjectMessages msgs;
    // All of the project reader's messages go on one line, each after ": ", and the run is refused
    // before any link exists.
    if (!ReadProject(o_.project, project_, &msgs)) {
      err_ << "korprog: cannot read the project " << o_.project;
      for (const auto& m : msgs) err_ << ": " << m.text;
      err_ << "\n";
      return false;
    }
  } else if (!o_.device.empty()) {
    project_.device = o_.device;
    // The family follows from the first two characters of the name: "5701" or "56A" gives KOR4,
    // while "8051", "5" or "59" gives KOR8.
    project_.family = o_.device.size() >= 2 && o_.device[0] == '5' && (o_.device[1] == '7' || o_.device[1] == '6')
                          ? "KOR4"
                          : "KOR8";
  }
  if (!project_.device.empty()) {
    // A part the emulator has no description of can still be programmed.
    hasDevice_ = LoadDeviceDescription(device_, env_.DeviceDir(), project_.device, model_, nullptr);
  }
  // The device description is passed only when it loaded, so a part with no description gets
  // startup settings without one.
  ss_ = StartupSettingsFromProject(project_, env_, hasDevice_ ? &device_ : nullptr, model_);
  // With no open project (a --device run), the device and family are copied in by hand, because
  // there is no project file for them to come from.
  if (!project_.IsOpen()) {
    ss_.family = project_.family;
    ss_.device = project_.device;
  }
  return true;
}

// Order matters here: the services hold *startup_, the context holds *services_, and both models
// are built on the context, so each object must exist before the next one is made. Returns false,
// and Run then refuses, on a bad --prom, bad --auto-options, or an auto option that the device
// cannot offer.
bool Korprog::openDialogs() {
  startup_ = std::make_unique<Startup>(link_, startupPrompts_, ss_, hasDevice_ ? &device_ : nullptr);
  startup_->onWarning = [this](const std::string& w) { err_ << "korprog: warning: " << w << "\n"; };
  ProjectSettings* project = project_.IsOpen() ? &project_ : nullptr;
  services_ = std::make_unique<SessionProgrammingServices>(*startup_, link_, project, downloaded_);
  ctx_ = std::make_unique<ProgrammingContext>(
      ProgrammingContext{link_, prompts_, *services_, env_, project, env_.InstallRoot()});

  if (!project_.device.empty()) env_.devName = project_.device;
  // The last device is forgotten before the OTP model is built, so the device the model settles on
  // comes from this run's settings.
  OtpModel::ForgetLastDevice();
  otp_ = std::make_unique<OtpModel>(*ctx_);
  prom_ = std::make_unique<PromModel>(*ctx_);
  // The timeout is turned into 100 ms ticks, rounded up, with at least one: 20 s gives 200 ticks,
  // and 0.05 s gives ceil(0.5) = 1.
  const int ticks = std::max(1, static_cast<int>(std::ceil(o_.timeout * 10)));
  for (ProgDialogModel* m : {static_cast<ProgDialogModel*>(otp_.get()), static_cast<ProgDialogModel*>(prom_.get())}) {
    m->statusSilenceTicks = ticks;
    m->statusTickMs = 100;
    // The dialog's status window is replaced by showStatus, which prints the reports and always
    // tells the model the window was closed.
    m->showStatus = [this](ProgStatus& s) {
      showStatus(s);
      return ProgStatus::Close::Closed;
    };
  }
  otp_->Show();
  prom_->Show();
  // The device check reads otp_->device(), so it must come after Show has let the model pick its
  // device.
  if (!project_.device.empty()) {
    std::string upper = project_.device;
    // Only the case is changed before comparing: a project naming "k5701" matches a device named
    // "K5701".
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // The dialog would fall back on another device; a command line must not.
    if (!otp_->device() || otp_->device()->name != upper) missingDevice_ = project_.device;
  }
  const std::optional<PromKind> kind = ParsePromKind(o_.prom);
  if (!kind) {
    err_ << "korprog: --prom must be eprom, eeprom, eeprom:0, eeprom:32, eeprom:64 or eeprom:128\n";
    return false;
  }
  prom_->eeprom = kind->eeprom;
  prom_->pageType = kind->pageType;
  // Without --auto-options the model keeps the options it already holds.
  if (!o_.autoOptions) return true;
  AutoOptions a;
  std::string why;
  if (!ParseAutoOptions(*o_.autoOptions, a, &why)) {
    err_ << "korprog: " << why << "\n";
    return false;
  }
  // Each option asked for must have its box available on this device; for example, "lock" on a
  // device without a hard-lock box refuses the run, naming the device.
  if (otp_->device()) {
    const OtpModel::OptionBoxes b = otp_->optionBoxes();
    const struct { bool chosen, box; const char* name; } checks[] = {
        {a.mtpErase, b.erase, "erase"}, {a.smartOption, b.smart, "smart"}, {a.ldcProtection, b.ldc, "ldc"},
        {a.readProtection, b.read, "read"}, {a.hardLock, b.hardLock, "lock"}};
    for (const auto& ch : checks)
      if (ch.chosen && !ch.box) {
        err_ << "korprog: --auto-options: " << ch.name << " is not available for " << deviceText() << "\n";
        return false;
      }
  }
  otp_->StoreOptions(a);
  return true;
}

// Only the "SIM" port needs a hook; for any other port this returns kKorprogOk and does nothing.
// The request carries the model, the installation root, the device, the part file and the part
// fault.
int Korprog::registerSimulator(const ProgSimHook& registerSim) {
  if (link_.portSettings.portName != "SIM") return kKorprogOk;
  if (!registerSim) {
    err_ << "korprog: the simulated emulator is not part of this build\n";
    return kKorprogRefused;
  }
  std::string why;
  if (!registerSim(ProgSimRequest{model_, env_.InstallRoot(), ss_.device, o_.partFile, o_.partFault}, &why)) {
    err_ << "korprog: " << why << "\n";
    return kKorprogRefused;
  }
  return kKorprogOk;
}

bool Korprog::openPort() {
  // Ctrl+C ends the wait under way as "Close" would: the command fails, its
  // serial number goes back, and nothing further is sent.
  waiter_.onStop = [this] {
    interrupted_ = true;
    link_.setCommandActive(false);
  };
  waiter_.installStopSignal();
  // The communication log is started before the link opens, so the frames of the opening itself
  // are printed with -v.
  if (o_.verbose) link_.StartCommLog();
  if (const Status opened = link_.OpenLink(); !opened) {
    err_ << "korprog: Can not open commport... (" << link_.portSettings.portName
         << (opened.detail.empty() ? "" : ": " + opened.detail) << ")\n";
    return false;
  }
  return true;
}

int Korprog::checkEmulator() {
  int status = kKorprogOk;
  // Frames are printed whether or not the checks pass, and a failed status here means runCommands
  // runs no command at all.
  if (!services_->DetectEmulator()) {
    err_ << "korprog: Communication error... (no emulator answers on " << link_.portSettings.portName << ")\n";
    status = kKorprogFailed;
  } else if (Capabilities(model_).systemFiles && !services_->PrepareSystemFiles()) {
    // As a debug session starts: the programmer answers for the pod once the
    // emulator's system files are in.
    err_ << "korprog: the emulator's system files could not be loaded\n";
    status = kKorprogFailed;
  }
  printFrames();
  return status;
}

// The commands in order until one fails; `status` is how the emulator answered.
int Korprog::runCommands(int status) {
  using Clock = std::chrono::steady_clock;
  const auto runStarted = Clock::now();
  std::size_t ran = 0;
  const Command* failedCommand = nullptr;
  for (Command& c : commands_) {
    // The status handed in is checked before the first command too, so an emulator that failed its
    // check runs nothing.
    if (status != kKorprogOk) break;
    const std::string time = UtcStamp(std::chrono::system_clock::now());
    const auto started = Clock::now();
    // Each command runs through the handler that its spec names, as a member-function pointer
    // called on this object.
    CommandReport r = (this->*c.spec->handler)(c);
    printFrames();
    // Only commands that actually ran are counted; the summary reports the rest as not run.
    ++ran;
    // The part carries its number once programming started: any command
    // failing after that spends it.
    if (!r.ok() && partNumber_ && !partSpoiled_) spoil(*partNumber_, r);
    printResult(c, r, time, std::chrono::duration<double>(Clock::now() - started).count());
    status = r.status;
    if (status != kKorprogOk) failedCommand = &c;
    // A signal that came between two waits is seen here.
    waiter_.processEvents();
    // An interrupt only replaces an ok status; a command that failed or timed out keeps its own
    // code.
    if (interrupted_ && status == kKorprogOk) status = kKorprogInterrupted;
  }
  // Ended between two commands: the part that started programming failed too.
  if (status != kKorprogOk && partNumber_ && !partSpoiled_) {
    CommandReport said;
    spoil(*partNumber_, said);
    err_ << "korprog: the run was interrupted" << said.text << "\n";
  }
  // A single command prints no summary, and neither does a run in which nothing ran.
  if (commands_.size() > 1 && ran > 0)
    printSummary(status, ran, failedCommand, std::chrono::duration<double>(Clock::now() - runStarted).count());
  return status;
}

int Korprog::Run(const ProgSimHook& registerSim) {
  if (!loadInstallation()) return kKorprogRefused;
  link_.setModel(model_);
  // The port name "sim" in lower case is taken as "SIM", the name registerSimulator looks for.
  link_.portSettings.portName = o_.port == "sim" ? "SIM" : o_.port;
  link_.portSettings.baudRate = o_.baud;
  // An installation delay count of 0 or less falls back to 7.
  link_.options.delayCount = env_.defaultDelayCnt > 0 ? env_.defaultDelayCnt : 7;
  link_.options.portMap = env_.portMap;
  // Everything that can be checked is, before anything is sent.
  if (!openDialogs() || !parseCommands() || !prepareSerial()) return kKorprogRefused;
  if (const int sim = registerSimulator(registerSim); sim != kKorprogOk) return sim;
  // Because it is a local, it lives until Run returns, so it covers the stop signal that openPort
  // installs and every command.
  const SignalActions savedSignals;
  // A port that fails to open returns straight away; CloseLink is reached only after the commands
  // have run.
  if (!openPort()) return kKorprogFailed;
  const int status = runCommands(checkEmulator());
  link_.CloseLink();
  return status;
}

int RunKorprog(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               const ProgSimHook& registerSim, bool terminal) {
  // --help and --version are found anywhere among the words before any parsing, so they still
  // answer when other options are wrong.
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") {
      out << kKorprogUsage;
      return kKorprogOk;
    }
    if (a == "--version" || a == "-V") {
      kor::PrintPackageVersion(out, "korprog");
      return kKorprogOk;
    }
  }
  KorprogOptions o;
  std::string error;
  if (!ParseKorprogOptions(args, o, &error)) {
    err << "korprog: " << error << "\n(korprog --help shows the usage)\n";
    return kKorprogRefused;
  }
  Korprog k(std::move(o), out, err, terminal);
  return k.Run(registerSim);
}

}  // namespace tarvik
