// Signals recorded by korrun on the in-process simulated emulator: a delay
// loop of known timing writes the port, and the VCD's edges fall on the
// cycles the instruction tables give.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "ide/korrun/korrun.h"
#include "ide/session/history_tap.h"
#include "ide/session/signal_tap.h"
#include "sim/inproc.h"

namespace tarvik {
namespace {

namespace fs = std::filesystem;

std::string sourceDir() {
  const char* s = std::getenv("KOR_SOURCE_DIR");
  return s ? s : ".";
}

// The changes of each VCD variable by its name: (time in ps, value text).
std::map<std::string, std::vector<std::pair<long long, std::string>>> ReadVcd(const std::string& path) {
  std::ifstream f(path);
  std::map<std::string, std::string> nameOf;  // id -> name
  std::map<std::string, std::vector<std::pair<long long, std::string>>> out;
  std::string line;
  long long now = 0;
  while (std::getline(f, line)) {
    std::istringstream w(line);
    std::string first;
    w >> first;
    if (first == "$var") {
      std::string kind, size, id, name;
      w >> kind >> size >> id >> name;
      nameOf[id] = name;
    } else if (!first.empty() && first[0] == '#') {
      now = std::stoll(first.substr(1));
    } else if (!first.empty() && (first[0] == 'b' || first[0] == 'B')) {
      std::string id;
      w >> id;
      out[nameOf[id]].push_back({now, first.substr(1)});
    } else if (!first.empty() && (first[0] == '0' || first[0] == '1' || first[0] == 'x') && first.size() > 1) {
      out[nameOf[first.substr(1)]].push_back({now, first.substr(0, 1)});
    }
  }
  return out;
}

class SignalsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TARVIK_ROOT", (sourceDir() + "/sample").c_str(), 1);
    char tmpl[] = "/tmp/korrun_signalsXXXXXX";
    dir = ::mkdtemp(tmpl);
    ::setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    SetSignalTap(std::make_shared<EngineSignalTap<korsim::Engine>>(&korsim::simEngine));
    SetHistoryTap(std::make_shared<EngineHistoryTap<korsim::Engine>>(&korsim::simEngine));
  }
  void TearDown() override {
    SetSignalTap(nullptr);
    SetHistoryTap(nullptr);
    fs::remove_all(dir);
  }
  // The demo project with its main program replaced by `source`, built by our tool chain.
  void build(const std::string& source) {
    const char* bin = std::getenv("KOR_BIN_DIR");
    ASSERT_TRUE(bin) << "KOR_BIN_DIR is not set";
    fs::copy(sourceDir() + "/sample/Projects/demo", dir + "/demo");
    std::ofstream(dir + "/demo/main.src") << source;
    const std::string cmd = "cd '" + dir + "/demo' && '" + bin + "/korasm' -88 -M -o demo main.src > /dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  int run(std::vector<std::string> args) {
    out.str("");
    err.str("");
    return RunKorrun(args, out, err, [](const SimPortRequest& r, std::string*) {
      korsim::registerFreshSimPort(r.model, r.root, r.device);
      korsim::setSimPace(0);
      return true;
    });
  }
  std::string dir;
  std::ostringstream out, err;
};

// One pass of the loop: inc 4, ld 6, ld 6, djnz taken twice 2 x (6 + 2) and
// once not 6, jr taken 6 + 2: 46 cycles; at the demo's 5000 kHz, 200 ns each.
const char* const kToggler =
    "            include \"demo.inc\"\n"
    "            vector  0, main\n"
    "            org     20H\n"
    "main:       ld      r1, #0\n"
    "loop:       inc     r1\n"
    "            ld      LED_PORT, r1\n"
    "            ld      r2, #3\n"
    "wait:       djnz    r2, wait\n"
    "            jr      loop\n"
    "            end\n";

