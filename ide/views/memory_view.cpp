#include "ide/views/memory_view.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <unistd.h>

#include "ide/link/registers/register_access.h"
#include "ide/session/startup.h"
#include "ide/workspace/ini.h"
#include "ide/workspace/paths.h"
#include "ide/prompts/notices.h"
#include "tools/common/hexrec.h"

namespace tarvik {

namespace {

constexpr std::size_t kReadBlock = 240;  // bytes per memory read
constexpr int kCells = 16;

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

std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// The digits of a new cell value: one digit gets a leading 0, an odd count of
// more than one loses its last digit, and each pair is one byte.
std::optional<Bytes> ParseCellInput(const std::string& text) {
  std::string t = Trim(text);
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

// "Hex only" line of a named space: an Intel data record.
std::string HexRecordLine(std::uint32_t address, const std::uint8_t* data, std::size_t n, bool wide) {
  kor::hex::Record r;
  r.type = kor::hex::kData;
  r.address = address;
  r.data.assign(data, data + n);
  r.addressDigits = wide ? 5 : 4;
  return kor::hex::formatRecord(r);
}

std::string HexAsciiLine(std::uint32_t address, const std::uint8_t* data, std::size_t n, bool wide) {
  std::string line = HexAddress(address, wide);
  std::string chars;
  for (std::size_t i = 0; i < n; ++i) {
    line += " " + HexByte(data[i]);
    chars += AsciiChar(data[i]);
  }
  return line + " " + AsciiColumn(chars);
}

}  // namespace

bool WriteLinesAtomically(const std::string& path, const std::vector<std::string>& lines,
                          std::string* error) {
  std::string text;
  for (const auto& l : lines) text += l + '\n';
  // The one whole-file writer: a device or pipe is written in place, a folder
  // refused, a regular file replaced whole.
  return WriteFileAtomic(path, text, error);
}

bool SaveProgramHex(EmulatorLink& link, const std::string& path, std::uint32_t start,
                    std::uint32_t count, std::string* error, Status* linkStatus) {
  ActiveScope scope(link);
  const bool cirro = Capabilities(link.model()).wideAddresses;
  std::vector<std::string> lines;
  for (std::uint32_t done = 0; done < count;) {
    const std::size_t n = std::min<std::size_t>(kReadBlock, count - done);
    const Result<Bytes> block = link.ReadMemory(start + done, wire::kSpaceProgram, n);
    if (!block || block->size() < n) {
      // A dump with a hole in it would look complete: nothing is written.
      if (error) *error = "program memory at " + HexAddress(start + done, cirro) + " could not be read";
      if (linkStatus) *linkStatus = block.status();
      return false;
    }
    for (std::size_t i = 0; i < n; i += kCells) {
      const std::uint32_t a = start + done + static_cast<std::uint32_t>(i);
      const std::size_t len = std::min<std::size_t>(kCells, n - i);
      lines.push_back(HexRecordLine(a, block->data() + i, len, cirro && a > 0xFFFF));
    }
    done += static_cast<std::uint32_t>(n);
  }
  if (lines.empty()) {
    if (error) *error = "no program memory to save";
    return false;
  }
  lines.emplace_back(kor::hex::kEndLine);
  return WriteLinesAtomically(path, lines, error);
}

// ------------------------------------------------------------------ view

MemoryView::MemoryView(ViewContext& ctx) : ctx_(ctx) {}

bool MemoryView::downloadVisible() const {
  return space_.kind == SpaceKind::External || space_.kind == SpaceKind::DataEeprom ||
         space_.kind == SpaceKind::ExtendedRam;
}

RegisterGroup* MemoryView::group() {
  if (!ctx_.device || space_.group < 0 || space_.group >= static_cast<int>(ctx_.device->groups.size()))
    return nullptr;
  return &ctx_.device->groups[static_cast<std::size_t>(space_.group)];
}

const RegisterGroup* MemoryView::group() const { return const_cast<MemoryView*>(this)->group(); }

// Other windows choose pages too: the shown page is set again before each access.
void MemoryView::selectPage() {
  if (ctx_.device && space_.page >= 0) ctx_.device->currentPage = static_cast<std::uint8_t>(space_.page);
}

void MemoryView::resolve(const std::string& name) {
  spaceText_ = name;
  space_ = ResolveMemorySpace(name, ctx_.device, ctx_.model(), bankCode_);
}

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

bool MemoryView::Refresh(std::uint32_t, int) {
  ActiveScope scope(ctx_.link);
  if (needsBuild_ || (rows_.empty() && !space_.empty())) {
    needsBuild_ = false;
    return BuildMemoryView(visibleRows, defaultStart());
  }
  return RefreshMemoryView();
}

std::uint32_t MemoryView::defaultStart() const {
  if (space_.kind == SpaceKind::DataEeprom || space_.kind == SpaceKind::ExtendedRam) return space_.first;
  return 0;
}

void MemoryView::selectFirst() {
  if (spaces_.empty()) spaces_ = MemorySpaceList(ctx_.device);
  SelectSpace(spaces_.front());
}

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
  if (!rebuild(defaultStart()) && ctx_.session.state >= FreeRunning) {
    // The target runs: the new space is read at the next stop, not shown under the old rows.
    rows_.clear();
    needsBuild_ = true;
  }
}

bool MemoryView::rebuild(std::uint32_t start) {
  if (ctx_.session.state >= FreeRunning) return false;
  ActiveScope scope(ctx_.link);
  needsBuild_ = false;
  return BuildMemoryView(visibleRows, start);
}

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

void MemoryView::applySwap(MemoryRow& row) const {
  for (std::size_t c = 0; c < row.cells.size(); ++c)
    row.cells[c] = nibbleChecked_ ? SwapNibbles(row.raw[c]) : row.raw[c];
}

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
    if (top < rowSpan || top - rowSpan < floor) return false;
    address = top - rowSpan;
  }
  ActiveScope scope(ctx_.link);
  MemoryRow row;
  if (space_.isGroup()) {
    if (!readGroupRange(address, address + rowSpan - 1, true)) return false;
    row = groupRow(address);
  } else {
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
  return !ctx_.link.commandActive();
}

