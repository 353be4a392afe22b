// The assembler core: one source through two passes into an object file and a list file.
//
// assembleSource() is re-entrant: all state lives in one context object created per call,
// files are read through a SourceFiles interface (tests and the fuzz harness serve them
// from memory) and the outputs come back in memory.  runAssembler() is the whole console
// program (options, file names, writing the outputs) for a thin main().
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <functional>
#include <string>
#include <vector>

#include "tools/asm/core/isa.h"

namespace kasm {

// Where sources and include files come from.
class SourceFiles {
 public:
  virtual ~SourceFiles() = default;
  // Reads a whole file.  On failure returns false and sets sysError to the system's text
  // for the failure ("No such file or directory").
  virtual bool read(const std::string& path, std::string& bytes, std::string& sysError) = 0;
};

// The host file system; a name that does not exist as written is looked up without
// regard to case (sources written on Windows).
class HostFiles : public SourceFiles {
 public:
  bool read(const std::string& path, std::string& bytes, std::string& sysError) override;
};

// Files held in memory, keyed by path exactly as the assembler asks for them.
class MemoryFiles : public SourceFiles {
 public:
  std::map<std::string, std::string> files;
  bool read(const std::string& path, std::string& bytes, std::string& sysError) override;
};

struct Options {
  int maxErrors = 15;        // -e (0 on the command line means 9999)
  int macroLevel = 64;       // -m
  bool debug = false;        // -S
  bool capture = false;      // -s
  bool append = false;       // -d
  bool libMode = false;      // -l
  std::string errFile;       // -E (empty: none)
  std::optional<std::string> regDir;  // the REG environment variable
};

struct Outputs {
  std::string console;           // every console message after the banner
  std::string list;              // the list file
  std::string errInfo;           // the error information file (with -E)
  std::vector<uint8_t> object;   // the object file, when objectWritten
  bool objectWritten = false;    // a fresh, error-free object was produced
  bool fatal = false;            // ended by a fatal message
  int errors = 0;                // errors counted (last pass that ran)
  int warnings = 0;
  int exitStatus = 0;            // what the program exits with
};

// Assembles `sourcePath` (absolute, with extension).  The list and object names are
// derived from it.  `time` is the creation time written into the object and the
// headings; `errInfoName` is the -E file's name as given (for its heading).
// With `listSink`, the list file is handed over in pieces as it is made (in order, the
// last piece before the function returns) and Outputs::list ends empty; a large list then
// never sits in memory whole.
using ListSink = std::function<void(std::string_view)>;
Outputs assembleSource(const Target& target, const Options& options, SourceFiles& files,
                       const std::string& sourcePath, int64_t time, const ListSink& listSink = {});

// The complete console program: banner, options, usage, file names, outputs, exit status.
// `args` excludes the program name.  Standard output goes to `out`.
int runAssembler(const Target& target, const std::vector<std::string>& args, std::ostream& out);

// The symbol hash: slot of a name in the 16384-slot table (only the first 31 characters
// count).
uint32_t symbolSlot(std::string_view name);

}  // namespace kasm
