// The link's USB transport: the emulator's byte stream through the Dorn driver's request
// model (driver/dorn_device.h) over one of the USB buses: the one a program sets, the
// simulated bus that korsim --usb serves when TARVIK_USB_SIM names its socket, or libusb.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "driver/dorn_device.h"
#include "driver/usb_bus.h"
#include "ide/link/transport.h"

namespace tarvik {

// Environment variable naming the socket of a simulated USB bus (korsim --usb).
inline constexpr const char* kUsbSimEnv = "TARVIK_USB_SIM";

// Sets the bus the "USB" port opens through (tests, the in-process simulator); null goes
// back to the default (TARVIK_USB_SIM, else libusb).
void setUsbBusProvider(std::shared_ptr<dorn::UsbBusProvider> provider);
// The bus "USB" opens through now; null and a reason when there is none.
std::shared_ptr<dorn::UsbBusProvider> usbBusProvider(std::string& error);

class UsbTransport : public Transport {
 public:
  // Opens the first device of the bus that opens; every device before it that does
  // not open is added to `failedDevices` (the caller tells the user about each). Then
  // the read and write pipes are reset and what the device still holds is drained.
  // Null and a reason in `error` on failure.
  static std::unique_ptr<UsbTransport> open(std::shared_ptr<dorn::UsbBusProvider> provider,
                                            std::vector<std::string>& failedDevices,
                                            std::string& error);
  // What a transfer's bus status means to the link.
  static LinkError LinkErrorOf(dorn::BusStatus status, bool writing);
  ~UsbTransport() override;

  TransportKind kind() const override { return TransportKind::Usb; }
  // One write of all the bytes; false unless the driver took every one.
  bool write(const std::uint8_t* data, std::size_t size) override;
  // One read of up to `max` bytes (at most one 1024-byte transfer): what the device
  // delivered within the driver's timeout; 0 for nothing, -1 once the device is gone.
  long read(std::uint8_t* buffer, std::size_t max) override;
  // Nothing is held above the driver, so there is nothing to discard without a device read
  // (drain() reads the device empty).
  void discardInput() override {}
  int pollFd() const override { return -1; }
  LinkError failure() const override { return failure_; }
  void close() override;
  // A simulated bus takes none of the hardware's pauses.
  SettlePauses settlePauses(int model) const override {
    return provider_ && provider_->simulated() ? SettlePauses::None()
                                               : SettlePausesFor(kind(), model);
  }

  // Reads and discards 64 bytes at a time until a read brings nothing.
  void drain();
  // The device left the bus while open (not a late event of an earlier device).
  bool removed() const { return hook_->removed.load(); }
  // Called once when the open device leaves, from whichever thread noticed (the bus's
  // hot-plug thread, or the caller of a transfer that found no device). Not after close().
  void setRemovalHandler(std::function<void()> handler);
  const std::string& deviceName() const { return name_; }

 private:
  // What the bus's hot-plug listener and the device's removal listener share with the
  // transport; both may fire on another thread while the transport closes.
  struct Hook {
    std::recursive_mutex m;
    dorn::DornDevice* device = nullptr;
    std::function<void()> handler;
    std::atomic<bool> removed{false};
  };

  UsbTransport() = default;
  std::shared_ptr<dorn::UsbBusProvider> provider_;
  std::unique_ptr<dorn::UsbBus> bus_;
  std::unique_ptr<dorn::DornDevice> device_;
  std::shared_ptr<Hook> hook_ = std::make_shared<Hook>();
  std::string name_;
  LinkError failure_ = LinkError::None;  // of the last failed transfer
  void noteFailure(std::uint32_t completion, bool writing);
};

// Opens "USB" through usbBusProvider(); null and `error` when no device opened.
std::unique_ptr<UsbTransport> openUsbTransport(std::vector<std::string>& failedDevices,
                                               std::string& error);

}  // namespace tarvik
