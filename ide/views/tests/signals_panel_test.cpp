// The Signals window's controller: when it is offered, what a session start
// and end do to the recording and the chosen texts, adding and removing, and
// the VCD it exports, over a tap double that logs what the test writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "ide/views/signals_panel.h"
#include "ide/views/watch_view.h"

namespace tarvik {
namespace {

// A log of writes as the simulator keeps one: every followed place is one cell.
class TapDouble : public SignalTap {
 public:
  std::vector<TapPart> follow(int page, std::uint32_t address, int bits, std::string*) override {
    const auto key = std::make_pair(page, address);
    if (!cells_.count(key)) cells_[key] = static_cast<int>(cells_.size());
    return {{cells_[key], 0, bits}};
  }
  void restart() override {
    ++restarts;
    cells_.clear();
    log_.clear();
    ++generation_;
  }
  std::size_t size() const override { return log_.size(); }
  std::size_t read(std::size_t* from, std::size_t max, std::vector<TapWrite>* out) const override {
    for (; *from < log_.size() && max > 0; ++*from, --max) out->push_back(log_[*from]);
    return 0;
  }
  std::uint32_t generation() const override { return generation_; }
  std::uint64_t cycles() const override { return now; }
  bool kor4() const override { return false; }

  // The program writes `value` to memory cell `address` at `cycle`.
  void write(std::uint32_t address, std::uint8_t value, std::uint64_t cycle, std::uint32_t pc = 0x100) {
    const auto it = cells_.find(std::make_pair(-1, address));
    if (it == cells_.end()) return;  // not followed: the simulator does not log it
    log_.push_back({cycle, pc, static_cast<std::uint16_t>(it->second), value});
    now = cycle;
  }
  int restarts = 0;
  std::uint64_t now = 0;

 private:
  std::map<std::pair<int, std::uint32_t>, int> cells_;
  std::vector<TapWrite> log_;
  std::uint32_t generation_ = 1;
};

struct SignalsPanelTest : ::testing::Test {
  std::shared_ptr<TapDouble> tap = std::make_shared<TapDouble>();
  std::shared_ptr<SignalTap> given = tap;
  SignalsPanel panel{[this] { return given; }};
  SignalsPanel::Session session{"DEMO8", nullptr, nullptr, 4000, false};

  void SetUp() override { panel.setPort("SIM"); }
  std::vector<std::string> traceTexts() const {
    std::vector<std::string> r;
    for (const auto& t : panel.traces()) r.push_back(t.text);
    return r;
  }
};

TEST_F(SignalsPanelTest, OfferedOnlyWithATapOnTheSimPort) {
  const struct {
    bool tap;
    const char* port;
    bool offered;
  } cases[] = {{true, "SIM", true}, {true, "sim", true}, {true, "COM1", false}, {true, "USB", false},
               {false, "SIM", false}, {true, "", false}};
  for (const auto& c : cases) {
    given = c.tap ? std::shared_ptr<SignalTap>(tap) : nullptr;
    panel.setPort(c.port);
    EXPECT_EQ(panel.offered(), c.offered) << c.port << " tap " << c.tap;
    EXPECT_EQ(panel.whyNot(), c.offered ? "" : "needs the simulated emulator") << c.port;
    if (!c.offered) {
      // Nothing is recorded, and adding says why.
      EXPECT_TRUE(panel.startSession(session).empty());
      EXPECT_FALSE(panel.recording());
      EXPECT_EQ(panel.add("[30H]"), "Signals needs the simulated emulator");
    }
  }
  EXPECT_EQ(tap->restarts, 0);
}

TEST_F(SignalsPanelTest, ASessionRecordsTheKeptTextsAndItsTracesOutliveIt) {
  panel.setTexts({" [30H] ", "[31H].0", "NOSUCH", "[30H]"});
  EXPECT_EQ(panel.texts(), (std::vector<std::string>{"[30H]", "[31H].0", "NOSUCH"}));
  EXPECT_EQ(panel.add("[32H]"), "Signals are recorded while debugging: start debugging first");

  const auto errors = panel.startSession(session);
  EXPECT_EQ(tap->restarts, 1);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("NOSUCH: ", 0), 0u) << errors[0];
  EXPECT_EQ(panel.texts(), (std::vector<std::string>{"[30H]", "[31H].0"}));
  EXPECT_EQ(traceTexts(), panel.texts());
  EXPECT_EQ(panel.timebase().clockKHz, 4000u);
  EXPECT_EQ(panel.timebase().clocksPerCycle, 1u);

  tap->write(0x30, 5, 10);
  tap->write(0x31, 1, 12);
  tap->write(0x31, 3, 20);  // bit 0 stays 1: no change of [31H].0
  tap->write(0x30, 6, 30, 0x123);
  panel.update();
  ASSERT_EQ(panel.traces().size(), 2u);
  ASSERT_EQ(panel.traces()[0].changes.size(), 2u);
  EXPECT_EQ(panel.traces()[0].changes[1].cycle, 30u);
  EXPECT_EQ(panel.traces()[0].changes[1].pc, 0x123u);
  EXPECT_EQ(panel.traces()[1].changes.size(), 1u);
  EXPECT_EQ(panel.traces()[1].width, 1);
  EXPECT_EQ(panel.nowCycles(), 30u);

