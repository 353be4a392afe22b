// The program-memory view of the programming dialogs ("Vie&w memory"): rows of
// 16 bytes of the emulator's program memory from a start address, scrolling by
// a row, editing bytes by a double click and "Fill block".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ide/link/emulator_link.h"

namespace tarvik {

class Prompts;

struct ProgMemoryRow {
  std::uint32_t address = 0;
  std::string caption;             // 4 hexadecimal digits, 5 on model 2
  std::vector<std::string> cells;  // 16 cells, "xx" where nothing was read
};

class ProgMemoryView {
 public:
  ProgMemoryView(EmulatorLink& link, Prompts& prompts);
  Prompts& prompts() { return prompts_; }

  int visibleRows = 16;
  // "Addr", "0" .. "F".
  static const std::vector<std::string>& columns();
  const std::vector<ProgMemoryRow>& rows() const { return rows_; }
  // edStAddr: the top row's address.
  std::string startField;

  // Fills the rows from the address typed ("0000" when empty, 0 when not
  // hexadecimal), after waiting until no other command is active. False when
  // a read failed.
  bool Load(const std::string& startText);
  bool Reload();
  // Arrow key at the top (up) or bottom row (down): one row further.
  bool Scroll(bool down);
  // Double click on a cell: asks "Program memory value(Hexadecimal)" and
  // writes the bytes from the cell's address.
  bool EditCell(int row, int cell);
  enum class FillOutcome { Done, BadAddress, BadValue, Busy, Failed };
  // "Fill block": start and end addresses and a two-digit value, hexadecimal.
  FillOutcome Fill(const std::string& start, const std::string& end, const std::string& value);
  void Clear() { rows_.clear(); }

 private:
  bool read(std::uint32_t start, int count);
  std::string caption(std::uint32_t address) const;

  EmulatorLink& link_;
  Prompts& prompts_;
  std::vector<ProgMemoryRow> rows_;
};

// Saves program memory start..end to a hex file through a temporary name (a
// failed save leaves the old file as it was). commandActive is set meanwhile.
bool SaveProgramRange(EmulatorLink& link, const std::string& path, std::uint32_t start,
                      std::uint32_t end, std::string* error = nullptr);

}  // namespace tarvik
