// The assembler run in-process on the text the editor holds, and its messages
// read back: the assembler's own numbers and texts, on the file and line it
// named, with the columns of the token the message is about where that is known.
#pragma once

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ide/lang/isa_info.h"

namespace korls {

struct AsmMessage {
  bool error = true;       // else a warning
  bool fatal = false;      // the run stopped here
  int number = 0;          // the assembler's message number (0: none)
  std::string text;        // the message as the assembler prints it
  std::string file;        // absolute path of the file it names ("" when unknown)
  int line = -1;           // from 0; -1 when unknown
  std::string statement;   // the statement as the assembler saw it (macro lines expanded)
};

// What the list file shows beside a labelled source line: the address of a
// location label or the value of an `equ`, as hexadecimal ("0020H"), and how
// many list lines carry that same text (a value is only sure when one does).
struct ListedValue {
  std::string value;
  int count = 0;
};

struct AsmRun {
  std::vector<AsmMessage> messages;
  std::vector<std::string> filesRead;  // the source and every include, in the order read
  std::unordered_map<std::string, ListedValue> listed;  // by the labelled line's text
};

// The text of an open document for `path`, or nullptr to read the disk.
using Overlay = std::function<const std::string*(const std::string& path)>;

// Assembles `path` (absolute) with assembler `kind` and the project's option
// text; every file is read through `overlay` first. Messages repeated by the
// second pass are given once. With `workDir`, files are read as if it were the
// current directory (a relative include name the assembler made absolute from
// the process's own is looked for there), the process's left alone.
AsmRun Assemble(AsmKind kind, const std::string& path, const std::string& asmOptions, const Overlay& overlay,
                const std::string& workDir = {});

// The columns [start, end) of a line that message `number` of `kind` is about.
std::pair<int, int> MessageColumns(AsmKind kind, bool error, int number, const std::string& lineText);

}  // namespace korls