  // A write after the last update is taken in as the session ends; the
  // traces stay in sight, the texts wait for the next session.
  tap->write(0x30, 7, 40);
  panel.endSession();
  EXPECT_FALSE(panel.recording());
  ASSERT_EQ(panel.traces().size(), 2u);
  EXPECT_EQ(panel.traces()[0].changes.back().value, 7u);
  EXPECT_EQ(panel.nowCycles(), 40u) << "the end stays where the session got";
  EXPECT_EQ(panel.add("[32H]"), "Signals are recorded while debugging: start debugging first");

  // The next session starts afresh with the same texts.
  EXPECT_TRUE(panel.startSession(session).empty());
  EXPECT_EQ(tap->restarts, 2);
  EXPECT_EQ(traceTexts(), (std::vector<std::string>{"[30H]", "[31H].0"}));
  for (const auto& t : panel.traces()) EXPECT_TRUE(t.changes.empty()) << t.text;
}

TEST_F(SignalsPanelTest, AddingAndRemovingKeepTextsAndTracesInStep) {
  panel.startSession(session);
  EXPECT_EQ(panel.add("[30H]"), "");
  EXPECT_EQ(panel.add("[30H]"), "");  // the same text twice: one trace
  EXPECT_EQ(panel.add("[31H]"), "");
  EXPECT_EQ(panel.add("[32H]"), "");
  EXPECT_EQ(panel.add("  "), "no signal named");
  EXPECT_NE(panel.add("[30H]:12"), "");
  EXPECT_EQ(panel.texts(), (std::vector<std::string>{"[30H]", "[31H]", "[32H]"}));
  panel.remove(1);
  EXPECT_EQ(panel.texts(), (std::vector<std::string>{"[30H]", "[32H]"}));
  EXPECT_EQ(traceTexts(), panel.texts());
  panel.remove(7);  // out of range: nothing
  EXPECT_EQ(panel.texts().size(), 2u);

  // After the session a kept trace goes with its text.
  panel.endSession();
  panel.remove(0);
  EXPECT_EQ(panel.texts(), (std::vector<std::string>{"[32H]"}));
  EXPECT_EQ(traceTexts(), panel.texts());

  // Texts a project kept replace what shows, in a session too.
  panel.startSession(session);
  panel.setTexts({"[33H]", "[34H]"});
  EXPECT_EQ(traceTexts(), (std::vector<std::string>{"[33H]", "[34H]"}));
  EXPECT_EQ(panel.texts(), traceTexts());
}

TEST_F(SignalsPanelTest, ExportsTheTracesAsVcdWithTheSessionsTimebase) {
  const auto dir = std::filesystem::temp_directory_path() / ("signals_panel_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "out.vcd").string();
  std::string error;
  EXPECT_FALSE(panel.exportVcd(path, &error));
  EXPECT_EQ(error, "no signals recorded");
  EXPECT_FALSE(std::filesystem::exists(path));

  session.kor4 = true;  // four clocks a cycle at 4 MHz: 1 us a cycle
  panel.startSession(session);
  ASSERT_EQ(panel.add("[30H]"), "");
  tap->write(0x30, 1, 0);
  tap->write(0x30, 0, 3);
  panel.update();
  ASSERT_TRUE(panel.exportVcd(path, &error)) << error;
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  const std::string vcd = text.str();
  EXPECT_NE(vcd.find("$scope module DEMO8"), std::string::npos) << vcd;
  EXPECT_NE(vcd.find("#3000000"), std::string::npos) << vcd;  // 3 us in ps

  // A path that cannot be written says why and leaves nothing.
  error.clear();
  EXPECT_FALSE(panel.exportVcd((dir / "missing" / "out.vcd").string(), &error));
  EXPECT_FALSE(error.empty());
  std::filesystem::remove_all(dir);
}

TEST(SignalTextOfWatch, NamesWhatTheEntryShows) {
  const struct {
    int kind;
    bool expression;
    const char* name;
    const char* text;
  } cases[] = {
      {kWatchRegister + 0x200, false, "P0", "P0"},        // a register
      {kWatchEqu, false, "LED_PORT", "LED_PORT"},         // a constant: a register file address
      {kWatchDb, false, "counter", "[counter]"},          // a variable's cell
      {kWatchDw, false, " total ", "[total]:16"},         // a word
      {kWatchByte, true, "[tab]+1", "[tab]+1"},           // an expression as typed
      {kWatchDb, false, "", ""},
  };
  for (const auto& c : cases) {
    WatchItem w;
    w.kind = c.kind;
    w.expression = c.expression;
    w.name = c.name;
    EXPECT_EQ(SignalTextOfWatch(w), c.text) << c.name;
  }
}

}  // namespace
}  // namespace tarvik
