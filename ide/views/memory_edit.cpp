// The memory view's edits: a cell or a bit field double-clicked, and "Fill block".
#include "ide/views/memory_view.h"

#include <algorithm>

#include "ide/link/registers/register_access.h"
#include "ide/session/startup.h"
#include "ide/views/memory_view_shared.h"
#include "ide/prompts/notices.h"

namespace tarvik {

using namespace memory_view_detail;

namespace {

// Register groups other than bit fields also reach this, so they get the external-memory title.
const char* EditTitle(SpaceKind kind) {
  switch (kind) {
    case SpaceKind::Program: return "Program memory value(Hexadecimal)";
    case SpaceKind::Flash: return "Flash memory value(Hexadecimal)";
    case SpaceKind::DataEeprom:
    case SpaceKind::ExtendedRam: return "Data memory(EEPROM) value(Hexadecimal)";
    case SpaceKind::Hidden: return "Hidden memory value(Hexadecimal)";
    default: return "External memory value(Hexadecimal)";
  }
}

// The digits of a new cell value: one digit gets a leading 0, an odd count of
// more than one loses its last digit, and each pair is one byte.
std::optional<Bytes> ParseCellInput(const std::string& text) {
  // For example, "A" becomes "0A" and gives the byte 0x0A, and "123" becomes "12" and gives 0x12.
  // A blank entry gives no bytes, which EditCell treats as nothing to write. Any pair that is not
  // hex rejects the whole input.
  std::string t = TrimBlanks(text);
  if (t.size() == 1) t = "0" + t;
  if (t.size() % 2) t.pop_back();
  Bytes out;
  for (std::size_t i = 0; i < t.size(); i += 2) {
    auto v = ParseHex(std::string_view(t).substr(i, 2), 2);
    if (!v) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(*v));
  }
  return out;
}

}  // namespace

// Writes the texts into consecutive cells from (row, cell), moving to cell 0 of the next row after
// the last cell. Texts past the last row are dropped. `raw` keeps the text as read, and `cells`
// shows it nibble-swapped while that option is checked. The row's ASCII column is rebuilt from
// every raw cell after each write.
void MemoryView::showBytes(int row, int cell, const std::vector<std::string>& texts) {
  std::size_t r = static_cast<std::size_t>(row), c = static_cast<std::size_t>(cell);
  for (const std::string& t : texts) {
    if (c >= kCells) {
      c = 0;
      ++r;
    }
    if (r >= rows_.size()) break;
    MemoryRow& mr = rows_[r];
    mr.raw[c] = t;
    mr.cells[c] = nibbleChecked_ ? SwapNibbles(t) : t;
    std::string chars;
    for (const auto& v : mr.raw) chars += AsciiOfText(v);
    mr.ascii = AsciiColumn(chars);
    ++c;
  }
}

// Bit fields are one row over one register. With 8 entries, cell 0 is entry 7 and is passed on as
// field 8 (entry + 1).
bool MemoryView::editBitField(int cell) {
  RegisterGroup* g = group();
  if (!g || cell < 0 || cell >= static_cast<int>(g->entries.size()) || rows_.empty()) return false;
  // The fields are shown in reverse order of the group's entries.
  const int entry = static_cast<int>(g->entries.size()) - 1 - cell;
  auto input = ctx_.prompts.input(RegisterAccess::FieldDialogTitle(*g), "New value",
                                  rows_.front().cells[static_cast<std::size_t>(cell)]);
  if (!input) return false;
  ActiveScope scope(ctx_.link);
  selectPage();
  RegisterAccess access(ctx_.link, *ctx_.device, ctx_.family, NotifyThrough(ctx_.prompts));
  if (!access.EditRegisterField(space_.group, entry + 1, TrimBlanks(*input))) return false;
  // Every field belongs to the one register: all show its new value.
  const std::string value = g->entries[static_cast<std::size_t>(entry)].value;
  for (RegisterEntry& f : g->entries) f.value = value;
  auto v = ParseHex(value, 2);
  // Keep the old row's red flags so that rebuilding the row from the new value does not lose them.
  const std::vector<bool> red = rows_.front().red;
  rows_.front() = bitFieldRow(v ? static_cast<int>(*v) : -1);
  rows_.front().red = red;
  return true;
}

