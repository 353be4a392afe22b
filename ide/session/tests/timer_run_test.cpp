// The timer run against a scripted emulator: the measurement exchange, the
// statistics and rows of the window's model, its buttons, the Timer Run
// command, and the step-count and timer setting dialogs.
#include <algorithm>

#include "ide/link/tests/link_fixture.h"
#include "ide/session/debugger.h"
#include "ide/session/testing/scripted_host.h"

namespace tarvik::test {
namespace {

constexpr std::uint32_t kPc = 0x1234;

bool isMeasurement(const Bytes& f) { return f.size() == 7 && f[4] == 0x05 && f[5] == 0x05; }

// The four replies of one measurement: counter words (w1, w2) at the stop and
// (w3, w4) at the trigger, each in bytes 2 and 3 of its 7-byte reply.
std::vector<Bytes> replies(std::uint16_t w1, std::uint16_t w2, std::uint16_t w3, std::uint16_t w4) {
  std::vector<Bytes> r;
  for (std::uint16_t w : {w1, w2, w3, w4})
    r.push_back(ScriptedPeer::replyFrame(static_cast<std::uint8_t>(w >> 8),
                                         static_cast<std::uint8_t>(w), 0x05, {0x05}));
  return r;
}
std::vector<Bytes> repliesFor(std::uint32_t value) {
  const std::uint32_t start = 0x0001FFF0;  // the stop words carry into the high word
  const std::uint32_t stop = start + value;
  return replies(static_cast<std::uint16_t>(stop), static_cast<std::uint16_t>(stop >> 16),
                 static_cast<std::uint16_t>(start), static_cast<std::uint16_t>(start >> 16));
}

class TimerRunTest : public LinkTest {
 protected:
  void SetUp() override {
    host.session = &session;
    session.debugActive = true;
    session.set(DebugState::Halted);
    debugger = std::make_unique<Debugger>(session, link, info, host);
    debugger->project = &project;
    project.clockValue = 8000;
  }
  void TearDown() override {
    debugger.reset();
    LinkTest::TearDown();
  }

  // Measurement requests are answered from `values` in turn (nullopt: no
  // answer at all, not even the acknowledgement); once the list is used up
  // with an acknowledgement only.
  void answerMeasurements(std::vector<std::optional<std::uint32_t>> values) {
    values_ = std::move(values);
    measurements_ = 0;
    override_ = [this](const Bytes& f) -> std::optional<Response> {
      if (!isMeasurement(f)) return std::nullopt;
      Response r;
      const std::size_t i = measurements_++;
      if (i >= values_.size()) return r;
      if (!values_[i]) {
        r.defaultAck = false;
        return r;
      }
      r.chunks = repliesFor(*values_[i]);
      return r;
    };
  }
  std::size_t measurementFrames() {
    std::size_t n = 0;
    for (const auto& f : peer->frames()) n += isMeasurement(f);
    return n;
  }
  static std::vector<std::size_t> rowSizes(const TimerRunModel& m) {
    std::vector<std::size_t> s;
    for (const auto& r : m.rows) s.push_back(r.values.size());
    return s;
  }
  static std::vector<std::string> captions(const TimerRunModel& m) {
    std::vector<std::string> s;
    for (const auto& r : m.rows) s.push_back(r.caption);
    return s;
  }
  static bool idleButtons(const TimerRunModel& m) {
    return m.oneEnabled && m.multiEnabled && m.stopEnabled && !m.pauseEnabled;
  }

