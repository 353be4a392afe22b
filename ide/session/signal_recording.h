// The signals a user records on the simulated emulator: what a text such as
// "P0.3", "LED_PORT", "[counter]:16" names, and the traces made from the
// simulator's log of writes as the target runs.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ide/debuginfo/debug_info.h"
#include "ide/link/registers/register_model.h"
#include "ide/session/signal_tap.h"
#include "ide/signals/trace.h"

namespace tarvik {

// Where a signal's value lives and which of its bits it shows.
struct SignalPlace {
  int page = -1;            // a device register's page; -1 a memory cell
  std::uint32_t address = 0;
  int bits = 8;             // bits read at the place (4, 8 or 16)
  int bit = -1;             // one bit of them, or -1 for all
};

// Reads "NAME", "NAME.B", "[NAME]", "[NAME]:16", "[NAME].B", "[30H]": NAME
// a device register or a constant of the program (an address of the register
// file); [..] the memory cell at a symbol's value or a number (KOR8: the
// register file below 100H, data memory above; KOR4: nibble memory, 4 bits,
// ":8" for two nibbles). Nullopt with *error when it names nothing recordable.
std::optional<SignalPlace> ResolveSignal(const std::string& what, const DebugInfo* info, const RegisterModel* device,
                                         bool kor4, std::string* error);

class SignalRecording {
 public:
  SignalRecording(std::shared_ptr<SignalTap> tap, std::string device);

  // Starts recording `what` (from the simulator's next slice on); false with
  // *error. Recording the same text twice keeps one trace.
  bool add(const std::string& what, const DebugInfo* info, const RegisterModel* device, std::string* error);
  // Drops the trace at `index` (the simulator goes on following its cells).
  void remove(std::size_t index);
  // Takes in what the simulator logged since the last call.
  void update();
  const std::vector<signals::Trace>& traces() const { return traces_; }
  // The latest cycle the log has reached (the last write's).
  std::uint64_t lastCycle() const { return lastCycle_; }
  // Changes were lost: the simulator's log moved on before they were read,
  // or the oldest were dropped to keep the traces within kMaxChanges.
  bool lostSome() const { return lost_; }
  static constexpr std::size_t kMaxChanges = std::size_t(1) << 24;  // 16 M changes, 256 MB
  // The core's cycle count now (as of its last slice while it runs).
  std::uint64_t nowCycles() const { return tap_->cycles(); }
  bool empty() const { return traces_.empty(); }

 private:
  struct Source {
    std::vector<TapPart> parts;
    int bit = -1;
  };
  std::uint32_t valueOf(const Source& s) const;
  // Drops the older half of the changes, keeping each trace's value at the cut.
  void dropOldest();
  // The target went back to `cycle`: the changes from there on are forgotten.
  void wentBack(std::uint64_t cycle);

  std::shared_ptr<SignalTap> tap_;
  std::string device_;
  std::vector<signals::Trace> traces_;
  std::vector<Source> sources_;
  std::map<int, std::vector<std::size_t>> byCell_;  // cell -> traces that read it
  std::vector<int> cellValue_;                      // last value of each cell, -1 unknown
  std::size_t readAt_ = 0;
  std::uint32_t generation_ = 0;
  std::uint64_t lastCycle_ = 0;
  std::vector<TapWrite> buf_;
  std::size_t changes_ = 0;  // in all traces
  bool lost_ = false;
};

}  // namespace tarvik
