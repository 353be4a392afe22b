#include "sim/history.h"

#include <algorithm>
#include <cstring>

#include "ide/link/protocol.h"
#include "sim/engine.h"
#include "sim/flow.h"

namespace korsim {

using namespace tarvik::wire;

namespace {

constexpr uint32_t kPage = 256;
// Page numbers: the register files, data memory, KOR4 nibble memory, then
// the program stores (the four banks' program memory, then their flash).
constexpr uint32_t kRegsPage = 0, kRegs1Page = 1, kDataPage = 2, kNibblePage = 258, kProgramPage = 274;
constexpr uint32_t kPages = kProgramPage + 8 * 256;
constexpr uint64_t kTraceSpan = 0x8000;  // instructions that rewrite the whole trace ring
constexpr size_t kVersionBytes = kPage + sizeof(void*) * 4;  // the page, its entry and the allocation

// Four lanes, so that the multiplications do not wait on each other.
struct Hash {
  uint64_t lane[4] = {0x243F6A8885A308D3ULL, 0x13198A2E03707344ULL, 0xA4093822299F31D0ULL, 0x082EFA98EC4E6C89ULL};
  static uint64_t mix(uint64_t h, uint64_t w) {
    h = (h ^ w) * 0x9E3779B97F4A7C15ULL;
    return h ^ (h >> 29);
  }
  void word(uint64_t w) { lane[0] = mix(lane[0], w); }
  void bytes(const uint8_t* p, size_t n) {
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
      uint64_t w[4];
      std::memcpy(w, p + i, 32);
      for (int k = 0; k < 4; ++k) lane[k] = mix(lane[k], w[k]);
    }
    for (; i < n; ++i) word(p[i]);
  }
  uint64_t value() const { return mix(mix(mix(lane[0], lane[1]), lane[2]), lane[3]); }
};

// One step of a core as the engine's slices take it: a sleeping step while
// asleep, else an instruction.
template <class Core>
void stepOnce(Core& k) {
  if (k.power != Core::Power::Run) k.step();
  else k.stepTraced();
}

template <class Core>
uint64_t positionOf(const Core& k) { return k.instructions + k.slept; }

uint32_t stackOf(const Cpu& k) { return k.sp(); }
uint32_t stackOf(const Cpu4& k) { return k.sp; }

}  // namespace

// While replaying, nothing is counted or logged: the replayed steps happened already.
struct History::Detached {
  explicit Detached(Engine& e) : e(e) {
    e.cpu_.setCounters(nullptr);
    e.cpu_.setWriteLog(nullptr);
    e.cpu_.watchWrites = false;
    if (e.cpu4_) {
      e.cpu4_->setCounters(nullptr);
      e.cpu4_->setWriteLog(nullptr);
      e.cpu4_->watchWrites = false;
    }
  }
  ~Detached() {
    e.cpu_.setCounters(e.counters_.get());
    e.cpu_.setWriteLog(&e.writeLog_);
    e.cpu_.watchWrites = false;
    if (e.cpu4_) {
      e.cpu4_->setCounters(e.counters_.get());
      e.cpu4_->setWriteLog(&e.writeLog_);
      e.cpu4_->watchWrites = false;
    }
  }
  Engine& e;
};

History::~History() = default;

uint32_t History::pageCount() const { return kPages; }

uint8_t* History::page(uint32_t id) const {
  if (id == kRegsPage) return e_.core_.regs.data();
  if (id == kRegs1Page) return e_.core_.regs1.data();
  if (id < kNibblePage) return e_.core_.data.data() + (id - kDataPage) * kPage;
  if (id < kProgramPage) return e_.cpu4_ ? e_.cpu4_->ram.data() + (id - kNibblePage) * kPage : nullptr;
  const uint32_t store = (id - kProgramPage) >> 8, at = ((id - kProgramPage) & 255) * kPage;
  std::vector<uint8_t>& v = store < 4 ? e_.prog_[store] : e_.flash_[store - 4];
  return v.size() >= at + kPage ? v.data() + at : nullptr;
}

uint64_t History::position() const {
  return e_.kor4_ ? positionOf(*e_.cpu4_) : positionOf(e_.cpu_);
}
uint64_t History::instructionsNow() const { return e_.kor4_ ? e_.cpu4_->instructions : e_.cpu_.instructions; }
uint64_t History::earliest() const { return cps_.empty() ? position() : cps_.front().pos; }
uint64_t History::latest() const { return cps_.empty() ? position() : std::max(latest_, position()); }

