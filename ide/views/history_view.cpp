/*
 * Shows the emulator's trace buffer of executed addresses. TraceList holds a window of rows that
 * ReadEntries reads over the link, and each row takes its code, label and instruction from the
 * debug information through a per-address cache. Load replaces the window, GrowBefore, GrowAfter
 * and AppendNext extend it, and the searches check the loaded rows before reading more of the
 * buffer in chunks. HistoryViewModel drives one TraceList after each stop: a step that moved the
 * write position by one appends a row, and anything else reloads the rows that end at the buffer's
 * write pointer.
 */
#include "ide/views/history_view.h"

#include <algorithm>
#include <cctype>

#include "ide/session/debugger.h"
#include "ide/session/startup.h"
#include "ide/views/view_common.h"

namespace tarvik {

namespace {

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A hexadecimal number typed by the user (blanks around it allowed); empty
// for anything else or a value beyond 24 bits.
std::optional<std::uint32_t> parseHex(const std::string& text) {
  // Blanks and tabs around the number are trimmed; one inside it fails the parse. The check runs
  // after every digit, so "1000000" fails on its seventh digit.
  std::size_t a = text.find_first_not_of(" \t");
  std::size_t b = text.find_last_not_of(" \t");
  if (a == std::string::npos) return std::nullopt;
  std::uint32_t v = 0;
  for (std::size_t i = a; i <= b; ++i) {
    const char c = text[i];
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    v = v * 16 + static_cast<std::uint32_t>(std::isdigit(static_cast<unsigned char>(c))
                                                ? c - '0'
                                                : std::toupper(static_cast<unsigned char>(c)) - 'A' + 10);
    if (v > 0xFFFFFF) return std::nullopt;
  }
  return v;
}

}  // namespace

// ---------------------------------------------------------------- TraceList

TraceList::TraceList(ViewContext& ctx, std::uint16_t captionBase)
    : ctx_(ctx), base_(captionBase & kTraceMask) {}

void TraceList::Clear() {
  rows_.clear();
  selected = scrollTo = -1;
  topRow = 0;
  texts_.clear();  // the next session may bring other debug information
}

// One marker row after a start or reset: its texts are fixed and no link read is made.
void TraceList::SetPlaceholder() {
  TraceRow r;
  r.placeholder = true;
  r.caption = kTraceMask;
  r.entry = kTraceMask;
  r.address = 0xFFFF;
  r.offsetText = "7FFF";
  r.addressText = "FFFF";
  rows_.assign(1, r);
  selected = -1;
  scrollTo = 0;
}

std::string TraceList::addressHex(std::uint32_t address) const {
  return HexAddress(address, ctx_.wide());
}

const TraceList::Texts& TraceList::textsOf(std::uint32_t address) {
  DebugInfo& info = ctx_.info;
  // The cache is keyed by address and holds for one line table only. A different table pointer or
  // size empties it, so texts never come from an earlier build.
  if (textsTable_ != info.lines().data() || textsLines_ != info.lines().size()) {
    texts_.clear();
    textsTable_ = info.lines().data();
    textsLines_ = info.lines().size();
  }
  auto it = texts_.find(address);
  if (it != texts_.end()) return it->second;
  Texts t;
  // An address with no source place keeps empty texts, and that empty result is cached too.
  if (auto place = info.AddressToSource(address)) {
    t.code = info.BytesText(place->index);
    t.label = info.LabelText(place->index);
    t.instruction = place->text;
  }
  return texts_.emplace(address, std::move(t)).first->second;
}

TraceRow TraceList::MakeRow(std::uint16_t entry, std::uint32_t address) {
  TraceRow r;
  r.entry = entry & kTraceMask;
  r.caption = captionOf(r.entry);
  r.address = address;
  r.offsetText = HexDigits(r.caption, 4);
  r.addressText = addressHex(address);
  const Texts& t = textsOf(address);
  r.code = t.code;
  r.label = t.label;
  r.instruction = t.instruction;
  return r;
}

Result<std::vector<std::uint32_t>> TraceList::ReadEntries(std::uint16_t first, int count) {
  std::vector<std::uint32_t> out;
  if (count <= 0) return out;
  out.reserve(static_cast<std::size_t>(count));
  // Cirro answers with three bytes per entry, the other models with two.
  const bool cirro = Capabilities(ctx_.model()).wideAddresses;
  std::uint32_t at = first & kTraceMask;
  int left = count;
  while (left > 0) {
    // One read never runs past the end of the buffer: the wrap is ours to make.
    int n = std::min({left, 255, static_cast<int>(kTraceEntries - at)});
    const Result<Bytes> read =
        ctx_.link.ReadHistory(static_cast<std::uint16_t>(at), static_cast<std::uint8_t>(n));
    if (!track(read.status())) return read.status();
    const Bytes& b = *read;
    const std::size_t per = cirro ? 3 : 2;
    if (b.size() < static_cast<std::size_t>(n) * per) {
      // Too little came back: told as no answer.
      const Status tooShort = Status::Error(LinkError::NoAnswer);
      track(tooShort);
      return tooShort;
    }
    // The answer is planar: n low bytes, then n middle bytes, then on Cirro n high bytes. Entry i
    // is b[i] | b[n+i] << 8 | b[2n+i] << 16.
    for (int i = 0; i < n; ++i) {
      std::uint32_t a = b[static_cast<std::size_t>(i)] |
                        (static_cast<std::uint32_t>(b[static_cast<std::size_t>(n + i)]) << 8);
      if (cirro) a |= static_cast<std::uint32_t>(b[static_cast<std::size_t>(2 * n + i)]) << 16;
      out.push_back(a);
    }
    left -= n;
    // The mask wraps the next read to the buffer's start.
    at = (at + static_cast<std::uint32_t>(n)) & kTraceMask;
  }
  return out;
}

// newEnd is set before the count is clamped. A failed read puts the old end back and leaves the
// rows and the selection as they were.
bool TraceList::Load(std::uint16_t first, int count, std::optional<std::uint16_t> newEnd) {
  beginExchanges();
  const std::uint16_t oldEnd = end_;
  if (newEnd) setEnd(*newEnd);
  first &= kTraceMask;
  // Never past the newest entry.
  count = std::clamp(count, 0, static_cast<int>(kTraceEntries) - ordinalOf(first));
  auto entries = ReadEntries(first, count);
  if (!entries) {
    end_ = oldEnd;
    return false;
  }
  // Success replaces every row and clears the selection, the scroll target and topRow.
  rows_.clear();
  for (int i = 0; i < count; ++i)
    rows_.push_back(MakeRow(static_cast<std::uint16_t>(first + i), (*entries)[static_cast<std::size_t>(i)]));
  selected = -1;
  scrollTo = -1;
  topRow = 0;
  return true;
}

// Reads the n entries just before the first row, going no further back than ordinal 0, and inserts
// them on top. selected and topRow move down by n so the same rows stay in view; -1 means the read
// failed.
int TraceList::GrowBefore(int n) {
  beginExchanges();
  if (!hasEntries() || n <= 0) return 0;
  const int firstOrd = ordinalOf(rows_.front().entry);
  n = std::min(n, firstOrd);
  if (n <= 0) return 0;
  const std::uint16_t from = entryAt(firstOrd - n);
  auto entries = ReadEntries(from, n);
  if (!entries) return -1;
  std::vector<TraceRow> add;
  for (int i = 0; i < n; ++i)
    add.push_back(MakeRow(static_cast<std::uint16_t>(from + i), (*entries)[static_cast<std::size_t>(i)]));
  rows_.insert(rows_.begin(), add.begin(), add.end());
  if (selected >= 0) selected += n;
  topRow += n;
  return n;
}

int TraceList::GrowAfter(int n) {
  beginExchanges();
  if (!hasEntries() || n <= 0) return 0;
  const int lastOrd = ordinalOf(rows_.back().entry);
  // Capped at ordinal kTraceMask, the last one in the buffer.
  n = std::min(n, static_cast<int>(kTraceMask) - lastOrd);
  if (n <= 0) return 0;
  const std::uint16_t from = entryAt(lastOrd + 1);
  auto entries = ReadEntries(from, n);
  if (!entries) return -1;
  for (int i = 0; i < n; ++i)
    rows_.push_back(MakeRow(static_cast<std::uint16_t>(from + i), (*entries)[static_cast<std::size_t>(i)]));
  return n;
}

// Reads the entry at the current end, then advances the end by one. When hasEntries() is false,
// the old rows are cleared first. A list already holding kTraceEntries rows drops its oldest row.
bool TraceList::AppendNext() {
  beginExchanges();
  const std::uint16_t entry = end_;
  auto entries = ReadEntries(entry, 1);
  if (!entries) return false;
  if (!hasEntries()) rows_.clear();
  setEnd(static_cast<std::uint16_t>(end_ + 1));
  if (rows_.size() >= kTraceEntries) DropFront(1);
  rows_.push_back(MakeRow(entry, entries->front()));
  return true;
}

// Indexes into the dropped rows become -1 and later ones move up by n. Example: n 3, selected 5
// becomes 2, selected 1 becomes -1; topRow stops at 0.
void TraceList::DropFront(std::size_t n) {
  n = std::min(n, rows_.size());
  rows_.erase(rows_.begin(), rows_.begin() + static_cast<long>(n));
  const int k = static_cast<int>(n);
  selected = selected >= k ? selected - k : -1;
  scrollTo = scrollTo >= k ? scrollTo - k : -1;
  topRow = std::max(0, topRow - k);
}

// With no mayBrowse hook set, browsing is allowed.
bool TraceList::allowed() { return !mayBrowse || mayBrowse(); }

void TraceList::select(int row) {
  selected = row;
  scrollTo = row;
}

void TraceList::Grow(int which) {
  // growing_ stops a nested Grow, and allowed() refuses a grow while browsing is barred.
  if (growing_ || !allowed()) return;
  growing_ = true;
  {
    ActiveScope active(ctx_.link);
    const int page = std::max(1, visibleRows);
    int added = 0;
    switch (which) {
      case kGrowBefore:
      case kGrowPageBefore:
        // Arrow keys add one row and page keys a screen's worth; scrollTo then shows the new row
        // next to the old edge.
        added = GrowBefore(which == kGrowBefore ? 1 : page);
        if (added > 0) scrollTo = added - 1;
        break;
      case kGrowAfter:
      case kGrowPageAfter: {
        const int before = static_cast<int>(rows_.size());
        added = GrowAfter(which == kGrowAfter ? 1 : page);
        if (added > 0) scrollTo = before;
        break;
      }
      default: break;
    }
  }
  growing_ = false;
}

// Only a key that would leave the list at an edge grows it: Up or PageUp on row 0, Down or
// PageDown on the last row. Example: 20 rows, selected 19, PageDown gives kGrowPageAfter; with no
// rows nothing grows.
std::optional<int> EdgeGrowth(ListKey key, int selected, int rowCount) {
  if (rowCount <= 0) return std::nullopt;
  const bool onFirst = selected == 0, onLast = selected == rowCount - 1;
  switch (key) {
    case ListKey::Up: return onFirst ? std::optional<int>(kGrowBefore) : std::nullopt;
    case ListKey::PageUp: return onFirst ? std::optional<int>(kGrowPageBefore) : std::nullopt;
    case ListKey::Down: return onLast ? std::optional<int>(kGrowAfter) : std::nullopt;
    case ListKey::PageDown: return onLast ? std::optional<int>(kGrowPageAfter) : std::nullopt;
    default: return std::nullopt;
  }
}

bool TraceList::HandleKey(ListKey key) {
  // Home is swallowed and nothing moves.
  if (key == ListKey::Home) return true;
  const std::optional<int> grow = EdgeGrowth(key, selected, static_cast<int>(rows_.size()));
  if (!grow) return false;
  Grow(*grow);
  select(GrowsBefore(*grow) ? 0 : static_cast<int>(rows_.size()) - 1);
  return true;
}

// ---- searches

bool TraceList::matches(Search kind, std::uint32_t address) {
  switch (kind) {
    case Search::Address: return lastAddress_ && address == *lastAddress_;
    // A label must match whole, ignoring case, and an empty search text never matches a label; an
    // instruction matches on a case-blind substring.
    case Search::Label: return upper(textsOf(address).label) == upper(lastText_) && !lastText_.empty();
    case Search::Instruction:
      return upper(textsOf(address).instruction).find(upper(lastText_)) != std::string::npos;
    default: return false;
  }
}

void TraceList::miss(Search kind) {
  std::string text;
  switch (kind) {
    case Search::Address: text = "Can not find Address \"0x" + addressHex(lastAddress_.value_or(0)) + "\""; break;
    // The instruction search reports its miss with the label search's words.
    default: text = "Can not find Label \"" + lastText_ + "\""; break;
  }
  ctx_.prompts.message("Result", text, PromptIcon::Information);
}

namespace {
// The wait cursor of a search, off again before its miss message.
class SearchCursor {
 public:
  // busy_ is held by reference, so the function passed in must outlive the cursor. set calls it
  // only on a real change, so the destructor does nothing after an early set(false).
  explicit SearchCursor(const std::function<void(bool)>& busy) : busy_(busy) { set(true); }
  ~SearchCursor() { set(false); }
  void set(bool on) {
    if (busy_ && on != on_) on_ = on, busy_(on);
  }

