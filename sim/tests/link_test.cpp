// The debugger's link against the in-process simulated emulator ("SIM"):
// the same code paths as with hardware, end to end.
#include <gtest/gtest.h>

#include <string>

#include "ide/link/emulator_link.h"
#include "ide/link/waiter.h"
#include "sim/inproc.h"

namespace korsim {
namespace {

using tarvik::Bytes;

class SimLink : public ::testing::Test {
 protected:
  void SetUp() override {
    resetSimPort();
    registerSimPort();
    link.portSettings.portName = "SIM";
    link.portSettings.baudRate = 19200;
    const tarvik::Status opened = link.OpenLink();
    ASSERT_TRUE(opened) << opened.detail;
    link.setCommandActive(true);
  }
  void TearDown() override {
    link.setCommandActive(false);
    link.CloseLink();
  }
  // Program bytes through the link's own download path.
  void load(uint16_t at, const Bytes& code) {
    ASSERT_TRUE(link.WriteMemory(code, at, 4));
    ASSERT_TRUE(link.WriteMemory({uint8_t(at >> 8), uint8_t(at)}, 0x0000, 4));
  }
  tarvik::PollWaiter waiter;
  tarvik::EmulatorLink link{waiter};
};

// The engine thread is idle between exchanges, so its state can be looked at.
uint8_t simEngineFlag(uint16_t a) { return simEngine().flagMemory()[a]; }

// Counting loop: ld r1,#0; inc r1; ld 20H,r1; jr -5
const Bytes kLoop = {0x1C, 0x00, 0x1E, 0x19, 0x20, 0x8B, 0xFB};

TEST_F(SimLink, IdentityVersionAndTargetId) {
  auto id = link.QueryEmulatorId();
  ASSERT_TRUE(id);
  EXPECT_EQ(id->modelName, "B200");
  auto ver = link.QueryEmulatorVersion();
  ASSERT_TRUE(ver);
  EXPECT_EQ(ver->kind, 1);
  EXPECT_EQ(ver->subVersion, "08");
  // No EID yet: the target id is empty. After the EID it names the pod.
  EXPECT_EQ(link.ReadTargetId().value_or({}), "");
  std::string eid = "EID:KOR8:100";
  Bytes f = tarvik::EmulatorLink::BuildFrame(0, 0, 0x11, Bytes(eid.begin(), eid.end()));
  ASSERT_TRUE(link.SendFrame(f));
  EXPECT_EQ(link.ReadTargetId().value_or({}), "KOR8100");
}

TEST_F(SimLink, DownloadPrimitivesMemoryAndRegisters) {
  EXPECT_TRUE(link.InitMemoryBank(4));
  EXPECT_TRUE(link.InitMemoryBank(5));
  EXPECT_TRUE(link.LoadMonitor());
  EXPECT_TRUE(link.SetMaxAddress());
  EXPECT_TRUE(link.SetClock(5000));
  Bytes data(600);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
  EXPECT_TRUE(link.FillMemory(0x5A, 0x1000, 600, 0x10));
  EXPECT_EQ(link.ReadMemory(0x1000 + 598, 0x10, 3).value_or({}), (Bytes{0x5A, 0x5A, 0x00}));
  EXPECT_TRUE(link.WriteMemory(Bytes(data.begin(), data.begin() + 200), 0x2000, 4));
  EXPECT_EQ(link.ReadMemory(0x2000 + 190, 4, 10).value_or({}), Bytes(data.begin() + 190, data.begin() + 200));
  EXPECT_TRUE(link.WriteEepromBlock(Bytes(40, 0x33), 0x8000));
  EXPECT_EQ(link.ReadMemory(0x8000 + 38, 0x10, 2).value_or({}), (Bytes{0x33, 0x33}));
  EXPECT_TRUE(link.WriteRegister(5, 0x0020, 0x42));
  EXPECT_EQ(link.ReadRegister(2, 0x0020).value_or(-1), 0x42);
  EXPECT_EQ(link.ReadRegisterValue(0x0020, 2).value_or(-1), 0x42);
  EXPECT_EQ(link.ReadRegisterList({{2, 0x0020}, {2, 0x00D6}}).value_or({}), (Bytes{0x42, 0xC0}));
}

TEST_F(SimLink, StepRunToLocationStopAndHistory) {
  load(0x0100, kLoop);
  EXPECT_EQ(link.ResetAndStep(5000).value_or(-1), 0x0100);
  EXPECT_EQ(link.StepTarget(true).value_or(-1), 0x0102);
  // Go to cursor at 0105 with a break point at 0103 already set.
  EXPECT_TRUE(link.SetFlag(0x0103, 1));
  EXPECT_EQ(link.RunToLocation(0x0105, {0x0103}).value_or(-1), 0x0105);
  // The break point came back, the target flag is gone.
  EXPECT_EQ(simEngineFlag(0x0103), 0x02);
  EXPECT_EQ(simEngineFlag(0x0105), 0x00);
  // A free run stopped by ForceStop.
  EXPECT_TRUE(link.RunTarget());
  link.Pause(50);
  int pc = link.ForceStop().value_or(-1);
  EXPECT_GE(pc, 0x0102);
  EXPECT_LE(pc, 0x0105);
  int p = link.ReadHistoryPointer().value_or(-1);
  ASSERT_GT(p, 0);
  Bytes h = link.ReadHistory(uint16_t((p - 1) & 0x7FFF), 1).value_or({});
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[1], 0x01);
}

TEST_F(SimLink, TraceRunAndLowPower) {
  load(0x0100, kLoop);
  ASSERT_TRUE(link.SetFlag(0x0103, 2));
  tarvik::TraceSettings t;
  t.repeatCount = 3;
  t.offset = 0x0020;
  int p = link.TraceRun(t, "KOR8", 5000).value_or(-1);
  ASSERT_GE(p, 0);
  Bytes e = link.ReadHistory(uint16_t((p - t.offset - 1) & 0x7FFF), 1).value_or({});
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0] | e[1] << 8, 0x0103);

  load(0x0100, {0x6F});  // idle
  EXPECT_EQ(link.ResetAndStep(5000).value_or(-1), 0x0100);
  const tarvik::Result<int> step = link.StepTarget(true);
  EXPECT_LT(step.value_or(-1), 0);
  EXPECT_EQ(step.status().targetCode, 1);
  EXPECT_EQ(step.status().code, tarvik::LinkError::TargetIdle);
}

