// What the editor shows and finds for the name under the mouse or the caret:
// the tool tip (the value read from a halted target, then what the sources
// say: a mnemonic's operand forms, a register, a symbol's definitions), the
// definition of a name and every reference to it, across the project's
// modules and include files. The index is the one the language server uses;
// the open editors' texts stand for their files.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ide/lang/document_store.h"
#include "ide/session/editor_debugging.h"

namespace tarvik::editor {

// A place a name leads to: a file, a 0-based line and the name's columns.
struct NavPlace {
  std::string path;
  int line = 0, start = 0, end = 0;
};

// The word a hover value asks the session for at a column of a line: the
// name there, "[name]" when the line brackets it; nullopt off any name.
std::optional<std::string> HoverWord(std::string_view line, int column);

// The language's hover (markdown) as the plain lines of a tool tip: tables
// as aligned columns, no emphasis, code fences or rules.
std::string PlainHover(const std::string& markdown);

class EditorNavigation {
 public:
  // The project whose modules and includes a name is looked for in ("" : the
  // one found beside each file). A change drops what was indexed.
  void setProject(const std::string& projectFile);
  // The texts of the open editors, by full path; documents no longer listed
  // are dropped, a text that changed is indexed again.
  void syncOpen(const std::vector<std::pair<std::string, std::string>>& texts);

  // Reads and indexes every module and include file of the open documents'
  // projects (those not indexed yet, or changed on disk), so that the first
  // look-up after a window opens finds them ready.
  void warm();

  // The tool tip at a 0-based line and column of an open document: the
  // value under the mouse while the target is halted (through `debugging`,
  // which may be null), then what the sources say of the word; "" for none.
  std::string HoverText(const std::string& path, int line, int column, EditorDebugging* debugging);
  // Where the name at the place is defined (an include line: the file).
  std::vector<NavPlace> Definition(const std::string& path, int line, int column);
  // Every mention of the name, its definitions included, in file order.
  std::vector<NavPlace> References(const std::string& path, int line, int column);
  // The same as the Find result window lists them: "path(line):text".
  std::vector<std::string> ReferenceLines(const std::vector<NavPlace>& places);
  // The name at the place ("" for none).
  std::string NameAt(const std::string& path, int line, int column);

  korls::DocumentStore& store() { return store_; }

 private:
  std::optional<korls::DocumentPosition> position(const std::string& path, int line, int column);
  korls::DocumentStore store_;
  int version_ = 0;
};

}  // namespace tarvik::editor
