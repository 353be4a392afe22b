// What the two in-process emulators ("SIM" behind a socketpair and the simulated
// USB bus) share: the engine, made on first use and then kept for the process
// (memories, flags and system files survive sessions, as on the hardware), and
// the thread that serves it.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "sim/engine.h"

namespace korsim {

class InprocHost {
 public:
  explicit InprocHost(const EngineOptions& opt = {}) : opt_(opt) {}

  Engine& engine() {
    std::lock_guard g(m_);
    return madeEngine();
  }

 protected:
  // The engine, made now if there is none yet (m_ held).
  Engine& madeEngine() {
    if (!engine_) engine_ = std::make_unique<Engine>(opt_);
    return *engine_;
  }
  // Options of the engine still to be made; an engine already made keeps its own (m_ held).
  void setOptionsLocked(const EngineOptions& opt) {
    if (!engine_) opt_ = opt;
  }
  // Stops the serving thread, if one runs, and waits for it.
  void joinServer() {
    if (thread_.joinable()) {
      stop_ = true;
      thread_.join();
    }
  }

  std::mutex m_;
  EngineOptions opt_;
  std::unique_ptr<Engine> engine_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

}  // namespace korsim
