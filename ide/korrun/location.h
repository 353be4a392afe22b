// Where a korrun command points: a source line, a label or an address, as
// written on its command line or in a script.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tarvik {

class DebugInfo;
struct ProjectSettings;
struct SourcePlace;

struct Location {
  enum class Kind { Address, Label, Line };
  Kind kind = Kind::Address;
  std::uint32_t address = 0;  // Kind::Address
  std::string label;          // Kind::Label, exactly as written
  std::string file;           // Kind::Line, as the project names it
  int line = 0;               // Kind::Line, 1-based
};

// FILE:LINE (split at the last ':' when a decimal line number follows, so
// "main::" stays a label), "0x" and hex digits, a word that begins with a
// decimal digit (hex digits with an optional trailing H: "0040", "0A12",
// "0CAFEH"), or a label (a word that begins with a letter or '_').
// Empty with *error when the text is none of these.
std::optional<Location> ParseLocation(const std::string& text, std::string* error);

// The file a FILE:LINE names, as the project names it (without regard to
// case): a project source, or a file of the debug information; the name
// itself when nothing matches.
std::string FindProjectFile(const ProjectSettings& project, const DebugInfo& info,
                            const std::string& name);

// The line a stop is shown at, never a negative number: the source line; in
// a macro expansion the line of the macro call, noted "(macro)"; 0 noted
// "(source not found)" when the source or its line could not be read.
struct SourceLine {
  int line = 0;
  std::string note;
};
SourceLine ShownLine(const SourcePlace& place);

// "<file>:<line>: <text>" of the line entry of pc, the file relative to the
// directory of baseFile with '/' ("<file>:<line> (macro): <statement>" in a
// macro expansion, "<file> (source not found): <text>" without its source);
// "(no source)" when pc has no line entry.
std::string SourceAt(DebugInfo& info, const std::string& baseFile, std::uint32_t pc);

// The address a flag on that line goes to: the first line from line1 on
// that has source text must generate code (as a click in an editor's
// gutter). -1 when it does not.
std::int32_t FirstCodeAddress(DebugInfo& info, const std::string& file, int line1);

// The value of the code label of exactly that name.
std::optional<std::uint32_t> CodeLabelAddress(const DebugInfo& info, const std::string& name);

}  // namespace tarvik
