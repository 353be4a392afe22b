// The IDE's "Signals" window without its window: the signals a user chose,
// recorded on the simulated emulator during a debug session. It owns the
// session's recording, keeps the chosen texts for the project's desktop
// information (added again when the next session starts) and writes VCD.
// The traces of a session stay visible after it ends, until the next starts.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ide/session/signal_recording.h"
#include "ide/signals/trace.h"
#include "ide/workspace/project.h"

namespace tarvik {

// The signal a watch entry names: a register or an expression by its text,
// a constant by its name (an address of the register file), a variable by
// its memory cell ("[NAME]", "[NAME]:16" for a word).
std::string SignalTextOfWatch(const WatchItem& w);

class SignalsPanel {
 public:
  using TapSource = std::function<std::shared_ptr<SignalTap>()>;
  // `tap` answers the simulator's tap when asked (default: CurrentSignalTap).
  explicit SignalsPanel(TapSource tap = {});

  // The emulator port in use ("SIM" for the simulated emulator).
  void setPort(const std::string& port) { port_ = port; }
  // Signals can be recorded: the program brought a tap and the port is "SIM".
  bool offered() const;
  // Why not (empty when offered).
  std::string whyNot() const;

  // What a session records against.
  struct Session {
    std::string device;
    const DebugInfo* info = nullptr;
    const RegisterModel* registers = nullptr;
    std::uint32_t clockKHz = 0;  // the project's clock; 0: the time base's default
    bool kor4 = false;
  };
  // A debug session started: the log starts afresh and the chosen texts are
  // recorded again; the texts that name nothing now are dropped, their
  // errors returned ("TEXT: why").
  std::vector<std::string> startSession(const Session& s);
  // The session ended: the recording stops, its traces stay in sight.
  void endSession();
  bool recording() const { return recording_ != nullptr; }

  // Adds a signal; the status line to show: "" when it was added, else why not.
  std::string add(const std::string& text);
  // Removes the trace (and its text) at `index`.
  void remove(std::size_t index);
  // Takes in what the simulator logged since the last call (GUI thread).
  void update();

  const std::vector<signals::Trace>& traces() const;
  // How far the recording has got (after a session: how far it got; 0
  // without one: the last change).
  std::uint64_t nowCycles() const;
  bool lostSome() const { return recording_ && recording_->lostSome(); }
  const signals::Timebase& timebase() const { return timebase_; }

  // Writes the traces as VCD; false with *error.
  bool exportVcd(const std::string& path, std::string* error) const;

  // The chosen texts, in the order of the traces (saved with the project).
  const std::vector<std::string>& texts() const { return texts_; }
  // The texts a project kept: recorded from the next session start on (or
  // at once, during a session). Drops what is shown.
  void setTexts(std::vector<std::string> texts);

 private:
  TapSource tapSource_;
  std::string port_;
  Session session_;
  std::unique_ptr<SignalRecording> recording_;
  std::vector<signals::Trace> kept_;  // a finished session's traces
  std::uint64_t keptEnd_ = 0;         // and how far it got
  std::vector<std::string> texts_;
  signals::Timebase timebase_;
};

}  // namespace tarvik
