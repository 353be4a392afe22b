// The layer below the request model: one attached USB device's pipes.
//
// Implementations: SimBus (sim_bus.h) for tests and the simulator, and the libusb-1.0
// bus (libusb_bus.h: first interface claimed, "pipe n" its n-th endpoint, reads submitted
// in whole packets keeping the surplus, LIBUSB_ERROR_NO_DEVICE reported as
// BusStatus::NoDevice, hot-plug posting removal from the event loop).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace dorn {

enum class BusStatus {
  Ok,
  Timeout,    // not finished within the timeout; the bus has already cancelled it
  NoDevice,   // the device is gone
  Cancelled,
  Error,      // stall or any other failure
};

struct BusResult {
  BusStatus status = BusStatus::Ok;
  size_t length = 0;
};

class UsbBus {
public:
  using NotificationDone = std::function<void(BusStatus, std::span<const uint8_t>)>;

  virtual ~UsbBus() = default;

  // Selects the configuration (the first interface). Called when the device starts.
  virtual BusStatus configure() = 0;
  // One bulk transfer of at most 1024 bytes; reads may come back short.
  virtual BusResult readTransfer(int pipe, std::span<uint8_t> buf,
                                 std::chrono::milliseconds timeout) = 0;
  virtual BusResult writeTransfer(int pipe, std::span<const uint8_t> data,
                                  std::chrono::milliseconds timeout) = 0;
  virtual BusStatus resetPipe(int pipe, std::chrono::milliseconds timeout) = 0;
  // Starts a transfer of up to 16 bytes from the notification pipe; `done` is called
  // exactly once (possibly from another thread) unless submission itself fails.
  virtual BusStatus submitNotification(NotificationDone done) = 0;
  // Ends a submitted notification transfer; its `done` then reports Cancelled.
  virtual void cancelNotification() = 0;
  // Called once when this device leaves the bus (hot-plug), possibly from another thread.
  virtual void setHotplugListener(std::function<void()> listener) = 0;
};

// The Dorn devices attached to one bus (libusb, the simulated bus in-process, or a
// simulated bus served by korsim over a socket).
class UsbBusProvider {
public:
  virtual ~UsbBusProvider() = default;
  // Names of the attached devices with the Dorn ids, in bus order.
  virtual std::vector<std::string> devices() = 0;
  // Opens one device; null and a short reason in `error` when it cannot be opened.
  virtual std::unique_ptr<UsbBus> open(const std::string& device, std::string& error) = 0;
  // A simulated bus (in-process or served by korsim) rather than hardware: its device is
  // ready when it answers, so the link above takes none of the hardware's settle pauses.
  virtual bool simulated() const { return false; }
};

}  // namespace dorn
