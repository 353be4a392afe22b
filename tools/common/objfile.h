// Object files (".o"): the writer the assemblers use and the bounds-checked
// reader the linkers use. All multi-byte integers are little-endian; code
// bytes are stored exactly as given (they are already in the target's order).
//
// File layout:
//   0      creation time (4)
//   4      banner line, 0, then 1A 01 02 03 00, zero up to 96
//   96     header (76 bytes, see ObjHeader), then zero up to 256
//   256    section count S (4), then S section records of 70 bytes
//   260+70*S  record stream, ending with record 0x71
//   then   external table (count + 52-byte entries), public table
//          (count + entries), 4 zero bytes, 0x7F
//
// Record order an assembler is expected to emit (pass 2):
//   listFile() first, romSize() second, then section(0) when pass 2 starts.
//   Per statement:
//     with -S: debugSourceFile() when the file changed, debugLine() for an
//              instruction, debugMacroCall() for a macro call, debugSymbol()
//              for a labelled statement;
//     location-only directives: listLocation() (listing on), then the pending
//              control record (section/origin/align/reserve);
//     value directives: the control record, then listLowByte()/listWord()
//              when the value is relocatable and listing is on;
//     code and data: code(), attributes() (same length), relocations in
//              byte-offset order, then with listing on listAddress() and one
//              listByte() per relocated byte, then endStatement();
//              blocks: listLocation(), then code/attributes pieces of at most
//              254 bytes, each followed by endStatement();
//     compiler debugging directives: their compiler*() record.
//   finish() writes 0x71, the symbol tables, the header and the section table.
//
// The writer refuses anything the format cannot carry (a path or name longer
// than its length field, more than 255 code bytes, names of 32 characters or
// more in the fixed 32-byte fields): the call returns false and error() says
// why; nothing is ever silently truncated.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/common/objcodes.h"

namespace kor::obj {

inline constexpr uint16_t kMagic = 0x0801;
inline constexpr uint32_t kHeaderPos = 96;
inline constexpr uint32_t kSectionTablePos = 256;
inline constexpr uint32_t kSectionRecordSize = 70;
inline constexpr uint32_t kSymbolEntrySize = 52;
inline constexpr uint32_t kNameField = 32;   // names hold at most 31 characters

// True for every id the record stream may contain.
bool isKnownRecordId(uint8_t id);

// Width in bytes of the field a relocation kind changes (0 for unknown kinds).
unsigned relocFieldWidth(uint32_t kind);

struct ObjHeader {
  uint16_t magic = kMagic;
  uint8_t one = 1;
  uint8_t zero = 0;
  uint32_t sectionTable = kSectionTablePos;
  uint32_t recordStream = 0;
  uint32_t externTable = 0;
  uint32_t publicTable = 0;
  uint32_t publicEnd = 0;
  uint32_t fileSize = 0;
  std::string moduleName;
  uint32_t lnCount = 0;
  uint32_t fsCount = 0;
  uint32_t bsCount = 0;
  uint32_t compilerCount = 0;  // compiler debugging records of all kinds
};

struct SectionRecord {
  std::string name;
  uint32_t fileNo = 0;
  uint32_t type = 0;
  uint8_t no = 0;
  uint8_t dirty = 0;
  uint32_t size = 0;
  uint32_t endOrg = 0;
  uint32_t offset = 0;
  uint32_t org = 0;
  uint32_t indirOffset = 0;
  uint32_t indirOrg = 0;
  uint32_t link = 0;
};

struct Symbol {
  std::string name;
  uint32_t reserved = 0;
  uint32_t kind = 0;       // with kPublicBit for public symbols
  uint32_t classBits = 0;
  uint32_t section = 0;    // section number, or external index for externals
  uint32_t value = 0;
};

// One record of the stream. Only the fields of its id are meaningful.
struct Record {
  uint8_t id = 0;
  uint32_t pos = 0;            // file position of the id byte
  uint8_t section = 0;         // 0x02 0x04 0x0E 0x0F 0x11
  uint8_t byteOffset = 0;      // 0x02 0x03 0x0B
  uint8_t lowByte = 0;         // 0x02
  uint32_t kind = 0;           // 0x02 0x03: relocation kind; 0x4C: symbol type
  uint32_t externIndex = 0;    // 0x03
  uint32_t value = 0;          // 0x05 address, 0x06 n, 0x20 ROM size, 0x34 size,
                               // 0x0E/0x0F value, 0x11 location, 0x4C value,
                               // 0x41-0x43/0x46/0x48-0x4B operand value
  uint32_t line = 0;           // 0x4C 0x4E 0x4F
  uint32_t listPos = 0;        // 0x0B 0x0C 0x0F 0x11; 0x0E: high byte position
  uint32_t listPos2 = 0;       // 0x0E: low byte position
  std::string text;            // 0x0A 0x4D path; 0x41-0x43 0x47 0x4C 0x4F name
  std::vector<uint8_t> bytes;  // 0x01 code, 0x10 attributes; 0x40/0x44 body
};

// sm/me operands (records 0x40 and 0x44).
struct CompilerStruct {
  std::string name;
  uint32_t value = 0;        // operand 2
  uint16_t op3 = 0;
  uint8_t op4 = 0;
  uint16_t op5 = 0;
  std::string op6;           // empty when absent
  std::vector<uint16_t> more;  // operands beyond the sixth
};
// Decodes the body kept in Record::bytes of a 0x40/0x44 record.
bool decodeCompilerStruct(std::span<const uint8_t> body, CompilerStruct& out);

struct ObjectFile {
  std::string path;          // as given to the reader; names every error
  uint32_t time = 0;
  std::string banner;
  ObjHeader header;
  std::vector<SectionRecord> sections;
  std::vector<Record> records;   // up to and including 0x71, or up to an unknown id
  bool endSeen = false;          // the stream ended with 0x71
  // Set when the stream holds an id the format does not know: the records
  // before it are kept, and the linker reports it and stops the replay there.
  bool undefinedId = false;
  uint8_t badId = 0;
  uint32_t badIdPos = 0;
  std::vector<Symbol> externs;
  std::vector<Symbol> publics;

