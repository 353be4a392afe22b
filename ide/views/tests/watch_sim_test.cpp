// The watch and real-time watch models on the demo program running in the
// simulated emulator: register and symbol items chosen through the dialogs,
// their values across stops, the list kept in the project file and in a watch
// list file, and samples taken while the program runs.
#include <gtest/gtest.h>

#include <set>

#include "ide/views/realtime_watch.h"
#include "ide/views/tests/demo_session.h"
#include "ide/views/watch_view.h"

namespace tarvik {
namespace {

class WatchSim : public test::DemoSession {
 protected:
  void SetUp() override {
    DemoSession::SetUp();
    if (HasFatalFailure()) return;
    start();
    ASSERT_TRUE(info.IsLoaded());
  }

  void refresh(WatchViewModel& watch) {
    CommandScope scope(link);
    watch.Refresh(session.currentPC, kAfterStep);
  }
  int readRegister(std::uint16_t address) {
    CommandScope scope(link);
    return link.ReadRegisterValue(address, 2).value_or(-1);
  }
  static int indexOf(const std::vector<std::string>& list, const std::string& name) {
    for (std::size_t i = 0; i < list.size(); ++i)
      if (list[i] == name) return static_cast<int>(i);
    return -1;
  }
  // Items of both kinds through the two dialogs.
  void addItems(WatchViewModel& watch) {
    AddRegisterDialog regs(ctx);
    const int working = indexOf(regs.groups, "WORKING REGISTER");
    ASSERT_GE(working, 0);
    regs.SelectGroup(working);
    regs.Add({indexOf(regs.names, "R4"), indexOf(regs.names, "R5")});
    ASSERT_TRUE(regs.Ok(watch));

    AddVariableDialog vars(ctx);
    auto pick = [&](int kind, const std::string& name) {
      vars.SelectType(kind - 1);
      const int i = indexOf(vars.names, name);
      ASSERT_GE(i, 0) << name << " of kind " << kind << ": " << ::testing::PrintToString(vars.names);
      vars.Add({i});
    };
    pick(kWatchLabel, "main");
    pick(kWatchDb, "pattern");
    vars.length = 9;
    pick(kWatchAscii, "title");
    pick(kWatchEqu, "LED_PORT");
    ASSERT_TRUE(vars.Ok(watch));
  }
};

TEST_F(WatchSim, RegistersAndSymbolsAcrossStopsAndInTheProjectAndAListFile) {
  WatchViewModel watch(ctx);
  addItems(watch);
  const std::string led = info.SymbolValue("LED_PORT").value_or("?");
  ASSERT_EQ(watch.columns(),
            (std::vector<std::string>{"PC", "R4", "R5", "main", "pattern", "title[9]", "LED_PORT"}));
  for (int step = 0; step < 6; ++step) {
    d.SingleStep();
    refresh(watch);
    const WatchRow& row = watch.rows().back();
    char pc[8];
    std::snprintf(pc, sizeof pc, "%04X", session.currentPC);
    EXPECT_EQ(row.caption, pc);
    char r4[4], r5[4];
    std::snprintf(r4, sizeof r4, "%02X", readRegister(0xC4));
    std::snprintf(r5, sizeof r5, "%02X", readRegister(0xC5));
    EXPECT_EQ(row.cells, (std::vector<std::string>{r4, r5, "0020", "01", "KOR8 demo", led})) << "step " << step;
  }
  EXPECT_EQ(watch.rows().size(), 7u);  // the row the items were added in, and six stops

  // The project keeps the list: written with the project, read back, and the
  // EQU's value taken anew from the debug information.
  ASSERT_EQ(SaveProject(project), SaveResult::kSaved);
  ProjectSettings reopened;
  ASSERT_TRUE(ReadProject(projectPath, reopened));
  ASSERT_EQ(reopened.watches.size(), project.watches.size());
  for (std::size_t i = 0; i < project.watches.size(); ++i) {
    const WatchItem &a = project.watches[i], &b = reopened.watches[i];
    EXPECT_EQ(std::tie(a.kind, a.name, a.displayName, a.readPage, a.writePage, a.address, a.shift, a.mask),
              std::tie(b.kind, b.name, b.displayName, b.readPage, b.writePage, b.address, b.shift, b.mask))
        << a.name;
  }
  ViewContext reopenedCtx{link, session, info, host.scripted, &device, &reopened};
  WatchViewModel again(reopenedCtx);
  again.ProjectOpened();
  EXPECT_EQ(reopened.watches.back().value, led);
  refresh(again);
  EXPECT_EQ(again.rows().back().cells, watch.rows().back().cells);

  // A watch list file carries the same list into a watch without a project.
  const std::string file = (demoDir() / "list.wlf").string();
  ASSERT_TRUE(watch.SaveWatchList(file));
  ViewContext bare{link, session, info, host.scripted, &device, nullptr};
  WatchViewModel loaded(bare);
  host.scripted.expectOpenFile(file);
  ASSERT_TRUE(loaded.LoadListDialog());  // refreshes once: a session is active
  EXPECT_EQ(loaded.columns(), watch.columns());
  ASSERT_EQ(loaded.rows().size(), 1u);
  EXPECT_EQ(loaded.rows().back().cells, watch.rows().back().cells);
  EXPECT_FALSE(link.commandActive());
}

TEST_F(WatchSim, ARegisterChangedInTheWatchReachesTheTarget) {
  WatchViewModel watch(ctx);
  addItems(watch);
  refresh(watch);
  host.scripted.expectInput(std::string("3C"));
  ASSERT_TRUE(watch.ChangeValue(0, 1));  // R4
  EXPECT_EQ(watch.rows().back().cells[0], "3C");
  EXPECT_EQ(readRegister(0xC4), 0x3C);
}

TEST_F(WatchSim, RealTimeSamplesWhileTheProgramRuns) {
  // The window's clock: real time, and Stop pressed after 20 samples.
  RealTimeWatchModel* window = nullptr;
  RealtimeClock clock;
  clock.processEvents = [&] {
    if (window && window->sampleCount() >= 20) window->Stop();
  };
  RealTimeWatchModel run(ctx, clock);
  window = &run;
  run.Shown();
  const int working = indexOf(run.segments, "WORKING");
  ASSERT_GE(working, 0);
  run.SelectSegment(working);
  run.SelectAddress(indexOf(run.addresses, "R5"));
  const std::set<std::string> pattern{"00", "01", "02", "04", "08", "10", "20", "40", "80"};
  bool closed = false;
  ASSERT_TRUE(RunRealtimeWatchCommand(d, run, [&] {
    run.Run();
    run.Close();
    closed = true;
  }));
  ASSERT_TRUE(closed);
  ASSERT_EQ(run.rows.size(), 20u) << run.status[0] << " " << run.status[1];
  EXPECT_EQ(run.rows.front().caption, "20");
  for (const RealtimeRow& r : run.rows) EXPECT_TRUE(pattern.count(r.cells[0])) << r.cells[0];
  EXPECT_EQ(run.status[0], "");
  // Left with the program counter of the stop: the views were refreshed there.
  EXPECT_NE(run.resultPC, 0xFFFF);
  ASSERT_FALSE(host.stops.empty());
  EXPECT_EQ(host.stops.back().first, run.resultPC);
  EXPECT_EQ(host.lastRefreshReason, kAfterReset);
  EXPECT_FALSE(link.commandActive());
}

}  // namespace
}  // namespace tarvik
