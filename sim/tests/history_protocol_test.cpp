// Going back in time on a halted engine driven as the debugger drives it:
// what the register commands read after moving back is what they read when
// the core was there, a change in the past forgets the future, and running
// back stops where a data break would have.
#include <gtest/gtest.h>

#include "ide/link/protocol.h"
#include "sim/tests/sim_helpers.h"

namespace korsim::test {
namespace {

using namespace tarvik::wire;

const std::string kStep = frame(0, 0, kCmdRunControl, {kRunStep});
const std::string kRun = frame(0, 0, kCmdRunControl, {kRunFree});

// 0100 ld r1,#0 / 0102 inc r1 / 0103 ld E0H,r1 / 0105 jr 0102
Bytes counter() { return {0x1C, 0x00, 0x1E, 0x19, 0xE0, 0x8B, 0xFB}; }

// r1 (working register C1 through RP0 = C0), E0 and the flags, as the
// register list command reads them: the reply's three data bytes.
Bytes registers(Rig& r) {
  const std::string s = r.send(frame(0, 0, kCmdRunControl, {kRunRegisterList, 0, 0, 0xC1, 0, 0, 0xE0, 0, 0, 0xD5}));
  EXPECT_GE(s.size(), 4u);
  return Bytes(s.end() - 4, s.end() - 1);
}

struct HistoryOverProtocol : ::testing::Test {
  HistoryOverProtocol() {
    r.load(0x0100, counter());
    r.boot(0x0100);
    r.send(kStep);  // enters the reset vector
    r.e.history().enable();
  }
  Rig r;
};

TEST_F(HistoryOverProtocol, StepBackShowsTheRegistersOfEachEarlierStep) {
  std::vector<Bytes> seen{registers(r)};
  std::vector<uint64_t> at{r.e.history().position()};
  for (int i = 0; i < 7; ++i) {
    r.send(kStep);
    seen.push_back(registers(r));
    at.push_back(r.e.history().position());
  }
  for (int i = 6; i >= 0; --i) {
    ASSERT_EQ(r.e.history().stepBack(1), at[size_t(i)]);
    EXPECT_EQ(registers(r), seen[size_t(i)]) << i;
  }
  EXPECT_EQ(r.e.history().stepBack(1), at[0]) << "no further than the first step";
  // Forward again over the protocol: the same registers, the same future.
  for (int i = 1; i <= 7; ++i) {
    r.send(kStep);
    EXPECT_EQ(registers(r), seen[size_t(i)]) << i;
  }
  EXPECT_TRUE(r.e.history().atPresent());
  ASSERT_TRUE(r.e.history().goTo(at[3]));
  EXPECT_EQ(registers(r), seen[3]);
  ASSERT_TRUE(r.e.history().goTo(at[7]));
  EXPECT_EQ(registers(r), seen[7]);
}

TEST_F(HistoryOverProtocol, AChangeInThePastForgetsTheFuture) {
  for (int i = 0; i < 10; ++i) r.send(kStep);
  const uint64_t present = r.e.history().position();
  ASSERT_TRUE(r.e.history().stepBack(5).has_value());
  const uint64_t past = r.e.history().position();
  const Bytes before = registers(r);
  // Reading changes nothing: the future stays.
  r.send(kStep);
  EXPECT_EQ(r.e.history().latest(), present);
  ASSERT_TRUE(r.e.history().goTo(past));
  EXPECT_EQ(registers(r), before);
  // Writing r1 does, once the core resumes.
  r.send(frame(0, 0, kCmdRunControl, {kRunWriteRegister, 0, 0xC1, 0x40}));
  r.send(kStep);
  EXPECT_EQ(r.e.history().latest(), past + 1);
  EXPECT_FALSE(r.e.history().goTo(present));
  ASSERT_TRUE(r.e.history().goTo(past));
  EXPECT_EQ(registers(r)[0], 0x40) << "the written value is the state there";
  ASSERT_TRUE(r.e.history().goTo(past - 3));
  r.e.history().truncateFuture();
  EXPECT_EQ(r.e.history().latest(), past - 3);
}

TEST_F(HistoryOverProtocol, ADownloadInThePastForgetsTheFutureAndTheOldProgramComesBack) {
  for (int i = 0; i < 10; ++i) r.send(kStep);
  const uint64_t present = r.e.history().position();
  ASSERT_TRUE(r.e.history().stepBack(6).has_value());
  const uint64_t past = r.e.history().position();
  // The same bytes again change nothing.
  r.send(frame(0x01, 0x02, kCmdWriteProgram, {0x1E}));
  r.send(kStep);
  EXPECT_EQ(r.e.history().latest(), present);
  ASSERT_TRUE(r.e.history().goTo(past));
  // inc r1 becomes nop: the future goes, the program before stays.
  r.send(frame(0x01, 0x02, kCmdWriteProgram, {0xFF}));
  r.send(kStep);
  EXPECT_EQ(r.e.history().latest(), past + 1);
  ASSERT_TRUE(r.e.history().goTo(r.e.history().earliest()));
  EXPECT_EQ(r.e.program()[0x0102], 0x1E);
  ASSERT_TRUE(r.e.history().goTo(past + 1));
  EXPECT_EQ(r.e.program()[0x0102], 0xFF);
}

TEST_F(HistoryOverProtocol, RunBackStopsWhereTheDataBreakWouldHaveAndLastWriteFindsTheStore) {
  // Data break: a write of 3 to E0 (register file segment).
  auto control = [&](ControlRegister reg, uint8_t v, uint8_t op) {
    r.send(frame(uint8_t(reg >> 8), uint8_t(reg), kCmdControlRegister, {kControlWrite, v, op}));
  };
  control(kCtlDataBreakSegment, 0x00, 0xFF);
  control(kCtlDataBreakAddress, 0xE0, 0xFF);
  control(kCtlDataBreakMask, 0xFF, 0xFF);
  control(kCtlDataBreakValue, 0x03, 0xFF);
  control(kCtlDataBreakMode, 0x00, 0xFF);
  control(kCtlFlagRunMode, 0x20, kControlSetBits);
  r.send(kRun, 200);
  r.e.receive(std::string(1, char(kBreakByte)), r.now);
  r.take();
  const uint64_t present = r.e.history().position();

  const auto last = r.e.history().lastWrite(LogSpace::Regs, 0xE0);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->pc, 0x0103u);
  EXPECT_GT(last->position, present - 4);  // one pass of the loop is three instructions
  EXPECT_EQ(r.e.history().position(), present) << "the search does not move";
  // Only the bit that changed from 0 to 1 counts for a bit.
  const auto bit6 = r.e.history().lastWrite(LogSpace::Regs, 0xE0, 0x40);
  ASSERT_TRUE(bit6.has_value());
  ASSERT_TRUE(r.e.history().goTo(bit6->position + 1));
  EXPECT_EQ(registers(r)[1], 0x40) << "E0 reached 40 there";

  ASSERT_TRUE(r.e.history().goTo(present));
  const auto stop = r.e.history().runBackToBreak();
  ASSERT_TRUE(stop.has_value());
  EXPECT_EQ(registers(r)[1], 0x03);
  EXPECT_EQ(r.e.cpu().pc, 0x0105) << "just after the store";
  // Nothing earlier: the earliest position, and none.
  EXPECT_FALSE(r.e.history().runBackToBreak().has_value());
  EXPECT_EQ(r.e.history().position(), r.e.history().earliest());
}

}  // namespace
}  // namespace korsim::test