  ScriptedHost host;
  DebugSession session;
  DebugInfo info;
  ProjectSettings project;
  std::unique_ptr<Debugger> debugger;
  std::vector<std::optional<std::uint32_t>> values_;
  std::atomic<std::size_t> measurements_{0};
};

TEST(TimerFormats, ValuesAveragesAndPanels) {
  struct Case {
    std::uint32_t ticks;
    int clock;
    const char* text;
  };
  const std::vector<Case> values = {
      {11, 0, "  1.100000 us"},      {11, 1, "11"},
      {11, 2, "11"},                 {9999, 0, "999.900000 us"},
      {9999, 1, "9999"},             {10000, 1, "  1.000000 ms"},
      {25000, 0, "  2.500000 ms"},   {25000, 1, "  2.500000 ms"},
      {25000, 2, "  2.500000 ms"},   {9999999, 0, "999.999900 ms"},
      {10000000, 2, "  1.000000 s "}, {0xFFFFFFFF, 0, "429.496730 s "},
  };
  for (const auto& c : values)
    EXPECT_EQ(TimerValueText(c.ticks, c.clock), c.text) << c.ticks << " clock " << c.clock;

  struct Avg {
    double a;
    int clock;
    const char* text;
  };
  const std::vector<Avg> averages = {
      {11, 0, "  1.100000 us"},       {11.4, 1, "11"},
      {11.6, 2, "12"},                {25000, 1, "  2.500000 ms "},
      {25000, 0, "  2.500000 ms "},   {20000000, 1, "  2.000000 s "},
  };
  for (const auto& c : averages)
    EXPECT_EQ(TimerAverageText(c.a, c.clock), c.text) << c.a << " clock " << c.clock;

  EXPECT_EQ(TimerSamplingLabel(0), "Time :");
  EXPECT_EQ(TimerSamplingLabel(1), "Instruction :");
  EXPECT_EQ(TimerSamplingLabel(2), "Fetch :");
  EXPECT_EQ(TimerClockText(8000), "  8.000 Mhz");
  EXPECT_EQ(TimerClockText(32768), " 32.768 Mhz");
}

TEST_F(TimerRunTest, MeasurementFrameAndReplies) {
  openSerial();
  struct Case {
    const char* name;
    std::vector<Bytes> replies;
    std::uint32_t value;
  };
  const std::vector<Case> cases = {
      {"the Part's example", replies(0x0010, 0x0001, 0x0005, 0x0001), 11},
      {"a borrow from the high word", replies(0x0002, 0x0003, 0xFFFE, 0x0002), 4},
      {"a counter that wrapped", replies(0x0001, 0x0000, 0xFFFF, 0xFFFF), 2},
  };
  TimerRunModel model(*debugger);
  for (const auto& c : cases) {
    override_ = [&](const Bytes& f) -> std::optional<Response> {
      if (!isMeasurement(f)) return std::nullopt;
      Response r;
      r.chunks = c.replies;
      return r;
    };
    peer->clear();
    link.setCommandActive(true);
    EXPECT_EQ(model.Measure(), std::optional<std::uint32_t>(c.value)) << c.name;
    EXPECT_EQ(model.outstandingReplies, 0) << c.name;
    // Exactly the complete frame 00 01 00 00 05 05 F5 behind the start byte.
    ASSERT_EQ(peer->frames().size(), 1u) << c.name;
    EXPECT_EQ(hex(peer->frames()[0]), "00 01 00 00 05 05 F5") << c.name;
  }
}

TEST_F(TimerRunTest, MeasurementOverUsbTakesTheHandshake) {
  openUsb();
  answerMeasurements({11});
  TimerRunModel model(*debugger);
  link.setCommandActive(true);
  EXPECT_EQ(model.Measure(), std::optional<std::uint32_t>(11));
  ASSERT_EQ(peer->frames().size(), 1u);
  EXPECT_EQ(hex(peer->frames()[0]), "00 01 00 00 05 05 F5");
  EXPECT_EQ(hex(peer->rawBytes()), "");  // the start byte opened the frame, nothing else came
}

TEST_F(TimerRunTest, MeasurementFailures) {
  openSerial();
  TimerRunModel model(*debugger);

  // No acknowledgement: three attempts, then the measurement fails.
  answerMeasurements({std::nullopt, std::nullopt, std::nullopt});
  link.setCommandActive(true);
  EXPECT_EQ(model.Measure(), std::nullopt);
  EXPECT_EQ(measurementFrames(), 3u);
  EXPECT_EQ(model.outstandingReplies, 0);

  // A reply that stays short: the wait lasts until commandActive is cleared
  // (the emulator takes as long as the target does), and then it fails.
  peer->clear();
  override_ = [&](const Bytes& f) -> std::optional<Response> {
    if (!isMeasurement(f)) return std::nullopt;
    Response r;
    r.chunks = replies(1, 2, 3, 4);
    r.chunks.back().resize(5);
    return r;
  };
  const std::int64_t start = waiter.nowMs();
  waiter.onEvents = [&] {
    if (waiter.nowMs() - start > 5000) link.setCommandActive(false);
  };
  link.setCommandActive(true);
  EXPECT_EQ(model.Measure(), std::nullopt);
  EXPECT_EQ(model.outstandingReplies, 1);
  EXPECT_EQ(measurementFrames(), 1u);
  // Nothing but the clearing ended it: no time-out of its own.
  EXPECT_GT(waiter.nowMs() - start, 5000);
  waiter.onEvents = nullptr;
}

TEST_F(TimerRunTest, PauseEndsTheWaitAtOnce) {
  openSerial();
  TimerRunModel model(*debugger);
  answerMeasurements({});  // acknowledged, never answered
  std::int64_t pausedAt = -1;
  waiter.onEvents = [&] {
    if (measurementFrames() == 1 && pausedAt < 0) {
      model.Pause();
      pausedAt = waiter.nowMs();
    }
  };
  link.setCommandActive(true);
  EXPECT_EQ(model.Measure(), std::nullopt);
  ASSERT_GE(pausedAt, 0);
  EXPECT_LT(waiter.nowMs() - pausedAt, 1000);  // not even one reply wait went by
  EXPECT_TRUE(link.commandActive());  // Pause leaves the busy flag to its owner
  waiter.onEvents = nullptr;
}

TEST_F(TimerRunTest, MultiStepRowsAndStatistics) {
  openSerial();
  struct Case {
    const char* name;
    int visibleRows;
    std::vector<std::string> captions;
    std::vector<std::size_t> sizes;
  };
  const std::vector<Case> cases = {
      {"twelve values", 10, {"      0", "      5", "     10"}, {5, 5, 2}},
      {"rows scrolled out of a view of two", 2, {"      5", "     10"}, {5, 2}},
  };
  debugger->run.samplingClock = 0;
  for (const auto& c : cases) {
    // The first measurement is discarded; then 110, 120, ... 220.
    std::vector<std::optional<std::uint32_t>> v;
    for (std::uint32_t i = 0; i < 13; ++i) v.push_back(100 + 10 * i);
    answerMeasurements(v);
    TimerRunModel model(*debugger);
    model.visibleRows = c.visibleRows;
    model.countLimit = 12;
    std::vector<std::string> recorded;
    model.onRecord = [&](std::uint32_t, const std::string& text) { recorded.push_back(text); };
    bool busyDuringRun = false, buttonsDuringRun = false;
    host.onPump = [&] {
      busyDuringRun = link.commandActive();
      buttonsDuringRun = model.pauseEnabled && !model.oneEnabled && !model.multiEnabled &&
                         !model.stopEnabled;
    };
    model.MultiStep();
    host.onPump = nullptr;

    EXPECT_EQ(captions(model), c.captions) << c.name;
    EXPECT_EQ(rowSizes(model), c.sizes) << c.name;
    EXPECT_EQ(model.count, 12u) << c.name;
    EXPECT_EQ(model.countText, "12 ") << c.name;
    EXPECT_EQ(model.maximum, 220u) << c.name;
    EXPECT_EQ(model.maxText, " 22.000000 us") << c.name;
    EXPECT_EQ(model.minimum, 110u) << c.name;
    EXPECT_EQ(model.minText, " 11.000000 us") << c.name;
    EXPECT_EQ(model.avgText, " 16.500000 us") << c.name;
    ASSERT_EQ(recorded.size(), 12u) << c.name;
    EXPECT_EQ(recorded.front(), " 11.000000 us") << c.name;
    EXPECT_EQ(model.rows.back().values.back(), " 22.000000 us") << c.name;
    EXPECT_TRUE(busyDuringRun && buttonsDuringRun) << c.name;
    EXPECT_TRUE(idleButtons(model)) << c.name;
    EXPECT_TRUE(model.stopFlag) << c.name;
    EXPECT_FALSE(link.commandActive()) << c.name;
    EXPECT_TRUE(host.messages().empty()) << c.name;
  }
}

TEST_F(TimerRunTest, MultiStepEndsAfterSixFailuresKeepingItsStatistics) {
  openSerial();
  waiter.realSliceMs = 50;  // many silent acknowledgement waits
  // The discarded one and three values, then no acknowledgement any more.
  std::vector<std::optional<std::uint32_t>> v = {5, 30, 10, 20};
  for (int i = 0; i < 3 * 6; ++i) v.push_back(std::nullopt);
  answerMeasurements(v);
  TimerRunModel model(*debugger);
  debugger->run.samplingClock = 1;
  model.MultiStep();
  EXPECT_EQ(host.messages(), std::vector<std::string>{"Error: Timer run error"});
  EXPECT_EQ(model.count, 3u);
  EXPECT_EQ(model.avgText, "20");
  EXPECT_EQ(model.maxText, "30");
  EXPECT_EQ(model.minText, "10");
  // The discarded one and three values, then six failed measurements of
  // three attempts each.
  EXPECT_EQ(measurementFrames(), 4u + 6u * 3u);
  EXPECT_TRUE(idleButtons(model));
  EXPECT_FALSE(link.commandActive());

  // A failure of the discarded first measurement counts too.
  host.scripted.calls.clear();
  v.assign(3 * 6, std::nullopt);
  answerMeasurements(v);
  model.MultiStep();
  EXPECT_EQ(host.messages(), std::vector<std::string>{"Error: Timer run error"});
  EXPECT_EQ(model.count, 0u);
  EXPECT_TRUE(model.rows.size() == 1 && model.rows[0].values.empty());
}

TEST_F(TimerRunTest, OneStepAccumulatesUntilPause) {
  openSerial();
  debugger->run.samplingClock = 1;
  TimerRunModel model(*debugger);
  // 7 and 9 for the first table; the third request is never answered and
  // Pause interrupts it; then 4 and 6 for a new table.
  answerMeasurements({7, 9});
  model.OneStep();
  model.OneStep();
  EXPECT_EQ(model.count, 2u);
  EXPECT_EQ(rowSizes(model), std::vector<std::size_t>{2});
  EXPECT_EQ(model.avgText, "8");
  EXPECT_TRUE(model.accumulate);

  waiter.onEvents = [&] {
    if (measurementFrames() == 3 && !model.stopFlag) model.Pause();
  };
  model.OneStep();
  waiter.onEvents = nullptr;
  EXPECT_EQ(model.count, 2u);  // nothing recorded
  EXPECT_EQ(rowSizes(model), std::vector<std::size_t>{2});
  EXPECT_EQ(model.countText, "2 ");
  EXPECT_FALSE(model.accumulate);
  EXPECT_TRUE(idleButtons(model));
  EXPECT_TRUE(host.messages().empty());  // an interrupted measurement is no error

  answerMeasurements({4, 6});
  model.OneStep();  // a new table
  EXPECT_EQ(model.count, 1u);
  EXPECT_EQ(model.countText, "1 ");
  EXPECT_EQ(model.maxText, "4");
  model.OneStep();  // adds to it
  EXPECT_EQ(model.count, 2u);
  EXPECT_EQ(captions(model), std::vector<std::string>{"      0"});
  EXPECT_EQ(model.rows[0].values, (std::vector<std::string>{"4", "6"}));
  EXPECT_EQ(model.avgText, "5");

  // A failed One Step says so and keeps the table.
  answerMeasurements({std::nullopt, std::nullopt, std::nullopt});
  model.OneStep();
  EXPECT_EQ(host.messages(), std::vector<std::string>{"Error: Timer run(one step) error..."});
  EXPECT_EQ(model.count, 2u);
  EXPECT_FALSE(link.commandActive());
}

TEST_F(TimerRunTest, FirstValueFillsMaximumAndMinimum) {
  openSerial();
  debugger->run.samplingClock = 1;
  // Neither equal to the maximum's start value nor below the minimum's.
  for (std::uint32_t first : {0u, 3000000000u}) {
    answerMeasurements({first});
    TimerRunModel model(*debugger);
    model.OneStep();
    const std::string text = TimerValueText(first, 1);
    EXPECT_EQ(model.maxText, text) << first;
    EXPECT_EQ(model.minText, text) << first;
    EXPECT_EQ(model.maximum, first);
    EXPECT_EQ(model.minimum, first);
  }
}

TEST_F(TimerRunTest, UsbDrainsTheRepliesOfAPausedMeasurement) {
  openUsb();
  debugger->run.samplingClock = 1;
  // Values 1, 2, 3 (the first discarded); the fourth request is answered
  // late, after Pause has ended its wait.
  answerMeasurements({1, 2, 3});
  std::atomic<bool> paused{false};
  TimerRunModel model(*debugger);
  override_ = [&, inner = override_](const Bytes& f) -> std::optional<Response> {
    if (isMeasurement(f) && measurements_ == 3) {
      ++measurements_;
      while (!paused) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      Response r;
      r.chunks = repliesFor(1000);
      return r;
    }
    return inner(f);
  };
  waiter.onEvents = [&] {
    if (measurementFrames() == 4 && !model.stopFlag) {
      model.Pause();
      paused = true;
    }
  };
  model.MultiStep();
  waiter.onEvents = nullptr;
  EXPECT_EQ(model.count, 2u);
  EXPECT_EQ(model.outstandingReplies, 0);  // the late replies were read away

  // The next measurement reads its own replies, not the late ones.
  answerMeasurements({42});
  link.setCommandActive(true);
  EXPECT_EQ(model.Measure(), std::optional<std::uint32_t>(42));
}

TEST_F(TimerRunTest, WindowStart) {
  openSerial();
  waiter.realSliceMs = 50;  // many silent acknowledgement waits
  debugger->run = {};
  debugger->run.samplingClock = 2;
  debugger->run.triggerCount = 3;
  debugger->run.stopCount = 4;
  // Preparation refused nine times, then taken.
  int refusals = 9;
  override_ = [&](const Bytes& f) -> std::optional<Response> {
    if (notation(f) == "03 00 02 06 | 00 07 00" && refusals > 0) {
      --refusals;
      Response r;
      r.defaultAck = false;
      return r;
    }
    if (!isMeasurement(f)) return std::nullopt;
    Response r;
    r.chunks = repliesFor(50);
    return r;
  };
  TimerRunModel model(*debugger);
  EXPECT_EQ(model.samplingLabel, "Fetch :");
  EXPECT_EQ(model.clockText, "  8.000 Mhz");
  model.countLimit = 3;
  EXPECT_TRUE(model.Start());
  EXPECT_EQ(model.count, 3u);
  EXPECT_EQ(host.ticksWaited, 3u);
  const auto frames = sentFrames();
  EXPECT_EQ(std::count(frames.begin(), frames.end(), "03 00 02 06 | 00 07 00"), 10);
  // The full preparation with the sampling clock and both counts, once taken.
  for (const char* f : {"03 00 01 06 | 00 80 01", "03 00 08 06 | 00 FC 02", "03 00 30 06 | 00 FB 02"})
    EXPECT_EQ(std::count(frames.begin(), frames.end(), f), 1) << f;
  EXPECT_TRUE(host.messages().empty());

  // Refused ten times: "Timer run error", and only Stop is left.
  refusals = 10;
  peer->clear();
  TimerRunModel refused(*debugger);
  EXPECT_FALSE(refused.Start());
  EXPECT_EQ(host.messages(), std::vector<std::string>{"Error: Timer run error"});
  EXPECT_TRUE(!refused.oneEnabled && !refused.multiEnabled && !refused.pauseEnabled &&
              refused.stopEnabled);
  EXPECT_EQ(measurementFrames(), 0u);
}

TEST_F(TimerRunTest, TimerRunCommand) {
  openSerial();
  link.setCommandActive(false);
  int windows = 0;
  auto window = [&](TimerRunModel& m) {
    ++windows;
    EXPECT_TRUE(link.commandActive());
    EXPECT_EQ(host.status, "Timer run");
    EXPECT_EQ(session.debugState(), DebugState::Halted);
    m.countLimit = 2;
    m.Start();
    EXPECT_FALSE(link.commandActive());  // clear between runs
    m.Close();
  };
  answerMeasurements({10, 20, 30});

  // No trigger point, or no stop point: the message, and nothing is sent.
  debugger->flags = {{"MAIN.SRC", 3, kStopPoint, 0x20, "nop"}};
  debugger->TimerRun(window);
  debugger->flags.push_back({"MAIN.SRC", 4, kBreakPoint, 0x21, "nop"});
  debugger->TimerRun(window);
  EXPECT_EQ(host.messages(), std::vector<std::string>(2, "VOKA Tarvik-Belo: Can not find timer condition flag..."));
  EXPECT_EQ(host.scripted.calls[0].icon, PromptIcon::Error);
  EXPECT_TRUE(peer->frames().empty());
  EXPECT_EQ(windows, 0);

  // Without a session it only clears commandActive; while busy it is ignored.
  debugger->flags.push_back({"MAIN.SRC", 2, kTriggerPoint, 0x1F, "nop"});
  host.scripted.calls.clear();
  session.debugActive = false;
  link.setCommandActive(true);
  debugger->TimerRun(window);
  EXPECT_FALSE(link.commandActive());
  session.debugActive = true;
  link.setCommandActive(true);
  debugger->TimerRun(window);
  EXPECT_TRUE(link.commandActive());
  link.setCommandActive(false);
  EXPECT_EQ(windows, 0);

  // The run: the window, then the timer run's own stop with the program counter.
  debugger->TimerRun(window);
  EXPECT_EQ(windows, 1);
  const auto frames = sentFrames();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back(), "01 00 00 05 | 07");
  EXPECT_EQ(host.status, "Ready");
  EXPECT_FALSE(link.commandActive());
  EXPECT_EQ(session.debugState(), DebugState::Halted);
  // The stop goes through the refresh of a stop; an empty debug information
  // can at most report that the program counter has no source.
  for (const auto& m : host.messages()) EXPECT_EQ(m, "VOKA Tarvik-Belo: Source not found at 0x1234");

