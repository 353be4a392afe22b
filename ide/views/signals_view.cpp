/*
 * Computes what the Signals widget paints from a copy of the recorded traces. The visible cycle
 * range [t0_, t1_) is kept by clampRange between start_ and limit(), which is end_ plus a margin.
 * setTraces recomputes start_ and end_ on each update and uses fitted_, restored_ and following_
 * to choose how the range moves. Each user navigation ends in clampRange and navigated(), which
 * turns following on while end_ is in sight. Per-column summaries, snapped cursors, axis ticks and
 * the text helpers all work from that range.
 */
#include "ide/views/signals_view.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace tarvik {

namespace {

using signals::Change;
using u128 = unsigned __int128;

// Orders a change before `cycle`, so lower_bound finds the first change at or after it; every
// search here assumes each trace's changes are in cycle order.
bool CycleBefore(const Change& ch, std::uint64_t cycle) { return ch.cycle < cycle; }

// A negative `e` gives 1; 10^19 is the largest power of ten that fits in 64 bits.
std::uint64_t Pow10(int e) {
  std::uint64_t v = 1;
  while (e-- > 0) v *= 10;
  return v;
}

// "12", "1.2", "0.05": `value` / 10^unitExp with `decimals` digits, exactly.
std::string Fixed(std::uint64_t value, int unitExp, int decimals) {
  // Integer division keeps it exact: value 50, unitExp 3 and decimals 2 give "0" and a fraction of
  // 50 / 10 = 5, padded to "05".
  const std::uint64_t unit = Pow10(unitExp);
  std::string s = std::to_string(value / unit);
  if (decimals > 0) {
    std::string frac = std::to_string((value % unit) / Pow10(unitExp - decimals));
    s += '.' + std::string(static_cast<std::size_t>(decimals) - frac.size(), '0') + frac;
  }
  return s;
}

bool ParseU64(const std::string& s, std::uint64_t& out) {
  // Digits only, so strtoull sees no sign or blanks; 20 digits can still exceed 2^64-1, which
  // errno (ERANGE) rejects.
  if (s.empty() || s.size() > 20) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  errno = 0;
  char* endp = nullptr;
  const unsigned long long v = std::strtoull(s.c_str(), &endp, 10);
  if (errno || *endp) return false;
  out = v;
  return true;
}

}  // namespace

std::string SignalValueText(std::uint32_t value, int width) {
  // Example: width 10 gives 3 digits and the mask 0x3FF, so 0x7FF reads "3FF"; widths past 32
  // still stop at 8 digits.
  const int digits = std::clamp((width + 3) / 4, 1, 8);
  if (width < 32) value &= (1u << width) - 1;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*X", digits, value);
  return buf;
}

std::string SignalTimeText(std::uint64_t ps) {
  // ns, us, ms, s as 10^3..10^12 ps; the first unit whose rounded value stays
  // below 1000 (so 999.9996 us reads "1.000 ms", not "1000.000 us").
  static const char* const kUnits[] = {"ns", "us", "ms", "s"};
  for (int u = 0; u < 4; ++u) {
    const std::uint64_t milliUnit = Pow10(3 * u);  // ps per thousandth of the unit
    // Rounded to thousandths of the unit in 128 bits, so adding half a step near 2^64 cannot wrap.
    // Example: 1,200,000 ps is 1,200,000 thousandths of a ns, too many, then 1200 thousandths of a
    // us: "1.200 us". Seconds take any size.
    const u128 milli = (static_cast<u128>(ps) + milliUnit / 2) / milliUnit;
    if (milli < 1000000 || u == 3) {
      const auto m = static_cast<std::uint64_t>(milli);
      return Fixed(m, 3, 3) + ' ' + kUnits[u];
    }
  }
  return {};
}

std::string SignalFrequencyText(std::uint64_t periodPs) {
  if (periodPs == 0) return {};
  static const char* const kUnits[] = {"Hz", "kHz", "MHz", "GHz"};
  const double hz = 1e12 / static_cast<double>(periodPs);
  int u = 0;
  while (u < 3 && hz / std::pow(1000.0, u + 1) >= 1.0) ++u;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.3f", hz / std::pow(1000.0, u));
  if (u < 3 && std::strtod(buf, nullptr) >= 1000.0)
    std::snprintf(buf, sizeof buf, "%.3f", hz / std::pow(1000.0, ++u));
  return std::string(buf) + ' ' + kUnits[u];
}

// --- the traces and the range ---

