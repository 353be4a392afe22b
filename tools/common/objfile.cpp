/*
 * Reads object files into an ObjectFile and writes them with ObjectWriter. readObject checks the
 * header and reads the time, banner, module name and counts. parseBody then reads the section
 * table, the external and public symbol tables, and last the record stream; public symbols and
 * stream records are checked against the sections and external relocations against the external
 * count, so that order is needed. readModule does the same for a module whose header comes
 * separately, and readRecords reads only the stream again for an object already read. ObjectWriter
 * collects records after begin(), and finish() wraps them with the header, section table and
 * symbol tables before save().
 */
#include "tools/common/objfile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <unistd.h>

#include "tools/common/output.h"

namespace kor::obj {

// Besides the listed ids, the whole 0x40..0x4F debug block counts; an id outside both makes the
// stream reader stop and flag it rather than fail.
bool isKnownRecordId(uint8_t id) {
  switch (id) {
    case kCode: case kSectionReloc: case kExternReloc: case kSection: case kOrigin:
    case kAlign: case kListFile: case kListByte: case kListAddress: case kListWord:
    case kListLowByte: case kAttributes: case kListLocation: case kRomSize:
    case kReserve: case kEndStatement: case kPageSave: case kPageCheck: case kEnd:
      return true;
    default:
      return isDebugRecordId(id);
  }
}

// Gives the number of code bytes a relocation kind patches, or 0 for a kind not listed; the reader
// counts a 0 width as 1 when bounds-checking.
unsigned relocFieldWidth(uint32_t kind) {
  switch (kind) {
    case kRelLow: case kRelHigh: case kRelK4Table: return 1;
    case kRelWordHL: case kRelWordLH: case kRelCall: case kRelK4Bits11:
    case kRelK4Page12: case kRelK4Bits14: case kRelK4Bits15: return 2;
    case kRelLong: return 4;
    default: return 0;
  }
}

// Sections usually sit at the index of their number, so that is tried first; otherwise a linear
// scan finds the number, e.g. numbers 5 and 7 give index 1 for 7, and -1 when absent.
int ObjectFile::sectionIndex(uint32_t no) const {
  if (no < sections.size() && sections[no].no == no) return int(no);
  for (size_t i = 0; i < sections.size(); ++i)
    if (sections[i].no == no) return int(i);
  return -1;
}

bool hasObjectMagic(std::span<const uint8_t> data) {
  return data.size() >= kHeaderPos + 2 && get16(data.data() + kHeaderPos) == kMagic;
}

// The name is the bytes before the first zero; a field with no zero byte is refused and `out` is
// left as it was.
bool readNameField(std::span<const uint8_t> field, std::string& out) {
  const void* z = std::memchr(field.data(), 0, field.size());
  if (!z) return false;
  out.assign(reinterpret_cast<const char*>(field.data()),
             static_cast<const uint8_t*>(z) - field.data());
  return true;
}

// The layout is: a length byte counting the name and its terminator, the name, a 4-byte value,
// 2-byte op3, op4 byte, 2-byte op5, a length byte for op6 (0 meaning none), op6 with its
// terminator, a count, then that many 2-byte values. For the name "ab" the length byte is 3 and
// the bytes are 'a', 'b', 0.
bool decodeCompilerStruct(std::span<const uint8_t> b, CompilerStruct& s) {
  size_t p = 0;
  auto need = [&](size_t n) { return p + n <= b.size(); };
  if (!need(1)) return false;
  size_t nl = b[p++];
  if (nl == 0 || !need(nl) || b[p + nl - 1] != 0) return false;
  s.name.assign(reinterpret_cast<const char*>(&b[p]), nl - 1);
  p += nl;
  // These ten bytes cover the value, op3, op4, op5 and the op6 length byte, so all of them are
  // read without further checks.
  if (!need(4 + 2 + 1 + 2 + 1)) return false;
  s.value = get32(&b[p]); p += 4;
  s.op3 = get16(&b[p]); p += 2;
  s.op4 = b[p++];
  s.op5 = get16(&b[p]); p += 2;
  size_t l6 = b[p++];
  s.op6.clear();
  if (l6) {
    if (!need(l6) || b[p + l6 - 1] != 0) return false;
    s.op6.assign(reinterpret_cast<const char*>(&b[p]), l6 - 1);
    p += l6;
  }
  if (!need(1)) return false;
  size_t more = b[p++];
  // Each extra operand is two bytes, so a count of 3 needs 6 more bytes.
  if (!need(2 * more)) return false;
  s.more.clear();
  for (size_t i = 0; i < more; ++i, p += 2) s.more.push_back(get16(&b[p]));
  // The body must be used up exactly: bytes left over make the record malformed.
  return p == b.size();
}

namespace {

// Cursor over the file with every read bounds-checked.
struct Cursor {
  std::span<const uint8_t> d;
  size_t p = 0;
  // Checking p against the size first keeps the subtraction from wrapping when p has moved past
  // the end.
  bool has(size_t n) const { return p <= d.size() && d.size() - p >= n; }
  // u8, u16 and u32 do not check; every caller calls has, directly or through need, before
  // reading.
  uint8_t u8() { return d[p++]; }
  uint16_t u16() { uint16_t v = get16(&d[p]); p += 2; return v; }
  uint32_t u32() { uint32_t v = get32(&d[p]); p += 4; return v; }
};

// Eight upper-case hex digits with leading zeros: 0x1A2 gives "000001A2".
std::string hex32(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%08X", v);
  return b;
}

// Parses the tables and the record stream of one object, writing into the ObjectFile and error
// string it holds by reference. Records go to the object's own list, or to a separate vector when
// one is given.
class Parser {
 public:
  Parser(std::span<const uint8_t> data, const std::string& path, ObjectFile& out,
         std::string& err, bool keep = true, std::vector<Record>* records = nullptr)
      : d_(data), path_(path), o_(out), err_(err), keep_(keep),
        recs_(records ? *records : out.records) {}

