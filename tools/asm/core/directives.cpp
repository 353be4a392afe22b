// Statement classification: instructions, directives by the table, macro calls, section
// switches and the compiler's debug records; the labels statements define.
#include "tools/asm/core/directive_names.h"
#include <algorithm>

#include "tools/asm/core/context.h"

namespace kasm {

namespace {

// The directive table (58 entries).  The list mode says how the statement is listed and
// which object records it produces.
const DirInfo kDirectives[] = {
    {"db", D::Data, Mode::Code, kLocation, 1},        {"byte", D::Data, Mode::Code, kLocation, 1},
    {"dw", D::Data, Mode::Code, kLocation, 2},        {"word", D::Data, Mode::Code, kLocation, 2},
    {"addr", D::Data, Mode::Code, kLocation, 2},      {"address", D::Data, Mode::Code, kLocation, 2},
    {"dl", D::Data, Mode::Code, kLocation, 4},        {"long", D::Data, Mode::Code, kLocation, 4},
    {"float", D::Float, Mode::Code, kLocation, 4},    {"double", D::Float, Mode::Code, kLocation, 8},
    {"ascii", D::Ascii, Mode::Code, kLocation, 0},    {"asciz", D::Asciz, Mode::Code, kLocation, 1},
    {"sdb", D::Sdb, Mode::Code, kLocation, 0},        {"blkb", D::Block, Mode::Code, kLocation, 1},
    {"block", D::Block, Mode::Code, kLocation, 1},    {"blkw", D::Block, Mode::Code, kLocation, 2},
    {"ds", D::Ds, Mode::Location, kLocation, 0},      {"defs", D::Ds, Mode::Location, kLocation, 0},
    {"align", D::Align, Mode::Value, kLocation, 0},   {"org", D::Org, Mode::Location, kLocation, 0},
    {"origin", D::Org, Mode::Location, kLocation, 0}, {"vector", D::Vector, Mode::Code, kLocation, 0},
    {"equ", D::Equ, Mode::Value, kRequired, 0},       {"equal", D::Equ, Mode::Value, kRequired, 0},
    {"equate", D::Equ, Mode::Value, kRequired, 0},    {"ram_equ", D::RamEqu, Mode::Value, kRequired, 0},
    {"ram_range", D::RamRange, Mode::Source, kIgnored, 0}, {"ram_org", D::RamOrg, Mode::Source, kLocation, 0},
    {"ram_ds", D::RamDs, Mode::Value, kRequired, 0},  {"reg", D::Reg, Mode::Value, kRequired, 0},
    {"register", D::Reg, Mode::Value, kRequired, 0},  {"bit", D::Bit, Mode::Value, kRequired, 0},
    {"defvar", D::Defvar, Mode::Source, kIgnored, 0}, {"setvar", D::Setvar, Mode::Value, kRequired, 0},
    {"extern", D::Extern, Mode::Source, kLocation, 0}, {"external", D::Extern, Mode::Source, kLocation, 0},
    {"global", D::Global, Mode::Source, kLocation, 0}, {"public", D::Global, Mode::Source, kLocation, 0},
    {"section", D::Section, Mode::Source, kRequired, 0}, {"sec", D::Section, Mode::Source, kRequired, 0},
    {"romsize", D::Romsize, Mode::Value, kIgnored, 0}, {"radix", D::Radix, Mode::Source, kLocation, 0},
    {"if", D::If, Mode::Cond, kLocation, 0},          {"ifdef", D::Ifdef, Mode::Cond, kLocation, 0},
    {"ifndef", D::Ifndef, Mode::Cond, kLocation, 0},  {"else", D::Else, Mode::Cond, kLocation, 0},
    {"endif", D::Endif, Mode::Cond, kLocation, 0},    {"macro", D::Macro, Mode::Source, kRequired, 0},
    {"mac", D::Macro, Mode::Source, kRequired, 0},    {"endm", D::Endm, Mode::Source, kLocation, 0},
    {"macend", D::Endm, Mode::Source, kLocation, 0},  {"include", D::Include, Mode::Source, kIgnored, 0},
    {"end", D::End, Mode::Source, kLocation, 0},      {"lib", D::Lib, Mode::Source, kIgnored, 0},
    {"endlib", D::Endlib, Mode::Source, kLocation, 0}, {"list", D::List, Mode::Source, kLocation, 0},
    {"eject", D::Eject, Mode::Source, kIgnored, 0},   {"title", D::Title, Mode::Source, kLocation, 0},
};
// The assertion keeps the stated entry count in step with the table; adding or removing an entry
// without updating it stops the build.
static_assert(sizeof kDirectives / sizeof kDirectives[0] == 58);

// The position of each name here selects the object record in compilerDirective's ids array, so
// both lists must keep the same order and length.
const char* const kCompilerDirectives[] = {"file", "ln", "fs", "fe", "bs", "be", "st", "ut", "et", "sm", "me", "se"};

// Case-insensitive three-way comparison that folds only ASCII A-Z. When one string is a prefix of
// the other, the shorter sorts first; for example, "if" against "IFDEF" gives -1.
int compareNoCase(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// The directive table sorted by name, searched by halving.
const std::vector<const DirInfo*>& sortedDirectives() {
  // The sorted vector is built once, on the first call, and then reused. Its pointers point into
  // kDirectives, which is static, so they stay valid for the whole program.
  static const std::vector<const DirInfo*> v = [] {
    std::vector<const DirInfo*> r;
    for (const DirInfo& d : kDirectives) r.push_back(&d);
    // The sort uses the same comparison that findDirective searches with; a different ordering
    // here would make the halving search miss entries.
    std::sort(r.begin(), r.end(), [](const DirInfo* a, const DirInfo* b) { return compareNoCase(a->name, b->name) < 0; });
    return r;
  }();
  return v;
}

}  // namespace

// Names are returned in table order rather than sorted order. Each alias, such as "equ", "equal"
// and "equate", appears as its own entry.
std::vector<std::string> DirectiveNames() {
  std::vector<std::string> names;
  for (const DirInfo& d : kDirectives) names.emplace_back(d.name);
  return names;
}

const DirInfo* Assembler::findDirective(std::string_view name) const {
  // No table name is longer than nine characters ("ram_range"), so a longer name cannot match and
  // is rejected before the search.
  if (name.size() > 9) return nullptr;
  const auto& v = sortedDirectives();
  size_t lo = 0, hi = v.size();
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    // The comparison is table entry against the looked-up name: a negative result means the entry
    // sorts lower, so the search continues in the upper half.
    int c = compareNoCase(v[mid]->name, name);
    if (c == 0) {
      // A target can withdraw a core directive by listing its name in missingDirectives. A hit on
      // such a name is reported as no directive, so handle goes on to the other classifications.
      for (std::string_view m : t_.missingDirectives)
        if (equalNoCase(m, name)) return nullptr;
      return v[mid];
    }
    if (c < 0) lo = mid + 1;
    else hi = mid;
  }
  return nullptr;
}

// ---- labels ------------------------------------------------------------------------------

// The symbol a statement's label defines: inside a macro expansion the label is made
// unique with the expansion number, and pass 1 remembers it as a macro-local name.
std::string Assembler::symbolName(const Stmt& st) {
  // Outside a macro expansion, or when the statement has no label, the label text is used
  // unchanged.
  if (macroDepthShown_ == 0 || !st.hasLabel) return std::string(st.label);
  if (pass_ == 1) {
    // localLabels_ is kept sorted and free of duplicates by inserting at the lower_bound position,
    // so each label name is recorded only once however many expansions define it.
    auto it = std::lower_bound(localLabels_.begin(), localLabels_.end(), st.label);
    if (it == localLabels_.end() || *it != st.label) {
      // The limit counts distinct label names across all macros, not labels per expansion;
      // exceeding it ends the assembly.
      if (localLabels_.size() >= 500) fatal("Too many labels in macros(max 500)");
      localLabels_.insert(it, std::string(st.label));
    }
  }
  return localName(std::string(st.label));
}

void Assembler::defineLabel(const Stmt& st, int kind, int section, uint32_t value, bool checkValue) {
  if (!st.hasLabel) return;
  std::string name = symbolName(st);
  // labelled_ and labelName_ are set before any duplicate check, so they also describe a statement
  // whose label is refused.
  labelled_ = true;
  labelName_ = name;
  Symbol* s = syms_.find(name);
  if (pass_ == 1) {
    // In pass 1, any existing symbol of the same name, whatever its kind, makes this a duplicate;
    // the first definition is kept unchanged.
    if (s) {
      error(Err::DuplicatedLabel);
      return;
    }
    s = syms_.insert(name);
    s->kind = kind | (st.pub ? kPublic : 0);
    s->section = section;
    s->value = static_cast<int32_t>(value);
    return;
  }
  // A label that pass 1 never entered is created now and marked as defined in pass 2, so a second
  // definition later in this pass is still caught.
  if (!s) {
    s = syms_.insert(name);
    s->kind = kind | (st.pub ? kPublic : 0);
    s->section = section;
    s->value = static_cast<int32_t>(value);
    s->definedPass2 = true;
    return;
  }
  // A pass-2 duplicate is either a second definition in this pass or a name that pass 1 gave to
  // something other than an ordinary or ds label, such as an equate.
  if (s->definedPass2 || (s->base() != kLabel && s->base() != kDsLabel)) {
    error(Err::DuplicatedLabel);
    return;
  }
  s->definedPass2 = true;
  // Only when checkValue is set is the pass-2 location compared with pass 1's. A difference in
  // value or section means the code before the label changed size between the passes.
  if (checkValue && (s->value != static_cast<int32_t>(value) || s->section != section)) error(Err::LabelValueChanged);
}

bool Assembler::labelAt(const Stmt& st, uint32_t value) {
  // The value is always checked against pass 1. The result is always true, whatever defineLabel
  // reports.
  defineLabel(st, kLabel, cur_, value, true);
  return true;
}

// ---- classification ----------------------------------------------------------------------

void Assembler::handle(const Stmt& st, const Line& line, bool /*fromMacro*/, bool& isEnd) {
  // A statement with no mnemonic only places its label at the current location; operands without a
  // name are reported as an undefined mnemonic.
  if (!st.hasName) {
    if (!st.ops.empty()) error(Err::UndefinedMnemonic);
    defineLabel(st, kLabel, cur_, sec().loc);
    return;
  }
  if (!st.dotted) {
    // When quickSize_ is non-zero, the instruction's index and size come from quickIndex_ and
    // quickSize_ instead of a new mnemonic lookup and assembly.
    int idx = quickSize_ ? quickIndex_ : t_.isa->findMnemonic(st.name);
    if (idx >= 0) {
      st_.mode = Mode::Code;
      st_.instruction = true;
      st_.address = stmtLoc_;
      uint32_t size = quickSize_ ? quickSize_ : t_.isa->assemble(*this, idx, st.ops);
      if (pass_ == 2) {
        // In pass 2, the code and attribute buffers are grown or shrunk to exactly the
        // instruction's size, zero-filled, before the statement is listed.
        st_.code.resize(size, 0);
        st_.attr.resize(size, 0);
      }
      stmtSize_ = size;
      defineLabel(st, kLabel, cur_, stmtLoc_);
      return;
    }
  }
  // Core directives are matched with or without a leading dot, but only after instructions. An
  // undotted name that is both a mnemonic and a directive is therefore assembled as the
  // instruction.
  if (const DirInfo* d = findDirective(st.name)) {
    st_.mode = d->mode;
    st_.address = stmtLoc_;
    if (d->id == D::End) isEnd = true;
    directive(*d, st, line);
    return;
  }
  if (!st.dotted) {
    int idx = t_.isa->findDirective(st.name);
    if (idx >= 0) {
      // A target's own directive: no label, no address, no bytes.
      st_.mode = Mode::Source;
      t_.isa->directive(*this, idx, st.ops);
      return;
    }
  }
  // A dotted name that is neither a core directive nor matched above cannot be a macro, a section
  // or a compiler record, so it is reported here.
  if (st.dotted) {
    error(Err::UndefinedMnemonic);
    return;
  }
  if (Symbol* s = syms_.find(st.name)) {
    if (s->base() == kMacro) {
      macroCall(s->value, st, line);
      return;
    }
    // Naming a section switches to it. The statement's section and location are updated first, so
    // the listing and the label both use the new section's location counter.
    if (s->base() == kSection) {
      cur_ = s->value;
      stmtSection_ = cur_;
      stmtLoc_ = sec().loc;
      st_.control = kor::obj::kSection;
      st_.controlValue = static_cast<uint32_t>(cur_);
      defineLabel(st, kLabel, cur_, sec().loc);
      return;
    }
  }
  for (size_t k = 0; k < std::size(kCompilerDirectives); ++k) {
    if (equalNoCase(st.name, kCompilerDirectives[k])) {
      // The compiler's debug records are only built in pass 2, but the label is placed in both
      // passes so that its pass-1 and pass-2 definitions agree.
      if (pass_ == 2) compilerDirective(static_cast<int>(k), st);
      defineLabel(st, kLabel, cur_, sec().loc);
      return;
    }
  }
  error(Err::UndefinedMnemonic);
  // The label is still defined after the error.
  defineLabel(st, kLabel, cur_, sec().loc);
}

// ---- directives --------------------------------------------------------------------------

// A directive whose statement ends with `break` leaves its label at the location (when the
// table says so); one that returns has placed or refused its label itself.
void Assembler::directive(const DirInfo& d, const Stmt& st, const Line& line) {
  // A missing required label is refused before the directive runs, except for macro, whose handler
  // checks the label itself.
  if (d.label == kRequired && !st.hasLabel && d.id != D::Macro) {
    error(Err::MissingLabel);
    return;
  }
  const size_t n = st.ops.size();
  switch (d.id) {
    case D::Data: dirData(d, st); break;
    case D::Float: dirFloat(d, st); break;
    case D::Ascii: case D::Asciz: case D::Sdb: dirString(d, st, line); break;
    case D::Block: dirBlock(d, st); break;
    case D::Ds:
      // For ds, a wrong operand count breaks to the common label placement, while a valid ds
      // returns and leaves its label to dirDs.
      if (n != 1) { error(Err::OperandCountMismatch); break; }
      dirDs(st);
      return;
    case D::Align:
      if (n != 1) { error(Err::OperandCountMismatch); break; }
      dirAlign(st);
      break;
    case D::Org:
      if (n != 1) { error(Err::OperandCountMismatch); break; }
      dirOrg(st);
      break;
    case D::Vector:
      if (n != 2) { error(Err::OperandCountMismatch); break; }
      dirVector(st);
      break;
    case D::Equ: dirEqu(d, st, false); return;
    case D::RamEqu: dirEqu(d, st, true); return;
    case D::RamRange:
      if (n != 2) { error(Err::OperandCountMismatch); break; }
      dirRamRange(st);
      return;
    case D::RamOrg:
      if (n != 1) { error(Err::OperandCountMismatch); break; }
      dirRamOrg(st);
      break;
    case D::RamDs:
      // For ram_ds, a wrong operand count returns at once, so no label is placed in that case
      // either.
      if (n != 1) { error(Err::OperandCountMismatch); return; }
      dirRamDs(st);
      return;
    case D::Reg: dirRegBit(st, false); return;
    case D::Bit: dirRegBit(st, true); return;
    case D::Defvar: dirDefvar(st); return;
    case D::Setvar: dirSetvar(st); return;
    case D::Extern: dirExtern(st); break;
    case D::Global: dirGlobal(st); break;
    case D::Section: dirSection(st); return;
    case D::Romsize:
      if (n != 1) { error(Err::OperandCountMismatch); return; }
      dirRomsize(st);
      return;
    case D::Radix: dirRadix(st); break;
    case D::If: case D::Ifdef: case D::Ifndef: case D::Else: case D::Endif: dirIf(d, st); break;
    case D::Macro: dirMacro(st); return;
    case D::Endm: error(Err::EndmWithoutMacro); break;
    case D::Include: dirInclude(st); return;
    case D::End:
      if (n != 0) error(Err::OperandCountMismatch);
      // end only sets the flag here; isEnd has already been set by handle, and stopping the
      // reading happens elsewhere.
      endFlag_ = true;
      // More than one open reader means the statement comes from an included file.
      if (readers_.size() > 1) error(Err::EndInIncludedFile);
      break;
    case D::Lib: dirLib(st); return;
    case D::Endlib: case D::Eject: case D::Title: break;
    case D::List: dirList(st); break;
  }
  // The label is placed after the directive has run. A directive that moves the location counter,
  // such as org, therefore gives its label the moved location rather than the old one.
  if (d.label == kLocation) defineLabel(st, kLabel, cur_, sec().loc);
}

void Assembler::dirLib(const Stmt& st) {
  // The module name is taken in pass 1 only; in pass 2 the directive does nothing.
  if (pass_ != 1) return;
  if (st.ops.size() != 1 || !singleName(st.ops[0])) {
    error(Err::MustBeOnlyOneSymbol);
    // The error is marked with errorIsPass1Only_ because pass 2 skips this check and never repeats
    // it.
    errorIsPass1Only_ = true;
  } else {
    moduleName_ = st.ops[0][0].text;
  }
}

void Assembler::dirList(const Stmt& st) {
  const size_t n = st.ops.size();
  // With no operand, the listing state flips. "on" and "off" are matched case-insensitively. Any
  // other operand leaves the state unchanged without an error.
  if (n == 0) listing_ = !listing_;
  else if (n == 1 && singleName(st.ops[0]) && equalNoCase(st.ops[0][0].text, "on")) listing_ = true;
  else if (n == 1 && singleName(st.ops[0]) && equalNoCase(st.ops[0][0].text, "off")) listing_ = false;
}

void Assembler::compilerDirective(int which, const Stmt& st) {
  // An operand's number is read from its first token, or from a minus followed by a number, which
  // gives the 32-bit two's complement (for example, "-1" gives 0xFFFFFFFF). Missing, empty or
  // other operands give 0, and number faults and warnings are dropped.
  auto num = [&](size_t i) -> uint32_t {
    if (i >= st.ops.size() || st.ops[i].empty()) return 0;
    const Token& t = st.ops[i][0];
    bool bad = false, warn = false;
    if (t.kind == Tok::Number) return numberValue(t.text, radix_, bad, warn);
    if (t.isOp("-") && st.ops[i].size() > 1 && st.ops[i][1].kind == Tok::Number)
      return 0u - numberValue(st.ops[i][1].text, radix_, bad, warn);
    return 0;
  };
  // An operand's name is its first token's text; a missing or empty operand gives an empty string.
  auto name = [&](size_t i) -> std::string {
    if (i >= st.ops.size() || st.ops[i].empty()) return {};
    return std::string(st.ops[i][0].text);
  };
  auto& w = *obj_;
  namespace obj = kor::obj;
  // The records of kCompilerDirectives, in the same order.
  static const uint8_t ids[] = {obj::kCompilerFile,        obj::kCompilerLine,       obj::kCompilerFuncStart,
                                obj::kCompilerFuncEnd,     obj::kCompilerBlockStart, obj::kCompilerBlockEnd,
                                obj::kCompilerStructTag,   obj::kCompilerUnionTag,   obj::kCompilerEnumTag,
                                obj::kCompilerStructMember, obj::kCompilerMemberEnd, obj::kCompilerScopeEnd};
  static_assert(std::size(ids) == std::size(kCompilerDirectives));
  // which is the index into kCompilerDirectives that handle found, so it selects the matching
  // record.
  const uint8_t id = ids[which];
  const bool structRecord = id == obj::kCompilerStructMember || id == obj::kCompilerMemberEnd;
  // Struct member records need a name and a value, so they are refused with fewer than two
  // operands.
  if (structRecord && st.ops.size() < 2) {
    error(Err::BadValue);
    return;
  }
  obj::CompilerStruct cs;
  if (structRecord) {
    cs.name = name(0);
    cs.value = num(1);
    cs.op3 = static_cast<uint16_t>(num(2));
    cs.op4 = static_cast<uint8_t>(num(3));
    cs.op5 = static_cast<uint16_t>(num(4));
    cs.op6 = name(5);
    // Operands from the seventh on are kept as 16-bit values in cs.more, in source order.
    for (size_t i = 6; i < st.ops.size(); ++i) cs.more.push_back(static_cast<uint16_t>(num(i)));
  }
  std::string n0 = name(0);
  uint32_t v0 = num(0), v1 = num(1);
  // The record is not written now. A closure is stored in the statement and run later. It holds
  // copies of the operand values and a reference to the object writer, which must still exist when
  // the closure runs.
  st_.compilerRecord = [this, &w, id, cs, n0, v0, v1]() {
    bool ok = true;
    switch (id) {
      case obj::kCompilerFile: ok = w.compilerFile(n0); break;
      case obj::kCompilerStructMember: case obj::kCompilerMemberEnd: ok = w.compilerStruct(id, cs); break;
      case obj::kCompilerStructTag: case obj::kCompilerEnumTag: case obj::kCompilerUnionTag:
        // Tag records take their 16-bit value from the second operand; the other numeric records
        // below take it from the first.
        ok = w.compilerTag(id, n0, static_cast<uint16_t>(v1));
        break;
      case obj::kCompilerScopeEnd: w.compilerScopeEnd(); break;
      default: ok = w.compilerValue(id, static_cast<uint16_t>(v0)); break;
    }
    // A record that the object writer rejects ends the assembly with the writer's own message.
    if (!ok) fatal(w.error());
  };
}

}  // namespace kasm
