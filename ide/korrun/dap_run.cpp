// korrun --dap: the requests that run the target (continue, the steps,
// pause, goto) and the one stopped or terminated event each ends in.

#include <algorithm>
#include <optional>

#include "ide/korrun/dap_server.h"
#include "ide/session/history_tap.h"
#include "ide/session/command_table.h"

namespace tarvik {

using namespace dap;

StepBackArguments StepBackArguments::From(const json& a) {
  const std::string g = a.value("granularity", "statement");
  if (g != "statement" && g != "line" && g != "instruction")
    throw DapError{"stepBack: granularity must be \"statement\", \"line\" or \"instruction\""};
  return {g == "instruction"};
}

// ---- execution
// Runs one command of the session with the requests still read; ends in
// exactly one stopped or terminated event (or, for a free run, none until
// the pause that stops it).
Reply DapServer::Impl::execute(const char* reason, std::function<Outcome()> command, json body) {
  return Reply(std::move(body)).then([this, reason, command = std::move(command)] {
    runCommand(reason, command);
  });
}

void DapServer::Impl::runCommand(const char* reason, const std::function<Outcome()>& command) {
  busy = true;
  pauseAsked = false;
  const Outcome outcome = command();
  busy = false;
  settle(reason, outcome);
}

void DapServer::Impl::settle(const char* reason, const Outcome& outcome) {
  if (outcome.kind == OutcomeKind::Ended && outcome.emulatorGone()) {
    emulatorGone(outcome);
    pauseAsked = false;
    return takePendingEnd();
  }
  const std::string stops = flushMessages();
  if (outcome.kind == OutcomeKind::Failed && answersNoMore(outcome.status)) {
    lose("the emulator does not answer: the debug session ended");
  } else if (outcome.kind == OutcomeKind::Ended) {
    event("terminated");
  } else if (pendingEnd == End::None && outcome.kind != OutcomeKind::Running) {
    stopped(pauseAsked ? "pause" : reason, stops);
  }
  pauseAsked = false;
  takePendingEnd();
}

// A disconnect or terminate read while the command ran: the session ends now.
void DapServer::Impl::takePendingEnd() {
  if (pendingEnd == End::None) return;
  const json req = pendingEndRequest;
  const bool disconnect = pendingEnd == End::Disconnect;
  pendingEnd = End::None;
  end(req, disconnect);
}

void DapServer::Impl::stopped(const std::string& reason, const std::string& text) {
  json body = {{"reason", reason}, {"threadId", 1}, {"allThreadsStopped", true}};
  std::string t = text;
  if (t.empty()) t = SourceAt(s->info, s->settings->setup.baseFile, pc());
  body["text"] = t;
  body["description"] = reason == "breakpoint" ? "Paused on breakpoint"
                        : reason == "pause"    ? "Paused"
                        : reason == "entry"    ? "Paused on entry"
                        : reason == "goto"     ? "Skipped to the line"
                                               : "Paused after a step";
  if (reason == "breakpoint") {
    const std::uint32_t at = pc();
    if (s->d.FindFlagAt(at, kBreakPoint) >= 0)
      body["hitBreakpointIds"] = json::array({breakId(at)});
  }
  event("stopped", body);
}

// The emulator went away while no command ran (the target running free):
// the session ends as the IDE ends it. True when it did.
bool DapServer::Impl::endIfGone() {
  if (!s) return false;
  const Outcome gone = s->d.EndIfEmulatorGone();
  if (gone.kind != OutcomeKind::Ended) return false;
  emulatorGone(gone);
  return true;
}

// The session ended because the emulator went away (the USB device left, the
// serial port hung up): the reason as output, then terminated.
void DapServer::Impl::emulatorGone(const Outcome& gone) {
  flushMessages();  // a hang-up's message box, and what the command showed before it
  if (gone.status.code == LinkError::DeviceRemoved) output(gone.message, "stderr");
  s->link.setCommandActive(false);
  s->link.CloseLink();
  retired = std::move(s);
  configured = false;
  event("terminated");
}

// A failure that says the emulator answers no more: the session cannot go on.
bool DapServer::Impl::answersNoMore(const Status& status) {
  switch (status.code) {
    case LinkError::NoAnswer:
    case LinkError::NoAcknowledgement:
    case LinkError::WriteFailed:
    case LinkError::PortClosed:
    case LinkError::DeviceRemoved:
    case LinkError::PortHungUp:
      return true;
    default:
      return false;
  }
}

void DapServer::Impl::lose(const std::string& why) {
  output("korrun: " + why, "stderr");
  if (s->session.debugActive) s->d.StopDebugging();
  s->link.setCommandActive(false);
  s->link.CloseLink();
  event("terminated");
}

bool DapServer::Impl::anyBreakFlag() const {
  return std::any_of(s->d.flags.begin(), s->d.flags.end(),
                     [](const BtsFlag& f) { return f.kind == kBreakPoint; });
}

// Code Breakpoint Run with a pass count of 1 when a break point is set,
// otherwise Run.
void DapServer::Impl::runOn(const char* reason) {
  if (anyBreakFlag()) {
    s->d.run.breakPassCount = 1;
    runCommand(reason, [this] { return RunCommand(s->d, cmd::kCodeBreakpointRun); });
  } else {
    runCommand(reason, [this] { return RunCommand(s->d, cmd::kRun); });
  }
}

Reply DapServer::Impl::cont(const json&) {
  return Reply(json{{"allThreadsContinued", true}}).then([this] { runOn("breakpoint"); });
}

Outcome DapServer::Impl::stepOnce() {
  s->d.run.stepCount = 1;
  return RunCommand(s->d, cmd::kStep);
}

// Go to Return stops on the return instruction; one step more shows the
// caller's line, as editors expect of a step out.
Outcome DapServer::Impl::returnAndStep() {
  const Outcome o = RunCommand(s->d, cmd::kGotoReturn);
  const std::string i = s->session.currentInstruction;
  if (!pauseAsked && o.stopped() && (i.rfind("RET", 0) == 0 || i.rfind("IRET", 0) == 0))
    return stepOnce();
  return o;
}

// Step Over, Single Step, Go to Return. Their granularity changes nothing: in
// assembly source a line is one instruction already.
Reply DapServer::Impl::next(const json&) {
  return execute("step", [this] { return RunCommand(s->d, cmd::kStepOver); });
}

Reply DapServer::Impl::stepIn(const json&) {
  return execute("step", [this] { return stepOnce(); });
}

// The history the moves need, or the error reply that says why there is none.
namespace {
std::optional<Reply> NoHistory() {
  const auto tap = CurrentHistoryTap();
  if (!tap || !tap->enabled())
    return Reply::Error(
        "going back needs the simulated emulator with its past kept: port \"SIM\" and \"historyMb\" not 0");
  if (tap->position() <= tap->earliest()) return Reply::Error("already at the earliest recorded point");
  return std::nullopt;
}
}  // namespace

// By instruction one step back; by line (or statement) Step Over backwards: a
// routine that returned to here is undone whole.
Reply DapServer::Impl::stepBack(const json& req) {
  StepBackArguments a;
  if (Reply bad; !readArgs(req, a, bad)) return bad;
  if (auto no = NoHistory()) return *no;
  return execute("step", [this, a] { return a.byInstruction ? s->d.StepBack(1) : s->d.StepBackOver(); });
}

Reply DapServer::Impl::reverseContinue(const json&) {
  if (auto no = NoHistory()) return *no;
  return execute("breakpoint", [this] { return s->d.RunBack(); });
}

Reply DapServer::Impl::lastWrite(const json& req) {
  if (auto no = NoHistory()) return *no;
  const json args = req.value("arguments", json::object());
  const auto what = args.find("what");
  if (what == args.end() || !what->is_string() || what->get<std::string>().empty())
    return Reply::Error("lastWrite needs arguments.what: a register, a bit or a [symbol]");
  return execute("step", [this, w = what->get<std::string>()] { return s->d.LastWrite(w); });
}

Reply DapServer::Impl::stepOut(const json&) {
  return execute("step", [this] { return returnAndStep(); });
}

Reply DapServer::Impl::pause(const json&) {
  return Reply().then([this] {
    if (s->session.debugState() == DebugState::FreeRunning) {
      pauseAsked = true;
      runCommand("pause", [this] { return RunCommand(s->d, cmd::kStop); });
    } else {
      stopped("pause", {});
    }
  });
}

// ---- goto (Skip to Cursor)
Reply DapServer::Impl::gotoTargetsRequest(const json& req) {
  GotoTargetsArguments a;
  if (Reply bad; !readArgs(req, a, bad)) return bad;
  const std::string& path = a.path;
  const int line = a.line;
  const std::string file = projectFile(path);
  json targets = json::array();
  std::string text;
  const std::int32_t address = s->info.SourceToAddress(file, line, &text);
  if (address >= 0) {
    const int id = static_cast<int>(gotoTargets.size()) + 1;
    gotoTargets[id] = {file, line};
    targets.push_back(
        {{"id", id},
         {"label", std::filesystem::path(path).filename().string() + ":" + std::to_string(line) +
                       " (" + hexRef(static_cast<std::uint32_t>(address)) + ")"},
         {"line", line},
         {"instructionPointerReference", hexRef(static_cast<std::uint32_t>(address))}});
  }
  return json{{"targets", targets}};
}

Reply DapServer::Impl::gotoRequest(const json& req) {
  GotoArguments a;
  if (Reply bad; !readArgs(req, a, bad)) return bad;
  const int id = a.targetId;
  const auto it = gotoTargets.find(id);
  if (it == gotoTargets.end())
    return Reply::Error("no goto target " + std::to_string(id) + ": ask gotoTargets first");
  const auto [file, line] = it->second;
  return execute("goto", [this, file = file, line = line] {
    s->host.activeFile = file;
    s->host.caretLine = line - 1;
    return RunCommand(s->d, cmd::kSkipToCursor);
  });
}

}  // namespace tarvik
