/*
 * Maps each assembler kind to its target, family and program name, and answers what a word means
 * to that assembler (mnemonic, directive, core register or condition) through the target's
 * instruction set and the shared directive names. MnemonicForms walks the KOR8 or KOR4 instruction
 * tables to give one row per operand form, with its length, cycles and opcode, and MnemonicHover
 * lays those rows out as a markdown table. DirectiveDescription looks a directive's one-line text
 * up in a fixed table.
 */
#include "ide/lang/isa_info.h"

#include <algorithm>
#include <cstdio>

#include "ide/lang/source_scan.h"
#include "tools/asm/core/directive_names.h"
#include "tools/asm/kor4/table.h"
#include "tools/asm/kor4/targets.h"
#include "tools/asm/kor8/kasm88_target.h"
#include "tools/asm/kor8/table.h"
#include "tools/asm/kor8r/kasm86_target.h"
#include "tools/asm/kor8r/table.h"

namespace korls {

// Kasm88 breaks to the return after the switch, so a value outside the enumerators also gets the
// kasm88 target.
const kasm::Target& TargetOf(AsmKind k) {
  switch (k) {
    case AsmKind::Kasm86: return kasm::kasm86Target();
    case AsmKind::Kasm57: return kasm::kasm57Target();
    case AsmKind::Kasm56: return kasm::kasm56Target();
    case AsmKind::Kasm88: break;
  }
  return kasm::kasm88Target();
}

// Only Kasm57 and Kasm56 are KOR4; every other kind is named KOR8.
const char* FamilyOf(AsmKind k) { return k == AsmKind::Kasm57 || k == AsmKind::Kasm56 ? "KOR4" : "KOR8"; }

const char* ProgramOf(AsmKind k) {
  switch (k) {
    case AsmKind::Kasm86: return "kasm86";
    case AsmKind::Kasm57: return "kasm57";
    case AsmKind::Kasm56: return "kasm56";
    case AsmKind::Kasm88: break;
  }
  return "kasm88";
}

bool AsmKindFromProgram(std::string_view name, AsmKind& out) {
  // After Lower, only the part after the last slash or backslash is kept and a trailing ".exe"
  // dropped, so "tools/kasm86.exe" matches kasm86; out is left as it was when no program matches.
  std::string n = Lower(name);
  if (auto slash = n.find_last_of("/\\"); slash != std::string::npos) n.erase(0, slash + 1);
  if (n.size() > 4 && n.compare(n.size() - 4, 4, ".exe") == 0) n.resize(n.size() - 4);
  for (AsmKind k : {AsmKind::Kasm88, AsmKind::Kasm86, AsmKind::Kasm57, AsmKind::Kasm56})
    if (n == ProgramOf(k)) {
      out = k;
      return true;
    }
  return false;
}

// A negative index from findMnemonic means the name is not a mnemonic of this target.
bool IsMnemonic(AsmKind k, std::string_view name) { return TargetOf(k).isa->findMnemonic(name) >= 0; }
bool IsReservedWord(AsmKind k, std::string_view name) { return IsMnemonic(k, name) || IsDirective(k, name); }

// The target's own table decides first; a name the target lists as missing is refused even when
// the shared names hold it; otherwise any shared directive name counts, compared without case.
bool IsDirective(AsmKind k, std::string_view name) {
  const kasm::Target& t = TargetOf(k);
  if (t.isa->findDirective(name) >= 0) return true;
  for (std::string_view m : t.missingDirectives)
    if (EqualNoCase(m, name)) return false;
  // Built once on first use and shared by every kind.
  static const std::vector<std::string> all = kasm::DirectiveNames();
  for (const std::string& d : all)
    if (EqualNoCase(d, name)) return true;
  return false;
}

bool IsRegisterName(AsmKind k, std::string_view name) { return TargetOf(k).isa->registerName(name).has_value(); }

bool IsConditionName(AsmKind k, std::string_view name) {
  // Condition names exist only for the KOR8 kinds; kasm57 and kasm56 always answer false.
  return (k == AsmKind::Kasm88 || k == AsmKind::Kasm86) && kor8::findCondition(name) >= 0;
}

std::vector<std::string> Mnemonics(AsmKind k) { return TargetOf(k).isa->mnemonicNames(); }

// Only shared directive names that pass IsDirective are listed, so one found only in a target's
// own table is left out; savepage and checkpage are added by hand for kasm57.
std::vector<std::string> Directives(AsmKind k) {
  std::vector<std::string> r;
  for (const std::string& d : kasm::DirectiveNames())
    if (IsDirective(k, d)) r.push_back(d);
  if (k == AsmKind::Kasm57)
    for (const char* d : {"savepage", "checkpage"}) r.emplace_back(d);
  return r;
}

std::vector<std::string> RegisterNames(AsmKind k) {
  std::vector<std::string> r;
  if (k == AsmKind::Kasm88 || k == AsmKind::Kasm86) {
    // r0 to r15, then the even pairs rr0 to rr14: 24 names in all.
    for (int i = 0; i < 16; ++i) r.push_back(std::string(1, 'r').append(std::to_string(i)));
    for (int i = 0; i < 16; i += 2) r.push_back(std::string(2, 'r').append(std::to_string(i)));
  } else {
    // Each candidate is kept only when kor4::findRegister accepts it.
    for (const char* n : {"A", "E", "L", "H", "X", "W", "Z", "Y", "EA", "HL", "WX", "YZ", "WL", "SB", "SP", "C"})
      if (kor4::findRegister(n)) r.emplace_back(n);
  }
  return r;
}

namespace {

// The text of a KOR8 operand class in a form's syntax: empty for no operand, "?" for a value
// outside the enumerators.
const char* Kor8Operand(kor8::Opd o) {
  using kor8::Opd;
  switch (o) {
    case Opd::None: return "";
    case Opd::r: return "r";
    case Opd::rr: return "rr";
    case Opd::R: return "R";
    case Opd::RR: return "RR";
    case Opd::Ir: return "@r";
    case Opd::Irr: return "@rr";
    case Opd::IR: return "@R";
    case Opd::IRR: return "@RR";
    case Opd::IM: return "#IM";
    case Opd::rb: return "r.b";
    case Opd::Rb: return "R.b";
    case Opd::DA: return "DA";
    case Opd::RA: return "RA";
    case Opd::cc: return "cc";
    case Opd::Xr: return "X[r]";
    case Opd::Xrr: return "X[rr]";
    case Opd::XLrr: return "XL[rr]";
  }
  return "?";
}

const char* Kor4Operand(kor4::Cls c) {
  using kor4::Cls;
  switch (c) {
    case Cls::None: return "";
    case Cls::A: return "A";
    case Cls::EA: return "EA";
    case Cls::SB: return "SB";
    case Cls::C: return "C";
    case Cls::r: return "r";
    case Cls::rp: return "r'";
    case Cls::rr: return "rr";
    case Cls::rrp: return "rr'";
    case Cls::IHL: return "@HL";
    case Cls::IWX: return "@WX";
    case Cls::IEA: return "@EA";
    case Cls::Irr: return "@rr";
    case Cls::Imm4: return "#n4";
    case Cls::Imm8: return "#n8";
    case Cls::n: return "n";
    case Cls::DA: return "DA";
    case Cls::ADR: return "ADR";
    case Cls::rel: return "rel";
    case Cls::DAb: return "DA.b";
    case Cls::FBb: return "FB.b";
    case Cls::FCr: return "FC.@r'";
    case Cls::IrDAb: return "@r'+DA.b";
  }
  return "?";
}

// Two upper-case digits per byte, spaced: the bytes 0x31 and 0xC0 give "31 C0".
std::string Hex(const uint8_t* b, int n) {
  std::string s;
  char t[4];
  for (int i = 0; i < n; ++i) {
    std::snprintf(t, sizeof t, "%02X", b[i]);
    if (i) s += ' ';
    s += t;
  }
  return s;
}

}  // namespace

std::vector<FormText> MnemonicForms(AsmKind k, std::string_view name) {
  std::vector<FormText> r;
  if (k == AsmKind::Kasm88 || k == AsmKind::Kasm86) {
    // kasm86 takes the reduced KOR8 set, kasm88 the full one.
    const kor8::InstructionSet& set = k == AsmKind::Kasm86 ? kor8r::reducedSet() : kor8::kor8Set();
    const kor8::Mnemonic* m = kor8::findMnemonic(set, name);
    if (!m) return r;
    for (int i = 0; i < m->formCount; ++i) {
      const kor8::Form& f = m->forms[i];
      FormText t;
      t.syntax = m->name;
      // The name, a space, then the operands joined by ", ": a form with operands r and IM reads
      // "<name> r, #IM"; one with none is just the name.
      for (int o = 0; o < f.operandCount(); ++o) t.syntax.append(o ? ", " : " ").append(Kor8Operand(f.opd[o]));
      // Bytes come from the form's kind, cycles from the mnemonic and form together.
      t.bytes = kor8::kindLength(f.kind);
      t.cycles = kor8::cyclesOf(*m, f);
      // Kinds that carry an operand in the opcode's high nibble show only its low one,
      // the high one named by what goes there: a working register, or the condition
      // code of `jr` and `jp` (the operand the nibble comes from is the first, the
      // second for kind 12).
      t.opcode = Hex(&f.opcode, 1);
      // Only the first hex digit is replaced: opcode 0x3C in such a kind shows "rC", or "cC" when
      // the nibble's operand is a condition code.
      if (kor8::kindHasRegNibble(f.kind)) t.opcode[0] = f.opd[f.kind == 12 ? 1 : 0] == kor8::Opd::cc ? 'c' : 'r';
      r.push_back(std::move(t));
    }
    return r;
  }
  // Kinds left here are the KOR4 ones: kasm56 reads the K56 columns of the tables, any other the
  // K57 ones.
  const kor4::Core core = k == AsmKind::Kasm56 ? kor4::Core::K56 : kor4::Core::K57;
  const kor4::Mnemonic* m = kor4::findMnemonic(name);
  if (!m) return r;
  const kor4::Form* forms[64];
  // The count returned, not the array size, bounds the loop that follows.
  const int n = kor4::formOrder(*m, core, forms, 64);
  for (int i = 0; i < n; ++i) {
    const kor4::Form& f = *forms[i];
    FormText t;
    t.syntax = Lower(name);
    for (int o = 0; o < f.operandCount(); ++o) t.syntax.append(o ? ", " : " ").append(Kor4Operand(f.opd[o]));
    // Kind and opcode bytes are stored per core, indexed by the core chosen above.
    const int kind = f.kind[static_cast<int>(core)];
    t.bytes = kor4::kindLength(kind);
    // Unlike KOR8, cycles depend on the mnemonic and the length only, not on the form's operands.
    t.cycles = kor4::cyclesOf(*m, t.bytes);
    // At most two opcode bytes are shown: two when the form is two bytes or longer, one otherwise.
    t.opcode = Hex(f.op[static_cast<int>(core)], t.bytes >= 2 ? 2 : 1);
    r.push_back(std::move(t));
  }
  return r;
}

std::string MnemonicHover(AsmKind k, std::string_view name) {
  const std::vector<FormText> forms = MnemonicForms(k, name);
  // An unknown name, or one with no forms for this kind, gives an empty text rather than a table
  // with only its header.
  if (forms.empty()) return {};
  std::string s =
      "**" + Lower(name) + "** (" + ProgramOf(k) + ")\n\n| form | bytes | cycles | opcode |\n|---|---|---|---|\n";
  // One row per form, in the order MnemonicForms gave them.
  for (const FormText& f : forms)
    s += "| `" + f.syntax + "` | " + std::to_string(f.bytes) + " | " + std::to_string(f.cycles) + " | " + f.opcode +
         " |\n";
  return s;
}

namespace {

struct DirectiveText {
  const char* name;
  const char* text;
};

// Matched without case by DirectiveDescription, the first entry winning; a name listed here is not
// thereby a directive of any kind, which IsDirective alone decides.
const DirectiveText kDirectiveTexts[] = {
    {"db", "Defines bytes: db value, ..."},
    {"byte", "Defines bytes (same as db)."},
    {"dw", "Defines 16-bit words: dw value, ..."},
    {"word", "Defines 16-bit words (same as dw)."},
    {"addr", "Defines 16-bit addresses (same as dw)."},
    {"address", "Defines 16-bit addresses (same as dw)."},
    {"dl", "Defines 32-bit values: dl value, ..."},
    {"long", "Defines 32-bit values (same as dl)."},
    {"float", "Defines 4-byte floating-point values."},
    {"double", "Defines 8-byte floating-point values."},
    {"ascii", "Defines the bytes of a string: ascii \"text\""},
    {"asciz", "Defines the bytes of a string followed by a zero byte."},
    {"sdb", "Defines string data bytes."},
    {"blkb", "Reserves a block of bytes filled with a value: blkb count, value"},
    {"block", "Reserves a block of bytes filled with a value (same as blkb)."},
    {"blkw", "Reserves a block of words filled with a value: blkw count, value"},
    {"ds", "Reserves bytes without filling them: ds count"},
    {"defs", "Reserves bytes without filling them (same as ds)."},
    {"align", "Moves the location counter to the next multiple of a value."},
    {"org", "Sets the location counter: org address"},
    {"origin", "Sets the location counter (same as org)."},
    {"vector", "Places an address in the vector table: vector offset, label"},
    {"equ", "Gives the label a constant value: name equ expression"},
    {"equal", "Gives the label a constant value (same as equ)."},
    {"equate", "Gives the label a constant value (same as equ)."},
    {"ram_equ", "Gives the label a RAM address: name ram_equ address"},
    {"ram_range", "Sets the RAM range that ram_ds allocates from: ram_range first, last"},
    {"ram_org", "Sets the RAM location counter: ram_org address"},
    {"ram_ds", "Allocates RAM bytes for the label: name ram_ds count"},
    {"reg", "Names a register address, with its access: name reg address [, rw|r|w]"},
    {"register", "Names a register address (same as reg)."},
    {"bit", "Names a bit of a register: name bit address.bit [, rw|r|w]"},
    {"defvar", "Declares assembly-time variables: defvar name, ..."},
    {"setvar", "Sets an assembly-time variable: name setvar expression"},
    {"extern", "Declares symbols defined in another module: extern name, ..."},
    {"external", "Declares symbols defined in another module (same as extern)."},
    {"global", "Makes symbols of this module visible to others: global name, ..."},
    {"public", "Makes symbols visible to other modules (same as global)."},
    {"section", "Defines a section: name section [options]"},
    {"sec", "Defines a section (same as section)."},
    {"romsize", "Sets the size of program memory: romsize size"},
    {"radix", "Sets the default radix of numbers: radix 2|8|10|16"},
    {"if", "Assembles what follows when the expression is not zero."},
    {"ifdef", "Assembles what follows when the symbol is defined."},
    {"ifndef", "Assembles what follows when the symbol is not defined."},
    {"else", "Assembles what follows when the condition was false."},
    {"endif", "Ends a conditional block."},
    {"macro", "Starts a macro definition: name macro param, ..."},
    {"mac", "Starts a macro definition (same as macro)."},
    {"endm", "Ends a macro definition."},
    {"macend", "Ends a macro definition (same as endm)."},
    {"include", "Assembles another file here: include \"file\""},
    {"end", "Ends the source file."},
    {"lib", "Starts a library module."},
    {"endlib", "Ends a library module."},
    {"list", "Controls what goes into the list file."},
    {"eject", "Starts a new page in the list file."},
    {"title", "Sets the title of the list file's pages."},
    {"savepage", "Records the current program page (kasm57)."},
    {"checkpage", "Checks that the program page is the one saved (kasm57)."},
};

}  // namespace

const char* DirectiveDescription(std::string_view name) {
  // A linear search; nullptr when the name is not in the table, and the hover then shows only the
  // directive's heading.
  for (const DirectiveText& d : kDirectiveTexts)
    if (EqualNoCase(d.name, name)) return d.text;
  return nullptr;
}

}  // namespace korls