  // Returns false so callers can write `return fail(...)`; the position goes into the message as
  // eight hex digits.
  bool fail(const std::string& what, uint32_t pos) {
    err_ = "Bad object file " + path_ + ": " + what + " at " + hex32(pos);
    return false;
  }

  // The 24 bytes are the 16-bit magic, two single bytes and five 32-bit offsets. Only the magic is
  // checked here; the offsets are checked in parseBody. The caller must pass at least 24 bytes.
  bool parseHeader24(std::span<const uint8_t> h) {
    ObjHeader& H = o_.header;
    H.magic = get16(&h[0]);
    H.one = h[2];
    H.zero = h[3];
    H.sectionTable = get32(&h[4]);
    H.recordStream = get32(&h[8]);
    H.externTable = get32(&h[12]);
    H.publicTable = get32(&h[16]);
    H.publicEnd = get32(&h[20]);
    if (H.magic != kMagic) {
      err_ = "Bad Magic Number in " + path_;
      return false;
    }
    return true;
  }

  bool parseBody() {
    const ObjHeader& H = o_.header;
    // Each table must at least start inside the data; publicEnd is not checked.
    for (auto [off, what] : {std::pair{H.sectionTable, "section table offset"},
                             {H.recordStream, "record stream offset"},
                             {H.externTable, "external table offset"},
                             {H.publicTable, "public table offset"}})
      if (off >= d_.size()) return fail(std::string(what) + " outside the file", off);
    // Sections come first because the public table and stream check section numbers against them;
    // the external table must come before the stream, where external indices are checked against
    // its size.
    return sections() && symbols(H.externTable, o_.externs, "external") &&
           symbols(H.publicTable, o_.publics, "public") && stream();
  }

  bool stream();

 private:
  bool sections() {
    Cursor c{d_, o_.header.sectionTable};
    if (!c.has(4)) return fail("section count cut short", uint32_t(c.p));
    uint32_t n = c.u32();
    // The count is limited to 256 because section numbers are one byte and seen[] has 256 flags;
    // the size_t product keeps the room check from overflowing 32 bits.
    if (n > 256 || !c.has(size_t(n) * kSectionRecordSize))
      return fail("section count " + std::to_string(n) + " does not fit", uint32_t(c.p - 4));
    o_.sections.resize(n);
    bool seen[256] = {};
    for (uint32_t i = 0; i < n; ++i) {
      size_t at = c.p;
      SectionRecord& s = o_.sections[i];
      if (!readNameField(d_.subspan(c.p, kNameField), s.name))
        return fail("section name without terminator", uint32_t(at));
      c.p += kNameField;
      s.fileNo = c.u32();
      s.type = c.u32();
      s.no = c.u8();
      s.dirty = c.u8();
      s.size = c.u32();
      s.endOrg = c.u32();
      s.offset = c.u32();
      s.org = c.u32();
      s.indirOffset = c.u32();
      s.indirOrg = c.u32();
      s.link = c.u32();
      // Only the types 1 to 6, kSecAsk through kSecIndirectAt, are accepted.
      if (s.type < kSecAsk || s.type > kSecIndirectAt)
        return fail("section type " + std::to_string(s.type), uint32_t(at));
      // Refusing a repeated number keeps every section number unique, so sectionIndex finds
      // exactly one section.
      if (seen[s.no]) return fail("section number " + std::to_string(s.no) + " repeated", uint32_t(at));
      seen[s.no] = true;
    }
    return true;
  }

