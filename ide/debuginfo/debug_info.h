// The debug information of a built project: which source line an address
// belongs to, which address a source line has, and the values of labels and
// constants. Read from the merged list the linker writes (or the list of the
// older single-file assembler), the project's sources and the include files.
// Standard library and POSIX only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ide/link/status.h"
#include "ide/workspace/project.h"

#include "ide/debuginfo/include_tree.h"

namespace tarvik {

// Lists larger than this are refused: no build of ours writes one, and the
// whole list is held in memory while the debugger runs.
inline constexpr std::uint64_t kMaxListFileBytes = 64ull << 20;

// Source line numbers of entries that have no line of their own.
inline constexpr int kMacroLine = -1;       // a statement of a macro expansion
inline constexpr int kUnknownLine = -2;     // the file could not be read, or the line was not found in it

// One list line that carries an address.
struct LineEntry {
  std::int32_t sourceLine = 0;  // 1-based, or kMacroLine / kUnknownLine
  std::int32_t callLine = 0;    // for kMacroLine: the line of the call in the source; else sourceLine
  std::int32_t file = -1;       // index into DebugInfo::files()
  std::uint32_t address = 0;
  std::uint32_t textOffset = 0;  // the statement as listed, within the retained list text
  std::uint32_t textLength = 0;
  std::uint8_t byteCount = 0;    // code bytes shown on the list line (at most 4)
  std::array<std::uint8_t, 4> bytes{};
};

// A stretch of line entries that belong to one file. A file returned to after
// an include has one entry per stretch.
struct FileTableEntry {
  std::string path;
  std::int32_t firstLine = 0;  // first line-entry index; the stretch ends at the next entry's
  std::int32_t file = -1;      // index into DebugInfo::files()
};

// A source file the list names, as resolved on this machine.
struct SourceFileInfo {
  std::string path;   // the real name when found, else the name as the list gave it
  bool exists = false;
};

// Symbol kinds: 1 label, 2 EQU/EQUAL, 3 EQUATE/REG, 4 DB, 5 DW, 6 DL, 7 Float,
// 8 ASCII/ASCIZ, 9 Double (the watch dialog's type list).
struct SymbolEntry {
  std::string name;          // a trailing ":" removed, "::" kept
  std::string value;         // hexadecimal, 4 digits (5 for the wide-address model) or more
  std::uint32_t numeric = 0; // the same value
  std::optional<int> number; // the second field of the value (the bit number of a bit symbol)
  int kind = 1;
};

// What AddressToSource reports for an address.
struct SourcePlace {
  std::string file;     // full path
  int line = 0;         // 1-based, or kMacroLine / kUnknownLine
  int callLine = 0;     // for kMacroLine: the line of the macro call
  std::string text;     // statement without label and comment, tabs as four blanks, trimmed
  bool fileExists = false;
  int index = -1;       // the line entry
};

class DebugInfo {
 public:
  using ProgressFn = std::function<bool(int percent)>;  // false cancels the load
  using SourceTextHook = std::function<std::optional<std::string>(const std::string& path, int line)>;

  DebugInfo();
  ~DebugInfo();
  DebugInfo(const DebugInfo&) = delete;
  DebugInfo& operator=(const DebugInfo&) = delete;

  // Rebuilds every table from the project's list (AsmFlag 1: the project path
  // with ".lst"; AsmFlag 0: the first source's path with ".lst"), its sources
  // and include files. On failure or cancel the tables are empty and false is
  // returned; the failures that the user must hear of go to `notify` (an empty
  // one drops them).
  bool LoadDebugInfo(const ProjectSettings& project, bool wideAddress, const Notify& notify,
                     const ProgressFn& progress = {});
  // The same parser for callers without a project: `sources` are the source
  // paths a module heading may name (the first is where a list without
  // headings starts). No include tree is built.
  bool LoadListFile(const std::string& listPath, const std::vector<std::string>& sources, int asmFlag,
                    bool wideAddress, const Notify& notify, const ProgressFn& progress = {});
  void Clear();
  bool IsLoaded() const { return loaded_; }
  bool wideAddress() const { return wide_; }
  const std::string& listPath() const { return listPath_; }

  // Source text of lines from an open editor, asked before the file is read.
  void setSourceTextHook(SourceTextHook hook) { hook_ = std::move(hook); }