void SignalsView::setTraces(std::vector<signals::Trace> traces, const signals::Timebase& timebase,
                            std::uint64_t endCycle) {
  traces_ = std::move(traces);
  timebase_ = timebase;
  bool any = false;
  std::uint64_t first = 0, last = 0;
  // Only the front and back of each change list are read, as they hold its earliest and latest
  // cycles.
  for (const auto& t : traces_) {
    if (t.changes.empty()) continue;
    first = any ? std::min(first, t.changes.front().cycle) : t.changes.front().cycle;
    last = any ? std::max(last, t.changes.back().cycle) : t.changes.back().cycle;
    any = true;
  }
  start_ = first;
  // A run that went on past its last change still extends the end.
  end_ = std::max(last, endCycle);
  if (end_ < start_) end_ = start_;
  // With no rows the selection becomes -1.
  if (selectedRow >= rows()) selectedRow = rows() - 1;
  if (!any && endCycle == 0) {
    // Nothing recorded yet: a fresh view, fitted once something comes.
    if (!fitted_) {
      t0_ = 0;
      t1_ = kMinSpan;
    }
    return;
  }
  if (!fitted_) {
    fitAll();
    fitted_ = true;
    return;
  }
  if (restored_) {
    // A range from the desktop settings: kept where the recording allows.
    restored_ = false;
    clampRange();
    navigated();
    return;
  }
  if (following_) {
    if (t0_ <= start_) {
      fitAll();  // the whole recording was in sight: it stays so
    } else {
      // Keeps the span and puts t1 at limit(): start 0, end 1000 and span 200 give limit 1050, so
      // the range becomes 850..1050.
      const std::uint64_t s = span();
      t1_ = limit();
      t0_ = t1_ - s;
      clampRange();
    }
    return;
  }
  clampRange();
}

void SignalsView::clear() {
  traces_.clear();
  start_ = end_ = 0;
  t0_ = 0;
  t1_ = kMinSpan;
  fitted_ = restored_ = false;
  following_ = true;
  cursorA_.reset();
  cursorB_.reset();
  selectedRow = -1;
}

void SignalsView::setWidth(int px) { width_ = std::max(1, px); }

std::uint64_t SignalsView::limit() const {
  // The margin is a twentieth of the recording, at least kMinSpan, so limit() - start_ is never
  // below kMinSpan, which clampRange needs as its clamp bounds.
  return end_ + std::max<std::uint64_t>(kMinSpan, (end_ - start_) / 20);
}

void SignalsView::clampRange() {
  const std::uint64_t lim = limit();
  // An empty or inverted range takes kMinSpan; t0 stays no earlier than start_, and a range past
  // limit() slides back with its span: 1000..1200 with limit 1050 becomes 850..1050.
  const std::uint64_t s = std::clamp<std::uint64_t>(t1_ > t0_ ? t1_ - t0_ : kMinSpan, kMinSpan, lim - start_);
  std::uint64_t a = std::max(t0_, start_);
  if (a + s > lim) a = lim - s;
  t0_ = a;
  t1_ = a + s;
}

void SignalsView::navigated() { following_ = end_ < t1_; }

void SignalsView::setRange(std::uint64_t t0, std::uint64_t t1) {
  t0_ = t0;
  t1_ = t1;
  clampRange();
  navigated();
}

void SignalsView::zoomIn(double anchorPx) {
  // The cycle under `anchorPx` stays under it: width 1000, range 0..1000 and anchor 250 give a =
  // 250, span 500 and t0 = 250 - 0.25 * 500 = 125, so the range is 125..625.
  const double a = t0_ + anchorPx * static_cast<double>(span()) / width_;
  const std::uint64_t s = std::max<std::uint64_t>(kMinSpan, span() / 2);
  const double t0 = a - anchorPx / width_ * static_cast<double>(s);
  t0_ = t0 <= 0 ? 0 : static_cast<std::uint64_t>(std::llround(t0));
  t1_ = t0_ + s;
  clampRange();
  navigated();
}

void SignalsView::zoomOut(double anchorPx) {
  const double a = t0_ + anchorPx * static_cast<double>(span()) / width_;
  // The doubled span stops at the whole recording with its margin; the anchor is kept as in
  // zoomIn.
  const std::uint64_t s = std::min<std::uint64_t>(limit() - start_, span() * 2);
  const double t0 = a - anchorPx / width_ * static_cast<double>(s);
  t0_ = t0 <= 0 ? 0 : static_cast<std::uint64_t>(std::llround(t0));
  t1_ = t0_ + s;
  clampRange();
  navigated();
}

