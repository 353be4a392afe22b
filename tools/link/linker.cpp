#include "tools/link/linker.h"

#include "tools/common/hexrec.h"
#include "tools/common/objfile.h"
#include "tools/common/options.h"
#include "tools/common/output.h"
#include "tools/common/paths.h"
#include "tools/common/textfile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <new>
#include <unistd.h>
#include <unordered_map>

namespace kor::link {

namespace obj = kor::obj;

const LinkerTarget kKor8Linker = {
    kBannerTitle, kVersionText,
    " KLINK88  -[bBcCfgLMmoqSV]  file[s]\n KLINK86  -[bBcCfgLMmoqSV]  file[s]\n",
    /*bankRecords=*/true, /*indexByFunction=*/false, /*kor4Fields=*/false};

const LinkerTarget kKor4Linker = {
    kKor4BannerTitle, kKor4VersionText,
    " KLINK57  -[bBcCfgLMmoqSV]  file[s]\n KLINK56  -[bBcCfgLMmoqSV]  file[s]\n",
    /*bankRecords=*/false, /*indexByFunction=*/true, /*kor4Fields=*/true};

bool applyRelocation(std::span<uint8_t> c, uint32_t kind, unsigned off, uint32_t base,
                     uint8_t lowByte, bool withCarry) {
  unsigned w = obj::relocFieldWidth(kind);
  if (w == 0) return off < c.size();
  if (size_t(off) + w > c.size()) return false;
  uint8_t* p = c.data() + off;
  switch (kind) {
    case obj::kRelLow:
      p[0] = uint8_t(p[0] + base);
      break;
    case obj::kRelHigh: {
      unsigned carry = withCarry ? ((unsigned(lowByte) + (base & 0xFF)) >> 8) : 0;
      p[0] = uint8_t(p[0] + ((base >> 8) & 0xFF) + carry);
      break;
    }
    case obj::kRelWordHL:
    case obj::kRelCall: {
      uint16_t v = uint16_t((p[0] << 8 | p[1]) + base);
      p[0] = uint8_t(v >> 8);
      p[1] = uint8_t(v);
      break;
    }
    case obj::kRelWordLH: {
      uint16_t v = uint16_t((p[1] << 8 | p[0]) + base);
      p[0] = uint8_t(v);
      p[1] = uint8_t(v >> 8);
      break;
    }
    case obj::kRelLong: {
      uint32_t v = (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]) + base;
      p[0] = uint8_t(v >> 24);
      p[1] = uint8_t(v >> 16);
      p[2] = uint8_t(v >> 8);
      p[3] = uint8_t(v);
      break;
    }
    default:
      // Fields of the 4-bit cores belong to their own linker; left unchanged here.
      break;
  }
  return true;
}

namespace {

constexpr size_t kMaxObjects = 100;
constexpr size_t kMaxEntries = 1600;
constexpr size_t kMaxLibraries = 800;
constexpr size_t kTableNames = 8193;
constexpr size_t kGlobalTables = 4;
constexpr size_t kLibraryIndexCapacity = kTableNames * kGlobalTables;
constexpr size_t kHexRecordMax = 32;
constexpr size_t kSitCodeField = 37;

// The usage text after the program-name lines of the target.
const char* const kUsageBody =
    " -b      : Generate "
    "Binary File         \n -Bxxx   : Read Input Libraries from File xxx\n -cx     : Code File "
    "Format\n       -cs : Halvern Hex Format (default)\n       -ci : Extended Intel Hex Format\n "
    "-Cxx    : Fill Blanks in Binary File with Hexadecimal xx (default FF)\n -fxxx   : Read Input "
    "Obj Files From xxx    \n -g      : Generate Debug Info File \n -Lxxx   : Library File Name    "
    "        \n -m      : Generate Map File\n -M      : Generated Merged List File   \n -oxxx   : "
    "Specified Output File\n -O      : Allow Overlay                \n -q      : Quiet Mode      \n "
    "-S      : Output KLO Format Debugging Info File\n -V      : Display Version\n";

// Thrown after a fatal message was printed; carries the exit status.
struct Fatal {
  int status;
};

std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* f, ...) {
  va_list a;
  va_start(a, f);
  char buf[1024];
  int n = std::vsnprintf(buf, sizeof buf, f, a);
  va_end(a);
  if (n < 0) return {};
  if (size_t(n) < sizeof buf) return std::string(buf, size_t(n));
  std::string s(size_t(n) + 1, '\0');
  va_start(a, f);
  std::vsnprintf(s.data(), s.size(), f, a);
  va_end(a);
  s.resize(size_t(n));
  return s;
}

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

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

// Hex records with the linker's flush rules, plus the pieces of the binary image.
class HexBuilder {
 public:
  bool intel = false;
  bool banks = true;  // write extended address records
  bool keepPieces = false;
  std::string text;
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> pieces;

  void add(uint32_t addr, uint8_t b, uint8_t a) {
    if (!code_.empty() &&
        (code_.size() >= kHexRecordMax || addr != start_ + code_.size() || (addr & 0xFFFF) == 0))
      flush();
    if (code_.empty()) start_ = addr;
    code_.push_back(b);
    attr_.push_back(a);
  }
  void flush() {
    if (code_.empty()) return;
    unsigned bank = (start_ >> 16) & 0xF;
    if (banks && bank != bank_) {
      text += hex::formatBank(bank);
      text += '\n';
    }
    bank_ = bank;
    text += hex::formatRecord(intel ? hex::kData : hex::kCode, start_ & 0xFFFF, code_);
    text += '\n';
    if (!intel) {
      text += hex::formatRecord(hex::kAttr, start_ & 0xFFFF, attr_);
      text += '\n';
    }
    if (keepPieces) pieces.emplace_back(start_ & 0xFFFF, code_);
    code_.clear();
    attr_.clear();
  }
  void finish() {
    flush();
    text += hex::kEndLine;
    text += '\n';
  }

 private:
  std::vector<uint8_t> code_, attr_;
  uint32_t start_ = 0;
  unsigned bank_ = 0;
};

