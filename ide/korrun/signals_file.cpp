/*
 * Keeps one signal recording per run, created by the first signal asked for on the simulated
 * emulator, and writes its traces as a VCD file. record restarts the session's signal tap only
 * when it creates the recording, so later signals share its timeline. write brings the recording
 * up to date before copying its traces, and writes an empty dump when nothing was recorded.
 * KorrunTimebase supplies the clock and clocks per cycle used to scale the dump's times.
 */
#include "ide/korrun/signals_file.h"

#include "ide/signals/vcd.h"

namespace tarvik {

bool KorrunSignals::record(const std::string& what, bool simulated, const std::string& deviceName,
                           const DebugInfo* info, const RegisterModel* device, std::string* why) {
  const std::shared_ptr<SignalTap> tap = CurrentSignalTap();
  // Both a SIM port and a current tap are needed; otherwise nothing is recorded.
  if (!simulated || !tap) {
    *why = "signals are recorded on the simulated emulator only (--port SIM)";
    return false;
  }
  if (!recording_) {
    tap->restart();  // a session's signals start with it
    recording_ = std::make_unique<SignalRecording>(tap, deviceName);
  }
  return recording_->add(what, info, device, why);
}

bool KorrunSignals::write(const std::string& file, const signals::Timebase& tb, bool bits, std::ostream& out,
                          std::ostream& err) {
  std::vector<signals::Trace> traces;
  if (recording_) {
    recording_->update();
    traces = recording_->traces();
  }
  signals::VcdOptions options;
  options.vectorsAsBits = bits;
  std::string error;
  if (!signals::WriteVcd(file, traces, tb, &error, options)) {
    err << "korrun: --signals: " << error << "\n";
    return false;
  }
  std::size_t changes = 0;
  for (const auto& t : traces) changes += t.changes.size();
  out << "signals: " << traces.size() << " (" << changes << " changes) written to " << file << "\n";
  // The dump is still written and counts as success; this only warns that the earliest changes are
  // missing.
  if (recording_ && recording_->lostSome())
    err << "korrun: --signals: the oldest changes were dropped to keep the recording within its memory\n";
  return true;
}

signals::Timebase KorrunTimebase(const ProjectSettings* project, const std::string& family) {
  signals::Timebase tb;
  // Without a project or a positive clock value, the Timebase keeps its default clock.
  if (project && project->clockValue > 0) tb.clockKHz = static_cast<std::uint32_t>(project->clockValue);
  tb.clocksPerCycle = signals::ClocksPerCycle(family == "KOR4");
  return tb;
}

}  // namespace tarvik
