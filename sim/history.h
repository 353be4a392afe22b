// Going back in time on the simulated emulator. The cores are deterministic,
// so the history is a list of checkpoints and any earlier state is rebuilt
// by loading the nearest checkpoint and running the core forward to it; no
// write is logged on the way.
//
// Time is the position: the steps the target's core has taken (instructions
// plus steps taken asleep). The state at position p is the state after p
// steps; the instruction "at" p is the one the step from p to p + 1 runs.
//
// Checkpoints are taken when the core resumes after anything outside it may
// have changed the state (a command frame, a reset) and every `interval`
// steps while it runs. A checkpoint keeps the cores' registers and only the
// 256-byte pages of the memories (register files, data memory, nibble
// memory, program stores) that differ from the previous checkpoint, found by
// comparing when it is taken; every page keeps its own list of versions, so
// loading a checkpoint copies each page's latest version at or before it.
// The trace ring is kept once, at the beginning; a rebuild starts far enough
// back (32768 instructions) for the replay to write the whole ring again.
//
// Going forward from a past position is running the engine as usual: the
// future repeats (what the debugger changed on the way is changed again at
// the same position), and when the core passes the former present the
// history simply goes on. A change made by the debugger at a past position (a
// register, memory, the program counter, a download) discards the recorded
// future beyond it, when the core next resumes or the history is next asked
// to move.
//
// Engine thread only, while the engine is halted for the moves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "sim/cpu.h"
#include "sim/kor4/cpu4.h"
#include "sim/write_log.h"

namespace korsim {

class Engine;

class History {
 public:
  explicit History(Engine& e) : e_(e) {}
  History(const History&) = delete;
  History& operator=(const History&) = delete;
  ~History();

  // Records from the current state on, keeping at most `megabytes` of
  // checkpoints (the oldest go first). Enabling again starts afresh.
  void enable(size_t megabytes = 256);
  void disable();
  bool enabled() const { return on_; }

  // The current position, the earliest one reachable, and the present (the
  // farthest position recorded on this line of time).
  uint64_t position() const;
  uint64_t earliest() const;
  uint64_t latest() const;
  bool atPresent() const { return position() >= latest(); }

  // Loads the state at position p (earliest() <= p <= latest()); false and
  // nothing changed when it is out of reach, history is off or the engine is
  // not halted.
  bool goTo(uint64_t p);
  // Moves back n steps (no further than earliest()); the position reached,
  // or none when it cannot move.
  std::optional<uint64_t> stepBack(uint64_t n);
  // Moves back to the most recent earlier position where a run would have
  // stopped: an instruction with a break flag about to run (when the run
  // mode breaks on flags), or just after a write matching the armed data
  // break. None when there is none in the history: the engine is then at
  // earliest() (also none, without moving, when it cannot move).
  std::optional<uint64_t> runBackToBreak();
  // Moves back over one step the way Step Over goes forward: when the step
  // before was a return, back to where the routine was entered (its call, or
  // the step an interrupt came at), the latest earlier position whose stack
  // pointer is the current one. Without that position in the history, to
  // earliest(). The position reached, or none when it cannot move.
  std::optional<uint64_t> stepBackOver();

  // The most recent step before the current position that wrote the cell:
  // any write with a full mask (0xFF; KOR4 0x0F), else a write that changed
  // one of the mask's bits. The position of the writing instruction and its
  // address (KOR8: bank above bit 15). The engine does not move.
  struct Write {
    uint64_t position = 0;
    uint32_t pc = 0;
  };
  std::optional<Write> lastWrite(LogSpace space, uint32_t addr, uint8_t bitMask = 0xFF);

  // Forgets the recorded future beyond the current position.
  void truncateFuture();

  size_t bytesUsed() const { return bytes_; }
  // The budget in bytes (enable() sets it in megabytes).
  void setBudget(size_t bytes);
  size_t checkpoints() const { return cps_.size(); }
  // Steps between checkpoints while running (default 32768).
  void setInterval(uint64_t steps) { interval_ = steps ? steps : 1; }
  uint64_t interval() const { return interval_; }

  // ---- Called by the engine ----
  // Before a command frame or a reset changes anything.
  void beforeChange();
  // Before the core takes steps, and after.
  void beforeRun();
  void afterRun();
  // The steps the core may take before the next recorded checkpoint, when
  // running through the recorded future (at most `budget`).
  int sliceLimit(int budget) const;
  // The trace ring was cleared (reset).
  void traceCleared() { traceCleared_ = true; }

 private:
  struct Checkpoint {
    uint64_t pos = 0, instr = 0;
    Cpu::State k8;
    Cpu4::State k4;
    int pcBank = 0;
    bool resetPending = false;
    bool traceCleared = false;  // the ring was cleared just before
    bool external = false;      // taken because something outside the core changed the state
    std::vector<std::pair<uint32_t, const uint8_t*>> diff;  // pages that changed since the previous one
    std::vector<uint32_t> trace;  // a full copy of the ring (the first checkpoint)
  };
  struct Version {
    uint64_t seq;
    std::unique_ptr<uint8_t[]> data;
  };

  void restart();
  void clear();
  void addCheckpoint(bool external, bool comparePrograms);
  void dropOldest();
  void dropAfter(uint64_t pos);
  bool settle();
  // Running through the recorded future: takes in the checkpoints reached
  // (what the debugger changed there happens again).
  void catchUp();
  void applyCheckpoint(const Checkpoint& c);
  // Loads checkpoint i whole (pages, registers; the trace ring if asked).
  void loadFull(size_t i, bool trace);
  void loadScalars(const Checkpoint& c);
  void restore(uint64_t p);
  void replayTo(uint64_t p);
  size_t indexAtOrBefore(uint64_t p) const;
  uint64_t stateHash() const;
  bool programsChanged() const;
  uint64_t instructionsNow() const;

  uint32_t pageCount() const;
  uint8_t* page(uint32_t id) const;

  template <class Scan>
  std::optional<uint64_t> searchBack(Scan&& scan);
  struct Detached;

  Engine& e_;
  bool on_ = false;
  size_t budget_ = 0;
  uint64_t interval_ = 32768;
  std::deque<Checkpoint> cps_;
  uint64_t firstSeq_ = 0;  // sequence number of cps_[0]
  std::vector<std::deque<Version>> pages_;
  size_t bytes_ = 0;
  uint64_t latest_ = 0;
  uint64_t appliedSeq_ = 0;  // the last checkpoint the current state includes
  bool kor4_ = false;
  const void* cpu4_ = nullptr;  // the KOR4 core the history was taken on
  bool traceCleared_ = false;
  bool changeOpen_ = false;  // beforeChange() hashed the state; beforeRun() compares
  uint64_t hashBefore_ = 0;
};

}  // namespace korsim
