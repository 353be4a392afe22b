// Which emulator system files (EOS and EID versions) a project uses.
#pragma once

#include <string>
#include <vector>

#include "ide/workspace/project.h"

namespace tarvik {

struct SystemFilePrefixes {
  std::string eos;  // 5 characters, e.g. "S1208"; empty when unknown
  std::string eid;  // e.g. "I1208"
};

// Decides "EosVer"/"EidVer" of the project from the files in `systemDir`: a
// version the user fixed (EosFlg/EidFlg) is kept, otherwise the newest file
// (last name in sorted order) is taken. Model 3 changes nothing, model 0 uses
// "100". Unusable prefixes are cleared. Messages for the user go to *msgs.
void DetermineSystemVersions(int model, const std::string& systemDir, ProjectSettings& project,
                             SystemFilePrefixes& prefixes, ProjectMessages* msgs = nullptr);

// The three version characters after `prefix` in the last matching file
// (prefix + "???" + ".dat", no regard to case); empty when there is none.
std::string NewestSystemFileVersion(const std::string& systemDir, const std::string& prefix);

// "100" -> "1.00" as the user sees it.
std::string VersionForDisplay(const std::string& version);

}  // namespace tarvik
