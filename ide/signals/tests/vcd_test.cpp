#include "ide/signals/vcd.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "ide/signals/tests/vcd_reader.h"

namespace tarvik::signals {
namespace {

namespace fs = std::filesystem;
using testing::Changes;
using testing::ReadVcd;

Trace Make(std::string text, std::string device, int width, std::vector<Change> changes) {
  Trace t;
  t.text = std::move(text);
  t.device = std::move(device);
  t.width = width;
  t.changes = std::move(changes);
  return t;
}

std::string Dump(const std::vector<Trace>& traces, const Timebase& tb, VcdOptions options = {}) {
  options.date = "D";
  std::ostringstream out;
  WriteVcd(out, traces, tb, options);
  return out.str();
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> FilesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// What a viewer must see for each trace, worked out per trace on its own: the
// value at the first time of all ('x' if it has not begun), then the last
// value of each cycle that differs from the one before.
std::map<std::string, Changes> Expected(const std::vector<Trace>& traces, const Timebase& tb,
                                        const std::vector<std::string>& names) {
  std::uint64_t start = UINT64_MAX;
  for (const Trace& t : traces)
    if (!t.changes.empty()) start = std::min(start, t.changes.front().cycle);
  std::map<std::string, Changes> out;
  for (std::size_t i = 0; i < traces.size(); ++i) {
    const Trace& t = traces[i];
    const std::uint32_t mask = t.width >= 32 ? UINT32_MAX : (1u << t.width) - 1;
    Changes c;
    if (t.changes.empty() || t.changes.front().cycle > start) c.emplace_back(tb.toPs(start), "x");
    for (std::size_t k = 0; k < t.changes.size(); ++k) {
      if (k + 1 < t.changes.size() && t.changes[k + 1].cycle == t.changes[k].cycle) continue;
      const std::string v = testing::NormaliseValue(
          [&] {
            std::string bits;
            for (int b = t.width - 1; b >= 0; --b) bits += ((t.changes[k].value & mask) >> b & 1u) ? '1' : '0';
            return bits;
          }());
      if (c.empty() || c.back().second != v) c.emplace_back(tb.toPs(t.changes[k].cycle), v);
    }
    out[names[i]] = c;
  }
  return out;
}

// Traces of 1, 8 and 16 bits with writes of the same value, several writes in
// one cycle and traces that begin late: random but the same on every run.
std::vector<Trace> RandomTraces(int count, int changesEach, bool wiresOnly, std::uint64_t seed) {
  std::uint64_t s = seed;
  auto next = [&] {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(s >> 33);
  };
  std::vector<Trace> traces;
  for (int i = 0; i < count; ++i) {
    const int width = wiresOnly ? 1 : (i % 3 == 0 ? 8 : i % 3 == 1 ? 1 : 16);
    Trace t = Make("S" + std::to_string(i) + ".x", i % 2 ? "KOR8A" : "", width, {});
    std::uint64_t cycle = wiresOnly ? 0 : i % 4 != 3 ? 3 : 3 + next() % 40;
    std::uint32_t value = 0;
    for (int k = 0; k < changesEach; ++k) {
      const std::uint32_t r = next();
      if (r % 5 != 0) value = width == 1 ? value ^ 1u : next();  // else the same value again
      t.changes.push_back({cycle, value, 0x100u + static_cast<std::uint32_t>(k)});
      if (r % 7 != 0) cycle += 1 + next() % 9;  // else a second write in the same cycle
    }
    traces.push_back(std::move(t));
  }
  return traces;
}

bool Have(const char* tool) {
  const std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

std::string Shell(const std::string& cmd, int* status) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) {
    *status = -1;
    return out;
  }
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  *status = ::pclose(p);
  return out;
}

class VcdFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("signals_vcd_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { if (!std::getenv("KEEP")) fs::remove_all(dir_); }
  fs::path dir_;
};

TEST(VcdNames, SafeForViewers) {
  const std::pair<const char*, const char*> cases[] = {
      {"P0.3", "P0_3"},         {"[counter]", "counter"},   {"LED_PORT.0", "LED_PORT_0"},
      {"_start", "_start"},     {"3V3", "_3V3"},            {"[buf+1]", "buf_1"},
      {"a b\tc", "a_b_c"},      {"[]", "_"},                {"", "_"},
      {"T\xC3\xA4ler", "T__ler"}, {"P0[7:0]", "P0_7_0"},
  };
  for (const auto& [text, name] : cases) EXPECT_EQ(VcdSafeName(text), name) << text;
}

TEST(VcdNames, IdCodesArePrintableAndDistinct) {
  std::set<std::string> seen;
  for (std::size_t n = 0; n < 94 * 94 + 200; ++n) {
    const std::string id = VcdIdCode(n);
    for (char c : id) ASSERT_TRUE(c >= '!' && c <= '~') << n;
    ASSERT_TRUE(seen.insert(id).second) << n << " repeats " << id;
    ASSERT_EQ(id.size(), n < 94 ? 1u : n < 94 * 94 ? 2u : 3u) << n;
  }
  EXPECT_EQ(VcdIdCode(0), "!");
  EXPECT_EQ(VcdIdCode(1), "\"");
}

// The whole text of a small dump: comments for renamed traces, a collision,
// a trace that starts late and one that never changes ('x'), a same-time
// rewrite to the old value (no time written), a repeated value, a value wider
// than the trace (cut to its width), binary vectors without leading zeros.
TEST(VcdText, SmallFixture) {
  const std::vector<Trace> traces = {
      Make("P0.3", "KOR8A", 1, {{5, 1}, {7, 0}, {7, 1}, {9, 0}, {9, 0}, {11, 1}}),
      Make("P0_3", "KOR8A", 1, {{9, 1}}),
      Make("[counter]", "", 8, {{8, 0x0A}, {10, 0x0A}, {11, 0x1FF}}),
      Make("3V", "KOR8A", 1, {}),
  };
  const Timebase tb{1000000, 1};  // 1000 ps a cycle
  EXPECT_EQ(Dump(traces, tb),
            "$date D $end\n"
            "$version Tarvik $end\n"
            "$comment clock 1000000 kHz, cycle 1000 ps (1 clock period); time in ps = cycle count x 1 x 10^9 / "
            "1000000, rounded $end\n"
            "$timescale 1 ps $end\n"
            "$scope module KOR8A $end\n"
            "$comment P0.3 $end\n"
            "$var wire 1 ! P0_3 $end\n"
            "$comment P0_3 $end\n"
            "$var wire 1 \" P0_3_2 $end\n"
            "$comment 3V $end\n"
            "$var wire 1 # _3V $end\n"
            "$upscope $end\n"
            "$scope module target $end\n"
            "$comment [counter] $end\n"
            "$var reg 8 $ counter $end\n"
            "$upscope $end\n"
            "$enddefinitions $end\n"
            "#5000\n"
            "$dumpvars\n"
            "1!\n"
            "x\"\n"
            "bx $\n"
            "x#\n"
            "$end\n"
            "#8000\n"
            "b1010 $\n"
            "#9000\n"
            "0!\n"
            "1\"\n"
            "#11000\n"
            "1!\n"
            "b11111111 $\n");
}

TEST(VcdText, NamesAndCommentsEdgeCases) {
  const std::vector<Trace> traces = {
      Make("A", "", 1, {{0, 0}}),       Make("A", "", 1, {{0, 0}}),       Make("A_2", "", 1, {{0, 0}}),
      Make("A.", "", 1, {{0, 0}}),      Make("x $end y", "", 1, {{0, 0}}), Make("A", "dev.1", 1, {{0, 0}}),
  };
  const std::string text = Dump(traces, Timebase{});
  // The first "A" keeps its name, the copies skip past "A_2" which a trace already has.
  EXPECT_NE(text.find("$var wire 1 ! A $end\n$comment A $end\n$var wire 1 \" A_3 $end\n$var wire 1 # A_2 $end\n"
                      "$comment A. $end\n$var wire 1 $ A_4 $end\n"),
            std::string::npos)
      << text;
  // A "$end" in the user's text would close the comment early.
  EXPECT_NE(text.find("$comment x _end y $end\n$var wire 1 % x__end_y $end\n"), std::string::npos) << text;
  // Another device's "A" is in its own scope and keeps its name.
  EXPECT_NE(text.find("$scope module dev_1 $end\n$var wire 1 & A $end\n"), std::string::npos) << text;
}

TEST(VcdText, VectorsAsBitsWriteOnlyTheBitsThatChanged) {
  const std::vector<Trace> traces = {Make("N", "", 4, {{0, 0x5}, {1, 0x6}, {2, 0x6}, {3, 0x2}})};
  VcdOptions o;
  o.vectorsAsBits = true;
  const std::string text = Dump(traces, Timebase{1000000, 1}, o);
  EXPECT_NE(text.find("$comment N bit 0 $end\n$var wire 1 ! N_0 $end\n"), std::string::npos) << text;
  EXPECT_NE(text.find("$var wire 1 $ N_3 $end\n"), std::string::npos) << text;
  const std::string changes = text.substr(text.find("#0\n"));
  EXPECT_EQ(changes, "#0\n$dumpvars\n1!\n0\"\n1#\n0$\n$end\n#1000\n0!\n1\"\n#3000\n0#\n");
}

// Many traces merged in time: what the dump says of each trace, read back,
// equals what the trace says on its own.
TEST(VcdText, MergedDumpReadsBackAsEachTrace) {
  const auto traces = RandomTraces(16, 400, false, 7);
  const Timebase tb{8000, 4};  // KOR4 at 8 MHz: 500 ns a cycle
  const std::string text = Dump(traces, tb);
  const auto dump = ReadVcd(text);
  std::vector<std::string> names;
  for (const Trace& t : traces)
    names.push_back((t.device.empty() ? "target." : t.device + ".") + VcdSafeName(t.text));
  EXPECT_EQ(dump.vars, Expected(traces, tb, names));
  for (std::size_t i = 1; i < dump.times.size(); ++i)
    ASSERT_LT(dump.times[i - 1], dump.times[i]) << "times must increase strictly, at " << i;
}

TEST_F(VcdFiles, WritesAndReplacesKeepingModeAndLinks) {
  const std::vector<Trace> traces = {Make("P0.3", "", 1, {{0, 0}, {4, 1}})};
  VcdOptions o;
  o.date = "D";
  const fs::path file = dir_ / "out.vcd";
  std::string error;
  ASSERT_TRUE(WriteVcd(file.string(), traces, Timebase{}, &error, o)) << error;
  EXPECT_EQ(ReadFile(file), Dump(traces, Timebase{}));

  std::ofstream(file) << "old";
  ::chmod(file.c_str(), 0640);
  ASSERT_TRUE(WriteVcd(file.string(), traces, Timebase{}, &error, o)) << error;
  EXPECT_EQ(ReadFile(file), Dump(traces, Timebase{}));
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  // Through a link: the file it names gets the dump, the link stays a link.
  const fs::path link = dir_ / "link.vcd";
  fs::create_symlink(file.filename(), link);
  std::ofstream(file) << "old";
  ASSERT_TRUE(WriteVcd(link.string(), traces, Timebase{}, &error, o)) << error;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadFile(file), Dump(traces, Timebase{}));
  EXPECT_EQ(FilesIn(dir_), (std::vector<std::string>{"link.vcd", "out.vcd"}));
}

TEST_F(VcdFiles, RefusesTargetsThatAreNotRegularFiles) {
  const std::vector<Trace> traces = {Make("P0.3", "", 1, {{0, 0}, {4, 1}})};
  const fs::path folder = dir_ / "folder.vcd";
  fs::create_directory(folder);
  const fs::path fifo = dir_ / "fifo.vcd";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const fs::path& target : {folder, fifo}) {
    std::string error;
    EXPECT_FALSE(WriteVcd(target.string(), traces, Timebase{}, &error)) << target;
    EXPECT_EQ(error, "cannot write " + target.string() + ": it exists and is not a regular file");
  }
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(FilesIn(dir_), (std::vector<std::string>{"fifo.vcd", "folder.vcd"}));

