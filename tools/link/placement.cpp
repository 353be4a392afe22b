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
  ListPatch lp;
  std::string why;
  if (!obj::readRecords(*en.data, o, records_, why)) fatal(why);
  size_t cur = 0;  // current member: CODE until a section switch says otherwise
  std::vector<uint8_t> code, attr;
  auto L = [&]() -> uint32_t& { return o.sections[cur].org; };
  auto B = [&]() { return o.sections[cur].offset; };
  auto startRun = [&]() {
    endRun();
    runActive_ = true;
    runStart_ = uint64_t(L()) + B();
    runLen_ = 0;
  };
  auto secBase = [&](uint8_t no) { return relocBase(o.sections[size_t(o.sectionIndex(no))]); };
  const bool plainTable = writtenFor56Core(o.banner);
  auto relocateKor4 = [&](uint32_t kind, uint8_t at, uint32_t base, uint8_t low, bool carry) {
    Kor4Reloc k;
    k.plainTableByte = plainTable;
    k.kind = kind;
    k.offset = at;
    k.base = base;
    k.lowByte = low;
    k.withCarry = carry;
    k.location = L();
    k.memberOffset = B();
    std::string msg;
    FieldStatus st = applyKor4Relocation(code, k, msg);
    if (st == FieldStatus::OutOfRange || st == FieldStatus::Unknown) error(msg);
  };
  auto globalValue = [&](const std::string& name) { return debugGlobalValue(ei, name); };
  if (!o.sections.empty()) startRun();

  bool stopped = false;
  for (const obj::Record& r : records_) {
    switch (r.id) {
      case obj::kListFile:
        openList(lp, r.text);
        break;
      case obj::kRomSize:
        if (maxAddress_ > r.value)
          error(fmt(" Max Address (%08llX) Exceeds Romsize (%08X)\n",
                    (unsigned long long)maxAddress_, r.value));
        break;
      case obj::kSection:
        hex_.flush();
        cur = size_t(o.sectionIndex(r.section));
        startRun();
        break;
      case obj::kOrigin:
        hex_.flush();
        L() = r.value;
        startRun();
        break;
      case obj::kAlign:
        hex_.flush();
        if (r.value == 0)
          fatal(fmt("Fatal Error occured : Alignment=0, Section %s, Address 0x%X\n",
                    o.sections[cur].name.c_str(), L()));
        {
          uint32_t before = L();
          L() = uint32_t((uint64_t(L()) + r.value - 1) / r.value * r.value);
          // Padding moves the code: the overlap check follows the real addresses.
          if (L() != before) startRun();
        }
        break;
      case obj::kReserve:
        hex_.flush();
        L() += r.value;
        runLen_ += r.value;
        break;
      case obj::kCode:
        code = r.bytes;
        attr.assign(code.size(), 0);
        break;
      case obj::kAttributes:
        if (r.bytes.size() != code.size()) {
          error(fmt(" Different size CODE and EXTENTION in %X", r.pos));
          stopped = true;
          break;
        }
        attr = r.bytes;
        break;
      case obj::kSectionReloc:
        if (target_.kor4Fields)
          relocateKor4(r.kind, r.byteOffset, secBase(r.section), r.lowByte, true);
        else
          applyRelocation(code, r.kind, r.byteOffset, secBase(r.section), r.lowByte, true);
        break;
      case obj::kExternReloc: {
        long g = en.externs[r.externIndex];
        if (g < 0) break;
        if (target_.kor4Fields)
          relocateKor4(r.kind, r.byteOffset, globals_[size_t(g)].value, 0, false);
        else
          applyRelocation(code, r.kind, r.byteOffset, globals_[size_t(g)].value, 0, false);
        break;
      }
      case obj::kListAddress:
      case obj::kListByte:
      case obj::kListLocation:
      case obj::kListLowByte:
      case obj::kListWord:
        patchRecord(lp, r, o, L() + B(), code);
        break;
      case obj::kEndStatement: {
        uint32_t at = L() + B();
        for (size_t i = 0; i < code.size(); ++i) hex_.add(at + uint32_t(i), code[i], attr[i]);
        sit_.code(code);
        L() += uint32_t(code.size());
        runLen_ += code.size();
        code.clear();
        attr.clear();
        break;
      }
      case obj::kDebugSourceFile:
      case obj::kDebugLine:
      case obj::kDebugMacroCall:
      case obj::kDebugSymbol:
        if (optSit_ && !sit_.record(r, L() + B(), B(), globalValue)) error("unkown KLO symbol type");
        break;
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
        if (optDebug_) coff_.record(r, L() + B());
        break;
      case obj::kPageSave:
        if (target_.kor4Fields) savedPage_ = uint8_t(((L() + B()) >> 8) & 0xFF);
        break;
      case obj::kPageCheck:
        if (target_.kor4Fields && uint8_t(((L() + B()) >> 8) & 0xFF) != savedPage_)
          error(fmt(" Crossed a PAGE boundry in address 0x%x at %s", L() + B(), en.path.c_str()));
        break;
      case obj::kEnd:
        break;
    }
    if (stopped) break;
  }
  if (!stopped && o.undefinedId) error(fmt(" Undefined Id %d at %08X", o.badId, o.badIdPos));
  hex_.flush();
  endRun();
  closeList(lp);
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
