/*
 * An in-memory bus for tests: the host-side transfers and the device-side calls share byte queues
 * and counters under one lock. Blocked reads, stalled writes and delayed resets all wait on one
 * condition variable, which is woken when data arrives, a stall ends or the device is removed. The
 * observer methods copy their values out under the same lock.
 */
#include "driver/sim_bus.h"

#include <algorithm>

namespace dorn {

BusResult SimBus::readTransfer(int, std::span<uint8_t> buf, std::chrono::milliseconds timeout) {
  std::unique_lock lk(m_);
  // The size is recorded before waiting, so a read that then times out or fails is still listed.
  readRequests_.push_back(buf.size());
  // The wait returns false only when the timeout passes with no data and no removal. Removal is
  // checked before the data, so a removed device fails even with bytes still queued.
  if (!cv_.wait_for(lk, timeout, [&] { return removed_ || !toHost_.empty(); }))
    return {BusStatus::Timeout, 0};
  if (removed_) return {BusStatus::NoDevice, 0};
  // A read takes as much as fits: with 3000 bytes queued and a 1024-byte buffer it copies 1024 and
  // leaves 1976.
  const size_t n = std::min(buf.size(), toHost_.size());
  std::copy_n(toHost_.begin(), n, buf.begin());
  toHost_.erase(toHost_.begin(), toHost_.begin() + n);
  return {BusStatus::Ok, n};
}

BusResult SimBus::writeTransfer(int, std::span<const uint8_t> data,
                                std::chrono::milliseconds timeout) {
  std::unique_lock lk(m_);
  if (writesStalled_) {
    // The count covers only the time a writer is parked, so a test can spin until a writer is
    // actually stalled.
    ++pendingWrites_;
    const bool moved = cv_.wait_for(lk, timeout, [&] { return removed_ || !writesStalled_; });
    --pendingWrites_;
    // A write that times out while stalled appends nothing: its bytes are dropped.
    if (!moved) return {BusStatus::Timeout, 0};
  }
  if (removed_) return {BusStatus::NoDevice, 0};
  fromHost_.insert(fromHost_.end(), data.begin(), data.end());
  // Wakes a deviceReceive that is waiting for host bytes.
  cv_.notify_all();
  return {BusStatus::Ok, data.size()};
}

BusStatus SimBus::resetPipe(int pipe, std::chrono::milliseconds timeout) {
  std::unique_lock lk(m_);
  if (resetDelay_.count() > 0) {
    const auto delay = resetDelay_;
    // A delay longer than the caller's timeout waits only the timeout and reports Timeout, and the
    // pipe is not counted. With a 150 ms delay and a 1000 ms timeout the reset finishes after 150
    // ms and is counted.
    if (delay > timeout) {
      cv_.wait_for(lk, timeout, [&] { return removed_; });
      return removed_ ? BusStatus::NoDevice : BusStatus::Timeout;
    }
    cv_.wait_for(lk, delay, [&] { return removed_; });
  }
  if (removed_) return BusStatus::NoDevice;
  // Pipes outside 0..2 still succeed but leave no count.
  if (pipe >= 0 && pipe < 3) ++resets_[pipe];
  return BusStatus::Ok;
}

void SimBus::deviceSend(std::span<const uint8_t> bytes) {
  std::lock_guard g(m_);
  toHost_.insert(toHost_.end(), bytes.begin(), bytes.end());
  cv_.notify_all();
}

std::vector<uint8_t> SimBus::deviceReceive(std::chrono::milliseconds wait) {
  std::unique_lock lk(m_);
  // With the default zero wait this returns at once with whatever is queued, which may be nothing.
  cv_.wait_for(lk, wait, [&] { return !fromHost_.empty() || removed_; });
  std::vector<uint8_t> out(fromHost_.begin(), fromHost_.end());
  fromHost_.clear();
  return out;
}

bool SimBus::deviceNotify(std::span<const uint8_t> bytes) { return completeNotification(bytes); }

void SimBus::unplug() { deviceGone(); }

void SimBus::setWritesStalled(bool stalled) {
  std::lock_guard g(m_);
  writesStalled_ = stalled;
  cv_.notify_all();
}

void SimBus::setResetDelay(std::chrono::milliseconds delay) {
  std::lock_guard g(m_);
  resetDelay_ = delay;
}

std::vector<size_t> SimBus::readRequests() const {
  std::lock_guard g(m_);
  return readRequests_;
}

int SimBus::resetCount(int pipe) const {
  std::lock_guard g(m_);
  return pipe >= 0 && pipe < 3 ? resets_[pipe] : 0;
}

size_t SimBus::pendingToHost() const {
  std::lock_guard g(m_);
  return toHost_.size();
}

}  // namespace dorn

namespace dorn {

bool SimBus::notificationSubmitted() const {
  std::lock_guard g(m_);
  return notificationWaiting();
}

int SimBus::pendingWrites() const {
  std::lock_guard g(m_);
  return pendingWrites_;
}

}  // namespace dorn