  std::string error;
  EXPECT_FALSE(WriteVcd((dir_ / "missing" / "out.vcd").string(), traces, Timebase{}, &error));
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

// A write that fails half way (here the file size limit, which holds even for
// root) leaves the old file as it was and no temporary file behind.
TEST_F(VcdFiles, FailedWriteLeavesOldFile) {
  const fs::path file = dir_ / "out.vcd";
  std::ofstream(file) << "old contents";
  const auto traces = RandomTraces(8, 20000, false, 3);

  struct rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit small = old;
  small.rlim_cur = 100000;
  auto oldSignal = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string error;
  const bool ok = WriteVcd(file.string(), traces, Timebase{}, &error);
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldSignal);

  EXPECT_FALSE(ok);
  EXPECT_EQ(error, "cannot write " + file.string() + ": File too large");
  EXPECT_EQ(ReadFile(file), "old contents");
  EXPECT_EQ(FilesIn(dir_), std::vector<std::string>{"out.vcd"});
}

// sigrok's VCD input samples the wires: every sample from the first time to
// the last must hold the traces' values. The version on many systems reads
// 1-bit wires only and stops at the first vector, so a byte goes as bits.
TEST_F(VcdFiles, SigrokReadsTheValues) {
  if (!Have("sigrok-cli")) GTEST_SKIP() << "sigrok-cli is not installed (scripts/setup.sh installs it)";
  auto traces = RandomTraces(4, 60, true, 11);
  traces.push_back(Make("[flags]", "", 8, {{0, 0x81}, {9, 0x7E}, {9, 0x42}, {20, 0x42}, {31, 0xFF}, {40, 0}}));
  const fs::path file = dir_ / "s.vcd";
  VcdOptions o;
  o.vectorsAsBits = true;
  std::string error;
  ASSERT_TRUE(WriteVcd(file.string(), traces, Timebase{1000000, 1}, &error, o)) << error;

  int status = 0;
  // One sample per cycle: 1000 ps.
  const std::string csv = Shell("sigrok-cli -I vcd:downsample=1000 -i '" + file.string() + "' -O csv 2>&1", &status);
  ASSERT_EQ(status, 0) << csv;
  std::istringstream in(csv);
  std::string line;
  std::vector<std::string> channels;
  std::vector<std::string> rows;
  while (std::getline(in, line)) {
    if (line.rfind("; Channels", 0) == 0) {
      std::istringstream names(line.substr(line.find(':') + 1));
      std::string name;
      while (std::getline(names, name, ',')) channels.push_back(name.substr(name.find_first_not_of(' ')));
    } else if (!line.empty() && line.find_first_not_of("01,") == std::string::npos) {
      rows.push_back(line);
    }
  }
  ASSERT_EQ(channels.size(), 4u + 8u) << csv.substr(0, 500);
  // Samples from the first time (cycle 0) up to the last one.
  const auto times = ReadVcd(ReadFile(file)).times;
  ASSERT_EQ(rows.size(), times.back() / 1000);
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const std::uint64_t cycle = k;
    std::string want;
    for (const std::string& name : channels) {
      if (!want.empty()) want += ',';
      if (name.rfind("flags_", 0) == 0)
        want += char('0' + (traces[4].valueAt(cycle) >> std::stoi(name.substr(6)) & 1u));
      else
        want += char('0' + traces[std::stoi(name.substr(1))].valueAt(cycle));
    }
    ASSERT_EQ(rows[k], want) << "cycle " << cycle << ", channels in the order of their scopes";
  }
}