  bool symbols(uint32_t off, std::vector<Symbol>& out, const char* what) {
    Cursor c{d_, off};
    if (!c.has(4)) return fail(std::string(what) + " symbol count cut short", off);
    uint32_t n = c.u32();
    if (!c.has(size_t(n) * kSymbolEntrySize))
      return fail(std::string(what) + " symbol count " + std::to_string(n) + " does not fit", off);
    out.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
      size_t at = c.p;
      Symbol& s = out[i];
      if (!readNameField(d_.subspan(c.p, kNameField), s.name))
        return fail(std::string(what) + " symbol name without terminator", uint32_t(at));
      c.p += kNameField;
      s.reserved = c.u32();
      s.kind = c.u32();
      s.classBits = c.u32();
      s.section = c.u32();
      s.value = c.u32();
      // The public bit is stripped so a public label compares equal to its plain kind.
      uint32_t k = s.kind & ~kPublicBit;
      // Only in the public table, and only for kinds 9, 10 and 12 (the ones isRelocatableKind
      // names), must the section exist; external symbols are not checked.
      if (&out == &o_.publics && (k == 9 || k == 10 || k == 12) && o_.sectionIndex(s.section) < 0)
        return fail("public symbol " + s.name + " in section " + std::to_string(s.section) +
                        " that does not exist", uint32_t(at));
    }
    return true;
  }

  // The length byte counts the text and its terminator: "ab" is stored as 3, 'a', 'b', 0.
  bool lenText(Cursor& c, std::string& out, const char* what, uint32_t at) {
    if (!c.has(1)) return fail(std::string(what) + " cut short", at);
    size_t l = c.u8();
    // A length of 0 is refused because there would be no room even for the terminator.
    if (l == 0 || !c.has(l)) return fail(std::string(what) + " length does not fit", at);
    if (c.d[c.p + l - 1] != 0) return fail(std::string(what) + " without terminator", at);
    out.assign(reinterpret_cast<const char*>(&c.d[c.p]), l - 1);
    // A 0 before the terminator is refused, matching the writer, which never stores one.
    if (out.find('\0') != std::string::npos) return fail(std::string(what) + " holds a 0 byte", at);
    c.p += l;
    return true;
  }

  // The code bytes of the statement being read: relocations and list bytes must fall in them.
  struct CodeSeen {
    // Length of the most recent code record; kEndStatement resets both fields, so relocations and
    // list bytes can only refer to code of their own statement.
    size_t lastCodeLen = 0;
    bool haveCode = false;
  };

  // Returns true when n more bytes are present, otherwise fails naming the record id and where the
  // record starts.
  bool need(const Cursor& c, const Record& r, size_t n) {
    return c.has(n) ? true : fail("record " + std::to_string(r.id) + " cut short", r.pos);
  }

  bool sectionExists(const Record& r, uint8_t s) {
    return o_.sectionIndex(s) >= 0 ? true
                                   : fail("section number " + std::to_string(s) + " that does not exist", r.pos);
  }

  // A length byte and that many bytes.
  bool shortBytes(Cursor& c, Record& r) {
    // One byte of length, so at most 255 bytes follow.
    if (!need(c, r, 1)) return false;
    size_t n = c.u8();
    if (!need(c, r, n)) return false;
    r.bytes.assign(c.d.begin() + c.p, c.d.begin() + c.p + n);
    c.p += n;
    return true;
  }

  // Code, attributes, relocations and the end of a statement.
  bool codeRecord(Cursor& c, Record& r, CodeSeen& code) {
    // Attribute records do not touch CodeSeen; only a code record sets the length that later
    // relocations are checked against.
    switch (r.id) {
      case kCode:
      case kAttributes:
        if (!shortBytes(c, r)) return false;
        if (r.id == kCode) { code.lastCodeLen = r.bytes.size(); code.haveCode = true; }
        return true;
      case kSectionReloc:
      case kExternReloc: {
        // A section relocation is a 4-byte kind, offset, section and low byte (7 bytes); an
        // external one is a 4-byte kind, offset and 4-byte external index (9 bytes).
        if (!need(c, r, r.id == kSectionReloc ? 7 : 9)) return false;
        r.kind = c.u32();
        r.byteOffset = c.u8();
        if (r.id == kSectionReloc) {
          r.section = c.u8();
          r.lowByte = c.u8();
          if (!sectionExists(r, r.section)) return false;
        } else {
          r.externIndex = c.u32();
          if (r.externIndex >= o_.externs.size())
            return fail("external index " + std::to_string(r.externIndex) + " out of range", r.pos);
        }
        // The patched field must end inside the last code record. With 3 code bytes, a two-byte
        // kRelWordHL at offset 1 ends at 3 and passes; at offset 2 it would need 4 and fails.
        unsigned w = relocFieldWidth(r.kind);
        if (!code.haveCode || size_t(r.byteOffset) + (w ? w : 1) > code.lastCodeLen)
          return fail("relocation at byte offset " + std::to_string(r.byteOffset) + " outside the code bytes",
                      r.pos);
        return true;
      }
      // The stream dispatch sends only kEndStatement here besides the cases above.
      default:  // kEndStatement
        code = CodeSeen{};
        return true;
    }
  }

