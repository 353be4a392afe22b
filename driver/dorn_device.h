// The Dorn emulator's USB driver, as a request model in user space: create, close, read,
// write and the control codes over one attached device, with the device states, the device
// lock, the busy flag of the pipe resets and one pending notification.
#pragma once

#include "driver/status.h"
#include "driver/usb_bus.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>

namespace dorn {

// Every request completes with a status and a byte count (the request's information).
struct Completion {
  uint32_t status = kStatusSuccess;
  size_t information = 0;
  bool ok() const { return status == kStatusSuccess; }
};

// Driver-wide settings shared by all attached devices.
class DornDriver {
public:
  uint32_t timeoutMs() const { return timeoutMs_.load(); }
  void setTimeoutMs(uint32_t ms) { timeoutMs_.store(ms); }
  std::chrono::milliseconds timeout() const { return std::chrono::milliseconds(timeoutMs()); }

private:
  std::atomic<uint32_t> timeoutMs_{kDefaultTimeoutMs};
};

// The device lock: an event, signalled when free, taken by waiting for it with a timeout.
class DeviceLock {
public:
  bool acquire(std::chrono::milliseconds timeout);
  void release();

private:
  std::mutex m_;
  std::condition_variable cv_;
  bool held_ = false;
};

// Holds the device lock for a scope when it could be taken within the timeout.
class DeviceLockGuard {
public:
  DeviceLockGuard(DeviceLock& lock, std::chrono::milliseconds timeout)
      : lock_(lock), owns_(lock.acquire(timeout)) {}
  ~DeviceLockGuard() { unlock(); }
  DeviceLockGuard(const DeviceLockGuard&) = delete;
  DeviceLockGuard& operator=(const DeviceLockGuard&) = delete;
  bool owns_lock() const { return owns_; }
  void unlock() {
    if (owns_) lock_.release();
    owns_ = false;
  }

private:
  DeviceLock& lock_;
  bool owns_;
};

enum class DeviceState { Working = 0, Starting = 1, Stopped = 2, Removed = 3 };

class DornDevice {
public:
  // The device starts in the stopped state; start() configures it through the bus.
  DornDevice(DornDriver& driver, UsbBus& bus);
  ~DornDevice();
  DornDevice(const DornDevice&) = delete;
  DornDevice& operator=(const DornDevice&) = delete;

  // Plug-and-play side.
  uint32_t start();
  void stop();
  // The device is gone (hot-plug or a transfer that found no device): a pending
  // notification completes cancelled, and every later request fails.
  void remove();
  DeviceState state() const { return state_.load(); }
  // Called once, from the thread that notices, when the device turns removed.
  void setRemovalListener(std::function<void()> listener);

  // Dispatch side.
  Completion create();
  Completion close();
  Completion read(std::span<uint8_t> buf);
  Completion write(std::span<const uint8_t> data);
  // The notification wait (0x220034) blocks until a notification arrives, is cancelled or
  // the device goes; other codes complete at once.
  Completion control(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out);

  bool opened() const { return opened_.load(); }
  bool busy() const { return busy_.load(); }

private:
  uint32_t stateFailure() const;
  uint32_t busFailure(BusStatus s);
  Completion waitNotification(std::span<uint8_t> out);
  Completion cancelNotification();
  Completion resetPipe(int pipe);
  Completion setTimeout(std::span<const uint8_t> in, std::span<uint8_t> out);

  DornDriver& driver_;
  UsbBus& bus_;
  std::atomic<DeviceState> state_{DeviceState::Stopped};
  std::atomic<bool> opened_{false};
  std::atomic<bool> busy_{false};
  DeviceLock lock_;  // serialises reads, writes and the notification start

  // The pending notification (at most one).
  std::mutex noteMutex_;
  std::condition_variable noteCv_;
  bool notePending_ = false;
  bool noteDone_ = false;
  uint64_t noteGeneration_ = 0;
  uint32_t noteStatus_ = kStatusSuccess;
  std::array<uint8_t, kNotificationSize> noteBuf_{};
  size_t noteLength_ = 0;

  std::mutex listenerMutex_;
  std::function<void()> removalListener_;
};

}  // namespace dorn