// A list file being patched in memory; written back whole under a temporary
// name and renamed, so an interrupted run never leaves a half-patched file.
struct ListPatch {
  std::string path;
  std::string content;
  bool open = false;
  bool changed = false;
};

// COFF storage classes and section numbers of the debug file's symbols.
enum CoffClass : uint8_t {
  kCoffExternal = 2,
  kCoffStructMember = 8,
  kCoffStructTag = 10,
  kCoffUnionMember = 11,
  kCoffUnionTag = 12,
  kCoffEnumTag = 15,
  kCoffEnumMember = 16,
  kCoffBlock = 100,         // .bs / .be
  kCoffFunction = 101,      // .fs / .fe
  kCoffEndOfStruct = 102,   // .se
  kCoffFile = 103,
};
constexpr int16_t kCoffText = 1, kCoffAbsolute = -1, kCoffDebugOnly = -2;

// COFF debug file collected in memory.
class CoffBuilder {
 public:
  void line(uint32_t addr, uint16_t ln) {
    uint8_t e[6];
    obj::set32(e, addr);
    e[4] = uint8_t(ln);
    e[5] = uint8_t(ln >> 8);
    lines_.insert(lines_.end(), e, e + 6);
    ++lineCount_;
  }
  size_t symbolIndex() const { return symCount_; }
  void symbol(const std::string& name, uint32_t value, int16_t scnum, uint16_t type,
              uint8_t sclass, const std::vector<uint8_t>* aux = nullptr) {
    uint8_t e[18] = {};
    nameField(e, name);
    obj::set32(e + 8, value);
    e[12] = uint8_t(uint16_t(scnum));
    e[13] = uint8_t(uint16_t(scnum) >> 8);
    e[14] = uint8_t(type);
    e[15] = uint8_t(type >> 8);
    e[16] = sclass;
    e[17] = aux ? 1 : 0;
    syms_.insert(syms_.end(), e, e + 18);
    ++symCount_;
    if (aux) {
      std::vector<uint8_t> a(18, 0);
      std::copy_n(aux->begin(), std::min<size_t>(18, aux->size()), a.begin());
      syms_.insert(syms_.end(), a.begin(), a.end());
      ++symCount_;
    }
  }
  std::vector<uint8_t> fileAux(const std::string& name) {
    std::vector<uint8_t> a(18, 0);
    if (name.size() <= 18) {
      std::copy(name.begin(), name.end(), a.begin());
    } else {
      obj::set32(a.data() + 4, addString(name));
    }
    return a;
  }
  std::string build(uint32_t time) const {
    std::string f;
    auto p16 = [&](uint16_t v) { f += char(v & 0xFF); f += char(v >> 8); };
    auto p32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) f += char((v >> (8 * i)) & 0xFF); };
    uint32_t linePtr = 60;
    uint32_t symPtr = linePtr + uint32_t(lines_.size());
    p16(obj::kMagic);
    p16(1);
    p32(time);
    p32(symPtr);
    p32(uint32_t(symCount_));
    p16(0);
    p16(0);
    f.append(".text\0\0\0", 8);
    for (int i = 0; i < 5; ++i) p32(0);  // addresses, size, data, relocations
    p32(linePtr);
    p16(0);
    p16(uint16_t(lineCount_));
    p32(0);
    f.append(lines_.begin(), lines_.end());
    f.append(syms_.begin(), syms_.end());
    if (!strings_.empty()) {
      p32(uint32_t(strings_.size() + 4));
      f += strings_;
    }
    return f;
  }

 private:
  uint32_t addString(const std::string& s) {
    uint32_t off = uint32_t(strings_.size() + 4);
    strings_ += s;
    strings_ += '\0';
    return off;
  }
  void nameField(uint8_t* e, const std::string& name) {
    if (name.size() <= 8) {
      std::memcpy(e, name.data(), name.size());
    } else {
      obj::set32(e + 4, addString(name));
    }
  }
  std::vector<uint8_t> lines_, syms_;
  std::string strings_;
  size_t lineCount_ = 0, symCount_ = 0;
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

  // ---- steps
  int parseOptions(const std::vector<std::string>& args);
  std::vector<std::string> readNameList(const std::string& path);
  std::string findInput(const std::string& name);
  void readObjects();
  void loadSections(size_t entryIndex);
  void addPublics(size_t entryIndex);
  void addPublic(size_t entryIndex, const obj::Symbol& s);
  void readLibraryIndex(Library& lib);
  void readFunctionIndex(Library& lib);
  void pullModule(const std::string& external, const LibSymbol& at);
  void pullFunctionModule(const std::string& external, const LibSymbol& at);
  uint32_t debugGlobalValue(size_t entryIndex, const std::string& name);
  void readLibraries();
  void resolve();
  void place();
  void replayAll();
  void replay(size_t entryIndex);
  void writeMap(std::string& out);
  void writeBinary();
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

  // list patching
  void openList(ListPatch& lp, const std::string& path);
  void patch(ListPatch& lp, uint32_t pos, unsigned width, uint32_t value);
  void closeList(ListPatch& lp);

  // overlap check
  void endRun();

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
  std::string sit_;
  size_t sitPending_ = std::string::npos;
  CoffBuilder coff_;
  std::vector<std::string> committed_;

  // replay state
  std::vector<obj::Record> records_;
  std::map<uint64_t, uint64_t> free_;  // start -> end (exclusive)
  bool runActive_ = false;
  uint64_t runStart_ = 0, runLen_ = 0;
  uint8_t savedPage_ = 0;  // one for the whole run, not per object
};

