// Serving the protocol engine as the Dorn device on a USB bus: the in-process simulated
// bus (tests) or the socket bus of korsim --usb. One chunk of the engine's output is one
// transfer to the host; there is no line rate.
#pragma once

#include <atomic>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "sim/cli.h"
#include "sim/engine.h"

namespace korsim {

// The device's end of a USB bus.
class UsbDeviceEnd {
 public:
  virtual ~UsbDeviceEnd() = default;
  // What the host wrote to the write pipe, waiting up to waitMs for it.
  virtual std::vector<uint8_t> receive(int waitMs) = 0;
  // One transfer on the read pipe.
  virtual void send(const std::string& transfer) = 0;
};

// Serves `engine` on `end` until `stop` is set. instrPerSec 0: the core runs flat out.
void serveUsb(Engine& engine, UsbDeviceEnd& end, const std::atomic<bool>& stop,
              int64_t instrPerSec);

// Where korsim --usb listens unless told: $XDG_RUNTIME_DIR (else /tmp)/korsim-usb-PID.sock.
std::string defaultUsbSocketPath();

// korsim --usb: listens on a Unix socket as a simulated USB bus holding one Dorn device,
// writes the socket path as the first line of `out`, and serves until `stop` is set.
int runUsb(const CliOptions& o, const std::atomic<bool>& stop, std::ostream& out, std::ostream& err);

}  // namespace korsim