void History::enable(size_t megabytes) {
  budget_ = std::max<size_t>(megabytes, 1) << 20;
  on_ = true;
  restart();
}

void History::setBudget(size_t bytes) {
  budget_ = bytes;
  while (bytes_ > budget_ && cps_.size() > 1) dropOldest();
}

void History::disable() {
  clear();
  on_ = false;
}

void History::clear() {
  cps_.clear();
  pages_.clear();
  firstSeq_ = 0;
  bytes_ = 0;
  changeOpen_ = false;
}

void History::restart() {
  clear();
  pages_.resize(pageCount());
  kor4_ = e_.kor4_;
  cpu4_ = e_.cpu4_.get();
  latest_ = position();
  traceCleared_ = false;  // the first checkpoint keeps the ring as it is
  addCheckpoint(false, true);
}

uint64_t History::stateHash() const {
  Hash h;
  const Cpu::State k = e_.cpu_.state();
  for (uint64_t w : {uint64_t(k.pc), uint64_t(k.power), k.cycles, k.instructions, k.fetched, k.slept,
                     uint64_t(k.tracePos), uint64_t(k.traceHigh)})
    h.word(w);
  if (e_.cpu4_) {
    const Cpu4::State s = e_.cpu4_->state();
    for (uint64_t w : {uint64_t(s.pc), uint64_t(s.power), s.cycles, s.instructions, s.fetched, s.slept,
                       uint64_t(s.c), uint64_t(s.ime), uint64_t(s.emb), uint64_t(s.erb), uint64_t(s.sp),
                       uint64_t(s.mb), uint64_t(s.rb), uint64_t(s.sb), uint64_t(s.ie), uint64_t(s.irq),
                       uint64_t(s.skip), uint64_t(s.chain)})
      h.word(w);
  }
  h.word(uint64_t(e_.pcBank_) << 1 | uint64_t(e_.resetPending_));
  for (uint32_t id = 0; id < kNibblePage; id += id < kDataPage ? 1 : 256)
    h.bytes(page(id), id < kDataPage ? kPage : 0x10000);
  if (e_.cpu4_) h.bytes(e_.cpu4_->ram.data(), e_.cpu4_->ram.size());
  // The program stores change only by the commands that mark them (and the
  // core's ldc, which marks the core): programsChanged() compares them.
  return h.value();
}

bool History::programsChanged() const {
  for (uint32_t id = kProgramPage; id < pageCount(); ++id) {
    const uint8_t* p = page(id);
    const auto& v = pages_[id];
    if (!p || v.empty()) continue;
    auto it = std::upper_bound(v.begin(), v.end(), appliedSeq_, [](uint64_t s, const Version& x) { return s < x.seq; });
    if (it == v.begin() || std::memcmp(std::prev(it)->data.get(), p, kPage) != 0) return true;
  }
  return false;
}

void History::addCheckpoint(bool external, bool comparePrograms) {
  Checkpoint c;
  c.pos = position();
  c.instr = instructionsNow();
  c.k8 = e_.cpu_.state();
  if (e_.cpu4_) c.k4 = e_.cpu4_->state();
  c.pcBank = e_.pcBank_;
  c.resetPending = e_.resetPending_;
  c.traceCleared = traceCleared_;
  c.external = external;
  traceCleared_ = false;
  const bool first = cps_.empty();
  if (first) c.trace = e_.cpu_.trace;
  const uint64_t seq = firstSeq_ + cps_.size();
  const uint32_t upTo = first || comparePrograms ? pageCount() : kProgramPage;
  for (uint32_t id = 0; id < upTo; ++id) {
    const uint8_t* p = page(id);
    if (!p) continue;
    auto& v = pages_[id];
    if (!v.empty() && std::memcmp(v.back().data.get(), p, kPage) == 0) continue;
    Version ver{seq, std::make_unique<uint8_t[]>(kPage)};
    std::memcpy(ver.data.get(), p, kPage);
    c.diff.push_back({id, ver.data.get()});
    v.push_back(std::move(ver));
    bytes_ += kVersionBytes;
  }
  c.diff.shrink_to_fit();
  bytes_ += sizeof(Checkpoint) + c.diff.size() * sizeof(c.diff[0]) + c.trace.size() * sizeof(uint32_t);
  cps_.push_back(std::move(c));
  appliedSeq_ = seq;
  latest_ = std::max(latest_, cps_.back().pos);
  e_.cpu_.codeWritten = false;
  while (bytes_ > budget_ && cps_.size() > 1) dropOldest();
}

