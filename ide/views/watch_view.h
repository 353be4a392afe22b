// The watch window (TWatchF) as a plain model: the watched items (registers
// of the device description and program symbols), one column per item and one
// row per stop, the dialogs that add and remove items, the text table it
// writes, and the watch list it keeps in the project and in watch list files.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ide/views/view_context.h"
#include "ide/views/watch_expression.h"

namespace tarvik {

// Item kinds: 0..9 program symbols (the debug information's kinds), 256 and
// above a register: the type word of its group.
enum WatchKind : int {
  kWatchByte = 0,
  kWatchLabel = 1,
  kWatchEqu = 2,
  kWatchEquate = 3,
  kWatchDb = 4,
  kWatchDw = 5,
  kWatchDl = 6,
  kWatchFloat = 7,
  kWatchAscii = 8,
  kWatchDouble = 9,
  kWatchRegister = 256,
};
inline constexpr int kWatchBitField = 0x08;  // bit of a register kind: a bit-field group
inline constexpr std::size_t kWatchMaxRows = 51;

inline bool IsRegisterKind(int kind) { return kind >= kWatchRegister; }

// The type word of a register group as a watch kind: the group's flag byte
// plus a distinct multiple of 256 per group type (generic 0x100, working
// 0x200, system 0x300, control 0x400, stack 0x500, point register 0x600).
int GroupTypeWord(const RegisterGroup& group);

// The nine type names of the "Add watch - Variable" dialog, in kind order
// from 1 ("Label") to 9 ("Double").
const std::vector<std::string>& WatchTypeNames();

// The value text of a symbol read as an address: hexadecimal, two digits per
// byte (a "0" in front of an odd length); nullopt when it is not hexadecimal.
std::optional<std::uint32_t> SymbolAddress(const std::string& valueText);

// The byte a value typed into a watch cell gives: a "0" in front of an odd
// length, the first two digits; any character that is not a hex digit gives 0.
std::uint8_t WatchTypedByte(const std::string& text);

// A watch list as read from a file: the items that could be used and what
// was wrong with the rest (one line each).
struct WatchListRead {
  bool ok = false;              // the file was read and holds a [WatchInfo] section
  std::vector<WatchItem> items;
  std::vector<std::string> problems;
  std::string error;            // why nothing was read
};
// Reads [WatchInfo] of an initialisation-format file (a watch list file or a
// project file). Entries that do not make an item (a kind of 10 to 255, no
// name, a name already listed, a field that is not a number, a page outside
// 0 to 255) are left out and described in `problems`.
WatchListRead ReadWatchListFile(const std::string& path);
// Checks items already read (the project's list) by the same rules; the
// usable ones stay, in order.
std::vector<std::string> CheckWatchItems(std::vector<WatchItem>& items);

// One row of the watch list: the program counter of a stop and one cell per item.
struct WatchRow {
  std::string caption;
  std::vector<std::string> cells;
};

// A refresh reads on past a failed read (the cell shows the value it had);
// linkStatus() says what the link answered.
class WatchViewModel : public DebugViewModel, public LinkStatusKeeper {
 public:
  explicit WatchViewModel(ViewContext& ctx);

  ViewKind kind() const override { return ViewKind::Watch; }
  static std::string caption() { return "Watch"; }

  // The item list: the project's when a project is open, else the model's own.
  std::vector<WatchItem>& items();
  const std::vector<WatchItem>& items() const;

  // Column captions: "PC", then the display name of every item.
  std::vector<std::string> columns() const;
  // Width of the "PC" column at 96 dpi: 40, 48 on Cirro.
  int pcColumnWidth() const;
  // The text whose width (plus 12 pixels) sizes an item's column: the caption,
  // with a blank after a one-character caption.
  static std::string ColumnWidthText(const std::string& caption);
  const std::vector<WatchRow>& rows() const { return rows_; }

  // The window was opened: when the item list is empty it asks for registers
  // ("Add Register") and closes again when the list stays empty.
  bool WantsAddRegisterOnOpen() const { return items().empty(); }
  // Once the empty window is on screen: `ask` shows "Add Register" (only
  // when items may be added now, as its menu item). True when the list is
  // still empty afterwards and the window must go.
  bool AskWhenOpenedEmpty(const std::function<void()>& ask);
  // A session is active: refresh once (commandActive set and restored).
  void OpenedInSession();

  bool Refresh(std::uint32_t pc, int reason) override;
  // Stop Debugging: the rows go, the items stay.
  void Clear() override { rows_.clear(); }

  // Adds a row for a stop at `pc` with every item's current value.
  void RefreshWatch(std::uint32_t pc);
  // Nothing when an item of that name exists; otherwise a column and its
  // first cell (in a new row when there is none).
  bool AddWatchItem(const WatchItem& item);
  void RemoveWatchItem(int index);

  // What the pop-up menu offers.
  bool CanAdd() const;             // "Add Register", "Add Variable", "Add Expression..."
  bool CanDelete() const { return !rows_.empty(); }      // "Delete..."
  bool CanSaveToFile() const { return !rows_.empty(); }  // "Save to file"
  bool ShowsSaveList() const { return !items().empty(); }  // "Save list"

