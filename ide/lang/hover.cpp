/*
 * Builds a hover by trying the word under the cursor in a fixed order: at the statement's name it
 * is a mnemonic, then a directive; elsewhere a core register; otherwise a symbol, with every
 * definition listed, and only when none is found a device register of the project's device.
 */
#include "ide/lang/hover.h"

#include <cctype>
#include <cstdio>

#include "ide/lang/device_registers.h"
#include "ide/lang/symbol_index.h"
#include "tools/common/paths.h"

namespace korls {

std::optional<HoverText> HoverAt(DocumentStore& store, const DocumentPosition& a) {
  auto w = WordAt(a.text, a.character);
  if (!w) return std::nullopt;
  const AsmKind kind = a.doc->ctx.assembler;
  const LineFields f = ScanLine(a.text);
  std::string md;
  // Start columns are compared, so the same word among the operands is never shown as a mnemonic
  // or directive.
  const bool isName = f.name && f.name->start == w->start;
  if (isName && IsMnemonic(kind, w->text)) {
    md = MnemonicHover(kind, w->text);
  } else if (isName && IsDirective(kind, w->text)) {
    const char* d = DirectiveDescription(w->text);
    md = "**" + Lower(w->text) + "** (directive)" + (d ? std::string("\n\n") + d : std::string());
  } else if (!isName && IsRegisterName(kind, w->text)) {
    md = "**" + w->text + "**: register of the " + FamilyOf(kind) + " core";
  } else {
    const std::vector<Hit> hits = Definitions(store, a.path, a.doc->ctx, w->text);
    if (hits.empty())
      for (const DeviceRegister& r : DeviceRegisters(store.deviceDir, a.doc->ctx.device))
        if (EqualNoCase(r.name, w->text)) {
          md = DescribeRegister(r, a.doc->ctx.device);
          break;
        }
    for (const Hit& h : hits) {
      if (!md.empty()) md += "\n\n---\n\n";
      md += "**" + h.def.name + "** (" + KindName(h.def.kind) + ")";
      if (auto v = ConstantValue(store, h.path, a.doc->ctx, h.def)) {
        // Hexadecimal as the sources write it: "0E0H".
        char x[32];
        // Above 255 or below 0 takes four digits, others two, and a negative value is cut to 32
        // bits: 224 gives "0E0H", 300 gives "012CH", -1 gives "0FFFFFFFFH".
        std::snprintf(x, sizeof x, "%0*llX", *v > 255 || *v < 0 ? 4 : 2,
                      static_cast<unsigned long long>(*v) & (*v < 0 ? 0xFFFFFFFFull : ~0ull));
        md += " = " + std::to_string(*v) + " (" + (std::isalpha(static_cast<unsigned char>(x[0])) ? "0" : "") + x + "H)";
      } else if (const auto* values = store.findListedValues(h.path)) {
        if (auto l = values->find(h.def.line); l != values->end()) md += " = " + l->second;
      }
      if (!h.def.section.empty()) md += ", section " + h.def.section;
      md += "\n\n```asm\n" + h.def.statement + "\n```\n\n" + kor::fileName(h.path) + " line " +
            std::to_string(h.def.line + 1);
    }
  }
  if (md.empty()) return std::nullopt;
  return HoverText{md, a.line, w->start, w->end};
}

}  // namespace korls
