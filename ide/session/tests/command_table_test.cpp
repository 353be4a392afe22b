// The command table: complete and consistent, and the enabling read from it.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "ide/link/identity.h"
#include "ide/session/command_table.h"

namespace tarvik {
namespace {

TEST(CommandTable, IdsButtonsAndDefaultKeysAreUnique) {
  std::set<std::string> ids, buttons;
  std::map<std::int32_t, std::string> keys;
  std::set<std::string> menus;
  for (const MenuEntry& m : TopMenus()) EXPECT_TRUE(ids.insert(m.id).second) << m.id;
  for (const MenuEntry& m : TopMenus()) menus.insert(m.id);
  for (const CommandEntry& c : Commands()) {
    SCOPED_TRACE(c.id);
    EXPECT_TRUE(ids.insert(c.id).second) << "id listed twice";
    if (c.key) {
      const auto [it, fresh] = keys.emplace(c.key, c.id);
      EXPECT_TRUE(fresh) << "default key also given to " << it->second;
    }
    if (c.button) {
      EXPECT_TRUE(buttons.insert(c.button).second) << "button listed twice";
      EXPECT_NE(c.icon, nullptr) << "a button without a picture";
    }
    // Only items have captions, keys and buttons; a menu is one of the bar's.
    if (c.menu) EXPECT_TRUE(menus.count(c.menu)) << c.menu;
    else EXPECT_TRUE(!c.key && !c.button && !c.run);
    EXPECT_EQ(FindCommand(c.id), &c);
  }
  EXPECT_EQ(FindCommand("NoSuchItem1"), nullptr);
}

TEST(CommandTable, StatesAndModelsAsTheStateTableSaysThem) {
  // state 0..5 for a full model, then state 2 for the Ardo model ('-': left as it is)
  struct Case {
    const char* id;
    const char* settings;
  } cases[] = {
      {cmd::kStartDebugging, "110000" "0"}, {cmd::kDownload, "010000" "0"},
      {cmd::kStop, "000111" "0"},           {cmd::kStep, "001000" "1"},
      {cmd::kStepOver, "001000" "-"},       {cmd::kRunHistory, "001000" "-"},
      {cmd::kModelCombo, "110000" "0"},     {cmd::kCurrentLine, "------" "-"},
      {cmd::kWatch, "------" "-"},          {cmd::kCodeCoverage, "111000" "1"},
  };
  for (const auto& c : cases) {
    const CommandEntry* e = FindCommand(c.id);
    ASSERT_NE(e, nullptr) << c.id;
    for (int i = 0; i < 7; ++i) {
      const int state = i < 6 ? i : Halted;
      const int model = i < 6 ? kModelBelo : kModelArdo;
      const char want = c.settings[i];
      EXPECT_EQ(StateSetting(*e, static_cast<std::uint8_t>(state), model),
                want == '-' ? -1 : want - '0')
          << c.id << " state " << state << " model " << model;
    }
    EXPECT_EQ(StateSetting(*e, 6, kModelBelo), -1) << c.id;
  }
  EXPECT_TRUE(OfferedBy(*FindCommand(cmd::kProm), kModelCirro));
  EXPECT_FALSE(OfferedBy(*FindCommand(cmd::kProm), kModelDorn));
}

TEST(CommandTable, OnlyTheWindowsOwnCommandsLackADebuggerCommand) {
  // The run-control items of the Debug menu all run a debugger command.
  for (const CommandEntry& c : Commands()) {
    if (c.menu && std::string(c.menu) == cmd::kDebugMenu && c.states) {
      EXPECT_TRUE(c.run || std::string(c.id) == cmd::kTraceRun) << c.id;
    }
  }
  EXPECT_FALSE(FindCommand(cmd::kWatch)->run);
}

TEST(CommandTable, TheVsCodeSchemeBindsItsKeysAndNoKeyTwice) {
  constexpr std::int32_t S = key::Shift, C = key::Ctrl;
  using key::F;
  // The run-control keys of the scheme, and where the ones they displace went.
  const std::pair<const char*, std::int32_t> want[] = {
      {cmd::kStartOrContinue, F(5)},      {cmd::kStopDebugging, S | F(5)},
      {cmd::kResetAndRun, C | S | F(5)},  {cmd::kToggleBreakPoint, F(9)},
      {cmd::kStepOver, F(10)},            {cmd::kStep, F(11)},
      {cmd::kGotoReturn, S | F(11)},      {cmd::kGotoCursor, C | F(10)},
      {cmd::kStop, F(6)},                 {cmd::kRun, C | F(5)},
      {cmd::kStartDebugging, S | F(2)},   {cmd::kReset, C | S | F(2)},
      {cmd::kSkipToCursor, C | S | F(10)}, {cmd::kCodeBreakpointRun, C | F(6)},
      {cmd::kTimerRun, C | F(11)},        {cmd::kContinueStep, C | F(7)},
      {cmd::kFindNext, F(3)},             {cmd::kMake, F(12)},
      {cmd::kSaveFile, C | 'S'},
  };
  for (const auto& [id, k] : want) EXPECT_EQ(KeyIn(*FindCommand(id), kSchemeVsCode), k) << id;

  std::map<std::int32_t, std::string> keys;
  int keyed = 0, keyedToday = 0;
  for (const CommandEntry& c : Commands()) {
    const std::int32_t k = KeyIn(c, kSchemeVsCode);
    keyedToday += c.key != 0;
    // The Tarvik scheme is the table's own keys.
    EXPECT_EQ(KeyIn(c, kSchemeTarvik), c.key) << c.id;
    // A command keyed today keeps a key.
    if (c.key) {
      EXPECT_NE(k, 0) << c.id << " lost its key";
    }
    if (!k) continue;
    ++keyed;
    EXPECT_NE(c.menu, nullptr) << c.id << ": a key without an item";
    const auto [it, fresh] = keys.emplace(k, c.id);
    EXPECT_TRUE(fresh) << c.id << " and " << it->second << " share a key";
  }
  // Start or Continue and Toggle Break Point are the scheme's additions.
  EXPECT_EQ(keyed, keyedToday + 2);
}

TEST(CommandTable, StartOrContinueChoosesByTheSession) {
  const struct {
    bool session, breakPoint;
    const char* runs;
  } cases[] = {
      {false, false, cmd::kStartDebugging},
      {false, true, cmd::kStartDebugging},
      {true, true, cmd::kCodeBreakpointRun},
      {true, false, cmd::kRun},
  };
  for (const auto& c : cases)
    EXPECT_STREQ(StartOrContinueChoice(c.session, c.breakPoint), c.runs)
        << "session " << c.session << " break point " << c.breakPoint;
  // The state enables the command it chooses, not the item itself.
  const CommandEntry* e = FindCommand(cmd::kStartOrContinue);
  ASSERT_NE(e, nullptr);
  ASSERT_TRUE(e->run);
  for (int state = 0; state <= WaitingForBreak; ++state)
    EXPECT_EQ(StateSetting(*e, static_cast<std::uint8_t>(state), kModelBelo), -1) << state;
}

}  // namespace
}  // namespace tarvik
