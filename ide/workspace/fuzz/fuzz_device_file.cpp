// Device description files: any bytes build a consistent model, and the
// verdict on whether it is usable agrees with what was read.
#include <cstdint>
#include <string>

#include "ide/link/registers/register_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (int model = 0; model < 4; model += 2) {
    tarvik::RegisterModel m;
    m.Parse(bytes, model ? "57C1001" : "88C9001", model);
    if (m.stackTop > 255) __builtin_trap();
    // A file judged usable has whole records and something to show.
    const std::string why = m.UnusableReason();
    if (why.empty() && (m.groups.empty() || m.cut.record != 0)) __builtin_trap();
    if (m.cut.record != 0 && m.cut.offset + 1 + m.cut.wanted <= size) __builtin_trap();
    for (const auto& g : m.groups) {
      if (g.name.size() > 100) __builtin_trap();
      for (const auto& e : g.entries)
        if (e.name.empty() || e.name.size() > 30) __builtin_trap();
      m.FindGroup(g.name);
      m.FindGroup(g.name + " (Page1F)");
    }
    for (auto* r : {&m.flashMode, &m.flashErase, &m.flashSectorH})
      if (r->known() && !m.Entry(r->group, r->entry)) __builtin_trap();
    if (m.emtGroup >= 0 && !m.Entry(m.emtGroup, m.emtEntry)) __builtin_trap();
    if (m.pointPasr >= 0 && !m.Entry(m.pointGroup, m.pointPasr)) __builtin_trap();
  }
  return 0;
}
