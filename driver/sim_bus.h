// A simulated USB bus holding one Dorn device, for tests and the simulator.
//
// The host side is the UsbBus interface; the device side feeds the read pipe, takes what the
// host wrote, sends notifications and can be unplugged. Reads block until data arrives,
// the timeout passes or the device goes.
#pragma once

#include "driver/removable_bus.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace dorn {

class SimBus : public RemovableBus {
public:
  // Host side.
  BusResult readTransfer(int pipe, std::span<uint8_t> buf,
                         std::chrono::milliseconds timeout) override;
  BusResult writeTransfer(int pipe, std::span<const uint8_t> data,
                          std::chrono::milliseconds timeout) override;
  BusStatus resetPipe(int pipe, std::chrono::milliseconds timeout) override;

  // Device side.
  void deviceSend(std::span<const uint8_t> bytes);
  // Takes everything the host wrote, waiting up to `wait` for the first byte.
  std::vector<uint8_t> deviceReceive(std::chrono::milliseconds wait = {});
  // Completes the host's notification transfer with up to 16 bytes; false if none waits.
  bool deviceNotify(std::span<const uint8_t> bytes);
  // Pulls the device: waiting and later transfers fail with NoDevice, and the hot-plug
  // listener (if any) is told, as the event loop would.
  void unplug();
  // While stalled, writes wait out their timeout (the device takes nothing).
  void setWritesStalled(bool stalled);
  // Pipe resets wait this long before they finish (a stuck device).
  void setResetDelay(std::chrono::milliseconds delay);

  // Observations for tests.
  std::vector<size_t> readRequests() const;  // sizes of the read transfers submitted
  int resetCount(int pipe) const;
  size_t pendingToHost() const;
  bool notificationSubmitted() const;
  int pendingWrites() const;  // write transfers waiting on a stalled device

private:
  std::deque<uint8_t> toHost_;
  std::deque<uint8_t> fromHost_;
  bool writesStalled_ = false;
  std::chrono::milliseconds resetDelay_{0};
  std::vector<size_t> readRequests_;
  int resets_[3] = {0, 0, 0};
  int pendingWrites_ = 0;
};

}  // namespace dorn