  // The timer run's stop unanswered.
  host.scripted.calls.clear();
  override_ = [](const Bytes& f) -> std::optional<Response> {
    if (notation(f) == "01 00 00 05 | 07") return Response{};
    return std::nullopt;
  };
  debugger->TimerRun([](TimerRunModel& m) { m.Close(); });
  EXPECT_EQ(host.messages(), std::vector<std::string>{"VOKA Tarvik-Belo: Stop fail..."});
  EXPECT_EQ(host.status, "Ready");
  EXPECT_FALSE(link.commandActive());
  EXPECT_EQ(session.debugState(), DebugState::Halted);
}

TEST_F(TimerRunTest, TimerSettingDialog) {
  openSerial();
  link.setCommandActive(false);
  struct Case {
    int clock;
    const char* checked;
    int stored;
  };
  for (const Case& c : std::vector<Case>{{0, "Ti&me", 0}, {1, "&Instruction", 1},
                                         {2, "&Fetch", 2}, {7, "&Instruction", 1}}) {
    RunSettings run;
    run.samplingClock = c.clock;
    run.triggerCount = 3;
    run.stopCount = 4;
    TimerSettingDialog d = TimerSettingDialog::Show(run);
    EXPECT_EQ(d.checkedCaption(), c.checked) << c.clock;
    EXPECT_EQ(d.tFlag, 3);
    EXPECT_EQ(d.sFlag, 4);
    peer->clear();
    EXPECT_TRUE(d.Ok(*debugger)) << c.clock;
    EXPECT_EQ(debugger->run.samplingClock, c.stored);
    EXPECT_EQ(project.samplClk, c.stored);
    EXPECT_EQ(project.triggerCnt, 3);
    EXPECT_EQ(project.stopCnt, 4);
    EXPECT_EQ(sentFrames(), (std::vector<std::string>{"03 00 08 06 | 00 FC 02", "03 00 30 06 | 00 FB 02"}));
    EXPECT_FALSE(link.commandActive());
  }
  // While another command holds the link the settings are kept but not sent.
  peer->clear();
  link.setCommandActive(true);
  EXPECT_FALSE(debugger->ApplyTimerSettings(1, 9, 9));
  EXPECT_EQ(debugger->run.triggerCount, 9);
  EXPECT_TRUE(peer->frames().empty());
  EXPECT_TRUE(link.commandActive());
}

TEST(StepCountDialog, ShowsAndStoresTheInterval) {
  struct Case {
    std::uint32_t ticks;
    const char* shown;
  };
  for (const Case& c : std::vector<Case>{{0, "Auto"}, {5, "0.5 sec"}, {10, "1 sec"},
                                         {30, "3 sec"}, {300, "30 sec"}}) {
    RunSettings run;
    run.stepInterval = c.ticks;
    run.stepCount = 7;
    const StepCountDialog d = StepCountDialog::Show(run);
    ASSERT_GE(d.intervalItem, 0);
    ASSERT_LT(d.intervalItem, static_cast<int>(IntervalItems().size()));
    EXPECT_EQ(IntervalItems()[d.intervalItem], c.shown) << c.ticks;
    EXPECT_EQ(d.steps, 7);
  }
  EXPECT_EQ(IntervalItems().size(), 32u);

  FakeClockWaiter waiter;
  EmulatorLink link(waiter);
  DebugSession session;
  DebugInfo info;
  ScriptedHost host;
  Debugger debugger(session, link, info, host);
  ProjectSettings project;
  debugger.project = &project;
  struct Choice {
    const char* item;
    int steps;
    std::uint32_t ticks;
    std::uint32_t stepsStored;
  };
  for (const Choice& c : std::vector<Choice>{{"3 sec", 10, 30, 10}, {"0.5 sec", 1, 5, 1},
                                             {"Auto", 1000000, 0, 1000000}, {"", 0, 0, 1}}) {
    StepCountDialog d;
    const auto& items = IntervalItems();
    auto it = std::find(items.begin(), items.end(), std::string(c.item));
    d.intervalItem = it == items.end() ? -1 : static_cast<int>(it - items.begin());
    d.steps = c.steps;
    d.Ok(debugger);
    EXPECT_EQ(debugger.run.stepInterval, c.ticks) << c.item;
    EXPECT_EQ(debugger.run.stepCount, c.stepsStored) << c.item;
    EXPECT_EQ(project.singleStepInterval, static_cast<std::int32_t>(c.ticks)) << c.item;
    EXPECT_EQ(project.singleStepCnt, static_cast<std::int32_t>(c.stepsStored)) << c.item;
  }
}

}  // namespace
}  // namespace tarvik::test
