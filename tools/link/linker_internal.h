// The linker's own pieces, shared by the files of its phases:
//   options.cpp        the command line
//   objects.cpp        objects and libraries read, externals resolved
//   placement.cpp      sections placed, then every object replayed: relocation, overlap
//                      check, list patching, and its records fed to the outputs
//   list_patch.cpp     patched list files and the merged list
//   hex_output.*       the hex and binary images
//   symbol_output.*    the symbol tables: ".sit" and the COFF debug file
//   map_output.cpp     the map
//   linker.cpp         the run from banner to status, and the files written at its end
#pragma once

#include "tools/common/objfile.h"
#include "tools/link/hex_output.h"
#include "tools/link/linker.h"
#include "tools/link/symbol_output.h"

#include <cstdint>
#include <deque>
#include <fstream>
#include <istream>
#include <map>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

namespace kor::link::internal {

namespace obj = kor::obj;

constexpr size_t kMaxObjects = 100;
constexpr size_t kMaxEntries = 1600;
constexpr size_t kMaxLibraries = 800;
constexpr size_t kTableNames = 8193;
constexpr size_t kGlobalTables = 4;
constexpr size_t kLibraryIndexCapacity = kTableNames * kGlobalTables;

// The usage text after the program-name lines of the target.
extern const char* const kUsageBody;

// Thrown after a fatal message was printed; carries the exit status.
struct Fatal {
  int status;
};

std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
bool isHexDigit(char c);

struct GlobalSymbol {
  std::string name;
  uint32_t kind = 0;  // without the public bit
  uint32_t section = 0;
  size_t entry = 0;
  uint32_t value = 0;
};

struct Entry {
  std::string path;  // object path, or the library's path for a module
  bool isModule = false;
  obj::ObjectFile obj;           // without its records: they are read again for the replay
  std::shared_ptr<const std::vector<uint8_t>> data;  // the object file, or the whole library
  std::vector<long> externs;  // index into the global symbols, -1 when unresolved
};

struct Member {
  size_t entry;
  size_t section;  // index into the entry's section records
};

struct SectionGroup {
  std::string name;
  uint32_t type = 0;
  std::vector<Member> members;
};

struct Library {
  std::string path;
  std::shared_ptr<const std::vector<uint8_t>> data;
  std::vector<obj::ObjectFile> modules;  // read at start-up when every public is indexed
  std::vector<uint64_t> entryPos;        // directory entry positions, modules read on demand
  std::vector<bool> pulled;
};

struct LibSymbol {
  size_t library;
  size_t module;
};

// A list file being patched in memory; written back whole under a temporary
// name and renamed, so an interrupted run never leaves a half-patched file.
struct ListPatch {
  std::string path;
  std::string content;
  bool open = false;
  bool changed = false;
};

class Linker {
 public:
  Linker(const LinkerTarget& target, std::istream& in, std::ostream& out, std::ostream& err)
      : target_(target), in_(in), out_(out), err_(err) {}

  int run(const std::vector<std::string>& args);
  int runSafe(const std::vector<std::string>& args) {
    try {
      return run(args);
    } catch (const Fatal& f) {
      return f.status;
    } catch (const std::bad_alloc&) {
      out_ << " ERROR : Out of memory in malloc 0 bytes\n";
      out_.flush();
      print(" ERROR : Out of memory in malloc 0 bytes\n");
      cleanupAfterFatal();
      return 2;
    }
  }

 private:
  // ---- messages
  void print(const std::string& s) {
    if (capture_) {
      *capture_ << s;
      capture_->flush();
    } else {
      out_ << s;
      out_.flush();
    }
  }
  void error(const std::string& msg) {
    errorFlag_ = true;
    print(" ERROR : " + msg + "\n");
  }
  [[noreturn]] void fatal(const std::string& msg, const std::string& sysText = {}) {
    print(" ERROR : " + msg + "\n");
    if (!sysText.empty()) print(" " + sysText + "\n");
    print(" \n Fatal Error. Linking halted.\n");
    cleanupAfterFatal();
    throw Fatal{1};
  }
  void usage() { print(std::string(target_.usageHead) + kUsageBody); }

  // ---- options.cpp
  int parseOptions(const std::vector<std::string>& args);
  std::vector<std::string> readNameList(const std::string& path);
  std::string findInput(const std::string& name);

