/*
 * Defines the 27 configurable commands with their built-in keys, the keys the hot-key page offers,
 * portable key text, and ShortcutTable, which takes a key away from every other entry when it is
 * assigned. The constructor fills the table's first 27 entries with the configurable commands in
 * stored order, and addFixed appends other actions after them. load, configurableValues,
 * builtInValues and applyScheme rely on those first 27 indexes. The keys for each scheme come from
 * the command table through FindCommand and KeyIn.
 */
#include "ide/control/shortcuts.h"

#include <utility>

namespace tarvik {

namespace {
// Short names for the modifier bits, OR-ed with key codes to build the candidate list.
constexpr std::int32_t S = kShortcutShift, C = kShortcutCtrl, A = kShortcutAlt;
using vk::F;
}  // namespace

const std::array<ShortcutCommand, kConfigurableShortcuts> kShortcutCommands = [] {
  // The hot-key page's names; the keys are the command table's defaults.
  const std::pair<const char*, const char*> order[kConfigurableShortcuts] = {
      {"Open project", cmd::kOpenProject},
      {"View project", cmd::kViewProject},
      {"Build All", cmd::kBuildAll},
      {"Make", cmd::kMake},
      {"Current line", cmd::kCurrentLine},
      {"B.T.S. flag view", cmd::kFlagViewForward},
      {"Start debugging", cmd::kStartDebugging},
      {"Download", cmd::kDownload},
      {"Stop debugging", cmd::kStopDebugging},
      {"Reset", cmd::kReset},
      {"Reset and run", cmd::kResetAndRun},
      {"Run", cmd::kRun},
      {"Stop", cmd::kStop},
      {"Single Step", cmd::kStep},
      {"Continue single step", cmd::kContinueStep},
      {"Step over", cmd::kStepOver},
      {"Go to cursor", cmd::kGotoCursor},
      {"Skip to cursor", cmd::kSkipToCursor},
      {"Go to Return", cmd::kGotoReturn},
      {"Code BreakPoint Run", cmd::kCodeBreakpointRun},
      {"Continue Code BP Run", cmd::kContinueCodeBPRun},
      {"Data Breakpoint Run", cmd::kDataBreakpointRun},
      // "Trace" is the run-history item, not the trace command.
      {"Trace", cmd::kRunHistory},
      {"Timer Run", cmd::kTimerRun},
      {"Go to Label", cmd::kGotoLabel},
      {"Go to Addr", cmd::kGotoAddress},
      {"Skip to Addr", cmd::kSkipToAddress},
  };
  std::array<ShortcutCommand, kConfigurableShortcuts> a{};
  for (std::size_t i = 0; i < a.size(); ++i) {
    const CommandEntry* e = FindCommand(order[i].second);
    // A command that FindCommand does not know starts with no key (0).
    a[i] = {order[i].first, order[i].second, e ? e->key : 0};
  }
  return a;
}();

const std::vector<std::int32_t>& HotkeyCandidates() {
  // Built once, on the first call. The list holds 0 for "None", then 16 Ctrl+letter keys, 25
  // Ctrl+Alt+letter keys (A to Y), 11 plain F keys (F3 is left out), 12 each of Ctrl+F, Shift+F
  // and Ctrl+Shift+F, and 6 Insert, Delete and Backspace combinations. That is 94 keys after
  // "None".
  static const std::vector<std::int32_t> list = [] {
    std::vector<std::int32_t> v{0};
    for (char c : std::string("ABDEGHIJKLMQTUWY")) v.push_back(C | c);
    for (char c = 'A'; c <= 'Y'; ++c) v.push_back(C | A | c);
    for (int n = 1; n <= 12; ++n)
      if (n != 3) v.push_back(F(n));
    for (int n = 1; n <= 12; ++n) v.push_back(C | F(n));
    for (int n = 1; n <= 12; ++n) v.push_back(S | F(n));
    for (int n = 1; n <= 12; ++n) v.push_back(C | S | F(n));
    for (std::int32_t k : {vk::Insert, S | vk::Insert, C | vk::Insert, S | vk::Delete,
                           A | vk::Back, S | A | vk::Back})
      v.push_back(k);
    return v;
  }();
  return list;
}

std::string ShortcutText(std::int32_t encoded) {
  std::int32_t key = encoded & 0xFFFF;
  // Modifier bits with no key code still give "", so no text is ever only a modifier prefix.
  if (encoded == 0 || key == 0) return {};
  std::string t;
  // Modifiers always come out in the order Ctrl, Alt, Shift. For example, Ctrl and Shift with
  // vk::F1 + 8 give "Ctrl+Shift+F9".
  if (encoded & kShortcutCtrl) t += "Ctrl+";
  if (encoded & kShortcutAlt) t += "Alt+";
  if (encoded & kShortcutShift) t += "Shift+";
  if ((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9')) {
    t += static_cast<char>(key);
  } else if (key >= vk::F1 && key < vk::F1 + 24) {
    t += 'F';
    t += std::to_string(key - vk::F1 + 1);
  } else {
    switch (key) {
      case vk::Back: t += "Backspace"; break;
      case vk::Tab: t += "Tab"; break;
      case vk::Return: t += "Enter"; break;
      case vk::Escape: t += "Esc"; break;
      case vk::Space: t += "Space"; break;
      case vk::Prior: t += "PgUp"; break;
      case vk::Next: t += "PgDown"; break;
      case vk::End: t += "End"; break;
      case vk::Home: t += "Home"; break;
      case vk::Left: t += "Left"; break;
      case vk::Up: t += "Up"; break;
      case vk::Right: t += "Right"; break;
      case vk::Down: t += "Down"; break;
      case vk::Insert: t += "Ins"; break;
      case vk::Delete: t += "Del"; break;
      // A code with no name is written in decimal, for example "Key186" for 0xBA.
      default: t += "Key" + std::to_string(key); break;
    }
  }
  return t;
}

std::string ShortcutConflictText(const std::string& keyText, const std::string& command) {
  return "Shortcut " + keyText + " was assigned to \"" + command + "\"; that assignment is cleared.";
}

ShortcutTable::ShortcutTable() {
  // Each entry starts with its value equal to its built-in key and is marked configurable, so
  // entry i here is kShortcutCommands[i].
  for (const auto& c : kShortcutCommands)
    entries_.push_back({c.name, c.menuItem, c.builtIn, c.builtIn, true});
}

void ShortcutTable::addFixed(const std::string& name, const std::string& menuItem,
                             std::int32_t value) {
  // A table item takes its key in the scheme the table follows.
  if (scheme_ != kSchemeTarvik)
    if (const CommandEntry* c = FindCommand(menuItem)) value = KeyIn(*c, scheme_);
  // If the menu item is not in the command table, the key given by the caller is kept. Fixed
  // entries are never configurable.
  entries_.push_back({name, menuItem, value, value, false});
}

int ShortcutTable::indexOfMenuItem(const std::string& menuItem) const {
  // Returns the first matching entry, or -1 when no entry has that menu item.
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].menuItem == menuItem) return static_cast<int>(i);
  return -1;
}

