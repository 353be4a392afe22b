// The configurable shortcuts: the 27 commands, their stored encoding (virtual
// key code in bits 0-15, Shift 0x10000, Ctrl 0x100000, Alt 0x1000000, 0 for
// none), the hot-key candidate list, and the table that keeps keys unique.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ide/session/command_table.h"

namespace tarvik {

inline constexpr std::int32_t kShortcutShift = key::Shift;
inline constexpr std::int32_t kShortcutCtrl = key::Ctrl;
inline constexpr std::int32_t kShortcutAlt = key::Alt;

// Virtual-key codes used by the built-in shortcuts and the candidate list.
namespace vk {
inline constexpr std::int32_t Back = 0x08, Tab = 0x09, Return = 0x0D, Escape = 0x1B, Space = 0x20,
                              Prior = 0x21, Next = 0x22, End = 0x23, Home = 0x24, Left = 0x25,
                              Up = 0x26, Right = 0x27, Down = 0x28, Insert = 0x2D, Delete = 0x2E,
                              F1 = key::F1;
using key::F;
}  // namespace vk

struct ShortcutCommand {
  const char* name;      // as listed in the hot-key page
  const char* menuItem;  // action object name
  std::int32_t builtIn;  // encoded: the command table's default key
};

// In the order of their stored indexes ("MenuItem0" to "MenuItem26").
inline constexpr int kConfigurableShortcuts = 27;
extern const std::array<ShortcutCommand, kConfigurableShortcuts> kShortcutCommands;

// "None" first, then the 94 keys the hot-key page offers, in its order.
const std::vector<std::int32_t>& HotkeyCandidates();

// Portable display text ("Ctrl+Shift+F9", "Alt+Backspace"); "" for 0.
std::string ShortcutText(std::int32_t encoded);

// The 27 keys of a key scheme, in the stored order.
std::array<std::int32_t, kConfigurableShortcuts> SchemeShortcuts(int scheme);

// "Shortcut %s was assigned to \"%s\"; that assignment is cleared."
std::string ShortcutConflictText(const std::string& keyText, const std::string& command);

class ShortcutTable {
 public:
  struct Entry {
    std::string name;
    std::string menuItem;
    std::int32_t value = 0;
    std::int32_t builtIn = 0;
    bool configurable = true;
  };

  // The 27 configurable commands at their built-in keys.
  ShortcutTable();

  // Another action with a fixed key that a configurable one may collide with.
  void addFixed(const std::string& name, const std::string& menuItem, std::int32_t value);

  const std::vector<Entry>& entries() const { return entries_; }
  const Entry& entry(int i) const { return entries_.at(static_cast<size_t>(i)); }
  std::int32_t value(int i) const { return entry(i).value; }
  int indexOfMenuItem(const std::string& menuItem) const;

  // Gives entry i the key; any other entry holding it loses it. Returns the
  // index of the entry that was cleared.
  std::optional<int> assign(int i, std::int32_t value);

  // Copies the built-in keys back into every entry.
  void resetDefaults();

  // Puts the keys of a key scheme (kSchemeTarvik, kSchemeVsCode) in place:
  // the built-in and current keys of the 27 and the fixed keys of the
  // command table's items. False when the table already follows it.
  bool applyScheme(int scheme);
  int scheme() const { return scheme_; }

  // Takes the 27 stored values; where two hold the same key the lower index
  // keeps it. Returns the indexes that were cleared.
  std::vector<int> load(const std::array<std::int32_t, kConfigurableShortcuts>& values);
  std::array<std::int32_t, kConfigurableShortcuts> configurableValues() const;
  std::array<std::int32_t, kConfigurableShortcuts> builtInValues() const;

 private:
  std::vector<Entry> entries_;
  int scheme_ = kSchemeTarvik;
};

// The Hot key page's table: every command of the table with its key text
// ("" for none), the 27 first, then the other keyed items.
struct KeyRow {
  std::string command;
  std::string key;
};
std::vector<KeyRow> KeyRows(const ShortcutTable& table);

}  // namespace tarvik
