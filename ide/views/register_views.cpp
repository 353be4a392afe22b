/*
 * Models for the working, system and control register windows and for the stack window. A register
 * model builds its rows from the device group chosen by its kind. Each Refresh then reads the
 * whole group through RegisterAccess and compares every entry with its row to drive a three-step
 * change mark. The stack model reads the stack again only when the stack pointer moved, and it
 * keeps its rows as pairs of entries, top first. Double-click edits go through an input prompt, a
 * hex-byte parser and WriteRegisterChecked, are refused while the link has a command active, and
 * hold an ActiveScope while they exchange.
 */
#include "ide/views/register_views.h"

#include <cctype>
#include <cstdio>
#include <optional>
#include <utility>

#include "ide/link/registers/register_access.h"
#include "ide/session/debug_state.h"
#include "ide/session/startup.h"
#include "ide/views/view_common.h"
#include "ide/prompts/notices.h"

namespace tarvik {

namespace {

// A longer name typed in editName is cut to this many characters.
constexpr std::size_t kDisplayNameMax = 30;

// A typed register value: one or two hexadecimal digits (blanks around them
// are ignored). Anything else is refused rather than written as a guess.
std::optional<std::uint8_t> ParseHexByte(const std::string& text) {
  // Blanks are trimmed from both ends first: " a " gives 0x0A, while "1FF" (three digits), "" and
  // all-blank text are refused.
  std::size_t b = 0, e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  if (e == b || e - b > 2) return std::nullopt;
  unsigned v = 0;
  for (std::size_t i = b; i < e; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isxdigit(c)) return std::nullopt;
    // Lower-case digits are upper-cased, so 'f' gives 'F' - 'A' + 10 = 15; at most two digits keep
    // v at 255 or below, so the cast loses nothing.
    v = v * 16 + (std::isdigit(c) ? c - '0' : std::toupper(c) - 'A' + 10);
  }
  return static_cast<std::uint8_t>(v);
}

void RefuseValue(ViewContext& ctx, const std::string& text) {
  ctx.prompts.message(ctx.applicationTitle(),
                      "\"" + text + "\" is not a hexadecimal byte value (00 to FF).",
                      PromptIcon::Warning);
}

std::string AccessType(const RegisterEntry& e) {
  // A register with neither page shows "W", because the read page is checked first.
  if (e.readPage == 0) return "W";
  if (e.writePage == 0) return "R";
  return "R/W";
}

}  // namespace

// With widths {60, 40}, x = 57 gives 59 < 60 and column 0, while x = 58 gives 60 and falls into
// column 1. The last two pixels of a column count toward the next one.
int RegisterColumnAt(const std::vector<int>& widths, int x) {
  int sum = 0;
  for (std::size_t i = 0; i < widths.size(); ++i) {
    sum += widths[i];
    if (x + 2 < sum) return static_cast<int>(i);
  }
  return -1;
}

// ---------------------------------------------------------------- registers

RegisterViewModel::RegisterViewModel(ViewContext& ctx, ViewKind kind) : ctx_(ctx), kind_(kind) {}

std::string RegisterViewModel::caption() const {
  switch (kind_) {
    case ViewKind::System: return "System registers";
    case ViewKind::Control: return "Control registers";
    default: return "Working registers";
  }
}

std::string RegisterViewModel::listName() const {
  switch (kind_) {
    case ViewKind::System: return "lvSystem";
    case ViewKind::Control: return "lvControl";
    default: return "lvWorking";
  }
}

std::string RegisterViewModel::groupTitle() const {
  switch (kind_) {
    case ViewKind::System: return "System";
    case ViewKind::Control: return "Control";
    default: return "working";
  }
}

std::vector<RegisterColumn> RegisterViewModel::columns() const {
  if (kind_ == ViewKind::Working) return {{"Name", 40}, {"Data", 40}};
  return {{"Name", 60}, {"Addr", 40}, {"Data", 40}, {"Type", 40}};
}

int RegisterViewModel::group() const {
  if (!ctx_.device) return -1;
  switch (kind_) {
    case ViewKind::System: return ctx_.device->systemGroup;
    case ViewKind::Control: return ctx_.device->controlGroup;
    default: return ctx_.device->workingGroup;
  }
}

void RegisterViewModel::fillNames() {
  rows_.clear();
  const int g = group();
  // group() is -1 without a device, so this check also guards the dereference below.
  if (g < 0 || g >= static_cast<int>(ctx_.device->groups.size())) return;
  const RegisterGroup& grp = ctx_.device->groups[g];
  // Every register of the group gets a row and a change mark, however many
  // the device describes.
  for (std::size_t i = 0; i < grp.entries.size(); ++i) {
    const RegisterEntry& e = grp.entries[i];
    RegisterRow r;
    r.entry = static_cast<int>(i);
    r.name = e.alias.empty() ? e.name : e.alias;
    if (kind_ != ViewKind::Working) {
      // Only the address's low byte is shown.
      r.address = HexDigits(e.address & 0xFF, 2);
      r.type = AccessType(e);
    }
    // A readable register the emulator never answered for has no value yet:
    // its first reading is not a change.
    r.value = (e.readPage != 0 && e.value == "xx") ? std::string() : e.value;
    rows_.push_back(std::move(r));
  }
}

