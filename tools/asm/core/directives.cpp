// Statement classification, directives, macros, conditionals and include files.
#include "tools/asm/core/directive_names.h"
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "tools/asm/core/context.h"
#include "tools/common/paths.h"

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
static_assert(sizeof kDirectives / sizeof kDirectives[0] == 58);

const char* const kCompilerDirectives[] = {"file", "ln", "fs", "fe", "bs", "be", "st", "ut", "et", "sm", "me", "se"};

bool isForm(const Operand& op, std::initializer_list<Form> forms) {
  for (Form f : forms)
    if (op.form == f) return true;
  return false;
}

bool badDataForm(const Operand& op) {
  return isForm(op, {Form::IndirectRegister, Form::IndirectValue, Form::Immediate, Form::Indexed, Form::IndirectBit});
}

bool singleName(const TokenList& t) { return t.size() == 1 && t[0].kind == Tok::Name; }

}  // namespace

namespace {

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
  static const std::vector<const DirInfo*> v = [] {
    std::vector<const DirInfo*> r;
    for (const DirInfo& d : kDirectives) r.push_back(&d);
    std::sort(r.begin(), r.end(), [](const DirInfo* a, const DirInfo* b) { return compareNoCase(a->name, b->name) < 0; });
    return r;
  }();
  return v;
}

}  // namespace

std::vector<std::string> DirectiveNames() {
  std::vector<std::string> names;
  for (const DirInfo& d : kDirectives) names.emplace_back(d.name);
  return names;
}

