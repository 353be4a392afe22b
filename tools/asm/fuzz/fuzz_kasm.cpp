// libFuzzer harness: one in-memory source through both passes of an assembler of the
// family, with include files served from a small in-memory directory.  The environment
// variable KASM_FUZZ_TARGET picks the assembler: kasm88 (default), kasm86, kasm57, kasm56.
//
// Input layout: the bytes up to the first 0 byte are the main source; the following
// 0-separated parts are the include files "a.inc", "b.inc", "c.inc" (beside the source)
// and "r.inc" (in the REG directory).  The first byte also picks a few options.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/asm/core/assembler.h"
#include "tools/asm/kor4/targets.h"
#include "tools/asm/kor8/kasm88_target.h"
#include "tools/asm/kor8r/kasm86_target.h"
#include "tools/common/objfile.h"

namespace {

const kasm::Target* g_target = nullptr;

const kasm::Target* pickTarget(const char* name) {
  if (!name || !*name || std::strcmp(name, "kasm88") == 0) return &kasm::kasm88Target();
  if (std::strcmp(name, "kasm86") == 0) return &kasm::kasm86Target();
  if (std::strcmp(name, "kasm57") == 0) return &kasm::kasm57Target();
  if (std::strcmp(name, "kasm56") == 0) return &kasm::kasm56Target();
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* name = std::getenv("KASM_FUZZ_TARGET");
  g_target = pickTarget(name);
  if (!g_target) {
    std::fprintf(stderr, "KASM_FUZZ_TARGET: unknown assembler \"%s\" (kasm88, kasm86, kasm57, kasm56)\n", name);
    std::exit(2);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  kasm::MemoryFiles fs;
  static const char* const names[] = {"/f/t.src", "/f/a.inc", "/f/b.inc", "/f/c.inc", "/reg/r.inc"};
  size_t pos = 0;
  for (int part = 0; part < 5; ++part) {
    size_t end = in.find('\0', pos);
    if (end == std::string::npos) end = in.size();
    fs.files[names[part]] = in.substr(pos, end - pos);
    if (end >= in.size()) break;
    pos = end + 1;
  }
  kasm::Options o;
  unsigned char flags = size ? data[0] : 0;
  o.debug = flags & 1;
  o.maxErrors = (flags & 2) ? 9999 : 15;
  o.macroLevel = (flags & 4) ? 0 : 64;
  o.capture = flags & 8;
  o.libMode = flags & 16;
  o.errFile = (flags & 32) ? "err.txt" : "";
  o.regDir = "/reg";
  kasm::Outputs r = kasm::assembleSource(*g_target, o, fs, "/f/t.src", 1234567890);
  if (r.objectWritten) {
    // What the assembler writes, the linker's reader must accept.
    kor::obj::ObjectFile obj;
    std::string err;
    if (!kor::obj::readObject(r.object, "t.o", obj, err)) __builtin_trap();
  }
  return 0;
}
