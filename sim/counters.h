// What the cores count when coverage or a cycle profile is asked for: the
// executions, cycles and taken branches of every program address, and the
// cycles spent between each call and its return. Off by default: a core
// without counters runs the loop that does none of this.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace korsim {

class ExecCounters {
 public:
  // Addresses: the 16-bit program counter with the KOR8 bank above bit 15.
  static constexpr uint32_t kAddresses = 0x40000;
  // Deeper call chains drop their oldest frame: a program that leaves its
  // calls by a jump must not grow the list without end.
  static constexpr size_t kMaxDepth = 4096;

  // Per address: instructions begun there, their cycles, and how often the
  // flow left it other than to the next instruction (a branch or call taken)
  // or, for a skip, how often it skipped. Side by side: one cache line.
  struct Count {
    uint64_t exec = 0, cycles = 0, taken = 0;
  };
  std::vector<Count> at = std::vector<Count>(kAddresses);

  // One call site to one target: how often, and the cycles from the call to
  // its return (the return included).
  struct Arc {
    uint64_t calls = 0, inclusive = 0;
  };
  std::map<std::pair<uint32_t, uint32_t>, Arc> arcs;  // (call site, target)
  // Where the first counted run began (the root of the calls).
  uint32_t entry = UINT32_MAX;

  // A call (or an interrupt's entry) from `site` to `target`, `now` cycles
  // after it. Out of line, as ret(): the cores' instruction loops stay small.
  [[gnu::noinline]] void call(uint32_t site, uint32_t target, uint64_t now) {
    if (frames_.size() >= kMaxDepth) frames_.erase(frames_.begin());
    frames_.push_back({site, target, now});
  }
  // A return, `now` counted after it; one without its call is ignored.
  [[gnu::noinline]] void ret(uint64_t now) {
    if (frames_.empty()) return;
    const Frame f = frames_.back();
    frames_.pop_back();
    Arc& a = arcs[{f.site, f.target}];
    ++a.calls;
    a.inclusive += now - f.start;
  }
  // Closes the calls still open (a main loop never returns), as if they
  // returned `now`; the counts can then be read.
  void finish(uint64_t now) {
    while (!frames_.empty()) ret(now);
  }
  size_t depth() const { return frames_.size(); }

 private:
  struct Frame {
    uint32_t site, target;
    uint64_t start;
  };
  std::vector<Frame> frames_;
};

}  // namespace korsim