int Linker::parseOptions(const std::vector<std::string>& args) {
  std::vector<std::string> words(args.begin() + (args.empty() ? 0 : 1), args.end());
  OptionScanner sc(words, "bVmMqOgSf:o:L:c:B:C:s");
  bool libListSeen = false;
  for (OptionScanner::Item it; sc.next(it);) {
    if (it.kind != OptionScanner::Kind::Option) {
      usage();
      return 1;
    }
    switch (it.letter) {
      case 'b': optBinary_ = true; break;
      case 'm': optMap_ = true; break;
      case 'M': optMerged_ = true; break;
      case 'q': optQuiet_ = true; break;
      case 'O': optOverlay_ = true; break;
      case 'g': optDebug_ = true; break;
      case 'S': optSit_ = true; break;
      case 's': optCapture_ = true; break;
      case 'V':
        print(fmt(" %s\n", target_.versionText));
        return 0;
      case 'f': objListFile_ = it.value; break;
      case 'o': outputName_ = it.value; break;
      case 'B':
        libListFile_ = it.value;
        libListSeen = true;
        break;
      case 'L':
        if (libListSeen) {
          error("Cannot read library after library list file assigned. Add this lib into lib "
                "list file use -B\n");
          break;
        }
        if (libNames_.size() > kMaxLibraries)
          fatal(fmt("Too many libraries. MAX number is %zu. \nUse -B to let the linker read from "
                    "file\n", kMaxLibraries));
        libNames_.push_back(it.value);
        break;
      case 'c':
        if (it.value == "s") intel_ = false;
        else if (it.value == "i") intel_ = true;
        else {
          usage();
          return 1;
        }
        break;
      case 'C': {
        bool ok = !it.value.empty() && it.value.size() <= 8;
        for (char ch : it.value) ok = ok && isHexDigit(ch);
        if (!ok) {
          print(fmt("Invalid Value:%s; Use Hexdecimal!", it.value.c_str()));
          print("\n");
          usage();
          return 1;
        }
        fill_ = uint8_t(std::stoul(it.value, nullptr, 16));
        break;
      }
    }
  }
  for (const auto& w : sc.operands()) objNames_.push_back(w);
  return -2;  // go on
}

std::string Linker::findInput(const std::string& name) {
  std::string p = toSlash(name);
  if (pathExists(p)) return p;
  if (auto r = resolveCaseInsensitive(p)) return *r;
  return p;
}

std::vector<std::string> Linker::readNameList(const std::string& path) {
  std::string bytes, e;
  if (!readFileBytes(findInput(path), bytes, e))
    fatal(fmt("Cannot open file %s.", path.c_str()), std::strerror(errno));
  return splitWords(bytes);
}

void Linker::addPublics(size_t ei) {
  for (const obj::Symbol& s : entries_[ei].obj.publics) addPublic(ei, s);
}

void Linker::addPublic(size_t ei, const obj::Symbol& s) {
  if (globalIndex_.count(s.name)) {
    error(fmt(" Duplicated Label %s", s.name.c_str()));
    return;
  }
  if (globals_.size() >= kTableNames * kGlobalTables) fatal(" Exceed Global Label Capacity");
  GlobalSymbol g;
  g.name = s.name;
  g.kind = s.kind & ~obj::kPublicBit;
  g.section = s.section;
  g.entry = ei;
  g.value = s.value;
  globalIndex_.emplace(g.name, globals_.size());
  globals_.push_back(std::move(g));
}

void Linker::loadSections(size_t ei) {
  Entry& e = entries_[ei];
  for (size_t si = 0; si < e.obj.sections.size(); ++si) {
    obj::SectionRecord& s = e.obj.sections[si];
    s.fileNo = uint32_t(ei);
    s.org = 0;
    if (s.type == obj::kSecAsk && (s.dirty || s.size)) {
      s.offset = 0;
      s.org = 0;
      if (optQuiet_) {
        s.type = obj::kSecReloc;
      } else {
        for (;;) {
          // The prompt goes to the terminal even with -s: the user must see it.
          std::string q = fmt(" Offset of section %s : ", s.name.c_str());
          print(q);
          if (capture_) { out_ << q; out_.flush(); }
          std::string line;
          if (!std::getline(in_, line)) line.clear();  // end of input: an empty answer
          while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
          size_t b = line.find_first_not_of(" \t");
          line = b == std::string::npos ? std::string() : line.substr(b);
          if (line.empty()) {
            s.type = obj::kSecReloc;
            break;
          }
          if (line[0] == '@') {
            std::string h = line.substr(1);
            if (h.empty()) {
              s.type = obj::kSecIndirect;
              break;
            }
            bool ok = h.size() <= 8 && std::all_of(h.begin(), h.end(), isHexDigit);
            if (ok) {
              s.type = obj::kSecIndirectAt;
              s.indirOffset = uint32_t(std::stoul(h, nullptr, 16));
              break;
            }
          } else if (line.size() <= 8 && std::all_of(line.begin(), line.end(), isHexDigit)) {
            s.type = obj::kSecDirect;
            s.offset = uint32_t(std::stoul(line, nullptr, 16));
            break;
          }
          // A typing slip is asked again, not counted as a link error.
          print(fmt("Invalid Value:%s; Use Hexdecimal!\n", line.c_str()));
          if (!in_) {  // no further answers can come
            s.type = obj::kSecReloc;
            break;
          }
        }
      }
    }
    auto [it, fresh] = groupIndex_.try_emplace(s.name, groups_.size());
    if (fresh) {
      SectionGroup g;
      g.name = s.name;
      g.type = s.type;
      groups_.push_back(std::move(g));
    } else {
      SectionGroup& g = groups_[it->second];
      if (s.type == obj::kSecData) g.type = obj::kSecData;
      if (s.type == obj::kSecIndirect || s.type == obj::kSecIndirectAt) g.type = s.type;
    }
    groups_[it->second].members.push_back({ei, si});
  }
}

void Linker::readObjects() {
  for (const std::string& name : objNames_) {
    if (name.empty()) fatal("Fatal Error: Null File Name.\n");
    std::string path = name;
    if (!hasExtension(path)) path += ".o";
    if (!optQuiet_) print(fmt(" File %s\n", path.c_str()));
    std::string real = findInput(path);
    std::string bytes, e;
    if (!readFileBytes(real, bytes, e)) {
      int en = errno;
      fatal(fmt("Cannot open file %s.", path.c_str()), std::strerror(en ? en : ENOENT));
    }
    auto data = std::make_shared<const std::vector<uint8_t>>(bytes.begin(), bytes.end());
    if (data->size() >= obj::kHeaderPos + 2 && !obj::hasObjectMagic(*data))
      fatal(fmt("Bad Magic Number in %s\n", path.c_str()));
    Entry en;
    en.path = path;
    en.data = data;
    std::string why;
    if (!obj::readObject(*data, path, en.obj, why, false)) fatal(why);
    entries_.push_back(std::move(en));
    loadSections(entries_.size() - 1);
    addPublics(entries_.size() - 1);
  }
}

