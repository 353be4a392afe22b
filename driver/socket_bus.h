// A simulated USB bus reached over a Unix socket: the simulator (korsim --usb) keeps the
// device end, the debugger's side sees an ordinary UsbBusProvider. So the USB link runs end
// to end between two processes without hardware.
//
// Messages in both directions: one type byte, a 32-bit little-endian payload length, the
// payload. Host to device: 'L' list, 'O' open (device name), 'W' write (pipe, bytes),
// 'R' pipe reset (pipe), 'U' unplug the device (a test's cable pull). Device to host:
// 'l' names (one a line), 'o' open answer (status byte, reason), 'd' data (pipe, one
// transfer), 'r' reset done, 'n' notification (up to 16 bytes), 'x' the device is gone,
// 'u' unplug done. A connection that has opened a device carries its pipes until it closes.
#pragma once

#include "driver/usb_bus.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace dorn {

// The debugger's side: the devices served at `socketPath`.
class SocketBusProvider : public UsbBusProvider {
public:
  explicit SocketBusProvider(std::string socketPath) : path_(std::move(socketPath)) {}
  std::vector<std::string> devices() override;
  std::unique_ptr<UsbBus> open(const std::string& device, std::string& error) override;
  const std::string& path() const { return path_; }
  bool simulated() const override { return true; }  // korsim's bus

private:
  std::string path_;
};

// Asks the simulator at `socketPath` to pull its device (it comes back under a new name,
// as a re-enumerated device does). False and a reason when it cannot be reached.
bool socketBusUnplug(const std::string& socketPath, std::string& error);

// The simulator's side: one Dorn device on a listening socket. Not thread-safe: one
// thread calls service() and sendToHost().
class SocketBusServer {
public:
  SocketBusServer();
  ~SocketBusServer();
  SocketBusServer(const SocketBusServer&) = delete;
  SocketBusServer& operator=(const SocketBusServer&) = delete;

  // Listens at `path`. A socket left there by a simulator that ended is replaced; any
  // other file, or a socket another simulator still serves, is refused with a reason.
  // The destructor removes the socket only while it is still the one made here.
  bool listen(const std::string& path, std::string& error);
  const std::string& path() const { return path_; }
  // The device's name as the host lists it; changes with every unplug.
  std::string deviceName() const;

  // Waits up to `waitMs` for host traffic and handles it; returns the bytes the host wrote
  // to the device's write pipe, in order.
  std::vector<uint8_t> service(int waitMs);
  // One transfer to the host's read pipe. While no host has the device open the data stays
  // in the device (a later open finds it, as leftovers of an earlier session).
  void sendToHost(std::span<const uint8_t> transfer);
  // The device leaves the bus: the host that has it open is told, what it held is lost,
  // and it comes back under a new name.
  void unplug();
  bool hostAttached() const { return device_ >= 0; }

private:
  void accept();
  void handle(int fd, char type, const std::string& payload, std::vector<uint8_t>& written);
  void drop(int fd);
  void flushPending();

  std::string path_;
  int listen_ = -1;
  int device_ = -1;            // the connection that has the device open
  std::vector<int> clients_;   // every accepted connection
  std::deque<std::vector<uint8_t>> pending_;  // transfers waiting for a host
  int generation_ = 1;
  dev_t dev_ = 0;  // the socket file made by listen(), to remove only that one
  ino_t ino_ = 0;
};

}  // namespace dorn
