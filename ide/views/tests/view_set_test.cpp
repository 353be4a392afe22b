// The view set: opening by dock code and "DockFlag", the reopen and refresh
// orders, the close rule and the dock codes it keeps, clearing and closing
// all views; and the register bar against a scripted emulator: its texts, the
// exchanges it makes, the panels a refresh changes and its failures.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "ide/link/registers/register_model.h"
#include "ide/link/tests/link_fixture.h"
#include "ide/session/command_table.h"
#include "ide/session/debugger.h"
#include "ide/views/register_bar.h"
#include "ide/views/view_common.h"
#include "ide/views/view_set.h"
#include "ide/prompts/scripted_prompts.h"

namespace tarvik::test {
namespace {

// A model that writes what is done to it into a shared log.
class RecordingModel : public DebugViewModel {
 public:
  RecordingModel(ViewKind k, std::vector<std::string>& log, EmulatorLink& link)
      : kind_(k), log_(log), link_(link) {}
  ViewKind kind() const override { return kind_; }
  void Opened() override { log_.push_back(std::string("open ") + ViewName(kind_)); }
  bool Refresh(std::uint32_t pc, int reason) override {
    log_.push_back(std::string("refresh ") + ViewName(kind_) + " " + std::to_string(pc) + " " +
                   std::to_string(reason) + (link_.commandActive() ? " active" : ""));
    return ok;
  }
  void Clear() override { log_.push_back(std::string("clear ") + ViewName(kind_)); }
  bool ok = true;

 private:
  ViewKind kind_;
  std::vector<std::string>& log_;
  EmulatorLink& link_;
};

class RecordingWindows : public ViewWindows {
 public:
  std::vector<std::string>& log;
  std::map<ViewKind, int> where;
  explicit RecordingWindows(std::vector<std::string>& l) : log(l) {}
  void createWindow(ViewKind k, int dock) override {
    log.push_back(std::string("create ") + ViewName(k) + " " + std::to_string(dock));
    where[k] = dock;
  }
  void showWindow(ViewKind k) override { log.push_back(std::string("show ") + ViewName(k)); }
  void closeWindow(ViewKind k) override { log.push_back(std::string("close ") + ViewName(k)); }
  int currentDock(ViewKind k) override { return where[k]; }
  void collapseBottomPanel() override { log.push_back("collapse bottom"); }
};

class ViewSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int k = 0; k < kViewKinds; ++k) {
      models.push_back(std::make_unique<RecordingModel>(static_cast<ViewKind>(k), log, link));
      views.Register(models.back().get());
    }
  }
  RecordingModel& model(ViewKind k) { return *models[static_cast<std::size_t>(k)]; }
  void setCodes(std::initializer_list<std::pair<ViewKind, int>> codes) {
    for (auto [k, c] : codes) views.SetDockCode(k, c);
  }
  int stored(const char* key) const {
    for (int i = 0; i < kDesktopWindowCount; ++i)
      if (std::string(kDesktopWindowNames[static_cast<std::size_t>(i)]) == key)
        return project.desktop.where[static_cast<std::size_t>(i)];
    return -1;
  }

  FakeClockWaiter waiter;
  EmulatorLink link{waiter};
  DebugSession session;
  DebugInfo info;
  ScriptedPrompts prompts;
  ProjectSettings project;
  ViewContext ctx{link, session, info, prompts, nullptr, &project};
  std::vector<std::string> log;
  RecordingWindows windows{log};
  ViewSet views{ctx, &windows};
  std::vector<std::unique_ptr<RecordingModel>> models;
};

// Each view opens from its own toggle item of the command table's View menu.
TEST(ViewMenuItemTest, EachViewHasItsOwnToggleInTheViewMenu) {
  std::set<std::string> seen;
  for (int k = 0; k < kViewKinds; ++k) {
    const ViewKind kind = static_cast<ViewKind>(k);
    const CommandEntry* e = FindCommand(ViewMenuItem(kind));
    ASSERT_NE(e, nullptr) << ViewName(kind);
    EXPECT_STREQ(e->menu, cmd::kViewMenu) << ViewName(kind);
    EXPECT_TRUE(e->form & kToggle) << ViewName(kind);
    EXPECT_TRUE(seen.insert(e->id).second) << ViewName(kind);
  }
}

