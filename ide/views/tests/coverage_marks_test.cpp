// The coverage marks from counts: which lines are executed, never executed
// or branch only one way, on the list fixture (one instruction per line, the
// k-th at 0100 + 2k on line k + 3), and the item's switching of the counting.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "ide/views/coverage_marks.h"
#include "ide/views/tests/listing_fixture.h"

namespace tarvik {
namespace {

using test::Listing;

TEST(CoverageMarks, LinesFromCountsAndBranchWays) {
  Listing listing(8);
  ASSERT_TRUE(listing.loaded);
  struct Case {
    int k;  // instruction
    bool branch;
    std::uint64_t exec, taken;
    LineCoverage want;
  };
  const std::vector<Case> cases = {
      {0, false, 5, 0, LineCoverage::Executed},
      {1, false, 0, 0, LineCoverage::NeverExecuted},
      {2, true, 4, 4, LineCoverage::OneWay},  // always taken
      {3, true, 4, 0, LineCoverage::OneWay},  // never taken
      {4, true, 4, 2, LineCoverage::Executed},
      {5, true, 0, 0, LineCoverage::NeverExecuted},
      {6, true, 1, 1, LineCoverage::OneWay},
      {7, false, 1, 0, LineCoverage::Executed},
  };
  RunCounts counts;
  std::set<std::uint32_t> branches;
  for (const Case& c : cases) {
    if (c.exec) counts.at[Listing::address(c.k)] = {c.exec, c.exec * 2, c.taken};
    if (c.branch) branches.insert(Listing::address(c.k));
  }
  counts.flowAt = [&](std::uint32_t a) {
    InstructionFlow f;
    if (branches.count(a)) f.kind = InstructionFlow::Kind::Branch;
    return f;
  };
  const CoverageMarks marks = LineCoverageOf(counts, listing.info);
  ASSERT_EQ(marks.size(), 1u);
  const auto& lines = marks.begin()->second;
  EXPECT_NE(marks.begin()->first.find("main.src"), std::string::npos);
  // Only lines with code: not the comment, the org or the end.
  EXPECT_EQ(lines.size(), cases.size());
  for (const Case& c : cases) {
    const auto it = lines.find(c.k + 3);
    ASSERT_NE(it, lines.end()) << "instruction " << c.k;
    EXPECT_EQ(it->second, c.want) << "instruction " << c.k;
  }

  // Nothing ran (just after a reset): no marks at all.
  RunCounts none;
  none.flowAt = counts.flowAt;
  EXPECT_TRUE(LineCoverageOf(none, listing.info).empty());
}

TEST(CoverageMarks, CountingFollowsTheItem) {
  Listing listing(2);
  std::vector<int> switched;  // 1 on, 0 off
  SimCounting sim;
  sim.setCounting = [&](bool on) { switched.push_back(on); };
  sim.read = [&](RunCounts* c, std::string*) {
    c->at[Listing::address(0)] = {1, 2, 0};
    return true;
  };
  CodeCoverage cov(sim);
  EXPECT_FALSE(cov.on());
  EXPECT_TRUE(cov.marksAfterStop(listing.info).empty());  // off by default: nothing read
  cov.setOn(true);
  cov.restart();
  EXPECT_EQ(cov.marksAfterStop(listing.info).begin()->second.at(3), LineCoverage::Executed);
  cov.setOn(false);
  cov.restart();  // stays off
  EXPECT_EQ(switched, (std::vector<int>{1, 0, 1, 0, 0}));
  EXPECT_TRUE(cov.marksAfterStop(listing.info).empty());

  // A reader that fails tells why; without the simulator the item stays off.
  sim.read = [](RunCounts*, std::string* e) {
    *e = "the simulated emulator was not counting";
    return false;
  };
  CodeCoverage failing(sim);
  failing.setOn(true);
  std::string error;
  EXPECT_TRUE(failing.marksAfterStop(listing.info, &error).empty());
  EXPECT_EQ(error, "the simulated emulator was not counting");
  CodeCoverage without(SimCounting{});
  without.setOn(true);
  EXPECT_FALSE(without.on());
}

}  // namespace
}  // namespace tarvik