 private:
  const std::function<void(bool)>& busy_;
  bool on_ = false;
};
}  // namespace

// Loaded rows are scanned from just past the selection, or from topRow when nothing is selected.
// Then the buffer beyond the loaded ends is read chunk by chunk, at most 255 entries per read. A
// failed read ends the search silently.
void TraceList::find(Search kind, bool forward) {
  beginExchanges();
  last_ = kind;
  lastForward_ = forward;
  SearchCursor cursor(busy);
  const int n = static_cast<int>(rows_.size());
  const int from = std::clamp(topRow, 0, n - 1);
  // The loaded rows first.
  if (forward) {
    for (int i = selected >= 0 ? selected + 1 : from; i < n; ++i)
      if (matches(kind, rows_[static_cast<std::size_t>(i)].address)) return select(i);
  } else {
    for (int i = selected >= 0 ? selected - 1 : from; i >= 0; --i)
      if (matches(kind, rows_[static_cast<std::size_t>(i)].address)) return select(i);
  }
  // Then the buffer beyond them, a chunk at a time.
  ActiveScope active(ctx_.link);
  const int chunk = std::clamp(searchChunk, 1, 255);
  std::optional<int> found;
  if (forward) {
    // Forward chunks run up to ordinal kTraceMask; ord + i is the ordinal of entry i in a chunk.
    for (int ord = ordinalOf(rows_.back().entry) + 1; ord <= kTraceMask && !found; ord += chunk) {
      const int count = std::min(chunk, kTraceMask - ord + 1);
      auto entries = ReadEntries(entryAt(ord), count);
      if (!entries) return;  // the exchange failed: nothing moves
      for (int i = 0; i < count && !found; ++i)
        if (matches(kind, (*entries)[static_cast<std::size_t>(i)])) found = ord + i;
    }
  } else {
    // Backward chunks end at `top` and are checked from the newest entry down, so the nearest
    // match before the rows wins. Example: first row at ordinal 100, chunk 64: reads 36..99, then
    // 0..35.
    for (int top = ordinalOf(rows_.front().entry) - 1; top >= 0 && !found; top -= chunk) {
      const int count = std::min(chunk, top + 1);
      const int ord = top - count + 1;
      auto entries = ReadEntries(entryAt(ord), count);
      if (!entries) return;
      for (int i = count - 1; i >= 0 && !found; --i)
        if (matches(kind, (*entries)[static_cast<std::size_t>(i)])) found = ord + i;
    }
  }
  if (!found) {
    cursor.set(false);
    return miss(kind);
  }
  // Reload a list's worth of rows around the entry found.
  const int count = std::max(1, visibleRows) + 3;
  // Example: visibleRows 10 gives 13 rows. A hit at ordinal 500 loads from 494 and selects row 6;
  // near either end, first is clamped so all 13 rows stay inside the buffer.
  const int first = std::clamp(*found - count / 2, 0, std::max(0, static_cast<int>(kTraceEntries) - count));
  if (!Load(entryAt(first), count)) return;
  select(*found - first);
}

void TraceList::SearchAddress(bool forward) {
  if (!hasEntries() || !allowed()) return;
  auto text = ctx_.prompts.input(forward ? "Search Address" : "Search Address(Backward)", "Input Address",
                                 lastAddress_ ? addressHex(*lastAddress_) : std::string());
  // An answer of only blanks is a cancel, not an error.
  if (!text || text->find_first_not_of(" \t") == std::string::npos) return;
  auto address = parseHex(*text);
  if (!address) {
    ctx_.prompts.message("Error", "Invalid hex address...", PromptIcon::Error);
    return;
  }
  lastAddress_ = *address;
  find(Search::Address, forward);
}

void TraceList::SearchLabel(bool forward) {
  if (!hasEntries() || !allowed()) return;
  auto text = ctx_.prompts.input(forward ? "Search Label" : "Search Label(Backward)", "Input Label", lastText_);
  if (!text || text->empty()) return;
  lastText_ = *text;
  find(Search::Label, forward);
}

void TraceList::SearchInstruction(bool forward) {
  if (!hasEntries() || !allowed()) return;
  auto text = ctx_.prompts.input(forward ? instructionTitle : instructionBackTitle, "Input Instruction", lastText_);
  if (!text || text->empty()) return;
  lastText_ = *text;
  find(Search::Instruction, forward);
}

void TraceList::SearchOffset() {
  if (!hasEntries() || !allowed()) return;
  auto text = ctx_.prompts.input("Search Offset", "Input Offset", std::string());
  if (!text || text->empty()) return;
  auto value = parseHex(*text);
  // An offset is a caption, so only 0..kTraceMask can match.
  if (!value || *value > kTraceMask) {
    ctx_.prompts.message("Warning", "Can not find offset \"" + *text + "\"...", PromptIcon::Warning);
    return;
  }
  last_ = Search::Offset;
  lastOffset_ = static_cast<std::uint16_t>(*value);
  SearchCursor cursor(busy);
  const int n = static_cast<int>(rows_.size());
  // The loaded rows are scanned from the selection downward, then upward; only on a miss is the
  // buffer read again.
  const int from = selected >= 0 ? selected : std::clamp(topRow, 0, n - 1);
  for (int i = from; i < n; ++i)
    if (rows_[static_cast<std::size_t>(i)].caption == lastOffset_) return select(i);
  for (int i = from - 1; i >= 0; --i)
    if (rows_[static_cast<std::size_t>(i)].caption == lastOffset_) return select(i);
  ActiveScope active(ctx_.link);
  // A failed load leaves the rows and the selection as they were.
  if (Load(static_cast<std::uint16_t>(lastOffset_ + base_), std::max(1, visibleRows) + 3)) select(0);
}

void TraceList::SearchNext() {
  if (!hasEntries() || !allowed()) return;
  switch (last_) {
    case Search::Address:
      if (!lastAddress_) return SearchAddress(lastForward_);
      return find(Search::Address, lastForward_);
    case Search::Label:
    case Search::Instruction: return find(last_, lastForward_);
    case Search::Offset: {
      const int n = static_cast<int>(rows_.size());
      // Unlike SearchOffset, the repeat scans every loaded row from the top.
      for (int i = 0; i < n; ++i)
        if (rows_[static_cast<std::size_t>(i)].caption == lastOffset_) return select(i);
      ActiveScope active(ctx_.link);
      if (Load(static_cast<std::uint16_t>(lastOffset_ + base_), std::max(1, visibleRows) + 3)) select(0);
      return;
    }
    // Nothing searched yet: the address search asks for its address.
    case Search::None: return SearchAddress(true);
  }
}

// ---------------------------------------------------------------- HistoryViewModel

// A row's caption is the write position after its entry: the entry before it.
HistoryViewModel::HistoryViewModel(ViewContext& ctx) : ctx_(ctx), list_(ctx, kTraceMask) {
  // Browsing the buffer needs a halted, unlocked debug session with no link command running.
  list_.mayBrowse = [this] {
    return ctx_.session.debugActive && !ctx_.session.viewsLocked && !ctx_.link.commandActive() &&
           ctx_.session.debugState() == DebugState::Halted;
  };
}

void HistoryViewModel::Clear() { list_.Clear(); }

bool HistoryViewModel::LoadHistory(std::uint16_t position) {
  beginExchanges();
  position &= kTraceMask;
  const int count = std::max(1, list_.visibleRows) + 3;
  // The rows end at `position`: they start count entries before it, wrapping below 0 through the
  // mask in Load. Example: visibleRows 10 at position 5 reads 13 entries ending there.
  // lastPosition_ changes only on success.
  if (!list_.Load(static_cast<std::uint16_t>(position - count), count, position)) {
    track(list_.linkStatus());
    return false;
  }
  lastPosition_ = position;
  if (!list_.empty()) list_.scrollTo = static_cast<int>(list_.rows().size()) - 1;
  return true;
}

bool HistoryViewModel::Fit(int rows) {
  beginExchanges();
  list_.visibleRows = std::max(1, rows);
  const DebugSession& s = ctx_.session;
  // Only a list too short for the new height is read again, and only in a halted, unlocked session
  // with no command running.
  if (!list_.hasEntries() || static_cast<int>(list_.rows().size()) >= list_.visibleRows || !s.debugActive ||
      s.viewsLocked || s.state != Halted || ctx_.link.commandActive())
    return false;
  ActiveScope active(ctx_.link);
  return LoadHistory(lastPosition_);
}

bool HistoryViewModel::AppendHistory() {
  beginExchanges();
  const Result<int> pointer = ctx_.link.ReadHistoryPointer();
  if (!track(pointer.status())) return false;
  const std::uint16_t position = static_cast<std::uint16_t>(*pointer) & kTraceMask;
  // One step normally records one entry; when it recorded none there is
  // nothing to add, and when it recorded several the list is read again so
  // that no entry is left out.
  if (list_.hasEntries() && position == list_.end()) return true;
  if (!list_.hasEntries() || position != ((list_.end() + 1) & kTraceMask)) return LoadHistory(position);
  while (list_.rows().size() >= kMaxAppendRows) list_.DropFront(1);
  if (!list_.AppendNext()) {
    track(list_.linkStatus());
    return false;
  }
  lastPosition_ = position;
  list_.scrollTo = static_cast<int>(list_.rows().size()) - 1;
  return true;
}

bool HistoryViewModel::Refresh(std::uint32_t, int reason) {
  beginExchanges();
  switch (reason) {
    case kAfterStep: {
      const auto& rows = list_.rows();
      // A step appends only while the list still ends at the last position read and is not longer
      // than kMaxAppendRows; otherwise it falls through to a full re-read.
      if (!rows.empty() && rows.size() <= kMaxAppendRows && !rows.back().placeholder &&
          rows.back().caption == lastPosition_)
        return AppendHistory();
      break;  // re-read below
    }
    case kAfterSetPC:
      // Nothing ran; a window opened during the session still gets its rows.
      if (!list_.empty()) return true;
      break;
    case kAfterStart:
    case kAfterReset:
      // After a start or reset only the placeholder shows, and nothing is read over the link.
      list_.SetPlaceholder();
      lastPosition_ = 0;
      return true;
    default: break;
  }
  // Every other stop reloads the rows that end at the current write pointer.
  const Result<int> pointer = ctx_.link.ReadHistoryPointer();
  if (!track(pointer.status())) return false;
  return LoadHistory(static_cast<std::uint16_t>(*pointer & kTraceMask));
}

}  // namespace tarvik
