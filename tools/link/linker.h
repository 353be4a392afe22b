// The linkers of both families: they read objects and libraries, place
// sections, relocate, and write the hex image, binary image, map, merged
// list, symbol information (".sit") and COFF debug (".dbg") files, patching
// every object's list file with final addresses on the way.
//
// One core serves klink88 (KOR8) and klink57 (KOR4); a LinkerTarget says
// where they differ. runLinker() is the whole program minus process
// start-up: it never calls exit(), so tests run it in-process with their own
// streams.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <vector>

namespace kor::link {

inline constexpr const char* kBannerTitle = "KOR8 Linker Ver. 2.07T(Win32)";
inline constexpr const char* kVersionText = "Version 2.07T(Win32)";
inline constexpr const char* kKor4BannerTitle = "KOR4 Linker Ver. 2.14T(Win32)";
inline constexpr const char* kKor4VersionText = "Version 2.14T(Win32)";

// What one linker program does differently from the other.
struct LinkerTarget {
  const char* bannerTitle;
  const char* versionText;
  const char* usageHead;  // the program-name lines that open the usage text
  // Hex output writes extended address (type 02) records for banks above 0.
  bool bankRecords;
  // Library index: false = every public symbol of every module (pulling a
  // module enters all its publics); true = one name per directory entry, the
  // function the module provides (pulling enters its first public and the
  // symbol asked for).
  bool indexByFunction;
  // Relocation kinds of the 4-bit instruction fields and the page records;
  // a kind outside the known table is reported instead of ignored.
  bool kor4Fields;
};

extern const LinkerTarget kKor8Linker;  // klink88, also klink86
extern const LinkerTarget kKor4Linker;  // klink57, also klink56

// Exit status of a link that reached its end but reported errors (unresolved
// externals, a program past the ROM size, ...): it leaves no hex or binary image.
inline constexpr int kExitLinkErrors = 3;

// args[0] is the program name. `in` answers the section offset questions.
// Returns the exit status: 0 after a link without errors, kExitLinkErrors after
// one that reported errors, 1 after a fatal or usage error, 2 when memory ran
// out, -1 when no object file was given.
int runLinker(const LinkerTarget& target, const std::vector<std::string>& args, std::istream& in,
              std::ostream& out, std::ostream& err);
// The KOR8 linker.
int runLinker(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
              std::ostream& err);

// Applies one relocation of a kind of the object format to the code bytes of
// a statement. `base` is the section base or the external's value; `lowByte`
// the low byte carried by a section relocation (kind 2); `withCarry` selects
// the section form of kind 2. Unknown kinds leave the bytes unchanged.
// Returns false when the field does not lie inside `code`.
bool applyRelocation(std::span<uint8_t> code, uint32_t kind, unsigned offset, uint32_t base,
                     uint8_t lowByte, bool withCarry);

// One relocation as the KOR4 linker sees it during the replay.
struct Kor4Reloc {
  uint32_t kind = 0;
  unsigned offset = 0;      // byte offset of the field in the statement's code
  uint32_t base = 0;        // section relocation base, or the external's value
  uint8_t lowByte = 0;      // kind 2 of a section relocation
  bool withCarry = false;   // section relocation (kind 2 carries)
  uint32_t location = 0;    // L: the member's location counter
  uint32_t memberOffset = 0;  // B: the member's start address
  bool plainTableByte = false;  // written for the 56 core: the table byte is the address itself
};

// Whether an object was written by the 56 core's assembler (its banner says so); its
// table-address bytes are plain, where the 57 core's pack the address into seven bits.
bool writtenFor56Core(std::string_view banner);

enum class FieldStatus { Ok, OutsideCode, OutOfRange, Unknown };

// Applies a relocation of any kind a KOR4 object may carry: the 8-bit kinds
// as applyRelocation() does, plus the 11-, 14- and 15-bit fields, the
// page-relative jump and the table-address byte. A range error still writes
// the field; `message` then holds the error text. An unknown kind leaves the
// bytes unchanged.
FieldStatus applyKor4Relocation(std::span<uint8_t> code, const Kor4Reloc& r, std::string& message);

}  // namespace kor::link
