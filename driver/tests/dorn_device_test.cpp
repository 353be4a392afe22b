/*
 * Exercises DornDevice against SimBus. Each test gets a fresh driver, bus and device that are
 * already started and created. Tests feed data and notifications through the bus's device-side
 * calls and read back what reached the bus through its observers, such as request sizes, reset
 * counts and pending bytes. Tests that need concurrency run the blocking call under std::async and
 * poll an observer until the call is parked in the bus before acting.
 */
#include "driver/dorn_device.h"
#include "driver/sim_bus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <numeric>
#include <thread>
#include <vector>

using namespace dorn;
using namespace std::chrono_literals;

namespace {

// Little-endian encoding for control inputs: le32(2000) is {0xD0, 0x07, 0, 0}.
std::vector<uint8_t> le32(uint32_t v) {
  return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// Reads the first four bytes, so the buffer must hold at least four; words are checked only for
// cases with four-byte outputs.
uint32_t fromLe32(const std::vector<uint8_t>& b) {
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// Counting bytes that wrap at 256: bytes(3, 5) is {5, 6, 7}, and bytes(1024, 1) ends with
// uint8_t(1024), which is 0.
std::vector<uint8_t> bytes(size_t n, uint8_t start = 0) {
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), start);
  return v;
}

// Members are built in declaration order, so the driver and bus exist before the device that is
// given them and are destroyed after it.
struct DeviceFixture : ::testing::Test {
  DornDriver driver;
  SimBus bus;
  DornDevice dev{driver, bus};

  void SetUp() override {
    ASSERT_EQ(dev.start(), kStatusSuccess);
    ASSERT_TRUE(dev.create().ok());
  }

  // Short timeouts keep the waiting tests quick; 100 ms is the least the control allows.
  void shortTimeout() {
    std::vector<uint8_t> out(4);
    ASSERT_TRUE(dev.control(kIoctlSetTimeout, le32(100), out).ok());
  }

  // The default four-byte output suits the codes that answer with a word; the pipe resets pass 0.
  Completion control(uint32_t code, std::vector<uint8_t> in = {}, size_t outSize = 4) {
    std::vector<uint8_t> out(outSize);
    return dev.control(code, in, out);
  }
};

}  // namespace

