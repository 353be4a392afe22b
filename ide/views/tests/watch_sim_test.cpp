// The watch and real-time watch models on the demo program running in the
// simulated emulator: register and symbol items chosen through the dialogs,
// their values across stops, the list kept in the project file and in a watch
// list file, and samples taken while the program runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <unistd.h>

#include "ide/link/registers/register_model.h"
#include "ide/session/debugger.h"
#include "ide/session/testing/scripted_host.h"
#include "ide/views/realtime_watch.h"
#include "ide/views/watch_view.h"
#include "ide/workspace/project.h"
#include "sim/inproc.h"

namespace tarvik {
namespace {

namespace fs = std::filesystem;

std::string sourceDir() {
  const char* s = std::getenv("KOR_SOURCE_DIR");
  return s ? s : ".";
}

class WatchSim : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/watchsim.XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    fs::copy(sourceDir() + "/sample/Projects/demo", dir_ / "demo");
    const char* bin = std::getenv("KOR_BIN_DIR");
    built_ = bin && std::system(("cd '" + (dir_ / "demo").string() + "' && '" + bin +
                                 "/korasm' -88 -M -o demo main.src util.src > /dev/null")
                                    .c_str()) == 0;
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  void SetUp() override {
    ASSERT_TRUE(built_) << "the demo project did not build (KOR_BIN_DIR?)";
    root = sourceDir() + "/sample";
    ::setenv("TARVIK_ROOT", root.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    projectPath = (dir_ / "demo/demo.pjt").string();
    ASSERT_TRUE(ReadProject(projectPath, project));
    korsim::registerFreshSimPort(kModelBelo, root, project.device);
    ASSERT_TRUE(LoadDeviceDescription(device, root + "/include/dev", project.device, kModelBelo));
    link.setModel(kModelBelo);
    link.portSettings.portName = "SIM";
    link.portSettings.baudRate = 115200;
    host.session = &session;
    host.scripted.onFailure = [](const std::string& what) { ADD_FAILURE() << what; };
    d.project = &project;
    d.device = &device;
    d.startup.systemDir = root + "/System";
    d.startup.family = project.family;
    d.startup.device = project.device;
    d.startup.clockKHz = project.clockValue;
    d.startup.eosVer = project.eosVer;
    d.startup.eidVer = project.eidVer;
    d.StartDebugging();
    ASSERT_TRUE(session.debugActive) << ::testing::PrintToString(host.messages());
    ASSERT_TRUE(info.IsLoaded());
  }
  void TearDown() override {
    link.CloseLink();
    EXPECT_TRUE(host.scripted.allAnswered());
  }

  void refresh(WatchViewModel& watch) {
    CommandScope scope(link);
    watch.Refresh(session.currentPC, kAfterStep);
  }
  int readRegister(std::uint16_t address) {
    CommandScope scope(link);
    return link.ReadRegisterValue(address, 2);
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

  static inline fs::path dir_;
  static inline bool built_ = false;
  std::string root, projectPath;
  ProjectSettings project;
  RegisterModel device;
  DebugSession session;
  DebugInfo info;
  PollWaiter waiter;
  ScriptedHost host;
  EmulatorLink link{waiter, &host.linkMessages};
  Debugger d{session, link, info, host};
  ViewContext ctx{link, session, info, host.scripted, &device, &project};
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
  const std::string file = (dir_ / "demo/list.wlf").string();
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