// GTKWave's converters: our dump to FST and back reads as the same changes.
TEST_F(VcdFiles, FstRoundTripKeepsTheChanges) {
  if (!Have("vcd2fst") || !Have("fst2vcd"))
    GTEST_SKIP() << "vcd2fst/fst2vcd are not installed (scripts/setup.sh installs gtkwave)";
  const auto traces = RandomTraces(12, 300, false, 5);
  const fs::path vcd = dir_ / "a.vcd", fst = dir_ / "a.fst";
  std::string error;
  ASSERT_TRUE(WriteVcd(vcd.string(), traces, Timebase{10000, 1}, &error)) << error;
  int status = 0;
  const std::string log = Shell("vcd2fst '" + vcd.string() + "' '" + fst.string() + "' 2>&1", &status);
  ASSERT_EQ(status, 0) << log;
  const std::string back = Shell("fst2vcd '" + fst.string() + "' 2>/dev/null", &status);
  ASSERT_EQ(status, 0);
  const auto ours = ReadVcd(ReadFile(vcd)), theirs = ReadVcd(back);
  ASSERT_EQ(ours.vars.size(), traces.size());
  EXPECT_EQ(theirs.vars, ours.vars);
  EXPECT_EQ(theirs.widths, ours.widths);
}

}  // namespace
}  // namespace tarvik::signals
