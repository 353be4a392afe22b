// A debug session on the Dorn model over "USB", with the in-process simulated emulator on
// the simulated bus: the whole session through the driver's request model, and the
// device pulled in the middle of it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ide/session/tests/demo_fixture.h"
#include "sim/inproc_usb.h"

namespace tarvik {
namespace {

using Clock = std::chrono::steady_clock;

class UsbSessionSim : public test::DemoSessionTest<> {
 protected:
  void SetUp() override {
    DemoSessionTest::SetUp();
    if (HasFatalFailure()) return;
    korsim::registerFreshSimUsb(root, project.device);
    link.setModel(kModelDorn);
    link.portSettings.portName = "USB";
    link.onDeviceRemoved = [this] { ++removals; };
    mainSrc = project.sources.at(0).path;
  }
  void TearDown() override {
    DemoSessionTest::TearDown();
    korsim::resetSimUsb();
  }
  void expectAt(const std::string& what, int pc, int line) {
    ASSERT_FALSE(host.stops.empty()) << what;
    EXPECT_EQ(host.stops.back(), std::make_pair(pc, 0)) << what;
    EXPECT_EQ(host.currentLineFile, mainSrc) << what;
    EXPECT_EQ(host.currentLine, line) << what;
  }

  std::atomic<int> removals{0};
  std::string mainSrc;
};

TEST_F(UsbSessionSim, WholeSessionOverTheSimulatedBus) {
  start();
  EXPECT_TRUE(link.isUsb());
  EXPECT_EQ(korsim::simUsbEngine().model(), korsim::Model::Dorn);
  expectAt("start", 0x20, 10);
  d.SingleStep();
  expectAt("Single Step", 0x22, 11);
  d.SingleStep();
  d.StepOver();
  expectAt("Step Over the call", 0x27, 13);
  d.GotoAddress(std::optional<std::string>("29"));
  expectAt("Go to Address", 0x29, 14);
  // A free run, then Stop: the break byte and the unbounded wait over USB.
  d.Run();
  EXPECT_EQ(session.debugState(), DebugState::FreeRunning);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  d.Stop();
  EXPECT_EQ(session.debugState(), DebugState::Halted);
  EXPECT_EQ(host.status, "Ready");
  d.Reset();
  expectAt("Reset", 0x20, 10);
  EXPECT_TRUE(host.messages().empty()) << ::testing::PrintToString(host.messages());
  d.StopDebugging();
  EXPECT_EQ(removals.load(), 0);
}

TEST_F(UsbSessionSim, RemovalEndsTheSessionClosesTheLinkAndSaysWhy) {
  start();
  // Pulled while a free run waits for its break.
  d.Run();
  ASSERT_EQ(session.debugState(), DebugState::FreeRunning);
  korsim::simUsbUnplug();
  EXPECT_EQ(removals.load(), 1);
  EXPECT_TRUE(link.deviceRemoved());
  // The owner ends the session on its own thread once told.
  d.DeviceRemoved();
  EXPECT_FALSE(session.debugActive);
  EXPECT_EQ(session.debugState(), DebugState::Online);
  EXPECT_FALSE(link.portOpen());
  EXPECT_EQ(host.status, kDeviceRemovedText);
  EXPECT_TRUE(host.messages().empty()) << ::testing::PrintToString(host.messages());

  // Plugged in again (a new device on the bus): a new session starts on it.
  start();
  EXPECT_TRUE(link.isUsb());
  EXPECT_FALSE(link.deviceRemoved());
  d.SingleStep();
  expectAt("Single Step after the replug", 0x22, 11);
}

TEST_F(UsbSessionSim, RemovalDuringAStepFailsItAtOnce) {
  start();
  link.setCommandActive(true);
  std::thread puller([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    korsim::simUsbUnplug();
  });
  // Steps go on until the device goes; the one it catches fails without its waits.
  const auto t0 = Clock::now();
  int pc = 0;
  while (pc >= 0 && Clock::now() - t0 < std::chrono::seconds(5)) pc = link.StepTarget(true).value_or(-1);
  const auto failedAt = Clock::now();
  puller.join();
  EXPECT_LT(pc, 0);
  EXPECT_LT(failedAt - t0, std::chrono::seconds(2));
  EXPECT_EQ(removals.load(), 1);
  EXPECT_FALSE(link.commandActive());
  d.DeviceRemoved();
  EXPECT_FALSE(session.debugActive);
  EXPECT_FALSE(link.portOpen());
}

}  // namespace
}  // namespace tarvik
