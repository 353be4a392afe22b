// Device names of the Project Manager: the device list of a family and naming
// scheme, the conversion between the old and the new part numbers, and the
// family digits that choose the assembler and linker.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik {

// Device names offered for a family ("KOR4" or "KOR8") in the old or new
// naming: the description files of `deviceDir` whose names match the
// family's patterns, each name upper case up to its first ".", sorted.
std::vector<std::string> DeviceNamesFor(const std::string& deviceDir, std::string_view family,
                                        bool newNaming);

// A name of the new scheme begins with the first letter of its prefixes.
bool IsNewPartNumber(std::string_view device);

// "V7C8901" -> "88C9001" and back. The parts of the shared named-device table
// convert by that table; the others by rule. A trailing "T" is kept. nullopt
// when the name does not follow the scheme it is converted from.
std::optional<std::string> NewToOldPartNumber(std::string_view device);
std::optional<std::string> OldToNewPartNumber(std::string_view device);

// Letter codes of the part numbers: 0-9 the digits, 10-17 A-H, 18-23 J-O,
// 24 and up Q-Z (I and P are not written; read, I is 18 and P is 24).
std::optional<char> CodeLetter(int value);
std::optional<int> CodeValue(char letter);

// The two characters that select assembler, linker and the korasm option:
// the device name's first two for the old naming; for the new one the fourth
// character decides ("6" 56, "7" 57, "8" 88, "9" 86). Empty when unknown.
std::string FamilyDigits(std::string_view device);

}  // namespace tarvik
