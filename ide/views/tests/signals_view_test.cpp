// The Signals window's model: pixel columns against a walk over every change,
// zoom and pan limits, following a growing recording, cursors and their
// readout, the edge under the mouse, the time axis and the saved view.
#include "ide/views/signals_view.h"

#include <gtest/gtest.h>

#include <random>

namespace tarvik {
namespace {

using signals::Change;
using signals::kDebuggerWrite;
using signals::Timebase;
using signals::Trace;
using Cursor = SignalsView::Cursor;

Trace MakeTrace(const std::string& text, int width, std::vector<Change> changes) {
  Trace t;
  t.text = text;
  t.device = "dev";
  t.width = width;
  t.changes = std::move(changes);
  return t;
}

// 10 MHz, one clock per cycle: 100 ns a cycle.
const Timebase kTb100ns{10000, 1};

struct ColumnCase {
  int col;
  SignalColumn::Kind kind;
  std::uint32_t lo, hi, value;
};

TEST(SignalsViewColumns, BitAndBusColumnsShowEdgesAndBursts) {
  SignalsView v;
  v.setTraces({MakeTrace("P0.3", 1, {{0, 0}, {10, 1, 0x100}, {12, 0}, {13, 1}, {30, 0}}),
               MakeTrace("PORT", 8, {{0, 0x00}, {5, 0x3F}, {6, 0x40}, {7, 0x41}, {20, 0x7F}})},
              kTb100ns, 39);
  v.setWidth(10);
  v.setRange(0, 40);  // 4 cycles a column
  ASSERT_EQ(v.t0(), 0u);
  ASSERT_EQ(v.t1(), 40u);
  using K = SignalColumn;
  const ColumnCase bit[] = {
      {0, K::kSteady, 0, 0, 0},   // the first change starts the recording: no edge
      {1, K::kSteady, 0, 0, 0},
      {2, K::kEdge, 0, 1, 1},     // 10
      {3, K::kSeveral, 0, 1, 1},  // 12 and 13: both levels inside one column
      {4, K::kSteady, 1, 1, 1},
      {7, K::kEdge, 0, 1, 0},     // 30
      {9, K::kSteady, 0, 0, 0},   // 36..39, up to the end
  };
  const auto bc = v.columns(0);
  for (const auto& c : bit) {
    SCOPED_TRACE(c.col);
    EXPECT_EQ(bc[c.col].kind, c.kind);
    EXPECT_EQ(bc[c.col].lo, c.lo);
    EXPECT_EQ(bc[c.col].hi, c.hi);
    EXPECT_EQ(bc[c.col].value, c.value);
  }
  const auto bus = v.columns(1);
  EXPECT_EQ(bus[0].kind, K::kSteady);
  EXPECT_EQ(bus[1].kind, K::kSeveral);  // 5, 6, 7
  EXPECT_EQ(bus[1].value, 0x41u);
  EXPECT_EQ(bus[5].kind, K::kEdge);  // 20
  EXPECT_EQ(bus[5].value, 0x7Fu);
  const auto runs = SignalsView::runs(bus);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].x0, 0);
  EXPECT_EQ(runs[0].x1, 1);
  EXPECT_EQ(runs[1].x0, 2);
  EXPECT_EQ(runs[1].x1, 5);
  EXPECT_EQ(runs[1].value, 0x41u);
  EXPECT_EQ(runs[2].x0, 6);
  EXPECT_EQ(runs[2].x1, 10);
  EXPECT_EQ(runs[2].value, 0x7Fu);
}

TEST(SignalsViewColumns, NothingBeforeTheRecordingOrAfterItsEnd) {
  SignalsView v;
  v.setTraces({MakeTrace("b", 1, {{100, 1}, {104, 0}}), MakeTrace("late", 1, {{108, 0}, {112, 1}})},
              kTb100ns, 120);
  v.setWidth(40);
  v.setRange(100, 128);  // up to the end and its margin; 7 columns of 4 cycles below
  const auto late = v.columns(1, 7);
  EXPECT_EQ(late[0].kind, SignalColumn::kEmpty);  // 100..103: not recording yet
  EXPECT_EQ(late[1].kind, SignalColumn::kEmpty);
  EXPECT_EQ(late[2].kind, SignalColumn::kSteady);
  EXPECT_EQ(late[3].kind, SignalColumn::kEdge);
  EXPECT_EQ(late[5].kind, SignalColumn::kSteady);  // 120: the end
  EXPECT_EQ(late[6].kind, SignalColumn::kEmpty);   // 124..127: after the end
}

