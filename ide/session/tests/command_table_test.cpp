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

}  // namespace
}  // namespace tarvik
