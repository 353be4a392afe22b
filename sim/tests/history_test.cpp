// Going back in time: random programs on both cores run forward with a hash
// of the state after every step; then the history moves back and forth and
// every state it rebuilds must hash the same, the last-write answers must
// agree with the log of writes the forward run kept, and stepping forward
// from the past must repeat the recorded future.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>

#include "ide/link/protocol.h"
#include "sim/flow.h"
#include "sim/tests/sim_helpers.h"

namespace korsim::test {
namespace {

using namespace tarvik::wire;

const std::string kStep = frame(0, 0, 0x05, {kRunStep});
const std::string kRun = frame(0, 0, 0x05, {kRunFree});

uint64_t mix(uint64_t h, uint64_t w) {
  h ^= w;
  h *= 0x9E3779B97F4A7C15ULL;
  return h ^ (h >> 31);
}
uint64_t mixBytes(uint64_t h, const uint8_t* p, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    h = mix(h, w);
  }
  for (; i < n; ++i) h = mix(h, p[i]);
  return h;
}

// What the debugger could see of a state: registers, memories, the program
// store, and apart the trace ring.
struct Seen {
  uint64_t state = 0, trace = 0, instructions = 0;
  uint32_t pc = 0;
  bool awake = true;
};

Seen see(Engine& e) {
  Seen s;
  uint64_t h = 1;
  if (Cpu4* k4 = e.cpu4()) {
    Cpu4* k = k4;
    const Cpu4::State st = k->state();
    for (uint64_t w : {uint64_t(st.pc), uint64_t(st.power), st.cycles, st.instructions, st.fetched, st.slept,
                       uint64_t(st.c), uint64_t(st.ime), uint64_t(st.emb), uint64_t(st.erb), uint64_t(st.sp),
                       uint64_t(st.mb), uint64_t(st.rb), uint64_t(st.sb), uint64_t(st.ie), uint64_t(st.irq),
                       uint64_t(st.skip), uint64_t(st.chain)})
      h = mix(h, w);
    h = mixBytes(h, k->ram.data(), k->ram.size());
    s.instructions = k->instructions;
    s.pc = k->pc;
    s.awake = k->power == Cpu4::Power::Run;
  } else {
    Cpu& k = e.cpu();
    for (uint64_t w : {uint64_t(k.pc), uint64_t(k.power), k.cycles, k.instructions, k.fetched, k.slept})
      h = mix(h, w);
    h = mixBytes(h, e.core().regs.data(), 256);
    h = mixBytes(h, e.core().regs1.data(), 256);
    h = mixBytes(h, e.core().data.data(), e.core().data.size());
    s.instructions = k.instructions;
    s.pc = k.pc;
    s.awake = k.power == Cpu::Power::Run;
  }
  h = mixBytes(h, e.program().data(), e.program().size());
  s.state = h;
  s.trace = mix(mixBytes(0, reinterpret_cast<const uint8_t*>(e.cpu().trace.data()), e.cpu().trace.size() * 4),
               e.traceWrite());
  return s;
}

// Fills the program store with random instructions the core knows (no
// sleeping ones, though a jump into an operand may still find one), data and
// registers with random bytes; the reset vector points at 0100.
void randomProgram(Engine& e, uint32_t seed) {
  std::mt19937 rng(seed);
  auto byte = [&] { return uint8_t(rng()); };
  std::vector<uint8_t>& code = e.program();
  if (e.cpu4()) {
    const OpMap4& map = kor4Map(e.cpu4()->core());
    for (uint32_t a = 0; a < 0x10000;) {
      uint8_t b0, b1;
      const Decoded4* d;
      do {
        b0 = byte(), b1 = byte();
        d = &map.e[b0 << 8 | b1];
      } while (d->op == Op4::Illegal || d->op == Op4::Idle || d->op == Op4::Stop);
      const uint8_t bytes[3] = {b0, b1, byte()};
      for (int i = 0; i < d->len && a < 0x10000; ++i) code[a++] = bytes[i];
    }
    for (uint16_t n = 0; n < 0xF80; ++n) e.cpu4()->ram[n] = byte() & 15;
  } else {
    const DispatchTable& t = kor8Dispatch();
    for (uint32_t a = 0; a < 0x10000;) {
      uint8_t op, b1;
      const OpInfo* in;
      do {
        op = byte(), b1 = byte();
        in = &t.e[op][t.split[op] ? (b1 & 3) : 0];
        // A one-byte form whose meaning hangs on the next byte would take the
        // next instruction's first byte for it.
      } while (in->op == Op::Illegal || in->op == Op::Idle || in->op == Op::Stop || in->op == Op::Wfi ||
               (t.split[op] && in->len == 1));
      const uint8_t bytes[4] = {op, b1, byte(), byte()};
      for (int i = 0; i < in->len && a < 0x10000; ++i) code[a++] = bytes[i];
    }
    for (int i = 0; i < 0xC0; ++i) e.core().regs[i] = byte();
    for (auto& b : e.core().data) b = byte();
  }
  code[0] = 0x01;
  code[1] = 0x00;
}

struct Case {
  const char* name;
  uint8_t core4;  // 0: KOR8
  uint64_t interval;
  size_t budget;  // bytes
  uint32_t seed;
};

class HistoryDiff : public ::testing::TestWithParam<Case> {};

TEST_P(HistoryDiff, RebuildsEveryStateTheForwardRunPassed) {
  const Case& c = GetParam();
  EngineOptions o;
  o.device.core4 = c.core4;
  Engine e(o);
  int64_t now = 1000000;
  auto send = [&](const std::string& s, int instr = 0) {
    e.receive(s, now);
    e.poll(now, instr);
    e.takeOutput();
  };
  randomProgram(e, c.seed);
  // Cells whose writes the forward run logs: working registers and data
  // memory on KOR8, nibbles on KOR4.
  std::vector<std::pair<LogSpace, uint32_t>> cells;
  if (c.core4) {
    for (uint32_t a : {0x000u, 0x003u, 0x010u, 0x020u, 0x07Fu, 0xF81u, 0xFB0u}) cells.push_back({LogSpace::Nibbles, a});
  } else {
    for (uint32_t a : {0xC0u, 0xC1u, 0xC7u, 0xD5u, 0x10u}) cells.push_back({LogSpace::Regs, a});
    for (uint32_t a : {0x0000u, 0x00C0u, 0x8000u}) cells.push_back({LogSpace::Data, a});
  }
  for (auto& [s, a] : cells) e.writeLog().follow(s, a);
  e.history().setInterval(c.interval);
  e.history().enable();
  e.history().setBudget(c.budget);

  // Forward: the free run one slice of one step at a time (a slice that
  // wakes the core takes two); the whole state is seen at sampled positions,
  // the program counter at every one.
  std::map<uint64_t, Seen> seen;
  struct At {
    uint64_t pos;
    uint32_t pc;
    bool awake;
    uint64_t instructions;
    uint32_t sp;
    bool returns;  // the step from here runs a return
  };
  std::vector<At> every;
  std::map<uint64_t, uint64_t> positionAtCycle;  // the log stamps writes with cycles
  send(kRun);
  int asleepFor = 0, resets = 0, pokes = 0;
  std::mt19937 sample(c.seed);
  const int kSteps = 150000;
  for (int i = 0; i <= kSteps; ++i) {
    const uint64_t p = e.history().position();
    // What the debugger changes at a position is part of the state there.
    // A core asleep for a while gets the reset button (which also clears
    // the trace ring) and runs again from an address the debugger sets.
    const bool awake = e.cpu4() ? e.cpu4()->power == Cpu4::Power::Run : e.cpu().power == Cpu::Power::Run;
    asleepFor = awake ? 0 : asleepFor + 1;
    if (asleepFor == 20) {
      e.receive(std::string(kResetText), now);
      const uint16_t pc = uint16_t(sample());
      send(frame(uint8_t(pc >> 8), uint8_t(pc), kCmdMemory, {kMemSetPc}));
      send(kRun);
      asleepFor = 0;
      ++resets;
    }
    // Now and then the debugger writes memory while the core runs.
    if (i % 7919 == 7918) {
      const uint16_t a = uint16_t(sample());
      if (c.core4) send(frame(0, 0, kCmdRunControl, {kRunWriteRegister, uint8_t((a >> 8) % 0xF), uint8_t(a), uint8_t(a >> 4)}));
      else send(frame(uint8_t(a >> 8), uint8_t(a), kCmdWriteExternal, {uint8_t(sample())}));
      ++pokes;
    }
    if (i == 0 || sample() % 300 == 0) seen[p] = see(e);
    const bool ret = flowAt(e, e.stopPc()).kind == Flow::Kind::Return;
    if (Cpu4* k = e.cpu4()) {
      const bool runs = k->power == Cpu4::Power::Run && !k->state().skip;
      every.push_back({p, k->pc, k->power == Cpu4::Power::Run, k->instructions, k->sp, runs && ret});
    } else {
      const bool runs = e.cpu().power == Cpu::Power::Run;
      every.push_back({p, e.cpu().pc, runs, e.cpu().instructions, e.cpu().sp(), runs && ret});
    }
    if (i == kSteps) break;
    positionAtCycle[e.coreCycles()] = p;
    e.poll(now, 1);
  }
  e.receive(std::string(1, char(kBreakByte)), now);
  e.takeOutput();
  const uint64_t present = e.history().position();
  seen[present] = see(e);
  ASSERT_GT(seen.rbegin()->second.instructions - seen.begin()->second.instructions, uint64_t(kSteps) / 2)
      << "the program kept running (" << resets << " resets, " << pokes << " writes)";
  ASSERT_EQ(e.history().latest(), present);
  const uint64_t first = e.history().earliest();
  const uint64_t firstInstr =
      std::lower_bound(every.begin(), every.end(), first, [](const At& a, uint64_t p) { return a.pos < p; })->instructions;
  if (c.budget >= (64 << 20)) ASSERT_EQ(first, seen.begin()->first) << "nothing dropped";
  else ASSERT_GT(first, seen.begin()->first) << "the budget dropped the oldest";

  // The log's writes by position; a step-wide slice keys them by their cycle.
  std::vector<std::vector<std::pair<uint64_t, uint32_t>>> writes(cells.size());
  {
    std::vector<LoggedWrite> w;
    size_t from = 0;
    e.writeLog().read(&from, e.writeLog().size(), &w);
    for (const LoggedWrite& x : w) {
      if (x.pc == WriteLog::kByDebugger) continue;
      auto it = positionAtCycle.find(x.cycle);
      if (it != positionAtCycle.end()) writes[x.cell].push_back({it->second, x.pc});
    }
  }

  auto check = [&](uint64_t p, const char* how) {
    auto it = seen.find(p);
    if (it == seen.end()) return;
    const Seen s = see(e);
    EXPECT_EQ(s.state, it->second.state) << how << " at " << p;
    // The trace ring is whole once the replay could write it all again.
    if (first == seen.begin()->first || it->second.instructions >= firstInstr + 0x8000) {
      EXPECT_EQ(s.trace, it->second.trace) << how << " (trace) at " << p;
    }
  };

  std::mt19937_64 rng(c.seed * 7 + 1);
  // A sampled position at or after a random one.
  auto somewhere = [&] { return seen.lower_bound(first + rng() % (present - first + 1))->first; };
  for (int trial = 0; trial < 40; ++trial) {
    const uint64_t p = somewhere();
    ASSERT_TRUE(e.history().goTo(p));
    ASSERT_EQ(e.history().position(), p);
    check(p, "goTo");
    // Back to an earlier sample (or as far as the history goes).
    auto earlier = seen.lower_bound(p > 3000 ? p - 1 - rng() % 3000 : 0);
    const uint64_t k = earlier->first < p ? p - earlier->first : p - first + 5;
    const auto back = e.history().stepBack(k);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, p - std::min(k, p - first));
    check(*back, "stepBack");

    // The last write to each followed cell before here, as the log saw it.
    const uint64_t here = e.history().position();
    for (size_t i = 0; i < cells.size(); ++i) {
      const auto& list = writes[i];
      auto it = std::lower_bound(list.begin(), list.end(), std::make_pair(here, uint32_t(0)));
      const auto got = e.history().lastWrite(cells[i].first, cells[i].second);
      if (it == list.begin() || std::prev(it)->first < first) {
        EXPECT_FALSE(got.has_value()) << "cell " << i << " at " << here;
        continue;
      }
      ASSERT_TRUE(got.has_value()) << "cell " << i << " at " << here;
      EXPECT_EQ(got->position, std::prev(it)->first) << "cell " << i << " at " << here;
      EXPECT_EQ(got->pc, std::prev(it)->second) << "cell " << i << " at " << here;
    }
    EXPECT_EQ(e.history().position(), here) << "a last-write search does not move";
    check(here, "after lastWrite");
  }