void SignalsView::panPixels(double px) {
  const std::uint64_t s = span();
  double delta = px * static_cast<double>(s) / width_;
  if (px != 0 && std::fabs(delta) < 1) delta = px > 0 ? 1 : -1;  // always moves a cycle at least
  const double t0 = static_cast<double>(t0_) + delta;
  // Clamped at 0 before converting, as a pan back from near cycle 0 goes negative.
  t0_ = t0 <= 0 ? 0 : static_cast<std::uint64_t>(std::llround(t0));
  t1_ = t0_ + s;
  clampRange();
  navigated();
}

void SignalsView::panFraction(double fraction) { panPixels(fraction * width_); }

void SignalsView::fitAll() {
  // No clampRange is needed: start_..limit() is already the largest range allowed.
  t0_ = start_;
  t1_ = limit();
  following_ = true;
}

void SignalsView::home() {
  const std::uint64_t s = span();
  t0_ = start_;
  t1_ = start_ + s;
  clampRange();
  navigated();
}

void SignalsView::goEnd() {
  const std::uint64_t s = span();
  t1_ = limit();
  t0_ = t1_ > s ? t1_ - s : 0;
  clampRange();
  // Set outright, since t1 at limit() lies past the end.
  following_ = true;
}

double SignalsView::cycleToX(std::uint64_t cycle) const {
  return (static_cast<double>(cycle) - static_cast<double>(t0_)) * width_ / static_cast<double>(span());
}

// Rounds to the nearest cycle; pixels left of cycle 0 give 0.
std::uint64_t SignalsView::xToCycle(double px) const {
  const double c = static_cast<double>(t0_) + px * static_cast<double>(span()) / width_;
  return c <= 0 ? 0 : static_cast<std::uint64_t>(std::llround(c));
}

// --- what the columns show ---

std::vector<SignalColumn> SignalsView::columns(int row, int widthPx) const {
  const int w = widthPx > 0 ? widthPx : width_;
  // Every column starts as kEmpty; a row out of range or with no changes stays so.
  std::vector<SignalColumn> out(static_cast<std::size_t>(w));
  if (row < 0 || row >= rows()) return out;
  const auto& ch = traces_[static_cast<std::size_t>(row)].changes;
  if (ch.empty()) return out;
  const bool bit = traces_[static_cast<std::size_t>(row)].width == 1;
  // Column c holds the cycles whose start lies in [t0 + c*span/w, t0 + (c+1)*span/w).
  const u128 s = span();
  auto boundary = [&](int c) {
    // Ceiling of c * span / w in 128 bits, the first cycle of column c: span 10 over 4 columns
    // gives 0, 3, 5, 8, 10, so the columns hold cycles 0-2, 3-4, 5-7 and 8-9.
    return t0_ + static_cast<std::uint64_t>((static_cast<u128>(c) * s + static_cast<u128>(w) - 1) / w);
  };
  std::uint64_t b = boundary(0);
  auto it = std::lower_bound(ch.begin(), ch.end(), b, CycleBefore);
  for (int c = 0; c < w; ++c) {
    const std::uint64_t nb = boundary(c + 1);
    // Only the rest of the changes is searched: the columns go left to right.
    const auto next = std::lower_bound(it, ch.end(), nb, CycleBefore);
    // If no change comes before the column's end, the recording has not started there; a column
    // starting past end_ lies after it. Both stay kEmpty.
    if (next != ch.begin() && b <= end_) {
      SignalColumn& col = out[static_cast<std::size_t>(c)];
      // n counts the changes inside [b, nb).
      std::size_t n = static_cast<std::size_t>(next - it);
      std::uint32_t before;
      if (it == ch.begin()) {
        before = ch.front().value;  // the recording starts here: not an edge
        --n;
      } else {
        before = std::prev(it)->value;
      }
      col.value = std::prev(next)->value;
      col.lo = std::min(before, col.value);
      col.hi = std::max(before, col.value);
      if (n == 0) {
        col.kind = SignalColumn::kSteady;
      } else if (n == 1) {
        col.kind = SignalColumn::kEdge;
      } else {
        col.kind = SignalColumn::kSeveral;
        // A bit with two or more changes in the column has held both 0 and 1 there.
        if (bit) {
          col.lo = 0;
          col.hi = 1;
        }
      }
    }
    it = next;
    b = nb;
  }
  return out;
}

