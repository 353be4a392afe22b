/*
 * Runs one process-wide simulated USB device behind the link's "USB" port. A single host object
 * holds the engine and the current simulated bus under one mutex. Opening the device by its
 * current name starts the serving thread, if none runs, and returns a handle on the bus attached
 * at that moment. The serving thread reaches the bus through receive and send, which look up the
 * current bus on each call. An unplug swaps in a new bus and a new name, while the engine and its
 * state stay.
 */
#include "sim/inproc_usb.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "driver/sim_bus.h"
#include "ide/link/usb_transport.h"
#include "sim/inproc.h"
#include "sim/inproc_host.h"
#include "sim/server.h"
#include "sim/usb_server.h"

namespace korsim {

namespace {

// The host's handle on the shared simulated bus: the bus outlives every open.
class BusHandle : public dorn::UsbBus {
 public:
  // The handle shares ownership of the bus it was opened on, so after an unplug it still points at
  // the old, unplugged bus rather than at the new one.
  explicit BusHandle(std::shared_ptr<dorn::SimBus> bus) : bus_(std::move(bus)) {}
  dorn::BusStatus configure() override { return bus_->configure(); }
  dorn::BusResult readTransfer(int pipe, std::span<uint8_t> buf,
                               std::chrono::milliseconds timeout) override {
    return bus_->readTransfer(pipe, buf, timeout);
  }
  dorn::BusResult writeTransfer(int pipe, std::span<const uint8_t> data,
                                std::chrono::milliseconds timeout) override {
    return bus_->writeTransfer(pipe, data, timeout);
  }
  dorn::BusStatus resetPipe(int pipe, std::chrono::milliseconds timeout) override {
    return bus_->resetPipe(pipe, timeout);
  }
  dorn::BusStatus submitNotification(NotificationDone done) override {
    return bus_->submitNotification(std::move(done));
  }
  void cancelNotification() override { bus_->cancelNotification(); }
  void setHotplugListener(std::function<void()> listener) override {
    bus_->setHotplugListener(std::move(listener));
  }

 private:
  std::shared_ptr<dorn::SimBus> bus_;
};

class SimUsbHost : public InprocHost, public UsbDeviceEnd {
 public:
  SimUsbHost() : InprocHost(dornOptions()) {}
  ~SimUsbHost() override { stopServing(); }

  void setOptions(const EngineOptions& opt) {
    std::lock_guard g(m_);
    setOptionsLocked(usbOptions(opt));
  }

  std::vector<std::string> devices() {
    std::lock_guard g(m_);
    return {name()};
  }

  // The name carries the generation, so a name read before an unplug (say "sim-usb-1" once the
  // generation is 2) no longer opens anything.
  std::unique_ptr<dorn::UsbBus> open(const std::string& device, std::string& error) {
    std::lock_guard g(m_);
    if (device != name()) {
      error = "no such device";
      return nullptr;
    }
    startServing();
    return std::make_unique<BusHandle>(bus_);
  }

  void unplug() {
    std::shared_ptr<dorn::SimBus> old;
    {
      std::lock_guard g(m_);
      old = bus_;
      bus_ = std::make_shared<dorn::SimBus>();
      ++generation_;
    }
    // Called after m_ is released: std::mutex is not recursive, so if the hot-plug listener this
    // notifies calls back into the host, it can take m_ without deadlocking.
    old->unplug();
  }

  std::string deviceName() {
    std::lock_guard g(m_);
    return name();
  }

  void reset() {
    // The thread is joined before m_ is taken, because the serving thread's current() locks m_.
    // Joining first also means nothing is still running the engine when it is destroyed.
    stopServing();
    std::lock_guard g(m_);
    engine_.reset();
    bus_ = std::make_shared<dorn::SimBus>();
    generation_ = 1;
  }

  // Device end, on the serving thread: always the bus attached now.
  std::vector<uint8_t> receive(int waitMs) override {
    return current()->deviceReceive(std::chrono::milliseconds(waitMs));
  }
  void send(const std::string& t) override {
    current()->deviceSend({reinterpret_cast<const uint8_t*>(t.data()), t.size()});
  }

 private:
  std::string name() const { return "sim-usb-" + std::to_string(generation_); }
  std::shared_ptr<dorn::SimBus> current() {
    std::lock_guard g(m_);
    return bus_;
  }

  void startServing() {  // m_ held
    // The engine is made even when the thread already runs, and the thread keeps a pointer to it.
    // A second open only returns another handle.
    Engine* e = &madeEngine();
    if (thread_.joinable()) return;
    // Reset here because joinServer leaves stop_ set to true.
    stop_ = false;
    thread_ = std::thread([this, e] { serveUsb(*e, *this, stop_, kSimInstrPerSec); });
  }

  void stopServing() { joinServer(); }

  static EngineOptions usbOptions(EngineOptions o) {
    o.usb = true;
    return o;
  }
  // Until told otherwise, the Dorn model.
  static EngineOptions dornOptions() {
    EngineOptions o;
    o.model = Model::Dorn;
    return usbOptions(o);
  }

  std::shared_ptr<dorn::SimBus> bus_ = std::make_shared<dorn::SimBus>();
  int generation_ = 1;
};

SimUsbHost& host() {
  // Made on first use and kept for the process; its destructor joins the serving thread.
  static SimUsbHost h;
  return h;
}

class Provider : public dorn::UsbBusProvider {
 public:
  std::vector<std::string> devices() override { return host().devices(); }
  std::unique_ptr<dorn::UsbBus> open(const std::string& device, std::string& error) override {
    return host().open(device, error);
  }
  bool simulated() const override { return true; }
};

}  // namespace

void registerSimUsb(const EngineOptions& opt) {
  // These options only take effect if no engine has been made yet.
  host().setOptions(opt);
  tarvik::setUsbBusProvider(std::make_shared<Provider>());
}

void registerFreshSimUsb(const std::string& root, const std::string& device) {
  // The engine is dropped first, because otherwise the existing engine would keep its options and
  // ignore the device's.
  host().reset();
  registerSimUsb(deviceEngineOptions(Model::Dorn, root, device));
}

void simUsbUnplug() { host().unplug(); }

std::string simUsbDeviceName() { return host().deviceName(); }

void resetSimUsb() {
  host().reset();
  tarvik::setUsbBusProvider(nullptr);
}

Engine& simUsbEngine() { return host().engine(); }

}  // namespace korsim
