#include "ide/link/usb_transport.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "driver/socket_bus.h"
#include "driver/status.h"
#ifdef TARVIK_HAVE_LIBUSB_BUS
#include "driver/libusb_bus.h"
#endif

namespace tarvik {

namespace {

constexpr std::size_t kDrainChunk = 64;
// A drain waits for nothing: what it removes is already in the device. The shortest
// timeout the driver takes keeps an empty read from costing the full second.
constexpr std::uint32_t kDrainTimeoutMs = 100;
// A device that never stops sending must not hold the drain forever.
constexpr std::size_t kDrainLimit = 256 * 1024;

std::mutex g_providerMutex;
std::shared_ptr<dorn::UsbBusProvider> g_provider;

// One driver instance per process, as the kernel driver is one for all its devices.
dorn::DornDriver& driver() {
  static dorn::DornDriver d;
  return d;
}

dorn::Completion setTimeout(dorn::DornDevice& dev, std::uint32_t ms) {
  std::array<std::uint8_t, 4> in{}, out{};
  for (int i = 0; i < 4; ++i) in[i] = static_cast<std::uint8_t>(ms >> (8 * i));
  return dev.control(dorn::kIoctlSetTimeout, in, out);
}

}  // namespace

void setUsbBusProvider(std::shared_ptr<dorn::UsbBusProvider> provider) {
  std::lock_guard g(g_providerMutex);
  g_provider = std::move(provider);
}

std::shared_ptr<dorn::UsbBusProvider> usbBusProvider(std::string& error) {
  {
    std::lock_guard g(g_providerMutex);
    if (g_provider) return g_provider;
  }
  if (const char* path = std::getenv(kUsbSimEnv); path && *path)
    return std::make_shared<dorn::SocketBusProvider>(path);
#ifdef TARVIK_HAVE_LIBUSB_BUS
  (void)error;
  return std::make_shared<dorn::LibusbProvider>();
#else
  error = "the USB transport is not available (built without libusb; set " +
          std::string(kUsbSimEnv) + " to use a simulated bus)";
  return nullptr;
#endif
}

std::unique_ptr<UsbTransport> UsbTransport::open(std::shared_ptr<dorn::UsbBusProvider> provider,
                                                 std::vector<std::string>& failedDevices,
                                                 std::string& error) {
  if (!provider) {
    error = "no USB bus";
    return nullptr;
  }
  std::unique_ptr<UsbTransport> t(new UsbTransport);
  t->provider_ = provider;
  for (const std::string& name : provider->devices()) {
    std::string why;
    auto bus = provider->open(name, why);
    std::unique_ptr<dorn::DornDevice> dev;
    if (bus) {
      dev = std::make_unique<dorn::DornDevice>(driver(), *bus);
      if (dev->start() != dorn::kStatusSuccess || !dev->create().ok()) dev.reset();
    }
    if (!dev) {
      failedDevices.push_back(name);
      continue;
    }
    // The first handle only proves the device opens; the link's handle is a second one.
    dev->close();
    if (!dev->create().ok()) {
      error = "the USB device " + name + " did not open again";
      return nullptr;
    }
    t->bus_ = std::move(bus);
    t->device_ = std::move(dev);
    t->name_ = name;
    break;
  }
  if (!t->device_) {
    if (error.empty()) error = "no Dorn emulator on USB";
    return nullptr;
  }

  // Removal: the bus's hot-plug event marks the device removed; the device tells us. Both
  // go through the hook, which close() empties before the device goes away.
  auto hook = t->hook_;
  hook->device = t->device_.get();
  t->device_->setRemovalListener([hook] {
    // Under the hook's lock, so that close() (and the link's owner going away after it)
    // waits for a handler already running.
    std::lock_guard g(hook->m);
    if (!hook->device) return;  // closed: a late event of a device we no longer hold
    hook->removed = true;
    std::function<void()> handler = std::move(hook->handler);
    hook->handler = nullptr;
    if (handler) handler();
  });
  t->bus_->setHotplugListener([hook] {
    std::lock_guard g(hook->m);
    if (hook->device) hook->device->remove();
  });

  const std::span<const std::uint8_t> none;
  t->device_->control(dorn::kIoctlResetReadPipe, none, {});
  t->device_->control(dorn::kIoctlResetWritePipe, none, {});
  t->drain();
  if (t->removed()) {
    error = "the USB device " + t->name_ + " left the bus while it opened";
    return nullptr;
  }
  return t;
}

UsbTransport::~UsbTransport() { close(); }

void UsbTransport::setRemovalHandler(std::function<void()> handler) {
  bool already = false;
  {
    std::lock_guard g(hook_->m);
    already = hook_->removed.load() && hook_->device;
    if (!already) hook_->handler = std::move(handler);
  }
  // Removed before anyone listened: tell at once, still only once.
  if (already && handler) handler();
}

bool UsbTransport::write(const std::uint8_t* data, std::size_t size) {
  if (!device_) return false;
  // Every transfer goes through the 1024-byte buffer.
  std::array<std::uint8_t, dorn::kMaxTransfer> buffer;
  for (std::size_t off = 0; off < size;) {
    const std::size_t n = std::min<std::size_t>(buffer.size(), size - off);
    std::memcpy(buffer.data(), data + off, n);
    const dorn::Completion c = device_->write({buffer.data(), n});
    if (!c.ok() || c.information != n) {
      // A slice the bus dropped on its timeout completes short, but successfully.
      noteFailure(c.ok() ? dorn::kStatusUnsuccessful : c.status, true);
      return false;
    }
    off += n;
  }
  return true;
}

long UsbTransport::read(std::uint8_t* buffer, std::size_t max) {
  if (!device_ || removed()) return -1;
  std::array<std::uint8_t, dorn::kMaxTransfer> transfer;
  const std::size_t n = std::min<std::size_t>(max, transfer.size());
  if (n == 0) return 0;
  const dorn::Completion c = device_->read({transfer.data(), n});
  if (c.status == dorn::kStatusDeviceRemoved || removed()) {
    noteFailure(dorn::kStatusDeviceRemoved, false);
    return -1;
  }
  if (!c.ok()) {  // nothing within the timeout, or a failed transfer
    noteFailure(c.status, false);
    return 0;
  }
  std::memcpy(buffer, transfer.data(), c.information);
  return static_cast<long>(c.information);
}

LinkError UsbTransport::LinkErrorOf(dorn::BusStatus status, bool writing) {
  switch (status) {
    case dorn::BusStatus::Ok: return LinkError::None;
    case dorn::BusStatus::NoDevice: return LinkError::DeviceRemoved;
    case dorn::BusStatus::Timeout: return LinkError::NoAnswer;
    case dorn::BusStatus::Cancelled: return LinkError::Cancelled;
    case dorn::BusStatus::Error: break;
  }
  return writing ? LinkError::WriteFailed : LinkError::NoAnswer;
}

// The driver completes a transfer with its own status, which says which bus status
// ended it: a read that timed out with nothing lacks resources, a removed device is
// removed, a cancelled transfer (or a timed-out slice after the first) cancelled.
void UsbTransport::noteFailure(std::uint32_t completion, bool writing) {
  const dorn::BusStatus bus = completion == dorn::kStatusDeviceRemoved ? dorn::BusStatus::NoDevice
                              : completion == dorn::kStatusInsufficientResources
                                  ? dorn::BusStatus::Timeout
                              : completion == dorn::kStatusCancelled ? dorn::BusStatus::Cancelled
                                                                      : dorn::BusStatus::Error;
  failure_ = LinkErrorOf(bus, writing);
}

void UsbTransport::drain() {
  if (!device_ || removed()) return;
  setTimeout(*device_, kDrainTimeoutMs);
  std::array<std::uint8_t, kDrainChunk> buf;
  for (std::size_t total = 0; total < kDrainLimit;) {
    const dorn::Completion c = device_->read(buf);
    if (!c.ok() || c.information == 0) break;
    total += c.information;
  }
  if (!removed()) setTimeout(*device_, dorn::kDefaultTimeoutMs);
}

void UsbTransport::close() {
  {
    std::lock_guard g(hook_->m);
    hook_->device = nullptr;
    hook_->handler = nullptr;
  }
  if (bus_) bus_->setHotplugListener(nullptr);
  if (device_) {
    device_->setRemovalListener(nullptr);
    device_->close();
    device_->stop();
  }
  device_.reset();
  bus_.reset();
}

std::unique_ptr<UsbTransport> openUsbTransport(std::vector<std::string>& failedDevices,
                                               std::string& error) {
  auto provider = usbBusProvider(error);
  if (!provider) return nullptr;
  return UsbTransport::open(std::move(provider), failedDevices, error);
}

}  // namespace tarvik
