// The log of writes: every write to a followed cell, stamped with the cycle
// its instruction began and the instruction's address, and the debugger's
// writes between commands, on both cores.
#include <gtest/gtest.h>

#include <thread>

#include "sim/tests/sim_helpers.h"

namespace korsim::test {
namespace {

const std::string kStep = frame(0, 0, 0x05, {0x03});
const std::string kRun = frame(0, 0, 0x05, {0x01});

std::vector<LoggedWrite> all(const WriteLog& log) {
  std::vector<LoggedWrite> w;
  size_t from = 0;
  EXPECT_EQ(log.read(&from, log.size(), &w), 0u);
  return w;
}

// 0100 ld r1,#0 (6) / 0102 inc r1 (4) / 0103 ld E0H,r1 (6) / 0105 jr 0102 (6 + 2 taken)
Bytes toggler() { return {0x1C, 0x00, 0x1E, 0x19, 0xE0, 0x8B, 0xFB}; }

TEST(WriteLog, StampsEveryWriteWithTheCycleItsInstructionBegan) {
  Rig r;
  r.load(0x0100, toggler());
  r.boot(0x0100);
  r.send(kStep);  // enters the reset vector: the core is at 0100
  const int port = r.e.writeLog().follow(LogSpace::Regs, 0xE0);
  const int unused = r.e.writeLog().follow(LogSpace::Regs, 0x40);
  EXPECT_EQ(port, 0);
  EXPECT_EQ(r.e.writeLog().follow(LogSpace::Regs, 0xE0), 0);  // followed once
  r.send(kStep);  // takes the cells in: their values now are the first entries
  const uint64_t start = r.e.coreCycles() - 6;  // the step ran "ld r1,#0"
  for (int i = 0; i < 2 + 3 * 4; ++i) r.send(kStep);  // inc, then four loops of ld / jr / inc

  const auto w = all(r.e.writeLog());
  ASSERT_EQ(w.size(), 2u + 5u);
  EXPECT_EQ(w[0].cell, port);
  EXPECT_EQ(w[0].pc, WriteLog::kByDebugger);
  EXPECT_EQ(w[1].cell, unused);
  for (int k = 0; k < 5; ++k) {
    const LoggedWrite& x = w[2 + k];
    EXPECT_EQ(x.cell, port);
    EXPECT_EQ(x.value, k + 1);
    EXPECT_EQ(x.pc, 0x0103u);
    EXPECT_EQ(x.cycle, start + 10 + 18u * k) << k;
  }
}

TEST(WriteLog, TheDebuggersWritesAndTheFlagsAreLoggedWhereTheyHappen) {
  Rig r;
  r.load(0x0100, toggler());
  r.boot(0x0100);
  r.send(kStep);
  WriteLog& log = r.e.writeLog();
  log.follow(LogSpace::Regs, 0xE0);
  const int flags = log.follow(LogSpace::Regs, 0xD5);  // changed by the core outside its writes
  r.send(kStep);
  const size_t before = log.size();
  // The debugger writes the port (register write, page 0): logged as the debugger's.
  r.send(frame(0x00, 0x00, 0x05, {0x14, 0x00, 0xE0, 0x5A}));
  auto w = all(log);
  ASSERT_EQ(w.size(), before + 1);
  EXPECT_EQ(w.back().value, 0x5A);
  EXPECT_EQ(w.back().pc, WriteLog::kByDebugger);
  // "inc r1" from FF sets Z: the core's change of the flags, at its address.
  r.send(frame(0x00, 0x00, 0x05, {0x14, 0x00, 0xC1, 0xFF}));
  r.send(kStep);  // inc r1 -> 00, Z set
  w = all(log);
  bool flagsByInc = false;
  for (const auto& x : w) flagsByInc |= x.cell == flags && x.pc == 0x0102u;
  EXPECT_TRUE(flagsByInc);
}

TEST(WriteLog, ReadsWhileTheCoreRunsAndRestarts) {
  Rig r;
  r.load(0x0100, toggler());
  r.boot(0x0100);
  r.send(kStep);
  WriteLog& log = r.e.writeLog();
  log.follow(LogSpace::Regs, 0xE0);
  r.send(kRun, 1000);
  std::vector<LoggedWrite> seen;
  std::thread reader([&] {
    size_t at = 0;
    while (at < 5000) EXPECT_EQ(log.read(&at, 100, &seen), 0u);
  });
  for (int i = 0; i < 100 && log.size() < 5000; ++i) r.run(1000);
  reader.join();
  for (size_t i = 2; i < seen.size(); ++i) EXPECT_EQ(seen[i].cycle - seen[i - 1].cycle, 18u);
  const uint32_t gen = log.generation();
  log.restart();
  EXPECT_NE(log.generation(), gen);
  r.run(100);
  EXPECT_EQ(log.size(), 0u);  // nothing followed any more
  EXPECT_FALSE(log.active());
}

TEST(WriteLog, WhenFullTheOldestGoAndAReaderBehindLearnsHowMany) {
  WriteLog log;
  log.follow(LogSpace::Regs, 0x20);
  log.apply(0, [](LogSpace, uint32_t) { return uint8_t(0); });
  const size_t capacity = WriteLog::kMaxChunks * WriteLog::kChunk;
  for (size_t i = 1; i < capacity + WriteLog::kChunk + 10; ++i) log.noteWrite(1, uint8_t(i), i, 0x100);
  EXPECT_EQ(log.size(), capacity + WriteLog::kChunk + 10);
  EXPECT_EQ(log.first(), 2 * WriteLog::kChunk);  // two chunks made room
  std::vector<LoggedWrite> w;
  size_t from = 5;
  EXPECT_EQ(log.read(&from, 3, &w), 2 * WriteLog::kChunk - 5);
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[0].cycle, 2 * WriteLog::kChunk);  // the entries are the ones of those indices
  EXPECT_EQ(from, 2 * WriteLog::kChunk + 3);
  w.clear();
  from = log.size() - 2;
  EXPECT_EQ(log.read(&from, 100, &w), 0u);
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[1].cycle, log.size() - 1);
}

}  // namespace
}  // namespace korsim::test
