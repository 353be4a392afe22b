// How the session reaches the simulated emulator's history (going back in
// time). The libraries never include the simulator: the program that links
// it hands in a HistoryTap (SetHistoryTap) made with EngineHistoryTap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tarvik {

// Where a move left the target: its position (steps since the history began
// counting) and its program counter.
struct HistoryPlace {
  std::uint64_t position = 0;
  std::uint32_t pc = 0;
};

class HistoryTap {
 public:
  virtual ~HistoryTap() = default;
  // Records from now on, keeping at most `megabytes` (the oldest go first).
  virtual void enable(std::size_t megabytes) = 0;
  virtual bool enabled() const = 0;
  // Forgets the whole history and records no more.
  virtual void disable() = 0;
  // Moves, while the target is halted. None: it could not move (no history,
  // or already at the earliest position).
  virtual std::optional<HistoryPlace> stepBack(std::uint64_t n) = 0;
  // Back to the latest earlier stop of a break flag (or of the armed data
  // break); *found false when there was none (then at the earliest position).
  virtual std::optional<HistoryPlace> runBack(bool* found) = 0;
  // One step back, a routine that returned to here undone whole (back to
  // where it was entered).
  virtual std::optional<HistoryPlace> stepBackOver() = 0;
  // Back to the instruction that last wrote the place (a device register's
  // page >= 0, or a memory cell) of `bits`, or only bit `bit` of it when
  // bit >= 0. None with *error when nothing before wrote it.
  virtual std::optional<HistoryPlace> lastWrite(int page, std::uint32_t address, int bits, int bit,
                                                std::string* error) = 0;
  // Forgets what was recorded after the current position (the debugger is
  // about to change the past).
  virtual void discardFuture() = 0;
  virtual std::uint64_t position() const = 0;
  virtual std::uint64_t earliest() const = 0;
  virtual std::uint64_t latest() const = 0;
};

void SetHistoryTap(std::shared_ptr<HistoryTap> tap);
std::shared_ptr<HistoryTap> CurrentHistoryTap();

// A tap over a simulator engine, asked for on every call (a fresh simulator
// replaces it); the moves hold the engine's lock, so that the thread that
// serves it does not run it meanwhile. Only the program that links the
// simulator names its type (korsim::Engine).
template <typename Engine>
class EngineHistoryTap : public HistoryTap {
 public:
  explicit EngineHistoryTap(Engine& (*engine)()) : engine_(engine) {}
  void enable(std::size_t megabytes) override {
    Engine& e = engine_();
    std::lock_guard g(e.mutex());
    e.history().enable(megabytes);
  }
  bool enabled() const override { return engine_().history().enabled(); }
  void disable() override {
    Engine& e = engine_();
    std::lock_guard g(e.mutex());
    e.history().disable();
  }
  std::optional<HistoryPlace> stepBack(std::uint64_t n) override {
    Engine& e = engine_();
    std::lock_guard g(e.mutex());
    if (!e.history().stepBack(n)) return std::nullopt;
    return place(e);
  }
  std::optional<HistoryPlace> runBack(bool* found) override {
    Engine& e = engine_();
    std::lock_guard g(e.mutex());
    const std::uint64_t before = e.history().position();
    const auto at = e.history().runBackToBreak();
    *found = at.has_value();
    if (!at && e.history().position() == before) return std::nullopt;
    return place(e);
  }
  std::optional<HistoryPlace> stepBackOver() override {
    Engine& e = engine_();
    std::lock_guard g(e.mutex());
    if (!e.history().stepBackOver()) return std::nullopt;
    return place(e);
  }
  void discardFuture() override {
    Engine& e = engine_();
    std::lock_guard g(e.mutex());
    e.history().truncateFuture();
  }
  std::optional<HistoryPlace> lastWrite(int page, std::uint32_t address, int bits, int bit,
                                        std::string* error) override {
    Engine& e = engine_();
    std::lock_guard g(e.mutex());
    const auto cells = e.cellsOf(page, address, bits, error);
    if (cells.empty()) return std::nullopt;
    const int unit = e.kor4Target() ? 4 : 8;
    std::optional<std::uint64_t> best;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      // The cells come low part first; a bit lies in the cell that holds it.
      std::uint8_t mask = static_cast<std::uint8_t>(unit == 4 ? 0x0F : 0xFF);
      if (bit >= 0) {
        if (bit / unit != static_cast<int>(i)) continue;
        mask = static_cast<std::uint8_t>(1u << (bit % unit));
      }
      const auto w = e.history().lastWrite(cells[i].first, cells[i].second, mask);
      if (w && (!best || w->position > *best)) best = w->position;
    }
    if (!best || !e.history().goTo(*best)) {
      *error = "nothing in the recorded history wrote it";
      return std::nullopt;
    }
    return place(e);
  }
  std::uint64_t position() const override { return engine_().history().position(); }
  std::uint64_t earliest() const override { return engine_().history().earliest(); }
  std::uint64_t latest() const override { return engine_().history().latest(); }

 private:
  static HistoryPlace place(Engine& e) { return {e.history().position(), e.stopPc()}; }
  Engine& (*engine_)();
};

}  // namespace tarvik
