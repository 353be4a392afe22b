/*
 * Checks the keyboard-shortcut logic and a few helpers behind the IDE's control layer. It covers
 * how built-in keys are encoded and printed, and the list of keys offered for choosing. It also
 * covers how a ShortcutTable keeps keys unique across assign, load and scheme switches, and the
 * text of the key rows. The emulator identification and baud-code helpers are tested, along with
 * TestEmulator on a link whose peer never answers. The window list and panel sizing used by the
 * workbench layout close the file.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <sys/socket.h>
#include <unistd.h>
#include <stdexcept>

#include "ide/control/link_ops.h"
#include "ide/control/shortcuts.h"
#include "ide/control/workbench_layout.h"
#include "ide/link/emulator_link.h"
#include "ide/prompts/scripted_prompts.h"

namespace tarvik {
namespace {

TEST(Shortcuts, BuiltInEncodingAndOrder) {
  struct Case {
    int index;
    const char* name;
    const char* menuItem;
    std::int32_t value;
  } cases[] = {
      {0, "Open project", "Open2", 0},
      {4, "Current line", "Currentline1", 0x100000 | 'H'},
      {6, "Start debugging", "StartDebugging1", 0x71},
      {7, "Download", "Download1", 0x100071},
      {13, "Single Step", "Step1", 0x76},
      {17, "Skip to cursor", "SkiptoCursor1", 0x10074},
      {21, "Data Breakpoint Run", "DataBreakpointRun1", 0x110078},
      {22, "Trace", "Trace1", 0},  // the run-history item, not the trace command
      {26, "Skip to Addr", "SkiptoAddress1", 0x10079},
  };
  for (const auto& c : cases) {
    // Each case's index is a position in kShortcutCommands, so a reordering of the table shows up
    // here. Entry 22 is the run-history "Trace1", not the trace command.
    const auto& cmd = kShortcutCommands[static_cast<size_t>(c.index)];
    EXPECT_STREQ(cmd.name, c.name);
    EXPECT_STREQ(cmd.menuItem, c.menuItem);
    EXPECT_EQ(cmd.builtIn, c.value) << c.name;
  }
  // ShortcutText renders the combined modifier-and-key value, so 0x110078 prints as Ctrl+Shift+F9.
  // A value of zero, meaning no key, gives empty text.
  EXPECT_EQ(ShortcutText(0x110078), "Ctrl+Shift+F9");
  EXPECT_EQ(ShortcutText(0x1010000 | vk::Back), "Alt+Shift+Backspace");
  EXPECT_EQ(ShortcutText(0), "");
}

TEST(Shortcuts, EveryConfigurableCommandIsATableEntryWithItsKey) {
  for (const auto& c : kShortcutCommands) {
    // Every configurable entry must also exist in the command table under its menu item, with the
    // same key. Otherwise the two would disagree on the default.
    const CommandEntry* e = FindCommand(c.menuItem);
    ASSERT_NE(e, nullptr) << c.menuItem;
    EXPECT_EQ(c.builtIn, e->key) << c.name;
  }
}

TEST(Shortcuts, CandidateListMatchesTheHotKeyPage) {
  const auto& list = HotkeyCandidates();
  // The candidate list has 95 entries, and the first one, 0, is "None". Ctrl with any of the
  // letters C, F, N, O, P, R, S, V, X and Z is left out, as are F3 and Ctrl+Alt+Z.
  ASSERT_EQ(list.size(), 95u);
  EXPECT_EQ(list.front(), 0);
  auto has = [&](std::int32_t v) { return std::find(list.begin(), list.end(), v) != list.end(); };
  for (char c : std::string("CFNOPRSVXZ")) EXPECT_FALSE(has(kShortcutCtrl | c)) << c;
  EXPECT_FALSE(has(vk::F(3)));
  EXPECT_TRUE(has(kShortcutCtrl | kShortcutAlt | 'Y'));
  EXPECT_FALSE(has(kShortcutCtrl | kShortcutAlt | 'Z'));
  EXPECT_TRUE(has(kShortcutShift | vk::Delete));
  EXPECT_EQ(list.back(), kShortcutShift | kShortcutAlt | vk::Back);
  // Every built-in key can be chosen again after it was changed.
  for (const auto& c : kShortcutCommands) EXPECT_TRUE(has(c.builtIn)) << c.name;
}

TEST(ShortcutTable, AssigningATakenKeyClearsTheOlderBinding) {
  ShortcutTable t;
  // addFixed appends an entry that is not configurable. indexOfMenuItem then finds its position
  // after the configurable ones.
  t.addFixed("Trace", "Trace2", kShortcutShift | vk::F(7));
  const int step = 13, run = 11, trace2 = t.indexOfMenuItem("Trace2");
  // Run's F9 given to Single Step: Run loses it.
  auto cleared = t.assign(step, vk::F(9));
  ASSERT_TRUE(cleared);
  EXPECT_EQ(*cleared, run);
  EXPECT_EQ(t.value(run), 0);
  EXPECT_EQ(t.value(step), vk::F(9));
  // A fixed action's key is taken the same way.
  cleared = t.assign(22, kShortcutShift | vk::F(7));
  ASSERT_TRUE(cleared);
  EXPECT_EQ(*cleared, trace2);
  // "None" never clears anything; re-assigning one's own key neither.
  EXPECT_FALSE(t.assign(0, 0));
  EXPECT_FALSE(t.assign(step, vk::F(9)));
  // resetDefaults restores the built-in keys of configurable and fixed entries alike.
  t.resetDefaults();
  EXPECT_EQ(t.value(run), vk::F(9));
  EXPECT_EQ(t.value(trace2), kShortcutShift | vk::F(7));
}

TEST(ShortcutTable, LoadKeepsKeysUnique) {
  ShortcutTable t;
  t.addFixed("Trace", "Trace2", kShortcutShift | vk::F(7));
  auto values = t.builtInValues();
  values[15] = vk::F(7);                   // Step over stored with Single Step's key
  values[3] = 0;                           // Make: none
  values[22] = kShortcutShift | vk::F(7);  // run history takes the trace key
  // On a duplicate in the loaded values, index 13 keeps F7 and index 15 is cleared and reported.
  // The fixed Trace2 entry also loses its key to index 22, yet it is not in the returned list.
  auto cleared = t.load(values);
  EXPECT_EQ(cleared, std::vector<int>{15});
  EXPECT_EQ(t.value(13), vk::F(7));
  EXPECT_EQ(t.value(15), 0);
  EXPECT_EQ(t.value(3), 0);
  EXPECT_EQ(t.value(22), kShortcutShift | vk::F(7));
  EXPECT_EQ(t.value(t.indexOfMenuItem("Trace2")), 0);
  EXPECT_EQ(t.configurableValues()[13], vk::F(7));
}

TEST(ShortcutTable, AKeySchemeReplacesEveryKeyAndTheTarvikOneRestoresThem) {
  ShortcutTable t;
  t.addFixed("Find Next", cmd::kFindNext, vk::F(3));
  t.addFixed("Start Debugging or Continue", cmd::kStartOrContinue, 0);
  t.addFixed("Help", "HelpKey", vk::F(1));  // not the command table's: left alone
  // The snapshot is taken before the user's Ctrl+M on Make. The return to the Tarvik scheme at the
  // end restores this snapshot, so that choice does not survive the round trip.
  const auto tarvik = t.configurableValues();
  t.assign(3, kShortcutCtrl | 'M');  // a choice of the user's
  const int go = t.indexOfMenuItem(cmd::kStartOrContinue);

  // applyScheme returns true only when the scheme actually changes. A second call for the same
  // scheme changes no key.
  EXPECT_TRUE(t.applyScheme(kSchemeVsCode));
  EXPECT_FALSE(t.applyScheme(kSchemeVsCode));  // already in it: the user's keys stay
  EXPECT_EQ(t.scheme(), kSchemeVsCode);
  // The stored 27 of the scheme, by name.
  const struct {
    int index;
    const char* name;
    std::int32_t key;
  } vs[] = {
      {3, "Make", vk::F(12)},
      {6, "Start debugging", kShortcutShift | vk::F(2)},
      {8, "Stop debugging", kShortcutShift | vk::F(5)},
      {9, "Reset", kShortcutCtrl | kShortcutShift | vk::F(2)},
      {10, "Reset and run", kShortcutCtrl | kShortcutShift | vk::F(5)},
      {11, "Run", kShortcutCtrl | vk::F(5)},
      {12, "Stop", vk::F(6)},
      {13, "Single Step", vk::F(11)},
      {15, "Step over", vk::F(10)},
      {16, "Go to cursor", kShortcutCtrl | vk::F(10)},
      {18, "Go to Return", kShortcutShift | vk::F(11)},
      {19, "Code BreakPoint Run", kShortcutCtrl | vk::F(6)},
      {23, "Timer Run", kShortcutCtrl | vk::F(11)},
  };
  for (const auto& c : vs) {
    EXPECT_EQ(t.entry(c.index).name, c.name);
    EXPECT_EQ(t.value(c.index), c.key) << c.name;
  }
  // Once in the scheme, both the current and the built-in values are the scheme's, so "Default"
  // resets to it. Fixed entries known to the command table, such as Find Next and
  // Start-or-Continue, take scheme keys, while HelpKey keeps F1.
  EXPECT_EQ(t.configurableValues(), SchemeShortcuts(kSchemeVsCode));
  EXPECT_EQ(t.builtInValues(), SchemeShortcuts(kSchemeVsCode));  // "Default" keeps the scheme
  EXPECT_EQ(t.value(go), vk::F(5));
  EXPECT_EQ(t.value(t.indexOfMenuItem(cmd::kFindNext)), vk::F(3));
  EXPECT_EQ(t.value(t.indexOfMenuItem("HelpKey")), vk::F(1));
  // After the switch, no two entries may share a nonzero key.
  std::set<std::int32_t> keys;
  for (const auto& e : t.entries())
    if (e.value) {
      EXPECT_TRUE(keys.insert(e.value).second) << e.name << " shares its key";
    }

  // An item added while the table follows the scheme takes the scheme's key.
  t.addFixed("Toggle Break Point", cmd::kToggleBreakPoint, 0);
  // Toggle Break Point is added with 0, but while the table follows the scheme it gets F9.
  EXPECT_EQ(t.value(t.indexOfMenuItem(cmd::kToggleBreakPoint)), vk::F(9));

  EXPECT_TRUE(t.applyScheme(kSchemeTarvik));
  EXPECT_EQ(t.configurableValues(), tarvik);
  EXPECT_EQ(t.builtInValues(), tarvik);
  // Back on Tarvik, the fixed entries added with 0 return to no key.
  EXPECT_EQ(t.value(go), 0);
  EXPECT_EQ(t.value(t.indexOfMenuItem(cmd::kToggleBreakPoint)), 0);
}

TEST(ShortcutTable, KeyRowsListEveryCommandWithItsKeyText) {
  ShortcutTable t;
  t.addFixed("Start Debugging or Continue", cmd::kStartOrContinue, 0);
  auto rows = KeyRows(t);
  // KeyRows gives one row per configurable shortcut, followed by one per fixed entry, here the
  // single Start-or-Continue.
  ASSERT_EQ(rows.size(), static_cast<size_t>(kConfigurableShortcuts + 1));
  EXPECT_EQ(rows[11].command, "Run");
  EXPECT_EQ(rows[11].key, "F9");
  EXPECT_EQ(rows[0].key, "");  // Open project: none
  EXPECT_EQ(rows.back().key, "");
  t.applyScheme(kSchemeVsCode);
  rows = KeyRows(t);
  EXPECT_EQ(rows[11].key, "Ctrl+F5");
  EXPECT_EQ(rows[10].key, "Ctrl+Shift+F5");
  EXPECT_EQ(rows.back().key, "F5");
}

TEST(TestIdentification, MovesTheSubVersionBeforeTheVersion) {
  // The output starts with a space, and the trailing "sub" part ends up glued to the model before
  // the version. Both values of the flag give the same result here.
  EXPECT_EQ(TestIdentification("KORSIM1-B200 KOR8 V1.00 sub08", false), " KORSIM1-B200 KOR8sub V1.00");
  EXPECT_EQ(TestIdentification("KORSIM1-D400U KOR8 V1.00 sub08", true), " KORSIM1-D400U KOR8sub V1.00");
  // A reply too short to rearrange comes back as a space followed by the text.
  EXPECT_EQ(TestIdentification("short", false), " short");  // no crash on a short reply
  EXPECT_EQ(BaudRateCode(19200), 250);
  EXPECT_EQ(BaudRateCode(115200), 255);
  // 9600 gets the same code as 19200, 250.
  EXPECT_EQ(BaudRateCode(9600), 250);
}

TEST(TestEmulator, SilentEmulatorReportsWhatTheSearchFound) {
  struct Case {
    int detect;
    TestOutcome outcome;
    const char* text;
  } cases[] = {
      {1, TestOutcome::NoAnswer, "ZOZ Communication error. \r\nCheck your commport(/dev/ttyX)..."},
      {2, TestOutcome::OtherModel, "Emulator is different from setting..."},
  };
  for (const auto& c : cases) {
    // FakeClockWaiter lets the link's waits pass without real time. fds[1] stays open until the
    // end, so the link meets silence rather than a closed peer.
    FakeClockWaiter waiter(1);
    RecordingPrompts sink;
    EmulatorLink link(waiter);
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ASSERT_TRUE(link.OpenLinkWith(std::make_unique<FdTransport>(fds[0], TransportKind::Simulated)));
    int detectCalls = 0;
    // The detect callback must run exactly once. Its result picks the outcome: 1 gives NoAnswer
    // with the port in the text, and 2 gives OtherModel.
    TestResult r = TestEmulator(link, sink, "/dev/ttyX", [&] {
      ++detectCalls;
      return c.detect;
    });
    EXPECT_EQ(detectCalls, 1);
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.panelText, c.text);
    // Even after the failed exchange, the link must not be left with a command active.
    EXPECT_FALSE(link.commandActive());
    link.CloseLink();
    ::close(fds[1]);
  }
}

TEST(Workbench, WindowListNumbersNineDocumentsAndChecksTheActiveOne) {
  std::vector<std::string> titles;
  for (int i = 1; i <= 11; ++i) titles.push_back("f" + std::to_string(i) + ".src");
  titles[1] = "R&D.src*";  // a modified document with an ampersand in its name
  // Only the first nine documents get "&1" to "&9" accelerators. An ampersand in a title is
  // doubled so it is not read as one, and only the active index, here 9, is checked.
  const auto items = WindowListItems(titles, 9);
  ASSERT_EQ(items.size(), 11u);
  struct Case {
    std::size_t index;
    const char* caption;
    bool checked;
  } cases[] = {
      {0, "&1 f1.src", false},  {1, "&2 R&&D.src*", false}, {8, "&9 f9.src", false},
      {9, "f10.src", true},     {10, "f11.src", false},
  };
  for (const auto& c : cases) EXPECT_EQ(items[c.index], (WindowListItem{c.caption, c.checked})) << c.index;
  // An active index of -1 checks nothing, and an empty title list gives no items.
  EXPECT_TRUE(WindowListItems({}, -1).empty());
  for (const auto& item : WindowListItems({"a.src", "b.src"}, -1)) EXPECT_FALSE(item.checked);
  // DocumentTitle appends "*" to the name when the document is modified.
  EXPECT_EQ(DocumentTitle("main.src", true), "main.src*");
  EXPECT_EQ(DocumentTitle("main.src", false), "main.src");
}

TEST(Workbench, PanelOpeningSizeGrowsOnlyForRoomyViews) {
  struct Case {
    const char* what;
    PanelOpening o;
    int size;
  } cases[] = {
      // {first, kept, current, fallback, content, limit, roomy}
      {"classic first view: the fallback", {true, 1, 0, 150, 470, 700, false}, 150},
      {"classic first view: the kept size", {true, 222, 0, 150, 470, 700, false}, 222},
      {"classic later view: the panel stays", {false, 1, 90, 150, 470, 700, false}, 0},
      {"roomy first view: its content", {true, 1, 0, 150, 470, 700, true}, 470},
      {"roomy first view: the kept size stays the user's", {true, 222, 0, 150, 470, 700, true}, 222},
      {"roomy first view: within the limit", {true, 1, 0, 150, 900, 700, true}, 700},
      {"roomy small view: the fallback", {true, 1, 0, 150, 100, 700, true}, 150},
      {"roomy later view: the panel grows", {false, 1, 90, 150, 470, 700, true}, 470},
      {"roomy later view: the panel never shrinks", {false, 1, 500, 150, 470, 700, true}, 0},
      {"roomy view without a content size", {false, 1, 90, 150, 0, 700, true}, 0},
  };
  // A result of 0 leaves the panel as it is. A classic view sizes only its first view, to the kept
  // size, or to the fallback when the kept size is 1. A roomy view takes the content clamped to
  // the limit (900 becomes 700), never less than the fallback (100 becomes 150). It grows a later
  // panel from 90 to 470 but never shrinks one of 500.
  for (const auto& c : cases) EXPECT_EQ(PanelOpeningSize(c.o), c.size) << c.what;
}

}  // namespace
}  // namespace tarvik