// Every column against a walk over all changes, zoomed out (many changes per
// column) and zoomed in (several columns per cycle).
TEST(SignalsViewColumns, MatchAWalkOverEveryChange) {
  std::mt19937 rng(7);
  for (int round = 0; round < 30; ++round) {
    std::vector<Change> ch;
    std::uint64_t c = rng() % 50;
    const int n = 1 + static_cast<int>(rng() % 400);
    std::uint32_t val = 0;
    for (int i = 0; i < n; ++i) {
      ch.push_back({c, val, 0});
      c += 1 + rng() % 9;
      val = (val + 1 + rng() % 3) & 0xFF;
    }
    const bool bit = round % 2 == 0;
    if (bit)
      for (std::size_t i = 0; i < ch.size(); ++i) ch[i].value = i % 2;
    SignalsView v;
    v.setTraces({MakeTrace("t", bit ? 1 : 8, ch)}, kTb100ns, c);
    const int w = 50 + static_cast<int>(rng() % 300);
    v.setWidth(w);
    const std::uint64_t s = round < 10 ? 8 + rng() % 40 : 30 + rng() % (c + 30);
    const std::uint64_t t0 = rng() % (c + 1);
    v.setRange(t0, t0 + s);
    SCOPED_TRACE(::testing::Message() << "round " << round << " t0 " << v.t0() << " t1 " << v.t1() << " w " << w);
    const auto cols = v.columns(0);
    // The column of a cycle: floor((cycle - t0) * w / span), -1 before t0.
    auto colOf = [&](std::uint64_t k) -> long long {
      return k < v.t0() ? -1 : static_cast<long long>((k - v.t0()) * w / v.span());
    };
    for (int x = 0; x < w; ++x) {
      int inside = 0;
      std::uint32_t last = 0;
      for (std::size_t i = 0; i < ch.size(); ++i) {
        const long long k = colOf(ch[i].cycle);
        if (k <= x) last = ch[i].value;
        if (k == x && i > 0) ++inside;
      }
      const bool recorded = colOf(ch[0].cycle) <= x && c >= v.t0() && colOf(c) >= x;
      SignalColumn::Kind kind = !recorded ? SignalColumn::kEmpty
                                : inside == 0 ? SignalColumn::kSteady
                                : inside == 1 ? SignalColumn::kEdge
                                              : SignalColumn::kSeveral;
      ASSERT_EQ(cols[x].kind, kind) << "column " << x;
      if (kind == SignalColumn::kEmpty) continue;
      ASSERT_EQ(cols[x].value, last) << "column " << x;
      if (bit && kind != SignalColumn::kSteady) {
        EXPECT_EQ(cols[x].lo, 0u);
        EXPECT_EQ(cols[x].hi, 1u);
      }
    }
  }
}

TEST(SignalsViewRange, ZoomAndPanStayWithinTheRecording) {
  SignalsView v;
  v.setTraces({MakeTrace("b", 1, {{0, 0}, {500, 1}, {1000, 0}})}, kTb100ns);
  v.setWidth(100);
  EXPECT_EQ(v.t0(), 0u);
  EXPECT_EQ(v.t1(), 1050u);  // fit all: the end and a twentieth more
  // The cycle under the anchor stays under it.
  v.zoomIn(25);
  EXPECT_EQ(v.span(), 525u);
  EXPECT_NEAR(static_cast<double>(v.xToCycle(25)), 262.5, 1.0);
  for (int i = 0; i < 20; ++i) v.zoomIn(50);
  EXPECT_EQ(v.span(), SignalsView::kMinSpan);
  for (int i = 0; i < 20; ++i) v.zoomOut(50);
  EXPECT_EQ(v.t0(), 0u);
  EXPECT_EQ(v.t1(), 1050u);

  struct PanCase {
    const char* name;
    double fraction;
    std::uint64_t t0, t1;
  };
  const PanCase pans[] = {
      {"back past the start", -3.0, 0, 100},
      {"a quarter on", 0.25, 25, 125},
      {"past the end", 40.0, 950, 1050},
  };
  v.setRange(0, 100);
  for (const auto& p : pans) {
    SCOPED_TRACE(p.name);
    v.panFraction(p.fraction);
    EXPECT_EQ(v.t0(), p.t0);
    EXPECT_EQ(v.t1(), p.t1);
  }
  v.home();
  EXPECT_EQ(v.t0(), 0u);
  EXPECT_EQ(v.span(), 100u);
  v.goEnd();
  EXPECT_EQ(v.t1(), 1050u);
  EXPECT_EQ(v.span(), 100u);
}

