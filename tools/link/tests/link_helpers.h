// Fixtures for the linker tests: objects built with the object writer,
// library files in the librarian's layout, and an in-process linker run.
#pragma once

#include "tools/common/objfile.h"
#include "tools/link/linker.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace linktest {

namespace fs = std::filesystem;
using namespace kor::obj;

inline std::string readText(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline void writeBytes(const fs::path& p, const std::vector<uint8_t>& b) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

inline void writeText(const fs::path& p, const std::string& s) {
  std::ofstream f(p, std::ios::binary);
  f << s;
}

// A fresh working directory per test; the linker runs inside it.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/klinktest.XXXXXX";
    dir_ = mkdtemp(tmpl);
    old_ = fs::current_path();
    fs::current_path(dir_);
  }
  ~TempDir() {
    fs::current_path(old_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& path() const { return dir_; }

 private:
  fs::path dir_, old_;
};

// One section of a test object.
struct Sec {
  std::string name;
  uint32_t type;
  uint32_t endOrg;  // also its size
};

// Builds one object: `body` emits the record stream after the list file and
// ROM size records.
struct ObjSpec {
  std::vector<Sec> sections = {{"CODE", kSecAsk, 0}, {"DATA", kSecData, 0}};
  std::vector<Symbol> externs;
  std::vector<Symbol> publics;
  std::string listFile;
  uint32_t romSize = 0x10000;
  std::function<void(ObjectWriter&)> body;
};

inline Symbol pub(const std::string& name, uint32_t section, uint32_t value, uint32_t kind = kSymLabel) {
  Symbol s;
  s.name = name;
  s.kind = kind | kPublicBit;
  s.section = section;
  s.value = value;
  return s;
}

inline Symbol ext(const std::string& name, uint32_t index) {
  Symbol s;
  s.name = name;
  s.section = index;
  return s;
}

inline std::vector<uint8_t> buildObject(const ObjSpec& spec) {
  ObjectWriter w;
  EXPECT_TRUE(w.begin(0x5F000000, "KOR8 Assembler Ver. 2.15T(Win32)"));
  EXPECT_TRUE(w.listFile(spec.listFile));
  w.romSize(spec.romSize);
  w.section(0);
  if (spec.body) spec.body(w);
  std::vector<SectionRecord> secs;
  for (size_t i = 0; i < spec.sections.size(); ++i) {
    SectionRecord r;
    r.name = spec.sections[i].name;
    r.type = spec.sections[i].type;
    r.no = uint8_t(i);
    r.size = spec.sections[i].endOrg;
    r.endOrg = spec.sections[i].endOrg;
    r.org = r.endOrg;
    r.dirty = r.size ? 1 : 0;
    secs.push_back(r);
  }
  EXPECT_TRUE(w.finish(secs, spec.externs, spec.publics, "")) << w.error();
  return w.bytes();
}

// Emits one statement of code bytes (attributes all 0).
inline void stmt(ObjectWriter& w, std::vector<uint8_t> code,
                 std::function<void(ObjectWriter&)> relocs = {},
                 std::vector<uint8_t> attrs = {}) {
  if (attrs.empty()) attrs.assign(code.size(), 0);
  w.code(code);
  w.attributes(attrs);
  if (relocs) relocs(w);
  w.endStatement();
}

// A library file: a 32-byte head (module count at 8, directory offset at 16),
// the modules' object images, then 96-byte directory entries holding each
// module's header bytes 0..23 (offsets rebased into the library) at 36 and
// its name at 64.
inline std::vector<uint8_t> buildLibrary(
    const std::vector<std::pair<std::string, std::vector<uint8_t>>>& modules) {
  std::vector<uint8_t> lib(32, 0);
  std::vector<std::vector<uint8_t>> dir;
  for (const auto& [name, image] : modules) {
    uint32_t at = uint32_t(lib.size());
    lib.insert(lib.end(), image.begin(), image.end());
    std::vector<uint8_t> e(96, 0);
    std::copy(image.begin() + 96, image.begin() + 120, e.begin() + 36);
    for (int k = 0; k < 5; ++k) set32(&e[40 + 4 * k], get32(&e[40 + 4 * k]) + at);
    std::copy(name.begin(), name.end(), e.begin() + 64);
    dir.push_back(e);
  }
  set32(&lib[8], uint32_t(modules.size()));
  set32(&lib[16], uint32_t(lib.size()));
  for (auto& e : dir) lib.insert(lib.end(), e.begin(), e.end());
  return lib;
}

// A library of the KOR4 linker's kind: the same layout, and each directory
// entry also names at its byte 0 the function its module provides.
inline std::vector<uint8_t> buildFunctionLibrary(
    const std::vector<std::pair<std::string, std::vector<uint8_t>>>& modules) {
  std::vector<uint8_t> lib = buildLibrary(modules);
  uint32_t dir = get32(&lib[16]);
  for (size_t i = 0; i < modules.size(); ++i) {
    const std::string& fn = modules[i].first;
    std::copy(fn.begin(), fn.end(), lib.begin() + dir + 96 * i);
  }
  return lib;
}

struct LinkResult {
  int status;
  std::string out;
  std::string err;
};

inline LinkResult link(std::vector<std::string> args, const std::string& input = "") {
  args.insert(args.begin(), "klink88");
  std::istringstream in(input);
  std::ostringstream out, err;
  int st = kor::link::runLinker(args, in, out, err);
  return {st, out.str(), err.str()};
}

inline LinkResult link57(std::vector<std::string> args, const std::string& input = "") {
  args.insert(args.begin(), "klink57");
  std::istringstream in(input);
  std::ostringstream out, err;
  int st = kor::link::runLinker(kor::link::kKor4Linker, args, in, out, err);
  return {st, out.str(), err.str()};
}

// Data records of a hex text, in order: (type, address, data).
struct HexRec {
  int type;
  unsigned addr;
  std::string data;
};
inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> v;
  std::istringstream s(text);
  for (std::string l; std::getline(s, l);) v.push_back(l);
  return v;
}

}  // namespace linktest