TEST_F(SignalsTest, TheEdgesFallOnTheCyclesOfTheInstructionTables) {
  ASSERT_NO_FATAL_FAILURE(build(kToggler));
  const std::string vcd = dir + "/out.vcd";
  std::ofstream(dir + "/s.krs") << "signal [0E0H]\nbreak loop\ngo 20\n";
  ASSERT_EQ(run({"--project", dir + "/demo/demo.pjt", "--image", dir + "/demo/demo.hex", "--script", dir + "/s.krs",
                 "--signals", vcd, "--signal", "LED_PORT.0", "--signal", "LED_PORT.1"}),
            0)
      << err.str();
  EXPECT_NE(out.str().find("signals: 3 ("), std::string::npos) << out.str();
  const auto v = ReadVcd(vcd);
  const long long cycle = 200000;  // ps
  for (const auto& [name, half] : std::vector<std::pair<std::string, long long>>{{"LED_PORT_0", 46}, {"LED_PORT_1", 92}}) {
    const auto& ch = v.at(name);
    ASSERT_GE(ch.size(), 6u) << name;
    // After the value recording began with, every change is one toggle of the bit.
    for (std::size_t i = 2; i < ch.size(); ++i) {
      EXPECT_EQ(ch[i].first - ch[i - 1].first, half * cycle) << name << " change " << i;
      EXPECT_NE(ch[i].second, ch[i - 1].second) << name;
    }
  }
  const auto& bytes = v.at("_0E0H");
  ASSERT_GE(bytes.size(), 10u);
  for (std::size_t i = 2; i < bytes.size(); ++i) EXPECT_EQ(bytes[i].first - bytes[i - 1].first, 46 * cycle);
}

TEST_F(SignalsTest, MeasureAndExpectTimeRunUntilTheEdgesHaveComeToTheCycle) {
  ASSERT_NO_FATAL_FAILURE(build(kToggler));
  std::ofstream(dir + "/s.krs") << "measure LED_PORT.0 pulse\n"
                                   "measure LED_PORT.1 period\n"
                                   "measure LED_PORT.0 rising to LED_PORT.1 any\n"
                                   "measure [0E0H] any to [0E0H] any\n"
                                   "expect-time LED_PORT.0 low-pulse == 46 cycles\n"
                                   "expect-time LED_PORT.1 period == 36.8 us\n"
                                   "expect-time LED_PORT.0 pulse < 9 us\n";
  EXPECT_EQ(run({"--project", dir + "/demo/demo.pjt", "--image", dir + "/demo/demo.hex", "--script", dir + "/s.krs",
                 "--unpaced"}),
            3)
      << err.str();
  const std::string o = out.str();
  for (const char* line : {"measure: pulse LED_PORT.0: 46 cycles (9.200 us)\n",
                           "measure: period LED_PORT.1: 184 cycles (36.800 us, 27.174 kHz)\n",
                           "measure: [0E0H] any to [0E0H] any: 46 cycles (9.200 us)\n",
                           "fail: " })
    EXPECT_NE(o.find(line), std::string::npos) << line << "\nin\n" << o;
  EXPECT_NE(o.find("expected pulse LED_PORT.0 < 9 us, got 46 cycles (9.200 us)"), std::string::npos) << o;
  EXPECT_EQ(o.find("low-pulse LED_PORT.0 =="), std::string::npos) << o;  // held: nothing printed
}

// The shortest pulse a program makes lasts one instruction: recorded, never sampled away.
TEST_F(SignalsTest, AOneInstructionPulseIsRecorded) {
  ASSERT_NO_FATAL_FAILURE(build("            include \"demo.inc\"\n"
                                "            vector  0, main\n"
                                "            org     20H\n"
                                "main:       ld      r1, #1\n"
                                "loop:       ld      LED_PORT, r1\n"
                                "            clr     LED_PORT\n"
                                "            nop\n"
                                "            jr      loop\n"
                                "            end\n"));
  std::ofstream(dir + "/s.krs") << "expect-time LED_PORT.0 pulse == 6 cycles\nexpect-time LED_PORT.0 period == 24 cycles\n";
  EXPECT_EQ(run({"--project", dir + "/demo/demo.pjt", "--image", dir + "/demo/demo.hex", "--script", dir + "/s.krs"}),
            0)
      << out.str() << err.str();
}