const DirInfo* Assembler::findDirective(std::string_view name) const {
  if (name.size() > 9) return nullptr;
  const auto& v = sortedDirectives();
  size_t lo = 0, hi = v.size();
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    int c = compareNoCase(v[mid]->name, name);
    if (c == 0) {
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
  if (macroDepthShown_ == 0 || !st.hasLabel) return std::string(st.label);
  if (pass_ == 1) {
    auto it = std::lower_bound(localLabels_.begin(), localLabels_.end(), st.label);
    if (it == localLabels_.end() || *it != st.label) {
      if (localLabels_.size() >= 500) fatal("Too many labels in macros(max 500)");
      localLabels_.insert(it, std::string(st.label));
    }
  }
  return localName(std::string(st.label));
}

void Assembler::defineLabel(const Stmt& st, int kind, int section, uint32_t value, bool checkValue) {
  if (!st.hasLabel) return;
  std::string name = symbolName(st);
  labelled_ = true;
  labelName_ = name;
  Symbol* s = syms_.find(name);
  if (pass_ == 1) {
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
  if (!s) {
    s = syms_.insert(name);
    s->kind = kind | (st.pub ? kPublic : 0);
    s->section = section;
    s->value = static_cast<int32_t>(value);
    s->definedPass2 = true;
    return;
  }
  if (s->definedPass2 || (s->base() != kLabel && s->base() != kDsLabel)) {
    error(Err::DuplicatedLabel);
    return;
  }
  s->definedPass2 = true;
  if (checkValue && (s->value != static_cast<int32_t>(value) || s->section != section)) error(Err::LabelValueChanged);
}

bool Assembler::labelAt(const Stmt& st, uint32_t value) {
  defineLabel(st, kLabel, cur_, value, true);
  return true;
}

// ---- classification ----------------------------------------------------------------------

void Assembler::handle(const Stmt& st, const Line& line, bool /*fromMacro*/, bool& isEnd) {
  if (!st.hasName) {
    if (!st.ops.empty()) error(Err::UndefinedMnemonic);
    defineLabel(st, kLabel, cur_, sec().loc);
    return;
  }
  if (!st.dotted) {
    int idx = quickSize_ ? quickIndex_ : t_.isa->findMnemonic(st.name);
    if (idx >= 0) {
      st_.mode = Mode::Code;
      st_.instruction = true;
      st_.address = stmtLoc_;
      uint32_t size = quickSize_ ? quickSize_ : t_.isa->assemble(*this, idx, st.ops);
      if (pass_ == 2) {
        st_.code.resize(size, 0);
        st_.attr.resize(size, 0);
      }
      stmtSize_ = size;
      defineLabel(st, kLabel, cur_, stmtLoc_);
      return;
    }
  }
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
  if (st.dotted) {
    error(Err::UndefinedMnemonic);
    return;
  }
  if (Symbol* s = syms_.find(st.name)) {
    if (s->base() == kMacro) {
      macroCall(s->value, st, line);
      return;
    }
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
      if (pass_ == 2) compilerDirective(static_cast<int>(k), st);
      defineLabel(st, kLabel, cur_, sec().loc);
      return;
    }
  }
  error(Err::UndefinedMnemonic);
  defineLabel(st, kLabel, cur_, sec().loc);
}

// ---- directives --------------------------------------------------------------------------

void Assembler::directive(const DirInfo& d, const Stmt& st, const Line& line) {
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
    case D::Ds: {
      if (n != 1) { error(Err::OperandCountMismatch); break; }
      Operand op = evaluate(st.ops[0]);
      if (badDataForm(op) || isForm(op, {Form::Register, Form::RegisterBit, Form::ValueBit}) ||
          op.reloc != kAbsolute)
        error(Err::BadValue);
      uint32_t size = op.form == Form::Value && op.reloc == kAbsolute ? static_cast<uint32_t>(op.value) : 0;
      defineLabel(st, kDsLabel, cur_, sec().loc);
      st_.address = sec().loc;
      sec().loc += size;
      if (size) sections_[cur_].dirty = true;
      st_.control = kor::obj::kReserve;
      st_.controlValue = size;
      return;
    }
    case D::Align: {
      if (n != 1) { error(Err::OperandCountMismatch); break; }
      Operand op = evaluate(st.ops[0]);
      uint32_t a = static_cast<uint32_t>(op.value);
      if (op.form != Form::Value || op.reloc != kAbsolute || a == 0 || a > 255) {
        error(Err::BadValue);
        break;
      }
      uint32_t loc = sec().loc;
      uint32_t r = loc % a;
      if (r) sec().loc = loc + (a - r);
      st_.control = kor::obj::kAlign;
      st_.controlValue = a;
      st_.value = {static_cast<uint8_t>(a)};
      break;
    }
    case D::Org: {
      if (n != 1) { error(Err::OperandCountMismatch); break; }
      Operand op = evaluate(st.ops[0]);
      if (op.form != Form::Value || op.reloc == kExternal) {
        error(Err::BadValue);
        break;
      }
      uint32_t a = static_cast<uint32_t>(op.value);
      if (a < sec().loc) {
        if (t_.orgBelowPass2Only) {
          if (pass_ == 2) error(Err::ErrorOrgAddress);
        } else {
          error(Err::NotAvailableAddress);
        }
      }
      sec().loc = a;
      sec().type = kor::obj::kSecDirect;
      st_.address = a;
      st_.control = kor::obj::kOrigin;
      st_.controlValue = a;
      break;
    }
    case D::Vector: {
      if (n != 2) { error(Err::OperandCountMismatch); break; }
      Operand a = evaluate(st.ops[0]);
      Operand v = evaluate(st.ops[1]);
      if (a.form != Form::Value || v.form != Form::Value) {
        error(Err::BadValue);
        break;
      }
      sec().loc = static_cast<uint32_t>(a.value);
      stmtLoc_ = sec().loc;
      st_.address = stmtLoc_;
      st_.control = kor::obj::kOrigin;
      st_.controlValue = stmtLoc_;
      st_.elemSize = 2;
      stmtSize_ = 2;
      if (pass_ == 2) addBytes(static_cast<uint32_t>(v.value), 2, v);
      break;
    }
    case D::Equ: dirEqu(d, st, false); return;
    case D::RamEqu: dirEqu(d, st, true); return;
    case D::RamRange: {
      if (n != 2) { error(Err::OperandCountMismatch); break; }
      Operand a = evaluate(st.ops[0]), b = evaluate(st.ops[1]);
      if (a.form != Form::Value || b.form != Form::Value || a.reloc || b.reloc) {
        error(Err::BadValue);
        break;
      }
      ramStart_ = static_cast<uint32_t>(a.value);
      ramEnd_ = static_cast<uint32_t>(b.value);
      return;
    }
    case D::RamOrg: {
      if (n != 1) { error(Err::OperandCountMismatch); break; }
      Operand a = evaluate(st.ops[0]);
      if (a.form != Form::Value || a.reloc) {
        error(Err::BadValue);
        break;
      }
      ramLoc_ = static_cast<uint32_t>(a.value);
      ramOrgSeen_ = true;
      if (ramLoc_ < ramStart_ || ramLoc_ > ramEnd_) error(Err::OutOfRamRange);
      break;
    }
    case D::RamDs: {
      if (n != 1) { error(Err::OperandCountMismatch); return; }
      Operand a = evaluate(st.ops[0]);
      if (a.form != Form::Value || a.reloc) {
        error(Err::BadValue);
        return;
      }
      uint32_t value = ramLoc_;
      if (pass_ == 2 && !ramOrgSeen_) error(Err::RamOrgNotDeclared);
      if (value < ramStart_ || value > ramEnd_) error(Err::OutOfRamRange);
      ramLoc_ += static_cast<uint32_t>(a.value);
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
      s->cls |= kClsRam;
      s->definedPass2 = pass_ == 2;
      labelled_ = true;
      labelName_ = name;
      st_.value = {static_cast<uint8_t>(value)};
      return;
    }
    case D::Reg: dirRegBit(st, false); return;
    case D::Bit: dirRegBit(st, true); return;
    case D::Defvar: dirDefvar(st); return;
    case D::Setvar: dirSetvar(st); return;
    case D::Extern: dirExtern(st); break;
    case D::Global: dirGlobal(st); break;
    case D::Section: dirSection(st); return;
    case D::Romsize: {
      if (n != 1) { error(Err::OperandCountMismatch); return; }
      Operand a = evaluate(st.ops[0]);
      if (a.form != Form::Value || a.reloc) {
        error(Err::BadValue);
        return;
      }
      if (pass_ == 1) romSize_ = static_cast<uint32_t>(a.value);
      uint32_t v = romSize_;
      st_.value = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                   static_cast<uint8_t>(v >> 24)};
      return;
    }
    case D::Radix: dirRadix(st); break;
    case D::If: case D::Ifdef: case D::Ifndef: case D::Else: case D::Endif: dirIf(d, st); break;
    case D::Macro: dirMacro(st); return;
    case D::Endm: error(Err::EndmWithoutMacro); break;
    case D::Include: dirInclude(st); return;
    case D::End:
      if (n != 0) error(Err::OperandCountMismatch);
      endFlag_ = true;
      if (readers_.size() > 1) error(Err::EndInIncludedFile);
      break;
    case D::Lib:
      if (pass_ == 1) {
        if (n != 1 || !singleName(st.ops[0])) {
          error(Err::MustBeOnlyOneSymbol);
          errorIsPass1Only_ = true;
        } else {
          moduleName_ = st.ops[0][0].text;
        }
      }
      return;
    case D::Endlib: case D::Eject: case D::Title: break;
    case D::List:
      if (n == 0) listing_ = !listing_;
      else if (n == 1 && singleName(st.ops[0]) && equalNoCase(st.ops[0][0].text, "on")) listing_ = true;
      else if (n == 1 && singleName(st.ops[0]) && equalNoCase(st.ops[0][0].text, "off")) listing_ = false;
      break;
  }
  if (d.label == kLocation) defineLabel(st, kLabel, cur_, sec().loc);
}

