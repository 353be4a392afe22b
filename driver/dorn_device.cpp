/*
 * Implements the device side of the Dorn driver: each request is checked against the device state
 * (Working, Starting, Stopped, Removed) before it reaches the USB bus. Reads, writes and
 * notification arming are serialized by a DeviceLock taken with the driver's current timeout, and
 * a lock not won in time yields a default Completion. busFailure maps bus results to driver status
 * codes and, on NoDevice, moves the device to Removed, which cancels any pending notification and
 * calls the removal listener once. A notification wait submits a callback to the bus and then
 * blocks until the callback, a cancel or a failed submit marks it done; a generation counter lets
 * a late callback be ignored.
 */
#include "driver/dorn_device.h"

#include <algorithm>
#include <cstring>

namespace dorn {

namespace {

// Little-endian: bytes E8 03 00 00 give 1000. The span must hold four bytes, which setTimeout
// checks before calling.
uint32_t getLe32(std::span<const uint8_t> b) {
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// Writes v as four little-endian bytes; each caller checks that out holds four bytes first.
void putLe32(std::span<uint8_t> b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[i] = uint8_t(v >> (8 * i));
}

}  // namespace

// Returns false if the lock is still held when the timeout runs out, leaving held_ as it was.
bool DeviceLock::acquire(std::chrono::milliseconds timeout) {
  std::unique_lock lk(m_);
  if (!cv_.wait_for(lk, timeout, [&] { return !held_; })) return false;
  held_ = true;
  return true;
}

// held_ is cleared under the mutex, and one acquire waiter is woken after the mutex is dropped.
void DeviceLock::release() {
  {
    std::lock_guard g(m_);
    held_ = false;
  }
  cv_.notify_one();
}

DornDevice::DornDevice(DornDriver& driver, UsbBus& bus) : driver_(driver), bus_(bus) {}

DornDevice::~DornDevice() { cancelNotification(); }

void DornDevice::setRemovalListener(std::function<void()> listener) {
  std::lock_guard g(listenerMutex_);
  removalListener_ = std::move(listener);
}

// Removed is final, so a start cannot revive it. A bus NoDevice goes through remove() so the
// listener fires; any other failure leaves the device Stopped.
uint32_t DornDevice::start() {
  DeviceState s = state_.load();
  if (s == DeviceState::Removed) return kStatusDeviceRemoved;
  state_ = DeviceState::Starting;
  BusStatus r = bus_.configure();
  if (r == BusStatus::Ok) {
    state_ = DeviceState::Working;
    return kStatusSuccess;
  }
  if (r == BusStatus::NoDevice) {
    remove();
    return kStatusDeviceRemoved;
  }
  state_ = DeviceState::Stopped;
  return kStatusUnsuccessful;
}

// Only Working or Starting become Stopped; a Stopped or Removed device returns untouched, so a
// repeated stop does nothing.
void DornDevice::stop() {
  DeviceState expected = DeviceState::Working;
  if (!state_.compare_exchange_strong(expected, DeviceState::Stopped)) {
    expected = DeviceState::Starting;
    if (!state_.compare_exchange_strong(expected, DeviceState::Stopped)) return;
  }
  // A waiter on a stopped device would otherwise wait for a notification that never comes.
  cancelNotification();
}

void DornDevice::remove() {
  // The exchange makes removal happen once: a second call sees Removed and neither cancels nor
  // notifies again.
  if (state_.exchange(DeviceState::Removed) == DeviceState::Removed) return;
  cancelNotification();
  std::function<void()> listener;
  {
    std::lock_guard g(listenerMutex_);
    // The listener is copied under the mutex and called outside it, so it may call
    // setRemovalListener without blocking on the non-recursive mutex.
    listener = removalListener_;
  }
  if (listener) listener();
}

uint32_t DornDevice::stateFailure() const {
  switch (state_.load()) {
    case DeviceState::Working: return kStatusSuccess;
    case DeviceState::Removed: return kStatusDeviceRemoved;
    // Starting and Stopped both report kStatusDeviceStopped.
    default: return kStatusDeviceStopped;
  }
}

uint32_t DornDevice::busFailure(BusStatus s) {
  switch (s) {
    case BusStatus::Ok: return kStatusSuccess;
    case BusStatus::NoDevice: remove(); return kStatusDeviceRemoved;
    // Timeouts and cancellations both reach the caller as kStatusCancelled.
    case BusStatus::Timeout:
    case BusStatus::Cancelled: return kStatusCancelled;
    case BusStatus::Error: break;
  }
  return kStatusUnsuccessful;
}

Completion DornDevice::create() {
  // A stopped or removed device has no interface to open.
  if (uint32_t f = stateFailure()) return {f, 0};
  opened_ = true;
  return {};
}

Completion DornDevice::close() {
  opened_ = false;
  busy_ = false;
  return {};
}

Completion DornDevice::read(std::span<uint8_t> buf) {
  if (uint32_t f = stateFailure()) return {f, 0};
  const auto timeout = driver_.timeout();
  DeviceLockGuard lk(lock_, timeout);
  if (!lk.owns_lock()) return {};  // another transfer holds the device: nothing read
  busy_ = true;  // left set: pipe resets are refused until close
  size_t total = 0;
  // The buffer goes in slices of at most kMaxTransfer: with a limit of 64, 150 bytes go as 64, 64
  // and 22.
  for (size_t off = 0; off < buf.size();) {
    const size_t n = std::min<size_t>(kMaxTransfer, buf.size() - off);
    BusResult r = bus_.readTransfer(kReadPipe, buf.subspan(off, n), timeout);
    if (r.status == BusStatus::Timeout) {
      // Bytes already received are handed over rather than dropped with the late slice.
      if (total == 0) return {kStatusInsufficientResources, 0};
      break;
    }
    if (r.status != BusStatus::Ok) {
      // The lock is dropped before busFailure, which on NoDevice runs remove() and the removal
      // listener.
      lk.unlock();
      return {busFailure(r.status), 0};
    }
    total += r.length;
    off += n;
    if (r.length < n) break;  // a short transfer ends what the device had to send
  }
  return {kStatusSuccess, total};
}

Completion DornDevice::write(std::span<const uint8_t> data) {
  if (uint32_t f = stateFailure()) return {f, 0};
  const auto timeout = driver_.timeout();
  DeviceLockGuard lk(lock_, timeout);
  if (!lk.owns_lock()) return {};
  // Only reads set the busy flag: a write leaves pipe resets allowed.
  size_t sent = 0;
  for (size_t off = 0; off < data.size(); off += kMaxTransfer) {
    const size_t n = std::min<size_t>(kMaxTransfer, data.size() - off);
    BusResult r = bus_.writeTransfer(kWritePipe, data.subspan(off, n), timeout);
    // With three slices and a timeout on the middle one, the count covers the first and last only.
    if (r.status == BusStatus::Timeout) continue;  // the slice is dropped, the write goes on
    if (r.status != BusStatus::Ok) {
      lk.unlock();
      return {busFailure(r.status), 0};
    }
    sent += r.length;
  }
  // The count says what reached the device, so a dropped slice is visible to the caller.
  return {kStatusSuccess, sent};
}

Completion DornDevice::control(uint32_t code, std::span<const uint8_t> in,
                               std::span<uint8_t> out) {
  if (uint32_t f = stateFailure()) return {f, 0};
  switch (code) {
    case kIoctlWaitNotification: return waitNotification(out);
    case kIoctlCancelNotification: return cancelNotification();
    case kIoctlGetVersion:
      if (out.size() < 4) return {kStatusInvalidParameter, 0};
      putLe32(out, kDriverVersion);
      return {kStatusSuccess, 4};
    case kIoctlResetReadPipe: return resetPipe(kReadPipe);
    case kIoctlResetWritePipe: return resetPipe(kWritePipe);
    case kIoctlResetNotifyPipe: return resetPipe(kNotifyPipe);
    case kIoctlSetTimeout: return setTimeout(in, out);
    default: return {kStatusInvalidParameter, 0};
  }
}

Completion DornDevice::setTimeout(std::span<const uint8_t> in, std::span<uint8_t> out) {
  if (in.size() < 4 || out.size() < 4) return {kStatusInvalidParameter, 0};
  const uint32_t t = getLe32(in);
  // The answer t - 100 is the caller's own wait; below 100 ms it would be negative.
  if (t < 100) return {kStatusInvalidParameter, 0};
  driver_.setTimeoutMs(t);
  // A timeout of 1000 ms sets the driver to 1000 and answers 900.
  putLe32(out, t - 100);
  return {kStatusSuccess, 4};
}

Completion DornDevice::resetPipe(int pipe) {
  // The default timeout is restored even when the reset is then refused as pending.
  driver_.setTimeoutMs(kDefaultTimeoutMs);
  // A read, which leaves busy_ set until close, or a reset in progress makes this return pending.
  if (busy_.exchange(true)) return {kStatusPending, 0};
  BusStatus r = bus_.resetPipe(pipe, driver_.timeout());
  busy_ = false;
  return {busFailure(r), 0};
}

Completion DornDevice::waitNotification(std::span<uint8_t> out) {
  // The lock covers only arming and submitting, so transfers can run while the caller waits below.
  DeviceLockGuard lk(lock_, driver_.timeout());
  if (!lk.owns_lock()) return {};
  uint64_t gen;
  {
    std::lock_guard g(noteMutex_);
    // Only one wait at a time; a second caller fails at once.
    if (notePending_) return {kStatusUnsuccessful, 0};
    notePending_ = true;
    noteDone_ = false;
    noteLength_ = 0;
    gen = ++noteGeneration_;
  }
  BusStatus submitted = bus_.submitNotification(
      [this, gen](BusStatus st, std::span<const uint8_t> data) {
        {
          std::lock_guard g(noteMutex_);
          if (gen != noteGeneration_ || noteDone_) return;  // late: already completed
          if (st == BusStatus::Ok) {
            noteLength_ = std::min<size_t>(data.size(), noteBuf_.size());
            std::memcpy(noteBuf_.data(), data.data(), noteLength_);
            noteStatus_ = kStatusSuccess;
          } else if (st == BusStatus::Cancelled) {
            noteStatus_ = kStatusCancelled;
          } else {
            noteStatus_ = st == BusStatus::NoDevice ? kStatusDeviceRemoved : kStatusUnsuccessful;
          }
          noteDone_ = true;
          noteCv_.notify_all();
        }
        // remove() runs outside noteMutex_ because it calls cancelNotification, which takes that
        // mutex.
        if (st == BusStatus::NoDevice) remove();
      });
  lk.unlock();
  if (submitted != BusStatus::Ok) {
    const uint32_t st =
        submitted == BusStatus::NoDevice ? busFailure(submitted) : kStatusUnsuccessful;
    std::lock_guard g(noteMutex_);
    // The callback or a cancel may already have finished this wait; its status is kept.
    if (!noteDone_) {
      noteStatus_ = st;
      noteDone_ = true;
    }
  }
  std::unique_lock nl(noteMutex_);
  // Woken by the callback, by cancelNotification, or already done when the submit failed.
  noteCv_.wait(nl, [&] { return noteDone_; });
  const size_t n = noteStatus_ == kStatusSuccess ? std::min(out.size(), noteLength_) : 0;
  std::memcpy(out.data(), noteBuf_.data(), n);
  // Only the waiter clears this, so the next wait is accepted once this one has returned.
  notePending_ = false;
  return {noteStatus_, n};
}

Completion DornDevice::cancelNotification() {
  bool wasWaiting = false;
  {
    std::lock_guard g(noteMutex_);
    // Only an armed, unfinished wait is cancelled, and the bus cancel is made after the mutex is
    // released.
    if (notePending_ && !noteDone_) {
      noteStatus_ = kStatusCancelled;
      noteLength_ = 0;
      noteDone_ = true;
      wasWaiting = true;
      noteCv_.notify_all();
    }
  }
  if (wasWaiting) bus_.cancelNotification();
  return {};
}

}  // namespace dorn
