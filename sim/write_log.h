// The simulator's one log of writes: the cells someone asked to follow, and
// every write to them with the core's cycle count and the writing
// instruction's address. Signals read it; it is filled on the engine's
// thread and read from any other while the core runs, so entries live in
// chunks that never move and the count is published last. It is a ring of
// chunks: once full, the oldest chunk makes room (a reader that fell behind
// skips what went and learns how much).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace korsim {

// Where a followed cell lies, as the cores store it.
enum class LogSpace : uint8_t {
  Regs = 0,     // KOR8 register file, bank 0 (working registers at their physical place)
  Regs1 = 1,    // KOR8 E0-FF of bank 1
  Data = 2,     // KOR8 data memory (lde)
  Nibbles = 3,  // KOR4 nibble memory
};

struct LoggedWrite {
  uint64_t cycle;   // the core's cycle count when the writing instruction began
  uint32_t pc;      // its address (KOR8: bank above bit 15); kByDebugger for the debugger
  uint16_t cell;    // index of the cell, in the order they were asked for
  uint8_t value;
  uint8_t spare;
};
static_assert(sizeof(LoggedWrite) == 16, "a logged write takes 16 bytes");

class WriteLog {
 public:
  using Entry = LoggedWrite;
  static constexpr uint32_t kByDebugger = 0xFFFFFFFFu;
  static constexpr size_t kChunk = 1u << 16;       // entries per chunk (1 MB)
  static constexpr size_t kMaxChunks = 64;          // 4 M writes, 64 MB, then the oldest go
  static constexpr size_t kMaxCells = 1024;

  WriteLog();
  ~WriteLog();

  // Any thread. Follows the cell from the engine's next slice on (its value
  // then is the cell's first entry) and answers its index; one already
  // followed keeps its index; -1 when too many are followed.
  int follow(LogSpace space, uint32_t addr);
  // Any thread. Forgets the cells and the writes (applied on the engine's next slice).
  void restart();
  // Any thread: entries published so far (an index past the last), the
  // oldest still kept, and a copy of at most `max` entries from *from on,
  // moving *from past them; entries gone before they were read are skipped
  // and their number returned. A restart begins a new generation: a reader
  // that sees another one starts over from 0.
  size_t size() const { return count_.load(std::memory_order_acquire); }
  size_t first() const { return first_.load(std::memory_order_acquire); }
  uint32_t generation() const { return generation_.load(std::memory_order_acquire); }
  size_t read(size_t* from, size_t max, std::vector<LoggedWrite>* out) const;
  // Bytes the entries take.
  size_t bytes() const;

  // Engine thread. Applies what follow() and restart() asked; `value` reads a cell now.
  template <class ReadCell>
  void apply(uint64_t cycle, ReadCell value) {
    if (!pending_.load(std::memory_order_acquire)) return;
    applyPending(cycle, [&](LogSpace s, uint32_t a) { return value(s, a); });
  }
  // Engine thread: a write the core made, when the cell is followed.
  void noteWrite(uint16_t cellPlus1, uint8_t v, uint64_t cycle, uint32_t pc) {
    Cell& c = cells_[cellPlus1 - 1u];
    c.last = v;
    append({cycle, pc, uint16_t(cellPlus1 - 1u), v, 0});
  }
  // Engine thread: cells a core changes without its write path (system
  // registers) compared after each instruction, and every cell between
  // commands (the debugger's writes, a reset).
  bool hasDirect() const { return !direct_.empty(); }
  template <class ReadCell>
  void compareDirect(uint64_t cycle, uint32_t pc, ReadCell value) {
    for (uint16_t i : direct_) compareOne(i, value(cells_[i].space, cells_[i].addr), cycle, pc);
  }
  template <class ReadCell>
  void compareAll(uint64_t cycle, ReadCell value) {
    for (uint16_t i = 0; i < cellCount_; ++i)
      compareOne(i, value(cells_[i].space, cells_[i].addr), cycle, kByDebugger);
  }
  bool active() const { return cellCount_ != 0; }

  // Tables the cores look at on every write (null while nothing is followed):
  // cell index + 1 by address, 0 for a cell not followed.
  const uint16_t* regTable() const { return active() ? regTable_.data() : nullptr; }   // 512: bank 0, bank 1
  const uint16_t* dataTable() const { return active() && dataFollowed_ ? dataTable_.get() : nullptr; }
  const uint16_t* nibbleTable() const { return active() ? nibbleTable_.data() : nullptr; }

  // Marks the cells a core changes outside its write path.
  using IsDirect = bool (*)(LogSpace, uint32_t);
  void setDirectRule(IsDirect rule) { directRule_ = rule; }

 private:
  struct Cell {
    LogSpace space;
    uint32_t addr;
    uint8_t last;
  };
  void compareOne(uint16_t i, uint8_t v, uint64_t cycle, uint32_t pc) {
    if (cells_[i].last == v) return;
    cells_[i].last = v;
    append({cycle, pc, i, v, 0});
  }
  void append(const LoggedWrite& w) {
    const size_t n = count_.load(std::memory_order_relaxed);
    const size_t chunk = (n / kChunk) % kMaxChunks;
    if (n % kChunk == 0) {
      if (!chunks_[chunk]) newChunk(chunk);
      // The chunk's older entries go before it is written again.
      if (n >= kMaxChunks * kChunk) first_.store(n - (kMaxChunks - 1) * kChunk, std::memory_order_release);
    }
    chunks_[chunk][n % kChunk] = w;
    count_.store(n + 1, std::memory_order_release);
  }
  void newChunk(size_t i);
  template <class F>
  void applyPending(uint64_t cycle, F value) {
    std::vector<Asked> fresh;
    {
      std::lock_guard g(m_);
      pending_.store(false, std::memory_order_relaxed);
      if (restart_) {
        restart_ = false;
        clearCells();
        count_.store(0, std::memory_order_release);
        first_.store(0, std::memory_order_release);
      }
      fresh.assign(asked_.begin() + long(applied_), asked_.end());
      applied_ = asked_.size();
    }
    for (const Asked& a : fresh) {
      const uint16_t i = cellCount_++;
      cells_[i] = {a.space, a.addr, value(a.space, a.addr)};
      table(a.space, a.addr) = uint16_t(i + 1);
      if (directRule_ && directRule_(a.space, a.addr)) direct_.push_back(i);
      append({cycle, kByDebugger, i, cells_[i].last, 0});
    }
  }
  uint16_t& table(LogSpace s, uint32_t a);
  void clearCells();

  // Asked by any thread (m_ held).
  mutable std::mutex m_;
  struct Asked {
    LogSpace space;
    uint32_t addr;
  };
  std::vector<Asked> asked_;
  size_t applied_ = 0;
  bool restart_ = false;
  std::atomic<bool> pending_{false};

  // Engine thread.
  std::array<Cell, kMaxCells> cells_{};
  uint16_t cellCount_ = 0;
  std::vector<uint16_t> direct_;
  IsDirect directRule_ = nullptr;
  std::array<uint16_t, 512> regTable_{};
  std::array<uint16_t, 0x1000> nibbleTable_{};
  std::unique_ptr<uint16_t[]> dataTable_;
  bool dataFollowed_ = false;

  // Entries: chunks never move; a chunk pointer is set before the count that covers it.
  std::array<std::unique_ptr<LoggedWrite[]>, kMaxChunks> chunks_;
  std::atomic<size_t> count_{0};
  std::atomic<size_t> first_{0};
  std::atomic<uint32_t> generation_{0};
};

}  // namespace korsim
