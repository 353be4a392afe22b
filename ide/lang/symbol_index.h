// The project's names across files: where a name is defined, which files
// share its meaning, every mention of it, and the value of a constant that is
// numbers and other constants.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ide/lang/document_store.h"

namespace korls {

struct Hit {
  std::string path;
  Definition def;
};

// Where `name` is defined: in the file or its includes, else anywhere in the
// project, else where it is declared extern or global.
std::vector<Hit> Definitions(DocumentStore& store, const std::string& path, const ProjectContext& ctx,
                             const std::string& name);

// The files in which `name` means the same symbol as in `path`: the whole
// project for a name made global, declared extern or defined in an include;
// else the defining module and its includes.
std::vector<std::string> ScopeOf(DocumentStore& store, const std::string& path, const ProjectContext& ctx,
                                 const std::string& name);

// Every mention of `name` in its scope, by file.
std::vector<std::pair<std::string, Mention>> References(DocumentStore& store, const std::string& path,
                                                        const ProjectContext& ctx, const std::string& name);

// The value of an `equ` (or `reg`) whose operand is numbers and names of
// other such constants joined by + and -; nullopt for anything else.
std::optional<int64_t> ConstantValue(DocumentStore& store, const std::string& path, const ProjectContext& ctx,
                                     const Definition& d, int depth = 0);

}  // namespace korls