  // Index into sections of the section with this number, or -1.
  int sectionIndex(uint32_t no) const;
};

// Parses a whole object file held in memory. On a violation returns false
// with a message that names `path` (bad magic, section number, external
// index, byte offset, count, offset outside the file, name without its
// terminator, stream ending before its end record). Never reads out of bounds.
// With keepRecords false the stream is checked completely but its records
// are not kept (a linker holding many objects re-reads them with
// readRecords() when it needs them, which keeps its memory small).
bool readObject(std::span<const uint8_t> data, const std::string& path,
                ObjectFile& out, std::string& error, bool keepRecords = true);
bool readObjectFile(const std::string& path, ObjectFile& out, std::string& error);

// Reads a module stored inside a larger file (a library): `header24` holds
// the first 24 header bytes (magic, 1, 0, the five offsets), whose offsets
// are positions inside `data`. The module name is taken from `moduleName`.
bool readModule(std::span<const uint8_t> data, std::span<const uint8_t> header24,
                const std::string& moduleName, const std::string& path,
                ObjectFile& out, std::string& error, bool keepRecords = true);

// Parses the record stream of an object read before from the same `data`
// (its header offsets, sections and externals are used) into `records`,
// which is cleared first. Same checks and messages as readObject().
bool readRecords(std::span<const uint8_t> data, const ObjectFile& object,
                 std::vector<Record>& records, std::string& error);

// Returns "Bad Magic Number in <path>\n"'s condition: true when the 2-byte
// magic at header offset 0 is the expected one.
bool hasObjectMagic(std::span<const uint8_t> data);

// Reads a 32-byte zero-padded name field; false when it has no terminator.
bool readNameField(std::span<const uint8_t> field, std::string& out);

class ObjectWriter {
 public:
  ObjectWriter();

  // Creation time and banner line. The banner must leave room for its 0 and
  // the 5 marker bytes before the header (at most 86 characters).
  bool begin(uint32_t time, std::string_view banner);
  // Room for a stream of about `bytes` (spares the copies of a growing buffer).
  void expectSize(size_t bytes) { stream_.reserve(bytes); }

