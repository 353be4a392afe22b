// The run history: the list of executed-instruction addresses that the
// emulator keeps in its circular trace buffer. TraceList is the list the
// run-history and trace windows share (rows, growing at both ends, the
// searches); HistoryViewModel is the dockable "Run history" view over it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ide/views/view_context.h"

namespace tarvik {

// The trace buffer: 32768 entries, indexes wrap at 15 bits.
inline constexpr std::uint32_t kTraceEntries = 0x8000;
inline constexpr std::uint16_t kTraceMask = 0x7FFF;
// The list's growing messages (WM_USER+20 parameters): one row before the
// first or after the last, or a page of visible rows.
inline constexpr int kGrowBefore = 0;
inline constexpr int kGrowAfter = 1;
inline constexpr int kGrowPageBefore = 256;
inline constexpr int kGrowPageAfter = 257;

// Keys the list hands to its model when they may make it grow.
enum class ListKey { Up, Down, PageUp, PageDown, Home, Other };

// The growing message a key sends from the selected row: Up or Page Up on the
// first row, Down or Page Down on the last; nothing for other keys and rows.
std::optional<int> EdgeGrowth(ListKey key, int selected, int rowCount);
inline bool GrowsBefore(int message) { return message == kGrowBefore || message == kGrowPageBefore; }

// One row of the run-history and trace lists.
struct TraceRow {
  std::uint16_t entry = 0;    // index of the entry in the trace buffer
  std::uint16_t caption = 0;  // the number the "Offset" column shows
  std::uint32_t address = 0;  // the executed instruction's address
  bool placeholder = false;   // the lone "7FFF" / "FFFF" row after a start or reset
  std::string offsetText;     // "Offset": 4 hexadecimal digits
  std::string addressText;    // "Addr": 4 digits (5 on Cirro)
  std::string code;           // "Code": the line's bytes, blank-separated
  std::string label;          // "Label"
  std::string instruction;    // "Instruction": the line's source text
};

// The list of consecutive trace-buffer entries a window shows. The newest
// entry is the one before the write position `end`; the list never reaches
// past it nor further back than the buffer holds (32768 entries), so every
// row is an entry the emulator really recorded in that order.
// linkStatus() says what the link answered to the last load, growth,
// append or search that failed.
class TraceList : public LinkStatusKeeper {
 public:
  // A row's caption is (entry - captionBase) & 0x7FFF.
  TraceList(ViewContext& ctx, std::uint16_t captionBase);

  ViewContext& context() { return ctx_; }
  const std::vector<TraceRow>& rows() const { return rows_; }
  // The "Addr" column's width at 96 dpi: wider for 5-digit addresses.
  int addressColumnWidth() const { return ctx_.wide() ? 48 : 40; }
  bool empty() const { return rows_.empty(); }
  // Real entries are shown (not just the placeholder row).
  bool hasEntries() const { return !rows_.empty() && !rows_.front().placeholder; }

  // Set by the window: rows that fit its view, and its top visible row.
  int visibleRows = 10;
  int topRow = 0;
  // The selected row (-1: none) and the row the window must scroll into view
  // (-1: none); the window resets scrollTo once it has done so.
  int selected = -1;
  int scrollTo = -1;

  // The write position the list ends at (rows are entries up to end - 1).
  std::uint16_t end() const { return end_; }
  void setEnd(std::uint16_t end) { end_ = end & kTraceMask; }
  std::uint16_t captionBase() const { return base_; }
  void setCaptionBase(std::uint16_t base) { base_ = base & kTraceMask; }
  std::uint16_t captionOf(std::uint16_t entry) const { return (entry - base_) & kTraceMask; }

  void Clear();
  // Replaces the rows with the single "7FFF" / "FFFF" row.
  void SetPlaceholder();
  // Replaces the rows with `count` entries starting at buffer index `first`
  // (clamped so that they end at end - 1 at the latest), after moving the end
  // to `newEnd` when given. False, with rows and end as they were, when the
  // exchange failed.
  bool Load(std::uint16_t first, int count, std::optional<std::uint16_t> newEnd = {});
  // Adds up to n rows before the first or after the last; the number added,
  // or -1 when the exchange failed.
  int GrowBefore(int n);
  int GrowAfter(int n);
  // Moves the end on by one entry and appends that entry (the oldest row
  // goes when the list would hold more than the buffer).
  bool AppendNext();
  void DropFront(std::size_t n);