TEST_F(ViewSetTest, ReopenPlacesByDockCodeAndReadsOnlyDuringASession) {
  // Codes as the project file keeps them; memory is closed.
  setCodes({{ViewKind::Watch, 2}, {ViewKind::Working, 1}, {ViewKind::Stack, 4}, {ViewKind::System, 3},
            {ViewKind::Control, 0}, {ViewKind::Memory, 0}, {ViewKind::History, 3}, {ViewKind::Disasm, 4}});
  EXPECT_EQ(stored("WatchWnd"), 2);
  session.debugActive = true;
  session.currentPC = 0x20;
  ASSERT_TRUE(views.ReopenViews());
  // Always docking: a floating view goes to its default panel and keeps that code.
  EXPECT_EQ(log, (std::vector<std::string>{
                     "create watch 2", "open watch", "refresh watch 32 2 active",
                     "create working registers 1", "open working registers", "refresh working registers 32 2 active",
                     "create stack 1", "open stack", "refresh stack 32 2 active",
                     "create system registers 3", "open system registers", "refresh system registers 32 2 active",
                     "create run history 3", "open run history", "refresh run history 32 2 active",
                     "create disassembly 2", "open disassembly", "refresh disassembly 32 2 active"}));
  EXPECT_EQ(stored("StackWnd"), 1);
  EXPECT_EQ(stored("DisasmWnd"), 2);
  EXPECT_FALSE(link.commandActive()) << "restored after the reads";
  EXPECT_FALSE(views.IsOpen(ViewKind::Memory));

  // Without "DockFlag" a view that is not docked floats (code 4); without a
  // session nothing is read.
  log.clear();
  views.dockFlag = false;
  session.debugActive = false;
  ASSERT_TRUE(views.Open(ViewKind::Memory));
  EXPECT_EQ(log, (std::vector<std::string>{"create memory 4", "open memory"}));
  EXPECT_EQ(stored("MemoryWnd"), 4);
}

TEST_F(ViewSetTest, OpeningAnOpenViewShowsItAndReadsItAgainExceptTheWatch) {
  session.debugActive = true;
  ASSERT_TRUE(views.Open(ViewKind::Watch));
  ASSERT_TRUE(views.Open(ViewKind::Working));
  log.clear();
  // Docked views stay where they are with "DockFlag"; the watch does nothing more.
  EXPECT_TRUE(views.Open(ViewKind::Watch));
  EXPECT_TRUE(views.Open(ViewKind::Working));
  EXPECT_EQ(log, (std::vector<std::string>{"open working registers", "refresh working registers 0 2 active"}));
  log.clear();
  views.dockFlag = false;
  views.Open(ViewKind::Watch);
  EXPECT_EQ(log, (std::vector<std::string>{"show watch"}));
  // A failed read is reported with the view.
  model(ViewKind::Working).ok = false;
  EXPECT_FALSE(views.Open(ViewKind::Working));
  EXPECT_EQ(views.lastFailure(), ViewKind::Working);
}

TEST_F(ViewSetTest, RefreshFollowsTheStopOrderAndEndsAtTheFirstFailure) {
  for (int k = 0; k < kViewKinds; ++k) views.Open(static_cast<ViewKind>(k));
  log.clear();
  ASSERT_TRUE(views.Refresh(0x1234, kAfterStep));
  std::vector<std::string> want;
  for (const char* v : {"disassembly", "watch", "working registers", "system registers", "control registers",
                        "stack", "memory", "run history"})
    want.push_back(std::string("refresh ") + v + " 4660 1");
  EXPECT_EQ(log, want);

  // Closed views are passed over; a failure ends the refresh there.
  ASSERT_TRUE(views.Close(ViewKind::Watch));
  model(ViewKind::System).ok = false;
  log.clear();
  EXPECT_FALSE(views.Refresh(7, kAfterRun));
  EXPECT_EQ(log, (std::vector<std::string>{"refresh disassembly 7 0", "refresh working registers 7 0",
                                           "refresh system registers 7 0"}));
  EXPECT_EQ(views.lastFailure(), ViewKind::System);
}

TEST_F(ViewSetTest, CloseIsRefusedWhileBusyAndKeepsWhereTheViewWas) {
  views.Open(ViewKind::Memory);  // bottom by default
  windows.where[ViewKind::Memory] = kDockRight;  // the user moved it
  link.setCommandActive(true);
  EXPECT_FALSE(views.Close(ViewKind::Memory));
  link.setCommandActive(false);
  session.set(DebugState::FreeRunning);
  EXPECT_FALSE(views.Close(ViewKind::Memory));
  EXPECT_TRUE(views.IsOpen(ViewKind::Memory));
  session.set(DebugState::Halted);
  log.clear();
  EXPECT_TRUE(views.Close(ViewKind::Memory));
  EXPECT_EQ(log, (std::vector<std::string>{"close memory"}));
  EXPECT_FALSE(views.IsOpen(ViewKind::Memory));
  EXPECT_EQ(stored("MemoryWnd"), kDockRight);
  // It reopens there at the next session.
  log.clear();
  views.ReopenViews();
  EXPECT_EQ(log.front(), "create memory 2");

  // Dropped outside the panels: code 0 until the desktop is stored, which
  // finds it floating.
  views.Docked(ViewKind::Memory, 0);
  EXPECT_EQ(stored("MemoryWnd"), 0);
  windows.where[ViewKind::Memory] = kDockFloating;
  views.StoreDesktop();
  EXPECT_EQ(stored("MemoryWnd"), kDockFloating);
  // Its bounds as the project keeps them; none kept, none given.
  EXPECT_EQ(views.FloatingBounds(ViewKind::Memory), nullptr);
  views.SetFloatingBounds(ViewKind::Memory, {10, 20, 310, 220});
  ASSERT_NE(views.FloatingBounds(ViewKind::Memory), nullptr);
  EXPECT_EQ(views.FloatingBounds(ViewKind::Memory)->right, 310);
  EXPECT_EQ(project.desktop.place[6].top, 20) << "MemoryWnd is the seventh desktop entry";
}