  // Positions in the list file the linker patches.
  bool listRecord(Cursor& c, Record& r, const CodeSeen& code) {
    // A list byte must point at an existing code byte, so its offset must be below the code
    // length. A list location, low byte or word carries a section number that must exist.
    switch (r.id) {
      case kListAddress:
        if (!need(c, r, 4)) return false;
        r.listPos = c.u32();
        return true;
      case kListByte:
        if (!need(c, r, 5)) return false;
        r.byteOffset = c.u8();
        r.listPos = c.u32();
        if (!code.haveCode || r.byteOffset >= code.lastCodeLen)
          return fail("list byte at offset " + std::to_string(r.byteOffset) + " outside the code bytes", r.pos);
        return true;
      case kListLocation:
      case kListLowByte:
        if (!need(c, r, 9)) return false;
        r.section = c.u8();
        r.value = c.u32();
        r.listPos = c.u32();
        return sectionExists(r, r.section);
      // The stream dispatch sends only kListWord here: section, value and two list positions, 13
      // bytes.
      default:  // kListWord
        if (!need(c, r, 13)) return false;
        r.section = c.u8();
        r.value = c.u32();
        r.listPos = c.u32();
        r.listPos2 = c.u32();
        return sectionExists(r, r.section);
    }
  }

  // The records a compiler's debug directives leave.
  bool compilerRecord(Cursor& c, Record& r) {
    // For sm and me records the raw body stays in r.bytes; only the name and value are copied out.
    switch (r.id) {
      case kCompilerStructMember:
      case kCompilerMemberEnd: {
        if (!shortBytes(c, r)) return false;
        CompilerStruct cs;
        if (!decodeCompilerStruct(r.bytes, cs)) return fail("malformed sm/me record", r.pos);
        r.text = cs.name;
        r.value = cs.value;
        return true;
      }
      case kCompilerStructTag: case kCompilerEnumTag: case kCompilerUnionTag:
        if (!lenText(c, r.text, "name", r.pos) || !need(c, r, 2)) return false;
        r.value = c.u16();
        return true;
      case kCompilerFile:
        return lenText(c, r.text, "name", r.pos);
      case kCompilerScopeEnd:
        return true;
      // Line, function start and end, and block start and end each carry one 16-bit value.
      default:  // line, function and block starts and ends
        if (!need(c, r, 2)) return false;
        r.value = c.u16();
        return true;
    }
  }

  // The assembler's debug records: a symbol and a macro call.
  bool debugRecord(Cursor& c, Record& r) {
    // The symbol record has its own length byte, and its fields are read through a cursor limited
    // to that length: they cannot run past it, and unread bytes inside it are skipped.
    if (r.id == kDebugSymbol) {
      if (!need(c, r, 1)) return false;
      size_t n = c.u8();
      if (!need(c, r, n)) return false;
      Cursor b{c.d.subspan(c.p, n)};
      c.p += n;
      if (!lenText(b, r.text, "symbol name", r.pos)) return false;
      // Ten bytes follow the name: a 4-byte value, a 4-byte line and a 2-byte symbol type.
      if (!b.has(10)) return fail("symbol record cut short", r.pos);
      r.value = b.u32();
      r.line = b.u32();
      r.kind = b.u16();
      return true;
    }
    // A macro call is a 4-byte line and a 2-byte length, then the name without a terminator.
    if (!need(c, r, 6)) return false;
    r.line = c.u32();
    size_t n = c.u16();
    if (!need(c, r, n)) return false;
    r.text.assign(reinterpret_cast<const char*>(&c.d[c.p]), n);
    c.p += n;
    // A terminator inside the length is tolerated but not kept.
    if (auto z = r.text.find('\0'); z != std::string::npos) r.text.resize(z);
    return true;
  }

  // Reads records until the end record and appends each to the record list only when keep_ is set.
  // An unknown id is not an error: the object records it in undefinedId, badId and badIdPos, and
  // reading stops there with true. Data that runs out before an end record fails.
  bool streamImpl() {
    Cursor c{d_, o_.header.recordStream};
    CodeSeen code;
    for (;;) {
      if (!c.has(1)) return fail("record stream ends before its end record", uint32_t(c.p));
      Record r;
      r.pos = uint32_t(c.p);
      // Each record starts with a one-byte id; r.pos keeps where that byte sits, for messages.
      r.id = c.u8();
      // Everything but the list path, the ROM size and the end needs a section.
      if (o_.sections.empty() && isKnownRecordId(r.id) && r.id != kListFile && r.id != kRomSize &&
          r.id != kEnd)
        return fail("record " + std::to_string(r.id) + " in an object without sections", r.pos);
      bool ok = true;
      switch (r.id) {
        case kListFile:
        case kDebugSourceFile:
          ok = lenText(c, r.text, "path", r.pos);
          break;
        // The same 4-byte value goes into line too, which is the field a debug line record is used
        // through.
        case kRomSize: case kOrigin: case kReserve: case kDebugLine:
          ok = need(c, r, 4);
          if (ok) {
            r.value = c.u32();
            r.line = r.value;
          }
          break;
        case kSection:
          ok = need(c, r, 1);
          if (ok) r.section = c.u8();
          // When need failed, the short-circuit skips the section check on an unread number.
          ok = ok && sectionExists(r, r.section);
          break;
        case kAlign:
          ok = need(c, r, 1);
          if (ok) r.value = c.u8();
          break;
        case kCode: case kAttributes: case kSectionReloc: case kExternReloc: case kEndStatement:
          ok = codeRecord(c, r, code);
          break;
        case kListAddress: case kListByte: case kListLocation: case kListLowByte: case kListWord:
          ok = listRecord(c, r, code);
          break;
        case kCompilerStructMember: case kCompilerMemberEnd: case kCompilerStructTag: case kCompilerEnumTag:
        case kCompilerUnionTag: case kCompilerScopeEnd: case kCompilerLine: case kCompilerFuncStart:
        case kCompilerFuncEnd: case kCompilerBlockStart: case kCompilerBlockEnd: case kCompilerFile:
          ok = compilerRecord(c, r);
          break;
        // Page save and page check carry no bytes after their id.
        case kPageSave: case kPageCheck:
          break;
        case kDebugSymbol: case kDebugMacroCall:
          ok = debugRecord(c, r);
          break;
        case kEnd:
          if (keep_) recs_.push_back(std::move(r));
          // Bytes after the end record are not read.
          o_.endSeen = true;
          return true;
        default:
          o_.undefinedId = true;
          o_.badId = r.id;
          o_.badIdPos = r.pos;
          return true;
      }
      if (!ok) return false;
      if (keep_) recs_.push_back(std::move(r));
    }
  }

