// What the language server knows of one source file without assembling it: the
// statement fields of each line, the names it defines, every name it mentions and
// the files it includes. Read with the assembler's own head rules (a name in the
// first column or followed by ':' is a label; ';' starts a comment; a line that
// begins with '*' is a comment), so an outline agrees with what the assembler sees.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korls {

// A name on one line: its text and byte columns [start, end).
struct Word {
  std::string text;
  int start = 0;
  int end = 0;
};

struct LineFields {
  std::optional<Word> label;      // "name:", "name::" or a name in the first column
  std::optional<Word> name;       // the mnemonic, directive or macro called (a leading '.' dropped)
  std::vector<Word> operandNames; // names among the operands (not inside quotes)
  std::optional<Word> firstString;  // the first quoted operand, without its quotes
  int operandStart = -1;          // column of the first operand (-1: none)
  int codeEnd = 0;                // where the comment begins (or the line's end)
};

LineFields ScanLine(std::string_view line);

// The name under column `col` (or just before it), if any.
std::optional<Word> WordAt(std::string_view line, int col);

bool IsNameStart(unsigned char c);
bool IsNameChar(unsigned char c);
bool EqualNoCase(std::string_view a, std::string_view b);
std::string Lower(std::string_view s);

enum class SymbolKind { Label, Constant, Variable, Register, Macro, Section, Extern, Global };
const char* KindName(SymbolKind k);

struct Definition {
  std::string name;
  SymbolKind kind = SymbolKind::Label;
  int line = 0;
  int start = 0, end = 0;
  int endLine = 0;          // a macro's "endm" line (else the same line)
  std::string statement;    // the defining line's code, trimmed
  std::string section;      // the section in effect ("" before any)
};

struct Mention {
  std::string name;
  int line = 0;
  int start = 0, end = 0;
};

struct IncludeLine {
  std::string name;  // as written
  int line = 0;
  int start = 0, end = 0;
};

struct FileIndex {
  std::vector<Definition> definitions;
  std::vector<Mention> mentions;  // every name that may be a symbol, definitions included
  std::vector<IncludeLine> includes;
  std::vector<std::string> sectionSwitches;  // names used alone as a statement
};

// `isReserved` says whether a statement name is a mnemonic or directive of the
// file's assembler (so that a macro call or a section switch can be told apart).
FileIndex IndexSource(std::string_view text, bool (*isReserved)(std::string_view, const void*),
                      const void* context);

// Splits text into lines (without their ends; a final line without an end counts).
std::vector<std::string_view> SplitLines(std::string_view text);

}  // namespace korls
