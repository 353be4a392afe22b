// libFuzzer harness: an object file from the fuzzer is read and, when the
// reader accepts it, linked by both linkers with every output on, in a
// scratch directory.
#include "tools/common/objfile.h"
#include "tools/link/linker.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string scratchDir() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/fuzzlink.XXXXXX";
    const char* d = mkdtemp(tmpl);
    if (!d || chdir(d) != 0) std::abort();
    return std::string(d);
  }();
  return dir;
}

// The linker rewrites the list file an object names; only names inside the
// scratch directory are let through.
bool listPathsAreLocal(const kor::obj::ObjectFile& o, const std::vector<kor::obj::Record>& recs) {
  (void)o;
  for (const auto& r : recs)
    if (r.id == kor::obj::kListFile &&
        (r.text.find('/') != std::string::npos || r.text.find('\\') != std::string::npos ||
         r.text.find("..") != std::string::npos))
      return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  scratchDir();
  std::span<const uint8_t> in(data, size);
  kor::obj::ObjectFile o;
  std::string err;
  bool ok = kor::obj::readObject(in, "fz.o", o, err);
  if (!ok) {
    if (err.find("fz.o") == std::string::npos) std::abort();  // every error names the file
    return 0;
  }
  std::vector<kor::obj::Record> again;
  if (!kor::obj::readRecords(in, o, again, err) || again.size() != o.records.size()) std::abort();
  if (!listPathsAreLocal(o, o.records)) return 0;
  FILE* f = std::fopen("fz.o", "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  // Both linkers: the 4-bit one adds its own field kinds and page records.
  for (const kor::link::LinkerTarget* t : {&kor::link::kKor8Linker, &kor::link::kKor4Linker}) {
    std::istringstream answers("\n");
    std::ostringstream out, errs;
    int st = kor::link::runLinker(*t, {"klink", "-q", "-m", "-M", "-S", "-g", "-b", "-O", "fz.o"},
                                  answers, out, errs);
    if (st != 0 && st != 1 && st != kor::link::kExitLinkErrors) std::abort();
  }
  return 0;
}