  std::span<const uint8_t> d_;
  const std::string& path_;
  ObjectFile& o_;
  std::string& err_;
  bool keep_;
  std::vector<Record>& recs_;
};

// Defined outside the class so stream() can be the public entry while the record readers stay
// private.
bool Parser::stream() { return streamImpl(); }

}  // namespace

// Clears `out` first, so a failed read leaves nothing from an earlier object. Besides the 24-byte
// header, the file holds a time at 0, a banner from 4, and a module name, the counts and the file
// size further into the header.
bool readObject(std::span<const uint8_t> data, const std::string& path, ObjectFile& out,
                std::string& error, bool keepRecords) {
  out = ObjectFile{};
  out.path = path;
  // The file must reach past the header to the 4-byte section count; when it is too short but
  // holds the magic bytes with another value, the magic message is given instead.
  if (data.size() < kSectionTablePos + 4) {
    error = "Bad object file " + path + ": too short for an object header";
    if (data.size() >= kHeaderPos + 2 && !hasObjectMagic(data))
      error = "Bad Magic Number in " + path;
    return false;
  }
  Parser p(data, path, out, error, keepRecords);
  if (!p.parseHeader24(data.subspan(kHeaderPos, 24))) return false;
  out.time = get32(data.data());
  {
    // The banner runs from byte 4 to its first zero, or up to the header when there is none.
    const uint8_t* b = data.data() + 4;
    size_t n = 0;
    while (4 + n < kHeaderPos && b[n]) ++n;
    out.banner.assign(reinterpret_cast<const char*>(b), n);
  }
  const uint8_t* h = data.data() + kHeaderPos;
  if (!readNameField({h + 28, kNameField}, out.header.moduleName))
    return p.fail("module name without terminator", kHeaderPos + 28);
  out.header.lnCount = get32(h + 60);
  out.header.fsCount = get32(h + 64);
  out.header.bsCount = get32(h + 68);
  out.header.compilerCount = get32(h + 72);
  out.header.fileSize = get32(h + 24);
  // A file longer than its recorded size is accepted; only a shorter one fails.
  if (out.header.fileSize > data.size())
    return p.fail("file shorter than its header says (" + std::to_string(out.header.fileSize) +
                      " bytes)", kHeaderPos + 24);
  return p.parseBody();
}

// Reads a module from a library: the header comes as a separate 24-byte span and the module name
// from the caller, while time, banner, counts and file size are not read. The header's offsets are
// taken relative to `data`.
bool readModule(std::span<const uint8_t> data, std::span<const uint8_t> header24,
                const std::string& moduleName, const std::string& path, ObjectFile& out,
                std::string& error, bool keepRecords) {
  out = ObjectFile{};
  out.path = path;
  if (header24.size() < 24) {
    error = "Bad library file " + path + ": module header cut short";
    return false;
  }
  Parser p(data, path, out, error, keepRecords);
  if (!p.parseHeader24(header24)) return false;
  out.header.moduleName = moduleName;
  return p.parseBody();
}

bool readRecords(std::span<const uint8_t> data, const ObjectFile& object,
                 std::vector<Record>& records, std::string& error) {
  // Reads only the record stream of an object whose tables are already read, always keeping every
  // record in `records`.
  records.clear();
  // The parser only reads the object's tables; its flags go to a scratch copy.
  ObjectFile scratch;
  // The sections let section numbers be checked; the external table is only sized, because only
  // its count is checked.
  scratch.header = object.header;
  scratch.sections = object.sections;
  scratch.externs.resize(object.externs.size());
  Parser p(data, object.path, scratch, error, true, &records);
  // parseBody does not run here, so the stream offset is checked on its own.
  if (object.header.recordStream >= data.size()) return p.fail("record stream offset outside the file", object.header.recordStream);
  return p.stream();
}