std::optional<int> ShortcutTable::assign(int i, std::int32_t value) {
  std::optional<int> cleared;
  // Assigning 0 clears no other entry, so any number of entries can have no key.
  if (value != 0) {
    for (size_t j = 0; j < entries_.size(); ++j) {
      // Every other entry that holds the key is cleared, but only the index of the last one
      // cleared is returned.
      if (static_cast<int>(j) == i || entries_[j].value != value) continue;
      entries_[j].value = 0;
      cleared = static_cast<int>(j);
    }
  }
  entries_.at(static_cast<size_t>(i)).value = value;
  return cleared;
}

std::array<std::int32_t, kConfigurableShortcuts> SchemeShortcuts(int scheme) {
  std::array<std::int32_t, kConfigurableShortcuts> a{};
  for (std::size_t i = 0; i < a.size(); ++i) {
    const CommandEntry* e = FindCommand(kShortcutCommands[i].menuItem);
    // A menu item that the command table lacks gets 0 in every scheme.
    a[i] = e ? KeyIn(*e, scheme) : 0;
  }
  return a;
}

std::vector<KeyRow> KeyRows(const ShortcutTable& table) {
  std::vector<KeyRow> rows;
  for (const auto& e : table.entries()) rows.push_back({e.name, ShortcutText(e.value)});
  return rows;
}

bool ShortcutTable::applyScheme(int scheme) {
  if (scheme == scheme_) return false;
  scheme_ = scheme;
  const auto keys = SchemeShortcuts(scheme);
  // Both the current and the built-in keys of the 27 are overwritten, so the user's assignments
  // are discarded and resetDefaults then returns to the scheme's keys.
  for (std::size_t i = 0; i < keys.size(); ++i) entries_[i].value = entries_[i].builtIn = keys[i];
  for (auto& e : entries_) {
    if (e.configurable) continue;
    // A fixed entry whose menu item is not in the command table keeps its key.
    if (const CommandEntry* c = FindCommand(e.menuItem)) e.value = e.builtIn = KeyIn(*c, scheme);
  }
  return true;
}

void ShortcutTable::resetDefaults() {
  // Keys are copied back without any check for collisions.
  for (auto& e : entries_) e.value = e.builtIn;
}

std::vector<int> ShortcutTable::load(
    const std::array<std::int32_t, kConfigurableShortcuts>& values) {
  std::vector<int> cleared;
  // Fixed keys first: a stored key that collides with one of them is taken
  // away from the fixed action, as when the user assigned it.
  for (int i = 0; i < kConfigurableShortcuts; ++i) entries_[static_cast<size_t>(i)].value = 0;
  for (int i = 0; i < kConfigurableShortcuts; ++i) {
    std::int32_t v = values[static_cast<size_t>(i)];
    bool taken = false;
    // Only lower indexes count. If values[3] and values[7] are both Ctrl+F9, entry 3 keeps the
    // key, entry 7 stays at 0, and the result is {7}.
    for (int j = 0; j < i && v != 0; ++j)
      if (entries_[static_cast<size_t>(j)].value == v) taken = true;
    if (taken) {
      cleared.push_back(i);
      continue;
    }
    // assign takes the key away from any fixed entry that holds it. That entry is not reported in
    // the returned list.
    assign(i, v);
  }
  return cleared;
}

std::array<std::int32_t, kConfigurableShortcuts> ShortcutTable::configurableValues() const {
  std::array<std::int32_t, kConfigurableShortcuts> a{};
  // The current keys of the 27 in stored order, which is the form load accepts.
  for (int i = 0; i < kConfigurableShortcuts; ++i) a[static_cast<size_t>(i)] = entries_[static_cast<size_t>(i)].value;
  return a;
}

std::array<std::int32_t, kConfigurableShortcuts> ShortcutTable::builtInValues() const {
  std::array<std::int32_t, kConfigurableShortcuts> a{};
  for (int i = 0; i < kConfigurableShortcuts; ++i) a[static_cast<size_t>(i)] = entries_[static_cast<size_t>(i)].builtIn;
  return a;
}

}  // namespace tarvik
