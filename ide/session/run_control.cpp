// Run control: the execution commands, the refresh after a stop, the run to an
// address, the rebuild question and the low-power and skip-chain rules.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "ide/debuginfo/debug_info.h"
#include "ide/link/protocol.h"
#include "ide/session/command_table.h"
#include "ide/session/debugger.h"
#include "ide/prompts/notices.h"
#include "ide/workspace/paths.h"

namespace tarvik {

namespace {

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

bool startsWith(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

// A program counter as the messages show it; a failed one (-1) shows as the
// 16 bits it would be.
std::string hex4(int pc) {
  char b[16];
  std::snprintf(b, sizeof b, "%04X", pc < 0 ? static_cast<unsigned>(pc) & 0xFFFFu
                                            : static_cast<unsigned>(pc));
  return b;
}

std::string timeStamp() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char b[40];
  std::strftime(b, sizeof b, "%Y-%m-%d %I:%M:%S %p", &tm);
  return b;
}

// Paths from the project, the list and the editors name one file however
// their separators and letter case were written.
std::string pathKey(const std::string& path) {
  std::string p = path;
  std::replace(p.begin(), p.end(), '\\', '/');
  return upper(std::filesystem::path(p).lexically_normal().string());
}

bool lowPowerError(const Status& e) {
  return e.code == LinkError::TargetIdle || e.code == LinkError::TargetInStop;
}

// 0-based editor line of a stop: a macro expansion shows its call.
int editorLine(const SourcePlace& p) {
  const int line = p.line > 0 ? p.line : p.callLine;
  return line > 0 ? line - 1 : -1;
}

// An instruction split as the skip-chain rule compares it: mnemonic and two
// operands, upper case, at most 20 characters each.
struct Split {
  std::string mnemonic, op1, op2;
  std::string label;  // the first operand as written (a REF's label)
};

Split splitInstruction(const std::string& text) {
  std::string t = text.substr(0, text.find(';'));
  Split s;
  std::string* parts[] = {&s.mnemonic, &s.op1, &s.op2};
  std::size_t k = 0, i = 0;
  while (k < 3) {
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == ',')) ++i;
    if (i >= t.size()) break;
    std::size_t j = i;
    while (j < t.size() && t[j] != ' ' && t[j] != '\t' && t[j] != ',') ++j;
    const std::string token = t.substr(i, std::min<std::size_t>(j - i, 20));
    if (k == 1) s.label = token;
    *parts[k++] = upper(token);
    i = j;
  }
  return s;
}

bool isLoadImmediate(const Split& s, bool hl) {
  if (s.mnemonic != "LD" || s.op2.empty() || s.op2[0] != '#') return false;
  return hl ? s.op1 == "HL" : (s.op1 == "EA" || s.op1 == "A");
}

std::optional<std::uint32_t> parseHexAddress(const std::string& text) {
  const std::string t = trim(text);
  if (t.empty() || t.size() > 8) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : t) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    v = v * 16 + static_cast<std::uint32_t>(d);
  }
  return v;
}

}  // namespace

