// The codes an object file (".o") carries: record ids of the record stream, relocation
// kinds, section types, symbol kinds and the symbol types of the debugging symbol record.
// The assemblers write them, the object reader checks them and the linkers act on them;
// every one of them names the codes from here.
#pragma once

#include <cstdint>

namespace kor::obj {

// Record ids of the record stream.
enum RecordId : uint8_t {
  kCode = 0x01,
  kSectionReloc = 0x02,
  kExternReloc = 0x03,
  kSection = 0x04,
  kOrigin = 0x05,
  kAlign = 0x06,
  kListFile = 0x0A,
  kListByte = 0x0B,
  kListAddress = 0x0C,
  kListWord = 0x0E,
  kListLowByte = 0x0F,
  kAttributes = 0x10,
  kListLocation = 0x11,
  kRomSize = 0x20,
  kReserve = 0x34,
  kCompilerStructMember = 0x40,  // sm
  kCompilerStructTag = 0x41,     // st
  kCompilerEnumTag = 0x42,       // et
  kCompilerUnionTag = 0x43,      // ut
  kCompilerMemberEnd = 0x44,     // me
  kCompilerScopeEnd = 0x45,      // se
  kCompilerLine = 0x46,          // ln
  kCompilerFile = 0x47,          // file
  kCompilerFuncStart = 0x48,     // fs
  kCompilerFuncEnd = 0x49,       // fe
  kCompilerBlockStart = 0x4A,    // bs
  kCompilerBlockEnd = 0x4B,      // be
  kDebugSymbol = 0x4C,
  kDebugSourceFile = 0x4D,
  kDebugLine = 0x4E,
  kDebugMacroCall = 0x4F,
  kPageSave = 0x50,
  kPageCheck = 0x51,
  kEndStatement = 0x60,
  kEnd = 0x71,
};

// The compiler debugging records and the -S debugging records form one block of ids.
inline constexpr bool isDebugRecordId(uint8_t id) {
  return id >= kCompilerStructMember && id <= kDebugMacroCall;
}

// Relocation kinds carried by records 0x02/0x03.
enum RelocKind : uint32_t {
  kRelLow = 1,        // one byte: low byte of base
  kRelHigh = 2,       // one byte: high byte of base (+ carry with the record's low byte)
  kRelWordHL = 3,     // two bytes, high byte first
  kRelWordLH = 4,     // two bytes, low byte first
  kRelLong = 5,       // four bytes, most significant first
  kRelK4Bits11 = 7,   // KOR4: 11-bit address field
  kRelK4Page12 = 8,   // KOR4: page-relative 12-bit jump field
  kRelK4Bits14 = 9,   // KOR4: 14-bit address field
  kRelK4Bits15 = 16,  // KOR4: 15-bit address field
  kRelK4Table = 17,   // KOR4: table-address byte
  kRelCall = 18,      // two bytes, high byte first
};

// Section types.
enum SectionType : uint32_t {
  kSecAsk = 1,         // `section` alone: the linker asks where it goes
  kSecData = 2,        // "Ref"
  kSecReloc = 3,       // "Direct" "Stacked": placed after the sections before it
  kSecDirect = 4,      // "Direct" at an address, or a section that used `org`
  kSecIndirect = 5,    // "Indirect" "Stacked"
  kSecIndirectAt = 6,  // "Indirect" at an address
};

// Symbol kinds of the symbol tables; kPublicBit is added for public symbols.
enum SymbolKind : uint32_t {
  kSymSection = 3,
  kSymMacro = 4,
  kSymBit = 7,
  kSymRegister = 8,
  kSymDsLabel = 9,     // label of `ds`
  kSymLabel = 10,      // statement label
  kSymEquAbs = 11,     // absolute equate
  kSymEquRel = 12,     // relocatable equate
  kSymExtern = 13,
  kSymVariable = 15,   // `defvar` / `setvar`
};
inline constexpr uint32_t kPublicBit = 0x8000;

// The kinds whose value is an offset in a section: the linker adds the section's base.
inline constexpr bool isRelocatableKind(uint32_t kind) {
  return kind == kSymDsLabel || kind == kSymLabel || kind == kSymEquRel;
}

// Symbol types of the debugging symbol record (0x4C); kDebugRam is added for RAM symbols.
enum DebugSymbolType : uint16_t {
  kDebugPublicLabel = 1,  // public relocatable symbol
  kDebugLabel = 2,        // other relocatable symbol
  kDebugConstant = 4,     // absolute equate
  kDebugRam = 8,
  kDebugRegister = 16,
  kDebugBit = 32,
};

}  // namespace kor::obj
