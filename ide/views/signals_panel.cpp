/*
 * Keeps the signal texts a user chose. During a debug session on the simulated emulator it also
 * holds a SignalRecording fed by the simulator's tap. startSession resets the log and passes the
 * saved texts back through add(), which appends a text to texts_ only once the recording accepts
 * it. endSession copies the traces and end cycle into kept_ and keptEnd_, so traces() and
 * nowCycles() answer from them until the next session or setTexts.
 */
#include "ide/views/signals_panel.h"

#include <algorithm>
#include <cctype>

#include "ide/signals/vcd.h"
#include "ide/views/watch_view.h"
#include "ide/workspace/ini.h"

namespace tarvik {

namespace {

std::string Trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

}  // namespace

std::string SignalTextOfWatch(const WatchItem& w) {
  const std::string name = Trimmed(w.name);
  if (name.empty()) return {};
  // Registers, expressions and constants are named by their bare text; every other kind becomes
  // its memory cell, so a kWatchDw named COUNT gives "[COUNT]:16".
  if (w.expression || IsRegisterKind(w.kind) || w.kind == kWatchEqu || w.kind == kWatchEquate) return name;
  return "[" + name + "]" + (w.kind == kWatchDw ? ":16" : "");
}

SignalsPanel::SignalsPanel(TapSource tap) : tapSource_(std::move(tap)) {
  // An empty source falls back to CurrentSignalTap, so offered() and startSession can call
  // tapSource_ without checking it.
  if (!tapSource_) tapSource_ = [] { return CurrentSignalTap(); };
}

bool SignalsPanel::offered() const { return tapSource_() != nullptr && EqualsNoCase(port_, "SIM"); }

std::string SignalsPanel::whyNot() const { return offered() ? std::string() : "needs the simulated emulator"; }

std::vector<std::string> SignalsPanel::startSession(const Session& s) {
  // Cleared before the tap check, so a session that cannot record shows nothing of the previous
  // one.
  recording_.reset();
  kept_.clear();
  keptEnd_ = 0;
  session_ = s;
  timebase_ = signals::Timebase();
  if (s.clockKHz > 0) timebase_.clockKHz = s.clockKHz;
  timebase_.clocksPerCycle = signals::ClocksPerCycle(s.kor4);
  std::vector<std::string> errors;
  const std::shared_ptr<SignalTap> tap = tapSource_();
  // Returning here leaves texts_ untouched because the swap below has not run, so the chosen texts
  // wait for a session that can record.
  if (!tap || !offered()) return errors;
  // Only one recording follows the log: a session's starts with it.
  tap->restart();
  recording_ = std::make_unique<SignalRecording>(tap, s.device);
  std::vector<std::string> wanted;
  // texts_ is rebuilt by add() from the texts the recording accepts; the texts it rejects drop out
  // and come back as "TEXT: why".
  wanted.swap(texts_);
  for (const std::string& t : wanted) {
    const std::string why = add(t);
    if (!why.empty()) errors.push_back(t + ": " + why);
  }
  return errors;
}

void SignalsPanel::endSession() {
  if (!recording_) return;
  recording_->update();
  kept_ = recording_->traces();
  keptEnd_ = recording_->nowCycles();
  recording_.reset();
}

std::string SignalsPanel::add(const std::string& text) {
  const std::string t = Trimmed(text);
  if (t.empty()) return "no signal named";
  if (!offered()) return "Signals " + whyNot();
  if (!recording_) return "Signals are recorded while debugging: start debugging first";
  std::string error;
  // The recording's own message is used; an empty one becomes "cannot record TEXT".
  if (!recording_->add(t, session_.info, session_.registers, &error)) return error.empty() ? "cannot record " + t : error;
  // The recording keeps one trace of a text given twice.
  if (std::find(texts_.begin(), texts_.end(), t) == texts_.end()) texts_.push_back(t);
  return {};
}

void SignalsPanel::remove(std::size_t index) {
  // During a session `index` counts the recording's traces, and the text leaves texts_ by value;
  // otherwise it counts kept_ and, past kept_, texts_ itself.
  if (recording_) {
    if (index >= recording_->traces().size()) return;
    const std::string text = recording_->traces()[index].text;
    recording_->remove(index);
    texts_.erase(std::remove(texts_.begin(), texts_.end(), text), texts_.end());
    return;
  }
  if (index < kept_.size()) {
    texts_.erase(std::remove(texts_.begin(), texts_.end(), kept_[index].text), texts_.end());
    kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(index));
  } else if (index < texts_.size()) {
    texts_.erase(texts_.begin() + static_cast<std::ptrdiff_t>(index));
  }
}

void SignalsPanel::update() {
  if (recording_) recording_->update();
}

const std::vector<signals::Trace>& SignalsPanel::traces() const { return recording_ ? recording_->traces() : kept_; }

std::uint64_t SignalsPanel::nowCycles() const { return recording_ ? recording_->nowCycles() : kept_.empty() ? 0 : keptEnd_; }

bool SignalsPanel::exportVcd(const std::string& path, std::string* error) const {
  if (traces().empty()) {
    *error = "no signals recorded";
    return false;
  }
  return signals::WriteVcd(path, traces(), timebase_, error);
}

void SignalsPanel::setTexts(std::vector<std::string> texts) {
  kept_.clear();
  keptEnd_ = 0;
  texts_.clear();
  if (!recording_) {
    // Without a recording the texts are trimmed, empty and repeated ones are dropped, and the rest
    // wait for the next startSession.
    for (auto& t : texts)
      if (t = Trimmed(t); !t.empty() && std::find(texts_.begin(), texts_.end(), t) == texts_.end())
        texts_.push_back(std::move(t));
    return;
  }
  while (!recording_->traces().empty()) recording_->remove(recording_->traces().size() - 1);
  // Each text is re-added through add(), which rebuilds texts_; a text it rejects is dropped
  // without a message.
  for (const auto& t : texts) add(t);
}

}  // namespace tarvik
