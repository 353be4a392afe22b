/*
 * Looks up a trace's value at a cycle and converts cycle counts to picoseconds or seconds from a
 * clock rate and clocks per cycle.
 */
#include "ide/signals/trace.h"

#include <algorithm>

namespace tarvik::signals {

std::uint32_t Trace::valueAt(std::uint64_t cycle) const {
  // upper_bound steps past every change at that cycle, so the last write in a cycle wins; changes
  // must be sorted by cycle.
  auto it = std::upper_bound(changes.begin(), changes.end(), cycle,
                             [](std::uint64_t c, const Change& ch) { return c < ch.cycle; });
  return it == changes.begin() ? 0 : std::prev(it)->value;
}

std::uint64_t Timebase::cyclePs() const { return toPs(1); }

std::uint64_t Timebase::toPs(std::uint64_t cycles) const {
  // ps = cycles * clocksPerCycle * 1e9 / kHz, in 128 bits so hours of cycles do not overflow.
  const std::uint32_t khz = clockKHz ? clockKHz : 10000;
  const unsigned __int128 num = static_cast<unsigned __int128>(cycles) * clocksPerCycle * 1000000000u;
  return static_cast<std::uint64_t>((num + khz / 2) / khz);
}

double Timebase::toSeconds(std::uint64_t cycles) const {
  const std::uint32_t khz = clockKHz ? clockKHz : 10000;
  return static_cast<double>(cycles) * clocksPerCycle / (khz * 1000.0);
}

std::uint32_t ClocksPerCycle(bool kor4) { return kor4 ? 4 : 1; }

}  // namespace tarvik::signals
