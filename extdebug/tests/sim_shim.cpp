// A simulated emulator for the C test of the library, in the test's own
// process: the engine serves a pseudo-terminal on a thread, the library opens
// the terminal by its path (from "Dorod.env") like a serial port, and the test
// inspects the engine once the library is done.
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "sim/device.h"
#include "sim/engine.h"
#include "sim/server.h"

namespace {

struct Sim {
  korsim::Engine engine;
  korsim::Pty pty;
  std::atomic<bool> stop{false};
  std::thread thread;
  std::mutex logMutex;
  int vcc = -1;
  int frames = 0;
  explicit Sim(const korsim::EngineOptions& o) : engine(o) {}
};

Sim* sim = nullptr;

int hexByte(const std::string& h, std::size_t i) {
  return i + 2 <= h.size() ? std::stoi(h.substr(i, 2), nullptr, 16) : -1;
}

}  // namespace

extern "C" {

void sim_stop(void);

const char* sim_start(int model, const char* root, const char* device) {
  // The emulator of the previous case goes; only the current one stays for inspection.
  if (sim) {
    sim_stop();
    korsim::closePty(sim->pty);
    delete sim;
    sim = nullptr;
  }
  korsim::EngineOptions o;
  o.model = static_cast<korsim::Model>(model);
  std::string error;
  if (device && *device && !korsim::loadDevice(root, device, o.model, o.device, error)) {
    std::fprintf(stderr, "sim: %s\n", error.c_str());
    return nullptr;
  }
  sim = new Sim(o);
  // Frames the host sent: "RX 3A..." (start byte, count, P1, P2, command, data).
  sim->engine.setLog([](const std::string& line) {
    if (line.rfind("RX 3A", 0) != 0) return;
    std::lock_guard<std::mutex> lock(sim->logMutex);
    ++sim->frames;
    const std::string h = line.substr(3);
    if (hexByte(h, 10) == 0x35) sim->vcc = hexByte(h, 12);
  });
  if (!korsim::openPty(sim->pty, error)) {
    std::fprintf(stderr, "sim: %s\n", error.c_str());
    return nullptr;
  }
  sim->thread = std::thread([] {
    korsim::ServeOptions so;
    so.hostSpeed = [] { return korsim::ptySpeed(sim->pty.master); };
    korsim::serve(sim->engine, sim->pty.master, so, sim->stop, false);
  });
  return sim->pty.slavePath.c_str();
}

// Stops serving; the engine stays for inspection.
void sim_stop(void) {
  if (!sim || !sim->thread.joinable()) return;
  sim->stop = true;
  sim->thread.join();
}

unsigned sim_clock_khz(void) { return sim->engine.clockKHz(); }
unsigned sim_eos_version(void) { return sim->engine.eosVersion(); }
unsigned sim_eid_version(void) { return sim->engine.eidVersion(); }
int sim_baud(void) { return sim->engine.baud(); }
int sim_vcc(void) {
  std::lock_guard<std::mutex> lock(sim->logMutex);
  return sim->vcc;
}
int sim_frames(void) {
  std::lock_guard<std::mutex> lock(sim->logMutex);
  return sim->frames;
}

}  // extern "C"