// --to and the cases of --test record too: a file for the run, a file per case.
TEST_F(SignalsTest, ToAndTestWriteTheirOwnFiles) {
  ASSERT_NO_FATAL_FAILURE(build(kToggler));
  const std::string pjt = dir + "/demo/demo.pjt", hex = dir + "/demo/demo.hex";
  ASSERT_EQ(run({"--project", pjt, hex, "--to", "wait", "--signals", dir + "/to.vcd", "--signal", "LED_PORT",
                 "--signals-bits"}),
            0)
      << err.str();
  const auto to = ReadVcd(dir + "/to.vcd");
  EXPECT_TRUE(to.count("LED_PORT_0") && to.count("LED_PORT_7")) << "a byte as eight wires";

  fs::create_directories(dir + "/cases");
  std::ofstream(dir + "/cases/one.krs") << "signal LED_PORT.0\nstep 5\n";
  std::ofstream(dir + "/cases/two.krs") << "measure LED_PORT.0 period\n";
  ASSERT_EQ(run({"--project", pjt, "--image", hex, "--test", dir + "/cases", "--signals", dir + "/vcd"}), 0)
      << out.str() << err.str();
  for (const char* name : {"one", "two"}) EXPECT_TRUE(ReadVcd(dir + "/vcd/" + name + ".vcd").count("LED_PORT_0")) << name;
}

// On KOR4 a port is a nibble and a machine cycle four clocks: the demo's pass
// counter moves every 83 machine cycles, 66.4 us at 5 MHz.
TEST_F(SignalsTest, TheKor4DemoHasNibblesAndMachineCycles) {
  const char* bin = std::getenv("KOR_BIN_DIR");
  ASSERT_TRUE(bin);
  fs::copy(sourceDir() + "/sample/Projects/demo4", dir + "/demo4");
  const std::string cmd = "cd '" + dir + "/demo4' && '" + bin + "/korasm' -57 -M -o demo4 main.src fill.src > /dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ofstream(dir + "/s.krs") << "signal [PASS]\nto main.src:23\nmeasure [PASS] any to [PASS] any\n";
  ASSERT_EQ(run({"--project", dir + "/demo4/demo4.pjt", "--image", dir + "/demo4/demo4.hex", "--script", dir + "/s.krs",
                 "--signals", dir + "/k4.vcd", "--signal", "P0.0", "--signal", "P0"}),
            0)
      << err.str();
  EXPECT_NE(out.str().find("measure: [PASS] any to [PASS] any: 83 cycles (66.400 us)"), std::string::npos) << out.str();
  const auto v = ReadVcd(dir + "/k4.vcd");
  ASSERT_TRUE(v.count("P0") && v.count("P0_0"));
  EXPECT_EQ(v.at("P0").back().second, "101");  // the LEDs show 5
  EXPECT_EQ(v.at("P0_0").back().second, "1");
}

