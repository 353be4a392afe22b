/*
 * Checks the measurement code against small hand-built traces. Parsed lines run through Measure
 * and are checked by cycle and by pc, since Make gives each change pc 0x100 plus its cycle.
 * Further tests cover where the search starts on a long trace, the parser's accepted and rejected
 * lines with their exact messages, and the text for cycles, times and frequencies.
 */
#include "ide/signals/measure.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace tarvik::signals {
namespace {

// Splits on whitespace, as a command line reaches ParseMeasure; an empty line gives no tokens.
std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// Each change's pc is 0x100 + its cycle, so the edges' addresses show which change made them.
Trace Make(std::string text, int width, std::vector<std::pair<std::uint64_t, std::uint32_t>> changes) {
  Trace t;
  t.text = std::move(text);
  t.width = width;
  for (auto [cycle, value] : changes) t.changes.push_back({cycle, value, 0x100u + static_cast<std::uint32_t>(cycle)});
  return t;
}

struct Fixture {
  std::map<std::string, Trace> traces;
  Fixture() {
    // A bit: high 10..20, a one-cycle pulse 30..31, then high from 50 on.
    traces["P"] = Make("P", 1, {{0, 0}, {10, 1}, {20, 0}, {30, 1}, {31, 0}, {50, 1}});
    // A byte: a write of the same value at 12 is no edge.
    traces["B"] = Make("B", 8, {{0, 5}, {12, 5}, {15, 6}, {40, 7}});
    // Rises at 30, in the cycle P rises again.
    traces["Q"] = Make("Q", 1, {{0, 0}, {30, 1}});
    // Its only change is the value recording began with.
    traces["R"] = Make("R", 1, {{5, 1}});
  }
  // at() throws for a name with no trace, so every signal in the tables must be P, B, Q or R.
  Measurement run(const MeasureSpec& s, std::uint64_t from) {
    return Measure(s, traces.at(s.what), traces.at(s.what2), from);
  }
};

TEST(Measure, TableOfCases) {
  struct Case {
    const char* line;
    std::uint64_t from;
    // -1 marks a case expected to have no interval.
    std::int64_t fromCycle, toCycle;  // -1: not yet
    const char* notYet;                // NotYetText(.., 100) when not yet
  };
  // "P pulse" from 32 finds P's rise at 50 and no later fall, so a falling edge of P is awaited;
  // from 51, no rise is left at all. "B period" from 16 starts at the change to 7 at 40 and finds
  // no later change. "R rising to P any" fails at the first edge, since R's sole change is index
  // 0. "Q any to R any" finds Q at 30, then waits for R.
  const Case cases[] = {
      {"P pulse", 0, 10, 20, ""},
      {"P pulse", 10, 10, 20, ""},  // an edge at exactly `from` counts
      {"P pulse", 11, 30, 31, ""},  // one cycle long
      {"P pulse", 32, -1, -1, "no falling edge of P within 100 cycles"},  // rose at 50, still high
      {"P pulse", 51, -1, -1, "no rising edge of P within 100 cycles"},
      {"P low-pulse", 0, 20, 30, ""},
      {"P low-pulse", 21, 31, 50, ""},
      {"P period", 0, 10, 30, ""},
      {"P period", 11, 30, 50, ""},
      {"P period", 31, -1, -1, "no rising edge of P within 100 cycles"},
      {"P any to P any", 0, 10, 20, ""},  // the same trace: the next change, not the same one
      {"P rising to P rising", 0, 10, 30, ""},
      {"B pulse", 0, 15, 40, ""},  // a byte: any change to the next change
      {"B period", 16, -1, -1, "no change of B within 100 cycles"},
      {"P rising to B falling", 0, 10, 15, ""},
      {"B any to P falling", 0, 15, 20, ""},
      {"P rising to Q rising", 25, 30, 30, ""},  // another trace: at or after the first edge
      {"P rising to Q any", 51, -1, -1, "no rising edge of P within 100 cycles"},
      {"P falling to Q rising", 31, -1, -1, "no rising edge of Q within 100 cycles"},
      {"R rising to P any", 0, -1, -1, "no rising edge of R within 100 cycles"},
      {"Q any to R any", 0, -1, -1, "no change of R within 100 cycles"},
  };
  Fixture f;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.line) + " from " + std::to_string(c.from));
    MeasureSpec spec;
    std::string error;
    ASSERT_TRUE(ParseMeasure(Words(c.line), &spec, &error)) << error;
    const Measurement m = f.run(spec, c.from);
    if (c.fromCycle < 0) {
      EXPECT_FALSE(m.found());
      EXPECT_EQ(NotYetText(spec, m, 100), c.notYet);
      continue;
    }
    ASSERT_TRUE(m.found()) << NotYetText(spec, m, 100);
    EXPECT_EQ(m.interval->fromCycle, static_cast<std::uint64_t>(c.fromCycle));
    EXPECT_EQ(m.interval->toCycle, static_cast<std::uint64_t>(c.toCycle));
    // The pc checks confirm each end came from the change at that cycle and not from a neighbour.
    EXPECT_EQ(m.interval->fromPc, 0x100u + c.fromCycle);
    EXPECT_EQ(m.interval->toPc, 0x100u + c.toCycle);
  }
}

