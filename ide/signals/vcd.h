// Recorded signals as a Value Change Dump that waveform viewers open: one
// scope per device, one variable per trace, times in picoseconds.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "ide/signals/trace.h"

namespace tarvik::signals {

struct VcdOptions {
  // The $date text; empty: the current time (UTC).
  std::string date;
  // Each bit of a wider trace as a wire of its own ("PORT_0".."PORT_7")
  // instead of one vector: some logic-analyser readers take 1-bit wires only.
  bool vectorsAsBits = false;
};

// `text` as a VCD variable or scope name: '.' separates a hierarchy and
// "[..]" is a bit range there, so "P0.3" -> "P0_3", "[counter]" -> "counter";
// characters other than letters, digits and '_' become '_'; a leading digit
// gets a '_' before it; nothing left -> "_".
std::string VcdSafeName(const std::string& text);

// The identifier code of the n-th variable: "!", "\"", ... "~", then two characters.
std::string VcdIdCode(std::size_t n);

// The dump of `traces` to `out`. The first time is the earliest change of all
// traces and carries every initial value ('x' for a trace that has not
// changed yet); after it only changes, each time written once.
void WriteVcd(std::ostream& out, const std::vector<Trace>& traces, const Timebase& timebase,
              const VcdOptions& options = {});

// The dump to the file `path`, replacing it in one step: written beside it
// under a temporary name, then renamed over it. A target that exists and is
// not a regular file is refused; on failure nothing new is left behind and an
// old file keeps its contents. `error` gets the reason ("cannot write PATH: ...").
bool WriteVcd(const std::string& path, const std::vector<Trace>& traces, const Timebase& timebase,
              std::string* error, const VcdOptions& options = {});

}  // namespace tarvik::signals
