// The memory window's model: one memory space as rows of 16 cells with an
// ASCII column, grown at either end when scrolled, cell editing, block fill,
// saving a range to a file, loading a hex file into the data memories, and
// the program-memory hex dump of the programming windows.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ide/views/memory_spaces.h"
#include "ide/views/view_common.h"
#include "ide/views/view_context.h"

namespace tarvik {

struct MemoryRow {
  std::uint32_t address = 0;
  std::string caption;             // 4 digits (5 for program memory of the 24-bit model)
  std::vector<std::string> cells;  // as shown: 16 cells, or one per bit field
  std::vector<std::string> raw;    // the values read, before nibble swap
  std::string ascii;               // empty for a bit-field register
  std::vector<bool> red;           // per cell: changed at the last stop
};

// linkStatus() says what the link answered to a read that failed during the
// last build, refresh, growth, cell edit or save.
class MemoryView : public DebugViewModel, public LinkStatusKeeper {
 public:
  explicit MemoryView(ViewContext& ctx);

  ViewKind kind() const override { return ViewKind::Memory; }
  // Rebuilds the space list and selects the first space (no exchange).
  void Opened() override;
  // An open window is only shown and re-read: its space and address stay,
  // unless Stop Debugging emptied the list or the device changed.
  void Reopened() override;
  // After a stop: builds the view when it is still empty, else re-reads the
  // rows on screen. False when a read failed.
  bool Refresh(std::uint32_t pc, int reason) override;
  // Stop Debugging: the rows, the space list and the address field empty.
  void Clear() override;

  // ---- what the window shows
  const std::vector<std::string>& spaces() const { return spaces_; }
  const std::string& spaceText() const { return spaceText_; }  // cbMemory
  const MemorySpace& space() const { return space_; }
  const std::vector<MemoryRow>& rows() const { return rows_; }
  // "Addr", the cell captions ("0".."F", "00".."0F", "00".."1E", field names), "ASCII".
  const std::vector<std::string>& columns() const { return columns_; }
  const std::string& addressField() const { return addressField_; }  // edSaddr
  bool nibbleEnabled() const { return nibbleEnabled_; }              // chkbNibble
  bool nibbleChecked() const { return nibbleChecked_; }
  std::uint8_t bankCode() const { return bankCode_; }
  // "Download" in the popup menu.
  bool downloadVisible() const;
  // Rows the list shows at once (the window sets it from its height).
  int visibleRows = 16;
  // The wait window: called with its text and true before a long operation
  // ("Fill block...", "Download file...") and false after it.
  std::function<void(const std::string& text, bool on)> onBusy;

  // ---- the user's actions
  // cbMemory changed.
  void SelectSpace(const std::string& name);
  // Enter in edSaddr.
  bool EnterStartAddress(const std::string& text);
  // Scrolling past the last row (atEnd) or above the first: one row more.
  bool Grow(bool atEnd);
  // The window grew: rows are read at the end until `rows` are shown (or the
  // space ends). True when any was added.
  bool Fit(int rows);
  // Double click on a cell (0-based row and cell index).
  bool EditCell(int row, int cell);
  // A cell (0-based row and cell index) as the debugger names a memory place,
  // "[XXXXH]": cells of the register groups (page 0 or unpaged), which the
  // program writes; empty for other spaces and cells outside the rows.
  std::string CellSignal(int row, int cell) const;
  // Alt+M: asks the hidden memory's bank code.
  bool AskHiddenBank();
  void SetNibbleSwap(bool on);

  enum class Outcome {
    Done,
    Refused,     // not now (busy, locked, no session, wrong space)
    BadStart,    // the start address field is wrong (focus there)
    BadEnd,
    BadValue,
    BadName,     // the file name
    NameKept,    // the user did not want to replace an existing file
    NoFile,
    Failed,      // an exchange or a file write failed
  };

  // Why "Fill block" or "Save memory" cannot run now; empty when it can.
  std::string FillRefusal() const;
  std::string SaveRefusal() const;
  // The popup items: false, after telling the user why, when the dialog
  // must not open.
  bool MayFill();
  bool MaySave();
  // The list was scrolled: the address field shows the top visible row.
  void SetTopRow(int row);

