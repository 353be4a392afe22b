// The Dorn device on a real USB bus, through libusb-1.0 from user space.
//
// One libusb context serves the whole process, with one event thread that handles libusb's
// events (asynchronous transfers, hot-plug). libusb callbacks only record what happened and
// post it; the posted work (notification completions, hot-plug listeners) then runs on that
// event thread outside every libusb callback, with no lock of the bus held.
#pragma once

#include "driver/usb_bus.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct libusb_device;
struct libusb_device_handle;

namespace dorn {

class LibusbContext;
struct LibusbNoteSlot;
struct LibusbWatch;

// One opened device: its first interface claimed, "pipe n" its n-th endpoint.
class LibusbBus : public UsbBus {
public:
  ~LibusbBus() override;
  LibusbBus(const LibusbBus&) = delete;
  LibusbBus& operator=(const LibusbBus&) = delete;

  // The interface was claimed at open; this only reports whether the device is still there.
  BusStatus configure() override;
  // Submitted in whole packets: a transfer shorter than the device's packet would overflow
  // when the device sends a full one. What arrives beyond `buf` is kept and handed out
  // first by the next read on that pipe. A read that times out after some bytes arrived
  // reports those bytes (Ok), so nothing the device sent is lost.
  BusResult readTransfer(int pipe, std::span<uint8_t> buf,
                         std::chrono::milliseconds timeout) override;
  BusResult writeTransfer(int pipe, std::span<const uint8_t> data,
                          std::chrono::milliseconds timeout) override;
  // Clears the endpoint's halt and drops the bytes kept from earlier reads on it. The
  // kernel bounds the request itself; `timeout` is not applied.
  BusStatus resetPipe(int pipe, std::chrono::milliseconds timeout) override;
  // A transfer of up to 16 bytes from pipe 2; `done` runs on the event thread.
  BusStatus submitNotification(NotificationDone done) override;
  // `done` reports Cancelled before this returns (on the caller's thread) and is not called
  // again, so its owner may go away right after.
  void cancelNotification() override;
  // Called once, on the libusb event thread, when hot-plug reports this device gone.
  // Without hot-plug support it is never called: a transfer's NoDevice is the removal.
  void setHotplugListener(std::function<void()> listener) override;

  // The endpoint's packet size (0 when the pipe does not exist), and the bytes kept from
  // the last read on a pipe.
  size_t packetSize(int pipe) const;
  size_t keptBytes(int pipe) const;

private:
  friend class LibusbProvider;
  struct Endpoint {
    uint8_t address = 0;
    uint8_t type = 0;  // bulk or interrupt, as in the endpoint descriptor
    uint16_t maxPacket = 0;
    std::vector<uint8_t> kept;  // read surplus waiting for the next read
  };
  LibusbBus(std::shared_ptr<LibusbContext> context, libusb_device* device,
            libusb_device_handle* handle, int interfaceNumber, std::vector<Endpoint> endpoints);
  Endpoint* endpoint(int pipe);
  int transfer(Endpoint& ep, uint8_t* data, int length, int* done,
               std::chrono::milliseconds timeout);

  std::shared_ptr<LibusbContext> context_;
  libusb_device* device_;
  libusb_device_handle* handle_;
  int interface_;
  mutable std::mutex pipesMutex_;  // guards the endpoints' kept bytes
  std::vector<Endpoint> endpoints_;
  std::shared_ptr<LibusbNoteSlot> note_;
  std::shared_ptr<LibusbWatch> watch_;
};

// The attached Dorn devices (kDornVendorId/kDornProductId), named by bus and port path
// ("usb 1-4", "usb 2-1.3").
class LibusbProvider : public UsbBusProvider {
public:
  std::vector<std::string> devices() override;
  // Opens the device and claims its first interface; pipes 0 and 1 must be an IN and an
  // OUT endpoint.
  std::unique_ptr<UsbBus> open(const std::string& device, std::string& error) override;
};

}  // namespace dorn
