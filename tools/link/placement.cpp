// Placement of the section groups, then the replay of every object's records: code
// relocated and placed, overlaps checked, and each record handed to the outputs.
#include "tools/link/linker_internal.h"

namespace kor::link {

bool applyRelocation(std::span<uint8_t> c, uint32_t kind, unsigned off, uint32_t base,
                     uint8_t lowByte, bool withCarry) {
  unsigned w = obj::relocFieldWidth(kind);
  if (w == 0) return off < c.size();
  if (size_t(off) + w > c.size()) return false;
  uint8_t* p = c.data() + off;
  switch (kind) {
    case obj::kRelLow:
      p[0] = uint8_t(p[0] + base);
      break;
    case obj::kRelHigh: {
      unsigned carry = withCarry ? ((unsigned(lowByte) + (base & 0xFF)) >> 8) : 0;
      p[0] = uint8_t(p[0] + ((base >> 8) & 0xFF) + carry);
      break;
    }
    case obj::kRelWordHL:
    case obj::kRelCall: {
      uint16_t v = uint16_t((p[0] << 8 | p[1]) + base);
      p[0] = uint8_t(v >> 8);
      p[1] = uint8_t(v);
      break;
    }
    case obj::kRelWordLH: {
      uint16_t v = uint16_t((p[1] << 8 | p[0]) + base);
      p[0] = uint8_t(v);
      p[1] = uint8_t(v >> 8);
      break;
    }
    case obj::kRelLong: {
      uint32_t v = (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]) + base;
      p[0] = uint8_t(v >> 24);
      p[1] = uint8_t(v >> 16);
      p[2] = uint8_t(v >> 8);
      p[3] = uint8_t(v);
      break;
    }
    default:
      // Fields of the 4-bit cores belong to their own linker; left unchanged here.
      break;
  }
  return true;
}

}  // namespace kor::link

