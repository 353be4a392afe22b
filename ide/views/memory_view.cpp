/*
 * Keeps the memory window's rows for the chosen space. Named spaces are read with ReadMemory on
 * the emulator link, and register groups through RegisterAccess. Rows are refreshed with changed
 * cells marked, and grown one row at a time at either end. resolve sets spaceText_ and space_,
 * setColumns follows from space_, and BuildMemoryView or RefreshMemoryView fill rows_. A space
 * that needs a debug session falls back to the list's first item, "Program", when none is active.
 * Each row keeps raw, the text as read, and cells, the text as shown, which differ only while
 * nibble swapping is on.
 */
#include "ide/views/memory_view.h"

#include <algorithm>
#include <cctype>

#include "ide/link/registers/register_access.h"
#include "ide/session/startup.h"
#include "ide/views/memory_view_shared.h"
#include "ide/workspace/ini.h"
#include "ide/prompts/notices.h"

namespace tarvik {

using namespace memory_view_detail;

MemoryView::MemoryView(ViewContext& ctx) : ctx_(ctx) {}

// Only these three spaces accept a file download.
bool MemoryView::downloadVisible() const {
  return space_.kind == SpaceKind::External || space_.kind == SpaceKind::DataEeprom ||
         space_.kind == SpaceKind::ExtendedRam;
}

// The index is checked against the device's group count, so a stale index after the device changes
// yields null.
RegisterGroup* MemoryView::group() {
  if (!ctx_.device || space_.group < 0 || space_.group >= static_cast<int>(ctx_.device->groups.size()))
    return nullptr;
  return &ctx_.device->groups[static_cast<std::size_t>(space_.group)];
}

// The const overload shares the non-const lookup by casting away const; it does not modify
// anything.
const RegisterGroup* MemoryView::group() const { return const_cast<MemoryView*>(this)->group(); }

// Other windows choose pages too: the shown page is set again before each access.
void MemoryView::selectPage() {
  if (ctx_.device && space_.page >= 0) ctx_.device->currentPage = static_cast<std::uint8_t>(space_.page);
}

void MemoryView::resolve(const std::string& name) {
  spaceText_ = name;
  space_ = ResolveMemorySpace(name, ctx_.device, ctx_.model(), bankCode_);
}

// The build is deferred to the next Refresh through needsBuild_.
void MemoryView::Opened() {
  spaces_ = MemorySpaceList(ctx_.device);
  rows_.clear();
  addressField_.clear();
  nibbleEnabled_ = nibbleChecked_ = false;
  resolve(spaces_[static_cast<std::size_t>(InitialMemorySpace(ctx_.device))]);
  if (space_.needsSession() && !ctx_.session.debugActive) resolve(spaces_.front());
  setColumns();
  needsBuild_ = true;
}

// Nothing is reset unless the device's space list has changed.
void MemoryView::Reopened() {
  if (spaces_ != MemorySpaceList(ctx_.device)) Opened();
}

void MemoryView::Clear() {
  rows_.clear();
  spaces_.clear();
  spaceText_.clear();
  space_ = {};
  addressField_.clear();
  columns_.clear();
  nibbleEnabled_ = nibbleChecked_ = false;
  needsBuild_ = false;
}

// The arguments are unused. A build is forced when flagged, or when a non-empty space has no rows
// yet.
bool MemoryView::Refresh(std::uint32_t, int) {
  ActiveScope scope(ctx_.link);
  if (needsBuild_ || (rows_.empty() && !space_.empty())) {
    needsBuild_ = false;
    return BuildMemoryView(visibleRows, defaultStart());
  }
  return RefreshMemoryView();
}

// The data EEPROM and extended RAM start at their own lowest address; other spaces start at 0.
std::uint32_t MemoryView::defaultStart() const {
  if (space_.kind == SpaceKind::DataEeprom || space_.kind == SpaceKind::ExtendedRam) return space_.first;
  return 0;
}

void MemoryView::selectFirst() {
  if (spaces_.empty()) spaces_ = MemorySpaceList(ctx_.device);
  SelectSpace(spaces_.front());
}

// External and flash can be resolved without a session, but then show no rows; only program and
// hidden memory are read without one.
void MemoryView::SelectSpace(const std::string& name) {
  if (name.empty()) {
    rows_.clear();
    addressField_.clear();
    spaceText_.clear();
    space_ = {};
    nibbleEnabled_ = nibbleChecked_ = false;
    return;
  }
  resolve(name);
  if (space_.needsSession() && !ctx_.session.debugActive) {
    if (spaces_.empty()) spaces_ = MemorySpaceList(ctx_.device);
    resolve(spaces_.front());
  }
  const bool withoutSession = space_.kind == SpaceKind::Program || space_.kind == SpaceKind::Hidden;
  setColumns();
  if (!withoutSession && !ctx_.session.debugActive) {
    rows_.clear();
    addressField_.clear();
    return;
  }
  addressField_.clear();
  // rebuild can also fail while halted; only a running target leaves the rows cleared and a build
  // pending.
  if (!rebuild(defaultStart()) && ctx_.session.state >= FreeRunning) {
    // The target runs: the new space is read at the next stop, not shown under the old rows.
    rows_.clear();
    needsBuild_ = true;
  }
}

// Refuses while the target runs; needsBuild_ is cleared before building, so a failed build is not
// retried by Refresh.
bool MemoryView::rebuild(std::uint32_t start) {
  if (ctx_.session.state >= FreeRunning) return false;
  ActiveScope scope(ctx_.link);
  needsBuild_ = false;
  return BuildMemoryView(visibleRows, start);
}

// Bit-field columns list the entries in reverse order, matching bitFieldRow. Group columns show
// the cell offset c·stride as a byte (00, 02, 04 … for nibbles); named spaces show one hex digit
// per column.
void MemoryView::setColumns() {
  columns_.assign(1, "Addr");
  if (space_.kind == SpaceKind::BitField) {
    if (const RegisterGroup* g = group())
      for (auto it = g->entries.rbegin(); it != g->entries.rend(); ++it) columns_.push_back(it->name);
    return;
  }
  for (int c = 0; c < kCells; ++c)
    columns_.push_back(space_.isGroup() ? HexByte(static_cast<std::uint8_t>(c * space_.stride))
                                        : HexDigits(static_cast<std::uint32_t>(c), 1));
  columns_.push_back("ASCII");
}

void MemoryView::showAddress() { addressField_ = rows_.empty() ? std::string() : rows_.front().caption; }

// Always recomputed from raw, so turning the swap off restores the read text.
void MemoryView::applySwap(MemoryRow& row) const {
  for (std::size_t c = 0; c < row.cells.size(); ++c)
    row.cells[c] = nibbleChecked_ ? SwapNibbles(row.raw[c]) : row.raw[c];
}

// The nibble state is reset here, and buildGroup turns it on again for nibble groups. For named
// spaces a read failure makes the result false, but the rows read before it stay shown.
bool MemoryView::BuildMemoryView(int rows, std::uint32_t start) {
  beginExchanges();
  rows_.clear();
  nibbleEnabled_ = nibbleChecked_ = false;
  setColumns();
  bool ok;
  if (space_.isGroup()) {
    ok = buildGroup(rows, start);
  } else {
    bool readFailed = false;
    ok = buildNamed(rows, start, readFailed) && !readFailed;
  }
  showAddress();
  return ok;
}

// Cells past the read bytes show kUnreadable and add nothing to the ASCII column; a named row
// starts with no cell marked red.
MemoryRow MemoryView::namedRow(std::uint32_t address, const Bytes& bytes, std::size_t at) const {
  MemoryRow row;
  row.address = address;
  row.caption = HexAddress(address, space_.wide);
  std::string chars;
  for (int c = 0; c < kCells; ++c) {
    const std::size_t i = at + static_cast<std::size_t>(c);
    if (i < bytes.size()) {
      row.raw.push_back(HexByte(bytes[i]));
      chars += AsciiChar(bytes[i]);
    } else {
      row.raw.push_back(kUnreadable);
    }
  }
  row.cells = row.raw;
  row.ascii = AsciiColumn(chars);
  row.red.assign(kCells, false);
  return row;
}

// At least 8 rows are built, plus one extra. Start is aligned down to 16, and the byte count is
// clipped to the space's end. Example: 8 rows from 0x1234 start at 0x1230 and read 9·kCells bytes,
// or only 0x10 when last is 0x123F.
bool MemoryView::buildNamed(int rows, std::uint32_t start, bool& readFailed) {
  rows_.clear();
  readFailed = false;
  if (space_.empty()) return true;
  // Hidden memory is read only once the user has given its bank code.
  if (space_.kind == SpaceKind::Hidden && bankCode_ == 0) return true;
  rows = std::max(rows, 8);
  start &= ~std::uint32_t{15};
  std::uint32_t count = static_cast<std::uint32_t>(rows + 1) * kCells;
  if (start > space_.last) return true;
  count = std::min(count, space_.last + 1 - start);
  Bytes bytes;
  // A short but non-empty block is kept and the next read continues after it. A failed or empty
  // block ends the loop with readFailed set, yet the function still returns true.
  while (bytes.size() < count) {
    const std::size_t n = std::min<std::size_t>(kReadBlock, count - bytes.size());
    const Result<Bytes> block =
        ctx_.link.ReadMemory(start + static_cast<std::uint32_t>(bytes.size()), space_.code, n);
    if (!track(block.status()) || block->empty()) {
      readFailed = true;
      break;
    }
    bytes.insert(bytes.end(), block->begin(), block->end());
  }
  for (std::size_t at = 0; at < bytes.size(); at += kCells)
    rows_.push_back(namedRow(start + static_cast<std::uint32_t>(at), bytes, at));
  return true;
}

// Reads the entries of the shown group whose addresses lie in [from, to].
bool MemoryView::readGroupRange(std::uint32_t from, std::uint32_t to, bool report) {
  // lo and hi are the first and last entry indexes whose addresses lie in range, and the read
  // covers every entry between them. No entry in range means success without any exchange. The
  // page is selected before the access.
  RegisterGroup* g = group();
  if (!g) return false;
  int lo = -1, hi = -1;
  for (std::size_t i = 0; i < g->entries.size(); ++i) {
    const std::uint32_t a = g->entries[i].address;
    if (a < from || a > to) continue;
    if (lo < 0) lo = static_cast<int>(i);
    hi = static_cast<int>(i);
  }
  if (lo < 0) return true;
  selectPage();
  RegisterAccess access(ctx_.link, *ctx_.device, ctx_.family, NotifyThrough(ctx_.prompts));
  if (track(access.ReadGroupValues(space_.group, lo, hi - lo + 1))) return true;
  if (report) ctx_.prompts.message(ctx_.applicationTitle(), g->name + " read error...", PromptIcon::Error);
  return false;
}

// Each cell is the entry at address + c·stride; with a null group every cell is kUnreadable. The
// swap is applied as the row is built.
MemoryRow MemoryView::groupRow(std::uint32_t address) {
  const RegisterGroup* g = group();
  MemoryRow row;
  row.address = address;
  row.caption = HexAddress(address);
  std::string chars;
  for (int c = 0; c < kCells; ++c) {
    const int e = g ? EntryAt(*g, address + static_cast<std::uint32_t>(c * space_.stride)) : -1;
    const std::string text = e >= 0 ? g->entries[static_cast<std::size_t>(e)].value : std::string(kUnreadable);
    row.raw.push_back(text);
    chars += AsciiOfText(text);
  }
  row.cells = row.raw;
  applySwap(row);
  row.ascii = AsciiColumn(chars);
  row.red.assign(kCells, false);
  return row;
}

// Fields run from the last entry to the first. Each field is (value & mask) >> shift, with two
// digits when mask >> shift exceeds 15. Example: mask 0xF0, shift 4, value 0xA5 gives "A". A value
// of -1 shows kUnreadable in every field.
MemoryRow MemoryView::bitFieldRow(int value) {
  const RegisterGroup* g = group();
  MemoryRow row;
  if (!g || g->entries.empty()) return row;
  row.address = g->entries.front().address;
  row.caption = HexAddress(row.address);
  for (auto it = g->entries.rbegin(); it != g->entries.rend(); ++it) {
    std::string text = kUnreadable;
    if (value >= 0) {
      const unsigned shift = it->shift & 0x1F;
      const unsigned width = static_cast<unsigned>(it->mask) >> shift;
      text = HexDigits((static_cast<unsigned>(value) & it->mask) >> shift, width > 15 ? 2 : 1);
    }
    row.raw.push_back(text);
  }
  row.cells = row.raw;
  row.red.assign(row.cells.size(), false);
  return row;
}

// changes_ is sized to the entry count before any read. A bit-field register is read only when its
// read page is non-zero, and the byte read is stored as the value of every entry.
bool MemoryView::buildGroup(int rows, std::uint32_t start) {
  rows_.clear();
  RegisterGroup* g = group();
  if (!g) return true;
  changes_.Reset(g->entries.size());
  if (g->entries.empty()) return true;
  if (space_.kind == SpaceKind::BitField) {
    const RegisterEntry& e = g->entries.front();
    int v = -1;  // "xx" in every field
    if (e.readPage != 0) {
      selectPage();
      const Result<int> read = ReadRegisterTold(ctx_, e.readPage, e.address);
      if (track(read.status())) v = *read;
    }
    if (v >= 0)
      for (RegisterEntry& f : g->entries) f.value = HexByte(static_cast<std::uint8_t>(v));
    rows_.push_back(bitFieldRow(v));
    return v >= 0 || e.readPage == 0;
  }
  // At least 16 rows plus one. A start outside the range falls back to first. Nibble groups align
  // to 32 and others to 16; for example 0x47 becomes 0x40. Rows stop at the exclusive end or past
  // last.
  rows = std::max(rows, 16);
  const std::uint32_t stride = static_cast<std::uint32_t>(space_.stride);
  if (start < space_.first || start > space_.last) start = space_.first;
  if (space_.kind == SpaceKind::Nibble) {
    nibbleEnabled_ = true;
    nibbleChecked_ = false;
    start &= ~std::uint32_t{31};
  } else {
    start &= ~std::uint32_t{15};
  }
  const std::uint32_t rowSpan = kCells * stride;
  const std::uint32_t end = start + static_cast<std::uint32_t>(rows + 1) * rowSpan;  // exclusive
  if (!readGroupRange(start, end - 1, true)) return false;
  for (std::uint32_t a = start; a < end && a <= space_.last; a += rowSpan) rows_.push_back(groupRow(a));
  return true;
}

// Group rows are cut to max(visibleRows, 16) + 1. Named rows are read again from the top row with
// max(visibleRows, 16), which buildNamed raises by one to the same count. Named rows are not
// marked red.
bool MemoryView::RefreshMemoryView() {
  beginExchanges();
  if (space_.kind == SpaceKind::None || spaceText_.empty()) return true;
  if (rows_.empty()) return true;
  if (space_.kind == SpaceKind::BitField) return refreshBitField();
  const std::size_t keep = static_cast<std::size_t>(std::max(visibleRows, 16)) + 1;
  if (space_.isGroup()) {
    if (rows_.size() > keep) rows_.resize(keep);
    return refreshGroup();
  }
  const std::uint32_t top = rows_.front().address;
  bool readFailed = false;
  buildNamed(std::max(visibleRows, 16), top, readFailed);
  showAddress();
  return !readFailed;
}

// Reads from the first row's address to the end of the last row. Each cell's red mark comes from
// changes_.Update for its entry, told whether the text differs from the previous read.
bool MemoryView::refreshGroup() {
  RegisterGroup* g = group();
  if (!g) return true;
  const std::uint32_t rowSpan = kCells * static_cast<std::uint32_t>(space_.stride);
  const std::uint32_t from = rows_.front().address;
  const std::uint32_t to = rows_.back().address + rowSpan - 1;
  if (changes_.size() != g->entries.size()) changes_.Reset(g->entries.size());
  if (!readGroupRange(from, to, true)) return false;
  for (MemoryRow& row : rows_) {
    std::string chars;
    for (int c = 0; c < kCells; ++c) {
      const std::size_t ci = static_cast<std::size_t>(c);
      const int e = EntryAt(*g, row.address + static_cast<std::uint32_t>(c * space_.stride));
      const std::string text = e >= 0 ? g->entries[static_cast<std::size_t>(e)].value : std::string(kUnreadable);
      row.red[ci] = e >= 0 && changes_.Update(static_cast<std::size_t>(e), text != row.raw[ci]);
      row.raw[ci] = text;
      chars += AsciiOfText(text);
    }
    applySwap(row);
    row.ascii = AsciiColumn(chars);
  }
  showAddress();
  return true;
}

// Nothing is read when the register has no read page. Field c shows entry n-1-c, because
// bitFieldRow lists the fields in reverse.
bool MemoryView::refreshBitField() {
  RegisterGroup* g = group();
  if (!g || g->entries.empty()) return true;
  const RegisterEntry& e = g->entries.front();
  if (e.readPage == 0) return true;
  selectPage();
  const Result<int> read = ReadRegisterTold(ctx_, e.readPage, e.address);
  if (!track(read.status())) return false;
  const int v = *read;
  for (RegisterEntry& f : g->entries) f.value = HexByte(static_cast<std::uint8_t>(v));
  MemoryRow fresh = bitFieldRow(v);
  if (rows_.empty() || changes_.size() != g->entries.size()) {
    changes_.Reset(g->entries.size());
    rows_.assign(1, fresh);
    return true;
  }
  MemoryRow& row = rows_.front();
  const std::size_t n = g->entries.size();
  for (std::size_t c = 0; c < fresh.raw.size() && c < row.raw.size(); ++c)
    fresh.red[c] = changes_.Update(n - 1 - c, fresh.raw[c] != row.raw[c]);
  row = fresh;
  return true;
}

// Stops at the first refused or failed Grow; returns whether any row was added.
bool MemoryView::Fit(int rows) {
  bool added = false;
  while (static_cast<int>(rows_.size()) < rows && Grow(true)) added = true;
  return added;
}

// Only byte and nibble groups that are unpaged or on page 0 give a signal text. The address is the
// row address plus cell·stride, in four hex digits, so 0x1234 gives "[1234H]".
std::string MemoryView::CellSignal(int row, int cell) const {
  const bool registers = space_.kind == SpaceKind::Byte || space_.kind == SpaceKind::Nibble;
  // Another page's cells sit at the same addresses as page 0's.
  if (!registers || space_.page > 0) return {};
  if (row < 0 || row >= static_cast<int>(rows_.size()) || cell < 0) return {};
  const MemoryRow& shown = rows_[static_cast<std::size_t>(row)];
  if (cell >= static_cast<int>(shown.cells.size()) || shown.raw[static_cast<std::size_t>(cell)] == kUnreadable) return {};
  const std::uint32_t address = shown.address + static_cast<std::uint32_t>(cell * space_.stride);
  std::string digits = HexDigits(address, 4);
  // A number starts with a digit: "[0FF30H]".
  if (!std::isdigit(static_cast<unsigned char>(digits[0]))) digits.insert(0, "0");
  return "[" + digits + "H]";
}

// The Guard clears growing_ on every return, so a read failure never leaves growth blocked.
bool MemoryView::Grow(bool atEnd) {
  beginExchanges();
  if (ctx_.session.state > Halted || ctx_.session.viewsLocked ||
      growing_ || rows_.empty() || ctx_.link.commandActive())
    return false;
  if (space_.kind == SpaceKind::BitField || space_.kind == SpaceKind::None) return false;
  growing_ = true;
  struct Guard {
    bool& flag;
    ~Guard() { flag = false; }
  } guard{growing_};
  const std::uint32_t rowSpan = kCells * static_cast<std::uint32_t>(space_.stride);
  std::uint32_t address;
  if (atEnd) {
    address = rows_.back().address + rowSpan;
    if (address > space_.last) return false;
  } else {
    const std::uint32_t top = rows_.front().address;
    const std::uint32_t floor = space_.first & ~(rowSpan - 1);
    // top < rowSpan is checked first so the subtraction cannot wrap below zero; the floor is first
    // rounded down to a row boundary.
    if (top < rowSpan || top - rowSpan < floor) return false;
    address = top - rowSpan;
  }
  ActiveScope scope(ctx_.link);
  MemoryRow row;
  if (space_.isGroup()) {
    if (!readGroupRange(address, address + rowSpan - 1, true)) return false;
    row = groupRow(address);
  } else {
    // Reads at most one row, clipped to the space's last address.
    const std::size_t n = std::min<std::uint32_t>(kCells, space_.last + 1 - address);
    const Result<Bytes> bytes = ctx_.link.ReadMemory(address, space_.code, n);
    if (!track(bytes.status()) || bytes->empty()) return false;
    row = namedRow(address, *bytes, 0);
  }
  if (atEnd) rows_.push_back(std::move(row));
  else rows_.insert(rows_.begin(), std::move(row));
  showAddress();
  return true;
}

bool MemoryView::waitNotBusy() {
  // Another command is finishing its exchange: give it up to five seconds.
  for (int tries = 0; ctx_.link.commandActive() && tries < 50; ++tries) ctx_.link.waiter().waitFor(100, -1);
  // True only when no command is active after the wait.
  return !ctx_.link.commandActive();
}

// Unparsable text becomes address 0. Only the data EEPROM and extended RAM ranges are checked
// here; the build functions align and clamp the start for other spaces.
bool MemoryView::EnterStartAddress(const std::string& text) {
  if (space_.kind == SpaceKind::None) return false;
  if (space_.needsSession() && !ctx_.session.debugActive) {
    selectFirst();
    return false;
  }
  const std::uint32_t address = ParseHex(TrimBlanks(text), 5).value_or(0);
  if ((space_.kind == SpaceKind::DataEeprom || space_.kind == SpaceKind::ExtendedRam) &&
      (address < space_.first || address > space_.last)) {
    ctx_.prompts.message("Warning", "Invalid address...", PromptIcon::Warning);
    return false;
  }
  if (!waitNotBusy()) return false;
  return rebuild(address);
}

// Has no effect unless a nibble group was built.
void MemoryView::SetNibbleSwap(bool on) {
  if (!nibbleEnabled_) return;
  nibbleChecked_ = on;
  for (MemoryRow& row : rows_) applySwap(row);
}

// Takes at most two hex digits. A bank code of 4 or 16 is stored but the shown space stays as it
// is. Any other code adds "Hidden Memory" to the list once, switches to it and builds from 0.
bool MemoryView::AskHiddenBank() {
  if (ctx_.session.viewsLocked || ctx_.link.commandActive()) return false;
  auto answer = ctx_.prompts.input("Bank(Ex:0C)", "Hidden bank", "");
  if (!answer || TrimBlanks(*answer).empty()) return false;
  auto code = ParseHex(TrimBlanks(*answer), 2);
  if (!code) {
    ctx_.prompts.message("Warning", "Invalid hex data...", PromptIcon::Warning);
    return false;
  }
  bankCode_ = static_cast<std::uint8_t>(*code);
  if (space_.kind == SpaceKind::Hidden) space_.code = bankCode_;
  // Codes 4 and 16 are the program memory and the data windows, shown under their own names.
  if (bankCode_ == wire::kSpaceProgram || bankCode_ == wire::kSpaceWindow) return true;
  // The space box shows the new space: it joins the list when not there yet.
  bool listed = false;
  for (const std::string& s : spaces_) listed = listed || EqualsNoCase(s, kHiddenMemoryName);
  if (!listed) spaces_.push_back(kHiddenMemoryName);
  resolve(kHiddenMemoryName);
  setColumns();
  addressField_ = "0000";
  return rebuild(0);
}

// Out-of-range rows leave the address field unchanged.
void MemoryView::SetTopRow(int row) {
  if (row >= 0 && row < static_cast<int>(rows_.size())) addressField_ = rows_[static_cast<std::size_t>(row)].caption;
}

// Does nothing when no onBusy handler is set.
void MemoryView::busy(const std::string& text, bool on) {
  if (onBusy) onBusy(text, on);
}

}  // namespace tarvik
