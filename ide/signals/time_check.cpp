/*
 * Parses a timing check made of a measure form, a comparison, a decimal limit and a unit, and
 * tests a measured cycle count against it without floating point. ParseTimeCheck passes the
 * leading tokens to ParseMeasure, then reads the comparison from kOps, the number through
 * ParseDecimal and the unit through UnitOf. The unit may be attached to the number or be the next
 * token. The limit is kept as whole digits plus a count of decimals, so CheckTime compares whole
 * numbers in 128 bits, and DescribeLimit rebuilds the limit text for messages.
 */
#include "ide/signals/time_check.h"

#include <optional>

namespace tarvik::signals {
namespace {

struct OpWord {
  const char* text;
  CompareOp op;
};
// Each token is matched whole, so "<" and "<=" never clash; "=" is a second spelling of equality.
constexpr OpWord kOps[] = {{"==", CompareOp::Equal},   {"=", CompareOp::Equal},         {"!=", CompareOp::NotEqual},
                           {"<", CompareOp::Less},     {"<=", CompareOp::LessEqual},    {">", CompareOp::Greater},
                           {">=", CompareOp::GreaterEqual}};

struct UnitWord {
  const char* text;
  TimeUnit unit;
};
constexpr UnitWord kUnits[] = {{"cycles", TimeUnit::Cycles}, {"cycle", TimeUnit::Cycles}, {"ns", TimeUnit::Ns},
                               {"us", TimeUnit::Us},         {"\xC2\xB5s", TimeUnit::Us}, {"ms", TimeUnit::Ms},
                               {"s", TimeUnit::S}};

// Picoseconds in one unit (1 for cycles: they are compared as they are).
std::uint64_t UnitScale(TimeUnit u) {
  switch (u) {
    case TimeUnit::Cycles: return 1;
    case TimeUnit::Ns: return 1000;
    case TimeUnit::Us: return 1000000;
    case TimeUnit::Ms: return 1000000000;
    case TimeUnit::S: return 1000000000000ull;
  }
  return 1;
}

const char* UnitName(TimeUnit u) {
  switch (u) {
    case TimeUnit::Cycles: return "cycles";
    case TimeUnit::Ns: return "ns";
    case TimeUnit::Us: return "us";
    case TimeUnit::Ms: return "ms";
    case TimeUnit::S: return "s";
  }
  return "cycles";
}

const char* OpName(CompareOp op) {
  switch (op) {
    case CompareOp::Equal: return "==";
    case CompareOp::NotEqual: return "!=";
    case CompareOp::Less: return "<";
    case CompareOp::LessEqual: return "<=";
    case CompareOp::Greater: return ">";
    case CompareOp::GreaterEqual: return ">=";
  }
  return "==";
}

std::optional<TimeUnit> UnitOf(const std::string& token) {
  std::string w = token;
  for (char& c : w)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // Only ASCII capitals are lowered first, so "US" and "Ns" match; any other byte must match an
  // entry exactly.
  for (const UnitWord& u : kUnits)
    if (w == u.text) return u.unit;
  return std::nullopt;
}

// Digits, maybe a point and more digits; at most 18 digits in all so the
// comparison stays within 128 bits.
bool ParseDecimal(const std::string& s, std::uint64_t* digits, int* decimals) {
  std::uint64_t v = 0;
  int count = 0, after = -1;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '.') {
      // A point is refused at the start, at the end or a second time, so ".5", "12." and "1.2.3"
      // fail, while "12.5" gives 125 with 1 decimal and "007" gives 7 with 0.
      if (after >= 0 || i == 0 || i + 1 == s.size()) return false;
      after = 0;
      continue;
    }
    if (c < '0' || c > '9') return false;
    // Only digits count toward the limit, not the point, so 18 digits and one point are accepted.
    if (++count > 18) return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (after >= 0) ++after;
  }
  if (count == 0) return false;
  *digits = v;
  *decimals = after < 0 ? 0 : after;
  return true;
}