TEST_F(SimLink, DataBreakpointWithPassCount) {
  load(0x0100, kLoop);
  EXPECT_EQ(link.ResetAndStep(5000).value_or(-1), 0x0100);
  tarvik::DataBreakCondition c;
  c.segment = 0x40;  // register 20H of the register file
  c.address = 0x20;
  c.mask = 0xFF;
  c.value = 0x03;
  ASSERT_TRUE(link.ArmDataBreakRun(1, c));
  EXPECT_EQ(link.WaitForBreak().value_or(-1), 0x0105);
  EXPECT_EQ(link.ReadRegister(2, 0x0020).value_or(-1), 0x03);
  // Any odd value, second match.
  c.mask = 0x01;
  c.value = 0x01;
  ASSERT_TRUE(link.ArmDataBreakRun(2, c));
  EXPECT_EQ(link.WaitForBreak().value_or(-1), 0x0105);
  EXPECT_EQ(link.ReadRegister(2, 0x0020).value_or(-1), 0x07);
}

TEST_F(SimLink, BaudSwitchThenReopenAtTheNewRate) {
  ASSERT_TRUE(link.SetEmulatorBaud(57600));
  // The old rate is no longer understood.
  link.setCommandActive(false);
  link.CloseLink();
  link.portSettings.baudRate = 19200;
  ASSERT_TRUE(link.OpenLink());
  link.setCommandActive(true);
  EXPECT_FALSE(link.QueryEmulatorId().ok());
  link.setCommandActive(false);
  link.CloseLink();
  link.portSettings.baudRate = 57600;
  ASSERT_TRUE(link.OpenLink());
  link.setCommandActive(true);
  EXPECT_TRUE(link.QueryEmulatorId().ok());
}

}  // namespace
}  // namespace korsim
