// Timing measured on recorded signals: a pulse, a period, or the time from an
// edge of one signal to an edge of another. The session asks again and again
// while the target runs, so "not yet" is an answer of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ide/signals/trace.h"

namespace tarvik::signals {

// On a 1-bit trace rising is 0 -> 1 and falling 1 -> 0. On a wider trace
// every kind means any change of its value.
enum class Edge { Rising, Falling, Any };

enum class Kind {
  Pulse,       // rising edge to the next falling edge
  LowPulse,    // falling edge to the next rising edge
  Period,      // rising edge to the next rising edge
  EdgeToEdge,  // an edge of `what` to an edge of `what2`
};

// A measurement as written: "P0.3 pulse", "P0.3 rising to P0.4 falling".
// For the one-signal kinds `what2` is `what` and the edges are the ones the
// kind names (a pulse: Rising, then Falling), so every kind is an edge to an edge.
struct MeasureSpec {
  std::string what, what2;
  Kind kind = Kind::Pulse;
  Edge edge = Edge::Rising, edge2 = Edge::Falling;
};

// The cycles from the first edge to the second and the addresses of the
// instructions that made them (kDebuggerWrite for the debugger's writes).
struct Interval {
  std::uint64_t fromCycle = 0, toCycle = 0;
  std::uint32_t fromPc = kDebuggerWrite, toPc = kDebuggerWrite;
  std::uint64_t cycles() const { return toCycle - fromCycle; }
};

struct Measurement {
  std::optional<Interval> interval;  // empty: not yet
  // While not yet: the edge still awaited, of `what` (false) or `what2` (true).
  bool awaitsSecondSignal = false;
  Edge awaited = Edge::Rising;
  bool found() const { return interval.has_value(); }
};

// An edge: a change whose value differs from the one before it. The first
// change of a trace (its value when recording began) is no edge.
struct EdgeAt {
  std::size_t index = 0;  // into Trace::changes
  std::uint64_t cycle = 0;
  std::uint32_t pc = kDebuggerWrite;
};

// The first EDGE of `trace` among its changes from index `first` whose cycle
// is at or after `from`.
std::optional<EdgeAt> NextEdge(const Trace& trace, Edge edge, std::uint64_t from, std::size_t first = 0);

// `spec` on the traces of `what` (a) and `what2` (b; pass `a` again for the
// one-signal kinds). The first edge is the first at or after cycle `from` (a
// change at exactly `from` counts; the session passes the cycle its command
// began at, so what the debugger wrote before is left out). The second edge is
// the first at or after the first edge's cycle; on the same trace it must be a
// later change (a pulse is never zero changes long).
Measurement Measure(const MeasureSpec& spec, const Trace& a, const Trace& b, std::uint64_t from);

// The measurement from tokens: "WHAT pulse", "WHAT low-pulse", "WHAT period",
// "WHAT EDGE to WHAT2 EDGE2" (EDGE: rising, falling, any). `used` gets the
// number of tokens it took (2 or 5): the rest are left to the caller;
// without `used` any token after the measurement is an error.
bool ParseMeasure(const std::vector<std::string>& tokens, MeasureSpec* spec, std::string* error,
                  std::size_t* used = nullptr);

// "pulse P0.3", "low-pulse P0.3", "period P0.3", "P0.3 rising to P0.4 falling".
std::string DescribeMeasure(const MeasureSpec& spec);

// "120 cycles (12.000 us)": the cycles and the time in a fitting unit.
std::string FormatCycles(std::uint64_t cycles, const Timebase& timebase);

// A period as a frequency: "83.333 kHz" (Hz, kHz, MHz or GHz); "" for 0 cycles.
std::string FormatFrequency(std::uint64_t cycles, const Timebase& timebase);

// The measured text: FormatCycles, and for a period its frequency as well:
// "120 cycles (12.000 us, 83.333 kHz)".
std::string FormatInterval(const MeasureSpec& spec, const Interval& interval, const Timebase& timebase);

// "no rising edge of P0.3 within 1000 cycles" ("no change of" for Any).
std::string MissingEdgeText(Edge edge, const std::string& what, std::uint64_t withinCycles);

// The missing-edge text for a measurement not yet found.
std::string NotYetText(const MeasureSpec& spec, const Measurement& m, std::uint64_t withinCycles);

}  // namespace tarvik::signals