// Each control code in each device state: its status, its byte count and, where it answers
// with a word, the word.
TEST_F(DeviceFixture, ControlCodesByState) {
  struct Case {
    const char* what;
    uint32_t code;
    std::vector<uint8_t> in;
    size_t outSize;
    uint32_t status;
    size_t info;
    int64_t word;  // -1: no word to check
  };
  // The cases run in order on one device, so each timeout set carries over to the next case. For
  // the timeout code the expected word is 100 less than the value set: 2000 answers 1900, and 100
  // answers 0. The short-input case is the first two bytes of le32(2000).
  const std::vector<Case> working = {
      {"version", kIoctlGetVersion, {}, 4, kStatusSuccess, 4, 0x00000100},
      {"version, no room", kIoctlGetVersion, {}, 2, kStatusInvalidParameter, 0, -1},
      {"timeout 2000", kIoctlSetTimeout, le32(2000), 4, kStatusSuccess, 4, 1900},
      {"timeout 100", kIoctlSetTimeout, le32(100), 4, kStatusSuccess, 4, 0},
      {"timeout below 100", kIoctlSetTimeout, le32(99), 4, kStatusInvalidParameter, 0, -1},
      {"timeout, short input", kIoctlSetTimeout, {0xD0, 0x07}, 4, kStatusInvalidParameter, 0, -1},
      {"timeout, no room", kIoctlSetTimeout, le32(2000), 3, kStatusInvalidParameter, 0, -1},
      {"reset read pipe", kIoctlResetReadPipe, {}, 0, kStatusSuccess, 0, -1},
      {"reset write pipe", kIoctlResetWritePipe, {}, 0, kStatusSuccess, 0, -1},
      {"reset notify pipe", kIoctlResetNotifyPipe, {}, 0, kStatusSuccess, 0, -1},
      {"cancel, none pending", kIoctlCancelNotification, {}, 0, kStatusSuccess, 0, -1},
      {"unknown code", 0x220050, {}, 4, kStatusInvalidParameter, 0, -1},
      {"other device type", 0x230034, {}, 4, kStatusInvalidParameter, 0, -1},
  };
  for (const Case& c : working) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> out(c.outSize);
    Completion r = dev.control(c.code, c.in, out);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.information, c.info);
    if (c.word >= 0) {
      EXPECT_EQ(fromLe32(out), uint32_t(c.word));
    }
  }
  // Each of the three reset cases reached the bus exactly once.
  EXPECT_EQ(bus.resetCount(kReadPipe), 1);
  EXPECT_EQ(bus.resetCount(kWritePipe), 1);
  EXPECT_EQ(bus.resetCount(kNotifyPipe), 1);
  // A known timeout of 300, checked at the end, shows whether any refused set changed it.
  ASSERT_TRUE(control(kIoctlSetTimeout, le32(300)).ok());

  // Stopped, then removed: every code fails with the state's status, even unknown ones,
  // and nothing reaches the bus.
  const uint32_t codes[] = {kIoctlWaitNotification, kIoctlCancelNotification, kIoctlGetVersion,
                            kIoctlResetReadPipe,    kIoctlResetWritePipe,     kIoctlResetNotifyPipe,
                            kIoctlSetTimeout,       0x220050};
  // The device is stopped first and then removed, so the removed pass runs on a device that was
  // already stopped.
  for (auto [state, status] : {std::pair{"stopped", kStatusDeviceStopped},
                               std::pair{"removed", kStatusDeviceRemoved}}) {
    if (status == kStatusDeviceStopped) {
      dev.stop();
    } else {
      dev.remove();
    }
    for (uint32_t code : codes) {
      SCOPED_TRACE(std::string(state) + " " + std::to_string(code));
      // Every code gets le32(2000) as input, so a timeout set that was applied would change the
      // 300.
      Completion r = control(code, le32(2000));
      EXPECT_EQ(r.status, status);
      EXPECT_EQ(r.information, 0u);
    }
    std::vector<uint8_t> buf(8);
    EXPECT_EQ(dev.read(buf).status, status);
    EXPECT_EQ(dev.write(buf).status, status);
    EXPECT_EQ(dev.create().status, status);
  }
  // Still 1: no reset in the stopped or removed state reached the bus.
  EXPECT_EQ(bus.resetCount(kReadPipe), 1);
  EXPECT_EQ(driver.timeoutMs(), 300u);  // the refused timeout sets did not apply
}

TEST_F(DeviceFixture, StopAndStartAgain) {
  dev.stop();
  EXPECT_EQ(dev.state(), DeviceState::Stopped);
  EXPECT_EQ(control(kIoctlGetVersion).status, kStatusDeviceStopped);
  EXPECT_EQ(dev.start(), kStatusSuccess);
  EXPECT_EQ(dev.state(), DeviceState::Working);
  EXPECT_TRUE(control(kIoctlGetVersion).ok());
  // A removed device never comes back.
  dev.remove();
  EXPECT_EQ(dev.start(), kStatusDeviceRemoved);
  EXPECT_EQ(dev.state(), DeviceState::Removed);
}

// Each pipe's reset is expected to restore the 1000 ms default, whatever timeout was set before.
TEST_F(DeviceFixture, EveryPipeResetRestoresTheDefaultTimeout) {
  for (uint32_t code : {kIoctlResetReadPipe, kIoctlResetWritePipe, kIoctlResetNotifyPipe}) {
    ASSERT_TRUE(control(kIoctlSetTimeout, le32(2000)).ok());
    EXPECT_TRUE(control(code, {}, 0).ok());
    EXPECT_EQ(driver.timeoutMs(), 1000u) << code;
  }
}