// Refusals are checked in this order: views locked, a row or cell out of range, a memory that
// needs a debug session when none runs (the first memory is selected instead), then a command in
// progress. The cell's address is the row's address plus cell × stride: row 0x0100, stride 2, cell
// 3 gives 0x0106.
bool MemoryView::EditCell(int row, int cell) {
  beginExchanges();
  if (ctx_.session.viewsLocked) return false;
  if (row < 0 || row >= static_cast<int>(rows_.size()) || cell < 0 ||
      cell >= static_cast<int>(rows_[static_cast<std::size_t>(row)].cells.size()))
    return false;
  if (space_.needsSession() && !ctx_.session.debugActive) {
    selectFirst();
    return false;
  }
  if (ctx_.link.commandActive()) return false;
  if (space_.kind == SpaceKind::BitField) return editBitField(cell);
  const MemoryRow& shown = rows_[static_cast<std::size_t>(row)];
  const std::uint32_t address = shown.address + static_cast<std::uint32_t>(cell * space_.stride);
  ActiveScope scope(ctx_.link);
  auto answer = ctx_.prompts.input(EditTitle(space_.kind),
                                   "New value(Addr:" + HexAddress(address, ctx_.wide()) + ")",
                                   shown.cells[static_cast<std::size_t>(cell)]);
  if (!answer) return false;
  auto bytes = ParseCellInput(*answer);
  if (!bytes) {
    ctx_.prompts.message("Warning", "Invalid hex data...", PromptIcon::Warning);
    return false;
  }
  if (bytes->empty()) return false;
  EmulatorLink& link = ctx_.link;
  // Reads the written bytes back and shows them from the edited cell on, so they may spill into
  // the next row. A read whose status fails shows nothing. The edit counts as done only when all n
  // bytes came back.
  auto readBack = [&](std::uint8_t code, std::size_t n) {
    const Result<Bytes> read = link.ReadMemory(address, code, n);
    const Bytes back = track(read.status()) ? *read : Bytes{};
    std::vector<std::string> texts;
    for (std::uint8_t b : back) texts.push_back(HexByte(b));
    showBytes(row, cell, texts);
    return back.size() == n;
  };
  switch (space_.kind) {
    case SpaceKind::Program: {
      // Program memory differs from the image now: the next session downloads again.
      ctx_.session.programMemoryEdited = true;
      if (!link.WriteMemory(*bytes, address, wire::kSpaceProgram)) return false;
      return readBack(wire::kSpaceProgram, bytes->size());
    }
    case SpaceKind::External:
    case SpaceKind::Flash:
      if (!link.WriteExternal(*bytes, address)) return false;
      return readBack(wire::kSpaceWindow, bytes->size());
    case SpaceKind::DataEeprom:
    case SpaceKind::ExtendedRam: {
      // A start past the memory's end is refused. A longer input is cut at the end: with last
      // 0x3FF, four bytes at 0x3FE keep only two.
      if (address > space_.last) return false;
      if (bytes->size() > space_.last + 1 - address) bytes->resize(space_.last + 1 - address);
      if (!link.WriteEepromBlock(*bytes, address)) return false;
      return readBack(wire::kSpaceWindow, bytes->size());
    }
    case SpaceKind::Hidden:
      // Bank code 0 means no bank has been set, so nothing is written.
      if (bankCode_ == 0) return false;
      if (!link.WriteMemory(*bytes, address, bankCode_)) return false;
      return readBack(bankCode_, bytes->size());
    case SpaceKind::Nibble:
    case SpaceKind::Byte: {
      RegisterGroup* g = group();
      if (!g) return false;
      RegisterAccess access(link, *ctx_.device, ctx_.family, NotifyThrough(ctx_.prompts));
      std::vector<std::string> texts;
      bool ok = true;
      // Each byte goes to the register entry at address + i × stride. The loop stops at the first
      // address with no entry or at the first failed write. The cells then show the values the
      // written entries now hold. The result is true only if every attempted write worked and at
      // least one was made.
      for (std::size_t i = 0; i < bytes->size(); ++i) {
        const int e = EntryAt(*g, address + static_cast<std::uint32_t>(i) * static_cast<std::uint32_t>(space_.stride));
        if (e < 0) break;
        selectPage();
        if (!access.WriteRegisterChecked(space_.group, e, (*bytes)[i])) {
          ok = false;
          break;
        }
        texts.push_back(g->entries[static_cast<std::size_t>(e)].value);
      }
      showBytes(row, cell, texts);
      return ok && !texts.empty();
    }
    default: return false;
  }
}
// Returns the reason filling is refused, or an empty string. Because the session check comes
// first, a bit-field register with no debug session gets the session message rather than the
// bit-field one.
std::string MemoryView::FillRefusal() const {
  if (space_.kind == SpaceKind::None) return "Choose a memory to fill first.";
  if (ctx_.link.commandActive() || ctx_.session.viewsLocked)
    return "The memory cannot be changed while a command runs.";
  const bool free = space_.kind == SpaceKind::Program || space_.kind == SpaceKind::External ||
                    space_.kind == SpaceKind::Hidden;
  if (!free && !ctx_.session.debugActive) return spaceText_ + " can be filled only during a debug session.";
  if (space_.kind == SpaceKind::BitField) return "A bit-field register cannot be filled.";
  if (space_.kind == SpaceKind::Hidden && bankCode_ == 0)
    return "Set the hidden memory's bank first (Alt+M).";
  return {};
}
// Shows the refusal as a warning. True when there is none.
bool MemoryView::MayFill() {
  const std::string why = FillRefusal();
  if (!why.empty()) ctx_.prompts.message(ctx_.applicationTitle(), why, PromptIcon::Warning);
  return why.empty();
}
// Start and end are up to 4 hex digits, with end not before start, and the value is up to 2
// digits. For data EEPROM and extended RAM the start must also lie within the memory.
MemoryView::Outcome MemoryView::Fill(const std::string& startText, const std::string& endText,
                                     const std::string& valueText) {
  if (!MayFill()) return Outcome::Refused;
  auto invalidAddress = [&] { ctx_.prompts.message("Warning", "Invalid address...", PromptIcon::Warning); };
  auto start = ParseHex(TrimBlanks(startText), 4);
  if (!start) return invalidAddress(), Outcome::BadStart;
  auto end = ParseHex(TrimBlanks(endText), 4);
  if (!end || *end < *start) return invalidAddress(), Outcome::BadEnd;
  auto value = ParseHex(TrimBlanks(valueText), 2);
  if (!value) {
    ctx_.prompts.message("Warning", "Invalid hex data...", PromptIcon::Warning);
    return Outcome::BadValue;
  }
  if ((space_.kind == SpaceKind::DataEeprom || space_.kind == SpaceKind::ExtendedRam) &&
      (*start < space_.first || *start > space_.last))
    return invalidAddress(), Outcome::BadStart;

  // The busy state brackets the exchanges. On failure it is switched off before the error message.
  busy("Fill block...", true);
  ActiveScope scope(ctx_.link);
  EmulatorLink& link = ctx_.link;
  const std::uint8_t v = static_cast<std::uint8_t>(*value);
  // The count written is to - from + 1. For example, 0x0100 to 0x01FF fills 256 bytes.
  std::uint32_t from = *start, to = std::min<std::uint32_t>(*end, 0xFFFF);
  bool ok = true;
  switch (space_.kind) {
    case SpaceKind::Program:
      ctx_.session.programMemoryEdited = true;
      ok = link.FillMemory(v, from, to - from + 1, wire::kSpaceProgram).ok();
      break;
    case SpaceKind::External: ok = link.FillExternal(Bytes(to - from + 1, v), from).ok(); break;
    case SpaceKind::DataEeprom:
    case SpaceKind::ExtendedRam:
      // Nothing past the end of the memory is written.
      to = std::min(to, space_.last);
      ok = link.FillAlignedBlock(v, from, to - from + 1).ok();
      break;
    case SpaceKind::Hidden: ok = link.FillMemory(v, from, to - from + 1, bankCode_).ok(); break;
    default: {
      // Register groups: the range keeps its low bytes within the group's first page.
      RegisterGroup* g = group();
      if (!g || g->entries.empty()) break;
      // For example, with the group's first address 0x1234, the range 0x0010–0x0020 becomes
      // 0x1210–0x1220. Entries whose writePage is 0, or whose address is outside the range, are
      // skipped. The loop ends at the first failed write.
      const std::uint32_t high = space_.first & 0xFF00;
      from = (from & 0xFF) | high;
      to = (to & 0xFF) | high;
      RegisterAccess access(link, *ctx_.device, ctx_.family, NotifyThrough(ctx_.prompts));
      for (std::size_t i = 0; i < g->entries.size() && ok; ++i) {
        const RegisterEntry& e = g->entries[i];
        if (e.writePage == 0 || e.address < from || e.address > to) continue;
        selectPage();
        ok = access.WriteRegisterChecked(space_.group, static_cast<int>(i), v);
      }
      break;
    }
  }
  // A register group is refreshed even after a failure, so that registers written before it show
  // their new values. A group with no entries writes nothing and still counts as done.
  if (ok || space_.isGroup()) RefreshMemoryView();
  busy("Fill block...", false);
  if (!ok) {
    ctx_.prompts.message(ctx_.applicationTitle(), "Fill block fail...", PromptIcon::Error);
    return Outcome::Failed;
  }
  return Outcome::Done;
}

}  // namespace tarvik