// Stores the low `width` bytes of v, most significant first, with a relocation entry.
void Assembler::addBytes(uint32_t v, int width, const Operand& op) {
  int at = static_cast<int>(st_.code.size());
  for (int i = width - 1; i >= 0; --i) {
    st_.code.push_back(static_cast<uint8_t>(v >> (8 * i)));
    st_.attr.push_back(0);
  }
  if (op.reloc != kAbsolute)
    relocate(width == 1 ? kor::obj::kRelLow : width == 2 ? kor::obj::kRelWordHL : kor::obj::kRelLong, at, op);
}

void Assembler::dirData(const DirInfo& d, const Stmt& st) {
  if (st.ops.empty()) { error(Err::OperandCountMismatch); return; }
  st_.elemSize = d.param;
  stmtSize_ = static_cast<uint32_t>(st.ops.size() * static_cast<size_t>(d.param));
  if (pass_ == 1) return;
  for (const TokenList& t : st.ops) {
    Operand op = evaluate(t);
    if (badDataForm(op)) { error(Err::BadValue); break; }
    if (op.form == Form::None) { error(Err::OperandSyntaxParsing); break; }
    addBytes(static_cast<uint32_t>(op.value), d.param, op);
  }
  st_.code.resize(stmtSize_, 0);
  st_.attr.resize(stmtSize_, 0);
}