// Reads go to the bus in slices of at most 1024 bytes. With 1500 bytes waiting and 2048 asked, the
// first slice gets 1024 and the second asks for 1024 but gets 476, for 1500 in total. With 3000
// waiting and 1030 asked, the slices are 1024 and 6, leaving 1970 on the bus.
TEST_F(DeviceFixture, ReadsAreSplitIntoSlicesAndMayComeBackShort) {
  struct Case {
    size_t waiting, request, got;
    std::vector<size_t> transfers;
  };
  const Case cases[] = {
      {5, 7, 5, {7}},
      {2048, 2048, 2048, {1024, 1024}},
      {1030, 1030, 1030, {1024, 6}},
      {1500, 2048, 1500, {1024, 1024}},  // the second slice is short
      {3000, 1030, 1030, {1024, 6}},     // the rest stays for the next read
  };
  size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    // Starting each case's bytes at its request size makes its data differ from the previous
    // case's.
    const auto sent = bytes(c.waiting, uint8_t(c.request));
    bus.deviceSend(sent);
    std::vector<uint8_t> buf(c.request);
    Completion r = dev.read(buf);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.information, c.got);
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + c.got, sent.begin()));
    const auto req = bus.readRequests();
    // Only the requests made since the previous case are compared.
    EXPECT_EQ(std::vector<size_t>(req.begin() + seen, req.end()), c.transfers);
    seen = req.size();
    EXPECT_EQ(bus.pendingToHost(), c.waiting - c.got);
    std::vector<uint8_t> drain(4096);
    // Leftovers are drained so the next case starts with an empty bus, and seen is moved past the
    // drain's requests.
    if (bus.pendingToHost()) dev.read(drain), seen = bus.readRequests().size();
  }
}

// A read with nothing arriving is expected to fail with InsufficientResources. The 90 ms bound
// leaves slack under the 100 ms timeout.
TEST_F(DeviceFixture, ReadTimesOut) {
  shortTimeout();
  std::vector<uint8_t> buf(7);
  const auto t0 = std::chrono::steady_clock::now();
  Completion r = dev.read(buf);
  EXPECT_EQ(r.status, kStatusInsufficientResources);
  EXPECT_EQ(r.information, 0u);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 90ms);

  // A late slice that times out does not take the bytes already received with it.
  bus.deviceSend(bytes(1024, 1));
  // The first 1024-byte slice is satisfied and the second times out, yet the read succeeds with
  // 1024 bytes.
  std::vector<uint8_t> big(2048);
  r = dev.read(big);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.information, 1024u);
  EXPECT_EQ(big[0], 1);
  EXPECT_EQ(big[1023], uint8_t(1024));
}

TEST_F(DeviceFixture, ReadWaitsForLateData) {
  std::vector<uint8_t> buf(4);
  // The read is issued before any data exists and should return the 2 bytes that arrive later,
  // though 4 were asked.
  auto f = std::async(std::launch::async, [&] { return dev.read(buf); });
  std::this_thread::sleep_for(20ms);
  bus.deviceSend(std::vector<uint8_t>{9, 8});
  Completion r = f.get();
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.information, 2u);
  EXPECT_EQ(buf[0], 9);
}

TEST_F(DeviceFixture, WritesAreSplitAndReportWhatReachedTheDevice) {
  // 2500 bytes take more than two slices; every byte is expected to reach the device, in order.
  const auto data = bytes(2500);
  Completion r = dev.write(data);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.information, 2500u);
  EXPECT_EQ(bus.deviceReceive(), data);

  // A device that takes nothing: each slice waits out the timeout and is dropped; the write
  // still completes, but its count shows nothing arrived.
  shortTimeout();
  bus.setWritesStalled(true);
  r = dev.write(bytes(1030));
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.information, 0u);
  EXPECT_TRUE(bus.deviceReceive().empty());
}

