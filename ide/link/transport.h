// Byte-stream transports under the emulator link: serial ports (termios), the
// in-process simulated emulator ("SIM"), USB, and a plain descriptor transport
// that tests use for scripted peers. Each transport carries its pauses
// (SettlePauses): real ports the hardware's, SIM and a simulated USB bus none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "ide/link/status.h"

namespace tarvik {

struct PortSettings {
  std::string portName = "COM1";  // "COM1".."COM8", a device path, "USB" or "SIM"
  int baudRate = 19200;           // 19200, 38400, 57600 or 115200
};

enum class TransportKind {
  Serial,  // ';||' acknowledgements, receive ring, quiet line before a send, settle pauses
  Usb,     // start handshake, '||' acknowledgements, one device read per ReadAvailable
  // The in-process simulated emulator ("SIM"): the serial framing, acknowledgements
  // and receive ring, but not a line's timing. It is ready when it answers and
  // hands over each answer whole, so it takes none of the settle pauses and no
  // quiet-line wait (its input is still emptied before every send). SIM thus runs
  // the hardware's protocol path but not its timing path; the paced pty of
  // `korsim --pty --pace` is what runs that.
  Simulated,
};

// The fixed pauses of opening, start-up and download, and the quiet-line wait:
// real time that emulator hardware needs (settling after it acknowledged slow
// work, a memory fill that runs before its reply, a port that settles after it
// opens, a line that must fall quiet before its input is emptied). They belong
// to the transport and the model: a real port (serial, real USB) takes each one,
// a simulated emulator (SIM, a simulated USB bus) none. Waits for a device's own
// timed work (the flash erase poll, the flash loader, the firmware update's
// polls) are not here: they stay on every transport.
struct SettlePauses {
  int portMs = 3;            // after a port opens or closes
  int commandMs = 50;        // after the acknowledgement of a command the emulator still works on
  int rateFoundMs = 1;       // after the emulator answered during the baud scan
  int rateReopenMs = 10;     // between closing the port and reopening it at another rate
  int systemEndMs = 5;       // after the system download's closing bracket
  int memoryFillMs = 70;     // between a memory bank fill and the read of its answer
  int downloadStartMs = 10;  // before the first line of a download
  int sessionResetMs = 100;  // after the clock set-up of a session start, before reset and step
  int downloadResetMs = 50;  // after the clock set-up of Download, before reset and step
  bool quietLine = true;     // two quiet byte-times before a serial line's input is emptied

  static SettlePauses None();  // a simulated emulator: every pause zero, no quiet-line wait
  bool operator==(const SettlePauses&) const = default;
};

// The pauses of a transport kind and emulator model (a model without the
// memoryFillPause capability answers a bank fill at once).
SettlePauses SettlePausesFor(TransportKind kind, int model);

class Transport {
 public:
  virtual ~Transport() = default;
  virtual TransportKind kind() const = 0;
  // Writes every byte; false when the port refused some of them.
  virtual bool write(const std::uint8_t* data, std::size_t size) = 0;
  // Reads what is available now, at most max bytes; never blocks longer than the
  // transport's own bound (USB: the driver's read timeout). -1 on a broken port.
  virtual long read(std::uint8_t* buffer, std::size_t max) = 0;
  // Discards what the port already holds on its input side (tcflush for serial).
  virtual void discardInput() = 0;
  // Descriptor that becomes readable when bytes arrive (for poll()); -1 if none.
  virtual int pollFd() const = 0;
  virtual void close() = 0;
  // The other end of a serial line went away (a pty's master closed, a USB
  // serial adapter unplugged): poll() reports a hang-up or an error, a read
  // failed with EIO or ENXIO, or the device node is gone. Such a port never
  // answers again, and poll() no longer waits on it.
  virtual bool hungUp() { return false; }
  // Why the last write or read failed, when the port knows better than "write
  // failed" or "no answer" (USB: the driver's status); None otherwise.
  virtual LinkError failure() const { return LinkError::None; }
  // The pauses this transport takes with the given emulator model.
  virtual SettlePauses settlePauses(int model) const { return SettlePausesFor(kind(), model); }
};

// Creates an opened transport for the settings, or returns null and sets error.
using TransportFactory =
    std::function<std::unique_ptr<Transport>(const PortSettings&, std::string& error)>;

// Registers a factory for a port name ("SIM", "USB"): the link opens such ports
// through it, so it does not depend on their implementation at build time.
void registerTransportFactory(const std::string& portName, TransportFactory factory);
void unregisterTransportFactory(const std::string& portName);
bool hasTransportFactory(const std::string& portName);
TransportFactory findTransportFactory(const std::string& portName);  // empty if none

// "COM1".."COM8" (any case) map through portMap (keys matched without case) or to
// /dev/ttyS0../dev/ttyS7; every other name is returned unchanged.
std::string resolveSerialPath(const std::string& portName,
                              const std::map<std::string, std::string>& portMap = {});

// Opens a serial device raw: 8 data bits, no parity, two stop bits, no flow
// control, no echo or canonical input (0x11 and 0x13 are data). Null + error on failure.
std::unique_ptr<Transport> openSerialTransport(const std::string& devicePath, int baudRate,
                                               std::string& error);

// A transport over an already open descriptor (socketpair, pty master ...), with
// the acknowledgement rules of the given kind. Takes ownership of fd when owned.
class FdTransport : public Transport {
 public:
  FdTransport(int fd, TransportKind kind, bool owned = true);
  ~FdTransport() override;
  TransportKind kind() const override { return kind_; }
  bool write(const std::uint8_t* data, std::size_t size) override;
  long read(std::uint8_t* buffer, std::size_t max) override;
  void discardInput() override;
  int pollFd() const override { return fd_; }
  void close() override;

 private:
  int fd_;
  TransportKind kind_;
  bool owned_;
};

}  // namespace tarvik