void Assembler::dirFloat(const DirInfo& d, const Stmt& st) {
  if (st.ops.empty()) { error(Err::OperandCountMismatch); return; }
  st_.elemSize = d.param;
  stmtSize_ = static_cast<uint32_t>(st.ops.size() * static_cast<size_t>(d.param));
  if (pass_ == 2) {
    for (const TokenList& t : st.ops) {
      std::string text;
      for (const Token& k : t) text += k.text;
      double v = 0;
      const char* b = text.data();
      const char* e = b + text.size();
      if (b != e && *b == '+') ++b;
      auto [p, ec] = std::from_chars(b, e, v);
      if (text.empty() || ec != std::errc() || p != e) {
        if (ec == std::errc::result_out_of_range && p == e) {
          // keep the saturated value
        } else {
          error(Err::IllegalOperandSyntax);
          break;
        }
      }
      uint64_t bits;
      if (d.param == 4) {
        float f = static_cast<float>(v);
        uint32_t u;
        std::memcpy(&u, &f, 4);
        bits = u;
      } else {
        std::memcpy(&bits, &v, 8);
      }
      for (int i = d.param - 1; i >= 0; --i) {
        st_.code.push_back(static_cast<uint8_t>(bits >> (8 * i)));
        st_.attr.push_back(0);
      }
    }
    st_.code.resize(stmtSize_, 0);
    st_.attr.resize(stmtSize_, 0);
  }
}

void Assembler::dirString(const DirInfo& d, const Stmt& st, const Line&) {
  if (st.ops.empty()) { error(Err::OperandCountMismatch); return; }
  std::vector<uint8_t> bytes;
  bool stop = false;
  for (const TokenList& t : st.ops) {
    if (stop) break;
    if (t.size() == 1 && t[0].kind == Tok::String) {
      std::string s = unescape(t[0].text);
      if (d.id == D::Sdb) {
        unsigned count = static_cast<unsigned>(t[0].column) + 2;
        for (char c : s) {
          if (c == '\t') {
            unsigned k = 8 - count % 8;
            bytes.insert(bytes.end(), k, ' ');
            count += k;
          } else {
            bytes.push_back(static_cast<uint8_t>(c));
            ++count;
          }
        }
      } else {
        bytes.insert(bytes.end(), s.begin(), s.end());
        if (d.id == D::Asciz) bytes.push_back(0);
      }
      continue;
    }
    if (d.id != D::Sdb) {
      error(Err::IllegalOperandSyntax);
      stop = true;
      break;
    }
    // An expression in sdb gives one byte.
    size_t at = bytes.size();
    bytes.push_back(0);
    if (pass_ == 2) {
      Operand op = evaluate(t);
      if (badDataForm(op) || op.form == Form::None) {
        error(Err::BadValue);
        stop = true;
        break;
      }
      bytes[at] = static_cast<uint8_t>(op.value);
      if (op.reloc != kAbsolute) relocate(kor::obj::kRelLow, static_cast<int>(at), op);
    }
  }
  stmtSize_ = static_cast<uint32_t>(bytes.size());
  if (pass_ == 2) {
    st_.code = std::move(bytes);
    st_.attr.assign(st_.code.size(), 0);
  }
}