std::vector<SignalRun> SignalsView::runs(const std::vector<SignalColumn>& columns) {
  // Gathers maximal stretches of steady columns of one value; edge, several and empty columns end
  // a run. Kinds S3 S3 E S3 give {0, 2, 3} and {3, 4, 3}.
  std::vector<SignalRun> out;
  const int w = static_cast<int>(columns.size());
  for (int x = 0; x < w;) {
    const SignalColumn& c = columns[static_cast<std::size_t>(x)];
    if (c.kind != SignalColumn::kSteady) {
      ++x;
      continue;
    }
    int e = x + 1;
    while (e < w && columns[static_cast<std::size_t>(e)].kind == SignalColumn::kSteady &&
           columns[static_cast<std::size_t>(e)].value == c.value)
      ++e;
    out.push_back({x, e, c.value});
    x = e;
  }
  return out;
}

// --- edges and cursors ---

std::optional<signals::Change> SignalsView::edgeNearIn(const signals::Trace& t, double px, int maxPx) const {
  const auto& ch = t.changes;
  // The first change is the recording's start and not an edge, so an edge needs two changes.
  if (ch.size() < 2) return std::nullopt;
  const double col = std::floor(px);
  const double at = static_cast<double>(t0_) + col * static_cast<double>(span()) / width_;
  // c is the first cycle at or after the column's left boundary; the change at or after it and the
  // one before are the nearest on each side.
  const std::uint64_t c = at <= 0 ? 0 : static_cast<std::uint64_t>(std::ceil(at));
  const auto first = ch.begin() + 1;  // the first change is the recording's start
  const auto it = std::lower_bound(first, ch.end(), c, CycleBefore);
  std::optional<signals::Change> best;
  // Distances are in whole pixel columns; starting at maxPx + 0.5 lets a change exactly maxPx
  // columns away count, and the strict < keeps the later change on a tie.
  double bestDist = maxPx + 0.5;
  auto consider = [&](const Change& e) {
    const double d = std::fabs(std::floor(cycleToX(e.cycle)) - col);
    if (d < bestDist) {
      bestDist = d;
      best = e;
    }
  };
  if (it != ch.end()) consider(*it);
  if (it != first) consider(*std::prev(it));
  return best;
}

std::optional<signals::Change> SignalsView::edgeNear(int row, double px, int maxPx) const {
  if (row < 0 || row >= rows()) return std::nullopt;
  return edgeNearIn(traces_[static_cast<std::size_t>(row)], px, maxPx);
}

std::optional<std::uint32_t> SignalsView::pcAt(int row, double px) const {
  const auto e = edgeNear(row, px, kHitPx);
  // kDebuggerWrite marks a change the debugger made, which has no program address.
  if (!e || e->pc == signals::kDebuggerWrite) return std::nullopt;
  return e->pc;
}

void SignalsView::setCursorAt(Cursor which, double px, int row) {
  std::optional<signals::Change> best;
  if (row >= 0 && row < rows()) {
    best = edgeNear(row, px, kSnapPx);
  } else {
    // Across all rows the nearest edge is picked by exact pixel distance; with none within kSnapPx
    // the cursor goes to the cycle under `px`.
    double bestDist = 0;
    for (const auto& t : traces_) {
      const auto e = edgeNearIn(t, px, kSnapPx);
      if (!e) continue;
      const double d = std::fabs(cycleToX(e->cycle) - px);
      if (!best || d < bestDist) {
        best = e;
        bestDist = d;
      }
    }
  }
  setCursor(which, best ? best->cycle : xToCycle(px));
}

void SignalsView::setCursor(Cursor which, std::optional<std::uint64_t> cycle) {
  (which == Cursor::A ? cursorA_ : cursorB_) = cycle;
}

std::string SignalsView::cursorText() const {
  std::string s;
  if (cursorA_) s = "A: " + SignalTimeText(timebase_.toPs(*cursorA_));
  if (cursorB_) s += (s.empty() ? "" : "  ") + std::string("B: ") + SignalTimeText(timebase_.toPs(*cursorB_));
  if (cursorA_ && cursorB_) {
    // The difference is taken as larger minus smaller and the sign goes into the text: A 120 and B
    // 20 give "-" and 100 cycles.
    const bool negative = *cursorB_ < *cursorA_;
    const std::uint64_t d = negative ? *cursorA_ - *cursorB_ : *cursorB_ - *cursorA_;
    const std::uint64_t ps = timebase_.toPs(d);
    const std::string sign = negative ? "-" : "";
    s += "  B-A: " + sign + SignalTimeText(ps) + " (" + sign + std::to_string(d) + " cycles";
    // Left out for 0 cycles, where there is no period.
    if (d) s += ", " + SignalFrequencyText(ps);
    s += ')';
  }
  return s;
}

