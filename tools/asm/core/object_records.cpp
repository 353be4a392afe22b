// The object records of a statement (debug records, control records, code with its
// relocations and list positions) and the output services the instruction sets call.
#include <algorithm>

#include "tools/asm/core/context.h"

namespace kasm {

// ---- object records ----------------------------------------------------------------------

void Assembler::writeObjectRecords() {
  // Writes the records in a fixed order: debug records first when enabled, then the control
  // record, then what the statement's mode adds. The control record always comes before any code,
  // so a section switch or origin on the same statement takes effect before its bytes.
  auto& w = *obj_;
  const bool listed = stmtListed_;
  if (o_.debug) writeDebugRecords();
  switch (st_.mode) {
    case Mode::Location:
      // A location statement only lists its address, in the section the statement started in.
      if (listed) w.listLocation(static_cast<uint8_t>(stmtSection_), st_.address, addrPos_);
      writeControl();
      break;
    case Mode::Value:
      writeControl();
      // Only relocatable values get a list record. A one-byte value lists its low byte, two or
      // more bytes list a word at the first two positions, and an empty value lists nothing.
      if (st_.valueRel && listed) {
        if (st_.value.size() == 1)
          w.listLowByte(static_cast<uint8_t>(st_.valueSection), static_cast<uint32_t>(st_.valueRaw), valuePos_[0]);
        else if (st_.value.size() >= 2)
          w.listWord(static_cast<uint8_t>(st_.valueSection), static_cast<uint32_t>(st_.valueRaw), valuePos_[0],
                     valuePos_[1]);
      }
      break;
    case Mode::Code:
      writeControl();
      if (st_.block) writeBlockRecords(listed);
      else writeCodeRecords(listed);
      break;
    default:
      writeControl();
      break;
  }
  // The compiler record callback runs after all of the statement's own records.
  if (st_.compilerRecord) st_.compilerRecord();
  // Only the first byte of each raw record is examined here. Empty records, and records with any
  // other first byte, write nothing.
  for (const auto& r : st_.raw) {
    if (!r.empty() && r[0] == kor::obj::kPageSave) w.pageSave();
    else if (!r.empty() && r[0] == kor::obj::kPageCheck) w.pageCheck();
  }
}

// The source file and line of the statement, a macro call, and the symbol its label defined.
void Assembler::writeDebugRecords() {
  auto& w = *obj_;
  // The path comes from the innermost reader, so statements read from an include file are
  // attributed to that file.
  const std::string& path = readers_.back()->path;
  // The source-file record is written only when the file changes, so a run of statements from one
  // file shares a single record.
  if (path != lastDebugFile_) {
    if (!w.debugSourceFile(path)) fatal("Source file path too long for the object file: " + path);
    lastDebugFile_ = path;
  }
  // Line records are written only for instructions; macro calls get their own record instead.
  if (st_.instruction) w.debugLine(static_cast<uint32_t>(currentLine()));
  if (st_.macroCall && !w.debugMacroCall(static_cast<uint32_t>(currentLine()), st_.macroName))
    fatal("Macro name too long for the object file: " + st_.macroName);
  // A symbol record needs a label defined by this statement and still present in the table.
  if (!labelled_) return;
  Symbol* s = syms_.find(labelName_);
  if (!s) return;
  namespace obj = kor::obj;
  // A type of 0 means no symbol record; other symbol bases, such as variables, externs and
  // sections, keep it.
  int type = 0;
  switch (s->base()) {
    case kDsLabel: case kLabel: case kEquRel:
      type = (s->kind & kPublic) ? obj::kDebugPublicLabel : obj::kDebugLabel;
      break;
    case kEquAbs: type = obj::kDebugConstant; break;
    case kRegSym: type = obj::kDebugRegister; break;
    case kBitSym: type = obj::kDebugBit; break;
    default: break;
  }
  // RAM-class symbols are shifted into the RAM variant of their debug type.
  if (type && (s->cls & kClsRam)) type += obj::kDebugRam;
  if (type) w.debugSymbol(s->name, static_cast<uint32_t>(s->value), static_cast<uint32_t>(currentLine()),
                          static_cast<uint16_t>(type));
}

// The statement's control record: a section switch, an origin, an alignment or a reserve.
void Assembler::writeControl() {
  auto& w = *obj_;
  // Any other control value writes nothing. Section and align narrow the value to 8 bits, while
  // origin and reserve pass it whole.
  switch (st_.control) {
    case kor::obj::kSection: w.section(static_cast<uint8_t>(st_.controlValue)); break;
    case kor::obj::kOrigin: w.origin(st_.controlValue); break;
    case kor::obj::kAlign: w.align(static_cast<uint8_t>(st_.controlValue)); break;
    case kor::obj::kReserve: w.reserve(st_.controlValue); break;
    default: break;
  }
}

// A block's fill, in records of at most 254 bytes.
void Assembler::writeBlockRecords(bool listed) {
  auto& w = *obj_;
  // The block's address is listed once, before its first piece.
  if (listed) w.listLocation(static_cast<uint8_t>(stmtSection_), st_.address, addrPos_);
  uint32_t left = st_.blockSize;
  size_t k = 0;
  std::vector<uint8_t> piece, zeros;
  while (left > 0) {
    // For example, a 600-byte block is written as pieces of 254, 254 and 92 bytes.
    uint32_t n = left > 254 ? 254 : left;
    piece.resize(n);
    // k keeps counting across pieces, so the fill pattern carries on where the previous piece
    // stopped instead of restarting.
    for (uint32_t i = 0; i < n; ++i) piece[i] = st_.fill[(k++) % st_.fill.size()];
    // Every fill byte gets a zero attribute.
    zeros.assign(n, 0);
    w.code(piece);
    w.attributes(zeros);
    w.endStatement();
    left -= n;
  }
}

// The statement's bytes in records of whole elements, each with its relocations and, when
// listed, the list positions of the bytes the linker patches.
void Assembler::writeCodeRecords(bool listed) {
  auto& w = *obj_;
  size_t n = st_.code.size();
  // An empty statement writes nothing, not even its list address.
  if (n == 0) return;
  auto byOffset = [](const RelocEntry& a, const RelocEntry& b) { return a.offset < b.offset; };
  // Almost every statement has at most one entry: skip the sort's buffer then.
  if (!std::is_sorted(st_.relocs.begin(), st_.relocs.end(), byOffset))
    std::stable_sort(st_.relocs.begin(), st_.relocs.end(), byOffset);
  // This is the largest multiple of the element size that does not exceed 255, so an element never
  // straddles two records. For example, size 1 gives 255, 2 gives 254 and 4 gives 252; a size of
  // zero or less counts as 1.
  size_t maxPiece = 255 - 255 % static_cast<size_t>(st_.elemSize > 0 ? st_.elemSize : 1);
  for (size_t start = 0; start < n; start += maxPiece) {
    size_t len = std::min(maxPiece, n - start);
    w.code(std::span<const uint8_t>(st_.code.data() + start, len));
    w.attributes(std::span<const uint8_t>(st_.attr.data() + start, len));
    for (const RelocEntry& r : st_.relocs) {
      // Each piece carries only the relocations whose offset falls inside it. The offset becomes
      // piece-relative, and because a piece holds at most 255 bytes it fits in a byte.
      if (r.offset < static_cast<int>(start) || r.offset >= static_cast<int>(start + len)) continue;
      uint8_t off = static_cast<uint8_t>(r.offset - static_cast<int>(start));
      if (r.external)
        w.externReloc(r.kind, off, static_cast<uint32_t>(r.target));
      else
        w.sectionReloc(r.kind, off, static_cast<uint8_t>(r.target), r.low);
    }
    if (listed) {
      // The statement's address is listed with the first piece only.
      if (start == 0) w.listAddress(addrPos_);
      for (const RelocEntry& r : st_.relocs) {
        if (r.offset < static_cast<int>(start) || r.offset >= static_cast<int>(start + len)) continue;
        // Every byte of a relocated field is listed, and a width of 0 counts as one byte.
        unsigned width = kor::obj::relocFieldWidth(r.kind);
        if (width == 0) width = 1;
        for (unsigned b = 0; b < width; ++b) {
          size_t at = static_cast<size_t>(r.offset) + b;
          // Bytes past the end of this piece, or without a list position, are skipped. A field
          // that crosses into the next piece therefore lists only the bytes that lie in this one.
          if (at < bytePos_.size() && at < start + len)
            w.listByte(static_cast<uint8_t>(at - start), bytePos_[at]);
        }
      }
    }
    w.endStatement();
  }
}

// ---- services: output --------------------------------------------------------------------

void Assembler::emit(uint8_t code, uint8_t attribute) {
  // Pass 1 discards the bytes; only pass 2 builds the statement's code and attributes.
  if (pass_ != 2) return;
  st_.code.push_back(code);
  st_.attr.push_back(attribute);
}

void Assembler::relocate(uint8_t kind, int byteOffset, const Operand& op) {
  // Absolute operands need no relocation, and pass 1 records none.
  if (pass_ != 2 || op.reloc == kAbsolute) return;
  RelocEntry r{};
  r.kind = kind;
  r.offset = byteOffset;
  r.external = op.reloc == kExternal;
  r.target = op.section;
  // When the operand's high byte was taken, a low-byte relocation becomes a high-byte one. It
  // keeps the low byte the linker needs in r.low.
  if (kind == kor::obj::kRelLow && op.highTaken) {
    r.kind = kor::obj::kRelHigh;
    r.low = op.lowBeforeHigh;
  }
  st_.relocs.push_back(r);
}

void Assembler::rawRecord(std::span<const uint8_t> bytes) {
  if (pass_ != 2) return;
  // The bytes are copied, and writeObjectRecords later inspects only their first byte.
  st_.raw.emplace_back(bytes.begin(), bytes.end());
}

Outputs assembleSource(const Target& target, const Options& options, SourceFiles& files,
                       const std::string& sourcePath, int64_t time, const ListSink& listSink) {
  Assembler a(target, options, files, sourcePath, time);
  // The sink is attached only when the function object is non-empty.
  if (listSink) a.setListSink(&listSink);
  return a.run();
}

}  // namespace kasm
