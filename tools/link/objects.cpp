// Objects and libraries read, their sections grouped by name, publics entered, and
// externals resolved, pulling library modules in as they are asked for.
#include "tools/link/linker_internal.h"

#include "tools/common/paths.h"
#include "tools/common/textfile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kor::link::internal {

void Linker::addPublics(size_t ei) {
  for (const obj::Symbol& s : entries_[ei].obj.publics) addPublic(ei, s);
}

// Names are unique across all objects and pulled modules: a second public of the same name is
// reported and dropped, and the first one stays. Past kTableNames * kGlobalTables names the link
// ends.
void Linker::addPublic(size_t ei, const obj::Symbol& s) {
  if (globalIndex_.count(s.name)) {
    error(fmt(" Duplicated Label %s", s.name.c_str()));
    return;
  }
  if (globals_.size() >= kTableNames * kGlobalTables) fatal(" Exceed Global Label Capacity");
  GlobalSymbol g;
  g.name = s.name;
  // The public bit is cleared so kind compares directly with the obj::kSym values.
  g.kind = s.kind & ~obj::kPublicBit;
  g.section = s.section;
  g.entry = ei;
  g.value = s.value;
  // The index is taken before push_back, so it equals the new symbol's position in globals_.
  globalIndex_.emplace(g.name, globals_.size());
  globals_.push_back(std::move(g));
}

// Each section is tagged with its entry number. A kSecAsk section with content gets its placement
// from the user, or becomes relocatable in quiet mode. Sections are then gathered by name into
// groups in first-seen order, each group listing its members in entry and section order.
void Linker::loadSections(size_t ei) {
  Entry& e = entries_[ei];
  for (size_t si = 0; si < e.obj.sections.size(); ++si) {
    obj::SectionRecord& s = e.obj.sections[si];
    s.fileNo = uint32_t(ei);
    s.org = 0;
    // An ask section with no content keeps kSecAsk and no prompt is made.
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
          // After trimming, an empty answer means relocatable; "@" alone means indirect; "@" with
          // up to 8 hex digits fixes the indirect offset, so "@1F00" gives indirOffset 0x1F00; up
          // to 8 hex digits alone give a direct offset, so "8000" places the section at 0x8000.
          // Anything else is asked again.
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
          // Once reading has failed the stream stays failed; without this check a closed input
          // would repeat the prompt forever.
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
      // A data member makes the whole group data, and an indirect member makes it indirect
      // whatever the first member's type was; a later indirect type replaces an earlier one.
      if (s.type == obj::kSecData) g.type = obj::kSecData;
      if (s.type == obj::kSecIndirect || s.type == obj::kSecIndirectAt) g.type = s.type;
    }
    groups_[it->second].members.push_back({ei, si});
  }
}