// The module directory of a library: its entry count and position.
struct LibraryDirectory {
  uint64_t count = 0;
  uint64_t pos = 0;
};

// Reads the library head; the directory must lie inside the file, else `why` says so.
LibraryDirectory libraryDirectory(const std::vector<uint8_t>& d, const std::string& path,
                                  std::string& why) {
  LibraryDirectory r;
  if (d.size() < 20) {
    why = fmt("Bad library file %s: too short for its header", path.c_str());
    return r;
  }
  r.count = obj::get32(&d[8]);
  r.pos = obj::get32(&d[16]);
  if (r.pos > d.size() || r.count > (d.size() - r.pos) / 96)
    why = fmt("Bad library file %s: module directory of %llu entries at %08llX outside the file",
              path.c_str(), (unsigned long long)r.count, (unsigned long long)r.pos);
  return r;
}

// Every public symbol of every module goes into the index; modules are read now.
void Linker::readLibraryIndex(Library& lib) {
  std::string why;
  LibraryDirectory dir = libraryDirectory(*lib.data, lib.path, why);
  if (!why.empty()) fatal(why);
  const auto& d = *lib.data;
  size_t libNo = libraries_.size();  // lib joins the list after this
  for (uint64_t m = 0; m < dir.count; ++m) {
    const uint8_t* ent = &d[dir.pos + m * 96];
    std::string modName;
    if (!obj::readNameField({ent + 64, 32}, modName))
      fatal(fmt("Bad library file %s: module name without terminator at %08llX", lib.path.c_str(),
                (unsigned long long)(dir.pos + m * 96 + 64)));
    if (modName.empty()) fatal("Fata Error: Module name NULL.\n");
    obj::ObjectFile mo;
    if (!obj::readModule(d, {ent + 36, 24}, modName, lib.path, mo, why, false)) {
      if (why.rfind("Bad Magic", 0) == 0) fatal(fmt("Bad Magic Number in %s\n", lib.path.c_str()));
      fatal(why + " (module " + modName + ")");
    }
    size_t modNo = lib.modules.size();
    for (const obj::Symbol& s : mo.publics) {
      if (libIndex_.count(s.name)) {
        error(fmt(" %s : Duplicated Library Symbol %s\n", lib.path.c_str(), s.name.c_str()));
        continue;
      }
      if (libIndex_.size() >= kLibraryIndexCapacity) fatal(" Exceed Library Module Capacity");
      libIndex_.emplace(s.name, LibSymbol{libNo, modNo});
    }
    lib.modules.push_back(std::move(mo));
  }
}

// One name per directory entry: the function the module provides. The
// modules themselves are read when they are pulled in.
void Linker::readFunctionIndex(Library& lib) {
  std::string why;
  LibraryDirectory dir = libraryDirectory(*lib.data, lib.path, why);
  if (!why.empty()) fatal(why);
  const auto& d = *lib.data;
  size_t libNo = libraries_.size();  // lib joins the list after this
  for (uint64_t m = 0; m < dir.count; ++m) {
    uint64_t pos = dir.pos + m * 96;
    std::string fn;
    // The name must end inside the 36 bytes before the module's header copy.
    if (!obj::readNameField({&d[pos], 36}, fn))
      fatal(fmt("Bad library file %s: function name without terminator at %08llX",
                lib.path.c_str(), (unsigned long long)pos));
    if (fn.empty()) fatal("Fata Error: Module name NULL.\n");
    size_t entryNo = lib.entryPos.size();
    lib.entryPos.push_back(pos);
    if (libIndex_.count(fn)) {
      error(fmt(" %s : Duplicated Library Function %s\n", lib.path.c_str(), fn.c_str()));
      continue;
    }
    if (libIndex_.size() >= kLibraryIndexCapacity) fatal(" Exceed Library Module Capacity");
    libIndex_.emplace(fn, LibSymbol{libNo, entryNo});
  }
}

void Linker::readLibraries() {
  if (!libListFile_.empty()) {
    if (libNames_.size() > kMaxLibraries)
      fatal(fmt("Too many libraries. MAX number is %zu", kMaxLibraries));
    for (std::string n : readNameList(libListFile_)) {
      if (!hasExtension(n)) n += ".lib";
      if (libNames_.size() >= kMaxLibraries)
        fatal(fmt("Too many libraries. MAX number is %zu", kMaxLibraries));
      libNames_.push_back(n);
    }
  }
  for (const std::string& name : libNames_) {
    if (name.empty()) fatal("Fatal Error: File name points NULL.\n");
    Library lib;
    lib.path = name;
    std::string bytes, e;
    if (!readFileBytes(findInput(name), bytes, e)) fatal(fmt("Cannot open library file %s.", name.c_str()));
    lib.data = std::make_shared<const std::vector<uint8_t>>(bytes.begin(), bytes.end());
    if (target_.indexByFunction)
      readFunctionIndex(lib);
    else
      readLibraryIndex(lib);
    lib.pulled.assign(std::max(lib.modules.size(), lib.entryPos.size()), false);
    libraries_.push_back(std::move(lib));
  }
}

void Linker::resolve() {
  for (size_t i = 0; i < entries_.size(); ++i) {
    size_t n = entries_[i].obj.externs.size();
    entries_[i].externs.assign(n, -1);
    for (size_t k = 0; k < n; ++k) {
      const std::string name = entries_[i].obj.externs[k].name;
      long g = findGlobal(name);
      if (g < 0) {
        auto it = libIndex_.find(name);
        if (it != libIndex_.end()) {
          LibSymbol at = it->second;
          if (!libraries_[at.library].pulled[at.module]) {
            if (entries_.size() >= kMaxEntries)
              fatal(fmt("Too many library modules. MAX number is %zu", kMaxEntries));
            libraries_[at.library].pulled[at.module] = true;
            if (target_.indexByFunction)
              pullFunctionModule(name, at);
            else
              pullModule(name, at);
          }
          g = findGlobal(name);
        }
      }
      if (g < 0) {
        error(fmt(" Cannot Find %s in %s", name.c_str(), entries_[i].path.c_str()));
        continue;
      }
      entries_[i].externs[k] = g;
    }
  }
}

