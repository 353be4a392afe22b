// Run control end to end through the protocol engine: steps, waits with
// pass counts, data breaks, trace runs, timer measurements, real-time watch,
// low power and abandoned exchanges.
#include <gtest/gtest.h>

#include "sim/tests/sim_helpers.h"

namespace korsim::test {
namespace {

const std::string kAck = ";||";
const std::string kStep = frame(0, 0, 0x05, {0x03});
const std::string kWait = frame(0, 0, 0x05, {0x02});
const std::string kRun = frame(0, 0, 0x05, {0x01});
const std::string kReset = frame(0, 0, 0x05, {0x06});

std::string setFlag(uint16_t a, uint8_t bit) { return frame(uint8_t(a >> 8), uint8_t(a), 0x07, {bit, 0x01}); }
std::string ctl(uint16_t reg, uint8_t v, uint8_t op) {
  return frame(uint8_t(reg >> 8), uint8_t(reg), 0x06, {0x00, v, op});
}

// A counting loop at 0100:
//   0100 ld r1,#0      1C 00
//   0102 inc r1        1E
//   0103 ld 20H,r1     19 20
//   0105 jr -5 (0102)  8B FB
Bytes loop() { return {0x1C, 0x00, 0x1E, 0x19, 0x20, 0x8B, 0xFB}; }

TEST(Run, ResetAndStepEntersTheResetVector) {
  Rig r;
  r.load(0x0100, loop());
  r.boot(0x0100);
  EXPECT_EQ(hex(r.send(kStep)), hex(kAck + statusFrame(0x0100, 0x03)));
  EXPECT_EQ(hex(r.send(kStep)), hex(kAck + statusFrame(0x0102, 0x03)));
  EXPECT_EQ(hex(r.send(kStep)), hex(kAck + statusFrame(0x0103, 0x03)));
  // An erased reset vector (FFFF) enters at 0100.
  Rig e;
  e.send(kReset);
  EXPECT_EQ(hex(e.send(kStep)), hex(kAck + statusFrame(0x0100, 0x03)));
}

TEST(Run, SetProgramCounterThenStep) {
  Rig r;
  r.load(0x0100, loop());
  r.boot(0x0100);
  r.send(frame(0x01, 0x02, 0x04, {0x06, 0, 0, 0, 0}));
  EXPECT_EQ(hex(r.send(kStep)), hex(kAck + statusFrame(0x0103, 0x03)));
}

TEST(Run, FreeRunServesMemoryLiveAndStopsOnBreakByte) {
  Rig r;
  r.load(0x0100, loop());
  r.boot(0x0100);
  EXPECT_EQ(r.send(kRun, 1000), kAck);
  // Reads while running are answered and the core keeps running.
  std::string rd = r.send(frame(0x00, 0x20, 0x14, {0x02, 1}), 1000);
  ASSERT_EQ(rd.size(), 3u + 7u);
  uint8_t first = uint8_t(rd[8]);
  EXPECT_NE(first, 0);
  EXPECT_TRUE(r.e.running());
  std::string st = r.send(str({0x9E}));
  ASSERT_EQ(st.size(), 7u);
  EXPECT_EQ(uint8_t(st[0]), 0x3A);
  uint16_t pc = uint16_t(uint8_t(st[2]) | uint8_t(st[3]) << 8);
  EXPECT_GE(pc, 0x0102);
  EXPECT_LE(pc, 0x0105);
  EXPECT_FALSE(r.e.running());
  // Halted again: a second break byte is not answered.
  EXPECT_EQ(r.send(str({0x9E})), "");
  // The run history ends at the instruction before the stop.
  uint16_t p = r.e.traceWrite();
  EXPECT_NE(r.e.traceEntry(uint16_t(p - 1)), 0xFFFFu);
}

TEST(Run, WaitForBreakHonoursPassCountsAndSkipsTheFirstInstruction) {
  Rig r;
  r.load(0x0100, loop());
  r.boot(0x0100);
  r.send(setFlag(0x0102, 0x02));
  r.send(ctl(0x8004, 0xC4, 0x02));
  r.send(ctl(0x8008, 0x03 ^ 0xFF, 0x02));  // third hit
  EXPECT_EQ(hex(r.send(kWait, 10000)), hex(kAck + statusFrame(0x0102, 0x02)));
  EXPECT_EQ(r.e.core().regs[0xC1], 2);  // two increments before the third hit
  // Continuing from the flag does not stop at once on it; the count reloads.
  EXPECT_EQ(hex(r.send(kWait, 10000)), hex(kAck + statusFrame(0x0102, 0x02)));
  EXPECT_EQ(r.e.core().regs[0xC1], 5);
  // Flags are ignored while 8004 has code breaks off.
  r.send(ctl(0x8004, 0x40, 0x00));
  EXPECT_EQ(r.send(kWait, 5000), kAck);
  EXPECT_EQ(r.send(str({0x9E})).size(), 7u);
}

TEST(Run, DataBreakStopsAfterTheWritingInstruction) {
  Rig r;
  r.load(0x0100, loop());
  r.boot(0x0100);
  // ArmDataBreakRun(1): register 20H, value 4 under mask FF.
  r.send(ctl(0x8004, 0x40, 0x00));
  r.send(ctl(0x8004, 0xA0, 0x01));
  r.send(ctl(0x8010, 0x40, 0x02));
  r.send(ctl(0x8011, 0x20, 0x02));
  r.send(ctl(0x8012, 0xFF, 0x02));
  r.send(ctl(0x8013, 0x04, 0x02));
  r.send(ctl(0x800F, 0x02, 0x02));
  r.send(ctl(0x8008, 0x01 ^ 0xFF, 0x02));
  EXPECT_EQ(hex(r.send(kWait, 10000)), hex(kAck + statusFrame(0x0105, 0x02)));
  EXPECT_EQ(r.e.core().regs[0x20], 4);
}

TEST(Run, BreakByteEndsAWaitAndAbandonedWaitsStaySilent) {
  Rig r;
  r.load(0x0100, loop());
  r.boot(0x0100);
  EXPECT_EQ(r.send(kWait, 1000), kAck);
  std::string st = r.send(str({0x9E}));
  EXPECT_EQ(st.size(), 7u);
  EXPECT_EQ(uint8_t(st[5]), 0x02);
  // A new frame while a wait is owed: the wait's reply is dropped for good.
  r.send(setFlag(0x0102, 0x02));
  EXPECT_EQ(r.send(kWait), kAck);
  EXPECT_EQ(hex(r.send(frame(1, 0, 0x04, {0x05}), 10000)), hex(kAck + str({0x3A, 0x01, 0x01, 0x00, 0x05, 0x05, 0xF4})));
  EXPECT_FALSE(r.e.running());
  EXPECT_EQ(r.run(10000), "");
}

TEST(Run, LowPowerTexts) {
  // 0100 idle; 0101 nop; 0102 stop
  Rig r;
  r.load(0x0100, {0x6F, 0xFF, 0x7F});
  r.boot(0x0100);
  r.send(kStep);
  EXPECT_EQ(r.send(kStep), kAck + "~00IDLE MODE");
  EXPECT_EQ(r.send(kStep), kAck + "~00IDLE MODE");
  // Waiting while asleep keeps waiting; the break byte answers with the text.
  EXPECT_EQ(r.send(kWait, 1000), kAck);
  EXPECT_EQ(r.send(str({0x9E})), "~00IDLE MODE");
  // Set PC and clear-all answer normally while asleep.
  EXPECT_EQ(r.send(frame(0x01, 0x02, 0x04, {0x06, 0, 0, 0, 0})), kAck + replyFrame(0x01, 0x02, {0x06}));
  // Reset wakes the core.
  r.send(kReset);
  EXPECT_EQ(hex(r.send(kStep)), hex(kAck + statusFrame(0x0100, 0x03)));
  r.send(frame(0x01, 0x02, 0x04, {0x06, 0, 0, 0, 0}));
  EXPECT_EQ(r.send(kStep), kAck + "~00STOP MODE");
}

TEST(Run, TraceRunStopsAfterTheOffsetAndReportsTheWritePosition) {
  Rig r;
  r.load(0x0100, loop());
  r.boot(0x0100);
  r.send(setFlag(0x0103, 0x04));            // trigger point
  r.send(ctl(0x0008, 0x02 ^ 0xFF, 0x02));   // repeat count 2
  const uint16_t o = 0x0010;                // offset: l = FF - 10, h = FE
  r.send(ctl(0x0007, 0xFE, 0x02));
  r.send(ctl(0x0006, uint8_t(255 - (o & 0xFF)), 0x02));
  std::string st = r.send(frame(0, 0, 0x05, {0x04}), 10000);
  ASSERT_EQ(st.size(), 3u + 7u);
  const uint16_t p = uint16_t(uint8_t(st[5]) | uint8_t(st[6]) << 8);
  EXPECT_EQ(p, r.e.traceWrite());
  // The host's first index p - o - 1 is the trigger (the second hit of 0103).
  EXPECT_EQ(r.e.traceEntry(uint16_t(p - o - 1)), 0x0103u);
  int hits = 0;
  for (uint16_t i = 0; i < uint16_t(p - o - 1); ++i) hits += r.e.traceEntry(i) == 0x0103;
  EXPECT_EQ(hits, 1);
}

TEST(Run, TimerMeasurementGivesTheIntervalInEachClock) {
  // Trigger at 0102 (inc), stop at 0105 (jr): inc + ld = 2 instructions,
  // 3 bytes fetched, 4 + 6 cycles = 1.0 us at 10 MHz.
  // At 5 MHz (clock word 30 A0 08, or Dorn's kHz frame) the time doubles.
  struct Case {
    uint8_t sampling;
    uint32_t expect;
    Model model;
    std::string clock;
  } cases[] = {
      {0, 10, Model::Belo, ""},
      {1, 2, Model::Belo, ""},
      {2, 3, Model::Belo, ""},
      {0, 20, Model::Belo, frame(0, 0, 0x12, {0x30, 0xA0, 0x08})},
      {0, 20, Model::Dorn, frame(0, 0, 0x17, {0x13, 0x88})},
  };
  for (const Case& c : cases) {
    Rig r(c.model);
    if (!c.clock.empty()) r.send(c.clock);
    r.load(0x0100, loop());
    r.boot(0x0100);
    r.send(setFlag(0x0102, 0x04));
    r.send(setFlag(0x0105, 0x08));
    r.send(ctl(0x0001, uint8_t(c.sampling << 6), 0x01));
    r.send(ctl(0x0008, 0x01 ^ 0xFF, 0x02));
    r.send(ctl(0x0030, 0x01 ^ 0xFF, 0x02));
    std::string out = r.send(frame(0, 0, 0x05, {0x05}), 10000);
    ASSERT_EQ(out.size(), 3u + 4 * 7u) << int(c.sampling);
    uint32_t w[4];
    for (int k = 0; k < 4; ++k) w[k] = uint8_t(out[3 + 7 * k + 2]) << 8 | uint8_t(out[3 + 7 * k + 3]);
    EXPECT_EQ((w[0] + w[1] * 65536u) - (w[2] + w[3] * 65536u), c.expect) << int(c.sampling);
    // Still measuring; the timer end stops and reports the PC.
    EXPECT_TRUE(r.e.running());
    std::string end = r.send(frame(0, 0, 0x05, {0x07}));
    EXPECT_EQ(end.size(), 3u + 7u);
    EXPECT_FALSE(r.e.running());
  }
}

TEST(Run, RealTimeWatchReadsWhileRunning) {
  Rig r;
  r.load(0x0100, loop());
  r.boot(0x0100);
  r.send(ctl(0x8016, 0x82, 0x02));
  EXPECT_EQ(r.send(frame(0, 0, 0x05, {0x08, 0x02}), 1000), kAck);
  // Register 20H is word 0120; r1 (C1) read through page 2 is word 0201.
  std::string v = r.send(frame(0, 0, 0x18, {0x01, 0x20, 0x02, 0x01}), 1000);
  ASSERT_EQ(v.size(), 3u + 2u + 6u);
  EXPECT_TRUE(r.e.running());
  std::string st = r.send(frame(0, 0, 0x05, {0x09}));
  EXPECT_EQ(st.size(), 3u + 7u);
  EXPECT_FALSE(r.e.running());
  EXPECT_NE(uint8_t(v[8]), 0);
}

TEST(Run, ResetTextStopsEverythingAndClearsFlagsAndTrace) {
  Rig r;
  r.load(0x0100, loop());
  r.boot(0x0100);
  r.send(setFlag(0x0102, 0x02));
  r.send(kRun, 100);
  EXPECT_EQ(r.send("ZowhqvNpyio!!!"), "");
  EXPECT_FALSE(r.e.running());
  EXPECT_EQ(r.e.flagMemory()[0x0102], 0);
  EXPECT_EQ(r.e.traceWrite(), 0);
  EXPECT_EQ(hex(r.send(kStep)), hex(kAck + statusFrame(0x0100, 0x03)));
}

TEST(Run, CirroRunsInTheBankOfTheProgramCounter) {
  Rig r(Model::Cirro);
  r.send(frame(0, 0, 0x15, {0x01}));
  r.send(frame(0x01, 0x00, 0x20, loop()));
  r.send(frame(0x01, 0x00, 0x04, {0x06, 0, 0, 0, 0}));
  // Selecting another bank for a memory read does not move the program.
  r.send(frame(0, 0, 0x15, {0x00}));
  EXPECT_EQ(hex(r.send(kStep)), hex(kAck + statusFrame(0x0102, 0x03, 0x01)));
  EXPECT_EQ(r.e.traceEntry(uint16_t(r.e.traceWrite() - 1)), 0x10100u);
}

}  // namespace
}  // namespace korsim::test
