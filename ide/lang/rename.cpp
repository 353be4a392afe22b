/*
 * Checks a rename request and gathers its edits. RenamableAt accepts the word at the cursor only
 * when it is no mnemonic, directive or register and the project defines it. RenameAt then requires
 * the new name to be a well-formed name of none of those kinds, and returns References for the old
 * word.
 */
#include "ide/lang/rename.h"

#include "ide/lang/symbol_index.h"

namespace korls {

std::optional<Word> RenamableAt(DocumentStore& store, const DocumentPosition& a) {
  std::optional<Word> w = WordAt(a.text, a.character);
  if (!w) return std::nullopt;
  const AsmKind kind = a.doc->ctx.assembler;
  if (IsMnemonic(kind, w->text) || IsDirective(kind, w->text) || IsRegisterName(kind, w->text)) return std::nullopt;
  if (Definitions(store, a.path, a.doc->ctx, w->text).empty()) return std::nullopt;
  return w;
}

std::variant<RenameEdits, RenameRefused> RenameAt(DocumentStore& store, const DocumentPosition& a,
                                                  const std::string& to) {
  const std::optional<Word> w = RenamableAt(store, a);
  if (!w) return RenameRefused{RenameRefused::Why::NothingToRename, "nothing to rename here"};
  const AsmKind kind = a.doc->ctx.assembler;
  // The name must be non-empty, start with a name-start character and hold only name characters,
  // so "9x" or "a-b" is refused.
  bool ok = !to.empty() && IsNameStart(static_cast<unsigned char>(to[0]));
  for (char c : to) ok = ok && IsNameChar(static_cast<unsigned char>(c));
  if (!ok || IsMnemonic(kind, to) || IsDirective(kind, to) || IsRegisterName(kind, to))
    return RenameRefused{RenameRefused::Why::NotAName, "\"" + to + "\" is not a name a symbol can have"};
  return References(store, a.path, a.doc->ctx, w->text);
}

}  // namespace korls
