#include "tools/link/linker_internal.h"

#include "tools/common/output.h"
#include "tools/common/paths.h"
#include "tools/common/textfile.h"

namespace kor::link::internal {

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

}  // namespace kor::link::internal
