// Patched list files: every object's list file gets the final addresses and bytes, and
// joins the merged list when it is closed.
#include "tools/link/linker_internal.h"

#include "tools/common/output.h"
#include "tools/common/paths.h"
#include "tools/common/textfile.h"

namespace kor::link::internal {

// Any list still open in lp is written and merged before lp is reset; an unreadable file leaves lp
// closed, so later patches and the close do nothing.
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
  // A patch is made only where the text looks like a hex field: it fits in the buffer, it starts
  // the text or follows a space, a field of 4 or more digits is not followed by another hex digit,
  // and the value fits in width digits (width 2 allows at most 0xFF).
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
  // Zero-padded to width digits, so the content length is unchanged and later list positions stay
  // valid.
  std::string digits = fmt("%0*X", int(width), value);
  lp.content.replace(pos, width, digits);
  lp.changed = true;
}

void Linker::patchRecord(ListPatch& lp, const obj::Record& r, const obj::ObjectFile& o, uint32_t at,
                         const std::vector<uint8_t>& code) {
  auto secOffset = [&](uint8_t no) { return o.sections[size_t(o.sectionIndex(no))].offset; };
  switch (r.id) {
    case obj::kListAddress:
      patch(lp, r.listPos, 4, at);
      break;
    case obj::kListByte:
      // A byte offset past the statement's code is skipped without a warning.
      if (r.byteOffset < code.size()) patch(lp, r.listPos, 2, code[r.byteOffset]);
      break;
    case obj::kListLocation:
      patch(lp, r.listPos, 4, secOffset(r.section) + r.value);
      break;
    case obj::kListLowByte:
      patch(lp, r.listPos, 2, (secOffset(r.section) + r.value) & 0xFF);
      break;
    // The high and low bytes go to two positions: 0x12AB writes 12 at listPos and AB at listPos2.
    case obj::kListWord: {
      uint32_t v = secOffset(r.section) + r.value;
      patch(lp, r.listPos, 2, (v >> 8) & 0xFF);
      patch(lp, r.listPos2, 2, v & 0xFF);
      break;
    }
    default:
      break;
  }
}

void Linker::closeList(ListPatch& lp) {
  if (!lp.open) return;
  if (lp.changed) {
    std::string e;
    if (!writeFileAtomic(lp.path, lp.content, &e)) error("Cannot write list file " + e);
  }
  // Files are numbered from 1 in closing order, and a list is merged even when nothing in it was
  // patched.
  if (optMerged_) {
    merged_ += fmt(" -------  FILE NO #%d : %s -------\n", ++mergedNo_, fileName(lp.path).c_str());
    merged_ += lp.content;
  }
  lp.open = false;
}

}  // namespace kor::link::internal