TEST_F(DeviceFixture, BusyFlagRefusesPipeResetsUntilClose) {
  // A write does not set the flag: a pipe reset after it still runs.
  ASSERT_TRUE(dev.write(bytes(4)).ok());
  EXPECT_FALSE(dev.busy());
  EXPECT_TRUE(control(kIoctlResetWritePipe, {}, 0).ok());
  EXPECT_EQ(bus.resetCount(kWritePipe), 1);

  bus.deviceSend(bytes(3));
  std::vector<uint8_t> buf(3);
  ASSERT_TRUE(dev.read(buf).ok());
  // A read is expected to set the busy flag, where the write above did not.
  EXPECT_TRUE(dev.busy());
  ASSERT_TRUE(control(kIoctlSetTimeout, le32(500)).ok());
  // The reset is refused as pending while busy and never reaches the bus, yet the next line
  // expects the default timeout back.
  EXPECT_EQ(control(kIoctlResetReadPipe, {}, 0).status, kStatusPending);
  EXPECT_EQ(driver.timeoutMs(), 1000u);  // the refused reset still restored the timeout
  EXPECT_EQ(bus.resetCount(kReadPipe), 0);

  ASSERT_TRUE(dev.close().ok());
  EXPECT_FALSE(dev.busy());
  ASSERT_TRUE(dev.create().ok());
  EXPECT_TRUE(control(kIoctlResetReadPipe, {}, 0).ok());
  EXPECT_FALSE(dev.busy());  // a finished reset clears it
  EXPECT_EQ(bus.resetCount(kReadPipe), 1);
}

TEST_F(DeviceFixture, PipeResetRunningRefusesASecond) {
  // A 150 ms delay keeps the first reset on the bus. The spin waits until the device is busy, so
  // the second reset arrives while the first is still running.
  bus.setResetDelay(150ms);
  auto first = std::async(std::launch::async, [&] { return control(kIoctlResetWritePipe, {}, 0); });
  while (!dev.busy()) std::this_thread::yield();
  EXPECT_EQ(control(kIoctlResetReadPipe, {}, 0).status, kStatusPending);
  EXPECT_TRUE(first.get().ok());
  EXPECT_EQ(bus.resetCount(kReadPipe), 0);
  EXPECT_EQ(bus.resetCount(kWritePipe), 1);
}

TEST_F(DeviceFixture, OneNotificationAtATime) {
  std::vector<uint8_t> out(16);
  auto waiter = std::async(std::launch::async,
                           [&] { return dev.control(kIoctlWaitNotification, {}, out); });
  while (!bus.notificationSubmitted()) std::this_thread::sleep_for(1ms);
  // A second request fails at once while the first waits.
  std::vector<uint8_t> out2(16);
  EXPECT_EQ(dev.control(kIoctlWaitNotification, {}, out2).status, kStatusUnsuccessful);

  // 20 bytes are offered but only 16 are expected to be delivered: 0x40 through 0x4F.
  ASSERT_TRUE(bus.deviceNotify(bytes(20, 0x40)));
  Completion r = waiter.get();
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.information, 16u);  // a notification is at most 16 bytes
  EXPECT_EQ(out[0], 0x40);
  EXPECT_EQ(out[15], 0x4F);

  // Once it completed a new one may pend; cancelling completes it cancelled.
  auto again = std::async(std::launch::async,
                          [&] { return dev.control(kIoctlWaitNotification, {}, out); });
  while (!bus.notificationSubmitted()) std::this_thread::sleep_for(1ms);
  // The cancel is expected to complete the waiting request as cancelled and to withdraw it from
  // the bus.
  EXPECT_TRUE(control(kIoctlCancelNotification, {}, 0).ok());
  r = again.get();
  EXPECT_EQ(r.status, kStatusCancelled);
  EXPECT_EQ(r.information, 0u);
  EXPECT_FALSE(bus.notificationSubmitted());

  // And after the cancel the next one works again.
  auto third = std::async(std::launch::async,
                          [&] { return dev.control(kIoctlWaitNotification, {}, out); });
  while (!bus.notificationSubmitted()) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(bus.deviceNotify(std::vector<uint8_t>{7}));
  r = third.get();
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.information, 1u);
  EXPECT_EQ(out[0], 7);
}

