// The session's traces made from the simulator's log of writes, over a tap
// that hands out the writes a test gives it.
#include <gtest/gtest.h>

#include "ide/session/signal_recording.h"

namespace tarvik {
namespace {

class ScriptedTap : public SignalTap {
 public:
  std::vector<TapPart> follow(int, std::uint32_t, int, std::string*) override { return {{0, 0, 8}}; }
  void restart() override {}
  std::size_t size() const override { return writes.size(); }
  std::size_t read(std::size_t* from, std::size_t max, std::vector<TapWrite>* out) const override {
    for (; *from < writes.size() && max; ++*from, --max) out->push_back(writes[*from]);
    return 0;
  }
  std::uint32_t generation() const override { return 0; }
  std::uint64_t cycles() const override { return writes.empty() ? 0 : writes.back().cycle; }
  bool kor4() const override { return false; }
  std::vector<TapWrite> writes;
};

std::vector<std::pair<std::uint64_t, std::uint32_t>> Changes(const SignalRecording& r) {
  std::vector<std::pair<std::uint64_t, std::uint32_t>> out;
  for (const auto& c : r.traces().at(0).changes) out.push_back({c.cycle, c.value});
  return out;
}

// The target went back in time (the simulator's history): what was recorded
// from there on is a future that is lived again, and the trace's cycles only grow.
TEST(SignalRecording, GoingBackForgetsTheFutureLeft) {
  auto tap = std::make_shared<ScriptedTap>();
  SignalRecording r(tap, "88C9001");
  std::string why;
  ASSERT_TRUE(r.add("[30H]", nullptr, nullptr, &why)) << why;
  tap->writes = {{0, UINT32_MAX, 0, 0}, {100, 0x20, 0, 1}, {200, 0x22, 0, 2}};
  r.update();
  EXPECT_EQ(Changes(r), (std::vector<std::pair<std::uint64_t, std::uint32_t>>{{0, 0}, {100, 1}, {200, 2}}));
  // Back to cycle 150 (the cell holds 1 there), then on: 3 at 180.
  tap->writes.push_back({150, UINT32_MAX, 0, 1});
  tap->writes.push_back({180, 0x22, 0, 3});
  r.update();
  EXPECT_EQ(Changes(r), (std::vector<std::pair<std::uint64_t, std::uint32_t>>{{0, 0}, {100, 1}, {180, 3}}));
  // Back to 50, before any write: only the value recording began with stays.
  tap->writes.push_back({50, UINT32_MAX, 0, 0});
  r.update();
  EXPECT_EQ(Changes(r), (std::vector<std::pair<std::uint64_t, std::uint32_t>>{{0, 0}}));
}

}  // namespace
}  // namespace tarvik