void History::dropOldest() {
  const Checkpoint& old = cps_.front();
  bytes_ -= sizeof(Checkpoint) + old.diff.size() * sizeof(old.diff[0]) + old.trace.size() * sizeof(uint32_t);
  cps_.pop_front();
  ++firstSeq_;
  // A page that changed at the new first checkpoint no longer needs its older versions.
  for (const auto& d : cps_.front().diff) {
    auto& v = pages_[d.first];
    while (v.size() >= 2 && v[1].seq <= firstSeq_) {
      v.pop_front();
      bytes_ -= kVersionBytes;
    }
  }
}

void History::dropAfter(uint64_t pos) {
  while (cps_.size() > 1 && cps_.back().pos > pos) {
    const Checkpoint& c = cps_.back();
    const uint64_t seq = firstSeq_ + cps_.size() - 1;
    for (const auto& d : c.diff) {
      auto& v = pages_[d.first];
      if (!v.empty() && v.back().seq == seq) {
        v.pop_back();
        bytes_ -= kVersionBytes;
      }
    }
    bytes_ -= sizeof(Checkpoint) + c.diff.size() * sizeof(c.diff[0]) + c.trace.size() * sizeof(uint32_t);
    cps_.pop_back();
  }
}

void History::truncateFuture() {
  if (!on_) return;
  const uint64_t p = position();
  dropAfter(p);
  latest_ = std::max(p, cps_.back().pos);
}

// Takes in what changed since beforeChange(): a new core starts a new
// history; a change at a past position discards the future beyond it.
bool History::settle() {
  if (e_.kor4_ != kor4_ || e_.cpu4_.get() != cpu4_) {
    restart();
    return true;
  }
  if (!changeOpen_) return false;
  changeOpen_ = false;
  const bool programs = e_.programWritten_ && programsChanged();
  e_.programWritten_ = false;
  if (!traceCleared_ && !programs && stateHash() == hashBefore_) return false;
  const uint64_t p = position();
  if (p < latest_) {
    dropAfter(p);
    latest_ = std::max(p, cps_.back().pos);
  }
  addCheckpoint(true, true);
  return true;
}

void History::beforeChange() {
  if (!on_ || changeOpen_) return;
  e_.programWritten_ = false;
  hashBefore_ = stateHash();
  changeOpen_ = true;
}

void History::beforeRun() {
  if (!on_) return;
  settle();
  catchUp();
}

int History::sliceLimit(int budget) const {
  if (!on_ || appliedSeq_ + 1 >= firstSeq_ + cps_.size()) return budget;
  const uint64_t next = cps_[appliedSeq_ + 1 - firstSeq_].pos, p = position();
  return next > p ? int(std::min<uint64_t>(uint64_t(budget), next - p)) : budget;
}

void History::applyCheckpoint(const Checkpoint& c) {
  for (const auto& d : c.diff)
    if (uint8_t* pg = page(d.first)) std::memcpy(pg, d.second, kPage);
  loadScalars(c);
  if (c.traceCleared) std::fill(e_.cpu_.trace.begin(), e_.cpu_.trace.end(), 0xFFFF);
}

void History::catchUp() {
  const uint64_t p = position();
  if (appliedSeq_ < firstSeq_) appliedSeq_ = firstSeq_;
  while (appliedSeq_ + 1 < firstSeq_ + cps_.size()) {
    const Checkpoint& n = cps_[appliedSeq_ + 1 - firstSeq_];
    if (n.pos > p) break;
    if (n.pos < p && n.external) {
      // A step too far (a slice that woke the core takes two): the change
      // did not happen, so the recorded future from there on is not this one.
      dropAfter(n.pos - 1);
      latest_ = p;
      break;
    }
    if (n.pos == p) applyCheckpoint(n);
    ++appliedSeq_;
  }
}

void History::afterRun() {
  if (!on_) return;
  catchUp();
  const uint64_t p = position();
  if (p < latest_) return;  // replaying the recorded future live
  latest_ = p;
  if (p - cps_.back().pos >= interval_) addCheckpoint(false, e_.cpu_.codeWritten);
}

size_t History::indexAtOrBefore(uint64_t p) const {
  size_t lo = 0, hi = cps_.size();  // the last index with pos <= p
  while (hi - lo > 1) {
    const size_t mid = (lo + hi) / 2;
    if (cps_[mid].pos <= p) lo = mid;
    else hi = mid;
  }
  return lo;
}

void History::loadScalars(const Checkpoint& c) {
  e_.cpu_.setState(c.k8);
  if (e_.cpu4_) e_.cpu4_->setState(c.k4);
  e_.pcBank_ = c.pcBank;
  e_.resetPending_ = c.resetPending;
  e_.core_.code = &e_.execStore();
}