  // Run back: a break flag on the address the state at some position was
  // about to run; the answer is the latest such position before here.
  for (int trial = 0; trial < 6; ++trial) {
    const uint64_t from = somewhere();
    ASSERT_TRUE(e.history().goTo(from));
    auto pick = seen.lower_bound(first + (from - first) / 2);
    const uint32_t pc = pick->second.pc;
    send(frame(uint8_t(pc >> 8), uint8_t(pc), kCmdBreakFlag, {kFlagBreak, kFlagSet}));
    std::optional<uint64_t> want;
    for (const At& a : every)
      if (a.pos < from && a.pos >= first && a.awake && a.pc == pc) want = a.pos;
    const auto got = e.history().runBackToBreak();
    EXPECT_EQ(got, want) << "from " << from;
    EXPECT_EQ(e.history().position(), want ? *want : first);
    check(e.history().position(), "runBack");
    send(frame(uint8_t(pc >> 8), uint8_t(pc), kCmdBreakFlag, {kFlagBreak, kFlagClear}));
  }

  // Step back over: one step back, or when that step ran a return, back to
  // the latest position whose stack pointer is the one here (where the
  // routine was entered), as the forward run saw them.
  std::map<uint64_t, const At*> at;
  std::vector<uint64_t> afterReturn;
  for (const At& a : every) {
    at[a.pos] = &a;
    if (a.returns && a.pos > first) afterReturn.push_back(a.pos + 1);
  }
  // Random programs seldom return; the demos' tests (korrun) return on purpose.
  for (int trial = 0; trial < 100; ++trial) {
    // Half the trials just after a return, when there was one.
    const uint64_t from = trial % 2 && !afterReturn.empty() ? afterReturn[rng() % afterReturn.size()] : first + 2 + rng() % (present - first - 2);
    auto here = at.find(from), before = at.find(from - 1);
    if (here == at.end() || before == at.end()) continue;  // a waking slice passed it
    std::optional<uint64_t> want = from - 1;
    if (before->second->returns) {
      want = first;
      for (uint64_t t = from - 2; t + 1 > first; --t) {
        auto it = at.find(t);
        if (it == at.end()) { want.reset(); break; }
        if (it->second->sp == here->second->sp) { want = t; break; }
      }
      if (!want) continue;
    }
    ASSERT_TRUE(e.history().goTo(from));
    EXPECT_EQ(e.history().stepBackOver(), want) << "from " << from;
    EXPECT_EQ(e.history().position(), *want);
    check(*want, "stepBackOver");
  }

