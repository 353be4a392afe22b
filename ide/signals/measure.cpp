/*
 * Parses a written timing measurement into a MeasureSpec, finds its two edges in recorded change
 * lists and turns the result into text. Measure calls NextEdge once for the start edge at or after
 * `from`, then again for the end edge: later in the same change list, or on the second trace at or
 * after the start cycle. When either edge is missing, it records which edge is still awaited so
 * NotYetText can name it. Values are masked to the trace's width before comparing. Times and
 * frequencies are printed with integer arithmetic through Scaled, in thousandths of the largest
 * fitting unit.
 */
#include "ide/signals/measure.h"

#include <algorithm>

namespace tarvik::signals {
namespace {

// Width is clamped to 1..32 before shifting, so the shift never reaches 32; width 8 gives 0xFF,
// and bits above the width are ignored when values are compared.
std::uint32_t MaskOf(const Trace& t) {
  const int width = std::clamp(t.width, 1, 32);
  return width >= 32 ? UINT32_MAX : (1u << width) - 1;
}

// A wider trace has no rising or falling: each kind is any change.
Edge EffectiveEdge(const Trace& t, Edge e) { return t.width > 1 ? Edge::Any : e; }

std::string Lower(const std::string& s) {
  std::string out = s;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Matching is case-insensitive, so "Rising" and "ANY" are accepted; any other word yields nullopt.
std::optional<Edge> EdgeWord(const std::string& token) {
  const std::string w = Lower(token);
  if (w == "rising") return Edge::Rising;
  if (w == "falling") return Edge::Falling;
  if (w == "any") return Edge::Any;
  return std::nullopt;
}

const char* EdgeName(Edge e) {
  switch (e) {
    case Edge::Rising: return "rising";
    case Edge::Falling: return "falling";
    case Edge::Any: return "any";
  }
  // Reached only for a value outside the three enumerators.
  return "any";
}

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

std::string CycleCount(std::uint64_t cycles) {
  return std::to_string(cycles) + (cycles == 1 ? " cycle" : " cycles");
}

// "12.345" from thousandths.
std::string Fixed3(std::uint64_t thousandths) {
  // Pads the remainder to three digits: 12005 gives "12" + "." + "00" + "5", which is "12.005".
  std::string frac = std::to_string(thousandths % 1000);
  return std::to_string(thousandths / 1000) + "." + std::string(3 - frac.size(), '0') + frac;
}

// `num / den` in thousandths of the largest of `units` (ascending, each a
// multiple of 1000 of its base) it reaches, rounded; "12.000 us".
struct Unit {
  const char* name;
  unsigned __int128 size;
};
template <std::size_t N>
std::string Scaled(unsigned __int128 num, unsigned __int128 den, const Unit (&units)[N]) {
  // Picks the largest unit whose size times den does not exceed num; the first unit is kept even
  // below one of it, so 250 ps prints as "0.250 ns".
  std::size_t u = 0;
  while (u + 1 < N && num >= den * units[u + 1].size) ++u;
  for (;; ++u) {
    const unsigned __int128 d = den * units[u].size;
    // Rounds half up in integer arithmetic; 128-bit values keep num * 1000 and den * size from
    // overflowing for 64-bit inputs.
    const unsigned __int128 thousandths = (num * 1000 + d / 2) / d;
    // 999.9996 us shows as 1.000 ms, not 1000.000 us.
    if (thousandths >= 1000000 && u + 1 < N) continue;
    return Fixed3(static_cast<std::uint64_t>(thousandths)) + " " + units[u].name;
  }
}

// Input and unit sizes are both in picoseconds, from ns up to s.
std::string TimeText(std::uint64_t ps) {
  static constexpr Unit kUnits[] = {
      {"ns", 1000}, {"us", 1000000}, {"ms", 1000000000}, {"s", 1000000000000ull}};
  return Scaled(ps, 1, kUnits);
}

}  // namespace

std::optional<EdgeAt> NextEdge(const Trace& trace, Edge edge, std::uint64_t from, std::size_t first) {
  const auto& ch = trace.changes;
  if (first >= ch.size()) return std::nullopt;
  // lower_bound needs the changes sorted by cycle from index `first` on, and finds the first
  // change at or after `from`.
  const auto at = std::lower_bound(ch.begin() + static_cast<std::ptrdiff_t>(first), ch.end(), from,
                                   [](const Change& c, std::uint64_t cycle) { return c.cycle < cycle; });
  const std::uint32_t mask = MaskOf(trace);
  const Edge kind = EffectiveEdge(trace, edge);
  // Each candidate is compared with the change before it, so index 0 is never an edge; when
  // `first` is past 0, the change at first - 1 supplies the previous value.
  for (std::size_t i = std::max<std::size_t>(static_cast<std::size_t>(at - ch.begin()), 1); i < ch.size(); ++i) {
    const std::uint32_t before = ch[i - 1].value & mask, now = ch[i].value & mask;
    if (before == now) continue;
    // With Any, every differing value counts. A rising edge needs the new masked value nonzero,
    // and a falling edge needs it zero. On traces wider than one bit, kind is already Any.
    if (kind == Edge::Any || (kind == Edge::Rising) == (now != 0)) return EdgeAt{i, ch[i].cycle, ch[i].pc};
  }
  return std::nullopt;
}

Measurement Measure(const MeasureSpec& spec, const Trace& a, const Trace& b, std::uint64_t from) {
  Measurement m;
  const auto first = NextEdge(a, spec.edge, from);
  if (!first) {
    // The awaited edge goes through EffectiveEdge, so a byte trace later reads as "no change of".
    m.awaited = EffectiveEdge(a, spec.edge);
    return m;
  }
  // The same trace (the same object or the same name) is searched by index from the change after
  // the first edge, with from 0, so a pulse spans at least two changes. Another trace is searched
  // by cycle from the first edge's cycle, so an edge in the same cycle counts: P rising at 30 to Q
  // rising at 30 gives 0 cycles.
  const bool sameTrace = &a == &b || spec.what == spec.what2;
  const auto second = sameTrace ? NextEdge(b, spec.edge2, 0, first->index + 1)
                                : NextEdge(b, spec.edge2, first->cycle);
  if (!second) {
    // On the same trace, the missing edge belongs to `what`, which equals what2 for the one-signal
    // kinds.
    m.awaitsSecondSignal = !sameTrace;
    m.awaited = EffectiveEdge(b, spec.edge2);
    return m;
  }
  m.interval = Interval{first->cycle, second->cycle, first->pc, second->pc};
  return m;
}

bool ParseMeasure(const std::vector<std::string>& tokens, MeasureSpec* spec, std::string* error,
                  std::size_t* used) {
  // Writes the message only when error is non-null and always returns false; *spec is written only
  // on success.
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (tokens.empty()) return fail("expected a signal and what to measure: pulse, low-pulse, period or an edge");
  const std::string& what = tokens[0];
  if (tokens.size() < 2)
    return fail("expected pulse, low-pulse, period or an edge (rising, falling, any) after " + what);
  MeasureSpec s;
  s.what = s.what2 = what;
  // Keywords are compared lowercased, but signal names are kept as typed; pulse, low-pulse and
  // period are tried before the edge words.
  const std::string word = Lower(tokens[1]);
  std::size_t n = 2;
  if (word == "pulse") {
    s.kind = Kind::Pulse;
    s.edge = Edge::Rising, s.edge2 = Edge::Falling;
  } else if (word == "low-pulse") {
    s.kind = Kind::LowPulse;
    s.edge = Edge::Falling, s.edge2 = Edge::Rising;
  } else if (word == "period") {
    s.kind = Kind::Period;
    s.edge = s.edge2 = Edge::Rising;
  } else if (auto e = EdgeWord(tokens[1])) {
    s.kind = Kind::EdgeToEdge;
    s.edge = *e;
    if (tokens.size() < 3 || Lower(tokens[2]) != "to")
      return fail("expected 'to' after " + what + " " + tokens[1] +
                  (tokens.size() < 3 ? std::string() : ", got " + Quoted(tokens[2])));
    if (tokens.size() < 4) return fail("expected a signal after 'to'");
    s.what2 = tokens[3];
    if (tokens.size() < 5) return fail("expected an edge (rising, falling, any) after " + s.what2);
    auto e2 = EdgeWord(tokens[4]);
    if (!e2) return fail("unknown edge " + Quoted(tokens[4]) + ": expected rising, falling or any");
    s.edge2 = *e2;
    n = 5;
  } else {
    return fail("unknown measurement " + Quoted(tokens[1]) +
                ": expected pulse, low-pulse, period, rising, falling or any");
  }
  // With used, trailing tokens are left unchecked for the caller; without it, any token past n
  // fails, as in "P0.3 pulse now".
  if (used)
    *used = n;
  else if (tokens.size() > n)
    return fail("unexpected " + Quoted(tokens[n]) + " after the measurement");
  *spec = s;
  return true;
}

std::string DescribeMeasure(const MeasureSpec& spec) {
  switch (spec.kind) {
    case Kind::Pulse: return "pulse " + spec.what;
    case Kind::LowPulse: return "low-pulse " + spec.what;
    case Kind::Period: return "period " + spec.what;
    case Kind::EdgeToEdge: break;
  }
  // Edges are written through EdgeName, so "Any" comes back as "any".
  return spec.what + " " + EdgeName(spec.edge) + " to " + spec.what2 + " " + EdgeName(spec.edge2);
}

std::string FormatCycles(std::uint64_t cycles, const Timebase& timebase) {
  return CycleCount(cycles) + " (" + TimeText(timebase.toPs(cycles)) + ")";
}

std::string FormatFrequency(std::uint64_t cycles, const Timebase& timebase) {
  // Zero cycles would divide by zero in Scaled, so this returns an empty string.
  if (cycles == 0) return {};
  static constexpr Unit kUnits[] = {{"Hz", 1}, {"kHz", 1000}, {"MHz", 1000000}, {"GHz", 1000000000}};
  // A zero clock rate falls back to 10000 kHz and zero clocks per cycle to 1. Example: 120 cycles
  // at 10000 kHz is 10000000 Hz over 120 clock periods; that lands in kHz and rounds to 83333
  // thousandths, "83.333 kHz".
  const std::uint32_t khz = timebase.clockKHz ? timebase.clockKHz : 10000;
  const std::uint32_t perCycle = timebase.clocksPerCycle ? timebase.clocksPerCycle : 1;
  // Hz = clock in Hz / clock periods in the period, exactly.
  return Scaled(static_cast<unsigned __int128>(khz) * 1000,
                static_cast<unsigned __int128>(cycles) * perCycle, kUnits);
}

std::string FormatInterval(const MeasureSpec& spec, const Interval& interval, const Timebase& timebase) {
  const std::uint64_t cycles = interval.cycles();
  std::string text = CycleCount(cycles) + " (" + TimeText(timebase.toPs(cycles));
  // The frequency is appended only for a period of nonzero length.
  if (spec.kind == Kind::Period && cycles > 0) text += ", " + FormatFrequency(cycles, timebase);
  return text + ")";
}

std::string MissingEdgeText(Edge edge, const std::string& what, std::uint64_t withinCycles) {
  // Any gives "change", since no direction applies.
  const char* kind = edge == Edge::Rising ? "rising edge" : edge == Edge::Falling ? "falling edge" : "change";
  return std::string("no ") + kind + " of " + what + " within " + CycleCount(withinCycles);
}

std::string NotYetText(const MeasureSpec& spec, const Measurement& m, std::uint64_t withinCycles) {
  return MissingEdgeText(m.awaited, m.awaitsSecondSignal ? spec.what2 : spec.what, withinCycles);
}

}  // namespace tarvik::signals
