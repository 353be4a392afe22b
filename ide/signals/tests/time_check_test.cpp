/*
 * Checks ParseTimeCheck and CheckTime through their results. Accepted lines must describe back in
 * a normal form, rejected lines must give exact messages, and parsed limits are compared against
 * cycle counts under several timebases. Each check line is a measurement followed by a comparison,
 * a number and a unit. The expected outcomes require exact comparison, with no rounding on either
 * side.
 */
#include "ide/signals/time_check.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tarvik::signals {
namespace {

// Same whitespace split as the measurement tests use.
std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

TEST(TimeCheckParse, GoodAndBadLines) {
  // The expected descriptions show "=" written back as "==", a unit attached to its number ("3ms")
  // split off, unit case folded ("NS" to "ns"), and "cycle" written as "cycles".
  const std::pair<const char*, const char*> good[] = {
      {"P0.3 pulse >= 12.5 us", "pulse P0.3 >= 12.5 us"},
      {"P0.3 period = 100 cycles", "period P0.3 == 100 cycles"},
      {"P0.3 low-pulse < 3ms", "low-pulse P0.3 < 3 ms"},
      {"P0.3 rising to P0.4 falling != 0.5 NS", "P0.3 rising to P0.4 falling != 0.5 ns"},
      {"P0.3 pulse > 1 s", "pulse P0.3 > 1 s"},
      {"P0.3 pulse <= 1 cycle", "pulse P0.3 <= 1 cycles"},
      {"P0.3 pulse == 2 \xC2\xB5s", "pulse P0.3 == 2 us"},
  };
  for (const auto& [line, described] : good) {
    TimeCheck c;
    std::string error;
    ASSERT_TRUE(ParseTimeCheck(Words(line), &c, &error)) << line << ": " << error;
    EXPECT_EQ(DescribeMeasure(c.measure) + " " + DescribeLimit(c), described);
  }
  // A leading minus, two points and a trailing point are all rejected as not a number. A 20-digit
  // value exceeds the 18-digit limit. The last line shows a missing edge word is reported before
  // any comparison is looked at.
  const std::pair<const char*, const char*> bad[] = {
      {"P0.3 pulse", "expected a comparison (==, !=, <, <=, >, >=) after the measurement"},
      {"P0.3 pulse => 5 us", "unknown comparison '=>': expected ==, !=, <, <=, > or >="},
      {"P0.3 pulse <", "expected a number after '<'"},
      {"P0.3 pulse < fast", "expected a number after '<', got 'fast'"},
      {"P0.3 pulse < -5 us", "expected a number after '<', got '-5'"},
      {"P0.3 pulse < 1.2.3 us", "expected a number after '<', got '1.2.3'"},
      {"P0.3 pulse < 5. us", "expected a number after '<', got '5.'"},
      {"P0.3 pulse < 5", "expected a unit (cycles, ns, us, ms, s) after 5"},
      {"P0.3 pulse < 5 sec", "unknown unit 'sec': expected cycles, ns, us, ms or s"},
      {"P0.3 pulse < 5uss", "unknown unit 'uss': expected cycles, ns, us, ms or s"},
      {"P0.3 pulse < 5 us please", "unexpected 'please' after 5 us"},
      {"P0.3 pulse < 1234567890.1234567890 us", "the number 1234567890.1234567890 has too many digits (at most 18)"},
      {"P0.3 rising to P0.4 < 5 us", "unknown edge '<': expected rising, falling or any"},
  };
  for (const auto& [line, message] : bad) {
    TimeCheck c;
    std::string error;
    EXPECT_FALSE(ParseTimeCheck(Words(line), &c, &error)) << line;
    EXPECT_EQ(error, message) << line;
  }
}

// Limits compared exactly: whole picoseconds for a time, cycles for cycles,
// with the limit's fraction kept (no floating point on either side).
TEST(TimeCheck, ComparesExactly) {
  const Timebase mhz10{10000, 1}, mhz3{3000, 1}, kor4{10000, 4};
  struct Case {
    std::uint64_t cycles;
    Timebase tb;
    const char* limit;  // "OP VALUE UNIT"
    bool holds;
  };
  // One cycle at 3000 kHz must equal 333.333 ns and not exceed it, while three cycles must equal
  // exactly 1 us. 1000000000000 cycles at 10000 kHz are exactly 100000 s, so a limit just below
  // that fails "<".
  const Case cases[] = {
      {120, mhz10, "== 12 us", true},
      {120, mhz10, "== 12.0001 us", false},
      {120, mhz10, "< 12 us", false},
      {120, mhz10, "<= 12 us", true},
      {120, mhz10, "> 11.9999999 us", true},
      {120, mhz10, "== 12000 ns", true},
      {120, mhz10, "!= 0.012 ms", false},
      {3, mhz3, "== 1 us", true},  // 3 cycles of 333333.33 ps are 1 us, not 999999 ps
      {1, mhz3, "== 333.333 ns", true},
      {1, mhz3, "> 333.333 ns", false},
      {1, mhz3, "< 333.3335 ns", true},
      {120, mhz10, "== 120 cycles", true},
      {120, mhz10, "!= 120 cycles", false},
      {120, mhz10, "> 119.5 cycles", true},
      {120, mhz10, "< 120.5 cycles", true},
      {120, mhz10, "< 120 cycles", false},
      {30, kor4, "== 12 us", true},  // four clocks a cycle
      {30, kor4, "== 30 cycles", true},
      {1000000000000ull, mhz10, "== 100000 s", true},
      {1000000000000ull, mhz10, "< 99999.999999999999 s", false},
  };
  for (const Case& c : cases) {
    TimeCheck check;
    std::string error;
    // Every limit is attached to "P pulse", so only the comparison varies; no trace is measured
    // here.
    const std::string line = "P pulse " + std::string(c.limit);
    ASSERT_TRUE(ParseTimeCheck(Words(line), &check, &error)) << line << ": " << error;
    EXPECT_EQ(CheckTime(check, c.cycles, c.tb), c.holds) << c.cycles << " cycles " << c.limit;
  }
}

}  // namespace
}  // namespace tarvik::signals