void Linker::pullModule(const std::string&, const LibSymbol& at) {
  Library& lib = libraries_[at.library];
  Entry e;
  e.path = lib.path;
  e.isModule = true;
  e.obj = lib.modules[at.module];
  e.obj.path = lib.path;
  e.data = lib.data;
  entries_.push_back(std::move(e));
  loadSections(entries_.size() - 1);
  addPublics(entries_.size() - 1);
}

// The module's publics are not indexed: its first public is entered, as
// libraries are built around it, and so is the symbol asked for, found by its
// own name, so the reference resolves to what it names. Other publics stay
// out, which keeps projects that link today free of new duplicate labels.
void Linker::pullFunctionModule(const std::string& external, const LibSymbol& at) {
  Library& lib = libraries_[at.library];
  const auto& d = *lib.data;
  uint64_t pos = lib.entryPos[at.module];
  std::string fn;
  obj::readNameField({&d[pos], 36}, fn);
  Entry e;
  e.path = lib.path;
  e.isModule = true;
  e.data = lib.data;
  std::string why;
  if (!obj::readModule(d, {&d[pos + 36], 24}, fn, lib.path, e.obj, why, false)) {
    if (why.rfind("Bad Magic", 0) == 0) fatal(fmt("Bad Magic Number in %s\n", lib.path.c_str()));
    fatal(why + " (module " + fn + ")");
  }
  e.obj.path = lib.path;
  if (!e.obj.publics.empty()) e.obj.header.moduleName = e.obj.publics.front().name;
  entries_.push_back(std::move(e));
  size_t ei = entries_.size() - 1;
  loadSections(ei);
  const auto& pubs = entries_[ei].obj.publics;
  if (pubs.empty()) return;
  addPublic(ei, pubs.front());
  for (size_t k = 1; k < pubs.size(); ++k) {
    if (pubs[k].name == external) {
      addPublic(ei, pubs[k]);
      break;
    }
  }
}

void Linker::place() {
  uint64_t R = 0, I = 0;
  for (SectionGroup& g : groups_) {
    for (const Member& m : g.members) {
      obj::SectionRecord& s = entries_[m.entry].obj.sections[m.section];
      if (g.type == obj::kSecIndirect || g.type == obj::kSecIndirectAt) {
        if (g.type == obj::kSecIndirectAt && s.type == obj::kSecIndirectAt)
          I = s.indirOffset;
        else
          s.indirOffset = uint32_t(I);
        s.type = obj::kSecIndirect;
        s.offset = uint32_t(R);
        R += s.endOrg;
        I += s.endOrg;
      } else if (s.type == obj::kSecReloc) {
        s.offset = uint32_t(R);
        R += s.endOrg;
      } else if (s.type == obj::kSecDirect) {
        R = uint64_t(s.offset) + s.endOrg;
      }
    }
  }
  maxAddress_ = R;
  for (GlobalSymbol& g : globals_) {
    if (obj::isRelocatableKind(g.kind)) {
      const Entry& e = entries_[g.entry];
      int si = e.obj.sectionIndex(g.section);
      if (si >= 0) g.value += relocBase(e.obj.sections[size_t(si)]);
    }
  }
}

// ---- list patching

void Linker::openList(ListPatch& lp, const std::string& path) {
  closeList(lp);
  lp = ListPatch{};
  lp.path = findInput(path);
  std::string e;
  if (readFileBytes(lp.path, lp.content, e)) lp.open = true;
}

void Linker::patch(ListPatch& lp, uint32_t pos, unsigned width, uint32_t value) {
  if (!lp.open) return;
  const std::string& c = lp.content;
  bool ok = size_t(pos) + width <= c.size() && (pos == 0 || c[pos - 1] == ' ') &&
            (width < 4 || size_t(pos) + width == c.size() || !isHexDigit(c[pos + width])) &&
            (width >= 8 || value < (1u << (4 * width)));
  for (unsigned i = 0; ok && i < width; ++i) ok = isHexDigit(c[pos + i]);
  if (!ok) {
    std::string msg = fmt(" WARNING : List file %s not patched at position %u\n", lp.path.c_str(), pos);
    print(msg);
    if (capture_) err_ << msg;
    return;
  }
  std::string digits = fmt("%0*X", int(width), value);
  lp.content.replace(pos, width, digits);
  lp.changed = true;
}

void Linker::closeList(ListPatch& lp) {
  if (!lp.open) return;
  if (lp.changed) {
    std::string e;
    if (!writeFileAtomic(lp.path, lp.content, &e)) error("Cannot write list file " + e);
  }
  if (optMerged_) {
    merged_ += fmt(" -------  FILE NO #%d : %s -------\n", ++mergedNo_, fileName(lp.path).c_str());
    merged_ += lp.content;
  }
  lp.open = false;
}

// ---- overlap check

void Linker::endRun() {
  if (!runActive_) return;
  runActive_ = false;
  if (optOverlay_ || runLen_ == 0) return;
  uint64_t s = runStart_, e = runStart_ + runLen_;
  auto it = free_.upper_bound(s);
  bool inside = false;
  if (it != free_.begin()) {
    --it;
    inside = it->first <= s && e <= it->second;
  }
  if (!inside) {
    error(fmt("Section overlaid [0x%llx, 0x%llx].\n", (unsigned long long)s, (unsigned long long)e));
    return;
  }
  uint64_t fs = it->first, fe = it->second;
  free_.erase(it);
  if (fs < s) free_[fs] = s;
  if (e < fe) free_[e] = fe;
}

// ---- replay