  // The growing message of the list (kGrowBefore ... kGrowPageAfter) and the
  // keys on the first or last row. HandleKey returns true when it swallowed
  // the key (Up, Down, Page Up, Page Down on the edge row, and Home).
  void Grow(int which);
  bool HandleKey(ListKey key);

  // ---- searches (input boxes and miss messages through the prompts)
  void SearchAddress(bool forward = true);
  void SearchLabel(bool forward = true);
  void SearchInstruction(bool forward = true);
  void SearchOffset();
  void SearchNext();  // repeats the last search, in its direction

  // Titles that differ between the two windows.
  std::string instructionTitle = "Search Instruction";
  std::string instructionBackTitle = "Search Instruction(Backward)";
  // Whether browsing and searching are allowed now (the window's rule).
  std::function<bool()> mayBrowse;
  // Entries read per exchange when a search goes beyond the loaded rows.
  int searchChunk = 255;
  // The window's wait cursor, on while a search looks (not while it asks or
  // reports).
  std::function<void(bool on)> busy;

  // Reads `count` entries from `first` (wrapping); the status of the
  // exchange that failed (a short reply as NoAnswer) otherwise.
  Result<std::vector<std::uint32_t>> ReadEntries(std::uint16_t first, int count);
  TraceRow MakeRow(std::uint16_t entry, std::uint32_t address);

 private:
  enum class Search { None, Address, Label, Instruction, Offset };
  struct Texts {
    std::string code, label, instruction;
  };
  const Texts& textsOf(std::uint32_t address);
  // Position of an entry counted from the oldest one the buffer holds (0)
  // to the newest (0x7FFF).
  int ordinalOf(std::uint16_t entry) const { return (entry - end_) & kTraceMask; }
  std::uint16_t entryAt(int ordinal) const { return (end_ + ordinal) & kTraceMask; }
  bool matches(Search kind, std::uint32_t address);
  void find(Search kind, bool forward);
  void miss(Search kind);
  bool allowed();
  void select(int row);
  std::string addressHex(std::uint32_t address) const;

  ViewContext& ctx_;
  std::uint16_t base_;
  std::uint16_t end_ = 0;
  std::vector<TraceRow> rows_;
  bool growing_ = false;
  std::unordered_map<std::uint32_t, Texts> texts_;  // per address, while the debug information stands
  const void* textsTable_ = nullptr;                // the line table the cache was made from
  std::size_t textsLines_ = 0;
  // the last search
  Search last_ = Search::None;
  bool lastForward_ = true;
  std::optional<std::uint32_t> lastAddress_;
  std::string lastText_;
  std::uint16_t lastOffset_ = 0;
};

// The "Run history" view: the most recent entries after every stop, growing
// by one entry per single step.
class HistoryViewModel : public DebugViewModel, public LinkStatusKeeper {
 public:
  explicit HistoryViewModel(ViewContext& ctx);
  ViewKind kind() const override { return ViewKind::History; }
  // The window opened (or was shown again): the rows go, so that the refresh
  // that follows during a session reads them afresh; a window closed for a
  // while must not show what the buffer held back then.
  void Opened() override { list_.Clear(); }
  // Updates the list by the refresh reason (kAfterStep appends or re-reads,
  // kAfterSetPC leaves it, kAfterStart and kAfterReset put the placeholder
  // row, any other reason re-reads at the write position); an empty list (a
  // window just opened) is read after kAfterSetPC too. False when an
  // exchange failed (linkStatus says why); the rows are then as they were.
  bool Refresh(std::uint32_t pc, int reason) override;
  void Clear() override;

  TraceList& list() { return list_; }
  const std::vector<TraceRow>& rows() const { return list_.rows(); }

  // Reloads the list so that it ends at the write position `position`.
  bool LoadHistory(std::uint16_t position);
  // Adds the most recent entry after one step.
  bool AppendHistory();
  // The write position at the last update of the list.
  std::uint16_t lastPosition() const { return lastPosition_; }
  // The window was laid out or resized to show `rows` rows: a list of
  // recorded entries that does not fill them is read again at the same write
  // position (only while the session is halted and nothing else runs). True
  // when the rows changed.
  bool Fit(int rows);

  // A list longer than this is re-read rather than appended to after a step.
  static constexpr std::size_t kMaxAppendRows = 50;

 private:
  ViewContext& ctx_;
  TraceList list_;
  std::uint16_t lastPosition_ = 0;
};

}  // namespace tarvik
