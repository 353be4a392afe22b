// The KOR8 linker: reads objects and libraries, places sections, relocates,
// and writes the hex image, binary image, map, merged list, symbol
// information (".sit") and COFF debug (".dbg") files, patching every object's
// list file with final addresses on the way.
//
// runLinker() is the whole program minus process start-up: it never calls
// exit(), so tests run it in-process with their own streams.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <vector>

namespace kor::link {

inline constexpr const char* kBannerTitle = "KOR8 Linker Ver. 2.07T(Win32)";
inline constexpr const char* kVersionText = "Version 2.07T(Win32)";

// args[0] is the program name (klink88 or klink86). `in` answers the section
// offset questions. Returns the exit status: 0 when the run reached its end
// (also after non-fatal errors), 1 after a fatal or usage error, 2 when memory
// ran out, -1 when no object file was given.
int runLinker(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
              std::ostream& err);

// Applies one relocation of a kind of the object format to the code bytes of
// a statement. `base` is the section base or the external's value; `lowByte`
// the low byte carried by a section relocation (kind 2); `withCarry` selects
// the section form of kind 2. Unknown kinds leave the bytes unchanged.
// Returns false when the field does not lie inside `code`.
bool applyRelocation(std::span<uint8_t> code, uint32_t kind, unsigned offset, uint32_t base,
                     uint8_t lowByte, bool withCarry);

}  // namespace kor::link
