/*
 * Resolves one name across the project, using the per-file indexes that DocumentStore keeps.
 * Definitions searches in widening rings: the file and its includes, then every project file, then
 * extern and global declarations. ScopeOf uses the same indexes to pick the files where the name
 * means one symbol, and References gathers the mentions in exactly those files. ConstantValue
 * reads a constant's statement again with ScanLine and resolves each named term through
 * Definitions, one level at a time.
 */
#include "ide/lang/symbol_index.h"

#include <cctype>
#include <cstdlib>
#include <set>

namespace korls {

std::vector<Hit> Definitions(DocumentStore& store, const std::string& path, const ProjectContext& ctx,
                             const std::string& name) {
  std::vector<std::string> local;
  store.withIncludes(path, ctx, local);
  const std::vector<std::string> all = store.projectFiles(path, ctx);
  std::vector<Hit> hits;
  // Only the Extern and Global kinds count as declarations, so a pass either sees definitions
  // proper or declarations, never both.
  auto collect = [&](const std::vector<std::string>& files, bool declarations) {
    for (const std::string& f : files)
      if (const FileIndex* x = store.indexOf(f, ctx.assembler))
        for (const Definition& d : x->definitions) {
          const bool decl = d.kind == SymbolKind::Extern || d.kind == SymbolKind::Global;
          if (d.name == name && decl == declarations) hits.push_back({f, d});
        }
  };
  // The later passes run only when the earlier ones found nothing, so a local definition hides
  // same-named ones in other modules. The second pass also covers the local files again, which
  // adds nothing because they held no match.
  collect(local, false);
  if (hits.empty()) collect(all, false);
  if (hits.empty()) collect(all, true);
  return hits;
}

std::vector<std::string> ScopeOf(DocumentStore& store, const std::string& path, const ProjectContext& ctx,
                                 const std::string& name) {
  const std::vector<std::string> all = store.projectFiles(path, ctx);
  // `modules` holds the project's modules plus the asking file. A definition in any file outside
  // that set, such as an include, makes the name project-wide, as does an extern or global
  // declaration of it anywhere.
  std::set<std::string> modules(ctx.modules.begin(), ctx.modules.end());
  modules.insert(path);
  for (const std::string& f : all)
    if (const FileIndex* x = store.indexOf(f, ctx.assembler))
      for (const Definition& d : x->definitions)
        if (d.name == name &&
            (d.kind == SymbolKind::Extern || d.kind == SymbolKind::Global || !modules.count(f)))
          return all;
  std::vector<Hit> defs = Definitions(store, path, ctx, name);
  std::vector<std::string> local;
  // With no definition at all, the scope falls back to the asking file and its includes. Otherwise
  // it is the first definition's file and its includes.
  store.withIncludes(defs.empty() ? path : defs.front().path, ctx, local);
  return local;
}

std::vector<std::pair<std::string, Mention>> References(DocumentStore& store, const std::string& path,
                                                        const ProjectContext& ctx, const std::string& name) {
  std::vector<std::pair<std::string, Mention>> r;
  for (const std::string& f : ScopeOf(store, path, ctx, name))
    if (const FileIndex* x = store.indexOf(f, ctx.assembler))
      for (const Mention& m : x->mentions)
        if (m.name == name) r.push_back({f, m});
  return r;
}

std::optional<int64_t> ConstantValue(DocumentStore& store, const std::string& path, const ProjectContext& ctx,
                                     const Definition& d, int depth) {
  // The depth cap stops a cycle such as A equ B, B equ A after nine levels instead of recursing
  // forever.
  if (depth > 8 || (d.kind != SymbolKind::Constant && d.kind != SymbolKind::Register)) return std::nullopt;
  const LineFields f = ScanLine(d.statement);
  if (!f.name || f.operandStart < 0) return std::nullopt;
  std::string expr = d.statement.substr(static_cast<size_t>(f.operandStart),
                                        static_cast<size_t>(f.codeEnd - f.operandStart));
  // Only the text before the first comma is evaluated. For example, `reg` operands like "5, x"
  // give 5.
  if (const size_t comma = expr.find(','); comma != std::string::npos) expr.resize(comma);
  int64_t total = 0;
  int sign = 1;
  bool wantTerm = true;
  for (size_t i = 0; i < expr.size();) {
    const unsigned char c = static_cast<unsigned char>(expr[i]);
    if (c == ' ' || c == '\t') { ++i; continue; }
    // A sign before a term only flips the pending sign, so "-(-)" chains work. For example, "5--3"
    // becomes 5 + 3 = 8.
    if (wantTerm && (c == '-' || c == '+')) { sign = c == '-' ? -sign : sign; ++i; continue; }
    if (!wantTerm && (c == '-' || c == '+')) { sign = c == '-' ? -1 : 1; wantTerm = true; ++i; continue; }
    if (!wantTerm) return std::nullopt;
    size_t e = i;
    while (e < expr.size() && IsNameChar(static_cast<unsigned char>(expr[e]))) ++e;
    if (e == i) return std::nullopt;
    const std::string term = expr.substr(i, e - i);
    int64_t v = 0;
    if (std::isdigit(c)) {
      std::string digits = Lower(term);
      int radix = 10;
      // A radix suffix is read from the lowered term. For example, "10H" becomes digits "10" in
      // radix 16 = 16, "101b" = 5 and "17q" = 15. A term without a suffix is decimal. Any
      // character that strtoll leaves unread makes the whole value unknown.
      switch (digits.back()) {
        case 'h': radix = 16; digits.pop_back(); break;
        case 'b': radix = 2; digits.pop_back(); break;
        case 'o': case 'q': radix = 8; digits.pop_back(); break;
        case 'd': radix = 10; digits.pop_back(); break;
        default: break;
      }
      char* end = nullptr;
      v = std::strtoll(digits.c_str(), &end, radix);
      if (digits.empty() || *end) return std::nullopt;
    } else {
      // The term is looked up from `path`, and the recursion passes the defining file on. In the
      // test, COUNT = BASE+4 and BASE = 10H give 16 + 4 = 20.
      const std::vector<Hit> hits = Definitions(store, path, ctx, term);
      if (hits.empty()) return std::nullopt;
      auto inner = ConstantValue(store, hits.front().path, ctx, hits.front().def, depth + 1);
      if (!inner) return std::nullopt;
      v = *inner;
    }
    total += sign * v;
    sign = 1;
    wantTerm = false;
    i = e;
  }
  // An expression that ends on a sign, such as "4+", has no value.
  if (wantTerm) return std::nullopt;
  return total;
}

}  // namespace korls