TEST_F(ViewSetTest, ClearAndCloseAllViews) {
  setCodes({{ViewKind::Stack, 1}, {ViewKind::Disasm, 2}});
  views.Open(ViewKind::Memory);
  views.Open(ViewKind::Watch);
  log.clear();
  views.ClearViews();
  EXPECT_EQ(log, (std::vector<std::string>{"clear watch", "clear memory"}));
  // The closed views lose their codes.
  EXPECT_EQ(stored("StackWnd"), 0);
  EXPECT_EQ(stored("DisasmWnd"), 0);
  EXPECT_EQ(stored("MemoryWnd"), 3);

  log.clear();
  windows.where[ViewKind::Watch] = kDockLeft;
  views.CloseViews();
  EXPECT_EQ(log, (std::vector<std::string>{"close watch", "close memory", "collapse bottom"}));
  EXPECT_EQ(stored("WatchWnd"), 1);
  EXPECT_EQ(stored("MemoryWnd"), 3);
  EXPECT_FALSE(views.IsOpen(ViewKind::Watch));
}

TEST_F(ViewSetTest, HooksForwardToTheSetAndTheBar) {
  RegisterBar bar(ctx);
  ViewHooks hooks(views, bar);
  views.Open(ViewKind::Memory);
  log.clear();
  // No device: the bar needs no exchange and shows the PC and the clock.
  session.currentPC = 0xABC;
  EXPECT_TRUE(hooks.setupRegisterBar());
  EXPECT_EQ(bar.panel(0).text, "PC:0ABC");
  EXPECT_TRUE(hooks.refreshViews(5, kAfterReset));
  hooks.clearViews();
  EXPECT_EQ(log, (std::vector<std::string>{"refresh memory 5 4", "clear memory"}));
}

// ---------------------------------------------------------------- register bar

class RegisterBarTest : public LinkTest {
 protected:
  std::map<std::uint16_t, std::uint8_t> regs;  // register values by address
  bool failLists = false;

  void SetUp() override {
    override_ = [this](const Bytes& f) -> std::optional<Response> {
      if (f[4] != 0x05 || f[5] != 0x47) return std::nullopt;
      Response r;
      if (failLists) return r;
      const std::size_t n = (std::size_t(f[0]) << 8) | f[1];
      Bytes v;
      for (std::size_t i = 1; i + 2 < n; i += 3) v.push_back(regs[std::uint16_t(f[5 + i + 1] << 8 | f[5 + i + 2])]);
      r.chunks.push_back(ScriptedPeer::replyFrame(f[2], f[3], 0x05, v));
      return r;
    };
    prompts.onFailure = [](const std::string& what) { ADD_FAILURE() << what; };
  }
  void load(const std::vector<std::string>& pointLines) {
    std::vector<std::string> lines{"Group 05 [SYSTEM REGISTER]", "02 05 00D5 00 FLAGS"};
    lines.push_back("Group 09 [POINT REGISTER]");
    lines.insert(lines.end(), pointLines.begin(), pointLines.end());
    device.Parse(WriteDeviceRecords(lines), "88C9001", kModelBelo);
    ASSERT_TRUE(device.problems.empty()) << device.problems.front();
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> t;
    for (const auto& p : bar.panels())
      if (p.visible) t.push_back(p.text);
    return t;
  }

  DebugSession session;
  DebugInfo info;
  ScriptedPrompts prompts;
  RegisterModel device;
  ProjectSettings project;
  ViewContext ctx{link, session, info, prompts, &device, &project};
  RegisterBar bar{ctx};
};

