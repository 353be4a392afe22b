// The "Signals" window without its window: the recorded traces, the visible
// range and how it zooms, pans and follows a running target, what each pixel
// column of a row shows, the two cursors and their readout, the edge under
// the mouse and the time axis. The widget paints what this computes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ide/signals/trace.h"

namespace tarvik {

// The trace model under names that also work after a Qt header, where
// `signals` is a keyword macro.
using SignalTrace = signals::Trace;
using SignalChange = signals::Change;
using SignalTimebase = signals::Timebase;
inline constexpr std::uint32_t kSignalDebuggerWrite = signals::kDebuggerWrite;

// What one pixel column of a row shows.
struct SignalColumn {
  enum Kind : std::uint8_t {
    kEmpty,    // nothing recorded there (before the recording or after its end)
    kSteady,   // one value all through the column
    kEdge,     // exactly one change inside the column
    kSeveral,  // two changes or more inside the column
  };
  Kind kind = kEmpty;
  // The smallest and largest value the column holds: exact for a bit; for a
  // bus, of the values before the column and at its end only.
  std::uint32_t lo = 0;
  std::uint32_t hi = 0;
  std::uint32_t value = 0;  // the value at the column's end
};

// A run of steady columns of one value between two changes: where a bus's
// value text may go.
struct SignalRun {
  int x0 = 0;  // first column
  int x1 = 0;  // one past the last column
  std::uint32_t value = 0;
};

// A tick of the time axis.
struct SignalTick {
  double x = 0;       // pixel, from the waveform area's left edge
  std::string label;  // "500 ns", "1.2 us"
};

// A bus's value: hexadecimal, upper case, one digit per started 4 bits.
std::string SignalValueText(std::uint32_t value, int width);
// Picoseconds with a fitting unit (ns, us, ms, s) and three decimals: "1.200 us".
std::string SignalTimeText(std::uint64_t ps);
// 1 / period with a fitting unit (Hz, kHz, MHz, GHz) and three decimals;
// empty for a period of 0.
std::string SignalFrequencyText(std::uint64_t periodPs);

class SignalsView {
 public:
  static constexpr std::uint64_t kMinSpan = 8;  // cycles visible at the deepest zoom
  static constexpr int kSnapPx = 4;             // a cursor snaps to an edge this near
  static constexpr int kHitPx = 4;              // a double-click finds an edge this near

  enum class Cursor { A, B };

  // The traces and their time base. `endCycle` is the core's cycle count the
  // recording has reached (0: the last change). The first call with a
  // recording fits all unless a layout state was restored; later calls keep
  // the range, or keep the end in sight while following.
  void setTraces(std::vector<signals::Trace> traces, const signals::Timebase& timebase,
                 std::uint64_t endCycle = 0);
  void clear();
  const std::vector<signals::Trace>& traces() const { return traces_; }
  const signals::Timebase& timebase() const { return timebase_; }
  int rows() const { return static_cast<int>(traces_.size()); }

  // The waveform area's width in pixels (at least 1).
  void setWidth(int px);
  int width() const { return width_; }

  // The visible range [t0, t1) in cycles.
  std::uint64_t t0() const { return t0_; }
  std::uint64_t t1() const { return t1_; }
  std::uint64_t span() const { return t1_ - t0_; }
  // Where the recording starts (its earliest change) and ends.
  std::uint64_t start() const { return start_; }
  std::uint64_t end() const { return end_; }
  // Sets the range, kept inside what zoom and pan allow.
  void setRange(std::uint64_t t0, std::uint64_t t1);

  // Navigation by the user. Each decides whether the view follows the end:
  // it does while the end is in sight.
  void zoomIn(double anchorPx);
  void zoomOut(double anchorPx);
  void panPixels(double px);
  void panFraction(double fraction);  // of the visible span; negative goes back
  void fitAll();
  void home();
  void goEnd();
  bool following() const { return following_; }

  // Pixel <-> cycle in the waveform area.
  double cycleToX(std::uint64_t cycle) const;
  std::uint64_t xToCycle(double px) const;  // the nearest cycle start

  // Per pixel column of the waveform area (`widthPx` columns, 0: width()).
  // One binary search per column: cheap however many changes are in view.
  std::vector<SignalColumn> columns(int row, int widthPx = 0) const;
  // The steady runs of a row's columns, for the value texts of a bus.
  static std::vector<SignalRun> runs(const std::vector<SignalColumn>& columns);

  // The change (not the recording's first value) nearest to pixel `px` in
  // `row` within `maxPx` pixel columns, or none.
  std::optional<signals::Change> edgeNear(int row, double px, int maxPx = kHitPx) const;
  // A double-click: the program address that wrote the edge under the mouse;
  // none without an edge, or for a write made by the debugger.
  std::optional<std::uint32_t> pcAt(int row, double px) const;

  // The cursors, in cycles. setCursorAt snaps to the nearest edge within
  // kSnapPx of `px` in `row` (any row when row < 0).
  void setCursorAt(Cursor which, double px, int row = -1);
  void setCursor(Cursor which, std::optional<std::uint64_t> cycle);
  std::optional<std::uint64_t> cursor(Cursor which) const {
    return which == Cursor::A ? cursorA_ : cursorB_;
  }
  // "A: 1.200 us  B: 13.200 us  B-A: 12.000 us (120 cycles, 83.333 kHz)";
  // only the cursors that are set; empty without any.
  std::string cursorText() const;

  // The name column's text of a row: the user's text, and for a bus its
  // value at cursor A when that is set ("LED_PORT = 3F").
  std::string nameText(int row) const;

  // Time axis ticks at round times (1, 2 or 5 x 10^k ps), at least
  // `minSpacingPx` apart.
  std::vector<SignalTick> ticks(int minSpacingPx = 80) const;

  // The view for the desktop settings: "t0,t1,cursorA,cursorB" ("-" for a
  // cursor not set). Text that does not parse is ignored (false).
  std::string state() const;
  bool setState(const std::string& text);

  int selectedRow = -1;

 private:
  std::uint64_t limit() const;  // the largest t1 allowed: the end plus a margin
  void clampRange();
  void navigated();
  std::optional<signals::Change> edgeNearIn(const signals::Trace& t, double px, int maxPx) const;

  std::vector<signals::Trace> traces_;
  signals::Timebase timebase_;
  int width_ = 1000;
  std::uint64_t t0_ = 0;
  std::uint64_t t1_ = kMinSpan;
  std::uint64_t start_ = 0;
  std::uint64_t end_ = 0;
  bool fitted_ = false;      // the range has been set from a recording or a restored state
  bool restored_ = false;    // a state restored before any recording
  bool following_ = true;
  std::optional<std::uint64_t> cursorA_, cursorB_;
};

}  // namespace tarvik