  // "Fill block" dialog's OK.
  Outcome Fill(const std::string& start, const std::string& end, const std::string& value);

  // "Save memory" dialog.
  struct SaveDialogSetup {
    bool typeFixed = false;      // group spaces: always "Hex && &Ascii"
    bool withAscii = false;      // the type selected at first
    std::string extension;       // "hex", "eep" or "txt"
    std::string filter;          // file filter of the space
  };
  SaveDialogSetup SaveSetup() const;
  // "&Browse": the filter and extension for the chosen type.
  static std::string BrowseFilter() {
    return "Hex file(*.hex)|*.hex|Text file(*.txt)|*.txt|All file(*.*)|*.*";
  }
  static std::string BrowseExtension(bool withAscii) { return withAscii ? "txt" : "hex"; }
  // What "&Browse" offers for the chosen type in the shown space: the text
  // filter first for "Hex && Ascii", the data EEPROM's own "*.eep" first for
  // its hex dumps, else the hex filter.
  struct BrowseChoice {
    std::string filter, extension;
  };
  BrowseChoice Browse(bool withAscii) const;
  // "Sa&ve". *savedAs receives the file written.
  Outcome Save(const std::string& start, const std::string& end, const std::string& fileName,
               bool withAscii, std::string* savedAs = nullptr);
  // The writer behind Save: the range of the shown space to a file.
  bool SaveMemory(const std::string& path, std::uint32_t start, bool withAscii, std::uint32_t count);

  // "Download" dialog's OK: loads a hex file into "EXTERNAL", "DATA(EEPROM)"
  // or "EXTENDED(RAM)"; offsetAddress: the address is an offset added to the
  // file's addresses, else the data go to consecutive addresses from it.
  Outcome LoadFile(const std::string& path, const std::string& address, bool offsetAddress);

  // Builds the view of the shown space (rows is raised to the minimum).
  bool BuildMemoryView(int rows, std::uint32_t start);
  // Re-reads the rows on screen; false when a read failed.
  bool RefreshMemoryView();

 private:
  void resolve(const std::string& name);
  void selectFirst();
  bool rebuild(std::uint32_t start);
  std::uint32_t defaultStart() const;
  void setColumns();
  void showAddress();
  void applySwap(MemoryRow& row) const;
  bool readGroupRange(std::uint32_t from, std::uint32_t to, bool report);
  MemoryRow groupRow(std::uint32_t address);
  MemoryRow namedRow(std::uint32_t address, const Bytes& bytes, std::size_t at) const;
  MemoryRow bitFieldRow(int value);
  bool buildNamed(int rows, std::uint32_t start, bool& readFailed);
  bool buildGroup(int rows, std::uint32_t start);
  bool refreshGroup();
  bool refreshBitField();
  bool editBitField(int cell);
  void showBytes(int row, int cell, const std::vector<std::string>& texts);
  bool waitNotBusy();
  void busy(const std::string& text, bool on);
  RegisterGroup* group();
  const RegisterGroup* group() const;
  void selectPage();
  std::string saveDirectory() const;

  ViewContext& ctx_;
  std::vector<std::string> spaces_;
  std::string spaceText_;
  MemorySpace space_;
  std::vector<MemoryRow> rows_;
  std::vector<std::string> columns_;
  std::string addressField_;
  bool nibbleEnabled_ = false, nibbleChecked_ = false;
  std::uint8_t bankCode_ = 0;
  ChangeMarks changes_;  // one per entry of the shown group
  bool growing_ = false;
  bool needsBuild_ = false;
};

// Program memory from `start` as Intel HEX records of 16 bytes (the last one
// shorter), five address digits for records above FFFF on the 24-bit model,
// then the end record. Written (through a temporary name) only when every
// byte could be read (otherwise *linkStatus, when asked, is what the link
// answered to the read that failed). commandActive is set for the reads.
bool SaveProgramHex(EmulatorLink& link, const std::string& path, std::uint32_t start,
                    std::uint32_t count, std::string* error = nullptr,
                    Status* linkStatus = nullptr);

// Writes lines to a file through a temporary name and a rename; false with
// *error when that fails (the old file then stays as it was).
bool WriteLinesAtomically(const std::string& path, const std::vector<std::string>& lines,
                          std::string* error = nullptr);

}  // namespace tarvik