void Linker::replay(size_t ei) {
  Entry& en = entries_[ei];
  obj::ObjectFile& o = en.obj;
  ListPatch lp;
  std::string why;
  if (!obj::readRecords(*en.data, o, records_, why)) fatal(why);
  size_t cur = 0;  // current member: CODE until a section switch says otherwise
  std::vector<uint8_t> code, attr;
  auto L = [&]() -> uint32_t& { return o.sections[cur].org; };
  auto B = [&]() { return o.sections[cur].offset; };
  auto startRun = [&]() {
    endRun();
    runActive_ = true;
    runStart_ = uint64_t(L()) + B();
    runLen_ = 0;
  };
  auto secBase = [&](uint8_t no) { return relocBase(o.sections[size_t(o.sectionIndex(no))]); };
  auto secOffset = [&](uint8_t no) { return o.sections[size_t(o.sectionIndex(no))].offset; };
  const bool plainTable = writtenFor56Core(o.banner);
  auto relocateKor4 = [&](uint32_t kind, uint8_t at, uint32_t base, uint8_t low, bool carry) {
    Kor4Reloc k;
    k.plainTableByte = plainTable;
    k.kind = kind;
    k.offset = at;
    k.base = base;
    k.lowByte = low;
    k.withCarry = carry;
    k.location = L();
    k.memberOffset = B();
    std::string msg;
    FieldStatus st = applyKor4Relocation(code, k, msg);
    if (st == FieldStatus::OutOfRange || st == FieldStatus::Unknown) error(msg);
  };
  if (!o.sections.empty()) startRun();

  bool stopped = false;
  for (const obj::Record& r : records_) {
    switch (r.id) {
      case obj::kListFile:
        openList(lp, r.text);
        break;
      case obj::kRomSize:
        if (maxAddress_ > r.value)
          error(fmt(" Max Address (%08llX) Exceeds Romsize (%08X)\n",
                    (unsigned long long)maxAddress_, r.value));
        break;
      case obj::kSection:
        hex_.flush();
        cur = size_t(o.sectionIndex(r.section));
        startRun();
        break;
      case obj::kOrigin:
        hex_.flush();
        L() = r.value;
        startRun();
        break;
      case obj::kAlign:
        hex_.flush();
        if (r.value == 0)
          fatal(fmt("Fatal Error occured : Alignment=0, Section %s, Address 0x%X\n",
                    o.sections[cur].name.c_str(), L()));
        {
          uint32_t before = L();
          L() = uint32_t((uint64_t(L()) + r.value - 1) / r.value * r.value);
          // Padding moves the code: the overlap check follows the real addresses.
          if (L() != before) startRun();
        }
        break;
      case obj::kReserve:
        hex_.flush();
        L() += r.value;
        runLen_ += r.value;
        break;
      case obj::kCode:
        code = r.bytes;
        attr.assign(code.size(), 0);
        break;
      case obj::kAttributes:
        if (r.bytes.size() != code.size()) {
          error(fmt(" Different size CODE and EXTENTION in %X", r.pos));
          stopped = true;
          break;
        }
        attr = r.bytes;
        break;
      case obj::kSectionReloc:
        if (target_.kor4Fields)
          relocateKor4(r.kind, r.byteOffset, secBase(r.section), r.lowByte, true);
        else
          applyRelocation(code, r.kind, r.byteOffset, secBase(r.section), r.lowByte, true);
        break;
      case obj::kExternReloc: {
        long g = en.externs[r.externIndex];
        if (g < 0) break;
        if (target_.kor4Fields)
          relocateKor4(r.kind, r.byteOffset, globals_[size_t(g)].value, 0, false);
        else
          applyRelocation(code, r.kind, r.byteOffset, globals_[size_t(g)].value, 0, false);
        break;
      }
      case obj::kListAddress:
        patch(lp, r.listPos, 4, L() + B());
        break;
      case obj::kListByte:
        if (r.byteOffset < code.size()) patch(lp, r.listPos, 2, code[r.byteOffset]);
        break;
      case obj::kListLocation:
        patch(lp, r.listPos, 4, secOffset(r.section) + r.value);
        break;
      case obj::kListLowByte:
        patch(lp, r.listPos, 2, (secOffset(r.section) + r.value) & 0xFF);
        break;
      case obj::kListWord: {
        uint32_t v = secOffset(r.section) + r.value;
        patch(lp, r.listPos, 2, (v >> 8) & 0xFF);
        patch(lp, r.listPos2, 2, v & 0xFF);
        break;
      }
      case obj::kEndStatement: {
        uint32_t at = L() + B();
        for (size_t i = 0; i < code.size(); ++i) hex_.add(at + uint32_t(i), code[i], attr[i]);
        if (sitPending_ != std::string::npos && !code.empty()) {
          // The field holds 37 characters: as many whole bytes as fit, never more.
          std::string digits;
          for (size_t i = 0; i < code.size() && digits.size() + 2 <= kSitCodeField; ++i)
            digits += fmt("%02X", code[i]);
          sit_.replace(sitPending_, digits.size(), digits);
          sitPending_ = std::string::npos;
        }
        L() += uint32_t(code.size());
        runLen_ += code.size();
        code.clear();
        attr.clear();
        break;
      }
      case obj::kDebugSourceFile:
        if (optSit_) {
          std::string fn = fileName(toSlash(r.text));
          std::string base = fn.substr(0, fn.rfind('.') == std::string::npos || fn.rfind('.') == 0
                                              ? fn.size() : fn.rfind('.'));
          sit_ += fmt("%s %s, %s\n", "MODULE", base.c_str(), r.text.c_str());
        }
        break;
      case obj::kDebugLine:
        if (optSit_) {
          sit_ += fmt("%s %d:0x%X, %u, ", "LINE", 1, L() + B(), r.line);
          sitPending_ = sit_.size();
          sit_ += std::string(kSitCodeField, ' ');
          sit_ += '\n';
        }
        break;
      case obj::kDebugMacroCall:
        if (optSit_) sit_ += fmt("%s %s %d:0x%X, %u\n", "MACRO", r.text.c_str(), 1, L() + B(), r.line);
        break;
      case obj::kDebugSymbol:
        if (optSit_) {
          uint32_t t = r.kind;
          int formula = (t & obj::kDebugRam) ? 2 : 1;
          t &= ~uint32_t(obj::kDebugRam);
          switch (t) {
            case obj::kDebugPublicLabel: {
              sit_ += fmt("%s %s, %d:%u:0x%x\n", "GLOBAL", r.text.c_str(), formula, r.line,
                          debugGlobalValue(ei, r.text));
              break;
            }
            case obj::kDebugLabel:
              sit_ += fmt("%s %s, %d:%u:0x%x\n", "LABEL", r.text.c_str(), formula, r.line,
                          r.value + B());
              break;
            case obj::kDebugConstant: sit_ += fmt("%s %s, 0x%x\n", "CONSTANT", r.text.c_str(), r.value); break;
            case obj::kDebugRegister: sit_ += fmt("%s %s, 0x%x\n", "REG", r.text.c_str(), r.value); break;
            case obj::kDebugBit: sit_ += fmt("%s %s, 0x%x\n", "BIT", r.text.c_str(), r.value); break;
            default: error("unkown KLO symbol type"); break;
          }
        }
        break;
      case obj::kCompilerLine:
        if (optDebug_) coff_.line(L() + B(), uint16_t(r.value));
        break;
      case obj::kCompilerFuncStart:
        if (optDebug_) {
          coff_.line(uint32_t(coff_.symbolIndex()), 0);
          coff_.symbol(".fs", L() + B(), kCoffText, 0, kCoffFunction);
        }
        break;
      case obj::kCompilerFuncEnd:
        if (optDebug_) coff_.symbol(".fe", L() + B(), kCoffText, 0, kCoffFunction);
        break;
      case obj::kCompilerBlockStart:
        if (optDebug_) coff_.symbol(".bs", L() + B(), kCoffText, 0, kCoffBlock);
        break;
      case obj::kCompilerBlockEnd:
        if (optDebug_) coff_.symbol(".be", L() + B(), kCoffText, 0, kCoffBlock);
        break;
      case obj::kCompilerScopeEnd:
        if (optDebug_) coff_.symbol(".se", 0, kCoffText, 0, kCoffEndOfStruct);
        break;
      case obj::kCompilerFile:
        if (optDebug_) {
          auto aux = coff_.fileAux(r.text);
          coff_.symbol(".file", 0, kCoffDebugOnly, 0, kCoffFile, &aux);
        }
        break;
      case obj::kCompilerStructTag:
      case obj::kCompilerEnumTag:
      case obj::kCompilerUnionTag:
        if (optDebug_) {
          uint8_t cls = r.id == obj::kCompilerStructTag  ? kCoffStructTag
                        : r.id == obj::kCompilerUnionTag ? kCoffUnionTag
                                                         : kCoffEnumTag;
          coff_.symbol(r.text, r.value, kCoffAbsolute, 0, cls);
        }
        break;
      case obj::kCompilerStructMember:
      case obj::kCompilerMemberEnd:
        if (optDebug_) {
          obj::CompilerStruct cs;
          obj::decodeCompilerStruct(r.bytes, cs);
          // Operand 3 is the type, operand 4 the storage class.
          uint8_t cls = cs.op4;
          bool member = cls == kCoffStructMember || cls == kCoffUnionMember || cls == kCoffEnumMember;
          uint32_t value = cs.value;
          if (cls == kCoffExternal) value += L() + B();
          coff_.symbol(cs.name, value, member ? kCoffAbsolute : kCoffText, cs.op3, cls);
        }
        break;
      case obj::kPageSave:
        if (target_.kor4Fields) savedPage_ = uint8_t(((L() + B()) >> 8) & 0xFF);
        break;
      case obj::kPageCheck:
        if (target_.kor4Fields && uint8_t(((L() + B()) >> 8) & 0xFF) != savedPage_)
          error(fmt(" Crossed a PAGE boundry in address 0x%x at %s", L() + B(), en.path.c_str()));
        break;
      case obj::kEnd:
        break;
    }
    if (stopped) break;
  }
  if (!stopped && o.undefinedId) error(fmt(" Undefined Id %d at %08X", o.badId, o.badIdPos));
  hex_.flush();
  endRun();
  closeList(lp);
}