bool MemoryView::EnterStartAddress(const std::string& text) {
  if (space_.kind == SpaceKind::None) return false;
  if (space_.needsSession() && !ctx_.session.debugActive) {
    selectFirst();
    return false;
  }
  const std::uint32_t address = ParseHex(Trim(text), 5).value_or(0);
  if ((space_.kind == SpaceKind::DataEeprom || space_.kind == SpaceKind::ExtendedRam) &&
      (address < space_.first || address > space_.last)) {
    ctx_.prompts.message("Warning", "Invalid address...", PromptIcon::Warning);
    return false;
  }
  if (!waitNotBusy()) return false;
  return rebuild(address);
}

void MemoryView::SetNibbleSwap(bool on) {
  if (!nibbleEnabled_) return;
  nibbleChecked_ = on;
  for (MemoryRow& row : rows_) applySwap(row);
}

bool MemoryView::AskHiddenBank() {
  if (ctx_.session.viewsLocked || ctx_.link.commandActive()) return false;
  auto answer = ctx_.prompts.input("Bank(Ex:0C)", "Hidden bank", "");
  if (!answer || Trim(*answer).empty()) return false;
  auto code = ParseHex(Trim(*answer), 2);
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
  if (!access.EditRegisterField(space_.group, entry + 1, Trim(*input))) return false;
  // Every field belongs to the one register: all show its new value.
  const std::string value = g->entries[static_cast<std::size_t>(entry)].value;
  for (RegisterEntry& f : g->entries) f.value = value;
  auto v = ParseHex(value, 2);
  const std::vector<bool> red = rows_.front().red;
  rows_.front() = bitFieldRow(v ? static_cast<int>(*v) : -1);
  rows_.front().red = red;
  return true;
}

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
      if (address > space_.last) return false;
      if (bytes->size() > space_.last + 1 - address) bytes->resize(space_.last + 1 - address);
      if (!link.WriteEepromBlock(*bytes, address)) return false;
      return readBack(wire::kSpaceWindow, bytes->size());
    }
    case SpaceKind::Hidden:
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

void MemoryView::busy(const std::string& text, bool on) {
  if (onBusy) onBusy(text, on);
}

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

std::string MemoryView::SaveRefusal() const {
  if (space_.kind == SpaceKind::None) return "Choose a memory to save first.";
  const bool free = space_.kind == SpaceKind::Program || space_.kind == SpaceKind::External ||
                    space_.kind == SpaceKind::Hidden;
  if (!free && !ctx_.session.debugActive) return spaceText_ + " can be saved only during a debug session.";
  if (ctx_.session.state > Halted || ctx_.link.commandActive())
    return "The memory cannot be saved while the target runs or a command is active.";
  return {};
}

bool MemoryView::MayFill() {
  const std::string why = FillRefusal();
  if (!why.empty()) ctx_.prompts.message(ctx_.applicationTitle(), why, PromptIcon::Warning);
  return why.empty();
}

