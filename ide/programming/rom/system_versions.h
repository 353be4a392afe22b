// The "System..." dialog's logic: which EOS and EID versions the project
// uses, fixed by the user or left to follow the newest file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ide/workspace/sysversions.h"

namespace tarvik {

struct SystemVersionsForm {
  std::vector<std::string> eosVersions;  // "1.00" values, ascending by version
  std::vector<std::string> eidVersions;
  std::string eosText;  // the lists' texts
  std::string eidText;
  bool eosSelect = false;  // "&Select" checked (else "&New")
  bool eidSelect = false;  // "Selec&t" checked (else "Ne&w")
};

// The versions found in `systemDir`: with both prefixes known, the files of
// each prefix, else the family's files ("Eos4"/"Eid4" for KOR4, "Eos68"/
// "Eid68" on model 2, else "Eos8"/"Eid8"). Sorted by version: the order of a
// directory listing means nothing.
SystemVersionsForm SystemVersionsOnShow(int model, const std::string& systemDir,
                                        const ProjectSettings& project,
                                        const SystemFilePrefixes& prefixes);

// The versions of the files `prefix` + "*.dat" (no regard to case), each the
// three digits after the prefix, shown as "1.00", ascending, no repeats.
std::vector<std::string> SystemFileVersions(const std::string& systemDir,
                                            const std::string& prefix);

// "&New": the newest version, the list disabled. "&Select" keeps the text.
void SystemVersionsChooseNew(SystemVersionsForm& form, bool eos);

// "1.02" -> "102" (times 100, three digits at least, at most 5 characters);
// nullopt for a text that is not a version.
std::optional<std::string> VersionFromDisplay(const std::string& text);

// "&OK": the flags and versions into the project (in memory). A text that is
// not a version leaves that version as it was.
void SystemVersionsApply(const SystemVersionsForm& form, ProjectSettings& project);

}  // namespace tarvik