bool IsNumberChar(char c) { return (c >= '0' && c <= '9') || c == '.'; }

}  // namespace

bool ParseTimeCheck(const std::vector<std::string>& tokens, TimeCheck* check, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  // The result is built in c and copied to *check only on success, so a failed parse leaves *check
  // as it was.
  TimeCheck c;
  std::size_t n = 0;
  if (!ParseMeasure(tokens, &c.measure, error, &n)) return false;
  // n comes back as the index just past the measure form, so it points at the comparison.
  if (n >= tokens.size()) return fail("expected a comparison (==, !=, <, <=, >, >=) after the measurement");
  const std::string& opText = tokens[n];
  bool knownOp = false;
  for (const OpWord& o : kOps)
    if (opText == o.text) c.op = o.op, knownOp = true;
  if (!knownOp) return fail("unknown comparison '" + opText + "': expected ==, !=, <, <=, > or >=");
  if (++n >= tokens.size()) return fail("expected a number after '" + opText + "'");

  // "12.5 us" or "12.5us".
  const std::string& valueToken = tokens[n];
  // The leading run of digits and points is the number and the rest is the unit: "12.5us" splits
  // into "12.5" and "us", and "us" alone gives an empty number, which fails below.
  std::size_t split = 0;
  while (split < valueToken.size() && IsNumberChar(valueToken[split])) ++split;
  std::string number = valueToken.substr(0, split), unitText = valueToken.substr(split);
  if (number.empty() || !ParseDecimal(number, &c.digits, &c.decimals)) {
    // Only a token of digits and points alone gets the too-many-digits message; anything else gets
    // the general one.
    if (number.size() > 18 && number.find_first_not_of("0123456789.") == std::string::npos)
      return fail("the number " + number + " has too many digits (at most 18)");
    return fail("expected a number after '" + opText + "', got '" + valueToken + "'");
  }
  c.valueText = number;
  ++n;
  if (unitText.empty()) {
    if (n >= tokens.size()) return fail("expected a unit (cycles, ns, us, ms, s) after " + number);
    // With no unit on the number, the next token must be the unit and is consumed.
    unitText = tokens[n++];
  }
  const auto unit = UnitOf(unitText);
  if (!unit) return fail("unknown unit '" + unitText + "': expected cycles, ns, us, ms or s");
  c.unit = *unit;
  // Tokens left over are an error, so the check must end at its unit.
  if (n < tokens.size())
    return fail("unexpected '" + tokens[n] + "' after " + number + " " + UnitName(c.unit));
  *check = c;
  return true;
}

bool CheckTime(const TimeCheck& check, std::uint64_t cycles, const Timebase& timebase) {
  // measured * 10^decimals against digits * unit, both whole numbers.
  const std::uint64_t measured = check.unit == TimeUnit::Cycles ? cycles : timebase.toPs(cycles);
  // With ">= 12.5 us", digits is 125 and decimals is 1, so right is 125 x 10^6; a measured 12 500
  // 000 ps gives a left of 125 000 000, and the check holds. For cycles the raw count is used with
  // scale 1, so "3.5 cycles" compares 10 x cycles with 35.
  unsigned __int128 left = measured;
  for (int i = 0; i < check.decimals; ++i) left *= 10;
  const unsigned __int128 right = static_cast<unsigned __int128>(check.digits) * UnitScale(check.unit);
  switch (check.op) {
    case CompareOp::Equal: return left == right;
    case CompareOp::NotEqual: return left != right;
    case CompareOp::Less: return left < right;
    case CompareOp::LessEqual: return left <= right;
    case CompareOp::Greater: return left > right;
    case CompareOp::GreaterEqual: return left >= right;
  }
  return false;
}

std::string DescribeLimit(const TimeCheck& check) {
  return std::string(OpName(check.op)) + " " + check.valueText + " " + UnitName(check.unit);
}

}  // namespace tarvik::signals