// Going back in time on the demo: back N, forward again through the recorded
// future, the last write of the port, back to the start of the history.
TEST_F(SignalsTest, BackRunBackAndLastWriteOnTheDemo) {
  const char* bin = std::getenv("KOR_BIN_DIR");
  ASSERT_TRUE(bin);
  fs::copy(sourceDir() + "/sample/Projects/demo", dir + "/demo");
  const std::string cmd = "cd '" + dir + "/demo' && '" + bin + "/korasm' -88 -M -o demo main.src util.src > /dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ofstream(dir + "/s.krs") << "break main.src:14\ngo\nstep\nback\nback 3\nexpect r4 == 0\n"
                                   "to main.src:14\ngo\nexpect r5 == 02H\nlast-write LED_PORT\nexpect r5 == 01H\n"
                                   "run-back\nlast-write R5\n";
  const std::vector<std::string> args = {"--project", dir + "/demo/demo.pjt", "--image", dir + "/demo/demo.hex",
                                         "--script", dir + "/s.krs"};
  std::vector<std::string> withHistory = args;
  withHistory.insert(withHistory.end(), {"--history-mb", "16"});
  EXPECT_EQ(run(withHistory), 1);  // the last line: nothing before the history's start wrote R5
  EXPECT_EQ(out.str(),
            "stop: 0020 main.src:11: srp     #0C0H\n"
            "stop: 0020 main.src:11: srp     #0C0H\n"
            "stop: 0027 main.src:14: ld      LED_PORT, r5\n"
            "stop: 0029 main.src:15 (macro): ld      r2, #DELAY_COUNT\n"
            "stop: 0027 main.src:14: ld      LED_PORT, r5\n"
            "stop: 003B util.src:10: inc     r4\n"
            "stop: 0027 main.src:14: ld      LED_PORT, r5\n"
            "stop: 0027 main.src:14: ld      LED_PORT, r5\n"
            "stop: 0027 main.src:14: ld      LED_PORT, r5\n"
            "stop: 0020 main.src:11: srp     #0C0H\n");
  EXPECT_NE(err.str().find("last-write: nothing in the recorded history wrote it"), std::string::npos) << err.str();
  // Without --history-mb the past is not kept: back refuses and says why.
  std::ofstream(dir + "/s.krs") << "step\nback\n";
  EXPECT_EQ(run(args), 1);
  EXPECT_NE(err.str().find("back: needs the simulated emulator with its history on"), std::string::npos) << err.str();
}

// Back a line: a routine that returned to here is undone whole, on both
// cores; a change in the past asks first (a script answers Yes and says so,
// --no keeps the future and the change is not made).
TEST_F(SignalsTest, BackLineAndChangingThePast) {
  const char* bin = std::getenv("KOR_BIN_DIR");
  ASSERT_TRUE(bin);
  fs::copy(sourceDir() + "/sample/Projects/demo", dir + "/demo");
  std::string cmd = "cd '" + dir + "/demo' && '" + bin + "/korasm' -88 -M -o demo main.src util.src > /dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ofstream(dir + "/s.krs") << "break main.src:14\ngo\nback-line\nexpect at == main.src:13\nexpect r4 == 0\n"
                                   "back-line\nexpect at == main.src:12\nstep\nstep\nexpect at == util.src:7\n"
                                   "back-line\nexpect at == main.src:13\ngo\nexpect r5 == 01H\nback 3\n"
                                   "skip main.src:14\nback\nexpect at == util.src:9\n";
  const std::vector<std::string> args = {"--project", dir + "/demo/demo.pjt", "--image", dir + "/demo/demo.hex",
                                         "--script", dir + "/s.krs", "--history-mb", "16"};
  const std::string question =
      "message: VOKA Tarvik-Belo: Changing the past discards the 3 instructions recorded after this point. Go on?";
  ASSERT_EQ(run(args), 0) << out.str() << err.str();
  EXPECT_EQ(out.str(),
            "stop: 0020 main.src:11: srp     #0C0H\n"
            "stop: 0020 main.src:11: srp     #0C0H\n"
            "stop: 0027 main.src:14: ld      LED_PORT, r5\n"
            "stop: 0024 main.src:13: call    next_pattern\n"
            "stop: 0022 main.src:12: ld      r4, #0\n"
            "stop: 0024 main.src:13: call    next_pattern\n"
            "stop: 0033 util.src:7: ld      r6, #0\n"
            "stop: 0024 main.src:13: call    next_pattern\n"
            "stop: 0027 main.src:14: ld      LED_PORT, r5\n"
            "stop: 003B util.src:10: inc     r4\n" +
                question + " -> Yes\n"
            "stop: 0027 main.src:14: ld      LED_PORT, r5\n"
            "stop: 0037 util.src:9: ldc     r5, #pattern[rr6]\n");
  // Refused: the program counter stays in the past, which goes on as recorded.
  std::vector<std::string> refusing = args;
  refusing.push_back("--no");
  std::ofstream(dir + "/s.krs") << "break main.src:14\ngo\nback 3\nskip main.src:14\nexpect at == util.src:10\n"
                                   "go\nexpect r4 == 1\nexpect at == main.src:14\n";
  ASSERT_EQ(run(refusing), 0) << out.str() << err.str();
  EXPECT_NE(out.str().find(question + " -> No\n"), std::string::npos) << out.str();

  // KOR4: back over the demo's call of fill, and into the routine's return.
  fs::copy(sourceDir() + "/sample/Projects/demo4", dir + "/demo4");
  cmd = "cd '" + dir + "/demo4' && '" + bin + "/korasm' -57 -M -o demo4 main.src fill.src > /dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ofstream(dir + "/s.krs") << "to main.src:19\nback-line\nexpect at == main.src:18\nback-line\n"
                                   "expect at == main.src:17\nto main.src:19\nback\nexpect at == fill.src:11\n"
                                   "step\nstep\nback\nexpect at == main.src:19\n";
  ASSERT_EQ(run({"--project", dir + "/demo4/demo4.pjt", "--image", dir + "/demo4/demo4.hex", "--script",
                 dir + "/s.krs", "--history-mb", "16"}),
            0)
      << out.str() << err.str();
  EXPECT_EQ(out.str().find("Changing the past"), std::string::npos) << "no move in the past changes it";
}