  // Forward from the past: single steps over the protocol, then a free run
  // past the former present; the recorded future repeats and nothing is lost.
  const uint64_t from = seen.lower_bound(first + rng() % ((present - first) / 2))->first;
  ASSERT_TRUE(e.history().goTo(from));
  for (int i = 0; i < 50; ++i) {
    send(kStep);
    check(e.history().position(), "step forward");
  }
  if (from + 50 < present) {
    EXPECT_EQ(e.history().latest(), present);
  }
  send(kRun);
  while (e.history().position() < present + 1000) {
    e.poll(now, 1);
    check(e.history().position(), "run forward");
  }
  e.receive(std::string(1, char(kBreakByte)), now);
  e.takeOutput();
  EXPECT_EQ(e.history().latest(), e.history().position()) << "history went on past the former present";
  if (c.budget >= (64 << 20)) {
    EXPECT_EQ(e.history().earliest(), first);
  }
  if (e.history().earliest() <= present) {
    ASSERT_TRUE(e.history().goTo(present));
    check(present, "the former present");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cores, HistoryDiff,
    ::testing::Values(Case{"kor8", 0, 4096, 256 << 20, 11}, Case{"kor8_dense", 0, 331, 256 << 20, 12},
                      Case{"kor8_small_budget", 0, 2048, 400 << 10, 13}, Case{"kor4", 57, 4096, 256 << 20, 21},
                      Case{"kor4_56_dense", 56, 331, 256 << 20, 22}, Case{"kor4_small_budget", 57, 512, 150 << 10, 23}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace korsim::test
