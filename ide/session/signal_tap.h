// How the session reaches the simulated emulator's log of writes. The
// libraries never include the simulator: the program that links it hands in
// a SignalTap (SetSignalTap) made from its engine with EngineSignalTap, as it
// hands in the simulator's counters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace tarvik {

// One write to a followed cell: the cycle its instruction began, the
// instruction's address (UINT32_MAX: the debugger's), the cell, the value.
struct TapWrite {
  std::uint64_t cycle = 0;
  std::uint32_t pc = 0;
  std::uint16_t cell = 0;
  std::uint8_t value = 0;
};

// A part of a signal's value: a cell of the log, and where its bits go.
struct TapPart {
  int cell = 0;
  int shift = 0, bits = 8;
};

class SignalTap {
 public:
  virtual ~SignalTap() = default;
  // Follows the place of a device register (page >= 0) or a memory cell
  // (page < 0) of `bits` bits; its parts, or none with *error.
  virtual std::vector<TapPart> follow(int page, std::uint32_t address, int bits, std::string* error) = 0;
  // Forgets every followed cell and write.
  virtual void restart() = 0;
  // Writes logged so far (an index past the last); a copy of at most `max`
  // from *from on, moving *from past them, answering how many were gone (the
  // log keeps the latest); the generation (a restart begins a new one: read
  // from 0 again).
  virtual std::size_t size() const = 0;
  virtual std::size_t read(std::size_t* from, std::size_t max, std::vector<TapWrite>* out) const = 0;
  virtual std::uint32_t generation() const = 0;
  // The core's cycle count as of its last slice of a run (exact while halted).
  virtual std::uint64_t cycles() const = 0;
  virtual bool kor4() const = 0;
};

// The tap of the simulated emulator behind "SIM" (null: the program brings
// none, or the simulator is not in this process).
void SetSignalTap(std::shared_ptr<SignalTap> tap);
std::shared_ptr<SignalTap> CurrentSignalTap();

// A tap over a simulator engine: only the program that links the simulator
// names its type (korsim::Engine).
// The engine is asked for on every call: a fresh simulator replaces it.
template <typename Engine>
class EngineSignalTap : public SignalTap {
 public:
  explicit EngineSignalTap(Engine& (*engine)()) : engine_(engine) {}
  std::vector<TapPart> follow(int page, std::uint32_t address, int bits, std::string* error) override {
    std::vector<TapPart> out;
    for (const auto& p : engine_().followCells(page, address, bits, error)) out.push_back({p.cell, p.shift, p.bits});
    return out;
  }
  void restart() override { engine_().writeLog().restart(); }
  std::size_t size() const override { return engine_().writeLog().size(); }
  std::size_t read(std::size_t* from, std::size_t max, std::vector<TapWrite>* out) const override {
    buf_.clear();
    const std::size_t lost = engine_().writeLog().read(from, max, &buf_);
    for (const auto& w : buf_) out->push_back({w.cycle, w.pc, w.cell, w.value});
    return lost;
  }
  std::uint32_t generation() const override { return engine_().writeLog().generation(); }
  std::uint64_t cycles() const override { return engine_().publishedCycles(); }
  bool kor4() const override { return engine_().kor4Target(); }

 private:
  Engine& (*engine_)();
  mutable std::vector<typename std::decay_t<decltype(std::declval<Engine&>().writeLog())>::Entry> buf_;
};

}  // namespace tarvik
