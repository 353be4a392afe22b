// The timer run against the in-process simulated emulator ("SIM") on the demo
// project built by our own tool chain: measurements between a trigger and a
// stop point come back from the running core, and the run ends halted.
#include <gtest/gtest.h>

#include <string>

#include "ide/session/tests/demo_fixture.h"

namespace tarvik {
namespace {

class TimerRunSim : public test::DemoSessionTest<ScriptedHost, PollWaiter, test::LinkMessages::Recorded> {
 protected:
  void SetUp() override {
    DemoSessionTest::SetUp();
    if (HasFatalFailure()) return;
    startDirect();
  }

  std::uint32_t symbol(const std::string& name) {
    auto v = info.SymbolValue(name);
    EXPECT_TRUE(v) << name;
    return v ? static_cast<std::uint32_t>(std::stoul(*v, nullptr, 16)) : 0;
  }
  // A trigger point at `from` and a stop point at `to`, in the list and in the emulator.
  void flagsAt(std::uint32_t from, std::uint32_t to) {
    d.flags = {{"MAIN.SRC", 12, kTriggerPoint, from, ""}, {"MAIN.SRC", 13, kStopPoint, to, ""}};
    ActiveScope active(link);
    ASSERT_TRUE(link.ClearAllFlags());
    ASSERT_TRUE(link.SetFlag(from, kTriggerPoint));
    ASSERT_TRUE(link.SetFlag(to, kStopPoint));
  }
  // Timer Run with the window making `n` measurements of Multi Step.
  std::vector<std::uint32_t> timerRun(std::uint32_t n, std::vector<std::string>* texts = nullptr) {
    std::vector<std::uint32_t> values;
    d.TimerRun([&](TimerRunModel& m) {
      m.countLimit = n;
      m.onRecord = [&](std::uint32_t v, const std::string& t) {
        values.push_back(v);
        if (texts) texts->push_back(t);
      };
      EXPECT_TRUE(m.Start());
      m.Close();
    });
    return values;
  }

};

TEST_F(TimerRunSim, MeasuresTheCallBetweenTwoPoints) {
  // From the call of next_pattern to the instruction after it: the call, the
  // five instructions of next_pattern and its return, every time.
  std::uint32_t call = symbol("loop");
  std::uint32_t after = call;
  ASSERT_TRUE(info.NextLineAddress(after));
  flagsAt(call, after);

  // Time first: the preparation only ever sets sampling-clock bits, so a
  // session goes from time to another clock, not back.
  ASSERT_TRUE(d.ApplyTimerSettings(0, 1, 1));  // 0.1 us ticks of the 5 MHz target
  std::vector<std::string> texts;
  const auto timed = timerRun(4, &texts);
  ASSERT_EQ(timed.size(), 4u);
  EXPECT_GT(timed[0], 7u);
  EXPECT_EQ(timed, std::vector<std::uint32_t>(4, timed[0]));
  EXPECT_EQ(texts[0], TimerValueText(timed[0], 0));
  EXPECT_NE(texts[0].find(" us"), std::string::npos) << texts[0];

  ASSERT_TRUE(d.ApplyTimerSettings(1, 1, 1));  // instructions
  const auto counted = timerRun(5);
  EXPECT_EQ(counted, std::vector<std::uint32_t>(5, 7));

  // The target ends halted: the next step is answered.
  EXPECT_EQ(host.status, "Ready");
  EXPECT_FALSE(link.commandActive());
  EXPECT_EQ(session.debugState(), DebugState::Halted);
  ActiveScope active(link);
  EXPECT_GE(link.StepTarget(true).value_or(-1), 0);
}

TEST_F(TimerRunSim, StopCountLetsPassesOfTheStopPointGoBy) {
  // Around the loop with its two delays; a stop count of 2 lets the first
  // pass of the stop point go by, so one measurement spans two rounds.
  const std::uint32_t loop = symbol("loop");
  std::uint32_t after = loop;
  ASSERT_TRUE(info.NextLineAddress(after));
  flagsAt(after, loop);
  ASSERT_TRUE(d.ApplyTimerSettings(1, 1, 1));
  const auto once = timerRun(3);
  ASSERT_EQ(once.size(), 3u);
  EXPECT_EQ(once, std::vector<std::uint32_t>(3, once[0]));
  EXPECT_GT(once[0], 400u);  // two delays of 200 rounds

  ASSERT_TRUE(d.ApplyTimerSettings(1, 1, 2));
  const auto twice = timerRun(3);
  ASSERT_EQ(twice.size(), 3u);
  EXPECT_GT(twice[0], once[0] + 400u);
}

}  // namespace
}  // namespace tarvik
