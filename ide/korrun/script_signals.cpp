// Signals of a script: recorded on the simulated emulator from the command
// that asks (or from the start with --signal), written as VCD at the end.
#include <memory>

#include "ide/korrun/script_run.h"
#include "ide/session/command_table.h"
#include "ide/signals/time_check.h"
#include "ide/signals/vcd.h"

namespace tarvik {

// Hands the debug info over only once it is loaded, and null before that; everything else comes
// from the run's setup.
bool ScriptRun::recordSignal(const std::string& what, std::string* why) {
  return signals_.record(what, setup_.simulated, setup_.startup.device, info_.IsLoaded() ? &info_ : nullptr,
                         setup_.device, why);
}

script::CommandResult ScriptRun::cmdSignal(const Command& c) {
  std::string why;
  if (!recordSignal(c.args[0], &why)) return CommandResult::Refused(why);
  return CommandResult();
}

// Without a --signals file nothing is written, and that counts as success.
bool ScriptRun::writeSignals() {
  return setup_.signalsFile.empty() || signals_.write(setup_.signalsFile, timebase(), setup_.signalBits, out_, err_);
}

signals::Timebase ScriptRun::timebase() const { return KorrunTimebase(setup_.project, familyOf(setup_)); }

namespace {
// A measurement that has not happened within this many cycles of its start fails.
constexpr std::uint64_t kMeasureCycles = 100'000'000;

// Returns the first trace whose text is the one asked for, or null when none has it.
const signals::Trace* TraceOf(const SignalRecording& r, const std::string& text) {
  for (const auto& t : r.traces())
    if (t.text == text) return &t;
  return nullptr;
}
}  // namespace

// Records both signals, notes the recording's current cycle as the start, and runs the target. It
// then polls: after each wait it updates the recording and measures from the start. The loop ends
// when the measurement is found, when more than kMeasureCycles cycles have passed, or on a timeout
// or removal. After a timeout or removal *failed is left as the caller set it.
std::optional<signals::Interval> ScriptRun::measureRun(const signals::MeasureSpec& spec, CommandResult* failed) {
  std::string why;
  if (!recordSignal(spec.what, &why) || !recordSignal(spec.what2, &why)) {
    *failed = CommandResult::Refused(why);
    return std::nullopt;
  }
  SignalRecording& rec = *signals_.recording();
  // The update comes before reading the cycle, so the start is the current cycle and not a stale
  // one.
  rec.update();
  const std::uint64_t from = rec.nowCycles();
  const Outcome run = withOwnTold(RunCommand(d_, cmd::kRun));
  if (run.kind == OutcomeKind::Failed || toldTrouble(run)) {
    *failed = run;
    return std::nullopt;
  }
  signals::Measurement m;
  while (!timedOut_ && !removed_) {
    waiter_.waitFor(5, -1);
    rec.update();
    m = signals::Measure(spec, *TraceOf(rec, spec.what), *TraceOf(rec, spec.what2), from);
    if (m.found()) break;
    // With a start at cycle 5,000 the loop gives up once the recording is past cycle 100,005,000.
    if (rec.nowCycles() - from > kMeasureCycles) break;
  }
  // The deadline stops the run once the command has returned.
  if (timedOut_ || removed_) return std::nullopt;
  // The target is halted even when nothing was found. A missed measurement is reported ahead of a
  // failed halt.
  const Outcome halt = withOwnTold(RunCommand(d_, cmd::kStop));
  if (!m.found()) {
    *failed = CommandResult::Refused(signals::NotYetText(spec, m, kMeasureCycles));
    return std::nullopt;
  }
  if (halt.kind == OutcomeKind::Failed) {
    *failed = halt;
    return std::nullopt;
  }
  return m.interval;
}

script::CommandResult ScriptRun::cmdMeasure(const Command& c) {
  signals::MeasureSpec spec;
  std::string why;
  if (!signals::ParseMeasure(c.args, &spec, &why)) return CommandResult::Refused(why);
  CommandResult failed;
  const auto interval = measureRun(spec, &failed);
  if (!interval) return failed;
  out_ << "measure: " << signals::DescribeMeasure(spec) << ": " << signals::FormatInterval(spec, *interval, timebase())
       << "\n";
  return CommandResult();
}

script::CommandResult ScriptRun::cmdExpectTime(const Command& c) {
  signals::TimeCheck check;
  std::string why;
  if (!signals::ParseTimeCheck(c.args, &check, &why)) return CommandResult::Refused(why);
  CommandResult failed;
  const auto interval = measureRun(check.measure, &failed);
  if (!interval) return failed;
  // The expected text joins the measurement and its limit, and the got text is the measured
  // interval in the same format measure prints.
  expectation(c, signals::DescribeMeasure(check.measure) + " " + signals::DescribeLimit(check),
              signals::CheckTime(check, interval->cycles(), timebase()),
              signals::FormatInterval(check.measure, *interval, timebase()));
  return CommandResult();
}

// Serves back, back-line, run-back and last-write by name. N is read only for back with an
// argument and is 1 otherwise, so the refusal below applies to back alone.
script::CommandResult ScriptRun::cmdBack(const Command& c) {
  std::optional<long> n = 1;
  if (c.name == "back" && !c.args.empty()) n = script::decimal(c.args[0], 1, 999999999);
  if (!n) return CommandResult::Refused("N is a number of instructions, at least 1");
  // Any name other than the first three is last-write, which takes args[0] as the thing to look
  // for.
  Outcome o = c.name == "back"       ? d_.StepBack(static_cast<std::uint64_t>(*n))
              : c.name == "back-line" ? d_.StepBackOver()
              : c.name == "run-back" ? d_.RunBack()
                                     : d_.LastWrite(c.args[0]);
  // A refused outcome that carries a message becomes a refusal, which ends the script; every other
  // outcome is passed on as it is.
  if (o.kind == OutcomeKind::Refused && !o.message.empty()) return CommandResult::Refused(o.message);
  return o;
}

}  // namespace tarvik