std::string SignalsView::nameText(int row) const {
  if (row < 0 || row >= rows()) return {};
  const auto& t = traces_[static_cast<std::size_t>(row)];
  // The value shows only once cursor A is at or after the trace's first change.
  if (!cursorA_ || t.changes.empty() || *cursorA_ < t.changes.front().cycle) return t.text;
  return t.text + " = " + SignalValueText(t.valueAt(*cursorA_), t.width);
}

// --- the time axis ---

std::vector<SignalTick> SignalsView::ticks(int minSpacingPx) const {
  std::vector<SignalTick> out;
  // Ticks are placed in picoseconds; `want` is the time that minSpacingPx pixels cover.
  const double psPerCycle = timebase_.toSeconds(1) * 1e12;
  const double spanPs = psPerCycle * static_cast<double>(span());
  if (spanPs <= 0) return out;
  // The smallest 1/2/5 x 10^e ps step at least minSpacingPx apart.
  const double want = std::max(1, minSpacingPx) * spanPs / width_;
  int e = 0;
  std::uint64_t m = 1;
  for (;;) {
    const std::uint64_t p = Pow10(e);
    if (static_cast<double>(p) >= want) { m = 1; break; }
    if (2.0 * p >= want) { m = 2; break; }
    if (5.0 * p >= want) { m = 5; break; }
    // No step up to 5 x 10^18 ps is wide enough: no ticks.
    if (++e > 18) return out;
  }
  const std::uint64_t step = m * Pow10(e);
  // The unit keeps labels short: a step of 0.5 us reads "1.5 us", not "1500 ns".
  const int unitExp = e + 1 >= 12 ? 12 : e + 1 >= 9 ? 9 : e + 1 >= 6 ? 6 : 3;
  const char* unit = unitExp == 12 ? "s" : unitExp == 9 ? "ms" : unitExp == 6 ? "us" : "ns";
  const int decimals = std::max(0, unitExp - e);
  const double t0ps = psPerCycle * static_cast<double>(t0_);
  // The first multiple of the step at or after t0; the x >= 0 test skips a tick that floating
  // point puts just left of the area.
  const auto firstTick = static_cast<std::uint64_t>(std::ceil(t0ps / static_cast<double>(step)));
  for (std::uint64_t k = firstTick;; ++k) {
    const std::uint64_t t = k * step;
    const double x = (static_cast<double>(t) - t0ps) * width_ / spanPs;
    if (x >= width_) break;
    if (x >= 0) out.push_back({x, Fixed(t, unitExp, decimals) + ' ' + unit});
  }
  return out;
}

// --- desktop state ---

std::string SignalsView::state() const {
  auto cur = [](const std::optional<std::uint64_t>& c) { return c ? std::to_string(*c) : std::string("-"); };
  return std::to_string(t0_) + ',' + std::to_string(t1_) + ',' + cur(cursorA_) + ',' + cur(cursorB_);
}

bool SignalsView::setState(const std::string& text) {
  std::vector<std::string> f;
  std::stringstream ss(text);
  for (std::string item; std::getline(ss, item, ',');) f.push_back(item);
  // Needs exactly four fields, t1 above t0, and each cursor a number or "-", as in
  // "100,300,-,250"; on any failure nothing changes.
  if (f.size() != 4) return false;
  std::uint64_t t0 = 0, t1 = 0;
  if (!ParseU64(f[0], t0) || !ParseU64(f[1], t1) || t1 <= t0) return false;
  std::optional<std::uint64_t> cur[2];
  for (int i = 0; i < 2; ++i) {
    const std::string& c = f[static_cast<std::size_t>(2 + i)];
    if (c == "-") continue;
    std::uint64_t v = 0;
    if (!ParseU64(c, v)) return false;
    cur[i] = v;
  }
  t0_ = t0;
  t1_ = t1;
  cursorA_ = cur[0];
  cursorB_ = cur[1];
  // fitted_ stops the next setTraces from fitting over the restored range.
  fitted_ = true;
  if (!traces_.empty()) {
    clampRange();
    navigated();
  } else {
    restored_ = true;  // kept as it is until a recording says what fits
  }
  return true;
}

}  // namespace tarvik