TEST_F(RegisterBarTest, SetUpShowsFieldsAndClockAndRefreshSetsOnlyChangedTexts) {
  openSerial();
  load({"02 05 00D5 00 FLAGS 00FF", "02 05 00D5 00 C 0780", "02 05 00D5 00 BANK 0001",
        "02 05 00D6 00 RP 04F0"});
  regs[0xD5] = 0x81;
  regs[0xD6] = 0xC8;
  project.clockValue = 5000;
  session.currentPC = 0x0120;
  ASSERT_TRUE(bar.SetupRegisterBar());
  // A field of 4 bits or less is one digit; shift 4 with mask F0 keeps 4 bits.
  EXPECT_EQ(texts(), (std::vector<std::string>{"PC:0120", "FLAGS:81", "C:1", "BANK:1", "RP:C", "CLOCK:5.000MHz"}));
  EXPECT_EQ(bar.panel(0).padding, 16);
  EXPECT_EQ(bar.panel(1).padding, 12);
  EXPECT_TRUE(bar.laidOut());
  // One list read of the whole point group.
  EXPECT_EQ(sentFrames(), (std::vector<std::string>{
                              "0D 00 00 05 | 47 02 00 D5 02 00 D5 02 00 D5 02 00 D6"}));

  peer->clear();
  regs[0xD5] = 0x80;  // BANK changes, C stays
  session.currentPC = 0x0122;
  ASSERT_TRUE(bar.RefreshRegisterBar());
  EXPECT_FALSE(bar.laidOut());
  EXPECT_EQ(bar.changed(), (std::vector<int>{0, 1, 3}));
  EXPECT_EQ(texts(), (std::vector<std::string>{"PC:0122", "FLAGS:80", "C:1", "BANK:0", "RP:C", "CLOCK:5.000MHz"}));
  EXPECT_EQ(sentFrames().size(), 1u);

  // A failed read: the message, false, the texts as they were.
  failLists = true;
  prompts.expectMessage();
  EXPECT_FALSE(bar.RefreshRegisterBar());
  ASSERT_EQ(prompts.calls.size(), 1u);
  EXPECT_EQ(prompts.calls[0].caption, "VOKA Tarvik-Belo");
  EXPECT_EQ(prompts.calls[0].text, "Default register read error...");
  EXPECT_EQ(prompts.calls[0].icon, PromptIcon::Error);
  EXPECT_EQ(texts()[1], "FLAGS:80");
}

TEST_F(RegisterBarTest, PageRegisterIsReadWhenItIsNotTheFirstEntry) {
  openSerial();
  load({"02 05 00D5 00 FLAGS 00FF", "02 05 00DF 00 PASR 00FF"});
  regs[0xD5] = 0x01;
  regs[0xDF] = 0x00;  // the list read would show 00; the page register read says 3A
  override_ = [this, list = override_](const Bytes& f) -> std::optional<Response> {
    const std::size_t n = (std::size_t(f[0]) << 8) | f[1];
    if (f[4] == 0x05 && f[5] == 0x47 && n == 4) {
      Response r;
      r.chunks.push_back(ScriptedPeer::replyFrame(f[2], f[3], 0x05, {0x3A}));
      return r;
    }
    return list(f);
  };
  ASSERT_TRUE(bar.SetupRegisterBar());
  EXPECT_EQ(texts()[2], "PASR:3A");
  EXPECT_EQ(sentFrames(), (std::vector<std::string>{"07 00 00 05 | 47 02 00 D5 02 00 DF",
                                                    "04 00 00 05 | 47 02 00 DF"}));
}

TEST_F(RegisterBarTest, WithoutPointGroupOnlyPcAndClockAndNoExchange) {
  openSerial(kModelCirro);
  device.Parse(WriteDeviceRecords({"Group 05 [SYSTEM REGISTER]", "02 05 00D5 00 FLAGS"}), "88C9001", kModelCirro);
  project.clockType = 1;
  session.currentPC = 0xBEEF;
  ASSERT_TRUE(bar.SetupRegisterBar());
  EXPECT_EQ(texts(), (std::vector<std::string>{"PC:0BEEF", "External CLOCK"}));
  EXPECT_TRUE(peer->frames().empty());

  // Model 0 has no clock panel; a failed set-up shows its own message.
  link.setModel(kModelArdo);
  load({"02 05 00D5 00 FLAGS 00FF"});
  failLists = true;
  prompts.expectMessage();
  EXPECT_FALSE(bar.SetupRegisterBar());
  EXPECT_EQ(prompts.calls.back().text, "Couldn't connect with micro-controller!");
  failLists = false;
  ASSERT_TRUE(bar.SetupRegisterBar());
  EXPECT_EQ(texts(), (std::vector<std::string>{"PC:BEEF", "FLAGS:00"}));
}

}  // namespace
}  // namespace tarvik::test
