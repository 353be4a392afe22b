// Texts every assembler of the family shares: the messages numbered 1..40 (each target
// numbers its own messages above that), the warnings, the maker's notice and the long
// heading of the list and error-information files.
#pragma once

namespace kasm {

// Error texts 1..40 and warning texts 1..4; nullptr for any other number.
const char* familyErrorText(int no);
const char* familyWarningText(int no);

inline constexpr const char* kFamilyNotice = "Tarvik tool chain for the KOR4/KOR8 microcontrollers";

// Time, banner, rule line, then three times label / base name / extension.
inline constexpr const char* kFamilyLongHeading =
    "%s                              \n     %s                             \n%s\n %38s : %s%s\n %38s : %s%s\n"
    " %38s : %s%s\n";

}  // namespace kasm
