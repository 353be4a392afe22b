// The protocol's shapes of what the index answers: positions, ranges,
// locations (with file:// URIs), symbol kinds, diagnostics.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "ide/lang/document_store.h"
#include "ide/lang/module_diagnostics.h"
#include "ide/lang/uri.h"

namespace korls::lsp {

using json = nlohmann::json;

// Line and character go out as given, so the columns the client sees are the server's own byte
// columns.
inline json Pos(int line, int ch) { return {{"line", line}, {"character", ch}}; }
inline json Rng(int line, int s, int e) { return {{"start", Pos(line, s)}, {"end", Pos(line, e)}}; }
inline json Loc(const Location& l) {
  return {{"uri", PathToUri(l.path)}, {"range", Rng(l.line, l.start, l.end)}};
}

inline int SymbolKindNumber(SymbolKind k) {
  switch (k) {
    case SymbolKind::Label: return 12;     // Function
    case SymbolKind::Constant: return 14;  // Constant
    case SymbolKind::Variable: return 13;  // Variable
    case SymbolKind::Register: return 8;   // Field
    case SymbolKind::Macro: return 6;      // Method
    case SymbolKind::Section: return 3;    // Namespace
    case SymbolKind::Extern:
    case SymbolKind::Global: return 20;    // Key
  }
  // Any kind the switch does not list falls back to 13, the same number Variable gets.
  return 13;
}

// An error becomes severity 1 and anything else 2; "code" is set only when d.code tests true, and
// "relatedInformation" is left out entirely when there is none.
inline json DiagnosticJson(const Diagnostic& d) {
  json r = {{"range", Rng(d.line, d.start, d.end)},
            {"severity", d.error ? 1 : 2},
            {"source", d.source},
            {"message", d.message}};
  if (d.code) r["code"] = d.code;
  if (!d.related.empty()) {
    json related = json::array();
    for (const Diagnostic::Related& x : d.related)
      related.push_back({{"location", Loc(x.location)}, {"message", x.message}});
    r["relatedInformation"] = std::move(related);
  }
  return r;
}

}  // namespace korls::lsp
