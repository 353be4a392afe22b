// What a hover shows for the word under the cursor, as markdown: a mnemonic's
// operand forms, a directive's line, a core or device register, or each
// definition of a symbol with its value, section, statement, file and line.
#pragma once

#include <optional>
#include <string>

#include "ide/lang/document_store.h"

namespace korls {

struct HoverText {
  std::string markdown;
  int line = 0, start = 0, end = 0;  // the word hovered
};

// nullopt when there is no word or nothing is known of it.
std::optional<HoverText> HoverAt(DocumentStore& store, const DocumentPosition& a);

}  // namespace korls