// Reads the whole file in binary; an open failure reports the system's error text, a failed read a
// plain message.
bool readObjectFile(const std::string& path, ObjectFile& out, std::string& error) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    error = "Cannot open file " + path + ": " + std::strerror(errno);
    return false;
  }
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // bad() rather than fail(): reaching end of file sets failbit, which is expected.
  if (f.bad()) {
    error = "Cannot read file " + path;
    return false;
  }
  return readObject(data, path, out, error);
}

// ---------------------------------------------------------------- writer

ObjectWriter::ObjectWriter() { stream_.reserve(1 << 16); }

// Keeps the message for the caller and returns false so record methods can return it directly.
bool ObjectWriter::fail(std::string msg) {
  error_ = std::move(msg);
  return false;
}

void ObjectWriter::grow(size_t n) {
  // Whole pieces: the zero fill of a piece is about to be overwritten anyway.
  constexpr size_t kPiece = 1 << 14;
  // The buffer grows by at least 16 KiB: with 16384 bytes allocated, used_ at 16380 and n of 8, it
  // becomes max(32768, 16388) = 32768 bytes.
  stream_.resize(std::max(stream_.size() + kPiece, used_ + n));
}

// The length byte counts the text and its terminator, so text of at most 254 bytes keeps it within
// one byte; an inner 0 is refused because the reader's lenText refuses it too.
bool ObjectWriter::putName8(std::string_view s, const char* what) {
  if (s.size() > 254) return fail(std::string(what) + " too long for the object file (max 254): " + std::string(s));
  if (s.find('\0') != std::string_view::npos) return fail(std::string(what) + " holds a 0 byte");
  put8(uint8_t(s.size() + 1));
  putBytes(s.data(), s.size());
  put8(0);
  return true;
}

bool ObjectWriter::begin(uint32_t time, std::string_view banner) {
  // The time, the banner, its terminator and the 5-byte marker that finish puts after it must all
  // fit before the header.
  if (4 + banner.size() + 1 + 5 > kHeaderPos)
    return fail("banner too long for the object file");
  if (banner.find('\0') != std::string_view::npos) return fail("banner holds a 0 byte");
  time_ = time;
  banner_ = banner;
  // Starts a new object: earlier stream contents, the finished file and every counter are dropped.
  // It must be called before any record.
  stream_.clear();
  used_ = 0;
  file_.clear();
  ln_ = fs_ = bs_ = compiler_ = 0;
  return true;
}

bool ObjectWriter::listFile(std::string_view path) {
  if (path.size() > 254) return fail("List file path too long for the object file (max 254 characters): " + std::string(path));
  put8(kListFile);
  return putName8(path, "List file path");
}
void ObjectWriter::romSize(uint32_t size) { put8(kRomSize); put32(size); }
void ObjectWriter::section(uint8_t no) { put8(kSection); put8(no); }
void ObjectWriter::origin(uint32_t a) { put8(kOrigin); put32(a); }
void ObjectWriter::align(uint8_t n) { put8(kAlign); put8(n); }
void ObjectWriter::reserve(uint32_t s) { put8(kReserve); put32(s); }

// The count is one byte, hence the 255 limit; the reader checks relocation offsets against the
// most recent code record only.
bool ObjectWriter::code(std::span<const uint8_t> b) {
  if (b.size() > 255) return fail("more than 255 code bytes in one record");
  put8(kCode);
  put8(uint8_t(b.size()));
  putBytes(b.data(), b.size());
  return true;
}
bool ObjectWriter::attributes(std::span<const uint8_t> b) {
  if (b.size() > 255) return fail("more than 255 attribute bytes in one record");
  put8(kAttributes);
  put8(uint8_t(b.size()));
  putBytes(b.data(), b.size());
  return true;
}
// Kind, offset, section and low byte: the 7 bytes the reader expects after the id.
void ObjectWriter::sectionReloc(uint32_t kind, uint8_t off, uint8_t sec, uint8_t low) {
  put8(kSectionReloc); put32(kind); put8(off); put8(sec); put8(low);
}
void ObjectWriter::externReloc(uint32_t kind, uint8_t off, uint32_t ext) {
  put8(kExternReloc); put32(kind); put8(off); put32(ext);
}
void ObjectWriter::listAddress(uint32_t pos) { put8(kListAddress); put32(pos); }
void ObjectWriter::listByte(uint8_t off, uint32_t pos) { put8(kListByte); put8(off); put32(pos); }
void ObjectWriter::listLocation(uint8_t sec, uint32_t loc, uint32_t pos) {
  put8(kListLocation); put8(sec); put32(loc); put32(pos);
}
void ObjectWriter::listLowByte(uint8_t sec, uint32_t v, uint32_t pos) {
  put8(kListLowByte); put8(sec); put32(v); put32(pos);
}
void ObjectWriter::listWord(uint8_t sec, uint32_t v, uint32_t hi, uint32_t lo) {
  put8(kListWord); put8(sec); put32(v); put32(hi); put32(lo);
}
void ObjectWriter::endStatement() { put8(kEndStatement); }

