// The timer run: measurements between a trigger and a stop point, their
// statistics and formats, and the timer and step settings.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ide/link/protocol.h"
#include "ide/session/debugger.h"
#include "ide/session/startup.h"

namespace tarvik {

namespace {

constexpr std::uint32_t kMinimumStart = 1000000000;
constexpr int kPrepareTries = 10;
constexpr int kStartTicks = 3;
constexpr int kMaxFailures = 5;
constexpr int kSendAttempts = 3;
constexpr std::size_t kReplyLength = 7;
constexpr int kReplies = 4;
// With a descriptor to wait on, a reply wait sleeps until bytes come or the
// wait is woken (Pause, a cleared commandActive); without one it looks again
// every 10 ms.
constexpr int kReplySliceMs = 1000;
constexpr int kReplyPollMs = 10;

// The measurement request: header [01 00 00 05], data 05, checksum F5.
const Bytes kMeasureFrame = {0x00, 0x01, 0x00, 0x00, wire::kCmdRunControl,
                             wire::kRunTimerMeasure, 0xF5};

std::string format(const char* fmt, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

}  // namespace

std::string TimerValueText(std::uint32_t ticks, int samplingClock) {
  if (ticks >= 10000000) return format("%10.6f s ", ticks / 10000000.0);
  if (ticks >= 10000) return format("%10.6f ms", ticks / 10000.0);
  if (samplingClock == 0) return format("%10.6f us", ticks / 10.0);
  return std::to_string(ticks);
}

std::string TimerAverageText(double average, int samplingClock) {
  if (average >= 10000000) return format("%10.6f s ", average / 10000000.0);
  if (average >= 10000) return format("%10.6f ms ", average / 10000.0);
  if (samplingClock == 0) return format("%10.6f us", average / 10.0);
  return format("%1.0f", average);
}

std::string TimerSamplingLabel(int samplingClock) {
  switch (samplingClock) {
    case 0: return "Time :";
    case 2: return "Fetch :";
    default: return "Instruction :";
  }
}

std::string TimerClockText(std::int32_t clockKHz) {
  return format("%7.3f Mhz", clockKHz / 1000.0);
}

// ---------------------------------------------------------------- the model

Prompts& TimerRunModel::prompts() { return d_.host().prompts(); }

TimerRunModel::TimerRunModel(Debugger& debugger)
    : d_(debugger), commandActiveAtStart_(debugger.link().commandActive()) {
  samplingLabel = TimerSamplingLabel(d_.run.samplingClock);
  clockText = TimerClockText(d_.project ? d_.project->clockValue : ProjectSettings{}.clockValue);
}

bool TimerRunModel::Start() {
  EmulatorLink& link = d_.link();
  const int clockKHz = d_.project ? d_.project->clockValue : ProjectSettings{}.clockValue;
  bool prepared = false;
  {
    ActiveScope active(link);
    for (int i = 0; i < kPrepareTries && !prepared; ++i)
      prepared = link.PrepareTimerRun(d_.run.samplingClock, clockKHz, d_.run.triggerCount,
                                      d_.run.stopCount).ok();
  }
  if (!prepared) {
    d_.prompts().message("Error", "Timer run error", PromptIcon::Error);
    oneEnabled = multiEnabled = pauseEnabled = false;
    stopEnabled = true;
    return false;
  }
  d_.host().waitTicks(kStartTicks, [] { return true; });
  MultiStep();
  return true;
}

void TimerRunModel::resetStatistics() {
  count = 0;
  maximum = 0;
  minimum = kMinimumStart;
  total = 0;
  average = 0;
  countText.clear();
  maxText.clear();
  avgText.clear();
  minText.clear();
}

void TimerRunModel::rowStep() {
  if (count % 5 != 0) return;
  const std::size_t fit = static_cast<std::size_t>(std::max(visibleRows, 1));
  if (rows.size() >= fit) rows.erase(rows.begin(), rows.begin() + (rows.size() - (fit - 1)));
  if (rows.empty() || rows.back().values.size() >= 5) {
    char caption[16];
    std::snprintf(caption, sizeof caption, "%7u", static_cast<unsigned>(count));
    rows.push_back({caption, {}});
  }
}

void TimerRunModel::record(std::uint32_t value) {
  const int clock = d_.run.samplingClock;
  ++count;
  countText = std::to_string(count) + " ";
  // The first value is both maximum and minimum, whatever the start values
  // (a first 0 would leave the maximum empty, one above 10^9 the minimum wrong).
  if (value > maximum || count == 1) {
    maximum = value;
    maxText = TimerValueText(maximum, clock);
  }
  if (value < minimum || count == 1) {
    minimum = value;
    minText = TimerValueText(minimum, clock);
  }
  total += value;
  average = static_cast<double>(total) / count;
  avgText = TimerAverageText(average, clock);
  const std::string text = TimerValueText(value, clock);
  if (rows.empty()) rows.push_back({"      0", {}});
  rows.back().values.push_back(text);
  if (onRecord) onRecord(value, text);
}

void TimerRunModel::runEnded() {
  stopFlag = true;
  oneEnabled = multiEnabled = stopEnabled = true;
  pauseEnabled = false;
  d_.link().setCommandActive(false);
}

void TimerRunModel::timerError(const std::string& text) {
  d_.prompts().message("Error", text, PromptIcon::Error);
}

void TimerRunModel::MultiStep() {
  EmulatorLink& link = d_.link();
  rows.clear();
  resetStatistics();
  oneEnabled = multiEnabled = stopEnabled = false;
  pauseEnabled = true;
  stopFlag = false;
  link.setCommandActive(true);
  int failures = 0;

  // The first measurement may have started anywhere between the points.
  link.Pause(1);
  std::uint32_t value = 0;
  if (measure(value) == Measured::Failed) ++failures;

  bool failed = false;
  while (link.commandActive() && !stopFlag) {
    rowStep();
    const Measured o = measure(value);
    if (o == Measured::Value) {
      record(value);
      if (countLimit && count >= countLimit) Pause();
      link.Pause(1);
      d_.host().pumpEvents();
    } else if (o == Measured::Failed && ++failures > kMaxFailures) {
      timerError("Timer run error");
      failed = true;
      break;
    }
  }
  if (!failed) drainUsb();
  runEnded();
}

void TimerRunModel::OneStep() {
  pauseEnabled = true;
  oneEnabled = multiEnabled = stopEnabled = false;
  if (!accumulate) {
    rows.clear();
    resetStatistics();
    accumulate = true;
  }
  d_.link().setCommandActive(true);
  stopFlag = false;
  rowStep();
  std::uint32_t value = 0;
  switch (measure(value)) {
    case Measured::Value:
      record(value);
      drainUsb();
      break;
    case Measured::Failed: timerError("Timer run(one step) error..."); break;
    case Measured::Interrupted: break;
  }
  runEnded();
}

void TimerRunModel::Pause() {
  stopFlag = true;
  accumulate = false;
  // A reply wait in progress ends now rather than at its next look.
  d_.link().waiter().wake();
}

void TimerRunModel::Close() {
  EmulatorLink& link = d_.link();
  accumulate = false;
  // Stop is disabled while a run goes on; should the window close anyway,
  // the run is paused and ends after the measurement in progress.
  if (!stopFlag) Pause();
  link.setCommandActive(true);
  while (!stopFlag) d_.host().pumpEvents();
  link.setCommandActive(commandActiveAtStart_);
}

std::optional<std::uint32_t> TimerRunModel::Measure() {
  stopFlag = false;
  std::uint32_t value = 0;
  const Measured o = measure(value);
  stopFlag = true;
  if (o != Measured::Value) return std::nullopt;
  return value;
}

// ---------------------------------------------------------------- the exchange

TimerRunModel::Measured TimerRunModel::measure(std::uint32_t& value) {
  outstandingReplies = kReplies;
  partialReply_ = 0;
  bool ok = sendRequest();
  if (!ok) outstandingReplies = 0;  // the request was not taken
  std::uint32_t w[kReplies] = {};
  for (int k = 0; ok && k < kReplies; ++k) {
    Bytes reply;
    ok = readReply(reply);
    if (ok) {
      --outstandingReplies;
      w[k] = static_cast<std::uint32_t>(reply[2]) << 8 | reply[3];
    }
  }
  if (stopFlag) return Measured::Interrupted;
  if (!ok) return Measured::Failed;
  value = (w[0] + (w[1] << 16)) - (w[2] + (w[3] << 16));
  return Measured::Value;
}

// The request goes out as the link sends a frame, but with three attempts:
// on USB the start handshake first, then each attempt empties the input,
// writes the frame and waits for the acknowledgement of command 05.
bool TimerRunModel::sendRequest() {
  EmulatorLink& link = d_.link();
  const bool usb = link.isUsb();
  if (usb) {
    link.DrainInput();
    if (!link.SendRaw({wire::kStartByte})) return false;
    const Bytes got = link.ReadReply(1, WaitPolicy::Plain, Capabilities(link.model()).slowReplies ? 25 : 7);
    if (!link.commandActive() || got.size() != 1 || got[0] != wire::kStartAnswer) return false;
  }
  Bytes out;
  if (!usb) out.push_back(wire::kStartByte);
  out.insert(out.end(), kMeasureFrame.begin(), kMeasureFrame.end());
  const std::string_view ack = usb ? wire::kUsbAck : wire::kSerialAck;
  for (int attempt = 0; attempt < kSendAttempts && link.commandActive(); ++attempt) {
    link.DrainInput();
    if (!link.SendRaw(out)) continue;
    // The acknowledgement waits of the link: delayCount x 100 ms on a serial
    // line, 2 x 50 ms on USB.
    const Bytes got = usb ? link.ReadReply(ack.size(), WaitPolicy::Standard)
                          : link.ReadReply(ack.size(), WaitPolicy::Plain,
                                           std::max(link.options.delayCount, 1));
    if (link.commandActive() && got == Bytes(ack.begin(), ack.end())) return true;
  }
  return false;
}

// Collects one 7-byte reply for as long as the target takes to reach the stop
// point; only a cleared commandActive or the stop flag ends the wait early.
bool TimerRunModel::readReply(Bytes& reply) {
  EmulatorLink& link = d_.link();
  reply.clear();
  while (reply.size() < kReplyLength) {
    if (!link.commandActive() || stopFlag || !link.portOpen()) break;
    const Bytes part = link.ReadAvailable(kReplyLength - reply.size());
    reply.insert(reply.end(), part.begin(), part.end());
    if (reply.size() >= kReplyLength || !link.transport()) break;
    const int fd = link.transport()->pollFd();
    link.waiter().waitFor(fd >= 0 ? kReplySliceMs : kReplyPollMs, fd);
  }
  partialReply_ = reply.size() < kReplyLength ? reply.size() : 0;
  return reply.size() == kReplyLength;
}

// On USB the replies of an interrupted measurement would still be waiting in
// the device when the next request goes out: read them away, for at most the
// average measurement plus 2 s.
void TimerRunModel::drainUsb() {
  EmulatorLink& link = d_.link();
  if (!link.isUsb()) return;
  Waiter& waiter = link.waiter();
  const std::int64_t deadline =
      waiter.nowMs() + static_cast<std::int64_t>(std::llround(average / 10000)) + 2000;
  std::size_t have = partialReply_;
  while (outstandingReplies > 0 && link.portOpen()) {
    const Bytes part = link.ReadAvailable(kReplyLength - have);
    have += part.size();
    if (have >= kReplyLength) {
      --outstandingReplies;
      have = 0;
      continue;
    }
    d_.host().pumpEvents();
    const std::int64_t now = waiter.nowMs();
    if (now >= deadline) break;
    waiter.waitFor(static_cast<int>(std::min<std::int64_t>(deadline - now, kReplyPollMs)),
                   link.transport()->pollFd());
  }
  partialReply_ = 0;
}

// ---------------------------------------------------------------- the command

Outcome Debugger::TimerRun(const std::function<void(TimerRunModel&)>& showWindow) {
  return telling([&]() -> Outcome {
    if (!session_.debugActive) {
      link_.setCommandActive(false);
      return Outcome::Refused();
    }
    if (session_.rebuildPending && AskRebuild()) return Outcome::Cancelled();
    if (link_.commandActive()) return Outcome::Refused();
    auto has = [this](int kind) {
      return std::any_of(flags.begin(), flags.end(), [&](const BtsFlag& f) { return f.kind == kind; });
    };
    if (!has(kTriggerPoint) || !has(kStopPoint)) {
      const std::string text = "Can not find timer condition flag...";
      prompts_.message(applicationTitle(), text, PromptIcon::Error);
      return Outcome::Refused(text);
    }

    // The end also runs when an error leaves the command.
    struct End {
      Debugger& d;
      ~End() {
        d.host().setCommandStatus("Ready");
        d.link().setCommandActive(false);
        if (d.session().debugActive) d.session().set(DebugState::Halted);
        d.host().applyDebugState();
      }
    } end{*this};

    link_.setCommandActive(true);
    host_.setCommandStatus("Timer run");
    {
      TimerRunModel window(*this);
      if (showWindow) showWindow(window);
    }

    if (!session_.debugActive || !link_.portOpen()) return settle(Outcome::Done(), true);
    link_.setCommandActive(true);
    const Result<int> pc = link_.TimerRun();
    if (!pc) {
      // Without the answer the target's state is unknown: say so instead of
      // showing a stop at a program counter that never came.
      return settle(failed("Stop fail...", pc.status()), true);
    }
    const int code = UpdateAfterStop(*pc, kAfterRun);
    lastStopCode = code;
    return settle(stoppedAt(stopPC_, StopCause::Pause, code, "Stop timer run"), true);
  });
}

bool Debugger::ApplyTimerSettings(int samplingClock, int triggerCount, int stopCount) {
  run.samplingClock = std::clamp(samplingClock, 0, 2);
  run.triggerCount = std::clamp(triggerCount, 1, 255);
  run.stopCount = std::clamp(stopCount, 1, 255);
  if (project) {
    project->samplClk = run.samplingClock;
    project->triggerCnt = run.triggerCount;
    project->stopCnt = run.stopCount;
  }
  // Another command owns the link while commandActive is set.
  if (!link_.portOpen() || link_.commandActive()) return false;
  CommandScope active(link_);
  return link_.LoadTimerCounters(run.triggerCount, run.stopCount).ok();
}

// ---------------------------------------------------------------- the dialogs

StepCountDialog StepCountDialog::Show(const RunSettings& run) {
  StepCountDialog d;
  d.steps = static_cast<int>(std::clamp<std::uint32_t>(run.stepCount, 1, 1000000));
  d.intervalItem = ItemFromInterval(run.stepInterval);
  return d;
}

void StepCountDialog::Ok(Debugger& debugger) const {
  RunSettings& run = debugger.run;
  run.stepCount = static_cast<std::uint32_t>(std::clamp(steps, 1, 1000000));
  run.stepInterval = IntervalFromItem(intervalItem);
  if (debugger.project) {
    debugger.project->singleStepCnt = static_cast<std::int32_t>(run.stepCount);
    debugger.project->singleStepInterval = static_cast<std::int32_t>(run.stepInterval);
  }
}

TimerSettingDialog TimerSettingDialog::Show(const RunSettings& run) {
  TimerSettingDialog d;
  d.tFlag = std::clamp(run.triggerCount, 1, 255);
  d.sFlag = std::clamp(run.stopCount, 1, 255);
  // Only "Ti&me" and "&Fetch" have their own value; anything else is "&Instruction".
  d.samplingClock = run.samplingClock == 0 || run.samplingClock == 2 ? run.samplingClock : 1;
  return d;
}

std::string TimerSettingDialog::checkedCaption() const {
  switch (samplingClock) {
    case 0: return "Ti&me";
    case 2: return "&Fetch";
    default: return "&Instruction";
  }
}

bool TimerSettingDialog::Ok(Debugger& debugger) const {
  return debugger.ApplyTimerSettings(samplingClock, tFlag, sFlag);
}

}  // namespace tarvik
