// Coverage and profile counting of both cores: executions, cycles and taken
// branches per address, and the cycles from each call to its return.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sim/cpu.h"
#include "sim/engine.h"
#include "sim/kor4/cpu4.h"

namespace korsim {
namespace {

// Adds up the cycles of every address; the tests compare this with the core's own cycle count, so
// every cycle must be charged to some address.
uint64_t totalCycles(const ExecCounters& k) {
  uint64_t sum = 0;
  for (const auto& c : k.at) sum += c.cycles;
  return sum;
}

TEST(Counters, Kor8LoopWithCall) {
  std::vector<uint8_t> code(0x10000, 0xFF);
  CoreMemory mem;
  mem.code = &code;
  Cpu cpu(mem);
  // 0100 ld r2,#3 / 0102 call 0110H / 0105 djnz r2,0102 / 0107 jr $ / 0110 ret
  const std::vector<uint8_t> prog = {0x2C, 0x03, 0xF6, 0x01, 0x10, 0x2A, 0xFB, 0x8B, 0xFE};
  for (size_t i = 0; i < prog.size(); ++i) code[0x100 + i] = prog[i];
  code[0x110] = 0xAF;
  ExecCounters k;
  cpu.setCounters(&k);
  cpu.pc = 0x0100;
  // Ten steps are the ld, then three rounds of call, ret and djnz; the third djnz falls through,
  // leaving pc at 0107 before jr $ has run.
  for (int i = 0; i < 10; ++i) cpu.step();
  ASSERT_EQ(cpu.pc, 0x0107);

  struct Row { uint16_t at; uint64_t exec, taken; };
  // At 0105 only two of the three djnz branches are taken, because the last one falls through; the
  // call and ret count as taken every time.
  for (const Row& r : {Row{0x100, 1, 0}, Row{0x102, 3, 3}, Row{0x105, 3, 2}, Row{0x110, 3, 3}, Row{0x107, 0, 0}}) {
    EXPECT_EQ(k.at[r.at].exec, r.exec) << std::hex << r.at;
    EXPECT_EQ(k.at[r.at].taken, r.taken) << std::hex << r.at;
  }
  // Each of the three calls at 0102 is charged 18 cycles.
  EXPECT_EQ(k.at[0x102].cycles, 3u * 18);
  EXPECT_EQ(totalCycles(k), cpu.cycles);
  // Arcs are keyed by the pair (call site, callee), so three calls from one site make one arc.
  ASSERT_EQ(k.arcs.size(), 1u);
  const auto& [key, arc] = *k.arcs.begin();
  EXPECT_EQ(key, std::make_pair(uint32_t(0x102), uint32_t(0x110)));
  EXPECT_EQ(arc.calls, 3u);
  EXPECT_EQ(arc.inclusive, 3u * 10);  // the return's cycles belong to the callee
  EXPECT_EQ(k.depth(), 0u);
}

TEST(Counters, Kor8CallLeftOpenIsClosedByFinish) {
  std::vector<uint8_t> code(0x10000, 0xFF);
  CoreMemory mem;
  mem.code = &code;
  Cpu cpu(mem);
  code[0x100] = 0xF6, code[0x101] = 0x02, code[0x102] = 0x00;  // call 0200H
  code[0x200] = 0x8B, code[0x201] = 0xFE;                      // jr $
  ExecCounters k;
  cpu.setCounters(&k);
  cpu.pc = 0x0100;
  // Five steps are the call and four jr $, so the call is still open with a depth of one.
  for (int i = 0; i < 5; ++i) cpu.step();
  EXPECT_EQ(k.depth(), 1u);
  // finish closes the open call at the given cycle count; its inclusive time is the four jr $ at 8
  // cycles each, without the call's own cycles.
  k.finish(cpu.cycles);
  EXPECT_EQ(k.arcs.at({0x100, 0x200}).inclusive, 4u * 8);  // four jr $, taken
}

TEST(Counters, Kor4SkipsAndCalls) {
  std::vector<uint8_t> code(0x10000, 0xFF);
  std::vector<uint8_t>* codePtr = &code;
  std::vector<uint32_t> trace(0x8000);
  uint16_t tracePos = 0;
  Cpu4 cpu(Core4::K57, &codePtr, &trace, &tracePos);
  cpu.reset(0x40);
  // 0100 call 1234H / 0103 incs Y (15 -> 0: skips) / 0104 incs Y (passed over) / 0105 incs Y / 1234 ret
  const std::vector<uint8_t> prog = {0xDB, 0x52, 0x34, 0x5F, 0x5F, 0x5F};
  for (size_t i = 0; i < prog.size(); ++i) code[0x100 + i] = prog[i];
  code[0x1234] = 0xC5;
  // Sets Y to 15, so that the first incs wraps it to 0 and skips the next instruction.
  cpu.setR(7, 15);
  ExecCounters k;
  cpu.setCounters(&k);
  cpu.setPc(0x0100);
  for (int i = 0; i < 5; ++i) cpu.step();
  ASSERT_EQ(cpu.pc, 0x0106);
  EXPECT_EQ(k.at[0x103].exec, 1u);
  EXPECT_EQ(k.at[0x103].taken, 1u);
  EXPECT_EQ(k.at[0x104].exec, 0u) << "a passed-over instruction did not run";
  // The instruction that is passed over is never executed but still costs one cycle at its
  // address, which keeps the totals equal.
  EXPECT_EQ(k.at[0x104].cycles, 1u);
  EXPECT_EQ(k.at[0x105].exec, 1u);
  EXPECT_EQ(k.at[0x105].taken, 0u);
  EXPECT_EQ(totalCycles(k), cpu.cycles);
  EXPECT_EQ(k.arcs.at({0x100, 0x1234}).calls, 1u);
  EXPECT_EQ(k.arcs.at({0x100, 0x1234}).inclusive, 3u);
}

TEST(Counters, EngineCountsOnlyWhenAsked) {
  Engine e;
  e.program()[0] = 0x01, e.program()[1] = 0x00;
  e.program()[0x100] = 0x8B, e.program()[0x101] = 0xFE;  // jr $
  EXPECT_EQ(e.counters(), nullptr);
  e.runFree(10);
  // The first ten instructions ran without counters, so the 10 executions expected at 0100 come
  // only from the second run.
  e.setCounting(true);
  e.runFree(10);
  ASSERT_NE(e.counters(), nullptr);
  EXPECT_EQ(e.counters()->at[0x100].exec, 10u);
  EXPECT_EQ(e.counters()->entry, 0x100u);
  e.setCounting(false);
  EXPECT_EQ(e.counters(), nullptr);
}

}  // namespace
}  // namespace korsim
