// Renaming a symbol: every mention in its scope gets the new name. Mnemonics,
// directives and registers are not symbols and cannot be renamed or be a
// symbol's new name.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ide/lang/document_store.h"

namespace korls {

// The word under the cursor when it is a symbol defined in the project.
std::optional<Word> RenamableAt(DocumentStore& store, const DocumentPosition& a);

struct RenameRefused {
  enum class Why { NothingToRename, NotAName } why;
  std::string message;
};
// The mentions to rewrite, by file, or why not.
using RenameEdits = std::vector<std::pair<std::string, Mention>>;
std::variant<RenameEdits, RenameRefused> RenameAt(DocumentStore& store, const DocumentPosition& a,
                                                  const std::string& newName);

}  // namespace korls