void History::loadFull(size_t i, bool trace) {
  const uint64_t seq = firstSeq_ + i;
  for (uint32_t id = 0; id < pageCount(); ++id) {
    const auto& v = pages_[id];
    if (v.empty()) continue;
    uint8_t* p = page(id);
    if (!p) continue;
    auto it = std::upper_bound(v.begin(), v.end(), seq, [](uint64_t s, const Version& x) { return s < x.seq; });
    if (it == v.begin()) continue;
    std::memcpy(p, std::prev(it)->data.get(), kPage);
  }
  const Checkpoint& c = cps_[i];
  loadScalars(c);
  if (trace) {
    // A reset cleared the ring; before the first checkpoint's copy nothing is
    // known: either way the entries read empty.
    if (!c.trace.empty()) e_.cpu_.trace = c.trace;
    else std::fill(e_.cpu_.trace.begin(), e_.cpu_.trace.end(), 0xFFFF);
  }
}

void History::replayTo(uint64_t p) {
  Detached quiet(e_);
  auto run = [&](auto& k) {
    while (positionOf(k) < p) {
      if (k.power != std::remove_reference_t<decltype(k)>::Power::Run) {
        k.step();
      } else if (k.run(p - positionOf(k)) == 0) {
        break;
      }
    }
  };
  if (e_.kor4_) run(*e_.cpu4_);
  else run(e_.cpu_);
}

// The checkpoint at or before p, loaded early enough that the replay writes
// the trace ring again, then the checkpoints up to p (their pages carry what
// changed from outside), then the steps left.
void History::restore(uint64_t p) {
  const size_t c = indexAtOrBefore(p);
  // A checkpoint from which the ring is known: a copy, a reset, or the
  // beginning (entries from before it read empty).
  auto known = [&](size_t s) { return s == 0 || !cps_[s].trace.empty() || cps_[s].traceCleared; };
  auto from = [&](size_t s) {
    loadFull(s, known(s));
    for (size_t j = s + 1; j <= c; ++j) {
      replayTo(cps_[j].pos);
      applyCheckpoint(cps_[j]);
    }
    replayTo(p);
  };
  // Steps bound the instructions from above; sleeping steps run none, so
  // the count is checked once there.
  size_t s = c;
  while (!known(s) && p - cps_[s].pos < kTraceSpan) --s;
  from(s);
  if (!known(s) && instructionsNow() - cps_[s].instr < kTraceSpan) {
    const uint64_t instructions = instructionsNow();
    while (!known(s) && instructions - cps_[s].instr < kTraceSpan) --s;
    from(s);
  }
  appliedSeq_ = firstSeq_ + c;
  // What the debugger changes from here on is compared with this state.
  changeOpen_ = false;
  e_.publishedCycles_.store(e_.coreCycles(), std::memory_order_release);
}

bool History::goTo(uint64_t p) {
  if (!on_ || e_.mode_ != Engine::Mode::Halted) return false;
  settle();
  if (p < earliest() || p > latest()) return false;
  latest_ = latest();
  if (p != position()) restore(p);
  return true;
}

std::optional<uint64_t> History::stepBack(uint64_t n) {
  if (!on_ || e_.mode_ != Engine::Mode::Halted) return std::nullopt;
  settle();
  const uint64_t p = position(), first = earliest();
  const uint64_t to = p - std::min(n, p > first ? p - first : 0);
  if (!goTo(to)) return std::nullopt;
  return to;
}

// Replays the segments between checkpoints from the latest one backwards
// until `scan` finds something in one: scan(k, end) replays the core `k`
// from the loaded checkpoint up to `end` and answers the last hit.
template <class Scan>
std::optional<uint64_t> History::searchBack(Scan&& scan) {
  const uint64_t here = position();
  if (here <= earliest()) return std::nullopt;
  std::optional<uint64_t> hit;
  {
    Detached quiet(e_);
    for (size_t i = indexAtOrBefore(here - 1);; --i) {
      const uint64_t end = i + 1 < cps_.size() ? std::min(cps_[i + 1].pos, here) : here;
      if (cps_[i].pos < end) {
        loadFull(i, false);
        hit = e_.kor4_ ? scan(*e_.cpu4_, end) : scan(e_.cpu_, end);
        if (hit) break;
      }
      if (i == 0) break;
    }
  }
  return hit;
}