  bool listFile(std::string_view path);                      // 0x0A
  void romSize(uint32_t size);                               // 0x20
  void section(uint8_t no);                                  // 0x04
  void origin(uint32_t address);                             // 0x05
  void align(uint8_t n);                                     // 0x06
  void reserve(uint32_t size);                               // 0x34
  bool code(std::span<const uint8_t> bytes);                 // 0x01 (<= 255)
  bool attributes(std::span<const uint8_t> bytes);           // 0x10 (<= 255)
  void sectionReloc(uint32_t kind, uint8_t byteOffset, uint8_t section,
                    uint8_t lowByte);                        // 0x02
  void externReloc(uint32_t kind, uint8_t byteOffset, uint32_t externIndex);  // 0x03
  void listAddress(uint32_t listPos);                        // 0x0C
  void listByte(uint8_t byteOffset, uint32_t listPos);       // 0x0B
  void listLocation(uint8_t section, uint32_t location, uint32_t listPos);  // 0x11
  void listLowByte(uint8_t section, uint32_t value, uint32_t listPos);      // 0x0F
  void listWord(uint8_t section, uint32_t value, uint32_t highPos,
                uint32_t lowPos);                            // 0x0E
  void endStatement();                                       // 0x60

  // -S debugging records.
  bool debugSymbol(std::string_view name, uint32_t value, uint32_t line,
                   uint16_t symbolType);                     // 0x4C
  bool debugSourceFile(std::string_view path);               // 0x4D
  void debugLine(uint32_t line);                             // 0x4E
  bool debugMacroCall(uint32_t line, std::string_view name); // 0x4F

  // Compiler debugging records (counted into the header automatically).
  bool compilerStruct(uint8_t id, const CompilerStruct& s);  // 0x40 sm, 0x44 me
  bool compilerTag(uint8_t id, std::string_view name, uint16_t value);  // 0x41-0x43
  void compilerScopeEnd();                                   // 0x45
  bool compilerValue(uint8_t id, uint16_t value);            // 0x46 0x48-0x4B
  bool compilerFile(std::string_view name);                  // 0x47

  void pageSave();                                           // 0x50
  void pageCheck();                                          // 0x51

  // Ends the stream and lays out the whole file. Section records are written
  // as given (their `no` should equal their index); externals in index order.
  bool finish(const std::vector<SectionRecord>& sections,
              const std::vector<Symbol>& externs,
              const std::vector<Symbol>& publics,
              std::string_view moduleName);

  // The finished file (valid after finish()).
  const std::vector<uint8_t>& bytes() const { return file_; }
  // Hands the finished file over to the caller (the writer is empty afterwards).
  std::vector<uint8_t> takeBytes() { return std::move(file_); }
  // Writes the finished file to a temporary name and renames it over `path`.
  bool save(const std::string& path);

  const std::string& error() const { return error_; }
  uint32_t lnCount() const { return ln_; }
  uint32_t fsCount() const { return fs_; }
  uint32_t bsCount() const { return bs_; }
  uint32_t compilerCount() const { return compiler_; }

 private:
  bool fail(std::string msg);
  // The stream is written in place: stream_ grows in whole pieces and used_ counts the
  // bytes written, so that an append is a bounds check and a copy (records are written
  // a few bytes at a time, for every statement of a large source).
  void grow(size_t n);
  void putBytes(const void* p, size_t n) {
    if (stream_.size() - used_ < n) grow(n);
    std::memcpy(stream_.data() + used_, p, n);
    used_ += n;
  }
  void put8(uint8_t v) {
    if (used_ == stream_.size()) grow(1);
    stream_[used_++] = v;
  }
  void put16(uint16_t v) {
    const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    putBytes(b, 2);
  }
  void put32(uint32_t v) {
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    putBytes(b, 4);
  }
  bool putName8(std::string_view s, const char* what);  // length+1 byte, text, 0

  uint32_t time_ = 0;
  std::string banner_;
  std::vector<uint8_t> stream_;
  size_t used_ = 0;
  std::vector<uint8_t> file_;
  std::string error_;
  uint32_t ln_ = 0, fs_ = 0, bs_ = 0, compiler_ = 0;
};

// Little-endian helpers shared with the linker.
inline uint32_t get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline void set32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24);
}

}  // namespace kor::obj
