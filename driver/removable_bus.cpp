/*
 * Keeps a simulated device's presence, its one waiting notification and its hot-plug listener
 * under m_. Each path takes the completion out under the lock and calls it after releasing the
 * lock, so a completion runs at most once and may call back into the bus.
 */
#include "driver/removable_bus.h"

#include <algorithm>
#include <utility>

namespace dorn {

BusStatus RemovableBus::configure() {
  std::lock_guard g(m_);
  return removed_ ? BusStatus::NoDevice : BusStatus::Ok;
}

BusStatus RemovableBus::submitNotification(NotificationDone done) {
  std::lock_guard g(m_);
  if (removed_) return BusStatus::NoDevice;
  if (note_) return BusStatus::Error;  // one transfer on the pipe at a time
  note_ = std::move(done);
  return BusStatus::Ok;
}

// With nothing waiting, this does nothing.
void RemovableBus::cancelNotification() {
  NotificationDone done;
  {
    std::lock_guard g(m_);
    done = std::move(note_);
    note_ = nullptr;
  }
  if (done) done(BusStatus::Cancelled, {});
}

void RemovableBus::setHotplugListener(std::function<void()> listener) {
  std::lock_guard g(m_);
  hotplug_ = std::move(listener);
}

// Anything past 16 bytes is cut: 20 bytes reach done as the first 16.
bool RemovableBus::completeNotification(std::span<const uint8_t> bytes) {
  NotificationDone done;
  {
    std::lock_guard g(m_);
    done = std::move(note_);
    note_ = nullptr;
  }
  if (!done) return false;
  done(BusStatus::Ok, bytes.first(std::min<size_t>(bytes.size(), 16)));
  return true;
}

// The notify wakes the derived bus's transfers that wait on cv_ for removed_.
void RemovableBus::deviceGone() {
  NotificationDone done;
  std::function<void()> hotplug;
  {
    std::lock_guard g(m_);
    if (removed_) return;
    removed_ = true;
    done = std::move(note_);
    note_ = nullptr;
    hotplug = hotplug_;
    cv_.notify_all();
  }
  // Outside the lock: the listener may look at the bus again.
  if (done) done(BusStatus::NoDevice, {});
  if (hotplug) hotplug();
}

}  // namespace dorn
