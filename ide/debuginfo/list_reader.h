// Internal: reads a list text into the debug-information tables.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ide/debuginfo/debug_info.h"

namespace tarvik {

struct DebugInfo::Tables {
  std::string listText;  // kept: entries point into it
  std::vector<LineEntry> lines;
  std::vector<FileTableEntry> fileTable;
  std::vector<SourceFileInfo> files;
  std::vector<SymbolEntry> symbols;
  bool wide = false;
  bool noCase = false;
};

struct ListReadOptions {
  std::vector<std::string> sources;  // project sources, full paths, in project order
  int asmFlag = 1;                   // 1: merged list of our linker; 0: the older single-file assembler
  bool wide = false;
  std::string baseDir;               // the directory the build ran in (relative include names)
  std::string regDir;                // the assemblers' include directory (REG)
  DebugInfo::ProgressFn progress;    // percent, false cancels
};

// Parses `t.listText` and fills the other tables. False when cancelled.
bool ReadListText(const ListReadOptions& options, DebugInfo::Tables& t);

// ---- statement helpers shared with the lookups
namespace listing {

// The label, mnemonic and operands of a statement as the assemblers split it.
struct StatementHead {
  std::string_view label;     // without colons
  bool publicLabel = false;   // written "name::"
  size_t labelEnd = 0;        // offset just past the label and its colons
  std::string_view name;      // the mnemonic, directive or macro name
  bool dotted = false;        // written ".name"
  std::string_view operands;  // after the name, comment removed, trimmed
  size_t commentAt = std::string_view::npos;  // offset of the ";" comment, if any
  bool commentLine = false;   // a line starting with "*"
};
// Without `withOperands` only the label and name are found (operands stays
// empty and commentAt may stay npos): the reader's common case.
StatementHead ParseStatementHead(std::string_view s, bool withOperands = true);

// Splits a source buffer into lines as the assemblers read them: LF or CR-LF
// ends a line, a 0x1A byte ends the text, a last line without line end counts.
void SplitSourceLines(std::string_view bytes, std::vector<std::uint32_t>& offsets,
                      std::vector<std::uint32_t>& lengths);

bool EqualNoCase(std::string_view a, std::string_view b);
std::string UpperCase(std::string_view s);

}  // namespace listing
}  // namespace tarvik