TEST(Measure, EmptyTraceAndLateStart) {
  const Trace none = Make("N", 1, {});
  EXPECT_FALSE(NextEdge(none, Edge::Any, 0));
  // The first edge found is the first at or after `from`, even with many changes before it.
  Trace many = Make("M", 1, {});
  // Change i sits at cycle 2i with value i & 1, so odd indexes rise and even ones fall.
  for (std::uint64_t c = 0; c < 1000; ++c) many.changes.push_back({c * 2, static_cast<std::uint32_t>(c & 1)});
  // From 1001, the search begins at index 501 (cycle 1002, a rise); the next fall is index 502 at
  // cycle 1004.
  const auto e = NextEdge(many, Edge::Falling, 1001);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->cycle, 1004u);  // 1002 rises
  EXPECT_EQ(e->index, 502u);
}

TEST(MeasureParse, GoodAndBadLines) {
  // Keywords and edge words match in any case and are described back in lowercase, while signal
  // names such as "[counter]" and "LED_PORT" keep their case.
  const std::pair<const char*, const char*> good[] = {
      {"P0.3 pulse", "pulse P0.3"},
      {"P0.3 low-pulse", "low-pulse P0.3"},
      {"[counter] PERIOD", "period [counter]"},
      {"P0.3 rising to P0.4 falling", "P0.3 rising to P0.4 falling"},
      {"P0.3 Any TO LED_PORT any", "P0.3 any to LED_PORT any"},
  };
  for (const auto& [line, described] : good) {
    MeasureSpec spec;
    std::string error;
    ASSERT_TRUE(ParseMeasure(Words(line), &spec, &error)) << line << ": " << error;
    EXPECT_EQ(DescribeMeasure(spec), described);
  }
  // "P0.3 rising P0.4 falling" differs from "P0.3 rising" because a third token exists and is
  // named after ", got". The trailing "now" fails only because no `used` is passed.
  const std::pair<const char*, const char*> bad[] = {
      {"", "expected a signal and what to measure: pulse, low-pulse, period or an edge"},
      {"P0.3", "expected pulse, low-pulse, period or an edge (rising, falling, any) after P0.3"},
      {"P0.3 width", "unknown measurement 'width': expected pulse, low-pulse, period, rising, falling or any"},
      {"P0.3 rising", "expected 'to' after P0.3 rising"},
      {"P0.3 rising P0.4 falling", "expected 'to' after P0.3 rising, got 'P0.4'"},
      {"P0.3 rising to", "expected a signal after 'to'"},
      {"P0.3 rising to P0.4", "expected an edge (rising, falling, any) after P0.4"},
      {"P0.3 rising to P0.4 up", "unknown edge 'up': expected rising, falling or any"},
      {"P0.3 pulse now", "unexpected 'now' after the measurement"},
  };
  for (const auto& [line, message] : bad) {
    MeasureSpec spec;
    std::string error;
    EXPECT_FALSE(ParseMeasure(Words(line), &spec, &error)) << line;
    EXPECT_EQ(error, message) << line;
  }
}

TEST(MeasureText, CyclesTimesAndFrequencies) {
  // The expected results fit a 10000 kHz clock with one clock per cycle for mhz10, 3000 kHz for
  // mhz3, and four clocks per cycle for kor4, so 30 kor4 cycles equal 120 mhz10 cycles.
  const Timebase mhz10{10000, 1}, mhz3{3000, 1}, kor4{10000, 4};
  struct Case {
    std::uint64_t cycles;
    Timebase tb;
    const char* time;
    const char* frequency;
  };
  // For 36000000000 cycles at 10000 kHz, 10000000 Hz over that many periods is under half a
  // thousandth of a Hz, so it prints "0.000 Hz". Its time stays in s, the largest unit: "3600.000
  // s".
  const Case cases[] = {
      {120, mhz10, "120 cycles (12.000 us)", "83.333 kHz"},
      {1, mhz10, "1 cycle (100.000 ns)", "10.000 MHz"},
      {0, mhz10, "0 cycles (0.000 ns)", ""},
      {1, mhz3, "1 cycle (333.333 ns)", "3.000 MHz"},
      {3, mhz3, "3 cycles (1.000 us)", "1.000 MHz"},
      {30, kor4, "30 cycles (12.000 us)", "83.333 kHz"},
      {9999999, mhz10, "9999999 cycles (1.000 s)", "1.000 Hz"},  // 999.9999 ms rounds up a unit
      {10000000, mhz10, "10000000 cycles (1.000 s)", "1.000 Hz"},
      {36000000000, mhz10, "36000000000 cycles (3600.000 s)", "0.000 Hz"},
      {1, Timebase{4000000, 1}, "1 cycle (0.250 ns)", "4.000 GHz"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatCycles(c.cycles, c.tb), c.time);
    EXPECT_EQ(FormatFrequency(c.cycles, c.tb), c.frequency) << c.cycles;
  }
  MeasureSpec period, pulse;
  period.kind = Kind::Period;
  // Interval{100, 220} spans 120 cycles; only the Period spec adds a frequency, and the default
  // Pulse kind does not.
  EXPECT_EQ(FormatInterval(period, Interval{100, 220}, mhz10), "120 cycles (12.000 us, 83.333 kHz)");
  EXPECT_EQ(FormatInterval(pulse, Interval{100, 220}, mhz10), "120 cycles (12.000 us)");
  EXPECT_EQ(MissingEdgeText(Edge::Rising, "P0.3", 1), "no rising edge of P0.3 within 1 cycle");
}

}  // namespace
}  // namespace tarvik::signals
