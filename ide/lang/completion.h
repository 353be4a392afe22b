// What may be typed where the cursor is: in the statement's name field the
// mnemonics, directives and the project's macros; in operands the registers
// and the symbols in scope; inside an include's quotes the files beside the
// document. And the operand forms of the mnemonic being written.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ide/lang/document_store.h"

namespace korls {

// The kinds an item is shown as (their numbers are the protocol's).
enum class CompletionKind : int {
  Function = 3,   // a label
  Field = 5,      // a register
  Variable = 6,
  Module = 9,     // a section
  Keyword = 14,   // a mnemonic or directive
  Snippet = 15,   // a macro
  File = 17,
  Constant = 21,
};

struct CompletionItem {
  std::string label;
  CompletionKind kind = CompletionKind::Keyword;
  std::string detail;
};

std::vector<CompletionItem> CompletionsAt(DocumentStore& store, const DocumentPosition& a);

struct Signature {
  std::string label;                    // "ld r, #IM"
  std::string documentation;            // "2 bytes, 6 cycles"
  std::vector<std::string> parameters;  // "r", "#IM"
};
struct SignatureHelp {
  std::vector<Signature> signatures;
  int activeParameter = 0;  // the operand under the cursor
};

// nullopt outside the operands of a mnemonic.
std::optional<SignatureHelp> SignaturesAt(const DocumentPosition& a);

}  // namespace korls
