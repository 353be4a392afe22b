// The "Disassembly" view: the program as the build listed it, one row per
// line entry of the debug information. It holds a window of the line-entry
// table around the place of interest, grows it when the user moves past its
// first or last row, and selects the program counter's row after every stop.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ide/views/history_view.h"  // ListKey, the growing messages
#include "ide/views/view_context.h"

namespace tarvik {

// One row: the texts of a line entry.
struct DisasmRow {
  int entry = -1;           // index into the line-entry table
  std::string address;      // "Addr": 4 hexadecimal digits (5 on Cirro)
  std::string code;         // "Code": up to four byte texts joined by blanks
  std::string label;        // "Label"
  std::string instruction;  // "Instruction": the source text
};

class DisasmViewModel : public DebugViewModel {
 public:
  explicit DisasmViewModel(ViewContext& ctx);
  ViewKind kind() const override { return ViewKind::Disasm; }
  // The window opened again: the rows go (the shown range is kept).
  void Opened() override;
  // A stop (or the window opening during a session): an empty list is filled
  // with the kept range first, then the program counter's row is selected.
  // No exchange is made, so it never fails.
  bool Refresh(std::uint32_t pc, int reason) override;
  // The session ended: the rows go, the shown range stays for the next one.
  void Clear() override;

  // Set by the window: rows that fit its view.
  int visibleRows = 10;
  // The selected row (-1: none) and the row to scroll into view (-1: none);
  // the window resets scrollTo once it has done so.
  int selected = -1;
  int scrollTo = -1;

  int rowCount() const { return static_cast<int>(rows_.size()); }
  int entryOfRow(int row) const { return rows_.at(static_cast<std::size_t>(row)); }
  DisasmRow row(int row) const;
  int firstShown() const { return first_; }
  int lastShown() const { return last_; }

  // The opening fill: an empty range becomes two screens from its start.
  void FillOpened();
  // The window was laid out or resized to show `rows` rows: a list that does
  // not fill them gets the rows after its last one (two screens in all, as
  // at opening), and at the end of the table the rows before its first one.
  // True when rows were added.
  bool Fit(int rows);
  // Adds the rows of entries a to b (clamped to the table) after the last
  // row or before the first one.
  void FillDisasmRows(int a, int b, bool atEnd);
  // Selects the row of an address, moving the shown range when it lies
  // outside; false when the list is empty or no line entry has the address.
  bool ShowDisasmAddress(std::uint32_t address);

  // The list's growing message (kGrowBefore ... kGrowPageAfter) and the keys
  // on its first or last row (true: the key was swallowed).
  void Grow(int which);
  bool HandleKey(ListKey key);

  // The popup menu: each asks with its input box.
  void FindInstruction();
  void FindLabel();
  void FindAddress();

 private:
  int rowOf(std::uint32_t address) const;
  int tableSize() const { return static_cast<int>(ctx_.info.lines().size()); }
  void select(int row);
  int startEntry() const;  // the selected row's entry, else the first row's

  ViewContext& ctx_;
  std::vector<int> rows_;  // the entries shown, first_ to last_ in order
  int first_ = 0, last_ = 0;
  bool growing_ = false;
};

}  // namespace tarvik
