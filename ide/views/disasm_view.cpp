/*
 * Keeps a window of line-entry indexes, rows_, spanning first_ to last_, and widens it at either
 * end through FillDisasmRows. FillOpened and Fit fill an empty or short list, and Grow and
 * HandleKey extend it when the user moves past an edge. ShowDisasmAddress either bridges the
 * window to an address or restarts it around that address, then selects the row. The Find commands
 * read a text from the prompts and end in ShowDisasmAddress.
 */
#include "ide/views/disasm_view.h"

#include <algorithm>
#include <cctype>

#include "ide/views/view_common.h"

namespace tarvik {

DisasmViewModel::DisasmViewModel(ViewContext& ctx) : ctx_(ctx) {}

// Only the rows and the selection go; first_ and last_ stay, so FillOpened brings back the same
// range.
void DisasmViewModel::Opened() {
  rows_.clear();
  selected = scrollTo = -1;
}

void DisasmViewModel::Clear() { Opened(); }

DisasmRow DisasmViewModel::row(int r) const {
  DisasmRow out;
  out.entry = entryOfRow(r);
  const DebugInfo& info = ctx_.info;
  if (out.entry < 0 || out.entry >= tableSize()) return out;
  out.address = HexAddress(info.lines()[static_cast<std::size_t>(out.entry)].address, ctx_.wide());
  out.code = info.BytesText(out.entry);
  out.label = info.LabelText(out.entry);
  out.instruction = info.SourceText(out.entry);
  return out;
}

void DisasmViewModel::select(int r) {
  selected = r;
  scrollTo = r;
}

// Prepending shifts every existing row down by the count, so selected and scrollTo move with it.
// Only one edge of the range changes, or both when the list was empty. Example: rows 10..19, then
// a fill of 5..9 before them: first_ becomes 5 and a selected row 2 becomes 7.
void DisasmViewModel::FillDisasmRows(int a, int b, bool atEnd) {
  a = std::max(a, 0);
  b = std::min(b, tableSize() - 1);
  if (a > b) return;
  std::vector<int> add;
  for (int i = a; i <= b; ++i) add.push_back(i);
  const bool wasEmpty = rows_.empty();
  if (atEnd) {
    last_ = b;
    if (wasEmpty) first_ = a;
    rows_.insert(rows_.end(), add.begin(), add.end());
  } else {
    first_ = a;
    if (wasEmpty) last_ = b;
    rows_.insert(rows_.begin(), add.begin(), add.end());
    const int n = static_cast<int>(add.size());
    if (selected >= 0) selected += n;
    if (scrollTo >= 0) scrollTo += n;
  }
}

void DisasmViewModel::FillOpened() {
  const int n = tableSize();
  if (n == 0) return;
  // A range kept from a longer table of an earlier build starts over.
  if (first_ >= n) first_ = last_ = 0;
  // A collapsed range becomes two screens from its start: on a first opening with first_ = last_ =
  // 0 and visibleRows 10, it asks for entries 0..20, clamped to the table.
  if (first_ == last_) last_ = 2 * std::max(1, visibleRows);
  FillDisasmRows(first_, last_, true);
}

bool DisasmViewModel::Fit(int rows) {
  visibleRows = std::max(1, rows);
  const int before = rowCount();
  // The fill aims at first_ plus two screens. Example: first_ 0, five rows (last_ 4), visibleRows
  // 12: entries 5..23 are added.
  if (before == 0 || growing_ || before >= visibleRows) return false;
  FillDisasmRows(last_ + 1, first_ + 2 * visibleRows - 1, true);
  // At the end of the table the entries before the first row fill the rest.
  if (rowCount() < visibleRows && first_ > 0) FillDisasmRows(first_ - (visibleRows - rowCount()), first_ - 1, false);
  return rowCount() > before;
}

int DisasmViewModel::rowOf(std::uint32_t address) const {
  const auto& lines = ctx_.info.lines();
  const int n = rowCount();
  for (int r = 0; r < n; ++r) {
    // Linear scan over the shown rows; the first row with the address wins, unless the row after
    // it has the same address.
    if (lines[static_cast<std::size_t>(rows_[static_cast<std::size_t>(r)])].address != address) continue;
    // A label line followed by its instruction: the instruction's row.
    if (r + 1 < n && lines[static_cast<std::size_t>(rows_[static_cast<std::size_t>(r) + 1])].address == address)
      return r + 1;
    return r;
  }
  return -1;
}

bool DisasmViewModel::ShowDisasmAddress(std::uint32_t address) {
  if (rows_.empty()) return false;
  int r = rowOf(address);
  if (r >= 0) {
    select(r);
    return true;
  }
  // Outside the window: the entry is looked up in the whole table.
  const int i = ctx_.info.LineIndexOfAddress(address);
  if (i < 0) return false;
  const int v = std::max(1, visibleRows);
  auto restart = [&] {
    rows_.clear();
    selected = scrollTo = -1;
    first_ = std::max(0, i - v);
    FillDisasmRows(i - v, i + v, true);
  };
  // A gap larger than one screen restarts the window one screen either side of the entry; a
  // smaller gap is bridged so the rows stay in order. Example: v 10, first_ 50: i 45 adds 35..49
  // before, i 30 restarts with 20..40.
  if (i < first_) {
    if (first_ - i > v) restart();
    else FillDisasmRows(i - v, first_ - 1, false);
  } else {
    if (i - last_ > v) restart();
    else FillDisasmRows(last_ + 1, i + v, true);
  }
  // Looked up again because the fill shifted or replaced the rows; true is returned once a line
  // entry was found, whether or not a row got selected.
  r = rowOf(address);
  if (r >= 0) select(r);
  return true;
}

// The reason is not used: every stop selects the program counter's row the same way.
bool DisasmViewModel::Refresh(std::uint32_t pc, int) {
  if (rows_.empty()) FillOpened();
  ShowDisasmAddress(pc);
  return true;
}

void DisasmViewModel::Grow(int which) {
  // growing_ also makes Fit do nothing while a grow runs.
  if (growing_ || rows_.empty()) return;
  growing_ = true;
  const int v = std::max(1, visibleRows);
  const int before = rowCount();
  switch (which) {
    case kGrowBefore:
    case kGrowPageBefore:
      if (first_ > 0) {
        FillDisasmRows(first_ - v, first_ - 1, false);
        const int added = rowCount() - before;
        // The old first row now sits at index `added`, so added - 1 is the new row just above it.
        if (added > 0) scrollTo = added - 1;
      }
      break;
    case kGrowAfter:
    case kGrowPageAfter:
      if (last_ < tableSize() - 1) {
        FillDisasmRows(last_ + 1, last_ + v, true);
        // Index `before` is the first new row, just below the old last one.
        if (rowCount() > before) scrollTo = before;
      }
      break;
    default: break;
  }
  growing_ = false;
}

bool DisasmViewModel::HandleKey(ListKey key) {
  const std::optional<int> grow = EdgeGrowth(key, selected, rowCount());
  if (!grow) return false;
  Grow(*grow);
  // The selection goes to the edge in the direction of growth; with nothing added it stays on the
  // edge row it was on.
  select(GrowsBefore(*grow) ? 0 : rowCount() - 1);
  return true;
}

// An empty list starts from entry 0.
int DisasmViewModel::startEntry() const {
  if (selected >= 0 && selected < rowCount()) return rows_[static_cast<std::size_t>(selected)];
  return rows_.empty() ? 0 : rows_.front();
}

void DisasmViewModel::FindInstruction() {
  auto text = ctx_.prompts.input("Find text", "Text", std::string());
  if (!text || text->empty()) return;
  const int n = tableSize();
  // The search includes the selected row's own entry and runs to the table's end, without
  // wrapping.
  for (int i = startEntry(); i < n; ++i) {
    if (ctx_.info.SourceText(i).find(*text) == std::string::npos) continue;
    ShowDisasmAddress(ctx_.info.lines()[static_cast<std::size_t>(i)].address);
    return;
  }
  ctx_.prompts.message("Error", "Can not find Text...", PromptIcon::Error);
}

void DisasmViewModel::FindLabel() {
  auto text = ctx_.prompts.input("Find label", "Label", std::string());
  if (!text || text->empty()) return;
  const int start = startEntry();
  // A start entry past the table searches from address 0.
  const std::uint32_t from =
      start < tableSize() ? ctx_.info.lines()[static_cast<std::size_t>(start)].address : 0;
  // A negative result is taken as no such label at or after `from`.
  const std::int32_t value = ctx_.info.FindLabelAfter(*text, from);
  if (value < 0) {
    ctx_.prompts.message("Find", "Can not find label...", PromptIcon::Error);
    return;
  }
  ShowDisasmAddress(static_cast<std::uint32_t>(value));
}

void DisasmViewModel::FindAddress() {
  auto text = ctx_.prompts.input("Find Address(Hex)", "Address(Ex: 0A12)", std::string());
  if (!text) return;
  std::string t = *text;
  const bool hex = !t.empty() && std::all_of(t.begin(), t.end(), [](char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
  });
  if (!hex) {
    ctx_.prompts.message("Error", "Invalid hex address...", PromptIcon::Error);
    return;
  }
  // Two digits per byte: an odd-length text gets a leading "0" (which
  // changes no value). More digits than an address has can name no line.
  if (t.size() % 2) t.insert(t.begin(), '0');
  // Leading zeros go, but one digit always stays: "000A" gives "A", "0000" gives "0".
  const std::string digits = t.substr(std::min(t.find_first_not_of('0'), t.size() - 1));
  const auto address = ParseHex(digits);
  // A value that does not parse and an address with no line entry give the same message.
  if (!address || !ShowDisasmAddress(*address))
    ctx_.prompts.message("Error", "Can not find address...", PromptIcon::Error);
}

}  // namespace tarvik
