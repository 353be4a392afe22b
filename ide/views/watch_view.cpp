/*
 * Keeps the watch list and a history of value rows. Each item is a symbol-based variable, a device
 * register or an expression, and the list lives in the project's watches when a project is open,
 * otherwise in the model's own list. RefreshWatch appends one row per stop, reading each item
 * through ItemValue, while AddWatchItem adds a column and fills only the newest row through
 * FirstCell. Watch list files are INI text holding comma-joined [WatchInfo] records plus the
 * expression section; ReadWatchListFile and CheckWatchItems drop bad or duplicate entries with a
 * problem text each. Dialog models add registers and variables or delete items.
 */
#include "ide/views/watch_view.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "ide/link/registers/register_access.h"
#include "ide/session/startup.h"
#include "ide/views/view_common.h"
#include "ide/workspace/ini.h"
#include "ide/prompts/notices.h"

namespace tarvik {

namespace {

constexpr const char* kSection = "WatchInfo";
// Longest name or display name kept for an item; longer ones are cut.
constexpr std::size_t kNameMax = 30;
// Longest value text kept in an item, which ItemValue falls back to when a read fails.
constexpr std::size_t kValueMax = 32;

int HexValue(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  if (!std::isxdigit(u)) return -1;
  // Gives -1 for any character that is not a hex digit, which the callers treat as a failure.
  return std::isdigit(u) ? c - '0' : std::toupper(u) - 'A' + 10;
}

// The pages on which a 4-bit device reads nibbles; the first cell of a new
// register item looks only at the page.
bool NibblePage(int page) { return page == 4 || (page >= 7 && page <= 10) || (page >= 22 && page <= 32); }

// A number in the general format with up to 15 significant digits: "1.5",
// "0.1", "1E20", "-2.5E-10".
std::string GeneralNumber(double v) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
  char buf[64];
  // Exponent forms are tidied: "1E+20" becomes "1E20", and "1E-05" becomes "1E-5".
  std::snprintf(buf, sizeof buf, "%.15G", v);
  std::string s = buf;
  const std::size_t e = s.find('E');
  if (e == std::string::npos) return s;
  std::string mant = s.substr(0, e), exp = s.substr(e + 1);
  std::string sign;
  if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) {
    if (exp[0] == '-') sign = "-";
    exp.erase(0, 1);
  }
  while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
  return mant + "E" + sign + exp;
}

// The length n of an "ASCII/ASCIZ" item: the decimal number between "[" and
// "]" at the end of its display name; 0 when there is none.
int AsciiLength(const std::string& displayName) {
  if (displayName.empty() || displayName.back() != ']') return 0;
  const std::size_t open = displayName.rfind('[');
  if (open == std::string::npos) return 0;
  // Takes the digits between the last "[" and the final "]": "BUF[16]" gives 16. A missing,
  // non-decimal, longer than three digits or out-of-range number gives 0.
  const std::string digits = displayName.substr(open + 1, displayName.size() - open - 2);
  if (digits.empty() || digits.size() > 3 ||
      digits.find_first_not_of("0123456789") != std::string::npos)
    return 0;
  const int n = std::stoi(digits);
  return n >= 1 && n <= 255 ? n : 0;
}

std::vector<std::string> SplitRaw(const std::string& value) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t c = value.find(',', start);
    // Each field is trimmed; "a,,b" gives "a", "" and "b", and an empty value gives one empty
    // field.
    out.push_back(Trim(value.substr(start, c == std::string::npos ? std::string::npos : c - start)));
    if (c == std::string::npos) break;
    start = c + 1;
  }
  return out;
}

std::string JoinItem(const WatchItem& w) {
  // The nine fields are in ParseEntry's order: kind, name, display name, read page, write page,
  // address, value, shift, mask.
  return std::to_string(w.kind) + "," + w.name + "," + w.displayName + "," +
         std::to_string(w.readPage) + "," + std::to_string(w.writePage) + "," +
         std::to_string(w.address) + "," + w.value + "," + std::to_string(w.shift) + "," +
         std::to_string(w.mask);
}

// Symbol kinds run 0 to 9; register kinds are GroupTypeWord values, which are 256 or more because
// the type sits above the low byte.
bool KindUsable(std::int64_t kind) { return (kind >= 0 && kind <= 9) || (kind >= 256 && kind <= 0xFFFF); }

