/*
 * Answers go-to-definition, find-references and symbol searches from the word under the cursor and
 * the per-file definition indexes. DocumentSymbols lists one document's own definitions.
 * WorkspaceSymbols searches the files of every open document's project.
 */
#include "ide/lang/cross_references.h"

#include <set>
#include <tuple>

#include "ide/lang/symbol_index.h"

namespace korls {

std::vector<Location> DefinitionAt(DocumentStore& store, const DocumentPosition& a) {
  std::vector<Location> r;
  auto w = WordAt(a.text, a.character);
  if (!w) return r;
  // On an include line the answer is the included file itself, at its start, whatever word the
  // cursor is on; an include that does not resolve gives an empty list.
  for (const IncludeLine& inc : a.doc->index.includes)
    if (inc.line == a.line) {
      const std::string p = store.resolveInclude(inc.name, a.path, a.doc->ctx);
      if (!p.empty()) r.push_back({p, 0, 0, 0});
      return r;
    }
  for (const Hit& h : Definitions(store, a.path, a.doc->ctx, w->text))
    r.push_back({h.path, h.def.line, h.def.start, h.def.end});
  return r;
}

std::vector<Location> ReferencesAt(DocumentStore& store, const DocumentPosition& a, bool withDeclaration) {
  std::vector<Location> r;
  auto w = WordAt(a.text, a.character);
  if (!w) return r;
  // Without declarations, every definition's file, line and start column is collected so that
  // references at exactly those places are dropped.
  std::set<std::tuple<std::string, int, int>> defs;
  if (!withDeclaration)
    for (const Hit& h : Definitions(store, a.path, a.doc->ctx, w->text)) defs.insert({h.path, h.def.line, h.def.start});
  for (const auto& [f, m] : References(store, a.path, a.doc->ctx, w->text))
    if (!defs.count({f, m.line, m.start})) r.push_back({f, m.line, m.start, m.end});
  return r;
}

std::vector<DocumentSymbol> DocumentSymbols(const Document& doc) {
  std::vector<DocumentSymbol> r;
  for (const Definition& def : doc.index.definitions) {
    if (def.kind == SymbolKind::Extern || def.kind == SymbolKind::Global) continue;
    r.push_back({def.name, def.statement, def.kind, def.line, def.start, def.end, def.endLine});
  }
  return r;
}

std::vector<WorkspaceSymbol> WorkspaceSymbols(DocumentStore& store, const std::string& query) {
  const std::string q = Lower(query);
  std::vector<WorkspaceSymbol> r;
  std::set<std::string> done;
  std::vector<std::pair<std::string, ProjectContext>> roots;
  for (const auto& [p, d] : store.documents()) roots.push_back({p, d.ctx});
  // With no open document, the override project's first module stands in as the only root, if it
  // has any modules.
  if (roots.empty() && !store.projectOverride.empty()) {
    ProjectContext c = ResolveProject(store.projectOverride, store.projectOverride);
    if (!c.modules.empty()) roots.push_back({c.modules.front(), c});
  }
  for (const auto& [p, ctx] : roots)
    for (const std::string& f : store.projectFiles(p, ctx)) {
      // done keeps a file shared by several projects from being searched twice. The query matches
      // case-insensitively anywhere in the name, an empty query takes every definition, and the
      // result stops at 1000 entries.
      if (!done.insert(f).second) continue;
      if (const FileIndex* x = store.indexOf(f, ctx.assembler))
        for (const Definition& d : x->definitions) {
          if (d.kind == SymbolKind::Extern || d.kind == SymbolKind::Global) continue;
          if (!q.empty() && Lower(d.name).find(q) == std::string::npos) continue;
          r.push_back({d.name, d.kind, {f, d.line, d.start, d.end}});
          if (r.size() >= 1000) return r;
        }
    }
  return r;
}

}  // namespace korls