namespace kor::link::internal {

void Linker::place() {
  uint64_t R = 0, I = 0;
  for (SectionGroup& g : groups_) {
    for (const Member& m : g.members) {
      obj::SectionRecord& s = entries_[m.entry].obj.sections[m.section];
      if (g.type == obj::kSecIndirect || g.type == obj::kSecIndirectAt) {
        if (g.type == obj::kSecIndirectAt && s.type == obj::kSecIndirectAt)
          I = s.indirOffset;
        else
          s.indirOffset = uint32_t(I);
        s.type = obj::kSecIndirect;
        s.offset = uint32_t(R);
        R += s.endOrg;
        I += s.endOrg;
      } else if (s.type == obj::kSecReloc) {
        s.offset = uint32_t(R);
        R += s.endOrg;
      } else if (s.type == obj::kSecDirect) {
        R = uint64_t(s.offset) + s.endOrg;
      }
    }
  }
  maxAddress_ = R;
  for (GlobalSymbol& g : globals_) {
    if (obj::isRelocatableKind(g.kind)) {
      const Entry& e = entries_[g.entry];
      int si = e.obj.sectionIndex(g.section);
      if (si >= 0) g.value += relocBase(e.obj.sections[size_t(si)]);
    }
  }
}

// ---- overlap check

void Linker::endRun() {
  if (!runActive_) return;
  runActive_ = false;
  if (optOverlay_ || runLen_ == 0) return;
  uint64_t s = runStart_, e = runStart_ + runLen_;
  auto it = free_.upper_bound(s);
  bool inside = false;
  if (it != free_.begin()) {
    --it;
    inside = it->first <= s && e <= it->second;
  }
  if (!inside) {
    error(fmt("Section overlaid [0x%llx, 0x%llx].\n", (unsigned long long)s, (unsigned long long)e));
    return;
  }
  uint64_t fs = it->first, fe = it->second;
  free_.erase(it);
  if (fs < s) free_[fs] = s;
  if (e < fe) free_[e] = fe;
}

// ---- replay: each statement placed and relocated; its records go on to the list
// patching, the hex image and the symbol tables

void Linker::replay(size_t ei) {
  Entry& en = entries_[ei];
  obj::ObjectFile& o = en.obj;
  std::string why;
  if (!obj::readRecords(*en.data, o, records_, why)) fatal(why);
  Replay rp(ei, en, o);
  rp.plainTable = writtenFor56Core(o.banner);
  if (!o.sections.empty()) startRun(rp);

  bool stopped = false;
  for (const obj::Record& r : records_) {
    switch (r.id) {
      case obj::kListFile:
        openList(rp.lp, r.text);
        break;
      case obj::kRomSize:
        if (maxAddress_ > r.value)
          error(fmt(" Max Address (%08llX) Exceeds Romsize (%08X)\n",
                    (unsigned long long)maxAddress_, r.value));
        break;
      case obj::kSection: case obj::kOrigin: case obj::kAlign: case obj::kReserve:
        placeRecord(rp, r);
        break;
      case obj::kCode:
        rp.code = r.bytes;
        rp.attr.assign(rp.code.size(), 0);
        break;
      case obj::kAttributes:
        if (r.bytes.size() != rp.code.size()) {
          error(fmt(" Different size CODE and EXTENTION in %X", r.pos));
          stopped = true;
          break;
        }
        rp.attr = r.bytes;
        break;
      case obj::kSectionReloc: case obj::kExternReloc:
        relocateRecord(rp, r);
        break;
      case obj::kListAddress:
      case obj::kListByte:
      case obj::kListLocation:
      case obj::kListLowByte:
      case obj::kListWord:
        patchRecord(rp.lp, r, o, rp.L() + rp.B(), rp.code);
        break;
      case obj::kEndStatement:
        endStatement(rp);
        break;
      default:
        debugRecord(rp, r);
        break;
    }
    if (stopped) break;
  }
  if (!stopped && o.undefinedId) error(fmt(" Undefined Id %d at %08X", o.badId, o.badIdPos));
  hex_.flush();
  endRun();
  closeList(rp.lp);
}

// A run of code starts at the current address: the one before it is checked for overlaps.
void Linker::startRun(Replay& rp) {
  endRun();
  runActive_ = true;
  runStart_ = uint64_t(rp.L()) + rp.B();
  runLen_ = 0;
}

// A section switch, an origin, an alignment or reserved space.
void Linker::placeRecord(Replay& rp, const obj::Record& r) {
  hex_.flush();
  switch (r.id) {
    case obj::kSection:
      rp.cur = size_t(rp.o.sectionIndex(r.section));
      startRun(rp);
      break;
    case obj::kOrigin:
      rp.L() = r.value;
      startRun(rp);
      break;
    case obj::kAlign: {
      if (r.value == 0)
        fatal(fmt("Fatal Error occured : Alignment=0, Section %s, Address 0x%X\n",
                  rp.o.sections[rp.cur].name.c_str(), rp.L()));
      uint32_t before = rp.L();
      rp.L() = uint32_t((uint64_t(rp.L()) + r.value - 1) / r.value * r.value);
      // Padding moves the code: the overlap check follows the real addresses.
      if (rp.L() != before) startRun(rp);
      break;
    }
    default:  // kReserve
      rp.L() += r.value;
      runLen_ += r.value;
      break;
  }
}

// A relocation of the statement's bytes by a section's base or an external's value.
void Linker::relocateRecord(Replay& rp, const obj::Record& r) {
  uint32_t base = 0;
  uint8_t low = 0;
  bool carry = false;
  if (r.id == obj::kSectionReloc) {
    base = relocBase(rp.o.sections[size_t(rp.o.sectionIndex(r.section))]);
    low = r.lowByte;
    carry = true;
  } else {
    long g = rp.en.externs[r.externIndex];
    if (g < 0) return;
    base = globals_[size_t(g)].value;
  }
  if (!target_.kor4Fields) {
    applyRelocation(rp.code, r.kind, r.byteOffset, base, low, carry);
    return;
  }
  Kor4Reloc k;
  k.plainTableByte = rp.plainTable;
  k.kind = r.kind;
  k.offset = r.byteOffset;
  k.base = base;
  k.lowByte = low;
  k.withCarry = carry;
  k.location = rp.L();
  k.memberOffset = rp.B();
  std::string msg;
  FieldStatus st = applyKor4Relocation(rp.code, k, msg);
  if (st == FieldStatus::OutOfRange || st == FieldStatus::Unknown) error(msg);
}

// The statement's bytes go to the image and the symbol file; the location moves past them.
void Linker::endStatement(Replay& rp) {
  uint32_t at = rp.L() + rp.B();
  for (size_t i = 0; i < rp.code.size(); ++i) hex_.add(at + uint32_t(i), rp.code[i], rp.attr[i]);
  sit_.code(rp.code);
  rp.L() += uint32_t(rp.code.size());
  runLen_ += rp.code.size();
  rp.code.clear();
  rp.attr.clear();
}

// Debugging records, the compiler's records and the KOR4 page check.
void Linker::debugRecord(Replay& rp, const obj::Record& r) {
  switch (r.id) {
    case obj::kDebugSourceFile:
    case obj::kDebugLine:
    case obj::kDebugMacroCall:
    case obj::kDebugSymbol: {
      auto globalValue = [&](const std::string& name) { return debugGlobalValue(rp.ei, name); };
      if (optSit_ && !sit_.record(r, rp.L() + rp.B(), rp.B(), globalValue)) error("unkown KLO symbol type");
      break;
    }
    case obj::kCompilerLine:
    case obj::kCompilerFuncStart:
    case obj::kCompilerFuncEnd:
    case obj::kCompilerBlockStart:
    case obj::kCompilerBlockEnd:
    case obj::kCompilerScopeEnd:
    case obj::kCompilerFile:
    case obj::kCompilerStructTag:
    case obj::kCompilerEnumTag:
    case obj::kCompilerUnionTag:
    case obj::kCompilerStructMember:
    case obj::kCompilerMemberEnd:
      if (optDebug_) coff_.record(r, rp.L() + rp.B());
      break;
    case obj::kPageSave:
      if (target_.kor4Fields) savedPage_ = uint8_t(((rp.L() + rp.B()) >> 8) & 0xFF);
      break;
    case obj::kPageCheck:
      if (target_.kor4Fields && uint8_t(((rp.L() + rp.B()) >> 8) & 0xFF) != savedPage_)
        error(fmt(" Crossed a PAGE boundry in address 0x%x at %s", rp.L() + rp.B(), rp.en.path.c_str()));
      break;
    default:  // kEnd
      break;
  }
}

// Final value of a public named by a debugging record. A library module
// whose publics were not all entered still knows its own: they are taken
// from its public table rather than ending the link.
uint32_t Linker::debugGlobalValue(size_t ei, const std::string& name) {
  long g = findGlobal(name);
  if (g >= 0) return globals_[size_t(g)].value;
  const Entry& e = entries_[ei];
  if (e.isModule) {
    for (const obj::Symbol& s : e.obj.publics) {
      if (s.name != name) continue;
      uint32_t kind = s.kind & ~obj::kPublicBit;
      uint32_t v = s.value;
      int si = e.obj.sectionIndex(s.section);
      if (obj::isRelocatableKind(kind) && si >= 0)
        v += relocBase(e.obj.sections[size_t(si)]);
      return v;
    }
  }
  fatal(fmt("Symbol %s not found", name.c_str()));
}

void Linker::replayAll() {
  free_.clear();
  free_[0] = 0x100000000ull;
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (!entries_[i].isModule) print(fmt(" Relocating Assembler Output : %s\n", entries_[i].path.c_str()));
    replay(i);
  }
}

}  // namespace kor::link::internal