bool MemoryView::MaySave() {
  const std::string why = SaveRefusal();
  if (!why.empty()) ctx_.prompts.message(ctx_.applicationTitle(), why, PromptIcon::Warning);
  return why.empty();
}

void MemoryView::SetTopRow(int row) {
  if (row >= 0 && row < static_cast<int>(rows_.size())) addressField_ = rows_[static_cast<std::size_t>(row)].caption;
}

MemoryView::Outcome MemoryView::Fill(const std::string& startText, const std::string& endText,
                                     const std::string& valueText) {
  if (!MayFill()) return Outcome::Refused;
  auto invalidAddress = [&] { ctx_.prompts.message("Warning", "Invalid address...", PromptIcon::Warning); };
  auto start = ParseHex(Trim(startText), 4);
  if (!start) return invalidAddress(), Outcome::BadStart;
  auto end = ParseHex(Trim(endText), 4);
  if (!end || *end < *start) return invalidAddress(), Outcome::BadEnd;
  auto value = ParseHex(Trim(valueText), 2);
  if (!value) {
    ctx_.prompts.message("Warning", "Invalid hex data...", PromptIcon::Warning);
    return Outcome::BadValue;
  }
  if ((space_.kind == SpaceKind::DataEeprom || space_.kind == SpaceKind::ExtendedRam) &&
      (*start < space_.first || *start > space_.last))
    return invalidAddress(), Outcome::BadStart;

  busy("Fill block...", true);
  ActiveScope scope(ctx_.link);
  EmulatorLink& link = ctx_.link;
  const std::uint8_t v = static_cast<std::uint8_t>(*value);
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
  if (ok || space_.isGroup()) RefreshMemoryView();
  busy("Fill block...", false);
  if (!ok) {
    ctx_.prompts.message(ctx_.applicationTitle(), "Fill block fail...", PromptIcon::Error);
    return Outcome::Failed;
  }
  return Outcome::Done;
}

MemoryView::SaveDialogSetup MemoryView::SaveSetup() const {
  SaveDialogSetup s;
  s.filter = BrowseFilter();
  if (space_.isGroup()) {
    s.typeFixed = true;
    s.withAscii = true;
    s.extension = "txt";
  } else if (space_.kind == SpaceKind::DataEeprom) {
    s.extension = "eep";
    s.filter = "EEPROM File(*.eep)|*.eep|Hex file(*.hex)|*.hex|Text file(*.txt)|*.txt|All file(*.*)|*.*";
  } else {
    s.extension = "hex";
  }
  return s;
}

MemoryView::BrowseChoice MemoryView::Browse(bool withAscii) const {
  if (withAscii) return {"Text file(*.txt)|*.txt|Hex file(*.hex)|*.hex|All file(*.*)|*.*", "txt"};
  if (space_.kind == SpaceKind::DataEeprom) return {SaveSetup().filter, "eep"};
  return {BrowseFilter(), BrowseExtension(false)};
}

std::string MemoryView::saveDirectory() const {
  if (ctx_.project && ctx_.project->IsOpen()) return ctx_.project->ProjectDir();
  return ".";
}

MemoryView::Outcome MemoryView::Save(const std::string& startText, const std::string& endText,
                                     const std::string& fileName, bool withAscii, std::string* savedAs) {
  if (!MaySave()) return Outcome::Refused;
  auto invalidAddress = [&] { ctx_.prompts.message("Warning", "Invalid address...", PromptIcon::Warning); };
  auto start = ParseHex(Trim(startText), 5);
  if (!start) return invalidAddress(), Outcome::BadStart;
  auto end = ParseHex(Trim(endText), 5);
  if (!end || *end < *start) return invalidAddress(), Outcome::BadEnd;
  const SaveDialogSetup setup = SaveSetup();
  if (setup.typeFixed) withAscii = true;

  std::string name = ToSlashes(Trim(fileName));
  if (name.empty() || name.back() == '/') {
    ctx_.prompts.message("Warning", "Please enter a file name.", PromptIcon::Warning);
    return Outcome::BadName;
  }
  if (BaseName(name).find('.') == std::string::npos) name += "." + setup.extension;
  const std::string dir = DirName(name);
  if (dir.empty() || !DirExists(dir)) name = JoinPath(saveDirectory(), BaseName(name));
  if (FileExists(name) &&
      ctx_.prompts.message("Warning", name + " already exists." + "\r\n" + "Do you want to replace it?",
                           PromptIcon::Warning, PromptButtons::YesNo) != PromptAnswer::Yes)
    return Outcome::NameKept;
  ActiveScope scope(ctx_.link);
  if (!SaveMemory(name, *start, withAscii, *end - *start + 1)) return Outcome::Failed;
  if (savedAs) *savedAs = name;
  return Outcome::Done;
}

