/*
 * Answers completion and signature requests for an assembler line from the text before the cursor.
 * CompletionsAt scans that prefix into fields and offers one of three things: the files beside the
 * document inside an include's open quote, instructions, directives and project macros in the name
 * field, or registers and in-scope symbols in the operands. SignaturesAt lists the current
 * mnemonic's forms, with their sizes, cycles and operand pieces.
 */
#include "ide/lang/completion.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "ide/lang/device_registers.h"

namespace korls {

namespace fs = std::filesystem;

std::vector<CompletionItem> CompletionsAt(DocumentStore& store, const DocumentPosition& a) {
  const AsmKind kind = a.doc->ctx.assembler;
  // The cursor is clamped to the line length so substr stays inside the text: a cursor at 40 on a
  // 12-character line takes all 12.
  const int col = std::min<int>(a.character, static_cast<int>(a.text.size()));
  const std::string before = a.text.substr(0, static_cast<size_t>(col));
  std::vector<CompletionItem> items;
  auto add = [&](const std::string& label, CompletionKind itemKind, const std::string& detail) {
    items.push_back({label, itemKind, detail});
  };
  const LineFields f = ScanLine(before);
  // Inside the quotes of an include: the files beside the document.
  if (f.name && EqualNoCase(f.name->text, "include") && std::count(before.begin(), before.end(), '"') % 2 == 1) {
    std::error_code ec;
    // An unreadable directory sets ec and ends the loop, so the result is an empty list rather
    // than an exception.
    for (fs::directory_iterator it(fs::path(a.path).parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
      const std::string ext = Lower(it->path().extension().string());
      if (ext == ".inc" || ext == ".h" || ext == ".src" || ext == ".asm" || ext == ".def")
        add(it->path().filename().string(), CompletionKind::File, "file");
    }
    return items;
  }
  const ProjectContext& ctx = a.doc->ctx;
  auto word = WordAt(before, col);
  // The name field applies when no name is scanned yet, or when the word under the cursor is the
  // scanned name, no operand has started and that word is not the label.
  const bool nameField = !f.name || (word && f.name->start == word->start && f.operandStart < 0 &&
                                     !(f.label && f.label->start == word->start));
  if (f.codeEnd < col) return items;  // in a comment
  // Macros, device registers and symbols share seen, so a name is offered once from whichever file
  // or source yields it first; mnemonics, directives and core register names bypass it.
  std::set<std::string> seen;
  std::vector<std::string> files = store.projectFiles(a.path, ctx);
  if (nameField) {
    for (const std::string& m : Mnemonics(kind)) add(m, CompletionKind::Keyword, "instruction");
    for (const std::string& d : Directives(kind)) {
      const char* t = DirectiveDescription(d);
      add(d, CompletionKind::Keyword, t ? t : "directive");
    }
    for (const std::string& file : files)
      if (const FileIndex* x = store.indexOf(file, kind))
        for (const Definition& d : x->definitions)
          if (d.kind == SymbolKind::Macro && seen.insert(d.name).second) add(d.name, CompletionKind::Snippet, d.statement);
  } else {
    for (const std::string& r : RegisterNames(kind)) add(r, CompletionKind::Field, "register");
    for (const DeviceRegister& r : DeviceRegisters(store.deviceDir, ctx.device))
      if (seen.insert(r.name).second) add(r.name, CompletionKind::Field, r.bit ? "bit of " + r.owner : r.group);
    std::vector<std::string> local;
    // local receives the files reachable through includes, which decides below which definitions
    // count as in scope.
    store.withIncludes(a.path, ctx, local);
    for (const std::string& file : files) {
      const bool inScope = std::find(local.begin(), local.end(), file) != local.end();
      if (const FileIndex* x = store.indexOf(file, kind))
        for (const Definition& d : x->definitions) {
          if (d.kind == SymbolKind::Macro || d.kind == SymbolKind::Extern) continue;
          // Other modules' symbols only when they made them global.
          if (!inScope && d.kind != SymbolKind::Global) continue;
          if (!seen.insert(d.name).second) continue;
          const CompletionKind k = d.kind == SymbolKind::Constant ? CompletionKind::Constant
                                   : d.kind == SymbolKind::Label  ? CompletionKind::Function
                                   : d.kind == SymbolKind::Section ? CompletionKind::Module
                                                                   : CompletionKind::Variable;
          add(d.name, k, d.statement);
        }
    }
  }
  return items;
}

std::optional<SignatureHelp> SignaturesAt(const DocumentPosition& a) {
  const AsmKind kind = a.doc->ctx.assembler;
  const int col = std::min<int>(a.character, static_cast<int>(a.text.size()));
  const LineFields f = ScanLine(a.text);
  // With no name, a cursor before the name's end or past the code, or a name that is not a
  // mnemonic, there is no help.
  if (!f.name || col < f.name->end || col > f.codeEnd || !IsMnemonic(kind, f.name->text)) return std::nullopt;
  SignatureHelp help;
  // Each comma between the name and the cursor moves to the next operand: with "ld r1, " typed,
  // one comma makes activeParameter 1.
  for (int i = f.name->end; i < col; ++i)
    if (a.text[static_cast<size_t>(i)] == ',') ++help.activeParameter;
  for (const FormText& ft : MnemonicForms(kind, f.name->text)) {
    Signature s;
    s.label = ft.syntax;
    s.documentation = std::to_string(ft.bytes) + (ft.bytes == 1 ? " byte, " : " bytes, ") + std::to_string(ft.cycles) +
                      (ft.cycles == 1 ? " cycle" : " cycles");
    const size_t sp = ft.syntax.find(' ');
    if (sp != std::string::npos) {
      std::string rest = ft.syntax.substr(sp + 1);
      // The syntax after its first blank is split at ", ": "ld r, #IM" gives "r" and "#IM". Adding
      // 2 after the last piece ends the loop.
      for (size_t at = 0; at <= rest.size();) {
        size_t c = rest.find(", ", at);
        if (c == std::string::npos) c = rest.size();
        s.parameters.push_back(rest.substr(at, c - at));
        at = c + 2;
      }
    }
    help.signatures.push_back(std::move(s));
  }
  if (help.signatures.empty()) return std::nullopt;
  return help;
}

}  // namespace korls