// Signals while going back: the recording forgets the future it leaves, so the
// dump's times only grow and the port's values are those of the time lived.
TEST_F(SignalsTest, GoingBackForgetsTheRecordedFuture) {
  const char* bin = std::getenv("KOR_BIN_DIR");
  ASSERT_TRUE(bin);
  fs::copy(sourceDir() + "/sample/Projects/demo", dir + "/demo");
  const std::string cmd = "cd '" + dir + "/demo' && '" + bin + "/korasm' -88 -M -o demo main.src util.src > /dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ofstream(dir + "/s.krs") << "break main.src:14\ngo 4\nrun-back\nrun-back\nstep\n";
  ASSERT_EQ(run({"--project", dir + "/demo/demo.pjt", "--image", dir + "/demo/demo.hex", "--script", dir + "/s.krs",
                 "--history-mb", "16", "--signals", dir + "/b.vcd", "--signal", "LED_PORT"}),
            0)
      << err.str();
  const auto v = ReadVcd(dir + "/b.vcd");
  const auto& port = v.at("LED_PORT");
  for (std::size_t i = 1; i < port.size(); ++i) EXPECT_LT(port[i - 1].first, port[i].first) << i;
  // Lived: 00 at the start, pass 1's 01, and pass 2's 02 written again after
  // going back twice; the third pass's 04 belongs to the future left behind.
  std::vector<std::string> values;
  for (const auto& c : port) values.push_back(c.second);
  EXPECT_EQ(values, (std::vector<std::string>{"0", "1", "10"})) << "binary values";
  EXPECT_NE(out.str().find("signals: 1 (3 changes)"), std::string::npos) << out.str();
}

TEST_F(SignalsTest, WhatCannotBeRecordedIsRefusedBeforeTheRun) {
  ASSERT_NO_FATAL_FAILURE(build(kToggler));
  const std::string vcd = dir + "/out.vcd";
  std::ofstream(dir + "/s.krs") << "step\n";
  const struct {
    std::vector<std::string> extra;
    const char* says;
  } cases[] = {
      {{"--signal", "NO_SUCH"}, "unknown register or symbol NO_SUCH"},
      {{"--signal", "LED_PORT.9"}, "bit 9 of LED_PORT does not exist"},
      {{"--signal", "[main]"}, "main is in program memory"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--project", dir + "/demo/demo.pjt", "--image", dir + "/demo/demo.hex",
                                     "--script", dir + "/s.krs", "--signals", vcd};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(run(args), 1) << c.says;
    EXPECT_NE(err.str().find(c.says), std::string::npos) << err.str();
  }
  EXPECT_EQ(run({"--project", dir + "/demo/demo.pjt", "--image", dir + "/demo/demo.hex", "--signal", "P0", "--script",
                 dir + "/s.krs"}),
            1);
  EXPECT_NE(err.str().find("--signal goes with --signals"), std::string::npos) << err.str();
}

}  // namespace
}  // namespace tarvik