void RegisterViewModel::Opened() { fillNames(); }

void RegisterViewModel::Clear() { rows_.clear(); }

bool RegisterViewModel::Refresh(std::uint32_t, int) {
  // A window that was never opened or was cleared reads nothing.
  if (rows_.empty()) return true;
  const int g = group();
  if (g < 0 || !ctx_.device) return false;
  RegisterAccess access(ctx_.link, *ctx_.device, ctx_.family, NotifyThrough(ctx_.prompts));
  if (!access.ReadGroup(g)) {
    ctx_.prompts.message(ctx_.applicationTitle(),
                         ctx_.device->groups[g].name + " register read error...", PromptIcon::Error);
    return false;
  }
  for (RegisterRow& r : rows_) {
    const RegisterEntry* e = ctx_.device->Entry(g, r.entry);
    if (!e) continue;
    // Write-only registers always show "xx" and never get a mark.
    if (e->readPage == 0) {
      r.value = "xx";
      continue;
    }
    // The mark cycles through three steps: a differing value sets 1 (red), the next unchanged
    // refresh sets 2, and the one after sets 0. A new change at any step sets 1 again. An empty
    // row value is a first reading and gets no mark.
    if (e->value != r.value) {
      if (!r.value.empty()) r.change = 1;
      r.value = e->value;
    } else if (r.change != 0) {
      r.change = static_cast<std::uint8_t>((r.change + 1) % 3);
    }
  }
  return true;
}

// Since the rows then equal the entries, the next Refresh finds no difference for them and sets no
// new mark.
void RegisterViewModel::ShowEntryValues() {
  const int g = group();
  if (g < 0 || !ctx_.device) return;
  for (RegisterRow& r : rows_)
    if (const RegisterEntry* e = ctx_.device->Entry(g, r.entry)) r.value = e->value;
}

bool RegisterViewModel::Edit(int row, int column) {
  // commandActive is tested before the ActiveScope is taken, so an edit never starts during
  // another exchange.
  if (!ctx_.session.debugActive || ctx_.session.viewsLocked) return false;
  const int g = group();
  if (g < 0 || !ctx_.device || row < 0 || row >= static_cast<int>(rows_.size())) return false;
  if (!ctx_.device->Entry(g, rows_[row].entry)) return false;
  if (ctx_.link.commandActive()) return false;
  ActiveScope scope(ctx_.link);
  const std::vector<RegisterColumn> cols = columns();
  if (column < 0 || column >= static_cast<int>(cols.size())) return false;
  // Columns are matched by caption: "Name" and "Data" can be edited in both layouts, while "Addr"
  // and "Type" never can.
  if (cols[column].caption == "Name") return editName(rows_[row]);
  if (cols[column].caption == "Data") return editValue(rows_[row]);
  return false;
}

bool RegisterViewModel::editName(RegisterRow& row) {
  auto answer = ctx_.prompts.input("Change " + groupTitle() + " register name", "New name", row.name);
  // An empty answer would leave a row without a caption; it keeps the old name.
  if (!answer || answer->empty()) return false;
  std::string name = answer->substr(0, kDisplayNameMax);
  row.name = name;
  // The alias is stored on the entry, so fillNames shows the new name when the window is filled
  // again.
  ctx_.device->Entry(group(), row.entry)->alias = name;
  return true;
}

bool RegisterViewModel::editValue(RegisterRow& row) {
  auto answer = ctx_.prompts.input("Change " + groupTitle() + " register value(Hex value)",
                                   "New value(" + row.name + ")", row.value);
  // The session is checked again once the answer is in, before anything is written.
  if (!answer || answer->empty() || !ctx_.session.debugActive) return false;
  auto value = ParseHexByte(*answer);
  if (!value) {
    RefuseValue(ctx_, *answer);
    return false;
  }
  RegisterAccess access(ctx_.link, *ctx_.device, ctx_.family, NotifyThrough(ctx_.prompts));
  const bool ok = access.WriteRegisterChecked(group(), row.entry, *value);
  // The row takes the entry's value whether or not the write succeeded, so it matches what the
  // entry holds.
  row.value = ctx_.device->Entry(group(), row.entry)->value;
  return ok;
}

// ---------------------------------------------------------------- stack

StackViewModel::StackViewModel(ViewContext& ctx) : ctx_(ctx) {}

bool StackViewModel::hasStack() const { return ViewGroupsOf(ctx_.device).stack; }

std::vector<RegisterColumn> StackViewModel::columns() const {
  RegisterColumn h{"H", 26, true}, l{"L", 26, true};
  if (swap_) std::swap(h, l);
  return {{"Addr", 40}, h, l};
}

