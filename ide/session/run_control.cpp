// Run control: the execution commands (reset, run, stop, the steps, Step
// Over), the refresh after a stop, the rebuild question and the low-power
// rule. The runs to a place and the skip-chain rule are in run_to.cpp.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "ide/debuginfo/debug_info.h"
#include "ide/link/protocol.h"
#include "ide/session/command_table.h"
#include "ide/session/debugger.h"
#include "ide/prompts/notices.h"
#include "ide/session/run_control_text.h"
#include "ide/workspace/paths.h"

namespace tarvik {

using namespace run_text;


Debugger::Debugger(DebugSession& session, EmulatorLink& link, DebugInfo& info, SessionHost& host)
    : session_(session), link_(link), info_(info), host_(host), frame_(session, link, frameHost_) {
  link_.setChangeGuard([this] { return ConfirmChangingPast(); });
}

Debugger::~Debugger() { link_.setChangeGuard({}); }

// ---------------------------------------------------------------- frame host

void Debugger::FrameHostAdapter::applyDebugState() { d_.host_.applyDebugState(); }
void Debugger::FrameHostAdapter::enableViewMenus(bool on) { d_.host_.enableViewMenus(on); }
void Debugger::FrameHostAdapter::setBusyCursor(bool on) { d_.host_.setBusyCursor(on); }
void Debugger::FrameHostAdapter::setCommandStatus(const std::string& text) {
  d_.host_.setCommandStatus(text);
}
void Debugger::FrameHostAdapter::startDots(bool on) { d_.host_.startDots(on); }
bool Debugger::FrameHostAdapter::askRebuild() {
  const bool wasActive = d_.session_.debugActive;
  if (d_.AskRebuild()) return false;
  // A rebuild ends the session: the command has no program left to run.
  return !(wasActive && !d_.session_.debugActive);
}
void Debugger::FrameHostAdapter::showCurrentLine() { d_.CurrentLine(); }
void Debugger::FrameHostAdapter::reportCommandError(const std::string& what) {
  // The host shows it its own way; the outcome lists it as the box it is.
  d_.told_.push_back({"Error", what, PromptIcon::Error, PromptButtons::Ok, PromptAnswer::Ok});
  d_.host_.reportCommandError(what);
}

// ---------------------------------------------------------------- helpers

void Debugger::message(const std::string& caption, const std::string& text, PromptIcon icon) {
  prompts_.message(caption, text, icon, PromptButtons::Ok);
}

void Debugger::fail(const std::string& text) { message(applicationTitle(), text, PromptIcon::Error); }

// ---------------------------------------------------------------- outcomes

// A failure while the emulator went away is told as its leaving: the front
// ends end the session on it rather than report the exchange.
Status Debugger::goneOr(Status status) const {
  if (link_.deviceRemoved()) return Status::Error(LinkError::DeviceRemoved);
  if (link_.portHungUp()) return Status::Error(LinkError::PortHungUp);
  return status;
}

Outcome Debugger::failed(const std::string& text, Status status) {
  fail(text);
  return Outcome::Failed(std::move(status), text);
}

Outcome Debugger::stoppedAt(int pc, StopCause cause, int code, const std::string& messageText) {
  Outcome o = Outcome::StoppedAt(static_cast<std::uint32_t>(pc), cause);
  if (code >= 1 && code <= 4) o.message = ShowStopMessage(code, messageText);
  return o;
}

Outcome Debugger::settle(Outcome o, bool wasActive) {
  if (link_.deviceRemoved() || link_.portHungUp()) {
    if (link_.portOpen()) return EndIfEmulatorGone();
    // The front end's own handler ended the session in the middle of the command.
    if (wasActive) return goneOutcome();
  }
  if (wasActive && !session_.debugActive && o.kind != OutcomeKind::Ended) return Outcome::Ended();
  return o;
}

Outcome Debugger::inFrame(const CommandInfo& info, const std::function<Outcome()>& body) {
  const bool wasActive = session_.debugActive;
  Outcome o = Outcome::Refused();
  frame_.Run(info, [&] {
    // An error the frame catches ends the command with the frame's own message.
    o = Outcome::Failed({}, {});
    o = body();
  });
  return settle(o, wasActive);
}

void Debugger::setState(DebugState s) {
  session_.set(s);
  host_.applyDebugState();
}

std::optional<Outcome> Debugger::precheck() {
  if (link_.commandActive()) return Outcome::Refused();
  if (session_.rebuildPending) {
    const bool wasActive = session_.debugActive;
    if (AskRebuild()) return Outcome::Cancelled();
    if (wasActive && !session_.debugActive) return Outcome::Ended();
  }
  return std::nullopt;
}

bool Debugger::registerMode1() const { return device && device->registerMode == 1; }

bool Debugger::lowPowerInstruction(const std::string& instruction) const {
  return registerMode1() && (instruction == "STOP" || instruction == "IDLE");
}

// One step. After a low-power instruction the target sleeps until something
// wakes it, so the step waits without a time-out, in state 5 so that Stop
// sends the break request.
Result<int> Debugger::stepTarget(const std::string& instruction, bool* lowPower) {
  const bool sleeping = lowPowerInstruction(instruction);
  if (lowPower) *lowPower = sleeping;
  if (!sleeping) return link_.StepTarget(true);
  const DebugState before = session_.debugState();
  setState(DebugState::WaitingForBreak);
  Result<int> pc = link_.StepTarget(false);
  if (session_.debugState() == DebugState::WaitingForBreak && before != DebugState::WaitingForBreak)
    setState(before);
  return pc;
}

Result<int> Debugger::resetAndStep() {
  ActiveScope scope(link_);
  return link_.ResetAndStep(clockKHz());
}

// ---------------------------------------------------------------- shared routines

bool Debugger::IsProjectFile(const std::string& file) const {
  // Without a project every source the debug information names is the program's.
  if (!project) return true;
  const std::string key = pathKey(file);
  for (const auto& s : project->sources)
    if (pathKey(s.path) == key) return true;
  for (const auto& i : project->includes)
    if (pathKey(i.path) == key) return true;
  for (const auto& n : project->includeNames)
    if (pathKey(n) == key) return true;
  for (const auto& n : info_.includeNames())
    if (pathKey(n) == key) return true;
  return false;
}

bool Debugger::AskRebuild() {
  const PromptAnswer a = prompts_.message(
      "Confirmation",
      "Source has been modified. Rebuild?\r\nIf select no to make backup file(*.$$$) and continue.",
      PromptIcon::Question, PromptButtons::YesNoCancel);
  if (a == PromptAnswer::Yes) {
    if (session_.debugActive) StopDebugging();
    rebuildFailed_ = !host_.rebuildProject();
    session_.rebuildPending = false;
    return false;
  }
  if (a == PromptAnswer::No) {
    host_.writeBackups();
    session_.rebuildPending = false;
    return false;
  }
  return true;
}

std::optional<Outcome> Debugger::CheckLowPowerMode(const Status& answer) {
  if (!lowPowerError(answer)) return std::nullopt;
  const std::string text = answer.code == LinkError::TargetIdle
                               ? "Program is \"IDLE mode\".\r\nDo you want Reset?"
                               : "Program is \"STOP mode\".\r\nDo you want Reset?";
  if (prompts_.message("warning", text, PromptIcon::Question, PromptButtons::YesNo) !=
      PromptAnswer::Yes)
    return std::nullopt;
  const Result<int> pc = resetAndStep();
  if (!pc) return failed("Reset fail...", pc.status());
  session_.currentPC = static_cast<std::uint16_t>(*pc);
  UpdateAfterStop(*pc, kAfterRun);
  Outcome o = Outcome::StoppedAt(static_cast<std::uint32_t>(stopPC_), StopCause::Reset);
  o.status = answer;
  return o;
}

std::string Debugger::ShowStopMessage(int code, const std::string& text) {
  std::string body;
  switch (code) {
    case 1: body = text + "\r\nAddress not found."; break;
    case 2: body = "Source not found at 0x" + hex4(stopPC_); break;
    case 3: body = text + "\r\nSource file not found."; break;
    default: return {};
  }
  message(applicationTitle(), body, PromptIcon::Information);
  return body;
}

int Debugger::UpdateAfterStop(int pc, int reason) {
  host_.setTimeStamp(timeStamp());
  const bool wasActive = link_.commandActive();
  link_.setCommandActive(true);

  if (pendingSkip_) {
    pc = static_cast<int>(pendingSkipAddress_);
    link_.SetProgramCounter(pendingSkipAddress_);
    pendingSkip_ = false;
  }
  stopPC_ = pc;
  int code = kStopShown;
  bool lineShown = false;
  std::optional<SourcePlace> place;
  if (pc >= 0) place = info_.AddressToSource(static_cast<std::uint32_t>(pc));
  if (!place) {
    code = kStopNoSource;
  } else {
    // Only a stop the target reached by executing can lie inside a chain: after
    // a reset, a start or a set PC the last trace entry is older than the stop,
    // and moving the stop would make the core leave out an instruction.
    if (registerMode1() && !movingInPast_ && (reason == kAfterRun || reason == kAfterStep)) {
      std::uint32_t moved = static_cast<std::uint32_t>(pc);
      if (SkipChainRule(moved) && link_.SetProgramCounter(moved)) {
        pc = static_cast<int>(moved);
        stopPC_ = pc;
        place = info_.AddressToSource(moved);
        if (!place) code = kStopNoSource;
      }
    }
    if (place) {
      session_.currentInstruction = upper(place->text);
      bool skipViews = false;
      if (IsProjectFile(place->file)) {
        if (!host_.openSourceWindow(place->file)) {
          code = kStopFileNotOpened;
          skipViews = true;
        } else {
          if (!currentPath_.empty() && pathKey(currentPath_) != pathKey(place->file))
            host_.removeCurrentLine(currentPath_, true);
          currentPath_ = place->file;
          session_.currentFile = place->file;
          session_.currentLine = editorLine(*place);
          lineShown = true;
        }
      } else {
        code = kStopNoSource;
      }
      if (!skipViews) {
        session_.currentPC = static_cast<std::uint16_t>(pc);
        if (reason == kAfterStart || host_.refreshRegisterBar()) {
          if (!host_.refreshViews(static_cast<std::uint32_t>(pc), reason)) code += kStopViewFailed;
        } else {
          code += kStopViewFailed;
        }
      }
    }
  }

  if (link_.commandActive()) link_.setCommandActive(wasActive);
  if (lineShown) markCurrentLine();
  lastStopCode = code;
  host_.afterStop(pc, code);
  return code;
}

Outcome Debugger::StepTimes(std::uint64_t count, const std::function<bool()>& stopAsked) {
  return telling([&]() -> Outcome {
    std::uint64_t made = 0;
    std::uint32_t last = 0;
    Outcome o = Outcome::StoppedAt(0, StopCause::Step);
    for (; made < count; ++made) {
      if (stopAsked && stopAsked()) {
        o = Outcome::Cancelled();
        break;
      }
      const Result<int> pc = link_.StepTarget(true);
      if (!pc) {
        o = Outcome::Failed(goneOr(pc.status()), "Step fail...");
        break;
      }
      last = static_cast<std::uint32_t>(*pc);
    }
    o.pc = last;
    o.count = made;
    return o;
  });
}

// ---------------------------------------------------------------- execution commands

Outcome Debugger::Reset() {
  return telling([&]() -> Outcome {
    if (link_.commandActive()) return Outcome::Refused();
    if (!ConfirmChangingPast()) return Outcome::Cancelled();
    const bool wasActive = session_.debugActive;
    host_.setBusyCursor(true);
    link_.setCommandActive(true);
    host_.setCommandStatus("Reset");
    const Result<int> pc = [&]() -> Result<int> {
      if (Status reset = link_.ResetTarget(); !reset) return reset;
      return link_.StepTarget(true);
    }();
    Outcome o;
    if (!pc) {
      o = failed("Reset fail...", pc.status());
    } else if (session_.debugActive) {
      const int code = UpdateAfterStop(*pc, kAfterReset);
      o = stoppedAt(stopPC_, StopCause::Reset, code, "Reset!");
    } else {
      o = Outcome::StoppedAt(static_cast<std::uint32_t>(*pc), StopCause::Reset);
    }
    host_.setCommandStatus("Ready");
    link_.setCommandActive(false);
    if (session_.debugActive) setState(DebugState::Halted);
    host_.setBusyCursor(false);
    return settle(o, wasActive);
  });
}

// The start of Run and Reset and Run: nothing without a session or while
// the preconditions refuse; otherwise the frame for a run that will leave
// the target running. Empty: the run goes on.
std::optional<Outcome> Debugger::beginFreeRun() {
  if (!session_.debugActive) {
    link_.setCommandActive(false);
    return Outcome::Refused();
  }
  if (auto refused = precheck()) return refused;
  host_.setBusyCursor(true);
  host_.enableFlagPopups(false);
  link_.setCommandActive(true);
  host_.enableViewMenus(false);
  return std::nullopt;
}

// A run that never left the halt: its message, and the session stays halted.
Outcome Debugger::endFreeRunHalted(const char* text, Status status) {
  Outcome o = failed(text, std::move(status));
  host_.setBusyCursor(false);
  host_.enableViewMenus(true);
  host_.enableFlagPopups(true);
  link_.setCommandActive(false);
  host_.setCommandStatus("Ready");
  setState(DebugState::Halted);
  return settle(o, true);
}

Outcome Debugger::freeRunStarted() {
  link_.setCommandActive(false);
  host_.setCommandStatus("Run");
  setState(DebugState::FreeRunning);
  return settle(Outcome::Running(), true);
}

Outcome Debugger::Run() {
  return telling([&]() -> Outcome {
    if (auto refused = beginFreeRun()) return *refused;
    if (Status ran = link_.RunTarget(); !ran) return endFreeRunHalted("Run fail...", std::move(ran));
    return freeRunStarted();
  });
}

Outcome Debugger::ResetAndRun() {
  return telling([&]() -> Outcome {
    if (!link_.commandActive() && !ConfirmChangingPast()) return Outcome::Cancelled();
    if (auto refused = beginFreeRun()) return *refused;
    if (Status reset = link_.ResetTarget(); !reset)
      return endFreeRunHalted("Reset fail...", std::move(reset));
    link_.StepTarget(true);
    if (Status ran = link_.RunTarget(); !ran) return endFreeRunHalted("Run fail...", std::move(ran));
    return freeRunStarted();
  });
}

Outcome Debugger::Stop() {
  return telling([&]() -> Outcome {
    if (!session_.debugActive) {
      link_.setCommandActive(false);
      return Outcome::Refused();
    }
    host_.enableItem(cmd::kStopDebugging, true);
    const DebugState state = session_.debugState();
    if (state == DebugState::Stepping) {
      // The looping command ends at its next check and returns where it stopped.
      frame_.StopLoop();
      return Outcome::Done();
    }
    if (state == DebugState::WaitingForBreak || link_.commandActive()) {
      // The waiting exchange gets its answer from the break and finishes the command.
      setState(DebugState::Halted);
      link_.SendBreakByte();
      return Outcome::Done();
    }
    if (state != DebugState::FreeRunning) return Outcome::Refused();  // nothing runs

    link_.setCommandActive(true);
    Outcome o;
    const Result<int> pc = link_.ForceStop();
    if (pc) {
      if (session_.rebuildPending && AskRebuild()) {
        o = Outcome::Cancelled();
      } else if (session_.debugActive) {
        const int code = UpdateAfterStop(*pc, kAfterRun);
        o = stoppedAt(stopPC_, StopCause::Pause, code, "Stop!");
      }
    } else if (auto reset = CheckLowPowerMode(pc.status())) {
      o = *reset;
    } else {
      o = failed("Stop fail...", pc.status());
    }
    host_.setBusyCursor(false);
    host_.enableViewMenus(true);
    link_.setCommandActive(false);
    host_.setCommandStatus("Ready");
    if (session_.debugActive) setState(DebugState::Halted);
    // The flags may change again now that the target is halted.
    host_.enableFlagPopups(true);
    return settle(o, true);
  });
}

Outcome Debugger::SingleStep() { return stepLoop(false); }

Outcome Debugger::ContinueSingleStep() { return stepLoop(true); }

Outcome Debugger::stepLoop(bool continuous) {
  return telling([&]() -> Outcome {
    if (auto refused = precheck()) return *refused;
    CommandInfo info;
    info.status = continuous ? "Continue Single step" : "";
    info.runState = DebugState::Stepping;
    info.needsSession = false;
    return inFrame(info, [&] {
      Outcome last = Outcome::Done();
      const std::uint64_t count = std::max<std::uint32_t>(1, run.stepCount);
      for (std::uint64_t done = 0; session_.debugState() == DebugState::Stepping;) {
        bool lowPower = false;
        const Result<int> step = stepTarget(session_.currentInstruction, &lowPower);
        ++done;
        const Status& error = step.status();
        if (auto reset = CheckLowPowerMode(error)) return *reset;
        if (!step && !lowPowerError(error)) return failed("Step fail...", error);
        const int pc = step.value_or(-1);
        int code = kStopShown;
        if (session_.debugActive) {
          code = UpdateAfterStop(pc, kAfterStep);
          last = stoppedAt(stopPC_, StopCause::Step, code, hex4(pc));
        } else {
          last = Outcome::StoppedAt(static_cast<std::uint32_t>(pc), StopCause::Step);
        }
        // A low-power answer the user did not reset: the stop shows the failed step.
        if (lowPowerError(error)) last.status = error;
        if ((code >= 1 && code <= 4) || code > kStopViewFailed) break;
        if (lowPower || (!continuous && done >= count)) break;
        host_.pumpEvents();
        if (run.stepInterval > 0 && session_.debugState() == DebugState::Stepping)
          host_.waitTicks(run.stepInterval,
                          [&] { return session_.debugState() == DebugState::Stepping; });
      }
      return last;
    });
  });
}

Outcome Debugger::StepOver() {
  return telling([&]() -> Outcome {
    if (link_.commandActive()) return Outcome::Refused();
    auto place = info_.AddressToSource(session_.currentPC);
    std::string text = place ? upper(trim(place->text)) : std::string();
    if (text.empty() || text[0] == ';') return Outcome::Refused();  // no instruction to step over
    text = text.substr(0, text.find(';'));
    if (auto refused = precheck()) return *refused;
    CommandInfo info;
    info.runState = DebugState::WaitingForBreak;
    info.needsSession = false;
    return inFrame(info, [&]() -> Outcome {
      int pc = -1;
      int reason = kAfterRun;
      Status error;
      if (text.find("CALL") != std::string::npos) {
        std::uint32_t next = session_.currentPC;
        info_.AddressToSource(next);
        if (!info_.NextLineAddress(next)) return Outcome::Refused();  // the call is the last line
        const Outcome ran = RunToAddress(next);
        if (!ran.stopped()) return ran;  // "Run fail..." was shown
        pc = static_cast<int>(ran.pc);
        error = ran.status;
      } else {
        // Step until a line of the program is reached; Stop, a failed step or
        // the step limit ends the walk through code without source.
        const std::uint64_t limit = std::max<std::uint32_t>(1, run.stepOverLimit);
        std::uint64_t steps = 0;
        std::string instruction = session_.currentInstruction;
        for (;;) {
          const Result<int> step = stepTarget(instruction, nullptr);
          pc = step.value_or(-1);
          error = step.status();
          instruction.clear();
          ++steps;
          if (pc < 0 || info_.AddressToSource(static_cast<std::uint32_t>(pc))) break;
          if (steps >= limit) {
            message(applicationTitle(), "Step over stopped after " + std::to_string(steps) + " steps.",
                    PromptIcon::Information);
            break;
          }
          host_.pumpEvents();
          if (session_.debugState() != DebugState::WaitingForBreak) break;  // Stop
        }
        reason = steps == 1 ? kAfterStep : kAfterRun;
      }
      if (auto reset = CheckLowPowerMode(error)) return *reset;
      if (!session_.debugActive) return Outcome::Ended();
      if (pc < 0 && !lowPowerError(error)) return failed("Step fail...", error);
      const int code = UpdateAfterStop(pc, reason);
      Outcome o = stoppedAt(stopPC_, StopCause::Step, code, "Step over");
      if (lowPowerError(error)) o.status = error;
      return o;
    });
  });
}

void Debugger::CurrentLine() {
  if (!session_.debugActive || session_.state > static_cast<std::uint8_t>(DebugState::FreeRunning))
    return;
  if (currentPath_.empty() || session_.currentLine < 0) return;
  if (!info_.AddressToSource(session_.currentPC)) return;
  if (!host_.openSourceWindow(currentPath_)) return;
  host_.pumpEvents();
  host_.markCurrentLine(currentPath_, session_.currentLine);
}

void Debugger::markCurrentLine() {
  if (!currentPath_.empty() && session_.currentLine >= 0)
    host_.markCurrentLine(currentPath_, session_.currentLine);
}

bool Debugger::MenuItemEnabled(const std::string& item) const {
  const CommandEntry* e = FindCommand(item);
  if (!e) return true;
  const int model = link_.model();
  if (e->modelMenu != ModelMenu::Untouched && !OfferedBy(*e, model)) return false;
  if (!e->states) return true;
  // What the state table leaves as it was is off: a model lacking the
  // command has had it off since state 1, and states above 5 keep it off.
  return StateSetting(*e, session_.state, model) == 1;
}

}  // namespace tarvik
