// The register windows (working, system and control registers) and the stack
// window as plain models: the rows they show, the change marks that draw a
// value in red, and the edits a double click starts. The Qt windows draw the
// rows and pass clicks here; every exchange goes through the register access.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ide/views/view_context.h"

namespace tarvik {

// A list column: its caption and its width in pixels at 96 dpi.
struct RegisterColumn {
  std::string caption;
  int width = 40;
  bool centred = false;
};

// The column a click at `x` pixels from the row's left edge falls into: the
// first whose cumulative right edge lies beyond x + 2; -1 past the last.
int RegisterColumnAt(const std::vector<int>& widths, int x);

// One row of a register window.
struct RegisterRow {
  std::string name;     // the display name (row caption)
  std::string address;  // 2 hex digits (system and control windows)
  std::string value;    // as shown; "xx" for a register that cannot be read
  std::string type;     // "R/W", "W" or "R" (system and control windows)
  int entry = -1;       // the register's entry in its group
  // 0 unchanged, 1 changed at the last refresh, 2 changed one refresh before.
  std::uint8_t change = 0;
  // The value is drawn in red.
  bool red() const { return change == 1 && !value.empty(); }
};

// "Working registers" (TWorkRegF), "System registers" (TSysRegF) and
// "Control registers" (TCtrlRegF). The display name of a register is the
// entry's alias, so that a renamed register is still found by its name.
class RegisterViewModel : public DebugViewModel {
 public:
  // kind: ViewKind::Working, System or Control.
  RegisterViewModel(ViewContext& ctx, ViewKind kind);

  ViewKind kind() const override { return kind_; }
  std::string caption() const;       // "Working registers", ...
  std::string listName() const;      // "lvWorking", "lvSystem", "lvControl"
  std::vector<RegisterColumn> columns() const;
  // The register group shown (-1: the device has none).
  int group() const;

  // Empties the list and fills the names (FillRegisterNames).
  void Opened() override;
  // RefreshRegisterValues: reads the whole group and counts the changes.
  bool Refresh(std::uint32_t pc, int reason) override;
  void Clear() override;

  const std::vector<RegisterRow>& rows() const { return rows_; }

  // After another view wrote a register of this group: shows the values the
  // register entries hold now, without change marks.
  void ShowEntryValues();

  // A double click on a row and a column (0-based, as columns() lists them):
  // the rename or the value change. False when nothing changed.
  bool Edit(int row, int column);

 private:
  std::string groupTitle() const;  // "working", "System", "Control" in the input captions
  void fillNames();
  bool editName(RegisterRow& row);
  bool editValue(RegisterRow& row);

  ViewContext& ctx_;
  ViewKind kind_;
  std::vector<RegisterRow> rows_;
};

// One row of the stack window: a pair of stack bytes.
struct StackRow {
  std::string address;  // of the pair's first entry: 4 hex digits (16-bit pointer) or 2
  std::string high, low;  // the cells of the second and third columns, as shown
  int first = 0;        // stack entry of the pair's first byte
};

// "Stack" (TStackF).
class StackViewModel : public DebugViewModel {
 public:
  explicit StackViewModel(ViewContext& ctx);

  ViewKind kind() const override { return ViewKind::Stack; }
  std::string caption() const { return "Stack"; }
  std::vector<RegisterColumn> columns() const;  // "Addr", then "H" and "L" (swapped with byte swap)

  void Opened() override;
  // RefreshStack: reads the stack pointer and, when it moved, the stack.
  bool Refresh(std::uint32_t pc, int reason) override;
  void Clear() override;

  // Rows from the top of the stack down; the last row holds the stack pointer.
  const std::vector<StackRow>& rows() const { return rows_; }
  std::uint16_t lastStackPointer() const { return lastSp_; }

  bool byteSwap() const { return swap_; }
  // The device has a stack definition ("Byte swap" is offered only then).
  bool hasStack() const;
  // The "Byte swap" check box (chkbStackSwap): false when it may not change now.
  bool ToggleByteSwap();

  // A double click on a cell (column 1 or 2): the value change.
  bool Edit(int row, int column);
  // The stack entry a cell shows, or -1.
  int EntryOfCell(int row, int column) const;

 private:
  void rebuild();

  ViewContext& ctx_;
  std::vector<StackRow> rows_;
  std::uint16_t lastSp_ = 0;
  bool wide_ = false;
  bool swap_ = false;
};

}  // namespace tarvik
