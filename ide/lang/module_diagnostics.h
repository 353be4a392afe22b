// The assembler's messages placed where an editor shows them: which module is
// assembled to check a file (an include is checked where it is used), each
// message on its file, line and columns, shown again at the include line that
// led to it, and pointed into a macro's body when an expansion made it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ide/lang/document_store.h"

namespace korls {

struct Diagnostic {
  int line = 0, start = 0, end = 0;
  bool error = true;  // else a warning
  std::string source;   // the assembler's program name
  std::string message;
  int code = 0;         // the assembler's message number (0: none)
  struct Related {
    Location location;
    std::string message;
  };
  std::vector<Related> related;
};

// The file the assembler is run on for `path`: the file itself when it is a
// module of its project or included by none; else a module (an open one
// first) that includes it.
std::string OwnerOf(DocumentStore& store, const std::string& path);

// Assembles module `path` and returns its diagnostics by file (`path` always
// among them); records what the list showed beside each labelled line of the
// files read. nullopt when the module is neither open nor readable.
// `keepDirectory`: the process's current directory is not changed for the run
// (other threads may use it); relative include names are still looked for
// from the project's directory.
std::optional<std::map<std::string, std::vector<Diagnostic>>> CheckModule(DocumentStore& store,
                                                                          const std::string& path,
                                                                          bool keepDirectory = false);

}  // namespace korls