bool ObjectWriter::debugSymbol(std::string_view name, uint32_t value, uint32_t line,
                               uint16_t type) {
  // The length byte counts everything after it.
  if (name.size() + 2 + 10 > 255) return fail("symbol name too long for the object file: " + std::string(name));
  // The length byte counts the name's own length byte and terminator (2) plus 10 bytes of value,
  // line and type; the name "x" gives 1 + 2 + 10 = 13, which caps names at 243 characters.
  put8(kDebugSymbol);
  put8(uint8_t(name.size() + 2 + 10));
  if (!putName8(name, "Symbol name")) return false;
  put32(value);
  put32(line);
  put16(type);
  return true;
}
bool ObjectWriter::debugSourceFile(std::string_view path) {
  if (path.size() > 254) return fail("Source path too long for the object file (max 254 characters): " + std::string(path));
  put8(kDebugSourceFile);
  return putName8(path, "Source path");
}
void ObjectWriter::debugLine(uint32_t line) { put8(kDebugLine); put32(line); }
// The 16-bit length lets a macro name reach 65535 bytes; no terminator is written.
bool ObjectWriter::debugMacroCall(uint32_t line, std::string_view name) {
  if (name.size() > 0xFFFF) return fail("macro name too long");
  put8(kDebugMacroCall);
  put32(line);
  put16(uint16_t(name.size()));
  putBytes(name.data(), name.size());
  return true;
}

bool ObjectWriter::compilerStruct(uint8_t id, const CompilerStruct& s) {
  if (id != kCompilerStructMember && id != kCompilerMemberEnd) return fail("not an sm/me record id");
  if (s.more.size() > 255) return fail("too many sm/me operands");
  std::vector<uint8_t> body;
  auto name8 = [&](const std::string& n) {
    body.push_back(uint8_t(n.size() + 1));
    body.insert(body.end(), n.begin(), n.end());
    body.push_back(0);
  };
  if (s.name.size() > 254 || s.op6.size() > 254) return fail("sm/me name too long");
  name8(s.name);
  for (int i = 0; i < 4; ++i) body.push_back(uint8_t(s.value >> (8 * i)));
  body.push_back(uint8_t(s.op3)); body.push_back(uint8_t(s.op3 >> 8));
  body.push_back(s.op4);
  body.push_back(uint8_t(s.op5)); body.push_back(uint8_t(s.op5 >> 8));
  if (s.op6.empty()) body.push_back(0); else name8(s.op6);
  body.push_back(uint8_t(s.more.size()));
  for (uint16_t v : s.more) { body.push_back(uint8_t(v)); body.push_back(uint8_t(v >> 8)); }
  // The whole body shares one length byte, so even fields within their own limits can make it too
  // long.
  if (body.size() > 255) return fail("sm/me record longer than 255 bytes");
  put8(id);
  put8(uint8_t(body.size()));
  putBytes(body.data(), body.size());
  ++compiler_;
  return true;
}
bool ObjectWriter::compilerTag(uint8_t id, std::string_view name, uint16_t value) {
  // Only struct, enum and union tag ids, 0x41 to 0x43, are accepted.
  if (id < kCompilerStructTag || id > kCompilerUnionTag) return fail("not a tag record id");
  if (name.size() > 254) return fail("tag name too long for the object file: " + std::string(name));
  put8(id);
  if (!putName8(name, "Tag name")) return false;
  put16(value);
  ++compiler_;
  return true;
}
void ObjectWriter::compilerScopeEnd() { put8(kCompilerScopeEnd); ++compiler_; }
// Accepts the line id or the function and block start/end ids. compiler_ counts every compiler
// record, while ln_, fs_ and bs_ count lines, function starts and block starts; finish writes all
// four into the header.
bool ObjectWriter::compilerValue(uint8_t id, uint16_t value) {
  if (id != kCompilerLine && (id < kCompilerFuncStart || id > kCompilerBlockEnd))
    return fail("not a value record id");
  put8(id);
  put16(value);
  ++compiler_;
  if (id == kCompilerLine) ++ln_;
  if (id == kCompilerFuncStart) ++fs_;
  if (id == kCompilerBlockStart) ++bs_;
  return true;
}
bool ObjectWriter::compilerFile(std::string_view name) {
  if (name.size() > 254) return fail("file name too long for the object file: " + std::string(name));
  put8(kCompilerFile);
  if (!putName8(name, "File name")) return false;
  ++compiler_;
  return true;
}
void ObjectWriter::pageSave() { put8(kPageSave); }
void ObjectWriter::pageCheck() { put8(kPageCheck); }