std::optional<uint64_t> History::runBackToBreak() {
  if (!on_ || e_.mode_ != Engine::Mode::Halted) return std::nullopt;
  settle();
  latest_ = latest();
  const uint64_t here = position();
  if (here <= earliest()) return std::nullopt;
  const uint8_t mode = e_.ctl(kCtlFlagRunMode);
  const bool codeFlags = mode & 0x40;
  const bool dataBreak = (mode & 0x20) && e_.dataBreakArmed_;
  const uint8_t g = e_.ctl(kCtlDataBreakSegment), da = e_.ctl(kCtlDataBreakAddress),
                m = e_.ctl(kCtlDataBreakMask), v = e_.ctl(kCtlDataBreakValue);
  std::optional<uint64_t> found = searchBack([&](auto& k, uint64_t end) {
    using Core = std::remove_reference_t<decltype(k)>;
    const std::vector<uint8_t>& flags = e_.flags_[e_.kor4_ ? 0 : e_.pcBank_];
    k.watchWrites = dataBreak;
    std::optional<uint64_t> last;
    for (uint64_t pos = positionOf(k); pos < end; ++pos) {
      if (codeFlags && k.power == Core::Power::Run && (flags[k.pc] & kFlagBreak)) last = pos;
      stepOnce(k);
      if (dataBreak && pos + 1 < here)
        for (int w = 0; w < k.nWrites; ++w)
          if (watchedWrite(k.writes[w], g, da) && (k.writes[w].val & m) == (v & m)) last = pos + 1;
    }
    k.watchWrites = false;
    return last;
  });
  restore(found ? *found : earliest());
  return found;
}

std::optional<uint64_t> History::stepBackOver() {
  if (!on_ || e_.mode_ != Engine::Mode::Halted) return std::nullopt;
  settle();
  latest_ = latest();
  const uint64_t here = position();
  if (here <= earliest()) return std::nullopt;
  const uint32_t sp = e_.kor4_ ? stackOf(*e_.cpu4_) : stackOf(e_.cpu_);
  restore(here - 1);
  // A step taken asleep, or over a skipped instruction, returned from nothing.
  const bool ran = e_.kor4_ ? e_.cpu4_->power == Cpu4::Power::Run && !e_.cpu4_->state().skip
                            : e_.cpu_.power == Cpu::Power::Run;
  if (!ran || flowAt(e_, e_.stopPc()).kind != Flow::Kind::Return) return here - 1;
  // Inside the routine its return address lies on the stack, so the stack
  // pointer is back at the current value only where the routine was entered.
  std::optional<uint64_t> entry = searchBack([&](auto& k, uint64_t end) {
    std::optional<uint64_t> last;
    for (uint64_t pos = positionOf(k); pos < end; ++pos) {
      if (stackOf(k) == sp) last = pos;
      stepOnce(k);
    }
    return last;
  });
  const uint64_t to = entry ? *entry : earliest();
  restore(to);
  return to;
}

std::optional<History::Write> History::lastWrite(LogSpace space, uint32_t addr, uint8_t bitMask) {
  if (!on_ || e_.mode_ != Engine::Mode::Halted) return std::nullopt;
  settle();
  latest_ = latest();
  const uint64_t here = position();
  const uint8_t full = e_.kor4_ ? 0x0F : 0xFF;
  const bool anyWrite = (bitMask & full) == full;
  Write answer;
  std::optional<uint64_t> found = searchBack([&](auto& k, uint64_t end) {
    k.watchWrites = anyWrite;
    std::optional<uint64_t> last;
    for (uint64_t pos = positionOf(k); pos < end; ++pos) {
      const uint8_t before = e_.loggedCell(space, addr);
      stepOnce(k);
      const uint8_t after = e_.loggedCell(space, addr);
      bool hit = ((before ^ after) & bitMask) != 0;
      if (anyWrite && !hit) {
        for (int w = 0; w < k.nWrites && !hit; ++w) {
          const auto& wr = k.writes[w];
          if constexpr (std::is_same_v<std::remove_reference_t<decltype(k)>, Cpu>) {
            const LogSpace s = wr.seg == Seg::Data ? LogSpace::Data : wr.seg == Seg::Regs1 ? LogSpace::Regs1 : LogSpace::Regs;
            hit = s == space && wr.addr == addr;
          } else {
            hit = space == LogSpace::Nibbles && wr.addr == (addr & 0xFFF);
          }
        }
      }
      if (hit) {
        last = pos;
        answer.pc = k.instructionAt();
      }
    }
    k.watchWrites = false;
    return last;
  });
  restore(here);
  if (!found) return std::nullopt;
  answer.position = *found;
  return answer;
}

}  // namespace korsim
