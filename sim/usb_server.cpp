/*
 * Runs the protocol engine behind a Unix-socket USB bus. runUsb builds the engine from the
 * command-line options, opens the frame log, listens on the socket and prints its path, then hands
 * the engine and a SocketEnd adapter to serveUsb. serveUsb loops until stop is set: it takes
 * whatever the host wrote, feeds it to the engine stamped with the current time, lets the pacer
 * run the core, and sends each output chunk as one transfer.
 */
#include "sim/usb_server.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <span>

#include "driver/socket_bus.h"
#include "sim/server.h"
#ifdef KORSIM_HAVE_DEVICE_FILES
#include "sim/device.h"
#endif

namespace korsim {

void serveUsb(Engine& engine, UsbDeviceEnd& end, const std::atomic<bool>& stop,
              int64_t instrPerSec) {
  CorePacer pacer(instrPerSec);
  while (!stop.load()) {
    // The pacer decides how long receive may block, given the current time and 50, so the loop
    // keeps returning to run the core and to check stop even while the host is silent.
    const std::vector<uint8_t> in = end.receive(pacer.waitMs(engine, nowUs(), 50));
    const int64_t now = nowUs();
    if (!in.empty()) engine.receive(in.data(), in.size(), now);
    pacer.poll(engine, now);
    for (const Chunk& c : engine.takeOutput()) end.send(c.bytes);
  }
}

std::string defaultUsbSocketPath() {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  // Falls back to /tmp when XDG_RUNTIME_DIR is unset, empty or not writable; the process id keeps
  // two simulators from sharing one path.
  std::string d = dir && *dir && access(dir, W_OK) == 0 ? dir : "/tmp";
  return d + "/korsim-usb-" + std::to_string(getpid()) + ".sock";
}

namespace {

class SocketEnd : public UsbDeviceEnd {
 public:
  explicit SocketEnd(dorn::SocketBusServer& s) : s_(s) {}
  std::vector<uint8_t> receive(int waitMs) override { return s_.service(waitMs); }
  void send(const std::string& t) override {
    s_.sendToHost({reinterpret_cast<const uint8_t*>(t.data()), t.size()});
  }

 private:
  dorn::SocketBusServer& s_;
};

}  // namespace

int runUsb(const CliOptions& o, const std::atomic<bool>& stop, std::ostream& out, std::ostream& err) {
  FrameLog log;
  if (!log.open(o.logFile, err)) return 1;
  EngineOptions eo;
  if (!engineOptionsFrom(o, eo, err)) return 1;
  eo.usb = true;
  Engine engine(eo);
  engine.setLog(std::ref(log));
  if (!applyPartOptions(o, engine, err)) return 1;

  dorn::SocketBusServer server;
  std::string error;
  const std::string path = o.socketPath.empty() ? defaultUsbSocketPath() : o.socketPath;
  if (!server.listen(path, error)) {
    err << "korsim: " << error << '\n';
    return 1;
  }
  out << path << std::endl;
  log("START usb " + path + " model " + modelName(o.model));
  SocketEnd end(server);
  serveUsb(engine, end, stop, kSimInstrPerSec);
  log("END");
  return 0;
}

}  // namespace korsim