void Assembler::dirBlock(const DirInfo& d, const Stmt& st) {
  if (st.ops.empty() || st.ops.size() > 2) { error(Err::OperandCountMismatch); return; }
  Operand cnt = evaluate(st.ops[0]);
  if (cnt.form != Form::Value || cnt.reloc != kAbsolute) {
    error(Err::BadValue);
    return;
  }
  uint64_t size = static_cast<uint64_t>(static_cast<uint32_t>(cnt.value)) * static_cast<uint64_t>(d.param);
  if (size > 65534) {
    warning(Warn::BlockSizeTooLarge);
    size = 65535;
  }
  uint32_t fill = 0;
  if (st.ops.size() == 2) {
    Operand f = evaluate(st.ops[1]);
    if (f.form != Form::Value || f.reloc != kAbsolute) error(Err::BadValue);
    fill = static_cast<uint32_t>(f.value);
  }
  st_.block = true;
  st_.blockSize = static_cast<uint32_t>(size);
  if (d.param == 1) st_.fill = {static_cast<uint8_t>(fill)};
  else st_.fill = {static_cast<uint8_t>(fill >> 8), static_cast<uint8_t>(fill)};
  stmtSize_ = static_cast<uint32_t>(size);
}

void Assembler::dirEqu(const DirInfo&, const Stmt& st, bool ram) {
  if (st.ops.size() != 1) { error(Err::OperandCountMismatch); return; }
  Operand op = evaluate(st.ops[0]);
  if (op.form != Form::Value || op.reloc == kExternal) {
    error(Err::BadValue);
    return;
  }
  int32_t value = op.value;
  bool rel = op.reloc == kRelocatable;
  if (ram && rel) {
    value = static_cast<int32_t>(static_cast<uint32_t>(value) + ramLoc_);
    rel = false;
  }
  std::string name = symbolName(st);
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
    s->cls = op.cls & ~(kClsRelocatable | kClsExternal | kClsHighByte) & 0xFFFFu & ~0x800u;
    s->forwardPass1 = op.forward;
  } else {
    if (!s) {
      s = syms_.insert(name);
      s->kind = kind;
    } else if (s->definedPass2 || (s->base() != kEquAbs && s->base() != kEquRel)) {
      error(Err::DuplicatedLabel);
      return;
    } else if (!s->forwardPass1 && (s->value != value || (rel && s->section != op.section))) {
      error(Err::LabelValueChanged);
    }
    s->kind = kind | (s->kind & kPublic);
    s->value = value;
    s->section = rel ? op.section : 0;
    s->definedPass2 = true;
  }
  if (rel && op.section >= 0 && op.section < static_cast<int>(sections_.size())) {
    sections_[op.section].used = true;
    sections_[op.section].dirty = true;
  }
  uint32_t v = static_cast<uint32_t>(value);
  st_.value = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  st_.valueRel = rel;
  st_.valueSection = rel ? op.section : 0;
  st_.valueRaw = value;
}