Debugger::Debugger(DebugSession& session, EmulatorLink& link, DebugInfo& info, SessionHost& host)
    : session_(session), link_(link), info_(info), host_(host), frame_(session, link, frameHost_) {}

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
    if (registerMode1() && (reason == kAfterRun || reason == kAfterStep)) {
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

bool Debugger::SkipChainRule(std::uint32_t& pc, bool apply) {
  auto here = info_.AddressToSource(pc);
  if (!here) return false;
  const Split stop = splitInstruction(here->text);
  if (stop.op2.empty()) return false;
  const bool ldA = isLoadImmediate(stop, false), ldHL = isLoadImmediate(stop, true);
  const bool ads = stop.mnemonic == "ADS" && stop.op1 == "A";
  if (!ldA && !ldHL && !ads) return false;

  // The instruction executed before the stop: the last entry of the trace.
  Split prev;
  {
    ActiveScope scope(link_);
    const int write = link_.ReadHistoryPointer().value_or(-1);
    if (write < 0) return false;
    const Bytes entry =
        link_.ReadHistory(static_cast<std::uint16_t>((write - 1) & 0x7FFF), 1).value_or({});
    if (entry.size() < 2) return false;
    std::uint32_t at = entry[0] | (entry[1] << 8);
    if (entry.size() >= 3) at |= static_cast<std::uint32_t>(entry[2]) << 16;
    auto p = info_.AddressToSource(at);
    if (!p) return false;
    prev = splitInstruction(p->text);
    if (prev.mnemonic == "REF") {
      // A REF runs the instruction at its label: that one counts as executed.
      auto value = info_.SymbolValue(prev.label);
      if (!value) return false;
      const auto target = parseHexAddress(*value);
      if (!target) return false;
      auto t = info_.AddressToSource(*target);
      if (!t) return false;
      prev = splitInstruction(t->text);
    }
  }
  auto nextOf = [&](std::uint32_t a) -> std::optional<std::uint32_t> {
    info_.AddressToSource(a);  // positions the next-line lookup on a's entry
    std::uint32_t n = a;
    if (!info_.NextLineAddress(n)) return std::nullopt;
    return n;
  };

  if (ldA || ldHL) {
    if (!isLoadImmediate(prev, ldHL)) return false;
    std::uint32_t a = pc;
    for (;;) {
      auto n = nextOf(a);
      if (!n) return false;  // the chain runs to the end of the program
      auto t = info_.AddressToSource(*n);
      if (!t || !isLoadImmediate(splitInstruction(t->text), ldHL)) {
        pc = *n;
        return true;
      }
      a = *n;
    }
  }

  // ADS after ADC or SBC: the carry decides whether the core skips it.
  const bool afterAdc = prev.mnemonic == "ADC" && prev.op1 == "A";
  const bool afterSbc = prev.mnemonic == "SBC" && prev.op1 == "A";
  if (!afterAdc && !afterSbc) return false;
  if (!device || device->pointGroup < 0) return false;
  const RegisterGroup& g = device->groups[static_cast<std::size_t>(device->pointGroup)];
  const RegisterEntry* psw = nullptr;
  for (const auto& e : g.entries)
    if (upper(e.name) == "PSW") psw = &e;
  if (!psw) return false;  // no carry to read: nothing moves
  int value;
  {
    ActiveScope scope(link_);
    const Result<int> read = link_.ReadRegisterValue(psw->address, psw->readPage);
    if (!read)
      linkPrompts().message(applicationTitle(), "Single register read error...", PromptIcon::Error,
                            PromptButtons::Ok);
    value = read.value_or(-1);
  }
  if (value < 0) return false;
  const bool carry = (value & 0x80) != 0;
  auto next = nextOf(pc);
  if (!next) return false;
  if (afterAdc == carry) {
    pc = *next;
    return true;
  }
  if (apply) {
    pendingSkip_ = true;
    pendingSkipAddress_ = *next;
  }
  return false;
}

Outcome Debugger::RunToAddress(std::uint32_t address) {
  return telling([&]() -> Outcome {
    std::vector<std::uint32_t> breaks;
    for (const auto& f : flags)
      if (f.kind == kBreakPoint) breaks.push_back(f.address);
    const bool all = breaks.size() > 10;
    // Puts back what the run took away; on a link that has gone quiet the
    // first refusal ends it rather than waiting out every flag.
    auto restore = [&]() {
      if (all) {
        for (const auto& f : flags)
          if (!link_.SetFlag(f.address, f.kind)) return false;
        return true;
      }
      for (std::uint32_t a : breaks)
        if (!link_.SetFlag(a, kBreakPoint)) return false;
      return true;
    };
    auto failed = [&](bool temporarySet, const Status& status) {
      if (temporarySet) link_.ClearFlag(address, kBreakPoint);
      restore();
      return this->failed("Run fail...", status);
    };

    if (all) {
      if (const Status cleared = link_.ClearAllFlags(); !cleared) return failed(false, cleared);
    } else {
      for (std::uint32_t a : breaks)
        if (const Status cleared = link_.ClearFlag(a, kBreakPoint); !cleared)
          return failed(false, cleared);
    }
    // A refused read-back may still have left the flag set.
    if (const Status set = link_.SetFlag(address, kBreakPoint); !set) return failed(true, set);
    if (const Status armed = link_.RunToFlags(1); !armed) return failed(true, armed);
    const Result<int> stop = link_.WaitForBreak();
    const Status& waitError = stop.status();
    link_.EndFlagRun();
    if (!waitError.ok() && !lowPowerError(waitError)) return failed(true, waitError);
    if (link_.ClearFlag(address, kBreakPoint)) restore();
    // The low-power answer is the caller's to ask about.
    Outcome o = Outcome::StoppedAt(static_cast<std::uint32_t>(stop.value_or(0)), StopCause::Location);
    if (lowPowerError(waitError)) o.status = waitError;
    return o;
  });
}

// ---------------------------------------------------------------- runs outside the frame

Outcome Debugger::RunToLocation(std::uint32_t target) {
  return telling([&]() -> Outcome {
    const Result<int> stop = link_.RunToLocation(target, {});
    if (!stop) return Outcome::Failed(goneOr(stop.status()), "Run fail...");
    return Outcome::StoppedAt(static_cast<std::uint32_t>(*stop), StopCause::Location);
  });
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

Outcome Debugger::goToAddress(std::uint32_t address, const std::string& status,
                              const std::string& text) {
  CommandInfo info;
  info.status = status;
  info.runState = DebugState::WaitingForBreak;
  info.needsSession = false;
  info.waits = true;
  return inFrame(info, [&]() -> Outcome {
    Outcome ran = RunToAddress(address);
    if (!ran.stopped()) return ran;
    int pc = static_cast<int>(ran.pc);
    const Status error = ran.status;
    if (auto reset = CheckLowPowerMode(error)) return *reset;
    std::uint32_t stop = static_cast<std::uint32_t>(pc);
    if (registerMode1() && SkipChainRule(stop, false)) {
      // The stop fell inside a chain the core skips: the real arrival comes later.
      ran = RunToAddress(static_cast<std::uint32_t>(pc));
      if (!ran.stopped()) return ran;
      pc = static_cast<int>(ran.pc);
      if (auto reset = CheckLowPowerMode(ran.status)) return *reset;
    }
    if (session_.rebuildPending && AskRebuild()) return Outcome::Cancelled();
    if (!session_.debugActive) return Outcome::Ended();
    const int code = UpdateAfterStop(pc, kAfterRun);
    Outcome o = stoppedAt(stopPC_, StopCause::Location, code, text);
    if (lowPowerError(error)) o.status = error;
    return o;
  });
}

namespace {
// A command refused before anything was sent: its message box was shown.
Outcome badInput(const std::string& text) {
  return Outcome::Failed(Status::Error(LinkError::BadArgument), text);
}
}  // namespace

Outcome Debugger::GotoCursor() {
  return telling([&]() -> Outcome {
    const std::string file = host_.activeEditorFile();
    if (file.empty()) return Outcome::Refused();
    if (auto refused = precheck()) return *refused;
    const std::int32_t address = info_.SourceToAddress(file, host_.activeEditorCaretLine() + 1);
    if (address < 0) {
      fail("Line select error...");
      return badInput("Line select error...");
    }
    return goToAddress(static_cast<std::uint32_t>(address), "Go to cursor", "GoToCursor");
  });
}

Outcome Debugger::GotoLabel() {
  return telling([&]() -> Outcome {
    if (auto refused = precheck()) return *refused;
    return GotoLabel(prompts_.input("Go to Label", "Label", ""));
  });
}

Outcome Debugger::GotoLabel(const std::optional<std::string>& text) {
  return telling([&]() -> Outcome {
    if (!text || trim(*text).empty()) return Outcome::Cancelled();
    if (auto refused = precheck()) return *refused;
    const std::int32_t address = info_.FindLabelAfter(trim(*text), 0);
    if (address < 0) {
      message("Find", "Can not find label...", PromptIcon::Error);
      return badInput("Can not find label...");
    }
    return goToAddress(static_cast<std::uint32_t>(address), "Go to Label", "Go To Label");
  });
}

Outcome Debugger::GotoLabelAddress(std::uint32_t address) {
  return telling([&]() -> Outcome {
    if (auto refused = precheck()) return *refused;
    return goToAddress(address, "Go to Label", "Go To Label");
  });
}

std::optional<std::uint32_t> Debugger::askAddress(const std::optional<std::string>& text,
                                                  std::string* why) {
  const auto address = parseHexAddress(*text);
  if (!address) {
    *why = "Invalid hex address...";
    message("Error", *why, PromptIcon::Error);
    return std::nullopt;
  }
  if (!info_.AddressToSource(*address)) {
    *why = "Can not find address...";
    message("Error", *why, PromptIcon::Error);
    return std::nullopt;
  }
  return address;
}

Outcome Debugger::GotoAddress() {
  return telling([&]() -> Outcome {
    if (auto refused = precheck()) return *refused;
    return GotoAddress(prompts_.input("Go to Address(Hex)", "Address(Ex: 0A12)", ""));
  });
}

Outcome Debugger::GotoAddress(const std::optional<std::string>& text) {
  return telling([&]() -> Outcome {
    if (!text) return Outcome::Cancelled();
    if (auto refused = precheck()) return *refused;
    std::string why;
    if (auto a = askAddress(text, &why)) return goToAddress(*a, "Go to Address", "Go To Address");
    return badInput(why);
  });
}

Outcome Debugger::skipTo(std::uint32_t address, const std::string& text) {
  const bool wasActive = session_.debugActive;
  link_.setCommandActive(true);
  setState(DebugState::WaitingForBreak);
  Outcome o;
  if (const Status set = link_.SetProgramCounter(address); set) {
    const int code = UpdateAfterStop(static_cast<int>(address), kAfterSetPC);
    o = stoppedAt(stopPC_, StopCause::Location, code, text);
  } else {
    o = failed("Skip fail...", set);
  }
  link_.setCommandActive(false);
  host_.setCommandStatus("Ready");
  setState(session_.debugActive ? DebugState::Halted : DebugState::Online);
  return settle(o, wasActive);
}

Outcome Debugger::SkipToCursor() {
  return telling([&]() -> Outcome {
    const std::string file = host_.activeEditorFile();
    if (file.empty() || link_.commandActive()) return Outcome::Refused();
    const std::int32_t address = info_.SourceToAddress(file, host_.activeEditorCaretLine() + 1);
    if (address < 0) {
      fail("Line select error...");
      return badInput("Line select error...");
    }
    return skipTo(static_cast<std::uint32_t>(address), "Skip To Cursor");
  });
}

Outcome Debugger::SkipToAddress() {
  return telling([&]() -> Outcome {
    if (link_.commandActive()) return Outcome::Refused();
    return SkipToAddress(prompts_.input("Skip to Address(Hex)", "Address(Ex: 0A12)", ""));
  });
}

Outcome Debugger::SkipToAddress(const std::optional<std::string>& text) {
  return telling([&]() -> Outcome {
    if (!text) return Outcome::Cancelled();
    if (link_.commandActive()) return Outcome::Refused();
    std::string why;
    if (auto a = askAddress(text, &why)) return skipTo(*a, "Skip To Address");
    return badInput(why);
  });
}

Outcome Debugger::GotoReturn() {
  return telling([&]() -> Outcome {
    if (auto refused = precheck()) return *refused;
    CommandInfo info;
    info.status = "Go to return";
    info.runState = DebugState::Stepping;
    info.needsSession = false;
    info.waits = true;
    return inFrame(info, [&]() -> Outcome {
      int pc = session_.currentPC;
      Status error;
      std::string instruction = session_.currentInstruction;
      while (session_.debugState() == DebugState::Stepping) {
        const Result<int> step = stepTarget(instruction, nullptr);
        pc = step.value_or(-1);
        error = step.status();
        if (auto reset = CheckLowPowerMode(error)) return *reset;
        if (!session_.debugActive) return Outcome::Ended();
        if (pc < 0 && !lowPowerError(error)) return failed("Step fail...", error);
        std::optional<SourcePlace> place;
        if (pc >= 0) place = info_.AddressToSource(static_cast<std::uint32_t>(pc));
        instruction = place ? upper(trim(place->text)) : std::string();
        if (startsWith(instruction, "RET") || startsWith(instruction, "IRET") || pc <= 0) break;
        host_.pumpEvents();
      }
      if (session_.rebuildPending && AskRebuild()) return Outcome::Cancelled();
      const int code = UpdateAfterStop(pc, kAfterRun);
      Outcome o = stoppedAt(stopPC_, StopCause::Step, code, "Go To Return");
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