// The reader is known to be blocked once its request size appears on the bus. Unplugging must then
// wake it with DeviceRemoved well before the 1000 ms default timeout.
TEST_F(DeviceFixture, RemovalWhileAReadWaits) {
  std::atomic<int> told{0};
  dev.setRemovalListener([&] { ++told; });
  std::vector<uint8_t> buf(64);
  const auto t0 = std::chrono::steady_clock::now();
  auto reader = std::async(std::launch::async, [&] { return dev.read(buf); });
  while (bus.readRequests().empty()) std::this_thread::sleep_for(1ms);
  bus.unplug();
  Completion r = reader.get();
  EXPECT_EQ(r.status, kStatusDeviceRemoved);
  EXPECT_EQ(r.information, 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 900ms);  // woke, did not wait out 1000 ms
  EXPECT_EQ(dev.state(), DeviceState::Removed);
  EXPECT_EQ(told.load(), 1);
  EXPECT_EQ(control(kIoctlGetVersion).status, kStatusDeviceRemoved);
  // A second removal must not call the listener again.
  dev.remove();  // the hot-plug event arriving late changes nothing
  EXPECT_EQ(told.load(), 1);
}

TEST_F(DeviceFixture, RemovalEndsAPendingNotification) {
  std::atomic<int> told{0};
  dev.setRemovalListener([&] { ++told; });
  // Connects the bus's hot-plug listener to the device's removal.
  bus.setHotplugListener([&] { dev.remove(); });
  std::vector<uint8_t> out(16);
  auto waiter = std::async(std::launch::async,
                           [&] { return dev.control(kIoctlWaitNotification, {}, out); });
  while (!bus.notificationSubmitted()) std::this_thread::sleep_for(1ms);
  bus.unplug();
  Completion r = waiter.get();
  EXPECT_EQ(r.status, kStatusDeviceRemoved);
  EXPECT_EQ(r.information, 0u);
  EXPECT_EQ(dev.state(), DeviceState::Removed);
  EXPECT_EQ(told.load(), 1);
}

// Stopping is expected to cancel the waiting notification and withdraw it from the bus.
TEST_F(DeviceFixture, StopEndsAPendingNotification) {
  std::vector<uint8_t> out(16);
  auto waiter = std::async(std::launch::async,
                           [&] { return dev.control(kIoctlWaitNotification, {}, out); });
  while (!bus.notificationSubmitted()) std::this_thread::sleep_for(1ms);
  dev.stop();
  EXPECT_EQ(waiter.get().status, kStatusCancelled);
  EXPECT_FALSE(bus.notificationSubmitted());
}

// The device lock serialises transfers: a write behind a read that holds the device for
// longer than the timeout completes with nothing written.
TEST_F(DeviceFixture, DeviceLockWaitIsBoundedByTheTimeout) {
  // The writer's three slices each stall for the 100 ms timeout, holding the device for about 300
  // ms. The read waits for the device at most its own 100 ms and completes with 0 bytes, so its 4
  // bytes stay on the bus until the read after the writer finishes.
  shortTimeout();
  bus.setWritesStalled(true);
  auto writer = std::async(std::launch::async, [&] { return dev.write(bytes(1024 * 3)); });
  while (bus.pendingWrites() == 0) std::this_thread::sleep_for(1ms);
  std::vector<uint8_t> buf(4);
  bus.deviceSend(bytes(4));
  Completion r = dev.read(buf);  // the writer holds the lock for about 300 ms
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.information, 0u);
  EXPECT_EQ(bus.pendingToHost(), 4u);
  writer.get();
  EXPECT_EQ(dev.read(buf).information, 4u);
}