  // ---- objects.cpp
  void readObjects();
  void loadSections(size_t entryIndex);
  void addPublics(size_t entryIndex);
  void addPublic(size_t entryIndex, const obj::Symbol& s);
  void readLibraries();
  void readLibraryIndex(Library& lib);
  void readFunctionIndex(Library& lib);
  void resolve();
  void pullModule(const std::string& external, const LibSymbol& at);
  void pullFunctionModule(const std::string& external, const LibSymbol& at);

  // ---- placement.cpp
  // One module's replay: its current member and the bytes of the statement being read.
  struct Replay {
    Replay(size_t entryIndex, Entry& entry, obj::ObjectFile& object) : ei(entryIndex), en(entry), o(object) {}
    size_t ei;
    Entry& en;
    obj::ObjectFile& o;
    ListPatch lp;
    size_t cur = 0;  // current member: CODE until a section switch says otherwise
    std::vector<uint8_t> code, attr;
    bool plainTable = false;
    uint32_t& L() { return o.sections[cur].org; }
    uint32_t B() const { return o.sections[cur].offset; }
  };
  void place();
  void replayAll();
  void replay(size_t entryIndex);
  void startRun(Replay& rp);
  void placeRecord(Replay& rp, const obj::Record& r);
  void relocateRecord(Replay& rp, const obj::Record& r);
  void endStatement(Replay& rp);
  void debugRecord(Replay& rp, const obj::Record& r);
  void endRun();  // overlap check of the run of code just ended
  uint32_t debugGlobalValue(size_t entryIndex, const std::string& name);

  // ---- list_patch.cpp
  void openList(ListPatch& lp, const std::string& path);
  void patch(ListPatch& lp, uint32_t pos, unsigned width, uint32_t value);
  // One list record of the replay; `at` is the current address, `code` the statement's bytes.
  void patchRecord(ListPatch& lp, const obj::Record& r, const obj::ObjectFile& o, uint32_t at,
                   const std::vector<uint8_t>& code);
  void closeList(ListPatch& lp);

  // ---- map_output.cpp
  void writeMap(std::string& out);

  // ---- linker.cpp
  void finishOutputs();
  void removeImages();
  void cleanupAfterFatal();

  uint32_t relocBase(const obj::SectionRecord& s) const {
    return (s.type == obj::kSecIndirect || s.type == obj::kSecIndirectAt) ? s.indirOffset : s.offset;
  }
  long findGlobal(const std::string& name) const {
    auto it = globalIndex_.find(name);
    return it == globalIndex_.end() ? -1 : long(it->second);
  }

  const LinkerTarget& target_;
  std::istream& in_;
  std::ostream& out_;
  std::ostream& err_;
  std::unique_ptr<std::ofstream> capture_;

  // options
  bool optBinary_ = false, optMap_ = false, optMerged_ = false, optQuiet_ = false;
  bool optOverlay_ = false, optDebug_ = false, optSit_ = false, optCapture_ = false;
  bool intel_ = false;
  uint8_t fill_ = 0xFF;
  std::string objListFile_, libListFile_, outputName_;
  std::vector<std::string> libNames_;
  std::vector<std::string> objNames_;

  std::string base_;
  bool errorFlag_ = false;

  std::deque<Entry> entries_;
  std::deque<GlobalSymbol> globals_;
  std::unordered_map<std::string, size_t> globalIndex_;
  std::vector<SectionGroup> groups_;
  std::unordered_map<std::string, size_t> groupIndex_;
  std::vector<Library> libraries_;
  std::unordered_map<std::string, LibSymbol> libIndex_;
  uint64_t maxAddress_ = 0;

  // outputs
  HexBuilder hex_;
  std::string merged_;
  int mergedNo_ = 0;
  SitWriter sit_;
  CoffBuilder coff_;
  std::vector<std::string> committed_;

  // replay state
  std::vector<obj::Record> records_;
  std::map<uint64_t, uint64_t> free_;  // start -> end (exclusive)
  bool runActive_ = false;
  uint64_t runStart_ = 0, runLen_ = 0;
  uint8_t savedPage_ = 0;  // one for the whole run, not per object
};

}  // namespace kor::link::internal