namespace {
void putAt32(std::vector<uint8_t>& f, size_t at, uint32_t v) { set32(&f[at], v); }
// Appends v low byte first.
void app32(std::vector<uint8_t>& f, uint32_t v) {
  for (int i = 0; i < 4; ++i) f.push_back(uint8_t(v >> (8 * i)));
}
// Writes a fixed field of kNameField bytes padded with zeros; the name must be shorter than the
// field so at least one 0 remains, as readNameField requires.
bool putName32(std::vector<uint8_t>& f, const std::string& s) {
  if (s.size() >= kNameField || s.find('\0') != std::string::npos) return false;
  size_t at = f.size();
  f.resize(at + kNameField, 0);
  std::memcpy(&f[at], s.data(), s.size());
  return true;
}
}  // namespace

// Adds the end record, builds the time, banner, marker and section table in front of the stream,
// then appends the external and public tables and a trailer, and last fills in the header. The
// result goes to file_, which save writes out; stream_ is left empty, so the next object needs
// begin().
bool ObjectWriter::finish(const std::vector<SectionRecord>& sections,
                          const std::vector<Symbol>& externs,
                          const std::vector<Symbol>& publics, std::string_view moduleName) {
  if (moduleName.size() >= kNameField) return fail("module name too long (max 31 characters)");
  if (sections.size() > 255) return fail("more than 255 sections");
  put8(kEnd);
  // The head and the section table go in front of the stream in its own buffer: a large
  // stream is moved within memory it already has rather than copied into a fresh buffer.
  std::vector<uint8_t> head;
  // The reservation assumes 70 bytes per section record; it only avoids regrowth.
  head.reserve(kSectionTablePos + 4 + 70 * sections.size());
  // Zero-filling up to kSectionTablePos supplies the banner's terminator, the unused header bytes
  // and the module name's padding, and makes the section table start exactly at kSectionTablePos.
  head.assign(kSectionTablePos, 0);
  putAt32(head, 0, time_);
  std::memcpy(&head[4], banner_.data(), banner_.size());
  size_t m = 4 + banner_.size() + 1;
  const uint8_t marker[5] = {0x1A, 0x01, 0x02, 0x03, 0x00};
  std::memcpy(&head[m], marker, 5);

  app32(head, uint32_t(sections.size()));
  for (const SectionRecord& s : sections) {
    if (!putName32(head, s.name)) return fail("section name too long (max 31 characters): " + s.name);
    app32(head, s.fileNo);
    app32(head, s.type);
    head.push_back(s.no);
    head.push_back(s.dirty);
    for (uint32_t v : {s.size, s.endOrg, s.offset, s.org, s.indirOffset, s.indirOrg, s.link})
      app32(head, v);
  }
  // The record stream begins right after the section table.
  uint32_t streamAt = uint32_t(head.size());
  // Cuts the buffer down to the bytes actually written, dropping the unused tail that grow added.
  stream_.resize(used_);
  // Reserves room for the head, the stream, both symbol tables with their counts, and the trailer,
  // so the appends below need no new allocation.
  stream_.reserve(head.size() + used_ + 8 + 52 * (externs.size() + publics.size()) + 5);
  stream_.insert(stream_.begin(), head.begin(), head.end());
  file_ = std::move(stream_);
  stream_ = {};
  used_ = 0;
  std::vector<uint8_t>& f = file_;
  auto table = [&](const std::vector<Symbol>& t) {
    app32(f, uint32_t(t.size()));
    for (const Symbol& s : t) {
      if (!putName32(f, s.name)) return fail("symbol name too long (max 31 characters): " + s.name);
      for (uint32_t v : {s.reserved, s.kind, s.classBits, s.section, s.value}) app32(f, v);
    }
    return true;
  };
  uint32_t externAt = uint32_t(f.size());
  if (!table(externs)) return false;
  uint32_t publicAt = uint32_t(f.size());
  if (!table(publics)) return false;
  // publicEnd points at the trailer: four zero bytes and 0x7F.
  uint32_t publicEnd = uint32_t(f.size());
  app32(f, 0);
  f.push_back(0x7F);

  // The header is written last because the table offsets and the file size are known only now. The
  // magic goes in low byte first; the module name needs no terminator here, since it is shorter
  // than the field and the field was zero-filled.
  uint8_t* h = &f[kHeaderPos];
  h[0] = uint8_t(kMagic);
  h[1] = uint8_t(kMagic >> 8);
  h[2] = 1;
  h[3] = 0;
  set32(h + 4, kSectionTablePos);
  set32(h + 8, streamAt);
  set32(h + 12, externAt);
  set32(h + 16, publicAt);
  set32(h + 20, publicEnd);
  set32(h + 24, uint32_t(f.size()));
  std::memcpy(h + 28, moduleName.data(), moduleName.size());
  set32(h + 60, ln_);
  set32(h + 64, fs_);
  set32(h + 68, bs_);
  set32(h + 72, compiler_);
  return true;
}

// Writes only a finished file; a failure message from writeFileAtomic is added to the error.
bool ObjectWriter::save(const std::string& path) {
  if (file_.empty()) return fail("object file not finished");
  std::string e;
  if (!writeFileAtomic(path, std::string_view(reinterpret_cast<const char*>(file_.data()), file_.size()), &e)) return fail("Cannot write file " + e);
  return true;
}

}  // namespace kor::obj
