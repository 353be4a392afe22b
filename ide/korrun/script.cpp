// korrun --script: the run of a script. Each line's command has its
// preconditions checked once (the words, the target's state, the menu item)
// before its handler runs; settle() turns what it answered into the script's
// output and exit status. The handlers live in the script_*.cpp files.
#include "ide/korrun/script.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "ide/korrun/korrun.h"
#include "ide/korrun/script_run.h"
#include "ide/session/command_table.h"
#include "ide/workspace/paths.h"

namespace tarvik {

using namespace script;

// ---------------------------------------------------------------- the run

int ScriptRun::Run(const ScriptInput& script) {
  input_ = script;
  if (setup_.configureLink) setup_.configureLink(link_);
  link_.onDeviceRemoved = [this] { removed_ = true; };
  d_.project = setup_.project;
  d_.device = setup_.device;
  d_.startup = setup_.startup;
  d_.run = setup_.run;
  d_.dataBreak = setup_.dataBreak;
  if (setup_.loadDebugInfo) d_.loadDebugInfo = [this] { return setup_.loadDebugInfo(info_, d_.prompts()); };

  // The watch row of a stop follows its stop line.
  views_.watchOut = &watchRows_;
  host_.onStop = [this](int pc, int) {
    printStop(pc);
    out_ << watchRows_.str();
    watchRows_.str("");
    lastPC_ = pc;
    ++stops_;
  };
  // The user's Stop, pressed once a repeating command has stopped often enough.
  host_.onPump = [this] {
    if (stopAfter_ && stops_ >= stopAfter_) {
      stopAfter_ = 0;
      d_.Stop();
    }
  };

  last_ = withOwnTold(d_.StartDebugging(setup_.image));
  out_.flush();
  if (emulatorGone()) return finish(1);
  if (toldTrouble(last_) || !last_.stopped()) {
    err_ << "korrun: Start Debugging did not start a debug session\n";
    return finish(1);
  }

  if (setup_.historyMb) {
    const auto tap = CurrentHistoryTap();
    if (!setup_.simulated || !tap) {
      err_ << "korrun: --history-mb: the past is kept on the simulated emulator only (--port SIM)\n";
      return finish(1);
    }
    tap->enable(setup_.historyMb);
  }
  for (const std::string& what : setup_.signals) {
    std::string why;
    if (!recordSignal(what, &why)) {
      err_ << "korrun: --signal " << what << ": " << why << "\n";
      return finish(1);
    }
  }

  waiter_.arm(static_cast<std::int64_t>(setup_.timeoutSeconds * 1000), &link_,
              [this] { onDeadline(); });
  std::string text;
  for (int lineNo = 1;; ++lineNo) {
    const LineRead read = nextLine(text);
    if (read == LineRead::End || read == LineRead::TimedOut) break;
    if (read == LineRead::TooLong) {
      err_ << "korrun: " << setup_.scriptName << ":" << lineNo << ": the line is longer than "
           << kMaxScriptLine << " bytes\n";
      return finish(1);
    }
    if (read == LineRead::Failed) {
      err_ << "korrun: cannot read the script " << setup_.scriptName << "\n";
      return finish(1);
    }
    Command c;
    c.line = lineNo;
    std::string why;
    const auto words = SplitScriptLine(text, &why);
    if (!words) {
      err_ << "korrun: " << setup_.scriptName << ":" << lineNo << ": " << why << "\n";
      return finish(1);
    }
    if (words->empty()) continue;
    if (timedOut_) break;
    c.name = lower(words->front());
    c.args.assign(words->begin() + 1, words->end());
    if (failedByMessage_ && c.name != "expect-message") {
      diag(*failedByMessage_, "failed");
      return finish(1);
    }
    const int next = settle(c, execute(c));
    if (next == kTimedOut) break;
    if (next != kGoOn) return finish(next);
  }
  if (failedByMessage_ && !timedOut_) {
    diag(*failedByMessage_, "failed");
    return finish(1);
  }
  if (timedOut_) {
    waiter_.disarm();
    // The target may still run freely (run, wait): halt it before leaving.
    if (session_.debugState() == DebugState::FreeRunning) d_.Stop();
    err_ << "korrun: timeout: the script did not end within " << setup_.timeoutSeconds << " s\n";
    return finish(2);
  }
  return finish(missed_ ? kKorrunExpectationFailed : kKorrunOk);
}

ScriptRun::LineRead ScriptRun::nextLine(std::string& line) {
  if (input_.stream) return readStreamLine(*input_.stream, line);
  if (!input_.terminal) return readFdLine(line);
  // The user types: the time spent waiting for a line is not the script's.
  const std::int64_t left = waiter_.remainingMs();
  waiter_.disarm();
  const LineRead r = readFdLine(line);
  if (left >= 0) waiter_.arm(left, &link_, [this] { onDeadline(); });
  return r;
}

ScriptRun::LineRead ScriptRun::readStreamLine(std::istream& in, std::string& line) {
  line.clear();
  for (int c; (c = in.get()) != std::char_traits<char>::eof();) {
    if (c == '\n') return LineRead::Line;
    if (line.size() >= kMaxScriptLine) return LineRead::TooLong;
    line += static_cast<char>(c);
  }
  if (in.bad()) return LineRead::Failed;
  return line.empty() ? LineRead::End : LineRead::Line;
}

// Polls before every read: a FIFO that no one has opened for writing yet
// reads as ended, a pipe or a terminal would block. The waits go through the
// waiter, whose deadline ends them.
ScriptRun::LineRead ScriptRun::readFdLine(std::string& line) {
  for (;;) {
    const std::size_t nl = pending_.find('\n');
    if (nl != std::string::npos) {
      line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return LineRead::Line;
    }
    if (pending_.size() > kMaxScriptLine) return LineRead::TooLong;
    if (inputEnded_) {
      if (pending_.empty()) return LineRead::End;
      line = std::move(pending_);
      pending_.clear();
      return LineRead::Line;
    }
    if (timedOut_) return LineRead::TimedOut;
    pollfd p{input_.fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, 0);
    if (ready < 0 && errno != EINTR) return LineRead::Failed;
    if (ready > 0) {
      char buf[4096];
      const ssize_t n = ::read(input_.fd, buf, sizeof buf);
      if (n > 0) {
        pending_.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0) {
        inputEnded_ = true;
        continue;
      }
      if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return LineRead::Failed;
      if (errno == EINTR) continue;
    }
    waiter_.waitFor(1000, input_.fd);
    if (timedOut_) return LineRead::TimedOut;
  }
}

// A removal or a port hang-up ends the session as the IDE ends it (the
// command that noticed it did, or it is ended now), and says why.
bool ScriptRun::emulatorGone() {
  const Outcome gone = last_.kind == OutcomeKind::Ended && last_.emulatorGone()
                           ? last_
                           : d_.EndIfEmulatorGone();
  if (gone.kind != OutcomeKind::Ended) return false;
  err_ << "korrun: " << FlatMessageText(gone.message) << "\n";
  return true;
}

int ScriptRun::finish(int status) {
  waiter_.disarm();
  if (!writeSignals() && status == 0) status = 1;
  if (session_.debugActive) d_.StopDebugging();
  link_.setCommandActive(false);
  link_.CloseLink();
  out_.flush();
  return status;
}

void ScriptRun::onDeadline() {
  timedOut_ = true;
  if (timer_) {
    timer_->Pause();
    return;
  }
  // What the user's Stop does in the middle of a command: a loop ends at its
  // next check, a wait for a break gets the break request. A free run is
  // stopped once the command in progress (a wait) has returned.
  const DebugState s = session_.debugState();
  if (s == DebugState::Stepping || s == DebugState::WaitingForBreak) d_.Stop();
}

// The preconditions of the command's table entry, checked once, then its
// handler.
script::CommandResult ScriptRun::execute(Command& c) {
  const auto& commands = Commands();
  const auto it = commands.find(c.name);
  if (it == commands.end()) return CommandResult::Refused("unknown command (korrun --help lists them)");
  const CommandSpec& spec = it->second;
  if (auto why = unmet(spec, c)) return CommandResult::Refused(std::move(*why));
  c.menuItem = spec.menuItem;
  return (this->*spec.run)(c);
}

std::optional<std::string> ScriptRun::unmet(const CommandSpec& spec, Command& c) {
  if (c.args.size() < spec.minArgs || c.args.size() > spec.maxArgs)
    return std::string("usage: ") + spec.usage;
  if (spec.count) {
    const auto n = decimal(c.args[0], spec.count->min, spec.count->max);
    if (!n) return spec.count->message;
    c.count = *n;
  }
  c.all = spec.where == ArgWhere::WhereOrAll && lower(c.args[0]) == "all";
  if (spec.where != ArgWhere::None && !c.all) {
    std::string why;
    c.where = where(c.args[0], &why);
    if (!c.where) return why;
  }
  const std::string state = stateName(session_.state);
  if (spec.needs == Needs::FlagsEditable &&
      !(session_.debugState() == DebugState::Halted && !session_.viewsLocked))
    return "the flags cannot change while the target is " + state;
  if (spec.needs == Needs::ViewsHalted && session_.debugState() != DebugState::Halted)
    return "the views are read while the target is halted; it is " + state;
  if (spec.needs == Needs::Halted && session_.debugState() != DebugState::Halted)
    return "a measurement runs the target from a halt; it is " + state;
  if (spec.menuItem) return disabled(spec.menuItem);
  return std::nullopt;
}

// The one place a command's result becomes the script's output and its
// exit status: a refusal is said and ends the script, a failure shown in a
// message ends it at the next line unless that line expects the message.
int ScriptRun::settle(const Command& c, const CommandResult& result) {
  if (result.refusal && !result.refusal->empty()) diag(c, *result.refusal);
  last_ = withOwnTold(result.outcome);
  out_.flush();
  if (emulatorGone()) return 1;
  if (timedOut_) return kTimedOut;
  if (result.refused()) return 1;
  if (skipped_) return missed_ ? kKorrunExpectationFailed : kKorrunSkipped;
  // A failed command showed its message; so did any other message box (a
  // dialog's refusal, which leaves the outcome as it was).
  if (last_.kind == OutcomeKind::Failed || toldTrouble(last_)) {
    // Someone typing learns of the failure at once, not after the next line.
    if (input_.terminal) {
      diag(c, "failed");
      return 1;
    }
    failedByMessage_ = c;
  }
  return kGoOn;
}

// ---------------------------------------------------------------- helpers

Outcome ScriptRun::withOwnTold(Outcome o) {
  o.told.insert(o.told.end(), ownTold_.begin(), ownTold_.end());
  ownTold_.clear();
  if (!o.told.empty()) lastTold_ = FlatMessageText(o.told.back().text);
  return o;
}

bool ScriptRun::toldTrouble(const Outcome& o) {
  for (const Told& t : o.told)
    if (t.buttons == PromptButtons::Ok && !IsStopMessage(t.text)) return true;
  return false;
}

std::optional<std::string> ScriptRun::disabled(const std::string& item) {
  if (d_.MenuItemEnabled(item)) return std::nullopt;
  std::string why = "disabled while the target is " + std::string(stateName(session_.state));
  if (!Capabilities(link_.model()).fullDebugCommands) why += " (or not offered by the Ardo emulator)";
  return why;
}

std::optional<Location> ScriptRun::where(const std::string& text, std::string* why) {
  auto loc = ParseLocation(text, why);
  if (!loc) return std::nullopt;
  const std::uint32_t top = Capabilities(link_.model()).wideAddresses ? 0xFFFFFFu : 0xFFFFu;
  if (loc->kind == Location::Kind::Address && loc->address > top) {
    *why = "\"" + text + "\" lies beyond the program memory";
    return std::nullopt;
  }
  return loc;
}

std::string ScriptRun::lineFile(const Location& loc) const {
  static const ProjectSettings none;
  return FindProjectFile(setup_.project ? *setup_.project : none, info_, loc.file);
}

std::string ScriptRun::hex(std::uint32_t v) const {
  char b[16];
  std::snprintf(b, sizeof b, Capabilities(link_.model()).wideAddresses ? "%05X" : "%04X", v);
  return b;
}

std::string ScriptRun::relative(const std::string& file) const {
  std::string f = ToSlashes(file);
  if (setup_.baseFile.empty()) return f;
  f = MakeRelativePath(setup_.baseFile, f);
  return f.rfind("./", 0) == 0 ? f.substr(2) : f;
}

// currentPC keeps 16 bits; the last stop has the whole address.
std::uint32_t ScriptRun::stopPC() const {
  return lastPC_ >= 0 ? static_cast<std::uint32_t>(lastPC_) : session_.currentPC;
}

void ScriptRun::printStop(int pc) {
  const std::uint32_t mask = Capabilities(link_.model()).wideAddresses ? 0xFFFFFFu : 0xFFFFu;
  // A failed step leaves no program counter: it shows as its message does.
  const std::uint32_t shown = static_cast<std::uint32_t>(pc) & mask;
  out_ << "stop: " << hex(shown) << " "
       << (pc < 0 ? std::string("(no source)") : SourceAt(info_, setup_.baseFile, shown)) << "\n";
}

int RunScript(const ScriptSetup& setup, const ScriptInput& script, std::ostream& out,
              std::ostream& err) {
  ScriptRun run(setup, out, err);
  return run.Run(script);
}

}  // namespace tarvik