TEST(SignalsViewRange, FollowsTheEndUntilTheUserLooksElsewhere) {
  SignalsView v;
  v.setWidth(100);
  auto grow = [&](std::uint64_t end) { v.setTraces({MakeTrace("b", 1, {{0, 0}, {10, 1}})}, kTb100ns, end); };
  grow(1000);
  grow(2000);
  EXPECT_TRUE(v.following());
  EXPECT_EQ(v.t0(), 0u);  // the whole recording was shown: it still is
  EXPECT_EQ(v.t1(), 2100u);

  v.zoomIn(99);  // the end stays in sight
  EXPECT_TRUE(v.following());
  const std::uint64_t s = v.span();
  grow(3000);
  EXPECT_EQ(v.span(), s);
  EXPECT_EQ(v.t1(), 3150u);  // slid along with the end

  v.zoomIn(0);  // the end out of sight: the view stays put
  EXPECT_FALSE(v.following());
  const std::uint64_t t0 = v.t0(), t1 = v.t1();
  grow(4000);
  EXPECT_EQ(v.t0(), t0);
  EXPECT_EQ(v.t1(), t1);

  v.goEnd();
  EXPECT_TRUE(v.following());
  grow(5000);
  EXPECT_EQ(v.t1(), 5250u);
}

TEST(SignalsViewText, TimesFrequenciesAndValues) {
  struct {
    std::uint64_t ps;
    const char* text;
  } times[] = {
      {0, "0.000 ns"},           {100, "0.100 ns"},           {1200000, "1.200 us"},
      {999999600, "1.000 ms"},   {1500000000000, "1.500 s"},  {3600000000000000, "3600.000 s"},
  };
  for (const auto& t : times) EXPECT_EQ(SignalTimeText(t.ps), t.text) << t.ps;
  struct {
    std::uint64_t periodPs;
    const char* text;
  } freqs[] = {
      {12000000, "83.333 kHz"}, {1000000, "1.000 MHz"}, {1000, "1.000 GHz"},
      {2000000000000, "0.500 Hz"}, {0, ""},
  };
  for (const auto& f : freqs) EXPECT_EQ(SignalFrequencyText(f.periodPs), f.text) << f.periodPs;
  struct {
    std::uint32_t value;
    int width;
    const char* text;
  } values[] = {{0x3F, 8, "3F"}, {5, 4, "5"}, {0x0234, 16, "0234"}, {1, 1, "1"}, {0x1FF, 8, "FF"}};
  for (const auto& c : values) EXPECT_EQ(SignalValueText(c.value, c.width), c.text);
}

