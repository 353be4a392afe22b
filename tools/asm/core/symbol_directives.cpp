// Directives that define symbols: constants, registers and bits, variables, externals and
// publics, sections and the RAM map.
#include "tools/asm/core/context.h"

namespace kasm {

void Assembler::dirEqu(const DirInfo&, const Stmt& st, bool ram) {
  if (st.ops.size() != 1) { error(Err::OperandCountMismatch); return; }
  Operand op = evaluate(st.ops[0]);
  // Relocatable values are allowed, but external references and non-value forms are not.
  if (op.form != Form::Value || op.reloc == kExternal) {
    error(Err::BadValue);
    return;
  }
  int32_t value = op.value;
  bool rel = op.reloc == kRelocatable;
  if (ram && rel) {
    // For example, a relocatable value of 4 with ramLoc_ at 100H becomes the absolute value 104H.
    value = static_cast<int32_t>(static_cast<uint32_t>(value) + ramLoc_);
    rel = false;
  }
  std::string name = symbolName(st);
  // Setting the label lets writeDebugRecords emit a symbol record for the constant.
  labelled_ = true;
  labelName_ = name;
  Symbol* s = syms_.find(name);
  int kind = (rel ? kEquRel : kEquAbs) | (st.pub ? kPublic : 0);
  if (pass_ == 1) {
    if (s) { error(Err::DuplicatedLabel); return; }
    s = syms_.insert(name);
    s->kind = kind;
    s->value = value;
    s->section = rel ? op.section : 0;
    // The class drops the relocatable, external and high-byte bits, keeps only the low 16 bits and
    // clears bit 0x800.
    s->cls = op.cls & ~(kClsRelocatable | kClsExternal | kClsHighByte) & 0xFFFFu & ~0x800u;
    // forwardPass1 records that the pass-1 value depended on a forward reference. Pass 2 then
    // accepts a different value without reporting a change.
    s->forwardPass1 = op.forward;
  } else {
    // The name may be missing in pass 2, for example when the pass-1 statement was skipped, so it
    // is created here.
    if (!s) {
      s = syms_.insert(name);
      s->kind = kind;
    } else if (s->definedPass2 || (s->base() != kEquAbs && s->base() != kEquRel)) {
      error(Err::DuplicatedLabel);
      return;
    } else if (!s->forwardPass1 && (s->value != value || (rel && s->section != op.section))) {
      error(Err::LabelValueChanged);
    }
    // A public bit already present on the symbol survives the redefinition.
    s->kind = kind | (s->kind & kPublic);
    s->value = value;
    s->section = rel ? op.section : 0;
    s->definedPass2 = true;
  }
  // Out-of-range section numbers are skipped rather than marked.
  if (rel && op.section >= 0 && op.section < static_cast<int>(sections_.size())) {
    sections_[op.section].used = true;
    sections_[op.section].dirty = true;
  }
  uint32_t v = static_cast<uint32_t>(value);
  // The value goes high byte first: 1234H gives {12H, 34H}. writeObjectRecords lists the raw value
  // when it is relocatable.
  st_.value = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  st_.valueRel = rel;
  st_.valueSection = rel ? op.section : 0;
  st_.valueRaw = value;
}

int Assembler::readMode(const TokenList& t) {
  if (singleName(t)) {
    const std::string_view w = t[0].text;
    // Matching ignores case: "rw" or "wr" gives 0, "w" gives 1 and "r" gives 2. Anything else
    // reports an error and returns 0.
    if (equalNoCase(w, "rw") || equalNoCase(w, "wr")) return 0;
    if (equalNoCase(w, "r")) return 2;
    if (equalNoCase(w, "w")) return 1;
  }
  error(Err::IllegalReadWriteMode);
  return 0;
}

void Assembler::dirRegBit(const Stmt& st, bool bit) {
  if (st.ops.empty()) { error(Err::OperandCountMismatch); return; }
  Operand op = evaluate(st.ops[0]);
  std::span<const TokenList> rest(st.ops.data() + 1, st.ops.size() - 1);
  // The instruction set sees the directive first, including every operand after the first. When it
  // returns a definition, that definition's class is used and the operand count is not checked
  // here.
  std::optional<RegisterDefinition> own = t_.isa->registerDirective(*this, bit, op, rest);
  uint32_t mode = 0;
  if (!own) {
    if (st.ops.size() > 2) { error(Err::OperandCountMismatch); return; }
    mode = st.ops.size() == 2 ? static_cast<uint32_t>(readMode(st.ops[1])) : 0;
  }
  int32_t value = 0;
  if (bit) {
    // The error is reported, but the value is still computed and the symbol still defined.
    if (!isForm(op, {Form::RegisterBit, Form::ValueBit}) || op.reloc != kAbsolute) {
      error(Err::BadValue);
    }
    // The low 16 bits of value and 15 bits of value2 are packed together. For example, value 20H
    // and value2 3 give 30020H.
    value = static_cast<int32_t>((static_cast<uint32_t>(op.value) & 0xFFFF) +
                                 65536u * (static_cast<uint32_t>(op.value2) & 0x7FFF));
  } else {
    if (!isForm(op, {Form::Register, Form::Value}) || op.reloc != kAbsolute) error(Err::BadValue);
    value = op.value;
  }
  std::string name = symbolName(st);
  labelled_ = true;
  labelName_ = name;
  Symbol* s = syms_.find(name);
  int kind = bit ? kBitSym : kRegSym;
  // Without an instruction-set definition, the read/write mode is ORed into the operand's class.
  uint32_t cls = own ? own->cls : (op.cls & ~(kClsRelocatable | kClsExternal | kClsHighByte)) | mode;
  if (own && !own->alias.empty()) {
    // The same register under a second name (first definition wins).
    Symbol* a = syms_.find(own->alias);
    // The alias is created in pass 1 only when absent. In pass 2 it is marked defined only if its
    // kind and value match; otherwise it is left alone with no error.
    if (!a && pass_ == 1) {
      a = syms_.insert(own->alias);
      a->kind = kind;
      a->value = value;
      a->cls = cls;
    } else if (a && pass_ == 2 && a->base() == kind && a->value == value) {
      a->definedPass2 = true;
    }
  }
  if (pass_ == 1) {
    if (s) { error(Err::DuplicatedLabel); return; }
    s = syms_.insert(name);
    s->kind = kind | (st.pub ? kPublic : 0);
    s->value = value;
    s->cls = cls;
  } else {
    if (!s) {
      s = syms_.insert(name);
      s->kind = kind;
      s->value = value;
      s->cls = cls;
    } else if (s->definedPass2 || s->base() != kind) {
      error(Err::DuplicatedLabel);
      return;
    } else if (s->value != value) {
      error(Err::LabelValueChanged);
    }
    s->definedPass2 = true;
    // A register used in pass 2 with no pass-1 use after its definition was referenced before it
    // was defined, which is refused for registers but not for bits.
    if (!bit && s->usesPass2 > 0 && !s->usedPass1AfterDef) error(Err::ForwardReferenceInReg);
  }
  // A bit keeps its two raw parts as bytes, while a register keeps its low byte.
  if (bit) st_.value = {static_cast<uint8_t>(op.value), static_cast<uint8_t>(op.value2)};
  else st_.value = {static_cast<uint8_t>(value)};
}

void Assembler::dirDefvar(const Stmt& st) {
  if (st.ops.empty()) { error(Err::OperandCountMismatch); return; }
  size_t first = 0;
  int32_t value = 0;
  // A first operand of several tokens must be "= expr". It gives the start value for every name
  // that follows, and the value defaults to 0.
  if (st.ops[0].size() > 1) {
    if (!st.ops[0][0].isOp("=")) { error(Err::IllegalOperandSyntax); return; }
    TokenList rest(st.ops[0].begin() + 1, st.ops[0].end());
    Operand op = evaluate(rest);
    if (op.form != Form::Value || op.reloc != kAbsolute) { error(Err::BadValue); return; }
    value = op.value;
    first = 1;
  }
  for (size_t i = first; i < st.ops.size(); ++i) {
    const TokenList& t = st.ops[i];
    if (!singleName(t)) { error(Err::MustBeOnlyOneSymbol); return; }
    const std::string_view name = t[0].text;
    // Register names cannot become variables.
    if (t_.isa->registerName(name)) { error(Err::BadValue); return; }
    Symbol* s = syms_.find(name);
    if (s) {
      int b = s->base();
      if (b == kRegSym || b == kBitSym || b == kExtern) { error(Err::BadValue); return; }
      if (b != kVariable) { error(Err::VariableNameUsedForOtherSymbol); return; }
      // defPass allows one definition per pass, so the same defvar runs again in pass 2 but not
      // twice in one pass.
      if (s->defPass == pass_) { error(Err::DuplicatedLabel); return; }
      s->value = value;
      s->defPass = pass_;
      if (pass_ == 2) s->definedPass2 = true;
      continue;
    }
    s = syms_.insert(name);
    s->kind = kVariable;
    s->section = cur_;
    s->value = value;
    s->defPass = pass_;
    s->definedPass2 = pass_ == 2;
  }
}

void Assembler::dirSetvar(const Stmt& st) {
  if (st.ops.size() != 1) { error(Err::OperandCountMismatch); return; }
  // The variable is named by the statement's label, not by an operand.
  Symbol* s = syms_.find(st.label);
  if (!s) { error(Err::UndefinedVarSymbol); return; }
  if (s->base() != kVariable || st.pub) { error(Err::SetvarOnNonVariable); return; }
  Operand op = evaluate(st.ops[0]);
  if (op.form != Form::Value || op.reloc != kAbsolute) { error(Err::BadValue); return; }
  s->value = op.value;
  uint32_t v = static_cast<uint32_t>(op.value);
  // Like equ, the new value is recorded high byte first.
  st_.value = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

void Assembler::dirExtern(const Stmt& st) {
  if (st.ops.empty()) { error(Err::OperandCountMismatch); return; }
  // Pass 2 only marks existing externs as defined; numbering happens once, in pass 1.
  if (pass_ != 1) {
    for (const TokenList& t : st.ops)
      if (singleName(t))
        if (Symbol* s = syms_.find(t[0].text); s && s->base() == kExtern) s->definedPass2 = true;
    return;
  }
  for (const TokenList& t : st.ops) {
    if (!singleName(t)) {
      error(Err::MustBeOnlyOneSymbol);
      errorIsPass1Only_ = true;
      // A bad operand is reported and the remaining names are still processed.
      continue;
    }
    Symbol* s = syms_.find(t[0].text);
    if (s) {
      if (s->base() != kExtern) {
        error(Err::ExternLabelDefinedAlready);
        errorIsPass1Only_ = true;
      }
      continue;
    }
    s = syms_.insert(t[0].text);
    s->kind = kExtern;
    // Externs are numbered in order of first declaration, so the second distinct extern gets 1.
    s->section = externCount_++;
    s->value = 0;
    externs_.push_back(s);
  }
}

void Assembler::dirGlobal(const Stmt& st) {
  if (st.ops.empty()) { error(Err::OperandCountMismatch); return; }
  // Publics are applied only in pass 2, when every symbol of the file already exists. Processing
  // stops at the first bad name.
  if (pass_ != 2) return;
  for (const TokenList& t : st.ops) {
    if (!singleName(t)) { error(Err::MustBeOnlyOneSymbol); return; }
    Symbol* s = syms_.find(t[0].text);
    if (!s) { error(Err::UndefinedSymbolInOperand); return; }
    if (s->base() == kExtern) { error(Err::GlobalAndExternal); return; }
    if (s->base() == kVariable) { error(Err::GlobalAndDefvar); return; }
    s->kind |= kPublic;
  }
}

void Assembler::dirSection(const Stmt& st) {
  // Section names are truncated to 31 characters.
  std::string name(st.label.substr(0, 31));
  namespace obj = kor::obj;
  // With no option the section stays kSecAsk, and "ref" selects kSecData.
  int type = obj::kSecAsk;
  uint32_t origin = 0;
  bool ok = true;
  if (!st.ops.empty()) {
    const TokenList& o = st.ops[0];
    std::string_view w = singleName(o) ? o[0].text : std::string_view();
    if (equalNoCase(w, "ref")) {
      type = obj::kSecData;
    } else if (equalNoCase(w, "direct") || equalNoCase(w, "indirect")) {
      bool direct = equalNoCase(w, "direct");
      if (st.ops.size() < 2) {
        error(Err::OperandCountMismatch);
        ok = false;
      } else if (singleName(st.ops[1]) && equalNoCase(st.ops[1][0].text, "stacked")) {
        type = direct ? obj::kSecReloc : obj::kSecIndirect;
      } else {
        Operand v = evaluate(st.ops[1]);
        // A non-value origin is reported, but its value is still used.
        if (v.form != Form::Value) error(Err::BadValue);
        origin = static_cast<uint32_t>(v.value);
        // Odd origins are rounded up to even, so 101H becomes 102H.
        if (origin & 1) ++origin;
        type = direct ? obj::kSecDirect : obj::kSecIndirectAt;
      }
    } else {
      error(Err::IllegalSectionOption);
      ok = false;
    }
  }
  Symbol* s = syms_.find(name);
  if (pass_ == 1) {
    if (s) {
      error(Err::DuplicatedLabel);
      errorIsPass1Only_ = true;
      return;
    }
    // At most 255 sections can exist.
    if (sections_.size() >= 255) {
      error(Err::TooManySections);
      errorIsPass1Only_ = true;
      return;
    }
    s = syms_.insert(name);
    Section sc;
    sc.name = name;
    sc.no = static_cast<int>(sections_.size());
    // When an option was rejected the section falls back to kSecAsk.
    sc.type = ok ? type : static_cast<int>(obj::kSecAsk);
    if (type == obj::kSecDirect) sc.origin = origin;
    if (type == obj::kSecIndirectAt) sc.indirOrigin = origin;
    s->kind = kSection;
    s->value = sc.no;
    s->section = sc.no;
    sections_.push_back(sc);
    return;
  }
  if (!s || s->base() != kSection) {
    error(Err::LabelValueChanged);
    return;
  }
  s->definedPass2 = true;
  Section& sc = sections_[s->value];
  // Pass 2 starts each section's counter and size from zero again, so they are recomputed.
  sc.loc = 0;
  sc.size = 0;
}

// ---- the RAM map: the operand count was checked by the caller ----------------------------

void Assembler::dirRamRange(const Stmt& st) {
  Operand a = evaluate(st.ops[0]), b = evaluate(st.ops[1]);
  // Both bounds must be plain values with no relocation of any kind.
  if (a.form != Form::Value || b.form != Form::Value || a.reloc || b.reloc) {
    error(Err::BadValue);
    return;
  }
  ramStart_ = static_cast<uint32_t>(a.value);
  ramEnd_ = static_cast<uint32_t>(b.value);
}

void Assembler::dirRamOrg(const Stmt& st) {
  Operand a = evaluate(st.ops[0]);
  if (a.form != Form::Value || a.reloc) {
    error(Err::BadValue);
    return;
  }
  ramLoc_ = static_cast<uint32_t>(a.value);
  // ram_org counts as seen even when it falls out of range.
  ramOrgSeen_ = true;
  if (ramLoc_ < ramStart_ || ramLoc_ > ramEnd_) error(Err::OutOfRamRange);
}

void Assembler::dirRamDs(const Stmt& st) {
  Operand a = evaluate(st.ops[0]);
  if (a.form != Form::Value || a.reloc) {
    error(Err::BadValue);
    return;
  }
  // The symbol takes the counter before the advance. After ram_org 100H, "ram1 ram_ds 2" gives
  // 100H and the next ram_ds gets 102H.
  uint32_t value = ramLoc_;
  // A missing ram_org is reported only in pass 2.
  if (pass_ == 2 && !ramOrgSeen_) error(Err::RamOrgNotDeclared);
  if (value < ramStart_ || value > ramEnd_) error(Err::OutOfRamRange);
  ramLoc_ += static_cast<uint32_t>(a.value);
  // The end may reach ramEnd_ + 1, which fills the range exactly. An end below the start means the
  // counter wrapped.
  if (ramLoc_ > ramEnd_ + 1 || ramLoc_ < value) error(Err::OutOfRamRange);
  std::string name = symbolName(st);
  Symbol* s = syms_.find(name);
  if (pass_ == 1) {
    if (s) { error(Err::DuplicatedLabel); return; }
    s = syms_.insert(name);
    s->kind = kEquAbs | (st.pub ? kPublic : 0);
  } else if (!s || s->definedPass2 || s->base() != kEquAbs) {
    if (!s) { s = syms_.insert(name); s->kind = kEquAbs; }
    else { error(Err::DuplicatedLabel); return; }
  } else if (s->value != static_cast<int32_t>(value)) {
    error(Err::LabelValueChanged);
  }
  s->value = static_cast<int32_t>(value);
  // The RAM class bit gives this symbol the RAM variant of its debug type.
  s->cls |= kClsRam;
  s->definedPass2 = pass_ == 2;
  labelled_ = true;
  labelName_ = name;
  st_.value = {static_cast<uint8_t>(value)};
}

}  // namespace kasm
