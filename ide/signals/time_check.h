// A timing expectation: a measurement, a comparison and a limit, as in
// "P0.3 pulse >= 12.5 us". The limit is kept as the decimal the user wrote and
// compared exactly: in cycles for "cycles", in whole picoseconds for a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ide/signals/measure.h"

namespace tarvik::signals {

enum class CompareOp { Equal, NotEqual, Less, LessEqual, Greater, GreaterEqual };
enum class TimeUnit { Cycles, Ns, Us, Ms, S };

struct TimeCheck {
  MeasureSpec measure;
  CompareOp op = CompareOp::Equal;
  // The limit is digits / 10^decimals units: "12.5" -> 125 and 1.
  std::uint64_t digits = 0;
  int decimals = 0;
  TimeUnit unit = TimeUnit::Cycles;
  std::string valueText;  // as written, for messages
};

// A measure form (see ParseMeasure) followed by OP VALUE UNIT. OP: ==, !=, <,
// <=, >, >= (= is ==); VALUE: a decimal number, maybe with a fraction; UNIT:
// cycles, ns, us, ms or s. The unit may be written on the number ("12.5us").
bool ParseTimeCheck(const std::vector<std::string>& tokens, TimeCheck* check, std::string* error);

// Whether an interval of `cycles` meets the check.
bool CheckTime(const TimeCheck& check, std::uint64_t cycles, const Timebase& timebase);

// The comparison and limit as text: ">= 12.5 us".
std::string DescribeLimit(const TimeCheck& check);

}  // namespace tarvik::signals