std::string PadRight(const std::string& s, std::size_t width) {
  return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

bool HasExtension(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  const std::size_t dot = path.rfind('.');
  // The dot must come after the last separator and must not start the file name. "dir.x/file" and
  // "a/.wlf" both count as having no extension.
  return dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
}

// Selected list indices, last first and each once: erasing them in this order
// keeps the ones still to come valid.
std::vector<int> LastFirst(std::vector<int> s) {
  // Indices are sorted in descending order with duplicates removed: {2, 5, 2} gives {5, 2}.
  std::sort(s.rbegin(), s.rend());
  s.erase(std::unique(s.begin(), s.end()), s.end());
  return s;
}

template <class T>
void EraseSelected(std::vector<T>& list, const std::vector<int>& selected) {
  for (int i : LastFirst(selected))
    if (i >= 0 && i < static_cast<int>(list.size())) list.erase(list.begin() + i);
}

std::string DirOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

int GroupTypeWord(const RegisterGroup& group) {
  // The group's type plus one goes above bit 8, with the flags below: type 0 with flags 1 gives
  // 0x101.
  return group.flags | ((static_cast<int>(group.type) + 1) << 8);
}

const std::vector<std::string>& WatchTypeNames() {
  static const std::vector<std::string> kNames = {"Label", "EQU/EQUAL", "EQUATE/REG",
                                                  "DB",    "DW",        "DL",
                                                  "Float", "ASCII/ASCIZ", "Double"};
  return kNames;
}

std::optional<std::uint32_t> SymbolAddress(const std::string& valueText) {
  std::string t = Trim(valueText);
  if (t.empty()) return std::nullopt;
  // An odd length is padded with a leading 0. Over eight digits the value passes 32 bits and gives
  // nullopt: "100000000" becomes 0x100000000.
  if (t.size() % 2) t = "0" + t;
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < t.size(); i += 2) {
    const int hi = HexValue(t[i]), lo = HexValue(t[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    v = (v << 8) | static_cast<unsigned>(hi * 16 + lo);
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

std::uint8_t WatchTypedByte(const std::string& text) {
  std::string t = text;
  // Only the first byte after padding is taken: "ABC" becomes "0ABC" and gives 0x0A. Empty or
  // non-hex text gives 0.
  if (t.size() % 2) t = "0" + t;
  for (char c : t)
    if (HexValue(c) < 0) return 0;
  if (t.size() < 2) return 0;
  return static_cast<std::uint8_t>(HexValue(t[0]) * 16 + HexValue(t[1]));
}

// ---------------------------------------------------------------- watch list files

namespace {

// One entry of [WatchInfo]; nullopt with *why when it makes no item.
std::optional<WatchItem> ParseEntry(const std::string& value, std::string* why) {
  std::vector<std::string> f = SplitRaw(value);
  // Padding to nine fields lets a short record read its missing trailing numbers as empty, which
  // number() treats as 0.
  f.resize(std::max<std::size_t>(f.size(), 9));
  auto number = [&](std::size_t i, const char* what, std::int64_t lo, std::int64_t hi,
                    std::int64_t& out) {
    // An empty field is 0, not an error.
    if (f[i].empty()) {
      out = 0;
      return true;
    }
    auto v = ParseInt(f[i]);
    if (!v || *v < lo || *v > hi) {
      *why = std::string(what) + " \"" + f[i] + "\" is not a number from " + std::to_string(lo) +
             " to " + std::to_string(hi);
      return false;
    }
    out = *v;
    return true;
  };
  WatchItem w;
  auto kind = ParseInt(f[0]);
  if (!kind || !KindUsable(*kind)) {
    *why = "the kind \"" + f[0] + "\" is neither a symbol kind (0 to 9) nor a register kind (256 and above)";
    return std::nullopt;
  }
  w.kind = *kind;
  if (f[1].empty()) {
    *why = "the entry names nothing";
    return std::nullopt;
  }
  // The display name defaults to the name, and both are cut to kNameMax.
  w.name = f[1].substr(0, kNameMax);
  w.displayName = f[2].empty() ? w.name : f[2].substr(0, kNameMax);
  std::int64_t rp = 0, wp = 0, addr = 0, shift = 0, mask = 0;
  if (!number(3, "the read page", 0, 255, rp) || !number(4, "the write page", 0, 255, wp) ||
      !number(5, "the address", INT32_MIN, INT32_MAX, addr) || !number(7, "the bit shift", 0, 255, shift) ||
      !number(8, "the bit mask", 0, 255, mask))
    return std::nullopt;
  w.readPage = static_cast<std::int32_t>(rp);
  w.writePage = static_cast<std::int32_t>(wp);
  // The address is range-checked as a 32-bit number, but only its low 16 bits are kept.
  w.address = static_cast<std::uint16_t>(addr & 0xFFFF);  // stored addresses are 16-bit
  w.shift = static_cast<std::int32_t>(shift);
  w.mask = static_cast<std::int32_t>(mask);
  return w;
}

}  // namespace

WatchListRead ReadWatchListFile(const std::string& path) {
  WatchListRead out;
  IniFile f;
  std::string error;
  if (!f.Load(path, &error)) {
    out.error = error.empty() ? "the file does not exist" : error;
    return out;
  }
  if (!f.HasSection(kSection)) {
    out.error = "the file holds no watch list (no [WatchInfo] section)";
    return out;
  }
  out.ok = true;
  // Entries by index, named exactly as the writer names them ("Watch7").
  std::map<std::int64_t, std::string> entries;
  for (const auto& [key, value] : f.KeyMap(kSection)) {
    // Only keys of the form WATCH followed by canonical decimal digits count. "Watch07" and
    // "WatchX" are skipped silently.
    if (key.size() <= 5 || key.compare(0, 5, "WATCH") != 0) continue;
    const std::string digits = key.substr(5);
    if (digits.find_first_not_of("0123456789") != std::string::npos || (digits.size() > 1 && digits[0] == '0'))
      continue;
    if (auto i = ParseInt(digits)) entries[*i] = value;
  }
  // Without a usable Count, the highest index plus one is used: Watch0 and Watch3 give 4, with two
  // entries missing.
  std::int64_t count = entries.empty() ? 0 : entries.rbegin()->first + 1;
  if (auto c = f.Get(kSection, "Count")) {
    auto n = ParseInt(*c);
    // A valid Count overrides the entries found; entries at or beyond it are reported and dropped.
    if (n && *n >= 0) count = *n;
    else out.problems.push_back("Count=" + *c + ": not a number; the entries found are read");
  }
  std::int64_t missing = 0;
  std::int64_t found = 0;
  for (const auto& [index, value] : entries) {
    if (index >= count) {
      out.problems.push_back("Watch" + std::to_string(index) + ": lies beyond Count=" + std::to_string(count));
      continue;
    }
    ++found;
  }
  // The result counts only indices below Count that have no entry.
  missing = count - found;
  std::set<std::string> names;
  for (const auto& [index, value] : entries) {
    if (index >= count) continue;
    const std::string key = "Watch" + std::to_string(index);
    std::string why;
    auto item = ParseEntry(value, &why);
    if (!item) {
      out.problems.push_back(key + "=" + value + ": " + why);
      continue;
    }
    // Entries are visited in index order, so the lowest-numbered of two items with the same name
    // is kept.
    if (!names.insert(item->name).second) {
      out.problems.push_back(key + "=" + value + ": " + item->name + " is watched already");
      continue;
    }
    out.items.push_back(std::move(*item));
  }
  // Expressions are inserted after the fixed items are in place, at their stored positions.
  ReadExpressionSection(f, out.items, names, out.problems);
  if (missing > 0)
    out.problems.push_back(std::to_string(missing) + (missing == 1 ? " entry" : " entries") +
                           " counted by Count=" + std::to_string(count) + " missing");
  return out;
}

std::vector<std::string> CheckWatchItems(std::vector<WatchItem>& items) {
  std::vector<std::string> problems;
  std::vector<WatchItem> kept;
  std::set<std::string> names;
  // The numbering in a problem key matches how SaveWatchList would number the fixed record.
  std::size_t fixed = 0;  // the fixed records are numbered among themselves, as stored
  for (std::size_t i = 0; i < items.size(); ++i) {
    WatchItem& w = items[i];
    if (w.expression) {
      if (Trim(w.name).empty()) {
        problems.push_back("an empty expression");
      } else if (!names.insert("=" + w.name).second) {
        problems.push_back("the expression " + w.name + " is watched already");
      } else {
        if (w.displayName.empty()) w.displayName = w.name.substr(0, kNameMax);
        kept.push_back(std::move(w));
      }
      continue;
    }
    const std::string key = "Watch" + std::to_string(fixed++) + "=" + JoinItem(w) + ": ";
    if (!KindUsable(w.kind)) {
      problems.push_back(key + "the kind " + std::to_string(w.kind) +
                         " is neither a symbol kind (0 to 9) nor a register kind (256 and above)");
      continue;
    }
    // A name of "0" counts as empty, like a display name of "0" below.
    if (w.name.empty() || w.name == "0") {
      problems.push_back(key + "the entry names nothing");
      continue;
    }
    if (w.readPage < 0 || w.readPage > 255 || w.writePage < 0 || w.writePage > 255) {
      problems.push_back(key + "a page is outside 0 to 255");
      continue;
    }
    if (!names.insert(w.name).second) {
      problems.push_back(key + w.name + " is watched already");
      continue;
    }
    if (w.displayName.empty() || w.displayName == "0") w.displayName = w.name;
    kept.push_back(std::move(w));
  }
  items = std::move(kept);
  return problems;
}

// ---------------------------------------------------------------- the watch

WatchViewModel::WatchViewModel(ViewContext& ctx) : ctx_(ctx) {}

// With a project the list is the project's, so opening another project switches lists.
std::vector<WatchItem>& WatchViewModel::items() { return ctx_.project ? ctx_.project->watches : own_; }
const std::vector<WatchItem>& WatchViewModel::items() const {
  return ctx_.project ? ctx_.project->watches : own_;
}

std::vector<std::string> WatchViewModel::columns() const {
  std::vector<std::string> c{"PC"};
  for (const WatchItem& w : items()) c.push_back(w.displayName);
  return c;
}

int WatchViewModel::pcColumnWidth() const { return Capabilities(ctx_.model()).wideAddresses ? 48 : 40; }

std::string WatchViewModel::ColumnWidthText(const std::string& caption) {
  // A one-letter caption gains a blank so its column is at least two characters wide.
  return caption.size() == 1 ? caption + " " : caption;
}

std::string WatchViewModel::pcText(std::uint32_t pc) const {
  // The PC shows as 5 hex digits on wide-address models and 4 otherwise, masked to fit.
  return ctx_.wide() ? HexDigits(pc & 0xFFFFF, 5) : HexDigits(pc & 0xFFFF, 4);
}

std::string WatchViewModel::symbolText(const std::string& name) const {
  auto v = ctx_.info.SymbolValue(name);
  return v ? *v : std::string();
}

bool WatchViewModel::AskWhenOpenedEmpty(const std::function<void()>& ask) {
  if (!items().empty()) return false;
  // The prompt runs only when adding is allowed. The result is true when the list is still empty
  // afterwards.
  if (CanAdd() && ask) ask();
  return items().empty();
}

bool WatchViewModel::CanAdd() const { return ctx_.session.debugActive && !ctx_.session.viewsLocked; }

void WatchViewModel::OpenedInSession() {
  if (!ctx_.session.debugActive) return;
  ActiveScope scope(ctx_.link);
  RefreshWatch(ctx_.session.currentPC);
}

bool WatchViewModel::Refresh(std::uint32_t pc, int) {
  RefreshWatch(pc);
  return true;  // a watch never ends the refresh of the views
}

std::string WatchViewModel::ItemValue(const WatchItem& item) {
  if (item.expression) return ExpressionValue(item.name, ctx_.session.currentPC).CellText();
  if (IsRegisterKind(item.kind)) {
    // A register with read page 0 cannot be read and shows "xx".
    if (item.readPage == 0) return "xx";
    const Result<int> read = ReadRegisterTold(ctx_, static_cast<std::uint8_t>(item.readPage), item.address);
    // A failed read shows as 0, after track has reported it.
    const int v = track(read.status()) ? *read : 0;  // the link has shown its message
    // Bit-field registers show their masked bits as two digits.
    if (item.kind & kWatchBitField) return HexDigits(static_cast<unsigned>(v & item.mask) & 0xFF, 2);
    if (ctx_.device && ctx_.device->NibbleReadPage(static_cast<std::uint8_t>(item.readPage)))
      return HexDigits(v & 0x0F, 1);
    return HexDigits(v & 0xFF, 2);
  }
  // Failed or short memory reads fall back to item.value, the last stored text.
  auto read = [&](std::size_t n) {
    const Result<Bytes> bytes = ctx_.link.ReadMemory(item.address, wire::kSpaceProgram, n);
    track(bytes.status());
    return bytes ? *bytes : Bytes{};
  };
  switch (item.kind) {
    case kWatchLabel: {
      auto a = SymbolAddress(symbolText(item.name));
      // A label shows the symbol's address, not the memory at it.
      return ctx_.wide() ? HexDigits(a.value_or(0) & 0xFFFFF, 5) : HexDigits(a.value_or(0) & 0xFFFF, 4);
    }
    case kWatchEqu:
    case kWatchEquate:
      return symbolText(item.name);
    case kWatchByte:
    case kWatchDb: {
      Bytes b = read(1);
      return b.size() == 1 ? HexDigits(b[0], 2) : item.value;
    }
    case kWatchDw: {
      Bytes b = read(2);
      // Little-endian: the bytes 34 12 show as "1234".
      return b.size() == 2 ? HexDigits(b[0] | (b[1] << 8), 4) : item.value;
    }
    case kWatchDl: {
      Bytes b = read(4);
      if (b.size() != 4) return item.value;
      // Big-endian, unlike DW: the bytes 12 34 56 78 show as "12345678".
      return HexDigits((std::uint32_t{b[0]} << 24) | (b[1] << 16) | (b[2] << 8) | b[3], 8);
    }
    case kWatchFloat: {
      Bytes b = read(4);
      if (b.size() != 4) return item.value;
      // The four little-endian bytes are reinterpreted as a float's bit pattern.
      std::uint32_t bits = b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t{b[3]} << 24);
      float f;
      std::memcpy(&f, &bits, sizeof f);
      return GeneralNumber(f);
    }
    case kWatchDouble: {
      Bytes b = read(8);
      if (b.size() != 8) return item.value;
      std::uint64_t bits = 0;
      // b[7] ends up most significant, so the eight bytes are read little-endian.
      for (int i = 7; i >= 0; --i) bits = (bits << 8) | b[i];
      double d;
      std::memcpy(&d, &bits, sizeof d);
      return GeneralNumber(d);
    }
    case kWatchAscii: {
      const int n = AsciiLength(item.displayName);
      if (n == 0) return item.value;
      Bytes b = read(static_cast<std::size_t>(n));
      if (static_cast<int>(b.size()) != n) return item.value;
      // The bytes are shown as they are, with no stop at a zero byte.
      return std::string(b.begin(), b.end());
    }
    default:
      return item.value;
  }
}

void WatchViewModel::RefreshWatch(std::uint32_t pc) {
  beginExchanges();
  std::vector<WatchItem>& list = items();
  // An empty list adds no row, after beginExchanges has run.
  if (list.empty()) return;
  while (rows_.size() >= kWatchMaxRows) rows_.erase(rows_.begin());
  WatchRow row;
  row.caption = pcText(pc);
  for (WatchItem& w : list) {
    // A label's current value becomes its address (a rebuild may move it).
    if (w.kind == kWatchLabel)
      w.address = static_cast<std::uint16_t>(SymbolAddress(symbolText(w.name)).value_or(0) & 0xFFFF);
    // The row gets the full text, while the item keeps a 32-character copy as its fallback value.
    std::string v = w.expression ? ExpressionValue(w.name, pc).CellText() : ItemValue(w);
    w.value = v.substr(0, kValueMax);
    row.cells.push_back(std::move(v));
  }
  rows_.push_back(std::move(row));
}

std::string WatchViewModel::FirstCell(const WatchItem& item) {
  if (item.expression) return ItemValue(item);
  if (IsRegisterKind(item.kind)) {
    if (item.readPage == 0) return "xx";
    const Result<int> v =
        ReadRegisterValueTold(ctx_, item.address, static_cast<std::uint8_t>(item.readPage));
    if (!track(v.status())) return "xx";  // the link has shown its message
    // The nibble test here uses NibblePage's fixed page list, not the device's NibbleReadPage.
    return NibblePage(item.readPage) ? HexDigits(*v & 0x0F, 1) : HexDigits(*v & 0xFF, 2);
  }
  switch (item.kind) {
    case kWatchLabel:
      // Label items show their stored address, not the memory at it.
      return ctx_.wide() ? HexDigits(item.address, 5) : HexDigits(item.address, 4);
    case kWatchEqu:
    case kWatchEquate:
      return item.value;
    default:
      // Other variables show their address until the next stop reads their contents.
      return HexDigits(item.address, 4);
  }
}

bool WatchViewModel::AddWatchItem(const WatchItem& source) {
  std::vector<WatchItem>& list = items();
  for (const WatchItem& w : list)
    if (w.name == source.name && w.expression == source.expression) return false;
  WatchItem item = source;
  // An expression's name is not cut because evaluation needs its full text; only the display name
  // is cut.
  if (!item.expression) item.name = item.name.substr(0, kNameMax);
  item.displayName = (item.displayName.empty() ? item.name : item.displayName).substr(0, kNameMax);
  item.value = item.value.substr(0, kValueMax);
  list.push_back(item);
  // Adding the first item to an empty history creates a row captioned with the current PC.
  if (rows_.empty()) rows_.push_back(WatchRow{pcText(ctx_.session.currentPC), {}});
  // Every row is widened to the new column count; older rows show an empty cell.
  for (WatchRow& r : rows_) r.cells.resize(list.size());
  beginExchanges();
  rows_.back().cells.back() = FirstCell(item);
  return true;
}

void WatchViewModel::RemoveWatchItem(int index) {
  std::vector<WatchItem>& list = items();
  if (index < 0 || index >= static_cast<int>(list.size())) return;
  list.erase(list.begin() + index);
  for (WatchRow& r : rows_)
    if (index < static_cast<int>(r.cells.size())) r.cells.erase(r.cells.begin() + index);
  // Removing the last item clears the whole history.
  if (list.empty()) rows_.clear();
}

bool WatchViewModel::RenameColumn(int column) {
  std::vector<WatchItem>& list = items();
  // Column 0 is the PC column, so item i is column i+1. A rename needs at least one row.
  if (column < 1 || column > static_cast<int>(list.size()) || rows_.empty()) return false;
  WatchItem& item = list[column - 1];
  // Only register items can be renamed.
  if (!IsRegisterKind(item.kind)) return false;
  auto answer = ctx_.prompts.input("Change name", "New name(" + item.name + ")", item.displayName);
  if (!answer || answer->empty()) return false;
  // The list is stored as comma-separated fields: a comma would split the name.
  if (answer->find(',') != std::string::npos) {
    ctx_.prompts.message(ctx_.applicationTitle(), "A name cannot hold a comma.", PromptIcon::Warning);
    return false;
  }
  item.displayName = answer->substr(0, kNameMax);
  return true;
}

bool WatchViewModel::ChangeValue(int row, int column) {
  std::vector<WatchItem>& list = items();
  if (ctx_.session.viewsLocked || rows_.empty() || row < 0 || row >= static_cast<int>(rows_.size()))
    return false;
  if (column < 1 || column > static_cast<int>(list.size())) return false;
  const WatchItem& item = list[column - 1];
  if (!IsRegisterKind(item.kind)) return false;
  const std::string cell =
      column - 1 < static_cast<int>(rows_[row].cells.size()) ? rows_[row].cells[column - 1] : std::string();
  auto answer = ctx_.prompts.input("Change watch value(Hex value)", "New value(" + item.displayName + ")", cell);
  // Session and link state are checked again after the prompt, since both can change while it is
  // open.
  if (!answer || answer->empty() || !ctx_.session.debugActive || ctx_.link.commandActive()) return false;
  ActiveScope scope(ctx_.link);
  // The typed hex becomes one byte, and text that is not hex gives 0.
  const std::uint8_t value = WatchTypedByte(*answer);
  if (!ctx_.device) return false;
  auto [g, e] = ctx_.device->FindRegister(item.name);
  if (g < 0) {
    ctx_.prompts.message(ctx_.applicationTitle(),
                         item.name + " is not a register of the device " + ctx_.device->deviceName + ".",
                         PromptIcon::Warning);
    return false;
  }
  RegisterAccess access(ctx_.link, *ctx_.device, ctx_.family, NotifyThrough(ctx_.prompts));
  const bool ok = access.WriteRegisterChecked(g, e, value);
  WatchRow& last = rows_.back();
  // Only the newest row is widened, and only if it is short.
  if (static_cast<int>(last.cells.size()) < column) last.cells.resize(list.size());
  // The cell shows the device entry's value after the write, whether or not the write succeeded.
  last.cells[column - 1] = ctx_.device->Entry(g, e)->value;
  // Only the working, system and control groups are reported to registerWritten.
  if (registerWritten && (g == ctx_.device->workingGroup || g == ctx_.device->systemGroup ||
                          g == ctx_.device->controlGroup))
    registerWritten(g);
  return ok;
}

std::string WatchViewModel::TableText() const {
  const std::vector<std::string> cols = columns();
  std::string out;
  // Captions under five characters are padded to four, plus a blank; cells below use the same
  // widths.
  for (const std::string& c : cols) out += (c.size() < 5 ? PadRight(c, 4) : c) + " ";
  out += "\r\n";
  for (const WatchRow& r : rows_) {
    out += r.caption + " ";
    for (std::size_t i = 1; i < cols.size(); ++i) {
      const std::string cell = i - 1 < r.cells.size() ? r.cells[i - 1] : std::string();
      out += PadRight(cell, cols[i].size() < 5 ? 4 : cols[i].size()) + " ";
    }
    out += "\r\n";
  }
  return out;
}

bool WatchViewModel::WriteTable(const std::string& path, std::string* error) const {
  return WriteFileAtomic(path, TableText(), error);
}

bool WatchViewModel::SaveToFile() {
  const std::string dir = ctx_.project ? DirOf(ctx_.project->projectPath) : std::string();
  auto path = ctx_.prompts.saveFile("Save to file", "Text file(*.txt)|*.txt", dir, "");
  if (!path || path->empty()) return false;
  // ".txt" is added only when the chosen name has no extension.
  std::string file = HasExtension(*path) ? *path : *path + ".txt";
  std::string error;
  if (!WriteTable(file, &error)) {
    ctx_.prompts.message(ctx_.applicationTitle(), "Cannot write \"" + file + "\": " + error, PromptIcon::Error);
    return false;
  }
  return true;
}

bool WatchViewModel::SaveWatchList(const std::string& path, std::string* error) const {
  IniFile f;
  std::string why;
  // A file that exists but cannot be read is not overwritten with a list alone.
  if (!f.Load(path, &why) && !why.empty()) {
    if (error) *error = why;
    return false;
  }
  // Expressions as the project keeps them: apart from the fixed records, with their places.
  std::vector<WatchItem> list = WriteExpressionSection(f, items());
  f.ClearSection(kSection);
  f.SetInt(kSection, "Count", static_cast<std::int64_t>(list.size()));
  for (std::size_t i = 0; i < list.size(); ++i) f.Set(kSection, "Watch" + std::to_string(i), JoinItem(list[i]));
  return f.Save(path, error);
}

void WatchViewModel::resolveSymbols(std::vector<WatchItem>& list) const {
  for (WatchItem& w : list) {
    // EQU values are taken from the current debug information; other values are cleared until the
    // next read.
    if (w.kind == kWatchEqu || w.kind == kWatchEquate) w.value = symbolText(w.name).substr(0, kValueMax);
    else w.value.clear();
  }
}

void WatchViewModel::reportProblems(const std::string& file, const std::vector<std::string>& problems) {
  if (problems.empty()) return;
  std::string text = "Some entries of the watch list in \"" + file + "\" were not loaded:";
  for (const std::string& p : problems) text += "\r\n" + p;
  ctx_.prompts.message("Warning", text, PromptIcon::Warning);
}

bool WatchViewModel::LoadWatchList(const std::string& path) {
  WatchListRead r = ReadWatchListFile(path);
  if (!r.ok) {
    ctx_.prompts.message("Warning", "Cannot load the watch list \"" + path + "\": " + r.error + ".",
                         PromptIcon::Warning);
    return false;
  }
  resolveSymbols(r.items);
  items() = std::move(r.items);
  // The rows belong to the old columns, so they are dropped.
  rows_.clear();
  reportProblems(path, r.problems);
  return true;
}

bool WatchViewModel::SaveListDialog() {
  if (!ShowsSaveList()) return false;
  const std::string dir = ctx_.project ? DirOf(ctx_.project->projectPath) : std::string();
  auto path = ctx_.prompts.saveFile("Save list", "Watch list file(*.wlf)|*.wlf", dir, "");
  if (!path || path->empty()) return false;
  std::string file = HasExtension(*path) ? *path : *path + ".wlf";
  std::string error;
  if (!SaveWatchList(file, &error)) {
    ctx_.prompts.message(ctx_.applicationTitle(), "Cannot write \"" + file + "\": " + error, PromptIcon::Error);
    return false;
  }
  return true;
}

bool WatchViewModel::LoadListDialog() {
  const std::string dir = ctx_.project ? DirOf(ctx_.project->projectPath) : std::string();
  auto path = ctx_.prompts.openFile("Load list", "Watch list file(*.wlf)|*.wlf", dir, "");
  if (!path || path->empty()) return false;
  if (!LoadWatchList(*path)) return false;
  // Without a session there is nobody to read from: the next stop fills a row.
  if (ctx_.session.debugActive && !ctx_.link.commandActive()) {
    ActiveScope scope(ctx_.link);
    RefreshWatch(ctx_.session.currentPC);
  }
  return true;
}

void WatchViewModel::ProjectOpened() {
  rows_.clear();
  if (!ctx_.project) return;
  // The project's list is checked in place; bad and duplicate items are removed before symbols are
  // resolved.
  std::vector<std::string> problems = CheckWatchItems(ctx_.project->watches);
  resolveSymbols(ctx_.project->watches);
  reportProblems(ctx_.project->projectPath, problems);
}

// ---------------------------------------------------------------- dialogs

AddRegisterDialog::AddRegisterDialog(ViewContext& ctx) : ctx_(ctx) {
  if (!ctx_.device) return;
  for (std::size_t i = 0; i < ctx_.device->groups.size(); ++i) {
    const RegisterGroup& g = ctx_.device->groups[i];
    // Only groups whose flags have bit 0 set are offered.
    if (!(GroupTypeWord(g) & 0x01)) continue;
    groups.push_back(g.name);
    groupIndex.push_back(static_cast<int>(i));
  }
  if (!groups.empty()) SelectGroup(0);
}

void AddRegisterDialog::SelectGroup(int index) {
  names.clear();
  if (index < 0 || index >= static_cast<int>(groups.size())) {
    selectedGroup = -1;
    return;
  }
  selectedGroup = index;
  // groupIndex maps a position in the offered list back to the device's group index.
  for (const RegisterEntry& e : ctx_.device->groups[groupIndex[index]].entries) names.push_back(e.name);
}

void AddRegisterDialog::Add(const std::vector<int>& selected) {
  if (!ctx_.device) return;
  for (int i : selected) {
    if (i < 0 || i >= static_cast<int>(names.size())) continue;
    const std::string& name = names[i];
    // A register already chosen is not added twice.
    if (std::any_of(chosen.begin(), chosen.end(), [&](const Choice& c) { return c.name == name; })) continue;
    auto [g, e] = ctx_.device->FindRegister(name);
    chosen.push_back({name, g, e});
  }
}

void AddRegisterDialog::Delete(const std::vector<int>& selected) { EraseSelected(chosen, selected); }

bool AddRegisterDialog::Ok(WatchViewModel& watch) {
  if (chosen.empty() || !ctx_.device) return false;
  ActiveScope scope(ctx_.link);
  for (const Choice& c : chosen) {
    const RegisterEntry* e = ctx_.device->Entry(c.group, c.entry);
    if (!e) continue;
    WatchItem w;
    // The kind is the group's type word, so the item counts as a register kind.
    w.kind = GroupTypeWord(ctx_.device->groups[c.group]);
    w.name = e->name;
    // The entry's alias, when it has one, becomes the column caption.
    w.displayName = e->alias.empty() ? e->name : e->alias;
    w.readPage = e->readPage;
    w.writePage = e->writePage;
    w.address = e->address;
    w.value = e->value;
    w.shift = e->shift;
    w.mask = e->mask;
    watch.AddWatchItem(w);
  }
  return true;
}

AddVariableDialog::AddVariableDialog(ViewContext& ctx) : ctx_(ctx) {
  types = WatchTypeNames();
  SelectType(0);
}

void AddVariableDialog::SelectType(int index) {
  if (index < 0 || index >= static_cast<int>(types.size())) return;
  selectedType = index;
  names.clear();
  for (const SymbolEntry& s : ctx_.info.symbols())
    if (s.kind == index + 1) names.push_back(s.name);
}

void AddVariableDialog::Add(const std::vector<int>& selected) {
  const int kind = selectedType + 1;
  // The ASCII length is clamped to 1 to 32, so 0 becomes 1. "MSG[8]" is the display name
  // AsciiLength reads the 8 back from.
  const int len = std::clamp(length, 1, 32);
  for (int i : selected) {
    if (i < 0 || i >= static_cast<int>(names.size())) continue;
    const std::string& name = names[i];
    const std::string entry = kind == kWatchAscii ? name + "[" + std::to_string(len) + "]" : name;
    // Duplicates are matched by display name, so one symbol can be added with two different ASCII
    // lengths.
    if (std::any_of(chosen.begin(), chosen.end(), [&](const WatchItem& w) { return w.displayName == entry; }))
      continue;
    const std::string text = [&] {
      auto v = ctx_.info.SymbolValue(name);
      return v ? *v : std::string();
    }();
    WatchItem w;
    w.kind = kind;
    w.name = name;
    w.displayName = entry;
    if (kind == kWatchEqu || kind == kWatchEquate) {
      w.address = 0;
      w.value = text;
    } else {
      // The symbol's hex value becomes the address, cut to 16 bits, or 0 when it is not a number.
      w.address = static_cast<std::uint16_t>(SymbolAddress(text).value_or(0) & 0xFFFF);
    }
    chosen.push_back(std::move(w));
  }
}

void AddVariableDialog::Delete(const std::vector<int>& selected) { EraseSelected(chosen, selected); }

bool AddVariableDialog::Ok(WatchViewModel& watch) {
  if (chosen.empty()) return false;
  for (const WatchItem& w : chosen) watch.AddWatchItem(w);
  return true;
}

DeleteWatchDialog::DeleteWatchDialog(WatchViewModel& watch) : watch_(watch) {
  for (const WatchItem& w : watch_.items()) names.push_back(w.displayName);
  current = names.empty() ? -1 : 0;
}

void DeleteWatchDialog::Delete(const std::vector<int>& selected) {
  // Removing last first keeps the remaining indices valid. current moves to the item before the
  // last one removed.
  for (int i : LastFirst(selected)) {
    if (i < 0 || i >= static_cast<int>(names.size())) continue;
    watch_.RemoveWatchItem(i);
    names.erase(names.begin() + i);
    current = i > 0 ? i - 1 : 0;
  }
  if (names.empty()) current = -1;
  else current = std::min(current, static_cast<int>(names.size()) - 1);
}

bool DeleteWatchDialog::WatchShouldClose() const { return watch_.items().empty(); }

}  // namespace tarvik