int Assembler::readMode(const TokenList& t) {
  if (singleName(t)) {
    const std::string_view w = t[0].text;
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
  std::optional<RegisterDefinition> own = t_.isa->registerDirective(*this, bit, op, rest);
  uint32_t mode = 0;
  if (!own) {
    if (st.ops.size() > 2) { error(Err::OperandCountMismatch); return; }
    mode = st.ops.size() == 2 ? static_cast<uint32_t>(readMode(st.ops[1])) : 0;
  }
  int32_t value = 0;
  if (bit) {
    if (!isForm(op, {Form::RegisterBit, Form::ValueBit}) || op.reloc != kAbsolute) {
      error(Err::BadValue);
    }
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
  uint32_t cls = own ? own->cls : (op.cls & ~(kClsRelocatable | kClsExternal | kClsHighByte)) | mode;
  if (own && !own->alias.empty()) {
    // The same register under a second name (first definition wins).
    Symbol* a = syms_.find(own->alias);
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
    if (!bit && s->usesPass2 > 0 && !s->usedPass1AfterDef) error(Err::ForwardReferenceInReg);
  }
  if (bit) st_.value = {static_cast<uint8_t>(op.value), static_cast<uint8_t>(op.value2)};
  else st_.value = {static_cast<uint8_t>(value)};
}

void Assembler::dirDefvar(const Stmt& st) {
  if (st.ops.empty()) { error(Err::OperandCountMismatch); return; }
  size_t first = 0;
  int32_t value = 0;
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
    if (t_.isa->registerName(name)) { error(Err::BadValue); return; }
    Symbol* s = syms_.find(name);
    if (s) {
      int b = s->base();
      if (b == kRegSym || b == kBitSym || b == kExtern) { error(Err::BadValue); return; }
      if (b != kVariable) { error(Err::VariableNameUsedForOtherSymbol); return; }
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
  Symbol* s = syms_.find(st.label);
  if (!s) { error(Err::UndefinedVarSymbol); return; }
  if (s->base() != kVariable || st.pub) { error(Err::SetvarOnNonVariable); return; }
  Operand op = evaluate(st.ops[0]);
  if (op.form != Form::Value || op.reloc != kAbsolute) { error(Err::BadValue); return; }
  s->value = op.value;
  uint32_t v = static_cast<uint32_t>(op.value);
  st_.value = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

void Assembler::dirExtern(const Stmt& st) {
  if (st.ops.empty()) { error(Err::OperandCountMismatch); return; }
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
    s->section = externCount_++;
    s->value = 0;
    externs_.push_back(s);
  }
}

void Assembler::dirGlobal(const Stmt& st) {
  if (st.ops.empty()) { error(Err::OperandCountMismatch); return; }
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
  std::string name(st.label.substr(0, 31));
  namespace obj = kor::obj;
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
        if (v.form != Form::Value) error(Err::BadValue);
        origin = static_cast<uint32_t>(v.value);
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
    if (sections_.size() >= 255) {
      error(Err::TooManySections);
      errorIsPass1Only_ = true;
      return;
    }
    s = syms_.insert(name);
    Section sc;
    sc.name = name;
    sc.no = static_cast<int>(sections_.size());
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
  sc.loc = 0;
  sc.size = 0;
}

void Assembler::dirRadix(const Stmt& st) {
  if (st.ops.size() != 1) { error(Err::OperandCountMismatch); return; }
  const TokenList& t = st.ops[0];
  if (t.size() != 1) { error(Err::IllegalOperandSyntax); return; }
  const std::string_view w = t[0].text;
  int r = 0;
  if (t[0].kind == Tok::Number) {
    // The radix operand is always read in decimal, whatever the current radix.
    bool bad = false, warn = false;
    uint32_t v = numberValue(w, 10, bad, warn);
    if (!bad && (v == 16 || v == 10 || v == 8 || v == 2)) r = static_cast<int>(v);
  } else if (t[0].kind == Tok::Name) {
    static const struct { const char* n; int r; } words[] = {
        {"h", 16}, {"hex", 16}, {"hexadecimal", 16}, {"d", 10}, {"dec", 10}, {"decimal", 10},
        {"o", 8},  {"oct", 8},  {"octal", 8},        {"b", 2},  {"bin", 2},  {"binary", 2}};
    for (const auto& x : words)
      if (equalNoCase(w, x.n)) r = x.r;
  }
  if (!r) {
    error(Err::UnknownRadixValue);
    return;
  }
  radix_ = r;
}

void Assembler::dirIf(const DirInfo& d, const Stmt& st) {
  switch (d.id) {
    case D::If: case D::Ifdef: case D::Ifndef: {
      if (conds_.size() >= 32) {
        error(Err::IfElseDepthOverflow);
        st_.depth = static_cast<int>(conds_.size());
        return;
      }
      bool cond = false;
      if (st.ops.size() != 1) {
        error(Err::OperandCountMismatch);
      } else if (state_) {
        if (d.id == D::If) {
          Operand op = evaluate(st.ops[0]);
          if (op.forward) error(Err::UndefinedSymbolInOperand);
          if (op.form != Form::Value || op.reloc != kAbsolute) error(Err::BadValue);
          cond = op.value != 0;
        } else if (st.ops[0].size() != 1) {
          error(Err::BadValue);
        } else {
          Symbol* s = syms_.find(st.ops[0][0].text);
          bool defined = s && (pass_ == 1 || s->definedPass2);
          cond = d.id == D::Ifdef ? defined : !defined;
        }
      }
      conds_.push_back(CondLevel{state_, cond});
      state_ = state_ && cond;
      st_.depth = static_cast<int>(conds_.size());
      return;
    }
    case D::Else:
      if (!st.ops.empty()) error(Err::OperandCountMismatch);
      if (conds_.empty()) {
        state_ = true;
        st_.depth = 0;
        return;
      }
      conds_.back().cond = !conds_.back().cond;
      state_ = conds_.back().saved && conds_.back().cond;
      st_.depth = static_cast<int>(conds_.size());
      return;
    case D::Endif:
      if (!st.ops.empty()) error(Err::OperandCountMismatch);
      if (conds_.empty()) {
        error(Err::UnbalancedEndif);
        st_.depth = 0;
        return;
      }
      st_.depth = static_cast<int>(conds_.size());
      state_ = conds_.back().saved;
      conds_.pop_back();
      return;
    default: return;
  }
}

void Assembler::dirMacro(const Stmt& st) {
  inMacroDef_ = true;
  defMacro_ = -1;
  if (!st.hasLabel) {
    error(Err::MissingLabel);
    return;
  }
  if (pass_ != 1) {
    if (Symbol* s = syms_.find(st.label)) s->definedPass2 = true;
    return;
  }
  if (syms_.find(st.label)) {
    error(Err::DuplicatedLabel);
    errorIsPass1Only_ = true;
    return;
  }
  Macro m;
  m.name = st.label;
  for (const TokenList& t : st.ops) {
    if (!singleName(t)) {
      error(Err::IllegalOperandSyntax);
      errorIsPass1Only_ = true;
      return;
    }
    m.params.emplace_back(t[0].text);
  }
  if (m.params.size() > 32) {
    error(Err::OperandCountMismatch);
    errorIsPass1Only_ = true;
    return;
  }
  Symbol* s = syms_.insert(st.label);
  s->kind = kMacro;
  s->value = static_cast<int32_t>(macros_.size());
  macros_.push_back(std::move(m));
  defMacro_ = s->value;
}

void Assembler::macroCall(int macro, const Stmt& st, const Line& line) {
  st_.mode = Mode::MacroCall;
  st_.macroCall = true;
  st_.macroName = macros_[macro].name;
  defineLabel(st, kLabel, cur_, sec().loc);
  if (frames_.size() >= 65) {
    error(Err::MacroDepthOverflow);
    st_.depth = static_cast<int>(frames_.size());
    return;
  }
  const Macro& m = macros_[macro];
  if (st.ops.size() != m.params.size()) {
    error(Err::NoMatchMacroArguments);
    st_.depth = static_cast<int>(frames_.size()) + 1;
    return;
  }
  Frame f;
  f.macro = macro;
  for (size_t i = 0; i < st.ops.size(); ++i) {
    if (st.ops[i].empty()) {
      error(Err::MacroArgumentNull);
      st_.depth = static_cast<int>(frames_.size()) + 1;
      return;
    }
    auto [b, e] = st.spans[i];
    std::string arg = line.text.substr(static_cast<size_t>(b), static_cast<size_t>(e - b));
    // Arguments of calls inside an expansion carry the outer expansion's local names.
    if (macroDepthShown_ > 0 && !localLabels_.empty()) {
      std::string renamed;
      for (size_t k = 0; k < st.ops[i].size(); ++k) {
        if (k) renamed += ' ';
        const Token& tk = st.ops[i][k];
        const char* quote = tk.kind == Tok::String ? "\"" : tk.kind == Tok::Char ? "'" : "";
        renamed += quote;
        renamed += tk.text;
        renamed += quote;
      }
      arg = renamed;
    }
    f.args.push_back(std::move(arg));
  }
  frames_.push_back(std::move(f));
  st_.depth = static_cast<int>(frames_.size());
}

void Assembler::dirInclude(const Stmt& st) {
  if (st.ops.size() != 1) { error(Err::OperandCountMismatch); return; }
  const TokenList& t = st.ops[0];
  if (t.size() != 1 || t[0].kind != Tok::String) { error(Err::IllegalOperandSyntax); return; }
  std::string name = kor::toSlash(t[0].text);
  if (name.empty()) {
    out_.console += " No File Name\n";
    error(Err::IncludeFileOpenFailed);
    return;
  }
  if (readers_.size() >= 9) {
    error(Err::IncludeDepthOverflow);
    return;
  }
  std::vector<std::string> tries;
  tries.push_back(kor::isAbsolutePath(name) ? name : kor::makeAbsolute(name));
  if (t[0].text.find_first_of("\\/:") == std::string::npos)
    tries.push_back(kor::dirName(readers_.back()->path) + name);
  if (o_.regDir) {
    std::string dir = kor::toSlash(*o_.regDir);
    if (!dir.empty() && dir.back() != '/') dir += '/';
    tries.push_back(dir + name);
  }
  std::string bytes, sysErr;
  for (const std::string& p : tries) {
    if (files_.read(p, bytes, sysErr)) {
      auto r = std::make_unique<Reader>();
      r->path = p;
      r->display = kor::fileName(p);
      r->lines.openBuffer(bytes);
      readers_.push_back(std::move(r));
      return;
    }
  }
  out_.console += " " + tries.back() + "\n";
  error(Err::IncludeFileOpenFailed);
}

void Assembler::compilerDirective(int which, const Stmt& st) {
  auto num = [&](size_t i) -> uint32_t {
    if (i >= st.ops.size() || st.ops[i].empty()) return 0;
    const Token& t = st.ops[i][0];
    bool bad = false, warn = false;
    if (t.kind == Tok::Number) return numberValue(t.text, radix_, bad, warn);
    if (t.isOp("-") && st.ops[i].size() > 1 && st.ops[i][1].kind == Tok::Number)
      return 0u - numberValue(st.ops[i][1].text, radix_, bad, warn);
    return 0;
  };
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
  const uint8_t id = ids[which];
  const bool structRecord = id == obj::kCompilerStructMember || id == obj::kCompilerMemberEnd;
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
    for (size_t i = 6; i < st.ops.size(); ++i) cs.more.push_back(static_cast<uint16_t>(num(i)));
  }
  std::string n0 = name(0);
  uint32_t v0 = num(0), v1 = num(1);
  st_.compilerRecord = [this, &w, id, cs, n0, v0, v1]() {
    bool ok = true;
    switch (id) {
      case obj::kCompilerFile: ok = w.compilerFile(n0); break;
      case obj::kCompilerStructMember: case obj::kCompilerMemberEnd: ok = w.compilerStruct(id, cs); break;
      case obj::kCompilerStructTag: case obj::kCompilerEnumTag: case obj::kCompilerUnionTag:
        ok = w.compilerTag(id, n0, static_cast<uint16_t>(v1));
        break;
      case obj::kCompilerScopeEnd: w.compilerScopeEnd(); break;
      default: ok = w.compilerValue(id, static_cast<uint16_t>(v0)); break;
    }
    if (!ok) fatal(w.error());
  };
}

}  // namespace kasm