// Each object is read, its sections grouped and its publics entered before the next object, so
// groups and symbols follow the command-line order.
void Linker::readObjects() {
  for (const std::string& name : objNames_) {
    if (name.empty()) fatal("Fatal Error: Null File Name.\n");
    std::string path = name;
    // A name without an extension gets ".o", so "main" becomes "main.o"; messages use this name,
    // not the one findInput resolves.
    if (!hasExtension(path)) path += ".o";
    if (!optQuiet_) print(fmt(" File %s\n", path.c_str()));
    std::string real = findInput(path);
    std::string bytes, e;
    if (!readFileBytes(real, bytes, e)) {
      // errno is taken at once; if it is zero, ENOENT is reported.
      int en = errno;
      fatal(fmt("Cannot open file %s.", path.c_str()), std::strerror(en ? en : ENOENT));
    }
    auto data = std::make_shared<const std::vector<uint8_t>>(bytes.begin(), bytes.end());
    // A file shorter than the magic field is not checked here and is left to readObject.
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
  // The entry count is read at byte 8 and the directory position at byte 16; each directory entry
  // is 96 bytes. The bound divides rather than multiplies so a huge count cannot overflow: a
  // 1000-byte file with the directory at 904 holds at most (1000 - 904) / 96 = 1 entry.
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
  // r is returned even on failure, so callers must test why.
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
    // Each directory entry holds the module header copy at byte 36 (24 bytes) and the module name
    // at byte 64 (32 bytes).
    if (!obj::readNameField({ent + 64, 32}, modName))
      fatal(fmt("Bad library file %s: module name without terminator at %08llX", lib.path.c_str(),
                (unsigned long long)(dir.pos + m * 96 + 64)));
    if (modName.empty()) fatal("Fata Error: Module name NULL.\n");
    obj::ObjectFile mo;
    if (!obj::readModule(d, {ent + 36, 24}, modName, lib.path, mo, why, false)) {
      // An error starting with "Bad Magic" is replaced by the plain message naming the library.
      if (why.rfind("Bad Magic", 0) == 0) fatal(fmt("Bad Magic Number in %s\n", lib.path.c_str()));
      fatal(why + " (module " + modName + ")");
    }
    size_t modNo = lib.modules.size();
    for (const obj::Symbol& s : mo.publics) {
      // The first library or module to index a name keeps it; a later one is reported and skipped,
      // but its module is still kept.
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
    // The function name sits at byte 0 of each entry, ahead of the header copy at byte 36.
    uint64_t pos = dir.pos + m * 96;
    std::string fn;
    // The name must end inside the 36 bytes before the module's header copy.
    if (!obj::readNameField({&d[pos], 36}, fn))
      fatal(fmt("Bad library file %s: function name without terminator at %08llX",
                lib.path.c_str(), (unsigned long long)pos));
    if (fn.empty()) fatal("Fata Error: Module name NULL.\n");
    size_t entryNo = lib.entryPos.size();
    lib.entryPos.push_back(pos);
    // A duplicate name still took an entryPos slot, so entryNo keeps matching the directory
    // position of later entries.
    if (libIndex_.count(fn)) {
      error(fmt(" %s : Duplicated Library Function %s\n", lib.path.c_str(), fn.c_str()));
      continue;
    }
    if (libIndex_.size() >= kLibraryIndexCapacity) fatal(" Exceed Library Module Capacity");
    libIndex_.emplace(fn, LibSymbol{libNo, entryNo});
  }
}

void Linker::readLibraries() {
  // Names from the -B file get ".lib" when they have no extension; -L names are used as given and
  // come first.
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
    // Indexing by function reads only names now and each module when it is pulled; otherwise every
    // module is read now and all its publics are indexed.
    if (target_.indexByFunction)
      readFunctionIndex(lib);
    else
      readLibraryIndex(lib);
    // One pulled flag per module or directory entry, whichever the index filled.
    lib.pulled.assign(std::max(lib.modules.size(), lib.entryPos.size()), false);
    libraries_.push_back(std::move(lib));
  }
}

// Each external becomes a globals_ index, or stays -1 with an error. The outer loop reads
// entries_.size() on every pass, so pulled modules are resolved too and can pull further modules.
// A library is consulted only when no object or earlier module defines the name.
void Linker::resolve() {
  for (size_t i = 0; i < entries_.size(); ++i) {
    size_t n = entries_[i].obj.externs.size();
    entries_[i].externs.assign(n, -1);
    for (size_t k = 0; k < n; ++k) {
      // Copied rather than referenced: pulling a module grows entries_ and can move its storage.
      const std::string name = entries_[i].obj.externs[k].name;
      long g = findGlobal(name);
      if (g < 0) {
        auto it = libIndex_.find(name);
        if (it != libIndex_.end()) {
          LibSymbol at = it->second;
          // A module is pulled once; a later request only looks the name up again, which fails
          // when the pull did not enter that name.
          if (!libraries_[at.library].pulled[at.module]) {
            // kMaxEntries caps objects and pulled modules together.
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

// The entry gets a copy of the stored module under the library path, and every one of its publics
// is entered.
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
  // The result is not tested: this name was already read when the index was built.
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
  // The module takes its first public's name as its module name.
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

}  // namespace kor::link::internal
