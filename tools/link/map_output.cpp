// The map: section summary and the public symbols by name.
#include "tools/link/linker_internal.h"

#include <algorithm>

namespace kor::link::internal {

// Section offsets and symbol values are printed as they stand, so place must have run first for
// them to be final.
void Linker::writeMap(std::string& m) {
  m += " SECTION SUMMARY\n -----------------------------------------------------------------------\n"
       "   Section Name                  start end    start end    size\n"
       " -----------------------------------------------------------------------\n";
  for (const Entry& e : entries_) {
    m += fmt(" %s\n", e.path.c_str());
    for (const obj::SectionRecord& s : e.obj.sections) {
      // Sections that are neither dirty nor sized are left out. The end column is offset plus
      // endOrg: a section at 0100 with endOrg 20 shows 0100 0120 and size 0020.
      if (!s.dirty && !s.size) continue;
      m += fmt("     %-24s    %04X  %04X  ", s.name.c_str(), s.offset, s.offset + s.endOrg);
      // Indirect sections show a second start/end pair from indirOffset; other sections get twelve
      // spaces so the size column lines up.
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
  // Sorted through pointers, so globals_ keeps its order, which the indices in globalIndex_ and in
  // each entry's externs depend on.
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
    // The File column is the path of the entry that entered the symbol, which is the library path
    // for a pulled module.
    m += fmt(" %-32s  %-12s  %04X", g->name.c_str(), entries_[g->entry].path.c_str(), g->value);
    m += fmt("  %-10s\n", type);
  }
  m += " -----------------------------------------------------------------------\n";
  m += fmt("   %5d symbols\n", int(v.size()));
}

}  // namespace kor::link::internal