bool MemoryView::SaveMemory(const std::string& path, std::uint32_t start, bool withAscii,
                            std::uint32_t count) {
  beginExchanges();
  std::vector<std::string> lines;
  if (withAscii) lines.push_back("*** " + spaceText_ + " ***");
  std::size_t dataLines = 0;
  std::string failure;
  ActiveScope scope(ctx_.link);
  if (space_.isGroup()) {
    RegisterGroup* g = group();
    if (!g || g->entries.empty() || space_.kind == SpaceKind::BitField) {
      if (g && space_.kind == SpaceKind::BitField && !rows_.empty()) {
        // The one register: its address, its fields as shown.
        std::string line = rows_.front().caption;
        for (const auto& c : rows_.front().cells) line += " " + c;
        lines.push_back(line);
        ++dataLines;
      }
    } else {
      const std::uint32_t rowSpan = kCells * static_cast<std::uint32_t>(space_.stride);
      const std::uint32_t last = std::min<std::uint32_t>(start + count - 1, space_.last);
      if (!readGroupRange(start, last, true)) return false;
      for (std::uint32_t a = start; a <= last; a += rowSpan) {
        std::string line = HexAddress(a), chars;
        for (int c = 0; c < kCells; ++c) {
          const int e = EntryAt(*g, a + static_cast<std::uint32_t>(c * space_.stride));
          const std::string text = e >= 0 ? g->entries[static_cast<std::size_t>(e)].value : std::string(kUnreadable);
          line += " " + text;
          chars += AsciiOfText(text);
        }
        lines.push_back(line + " " + AsciiColumn(chars));
        ++dataLines;
      }
    }
  } else {
    if (space_.kind == SpaceKind::Hidden && bankCode_ == 0) return false;
    for (std::uint32_t done = 0; done < count;) {
      const std::size_t n = std::min<std::size_t>(kReadBlock, count - done);
      const Result<Bytes> block = ctx_.link.ReadMemory(start + done, space_.code, n);
      if (!track(block.status()) || block->size() < n) {
        failure = "Memory read error at " + HexAddress(start + done, space_.wide) + "; nothing was saved.";
        break;
      }
      for (std::size_t i = 0; i < n; i += kCells) {
        const std::uint32_t a = start + done + static_cast<std::uint32_t>(i);
        const std::size_t len = std::min<std::size_t>(kCells, n - i);
        lines.push_back(withAscii ? HexAsciiLine(a, block->data() + i, len, space_.wide)
                                  : HexRecordLine(a, block->data() + i, len, space_.wide));
        ++dataLines;
      }
      done += static_cast<std::uint32_t>(n);
    }
  }
  if (failure.empty() && dataLines == 0) failure = "Nothing could be read; nothing was saved.";
  if (failure.empty()) {
    lines.emplace_back(kor::hex::kEndLine);
    std::string error;
    if (WriteLinesAtomically(path, lines, &error)) return true;
    failure = "Cannot write " + path + ": " + error;
  }
  ctx_.prompts.message(ctx_.applicationTitle(), failure, PromptIcon::Error);
  return false;
}

MemoryView::Outcome MemoryView::LoadFile(const std::string& path, const std::string& addressText,
                                         bool offsetAddress) {
  if (!downloadVisible() || ctx_.link.commandActive()) return Outcome::Refused;
  if (path.empty() || FindFileNoCase(path).empty()) {
    ctx_.prompts.message("Warning", "Cannot find file...", PromptIcon::Information);
    return Outcome::NoFile;
  }
  std::uint32_t address = 0;
  if (!Trim(addressText).empty()) {
    auto a = ParseHex(Trim(addressText), 4);
    if (!a) {
      ctx_.prompts.message("Warning", "Invalid address...", PromptIcon::Warning);
      return Outcome::BadStart;
    }
    address = *a;
  }
  busy("Download file...", true);
  ActiveScope scope(ctx_.link);
  StartupSettings settings;
  settings.family = ctx_.family;
  Startup loader(ctx_.link, ctx_.prompts, settings, ctx_.device);
  // The data EEPROM takes EEPROM blocks; the others keep the file's addresses.
  const int target = space_.kind == SpaceKind::DataEeprom ? 1 : 0;
  const bool ok = loader.LoadDataFile(FindFileNoCase(path), target, address, offsetAddress);
  RefreshMemoryView();
  busy("Download file...", false);
  return ok ? Outcome::Done : Outcome::Failed;
}

}  // namespace tarvik
