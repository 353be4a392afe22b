// korrun --to and --steps: the session's start-up on the link, a run to the
// target or steps on the debugger's link loop, then where the target stopped
// and the views asked for.
#include <cstdio>
#include <optional>
#include <sstream>

#include "ide/debuginfo/debug_info.h"
#include "ide/korrun/console_host.h"
#include "ide/korrun/deadline_waiter.h"
#include "ide/korrun/korrun_cli.h"
#include "ide/korrun/location.h"
#include "ide/korrun/signals_file.h"
#include "ide/korrun/view_rows.h"
#include "ide/prompts/notices.h"
#include "ide/prompts/signal_actions.h"
#include "ide/session/debugger.h"
#include "ide/workspace/paths.h"

namespace tarvik::korrun_cli {

namespace {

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
  KorrunSignals signals_;  // --signals
};

int DirectRun::Run(const SimPortHook& registerSim) {
  if (!loadInstallation(o_, inst_, complain_)) return kKorrunFailed;
  if (!loadDebugInfo() || !findTarget() || !startUp(registerSim)) return kKorrunFailed;
  for (const std::string& what : o_.signals) {
    std::string why;
    if (!signals_.record(what, link_.portSettings.portName == "SIM", inst_.ss.device, haveInfo_ ? &info_ : nullptr,
                         d_.device, &why)) {
      err_ << "korrun: --signal " << what << ": " << why << "\n";
      link_.CloseLink();
      return kKorrunFailed;
    }
  }
  int status = runOrStep();
  if (status < 0) return kKorrunFailed;  // the emulator went away: said
  if (!o_.signalsFile.empty() &&
      !signals_.write(o_.signalsFile,
                      KorrunTimebase(inst_.project.IsOpen() ? &inst_.project : nullptr, inst_.ss.family),
                      o_.signalBits, out_, err_) &&
      status == kKorrunOk)
    status = kKorrunFailed;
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

int RunDirect(const Options& o, std::ostream& out, std::ostream& err, const SimPortHook& registerSim) {
  DirectRun run(o, out, err);
  return run.Run(registerSim);
}

}  // namespace tarvik::korrun_cli