  // A click on a column header (0 is "PC"): renames a register's column.
  bool RenameColumn(int column);
  // A double click on a cell of the selected row (column 0 is "PC"): changes
  // a register's value. Called with commandActive clear.
  bool ChangeValue(int row, int column);
  // After a register was written here: the register window of its group, if
  // open, shows the entries' values again (the view set connects it).
  std::function<void(int group)> registerWritten;

  // The text table of "Save to file" (lines end with CR LF).
  std::string TableText() const;
  // "Save to file": asks for the file and writes the table; false when
  // cancelled or the file could not be written (after a message).
  bool SaveToFile();
  bool WriteTable(const std::string& path, std::string* error = nullptr) const;

  // The item list as [WatchInfo] of a file; the rest of the file stays.
  bool SaveWatchList(const std::string& path, std::string* error = nullptr) const;
  // Replaces the item list with the usable entries of the file and reports the
  // rest; a file that cannot be read, or holds no [WatchInfo], changes nothing
  // (after a message).
  bool LoadWatchList(const std::string& path);
  // "Save list" and "Load list" with their file dialogs.
  bool SaveListDialog();
  bool LoadListDialog();

  // The project was opened: value texts of EQU items come from the debug
  // information again, and entries that make no item are dropped with a
  // message.
  void ProjectOpened();

  // The value an item shows now (reads through the link for registers and
  // memory symbols); the previous text when a memory read came back short,
  // its status kept (linkStatus) until the next refresh.
  std::string ItemValue(const WatchItem& item);
  // The first cell of an item just added.
  std::string FirstCell(const WatchItem& item);
  // An expression item's value at a stop at `pc`.
  WatchExpressionValue ExpressionValue(const std::string& text, std::uint32_t pc);
  // The syntax and names of an expression, nothing read.
  WatchExpressionValue CheckExpression(const std::string& text) const;

 private:
  std::string pcText(std::uint32_t pc) const;
  std::string symbolText(const std::string& name) const;
  void resolveSymbols(std::vector<WatchItem>& list) const;
  void reportProblems(const std::string& file, const std::vector<std::string>& problems);
  void refreshLocked(std::uint32_t pc);

  ViewContext& ctx_;
  std::vector<WatchItem> own_;
  std::vector<WatchRow> rows_;
};

// "Add Watch - Register" (TAddRegF) without its window.
class AddRegisterDialog {
 public:
  struct Choice {
    std::string name;
    int group = -1, entry = -1;  // where FindRegister found the name
  };
  explicit AddRegisterDialog(ViewContext& ctx);

  std::vector<std::string> groups;  // lbRegGroup: groups whose type has bit 0 set
  std::vector<int> groupIndex;      // their indices in the device
  int selectedGroup = -1;
  std::vector<std::string> names;   // lbRegName: registers of the selected group
  std::vector<Choice> chosen;       // lbWatchList

  void SelectGroup(int index);
  // "Add" (or a double click on a name): indices into `names`.
  void Add(const std::vector<int>& selected);
  // "Delete" (or a double click in "Watch List"): indices into `chosen`.
  void Delete(const std::vector<int>& selected);
  void DeleteAll() { chosen.clear(); }
  // "OK": false when the list is empty (closes as cancelled); otherwise every
  // choice becomes an item of the watch.
  bool Ok(WatchViewModel& watch);

 private:
  ViewContext& ctx_;
};

// "Add watch - Variable" (TAddVarF) without its window.
class AddVariableDialog {
 public:
  explicit AddVariableDialog(ViewContext& ctx);

  std::vector<std::string> types;   // cbVarItems: WatchTypeNames()
  int selectedType = 0;             // kind - 1
  std::vector<std::string> names;   // lbVarItems: symbols of the selected kind
  int length = 1;                   // spLength (1 to 32), shown for "ASCII/ASCIZ"
  std::vector<WatchItem> chosen;    // lbWatch (display names)
  bool lengthShown() const { return selectedType + 1 == kWatchAscii; }

  void SelectType(int index);
  void Add(const std::vector<int>& selected);
  void Delete(const std::vector<int>& selected);
  void DeleteAll() { chosen.clear(); }
  bool Ok(WatchViewModel& watch);

 private:
  ViewContext& ctx_;
};

// "Add watch - Expression" without its window: one expression by the
// assembler's rules (see watch_expression.h).
class AddExpressionDialog {
 public:
  explicit AddExpressionDialog(ViewContext& ctx);
  std::string text;     // the expression typed
  std::string problem;  // why the last "OK" was refused ("" when it was not)
  int problemColumn = -1;  // where in `text` (from 0), -1 when nowhere in particular
  // "OK": the expression is read now (registers and memory included); when it
  // is refused, or watched already, `problem` says why and nothing is added.
  bool Ok(WatchViewModel& watch);

 private:
  ViewContext& ctx_;
};

// "Delete watch" (TWatchDelF) without its window.
class DeleteWatchDialog {
 public:
  explicit DeleteWatchDialog(WatchViewModel& watch);
  std::vector<std::string> names;  // ListBox1: display names of all items
  int current = -1;                // the entry selected after a delete
  // Removes the selected items, last first; the list follows.
  void Delete(const std::vector<int>& selected);
  // After the dialog: the watch window closes when no item remains.
  bool WatchShouldClose() const;

 private:
  WatchViewModel& watch_;
};

}  // namespace tarvik