// Final value of a public named by a debugging record. A library module
// whose publics were not all entered still knows its own: they are taken
// from its public table rather than ending the link.
uint32_t Linker::debugGlobalValue(size_t ei, const std::string& name) {
  long g = findGlobal(name);
  if (g >= 0) return globals_[size_t(g)].value;
  const Entry& e = entries_[ei];
  if (e.isModule) {
    for (const obj::Symbol& s : e.obj.publics) {
      if (s.name != name) continue;
      uint32_t kind = s.kind & ~obj::kPublicBit;
      uint32_t v = s.value;
      int si = e.obj.sectionIndex(s.section);
      if (obj::isRelocatableKind(kind) && si >= 0)
        v += relocBase(e.obj.sections[size_t(si)]);
      return v;
    }
  }
  fatal(fmt("Symbol %s not found", name.c_str()));
}

void Linker::replayAll() {
  free_.clear();
  free_[0] = 0x100000000ull;
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (!entries_[i].isModule) print(fmt(" Relocating Assembler Output : %s\n", entries_[i].path.c_str()));
    replay(i);
  }
}

void Linker::writeMap(std::string& m) {
  m += " SECTION SUMMARY\n -----------------------------------------------------------------------\n"
       "   Section Name                  start end    start end    size\n"
       " -----------------------------------------------------------------------\n";
  for (const Entry& e : entries_) {
    m += fmt(" %s\n", e.path.c_str());
    for (const obj::SectionRecord& s : e.obj.sections) {
      if (!s.dirty && !s.size) continue;
      m += fmt("     %-24s    %04X  %04X  ", s.name.c_str(), s.offset, s.offset + s.endOrg);
      if (s.type == obj::kSecIndirect || s.type == obj::kSecIndirectAt)
        m += fmt(" %04X  %04X ", s.indirOffset, s.indirOffset + s.org);
      else
        m += std::string(12, ' ');
      m += fmt("  %04X\n", s.endOrg);
    }
  }
  m += " -----------------------------------------------------------------------\n\n";
  m += " SYMBOLS\n -----------------------------------------------------------------------\n"
       " Symbol Name                       File         Value  Type\n"
       " -----------------------------------------------------------------------\n";
  std::vector<const GlobalSymbol*> v;
  for (const GlobalSymbol& g : globals_) v.push_back(&g);
  std::stable_sort(v.begin(), v.end(), [](auto* a, auto* b) { return a->name < b->name; });
  for (const GlobalSymbol* g : v) {
    const char* type = "unknown";
    switch (g->kind) {
      case obj::kSymRegister: type = "reg"; break;
      case obj::kSymDsLabel: type = "ds label"; break;
      case obj::kSymLabel: type = "label"; break;
      case obj::kSymEquAbs: type = "equ"; break;
      case obj::kSymEquRel: type = "rel"; break;
    }
    m += fmt(" %-32s  %-12s  %04X", g->name.c_str(), entries_[g->entry].path.c_str(), g->value);
    m += fmt("  %-10s\n", type);
  }
  m += " -----------------------------------------------------------------------\n";
  m += fmt("   %5d symbols\n", int(v.size()));
}

