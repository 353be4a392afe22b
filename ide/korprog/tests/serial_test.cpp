// Serial numbers: the forms --serial takes, the bytes of each format, and
// the counter's state file shared by threads through its lock.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "ide/korprog/serial.h"

namespace tarvik {
namespace {

TEST(SerialSpec, FormatsAndRefusals) {
  struct Case {
    const char* spec;
    std::uint64_t number;
    std::vector<std::uint8_t> bytes;  // empty: the number does not fit
  };
  const Case cases[] = {
      {"100,2,0", 0x1234, {0x34, 0x12}},
      {"100,2,0,1,be", 0x1234, {0x12, 0x34}},
      {"100,3,0,bcd", 12345, {0x01, 0x23, 0x45}},
      {"100,4,0,ascii", 0x3E8, {'0', '3', 'E', '8'}},
      {"100,1,0", 256, {}},
      {"100,2,0,bcd", 10000, {}},
      {"100,2,0,ascii", 0x100, {}},
      {"100,8,0,le", ~0ull, std::vector<std::uint8_t>(8, 0xFF)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    std::string why;
    const auto s = SerialSpec::Parse(c.spec, &why);
    ASSERT_TRUE(s) << why;
    const auto got = s->Encode(c.number);
    if (c.bytes.empty()) EXPECT_FALSE(got);
    else EXPECT_EQ(got.value_or(std::vector<std::uint8_t>{}), c.bytes);
  }
  std::string why;
  const auto withStep = SerialSpec::Parse("3FF0,2,0x10,7", &why);
  ASSERT_TRUE(withStep);
  EXPECT_EQ(withStep->address, 0x3FF0u);
  EXPECT_EQ(withStep->start, 16u);
  EXPECT_EQ(withStep->step, 7u);
  for (const char* bad : {"", "100", "100,2", "100,0,1", "100,9,1", "FFFF,2,1", "10000,1,1", "100,2,-1",
                          "100,2,1,0", "100,2,1,le,9", "100,2,1,octal", "zz,2,1", "100,2,70000"}) {
    std::string why;
    EXPECT_FALSE(SerialSpec::Parse(bad, &why)) << bad;
    EXPECT_FALSE(why.empty()) << bad;
  }
}

// Threads of one process take numbers through separate opens of the lock, as
// separate processes do: every number once.
TEST(SerialCounter, ConcurrentTakersGetDistinctNumbers) {
  const auto dir = std::filesystem::temp_directory_path() / ("korprog-serial." + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::string why;
  const SerialSpec spec = *SerialSpec::Parse("0,4,100,3", &why);
  const std::string path = (dir / "sub" / "n.serial").string();  // folders are made
  std::mutex mu;
  std::multiset<std::uint64_t> taken;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      SerialCounter c(path, spec);
      for (int i = 0; i < 25; ++i) {
        std::string e;
        const auto n = c.Take(&e);
        ASSERT_TRUE(n) << e;
        std::lock_guard<std::mutex> g(mu);
        taken.insert(*n);
      }
    });
  for (auto& t : threads) t.join();
  ASSERT_EQ(taken.size(), 100u);
  std::uint64_t expect = 100;
  for (std::uint64_t n : taken) {
    EXPECT_EQ(n, expect);
    expect += 3;
  }
  // A number handed back is the next one taken; a damaged state is refused.
  SerialCounter c(path, spec);
  ASSERT_TRUE(c.GiveBack(103, &why));
  EXPECT_EQ(c.Take(&why).value_or(0), 103u);
  EXPECT_EQ(c.Take(&why).value_or(0), 400u);
  std::ofstream(path) << "next=12x\n";
  EXPECT_FALSE(c.Take(&why));
  EXPECT_NE(why.find("cannot be read"), std::string::npos);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tarvik
