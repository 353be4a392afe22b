#include "sim/inproc.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "ide/link/transport.h"
#include "sim/inproc_host.h"
#include "sim/server.h"
#ifdef KORSIM_HAVE_DEVICE_FILES
#include "sim/device.h"
#endif

namespace korsim {

namespace {

class SimHost : public InprocHost {
 public:
  ~SimHost() { stopServing(); }

  std::unique_ptr<tarvik::Transport> open(const tarvik::PortSettings& s, std::string& error) {
    std::lock_guard<std::mutex> g(m_);
    // Bytes the last session wrote just before it closed its end still reach the
    // emulator, as they would leave a serial line: the server reads up to the end.
    stopServing(std::chrono::milliseconds(500));
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
      error = std::string("cannot start the simulated emulator: ") + std::strerror(errno);
      return nullptr;
    }
    Engine& engine = madeEngine();
    fd_ = sv[1];
    ServeOptions o;
    const int rate = s.baudRate;
    o.hostSpeed = [rate] { return rate; };
    o.instrPerSec = instrPerSec_;
    stop_ = false;
    served_ = false;
    thread_ = std::thread([this, &engine, o] {
      serve(engine, fd_, o, stop_, true);
      served_ = true;
    });
    // Serial framing without a line's timing: no settle pauses, no quiet-line wait.
    return std::make_unique<tarvik::FdTransport>(sv[0], tarvik::TransportKind::Simulated, true);
  }

  void reset(const EngineOptions& opt) {
    std::lock_guard<std::mutex> g(m_);
    stopServing();
    opt_ = opt;
    engine_.reset();
  }

  // The engine once the last session's server has taken in what was left and stopped.
  Engine& settled() {
    std::lock_guard<std::mutex> g(m_);
    stopServing(std::chrono::milliseconds(500));
    return madeEngine();
  }

  void setOptions(const EngineOptions& opt) {
    std::lock_guard<std::mutex> g(m_);
    setOptionsLocked(opt);
  }

  // Applies from the next open.
  void setPace(int64_t instrPerSec) {
    std::lock_guard<std::mutex> g(m_);
    instrPerSec_ = instrPerSec;
  }

 private:
  // Stops the server; with a grace period, a server whose peer has closed first
  // gets that long to take in what is left and end by itself.
  void stopServing(std::chrono::milliseconds grace = {}) {
    if (thread_.joinable()) {
      const auto until = std::chrono::steady_clock::now() + grace;
      while (!served_ && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    joinServer();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  std::atomic<bool> served_{false};
  int fd_ = -1;
  int64_t instrPerSec_ = kSimInstrPerSec;
};

SimHost& host() {
  static SimHost h;
  return h;
}

}  // namespace

void registerSimPort(const EngineOptions& opt) {
  host().setOptions(opt);
  tarvik::registerTransportFactory("SIM", [](const tarvik::PortSettings& s, std::string& error) {
    return host().open(s, error);
  });
}

void resetSimPort(const EngineOptions& opt) { host().reset(opt); }

EngineOptions deviceEngineOptions(Model model, const std::string& root, const std::string& device) {
  EngineOptions eo;
  eo.model = model;
#ifdef KORSIM_HAVE_DEVICE_FILES
  std::string error;
  if (!device.empty()) loadDevice(root, device, eo.model, eo.device, error);
#else
  (void)root;
  (void)device;
#endif
  return eo;
}

void registerFreshSimPort(int model, const std::string& root, const std::string& device) {
  const EngineOptions eo = deviceEngineOptions(static_cast<Model>(model), root, device);
  resetSimPort(eo);
  registerSimPort(eo);
}

void setSimPace(int64_t instrPerSec) { host().setPace(instrPerSec); }

Engine& simEngine() { return host().engine(); }

Engine& settledSimEngine() { return host().settled(); }

}  // namespace korsim
