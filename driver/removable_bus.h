// The host side of a simulated device that can be pulled from the bus: its presence, the one
// notification transfer the host may have waiting and the hot-plug listener. The in-process
// bus (SimBus) and the socket bus's host end share it, so a pull looks the same on both.
#pragma once

#include "driver/usb_bus.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>

namespace dorn {

class RemovableBus : public UsbBus {
public:
  BusStatus configure() override;
  BusStatus submitNotification(NotificationDone done) override;
  void cancelNotification() override;
  void setHotplugListener(std::function<void()> listener) override;

protected:
  // Completes the host's notification transfer with up to 16 bytes; false if none waits.
  bool completeNotification(std::span<const uint8_t> bytes);
  // The device left: waiting and later transfers fail with NoDevice (they wait on cv_ for
  // removed_), the waiting notification ends with NoDevice and the hot-plug listener is told,
  // as the event loop would. Once; a second call does nothing.
  void deviceGone();
  // Whether a notification transfer waits; the caller holds m_.
  bool notificationWaiting() const { return bool(note_); }

  // Guards removed_ and the derived bus's own state; cv_ wakes its waiting transfers.
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool removed_ = false;

private:
  NotificationDone note_;
  std::function<void()> hotplug_;
};

}  // namespace dorn