TEST(SignalsViewCursors, ReadoutInTheTargetsTime) {
  struct Case {
    Timebase tb;
    std::optional<std::uint64_t> a, b;
    const char* text;
  } cases[] = {
      {kTb100ns, 12, 132, "A: 1.200 us  B: 13.200 us  B-A: 12.000 us (120 cycles, 83.333 kHz)"},
      {{4000, 4}, 1, 3, "A: 1.000 us  B: 3.000 us  B-A: 2.000 us (2 cycles, 500.000 kHz)"},
      {kTb100ns, 132, 12, "A: 13.200 us  B: 1.200 us  B-A: -12.000 us (-120 cycles, 83.333 kHz)"},
      {kTb100ns, 7, 7, "A: 700.000 ns  B: 700.000 ns  B-A: 0.000 ns (0 cycles)"},
      {kTb100ns, 12, std::nullopt, "A: 1.200 us"},
      {kTb100ns, std::nullopt, 12, "B: 1.200 us"},
      {kTb100ns, std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SignalsView v;
    v.setTraces({MakeTrace("b", 1, {{0, 0}})}, c.tb, 200);
    v.setCursor(Cursor::A, c.a);
    v.setCursor(Cursor::B, c.b);
    EXPECT_EQ(v.cursorText(), c.text);
  }
}

class SignalsViewEdges : public ::testing::Test {
 protected:
  void SetUp() override {
    // One pixel a cycle over 0..999.
    v.setTraces({MakeTrace("P0.3", 1, {{50, 0, 0x0010}, {100, 1, 0x0123}, {300, 0, kDebuggerWrite}}),
                 MakeTrace("PORT", 8, {{0, 0}, {105, 0x3F, 0x1234}})},
                kTb100ns, 990);
    v.setWidth(1000);
    v.setRange(0, 1000);
    ASSERT_EQ(v.span(), 1000u);
  }
  SignalsView v;
};

TEST_F(SignalsViewEdges, CursorsSnapToTheNearestEdgeNearby) {
  struct Case {
    double px;
    int row;
    std::uint64_t cycle;
  } cases[] = {
      {103, 0, 100},  // the bit's edge, 3 pixels away
      {104, -1, 105}, // any row: the bus's edge is nearer
      {104, 1, 105},
      {110, 0, 110},  // no edge within reach: where the mouse is
      {52, 0, 52},    // the recording's first value is not an edge
      {298, 0, 300},
  };
  for (const auto& c : cases) {
    v.setCursorAt(Cursor::A, c.px, c.row);
    EXPECT_EQ(v.cursor(Cursor::A), c.cycle) << c.px << " row " << c.row;
  }
  v.setCursorAt(Cursor::B, 400);
  EXPECT_EQ(v.cursor(Cursor::B), 400u);
  // The names show the values at cursor A (now at 300).
  EXPECT_EQ(v.nameText(0), "P0.3 = 0");
  EXPECT_EQ(v.nameText(1), "PORT = 3F");
  v.setCursor(Cursor::A, 20);  // before the bit's recording began
  EXPECT_EQ(v.nameText(0), "P0.3");
  EXPECT_EQ(v.nameText(1), "PORT = 00");
  v.setCursor(Cursor::A, std::nullopt);
  EXPECT_EQ(v.nameText(1), "PORT");
}

TEST_F(SignalsViewEdges, DoubleClickFindsTheProgramAddressOfTheEdge) {
  struct Case {
    int row;
    double px;
    std::optional<std::uint32_t> pc;
  } cases[] = {
      {0, 100, 0x0123}, {0, 97, 0x0123}, {0, 104, 0x0123},
      {0, 106, std::nullopt},  // too far
      {0, 300, std::nullopt},  // written by the debugger: no source line
      {0, 50, std::nullopt},   // the recording's first value
      {1, 103, 0x1234},
      {2, 100, std::nullopt},  // no such row
  };
  for (const auto& c : cases) EXPECT_EQ(v.pcAt(c.row, c.px), c.pc) << "row " << c.row << " px " << c.px;
}

TEST(SignalsViewAxis, TicksAtRoundTimes) {
  struct Case {
    Timebase tb;
    std::uint64_t t0, t1;
    int spacing;
    std::vector<std::pair<double, std::string>> ticks;
  } cases[] = {
      {kTb100ns, 0, 50, 150, {{0, "0 us"}, {200, "1 us"}, {400, "2 us"}, {600, "3 us"}, {800, "4 us"}}},
      {kTb100ns, 12, 62, 150, {{160, "2 us"}, {360, "3 us"}, {560, "4 us"}, {760, "5 us"}, {960, "6 us"}}},
      {kTb100ns, 10, 20, 200, {{0, "1.0 us"}, {200, "1.2 us"}, {400, "1.4 us"}}},
      {{1000000, 1}, 0, 8, 200, {{0, "0 ns"}, {250, "2 ns"}, {500, "4 ns"}, {750, "6 ns"}}},
      {{1000000, 1}, 0, 8, 50, {{0, "0.0 ns"}, {62.5, "0.5 ns"}, {125, "1.0 ns"}}},
  };
  for (const auto& c : cases) {
    SignalsView v;
    v.setTraces({MakeTrace("b", 1, {{0, 0}})}, c.tb, 100000);
    v.setWidth(1000);
    v.setRange(c.t0, c.t1);
    const auto ticks = v.ticks(c.spacing);
    ASSERT_GE(ticks.size(), c.ticks.size());
    for (std::size_t i = 0; i < c.ticks.size(); ++i) {
      EXPECT_NEAR(ticks[i].x, c.ticks[i].first, 1e-6);
      EXPECT_EQ(ticks[i].label, c.ticks[i].second);
    }
  }
}

TEST(SignalsViewState, RoundTripAndBadTextIgnored) {
  SignalsView v;
  v.setTraces({MakeTrace("b", 1, {{0, 0}, {10, 1}})}, kTb100ns, 10000);
  v.setRange(100, 600);
  v.setCursor(Cursor::B, 250);
  EXPECT_EQ(v.state(), "100,600,-,250");

  // Restored before the recording comes: the first recording keeps it.
  SignalsView w;
  ASSERT_TRUE(w.setState(v.state()));
  w.setTraces(v.traces(), kTb100ns, 10000);
  EXPECT_EQ(w.t0(), 100u);
  EXPECT_EQ(w.t1(), 600u);
  EXPECT_FALSE(w.cursor(Cursor::A));
  EXPECT_EQ(w.cursor(Cursor::B), 250u);
  EXPECT_FALSE(w.following());

  for (const char* bad : {"", "1,2,3", "5,5,-,-", "9,5,-,-", "a,b,-,-", "1,10,x,-", "1,10,-,-,5",
                          "-1,10,-,-", "1,99999999999999999999999,-,-"}) {
    EXPECT_FALSE(w.setState(bad)) << bad;
    EXPECT_EQ(w.state(), "100,600,-,250") << bad;
  }
}

}  // namespace
}  // namespace tarvik
