// Going from a name to its places: the definition (or, on an include line,
// the file), every reference in the name's scope, the outline of a document
// and the symbols of every open project.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ide/lang/document_store.h"

namespace korls {

std::vector<Location> DefinitionAt(DocumentStore& store, const DocumentPosition& a);

// The mentions of the name under the cursor; without its definitions unless
// `withDeclaration`.
std::vector<Location> ReferencesAt(DocumentStore& store, const DocumentPosition& a, bool withDeclaration);

struct DocumentSymbol {
  std::string name;
  std::string detail;  // the defining statement
  SymbolKind kind = SymbolKind::Label;
  int line = 0, start = 0, end = 0;  // the name
  int endLine = 0;                   // a macro's "endm" line, else `line`
};
// A document's definitions (not its extern and global declarations).
std::vector<DocumentSymbol> DocumentSymbols(const Document& doc);

struct WorkspaceSymbol {
  std::string name;
  SymbolKind kind = SymbolKind::Label;
  Location location;
};
// The definitions whose name holds `query` (any case) in the projects of the
// open documents (else of the project the client named), at most 1000.
std::vector<WorkspaceSymbol> WorkspaceSymbols(DocumentStore& store, const std::string& query);

}  // namespace korls
