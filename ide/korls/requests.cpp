// The language requests: each reads its parameters, asks the index and gives
// the answer the protocol's shape.
#include <variant>

#include "ide/lang/completion.h"
#include "ide/lang/cross_references.h"
#include "ide/lang/hover.h"
#include "ide/korls/lsp_json.h"
#include "ide/korls/lsp_params.h"
#include "ide/lang/rename.h"
#include "ide/korls/server_impl.h"

namespace korls {

using lsp::Loc;
using lsp::Pos;
using lsp::Rng;

// Needs c.doc to be non-null; answer guarantees this for every request marked Needs::OpenDocument,
// and every handler here that calls at() is marked that way.
DocumentPosition Server::Impl::at(const Call& c) {
  const lsp::Position p = lsp::Position::From(c.params);
  return store.positionIn(*c.doc, c.path, p.line, p.character);
}

// Nothing found gives an empty array, not null.
Reply Server::Impl::definition(const Call& c) {
  json r = json::array();
  for (const Location& l : DefinitionAt(store, at(c))) r.push_back(Loc(l));
  return r;
}

Reply Server::Impl::references(const Call& c) {
  const DocumentPosition a = at(c);
  json r = json::array();
  // Without a word under the cursor the context is not read.
  if (!WordAt(a.text, a.character)) return r;
  // includeDeclaration defaults to true; a mistyped value throws a JSON exception, which answer
  // reports as bad parameters.
  const lsp::ReferenceContext context = lsp::ReferenceContext::From(c.params);
  for (const Location& l : ReferencesAt(store, a, context.includeDeclaration)) r.push_back(Loc(l));
  return r;
}

Reply Server::Impl::hover(const Call& c) {
  const std::optional<HoverText> h = HoverAt(store, at(c));
  // A null result tells the client there is nothing to show.
  if (!h) return json(nullptr);
  return json{{"contents", {{"kind", "markdown"}, {"value", h->markdown}}}, {"range", Rng(h->line, h->start, h->end)}};
}

Reply Server::Impl::documentSymbol(const Call& c) {
  json r = json::array();
  for (const DocumentSymbol& s : DocumentSymbols(*c.doc)) {
    // A macro spans its body, to the "endm" line.
    json range = s.endLine > s.line ? json{{"start", Pos(s.line, 0)}, {"end", Pos(s.endLine, 0)}}
                                    : Rng(s.line, s.start, s.end);
    r.push_back({{"name", s.name},
                 {"detail", s.detail},
                 {"kind", lsp::SymbolKindNumber(s.kind)},
                 {"range", range},
                 {"selectionRange", Rng(s.line, s.start, s.end)}});
  }
  return r;
}

// This request needs no open document; a missing query becomes the empty string.
Reply Server::Impl::workspaceSymbol(const Call& c) {
  json r = json::array();
  for (const WorkspaceSymbol& s : WorkspaceSymbols(store, lsp::WorkspaceSymbolParams::From(c.params).query))
    r.push_back({{"name", s.name}, {"kind", lsp::SymbolKindNumber(s.kind)}, {"location", Loc(s.location)}});
  return r;
}

Reply Server::Impl::completion(const Call& c) {
  json items = json::array();
  for (const CompletionItem& i : CompletionsAt(store, at(c)))
    items.push_back({{"label", i.label}, {"kind", static_cast<int>(i.kind)}, {"detail", i.detail}});
  // isIncomplete false lets the client filter this list itself as typing goes on, instead of
  // asking again.
  return json{{"isIncomplete", false}, {"items", items}};
}

Reply Server::Impl::signatureHelp(const Call& c) {
  const std::optional<SignatureHelp> help = SignaturesAt(at(c));
  if (!help) return json(nullptr);
  json sigs = json::array();
  for (const Signature& s : help->signatures) {
    json ps = json::array();
    for (const std::string& p : s.parameters) ps.push_back({{"label", p}});
    sigs.push_back({{"label", s.label}, {"documentation", s.documentation}, {"parameters", ps}});
  }
  // activeSignature is always the first signature; only the active parameter comes from the
  // analysis.
  return json{{"signatures", sigs}, {"activeSignature", 0}, {"activeParameter", help->activeParameter}};
}

Reply Server::Impl::prepareRename(const Call& c) {
  const DocumentPosition a = at(c);
  // No renamable word gives null, which refuses the rename before the client asks for a new name.
  const std::optional<Word> w = RenamableAt(store, a);
  if (!w) return json(nullptr);
  return Rng(a.line, w->start, w->end);
}

Reply Server::Impl::rename(const Call& c) {
  const DocumentPosition a = at(c);
  const lsp::RenameParams p = lsp::RenameParams::From(c.params);
  auto edits = RenameAt(store, a, p.newName);
  // NothingToRename answers RequestFailed; every other refusal answers InvalidParams, with the
  // refusal's own message.
  if (const auto* refused = std::get_if<RenameRefused>(&edits))
    return RequestError{refused->why == RenameRefused::Why::NothingToRename ? rpc::kRequestFailed : rpc::kInvalidParams,
                        refused->message};
  json changes = json::object();
  // Edits are grouped by file URI; push_back on a missing key creates the array, and each edit
  // replaces a single-line range with the new name.
  for (const auto& [f, m] : std::get<RenameEdits>(edits))
    changes[store.uriOf(f)].push_back({{"range", Rng(m.line, m.start, m.end)}, {"newText", p.newName}});
  return json{{"changes", changes}};
}

}  // namespace korls