  // ---- lookups (all fail quietly on empty tables)
  // The entry of an address; where several share it (an org line and the
  // instruction after it) the one with code, else the last.
  std::optional<SourcePlace> AddressToSource(std::uint32_t address);
  // Address of the first entry of that file and line (for a macro call, of
  // its expansion), or -1; *text gets the line's source text (also when the
  // line has no address).
  std::int32_t SourceToAddress(const std::string& file, int line, std::string* text = nullptr);
  std::optional<std::string> SymbolValue(const std::string& name) const;
  std::string LabelAtAddress(std::uint32_t address) const;
  std::int32_t FindLabelAfter(const std::string& text, std::uint32_t address) const;
  bool NextLineAddress(std::uint32_t& address) const;
  int LineIndexOfAddress(std::uint32_t address);

  // ---- tables
  const std::vector<LineEntry>& lines() const { return lines_; }
  const std::vector<FileTableEntry>& fileTable() const { return fileTable_; }
  const std::vector<SourceFileInfo>& files() const { return files_; }
  const std::vector<SymbolEntry>& symbols() const { return symbols_; }
  const IncludeTree& includeTree() const { return includeTree_; }
  const std::vector<std::string>& includeNames() const { return includeTree_.includeNames; }

  // Row texts of an entry: address (4 or 5 digits), the byte texts joined by
  // blanks, the label at its address, the source text ("<macro>" for an
  // expansion) and the statement exactly as listed.
  std::string AddressText(int index) const;
  std::string BytesText(int index) const;
  std::string LabelText(int index) const { return LabelAtAddress(lines_.at(index).address); }
  std::string SourceText(int index) const;
  std::string_view ListedText(int index) const;
  const std::string& FilePathOf(int index) const;
  // The [first, end) entry ranges of a file (matched like SourceToAddress).
  std::vector<std::pair<int, int>> FileRanges(const std::string& path) const;

  // Formats a value as this table's hexadecimal text (4 or 5 digits, more when needed).
  std::string HexText(std::uint32_t value) const;

  // The internal tables the list reader fills.
  struct Tables;

 private:
  bool LoadList(const std::string& listPath, const std::vector<std::string>& sources, int asmFlag,
                bool wideAddress, const std::string& baseDir, const Notify& notify, const ProgressFn& progress);
  void Adopt(Tables& t);
  void BuildIndexes();
  int FirstIndexOf(std::uint32_t address) const;  // first entry in list order with the address, or -1
  int InstructionIndexOf(std::uint32_t address) const;
  std::vector<int> FilesMatching(const std::string& path) const;
  std::optional<std::string> LineOfFile(int file, int line) const;

  bool loaded_ = false;
  bool wide_ = false;
  bool noCase_ = false;  // symbol names compared without case (the older tool chain)
  std::string listPath_;
  std::string listText_;
  std::vector<LineEntry> lines_;
  std::vector<FileTableEntry> fileTable_;
  std::vector<SourceFileInfo> files_;
  std::vector<SymbolEntry> symbols_;
  IncludeTree includeTree_;
  SourceTextHook hook_;

  // Entry indexes sorted by address (list order among equal addresses).
  std::vector<std::uint32_t> byAddress_;
  std::vector<std::uint32_t> sortedAddress_;  // the addresses in byAddress_ order
  std::vector<std::int32_t> placeOf_;          // address -> AddressToSource's entry + 1 (0: none), when dense enough
  void IndexSymbols() const;
  mutable bool symbolsIndexed_ = false;
  mutable std::unordered_map<std::string, int> symbolByName_;    // first symbol of a name (upper case when noCase_)
  mutable std::unordered_map<std::uint32_t, int> labelByValue_;  // first label with the value
  mutable std::unordered_map<int, std::vector<std::string>> fileLines_;  // source lines read on demand
  mutable std::unordered_map<int, std::unordered_map<int, int>> firstEntryOfLine_;  // file -> line -> entry

  int lastIndex_ = -1;  // entry found by the last address or line lookup
  int runEnd_ = -1;     // LineIndexOfAddress's kept position
};

// The source text of a statement: its label and comment removed, tabs replaced
// by four blanks, trimmed.
std::string StatementSourceText(std::string_view statement);

}  // namespace tarvik
