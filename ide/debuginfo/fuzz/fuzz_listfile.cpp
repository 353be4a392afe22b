// Arbitrary bytes as a list file, read against a small set of real sources
// (macros, nested includes, conditionals), then every lookup on what was
// loaded. The first byte chooses the tool chain and the address width.
//
// FUZZ_WRITE_SOURCES=<dir> writes the sources there and exits (run.sh builds
// the seed lists from them with our own tool chain).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ide/debuginfo/debug_info.h"

namespace {

// The project sources written for each run, as pairs of relative path and text: main.src includes
// defs.inc, which includes sub/inner.inc, and the else branch names nothere.inc, which is never
// written.
const char* const kSources[][2] = {
    {"main.src",
     "; fuzz main\n"
     "        include \"defs.inc\"\n"
     "        global  start\n"
     "start:  nop\n"
     "        twice   r3\n"
     "        if      FLAG\n"
     "        ld      r2, #1\n"
     "        else\n"
     "        include \"nothere.inc\"\n"
     "        endif\n"
     "        list    off\n"
     "        nop\n"
     "        list    on\n"
     "lbl::\n"
     "        db      1,2,3,4,5,6,7,8,9\n"
     "        DATA\n"
     "msg:    ascii   \"a;b\"\n"
     "        end\n"},
    {"defs.inc",
     "FLAG    equ     1\n"
     "        include \"sub/inner.inc\"\n"
     "twice   macro   r\n"
     "        inc     r\n"
     "        once    r\n"
     "        endm\n"},
    {"sub/inner.inc",
     "once    macro   r\n"
     "lp:     djnz    r, lp\n"
     "        endm\n"
     "inner:  nop\n"},
    {"util.src",
     "        include \"defs.inc\"\n"
     "helper: twice   r4\n"
     "        ret\n"
     "        end\n"},
};

// The temporary directory holding the sources and the list; set once in LLVMFuzzerInitialize.
std::string g_dir;
// main.src comes first, so a list without module headings starts there.
std::vector<std::string> g_sources;

void WriteSources(const std::string& dir) {
  // The sub directory must exist before sub/inner.inc can be written; a failed mkdir aborts.
  std::string mk = "mkdir -p '" + dir + "/sub'";
  if (std::system(mk.c_str()) != 0) std::abort();
  for (const auto& s : kSources) std::ofstream(dir + "/" + s[0], std::ios::binary) << s[1];
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* out = std::getenv("FUZZ_WRITE_SOURCES")) {
    WriteSources(out);
    std::exit(0);
  }
  // mkdtemp makes a fresh directory per process, and the atexit handler removes it with everything
  // written into it.
  char tmpl[] = "/tmp/fuzz_listfile.XXXXXX";
  if (!mkdtemp(tmpl)) std::abort();
  g_dir = tmpl;
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
  });
  WriteSources(g_dir);
  g_sources = {g_dir + "/main.src", g_dir + "/util.src"};
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte is required for the flags, so an empty input tests nothing.
  if (size == 0) return 0;
  const int flags = data[0];
  const std::string list = g_dir + "/fuzz.lst";
  {
    // The inner block closes the stream, so every byte is on disk before the loader reads the
    // file.
    std::ofstream f(list, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data + 1), std::streamsize(size - 1));
  }
  tarvik::DebugInfo d;
  // Bit 0 set selects asmFlag 0, bit 1 the wide-address model: a first byte of 0x03 gives asmFlag
  // 0 with wide addresses. The result is ignored because the lookups below must also hold on empty
  // tables.
  d.LoadListFile(list, g_sources, (flags & 1) ? 0 : 1, (flags & 2) != 0, {});  // messages dropped
  const size_t n = d.lines().size();
  // Only the first 64 entries are probed, which bounds the time a single input can take.
  for (size_t i = 0; i < n && i < 64; ++i) {
    const int k = int(i);
    (void)d.AddressText(k);
    (void)d.BytesText(k);
    (void)d.LabelText(k);
    (void)d.SourceText(k);
    (void)d.FilePathOf(k);
    const uint32_t a = d.lines()[i].address;
    auto p = d.AddressToSource(a);
    uint32_t next = a;
    d.NextLineAddress(next);
    d.LineIndexOfAddress(a);
    // An address one past an entry, which may have no entry of its own.
    d.LineIndexOfAddress(a + 1);
    if (p) {
      std::string text;
      d.SourceToAddress(p->file, p->line, &text);
      d.SourceToAddress(p->file, p->callLine + 1, &text);
      d.FileRanges(p->file);
    }
  }
  for (const tarvik::SymbolEntry& s : d.symbols()) {
    d.SymbolValue(s.name);
    d.FindLabelAfter(s.name.substr(0, 2), 0);
    // Only the first symbol is looked up.
    break;
  }
  d.SymbolValue("start");
  d.LabelAtAddress(0);
  d.AddressToSource(0);
  std::string text;
  // The file name is given in a letter case that differs from the file written.
  d.SourceToAddress(g_dir + "/MAIN.SRC", 4, &text);
  return 0;
}