void StackViewModel::Opened() {
  rows_.clear();
  // lastSp_ goes back to its initial value, so the rows are rebuilt at the next Refresh whose
  // pointer differs from it.
  lastSp_ = 0;
}

void StackViewModel::Clear() {
  rows_.clear();
  lastSp_ = 0;
}

bool StackViewModel::Refresh(std::uint32_t, int) {
  // A device without a stack group has nothing to read, and this counts as success.
  if (!ctx_.device || ctx_.device->stackGroup < 0) return true;
  RegisterAccess access(ctx_.link, *ctx_.device, ctx_.family, NotifyThrough(ctx_.prompts));
  auto sp = access.ReadStackPointer();
  if (!sp) return false;
  if (sp->value == lastSp_) return true;
  if (!access.ReadStack(*sp)) return false;
  // Remembered only once the stack was read: a failed read is tried again at
  // the next stop instead of leaving the old contents for good.
  lastSp_ = sp->value;
  wide_ = sp->wide;
  rebuild();
  return true;
}

void StackViewModel::rebuild() {
  rows_.clear();
  const auto& entries = ctx_.device->groups[ctx_.device->stackGroup].entries;
  // Entries pair up as 0 and 1, 2 and 3, and so on; with an odd count, the last pair's odd cell
  // shows "xx". The address is the even entry's: four digits for a wide pointer, otherwise its low
  // byte in two.
  for (std::size_t i = 0; i < entries.size(); i += 2) {
    StackRow r;
    r.first = static_cast<int>(i);
    r.address = HexDigits(wide_ ? entries[i].address : (entries[i].address & 0xFF), wide_ ? 4 : 2);
    const std::string even = entries[i].value;
    const std::string odd = i + 1 < entries.size() ? entries[i + 1].value : "xx";
    // Without swap, "H" shows the odd entry and "L" the even one.
    r.high = swap_ ? even : odd;
    r.low = swap_ ? odd : even;
    rows_.insert(rows_.begin(), std::move(r));  // the top of the stack comes first
  }
}

bool StackViewModel::ToggleByteSwap() {
  if (ctx_.session.viewsLocked || !ctx_.device || ctx_.device->stackGroup < 0 ||
      ctx_.device->groups[ctx_.device->stackGroup].entries.empty())
    return false;
  swap_ = !swap_;
  // Swapping only exchanges the cells already shown; nothing is read.
  for (StackRow& r : rows_) std::swap(r.high, r.low);
  return true;
}

int StackViewModel::EntryOfCell(int row, int column) const {
  if (row < 0 || row >= static_cast<int>(rows_.size()) || (column != 1 && column != 2)) return -1;
  // Column 1 shows the odd entry of the pair, column 2 the even one; byte
  // swap exchanges them.
  const bool odd = (column == 1) != swap_;
  // For example, a row with first = 4, column 1 and no swap gives entry 5. An odd cell past the
  // group's end gives -1.
  const int entry = rows_[row].first + (odd ? 1 : 0);
  if (!ctx_.device || ctx_.device->stackGroup < 0) return -1;
  if (entry >= static_cast<int>(ctx_.device->groups[ctx_.device->stackGroup].entries.size())) return -1;
  return entry;
}

bool StackViewModel::Edit(int row, int column) {
  // Stack edits need a halted target, which is stricter than the debugActive test on register
  // edits.
  if (ctx_.session.debugState() != DebugState::Halted || ctx_.session.viewsLocked) return false;
  if (ctx_.link.commandActive()) return false;
  const int entry = EntryOfCell(row, column);
  if (entry < 0) return false;
  std::string& cell = column == 1 ? rows_[row].high : rows_[row].low;
  // A cell that shows "xx" was never read and is not offered for editing.
  if (cell == "xx") return false;
  const int g = ctx_.device->stackGroup;
  ActiveScope scope(ctx_.link);
  const RegisterEntry& e = ctx_.device->groups[g].entries[entry];
  auto answer = ctx_.prompts.input("Change Stack value(Hexadecimal)",
                                   "New value(Addr:" + HexDigits(e.address, 4) + ")", cell);
  if (!answer || answer->empty()) return false;
  auto value = ParseHexByte(*answer);
  if (!value) {
    RefuseValue(ctx_, *answer);
    return false;
  }
  RegisterAccess access(ctx_.link, *ctx_.device, ctx_.family, NotifyThrough(ctx_.prompts));
  if (!access.WriteRegisterChecked(g, entry, *value)) return false;
  // Only the written entry is read back, so the cell shows what the target now holds.
  if (!access.ReadGroupValues(g, entry, 1)) {
    ctx_.prompts.message(ctx_.applicationTitle(), "Stack read error...", PromptIcon::Error);
    return false;
  }
  cell = ctx_.device->groups[g].entries[entry].value;
  return true;
}

}  // namespace tarvik