void Linker::cleanupAfterFatal() {
  for (const std::string& p : committed_) ::unlink(p.c_str());
  // Images left by an earlier run no longer match these sources.
  if (!base_.empty()) {
    ::unlink((base_ + ".hex").c_str());
    ::unlink((base_ + ".b").c_str());
  }
}

// A link with errors leaves no image behind, not even one of an earlier run: a build
// script must not find an image to ship.
void Linker::removeImages() {
  for (const char* ext : {".hex", ".b"}) {
    std::string path = base_ + ext;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
      error(fmt("Cannot remove file %s: %s", path.c_str(), std::strerror(errno)));
  }
}

void Linker::finishOutputs() {
  struct Out {
    std::string path;
    std::string data;
  };
  std::vector<Out> outs;
  hex_.finish();
  if (optMerged_) outs.push_back({base_ + ".lst", std::move(merged_)});
  if (optSit_) outs.push_back({base_ + ".sit", std::move(sit_)});
  if (optDebug_) outs.push_back({base_ + ".dbg", coff_.build(entries_.empty() ? 0 : entries_[0].obj.time)});
  if (!errorFlag_ && optMap_) {
    print(" Generating map file...\n");
    print("     sorting symbols...\n");
    std::string m;
    writeMap(m);
    outs.push_back({base_ + ".map", std::move(m)});
  }
  if (!errorFlag_ && optBinary_) {
    if (hex_.pieces.empty()) {
      error("Cannot generate binary file -- Program contains no code/data\n");
    } else {
      auto& p = hex_.pieces;
      std::stable_sort(p.begin(), p.end(), [](auto& a, auto& b) { return a.first < b.first; });
      size_t end = 0;
      for (auto& [a, bytes] : p) end = std::max(end, size_t(a) + bytes.size());
      std::string img(end, char(fill_));
      for (auto& [a, bytes] : p) std::copy(bytes.begin(), bytes.end(), img.begin() + a);
      outs.push_back({base_ + ".b", std::move(img)});
    }
  }
  if (errorFlag_) {
    removeImages();
  } else {
    outs.push_back({base_ + ".hex", std::move(hex_.text)});
  }
  for (Out& o : outs) {
    std::string e;
    if (!writeFileAtomic(o.path, o.data, &e)) fatal("Cannot write file " + e);
    committed_.push_back(o.path);
  }
}

int Linker::run(const std::vector<std::string>& args) {
  print(fmt("%s\n", target_.bannerTitle));
  print(" Tarvik tool chain for the KOR4/KOR8 microcontrollers\n\n");
  int st = parseOptions(args);
  if (st != -2) return st;
  if (!objListFile_.empty()) {
    for (const std::string& n : readNameList(objListFile_)) objNames_.push_back(n);
  }
  if (objNames_.empty()) {
    usage();
    return -1;
  }
  if (objNames_.size() > kMaxObjects)
    fatal(fmt("Too many obj files. MAX number is %zu.", kMaxObjects));
  std::string first = outputName_.empty() ? objNames_[0] : outputName_;
  if (first.empty()) fatal("Fatal Error: Null File Name.\n");
  base_ = baseName(first);
  if (optCapture_) {
    auto f = std::make_unique<std::ofstream>(base_ + ".mg2", std::ios::out | std::ios::trunc);
    if (*f) {
      capture_ = std::move(f);
      print(fmt("%s\n", target_.bannerTitle));
      print(" Tarvik tool chain for the KOR4/KOR8 microcontrollers\n\n");
    } else {
      error(fmt("Cannot open file %s.mg2", base_.c_str()));
    }
  }
  hex_.intel = intel_;
  hex_.banks = target_.bankRecords;
  hex_.keepPieces = optBinary_;
  if (optSit_) sit_ = "260691KLO\nFORMULA 1, (PROGRAM)(ADDRESS)\nFORMULA 2, (DATA)(ADDRESS)\n";
  readObjects();
  readLibraries();
  resolve();
  place();
  replayAll();
  finishOutputs();
  print(errorFlag_ ? "\n Linking Status: Error Found.\n" : "\n Linking Status: Success.\n");
  return errorFlag_ ? kExitLinkErrors : 0;
}

}  // namespace

int runLinker(const LinkerTarget& target, const std::vector<std::string>& args, std::istream& in,
              std::ostream& out, std::ostream& err) {
  std::vector<std::string> words(args.begin() + (args.empty() ? 0 : 1), args.end());
  if (wantsHelp(words)) {
    out << target.usageHead << kUsageBody;
    return 0;
  }
  auto linker = std::make_unique<Linker>(target, in, out, err);
  return linker->runSafe(args);
}

int runLinker(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
              std::ostream& err) {
  return runLinker(kKor8Linker, args, in, out, err);
}

}  // namespace kor::link
