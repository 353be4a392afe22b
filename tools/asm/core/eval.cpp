// Operand grammar and expression evaluation with relocation tracking.
#include <algorithm>
#include <cstdio>
#include <deque>

#include "tools/asm/core/context.h"
#include "tools/asm/core/expression.h"

namespace kasm {

namespace {

// One subexpression's value: the number, how many times a movable section's base is in
// it (coef), how many times the external symbol's value is in it, and the same count for
// a section placed at a fixed address (fcoef), whose arithmetic is always exact.
struct Term {
  uint32_t v = 0;
  // sec is the movable section whose base is counted in coef; -1 means none.
  int sec = -1;
  int coef = 0;
  int ext = 0;
  // fsec is the fixed-address section counted in fcoef; -1 means none.
  int fsec = -1;
  int fcoef = 0;
};

// kMaxDepth limits nesting of parentheses, unary operators and byte selectors, so a deeply nested
// expression fails as a syntax fault instead of exhausting the stack.
constexpr int kMaxDepth = 10000;

}  // namespace

struct Eval {
  Assembler& a;
  const TokenList& t;
  size_t i = 0;
  bool bad = false;
  // badAt keeps the position of the first fault only; later faults leave it unchanged.
  size_t badAt = SIZE_MAX;  // token of the first fault (an expression read on its own reports it)
  int depth = 0;
  // forward is set when a name is not yet defined; the name then evaluates to 0.
  bool forward = false;
  uint32_t cls = 0;
  bool sawRel = false;
  // extIdx is the external symbol's section index, or -1 if no external has been seen. It allows
  // one external per operand.
  int extIdx = -1;
  // extBad and relBad record that an operator other than + or - was applied to an external or to a
  // movable address.
  bool extBad = false;
  bool relBad = false;
  bool highTaken = false;
  // low keeps the low byte that the "<" selector dropped.
  uint8_t low = 0;
  int names = 0;
  // lastBitNo is the bit number of the last bit symbol met as a value; -1 means none. A
  // single-token operand uses it to become a bit operand.
  int lastBitNo = -1;  // bit number of a bit symbol met as a value

  // Symbol lookups of the first tokens, kept for the operand: a name is looked up as a
  // register, as a value and for the operand's kind (nothing is defined meanwhile).
  static constexpr size_t kMemo = 2;
  Symbol* memo[kMemo] = {};
  bool memoSet[kMemo] = {};
  bool notRegister0 = false;  // reg() found token 0 not to be a register name

  Eval(Assembler& as, const TokenList& tl) : a(as), t(tl) {}

  Symbol* lookup(size_t k) {
    // Only tokens 0 and 1 are cached. The cache is valid because no symbol is defined while one
    // operand is evaluated, so repeated lookups give the same result.
    if (k >= kMemo) return a.syms_.find(t[k].text);
    if (!memoSet[k]) {
      memo[k] = a.syms_.find(t[k].text);
      memoSet[k] = true;
    }
    return memo[k];
  }

  bool end() const { return i >= t.size(); }
  bool op(std::string_view s) const { return i < t.size() && t[i].isOp(s); }

  // A REG terminal at position k: a register name or a symbol of the register class.
  bool reg(size_t k, int32_t& value, uint32_t& rcls) {
    if (k >= t.size() || t[k].kind != Tok::Name) return false;
    // The target's register names are tried before the symbol table, so a symbol cannot hide a
    // register name.
    if (auto r = a.t_.isa->registerName(t[k].text)) {
      value = r->first;
      rcls = r->second;
      return true;
    }
    // Recording that token 0 is not a register name lets primary skip a second register-name check
    // for the same token.
    if (k == 0) notRegister0 = true;
    if (Symbol* s = lookup(k)) {
      // A symbol counts as a register only when its class shares a bit with the target's register
      // class mask; macro names never count.
      if (s->base() != kMacro && (s->cls & a.t_.registerClassMask)) {
        a.countUse(s);
        value = s->value;
        rcls = s->cls;
        return true;
      }
    }
    return false;
  }

  void relError() { relBad = true; }
  int pendingError() const { return a.pendingError_; }
  void fault(size_t at) {
    if (!bad) badAt = at;
    bad = true;
  }

  Term ref(int section, uint32_t value) {
    // A relocatable term after an external in the same expression is reported at once, because an
    // operand carries only one relocation.
    if (extIdx >= 0) a.error(Err::TooManyRelocatableSymbols);
    sawRel = true;
    // A section at a fixed address is counted in fcoef, whose arithmetic is always exact, instead
    // of in the movable coefficient.
    if (a.sectionIsFixed(section)) return Term{value, -1, 0, 0, section, 1};
    return Term{value, section, 1, 0};
  }

  Term primary() {
    if (end()) {
      fault(i);
      return {};
    }
    const Token& k = t[i];
    switch (k.kind) {
      case Tok::Number: {
        ++i;
        bool b = false, w = false;
        uint32_t v = numberValue(k.text, a.radix_, b, w);
        // A malformed number is reported, but its value is still returned so evaluation can
        // continue.
        if (b) a.error(Err::IllegalCharacterInNumber);
        if (w && a.pass_ == 2) a.warning(Warn::TranslatedAsBinary);
        return Term{v};
      }
      case Tok::Char: {
        ++i;
        std::string s = unescape(k.text);
        // In pass 2 only, a character constant longer than one character adds a note built from
        // the target's format. The value is always the first character, or 0 when the constant is
        // empty.
        if (s.size() > 1 && a.t_.extraCharInCharConstant && a.pass_ == 2) {
          char buf[320];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
          std::snprintf(buf, sizeof buf, a.t_.extraCharInCharConstant, ("'" + std::string(k.text) + "'").c_str());
#pragma GCC diagnostic pop
          a.notes_ += buf;
          a.notes_ += "\n";
        }
        return Term{s.empty() ? 0u : static_cast<uint32_t>(static_cast<unsigned char>(s[0]))};
      }
      case Tok::Location:
        ++i;
        return ref(a.cur_, a.sections_[a.cur_].loc);
      case Tok::Name: {
        size_t at = i++;
        ++names;
        // A register name used where a value is expected is a syntax fault, but not for token 0
        // once reg has already shown it is not a register name.
        if (!(at == 0 && notRegister0) && a.t_.isa->registerName(k.text)) {
          fault(at);
          return {};
        }
        Symbol* s = lookup(at);
        if (!s) {
          // An undefined name gives 0 and sets forward; evaluate reports it only in pass 2, so
          // forward references survive pass 1.
          forward = true;
          return {};
        }
        cls |= s->cls;
        uint32_t v = static_cast<uint32_t>(s->value);
        switch (s->base()) {
          case kMacro: fault(at); return {};
          // The upper 16 bits of a bit symbol's value hold its bit number and the lower 16 bits
          // its address; for example, 0x00030020 gives bit 3 at 0x20.
          case kBitSym: lastBitNo = static_cast<int>(v >> 16); return Term{v & 0xFFFF};
          case kRegSym:
            a.countUse(s);
            return Term{v};
          case kDsLabel: case kLabel: case kEquRel: return ref(s->section, v);
          case kExtern:
            if (sawRel) a.error(Err::TooManyRelocatableSymbols);
            if (extIdx >= 0) a.error(Err::TooManyExternalSymbols);
            // An external contributes value 0 and an external count of 1; the linker supplies the
            // real address.
            extIdx = s->section;
            return Term{0, -1, 0, 1};
          default: return Term{v};
        }
      }
      case Tok::Operator:
        if (k.text == "(") {
          ++i;
          if (++depth > kMaxDepth) {
            fault(i);
            return {};
          }
          Term r = expr();
          --depth;
          // A missing ")" is reported, and the inner value is still returned.
          if (!op(")")) {
            a.error(Err::MissingRightParenthesis);
            fault(i);
            return r;
          }
          ++i;
          return r;
        }
        [[fallthrough]];
      default:
        fault(i);
        return {};
    }
  }

  Term unary() {
    if (op("~") || op("-") || op("+")) {
      std::string_view o = t[i].text;
      ++i;
      if (++depth > kMaxDepth) {
        bad = true;
        return {};
      }
      Term r = unary();
      --depth;
      // Negation also negates every coefficient; for example, -label gives coef -1, which
      // relocation does not accept as relocatable.
      if (o == "-") return Term{0u - r.v, r.coef ? r.sec : -1, -r.coef, -r.ext, r.fsec, -r.fcoef};
      if (o == "~") {
        // Complement is not an add or subtract, so applying it to an external or movable term is
        // flagged, and the result keeps no section.
        other(r, r);
        return Term{~r.v, -1, 0, r.ext};
      }
      return r;
    }
    return primary();
  }

  void other(const Term& x, const Term& y) {
    if (x.coef || y.coef) relError();
    if (x.ext || y.ext) extBad = true;
  }

  Term add(const Term& x, const Term& y, bool sub) {
    Term r;
    r.v = sub ? x.v - y.v : x.v + y.v;
    // Adding or subtracting addresses from two different movable sections cannot be relocated. Two
    // addresses in the same section subtract to coef 0, which leaves a plain number.
    if (x.coef && y.coef && x.sec != y.sec) relError();
    r.sec = x.coef ? x.sec : y.sec;
    r.coef = sub ? x.coef - y.coef : x.coef + y.coef;
    if (r.coef == 0) r.sec = -1;
    r.ext = sub ? x.ext - y.ext : x.ext + y.ext;
    // Two different fixed sections cannot stay relocatable: the result is a plain number.
    if (x.fcoef && y.fcoef && x.fsec != y.fsec) {
      r.fcoef = 0;
      r.fsec = -1;
    } else {
      r.fsec = x.fcoef ? x.fsec : y.fsec;
      r.fcoef = sub ? x.fcoef - y.fcoef : x.fcoef + y.fcoef;
    }
    return r;
  }

  Term mul() {
    Term l = unary();
    while (op("*") || op("/") || op("%")) {
      char o = t[i].text[0];
      ++i;
      Term r = unary();
      other(l, r);
      uint32_t v = 0;
      if (o == '*') {
        v = l.v * r.v;
      } else if (r.v == 0) {
        // Division or remainder by zero is reported and gives 0.
        a.error(Err::DividedByZero);
      } else {
        v = o == '/' ? l.v / r.v : l.v % r.v;
      }
      // Multiplication and division drop any section but keep the external count, so relocation
      // can still refuse an external used this way.
      l = Term{v, -1, 0, l.ext + r.ext};
    }
    return l;
  }

  Term addsub() {
    Term l = mul();
    while (op("+") || op("-")) {
      bool sub = t[i].text == "-";
      ++i;
      Term r = mul();
      l = add(l, r, sub);
    }
    return l;
  }

  Term shift() {
    Term l = addsub();
    while (op("<<") || op(">>")) {
      bool left = t[i].text == "<<";
      ++i;
      Term r = addsub();
      other(l, r);
      // Only the low five bits of the shift count are used; for example, 1 << 33 shifts by 1 and
      // gives 2.
      unsigned n = r.v & 31;
      l = Term{left ? l.v << n : l.v >> n, -1, 0, l.ext + r.ext};
    }
    return l;
  }

  Term bitwise() {
    Term l = shift();
    while (op("&") || op("|") || op("^")) {
      char o = t[i].text[0];
      ++i;
      Term r = shift();
      other(l, r);
      uint32_t v = o == '&' ? (l.v & r.v) : o == '|' ? (l.v | r.v) : (l.v ^ r.v);
      l = Term{v, -1, 0, l.ext + r.ext};
    }
    return l;
  }

  Term compare() {
    Term l = bitwise();
    // Comparisons and && and || share one level and group left to right, with both sides always
    // evaluated; for example, "1 || 0 && 0" gives (1 || 0) && 0, which is 0. Each result is 0 or
    // 1.
    for (;;) {
      static const char* const ops[] = {">", "<", ">=", "<=", "==", "!=", "&&", "||"};
      int which = -1;
      for (int k = 0; k < 8; ++k)
        if (op(ops[k])) which = k;
      if (which < 0) return l;
      ++i;
      Term r = bitwise();
      other(l, r);
      uint32_t x = l.v, y = r.v, v = 0;
      switch (which) {
        case 0: v = x > y; break;
        case 1: v = x < y; break;
        case 2: v = x >= y; break;
        case 3: v = x <= y; break;
        case 4: v = x == y; break;
        case 5: v = x != y; break;
        case 6: v = (x != 0) && (y != 0); break;
        default: v = (x != 0) || (y != 0); break;
      }
      l = Term{v, -1, 0, l.ext + r.ext};
    }
  }

  Term expr() {
    // One plain token to the end (a number, a name): the grammar's levels would only
    // look for operators that are not there.
    if (i + 1 == t.size() && t[i].kind != Tok::Operator) return primary();
    // A leading "<" takes bits 8 to 15 and ">" takes bits 0 to 7 of the whole rest of the
    // expression; for example, 0x1234 gives 0x12 (with low = 0x34) or 0x34. The relocation fields
    // of the term are kept.
    if (op("<") || op(">")) {
      bool high = t[i].text == "<";
      ++i;
      if (++depth > kMaxDepth) {
        bad = true;
        return {};
      }
      Term r = expr();
      --depth;
      if (high) {
        highTaken = true;
        low = static_cast<uint8_t>(r.v);
        r.v = (r.v >> 8) & 0xFF;
      } else {
        r.v &= 0xFF;
      }
      return r;
    }
    return compare();
  }
  // ---- the operand forms, read from token 0 on; `term` gets the expression part

  // "@REG", "@REG+offset.bit", "@REG.bit" (KOR4) or "@expr". False when the operand has
  // no expression part (a register).
  bool indirect(Operand& op, Term& term) {
    int32_t rv = 0;
    uint32_t rc = 0;
    // When token 1 is not a register, the operand is "@expr", read from token 1; true tells
    // evaluate that a relocation must be worked out.
    if (!reg(1, rv, rc)) {
      i = 1;
      term = expr();
      op.form = Form::IndirectValue;
      if (!end()) bad = true;
      return true;
    }
    op.cls |= rc;
    op.value = rv;
    const bool kor4 = a.t_.kor4Grammar;
    if (t.size() == 2) {
      op.form = Form::IndirectRegister;
    } else if (kor4 && (t[2].isOp("+") || t[2].isOp("-"))) {
      // @REG+offset.bit: the offset is folded into the register value, so it must be
      // a plain number (no field of these forms takes a relocation).
      i = 3;
      Term x = expr();
      // The offset is folded into the register number, so in pass 2 any relocation or external in
      // it is reported.
      if (a.pass_ == 2 && (extIdx >= 0 || x.coef != 0 || relBad))
        a.error(extIdx >= 0 ? Err::TooManyExternalSymbols : Err::TooManyRelocatableSymbols);
      op.value = static_cast<int32_t>(t[2].isOp("+") ? static_cast<uint32_t>(rv) + x.v
                                                     : static_cast<uint32_t>(rv) - x.v);
      if (i < t.size() && t[i].kind == Tok::Dot) {
        ++i;
        op.form = Form::IndirectBit;
        op.value2 = static_cast<int32_t>(expr().v);
        if (!end()) bad = true;
      } else {
        // With the KOR4 grammar, "@REG+offset" must end in ".bit"; without one it is a syntax
        // fault.
        bad = true;
      }
    } else if (kor4 && t[2].kind == Tok::Dot) {
      op.form = Form::IndirectBit;
      i = 3;
      op.value2 = static_cast<int32_t>(expr().v);
      if (!end()) bad = true;
    } else {
      bad = true;
    }
    return false;
  }

  // "#expr" or "#expr[REG]".
  void immediate(Operand& op, Term& term) {
    i = 1;
    term = expr();
    if (end()) {
      op.form = Form::Immediate;
      return;
    }
    if (!this->op("[")) {
      bad = true;
      return;
    }
    int32_t rv = 0;
    uint32_t rc = 0;
    size_t k = i + 1;
    if (reg(k, rv, rc) && k + 2 == t.size() && t[k + 1].isOp("]")) {
      op.form = Form::Indexed;
      op.value = rv;
      op.cls |= rc;
    } else if (a.pass_ == 1 && k + 2 == t.size() && t[k].kind == Tok::Name && t[k + 1].isOp("]") && !lookup(k)) {
      op.form = Form::Indexed;
      op.registerForward = true;
    } else {
      bad = true;
    }
    // The cursor is moved to the end so the bracket part is not read again as part of the
    // expression.
    i = t.size();
  }

  // "REG", "REG+n", "REG-n" or "REG.bit", the register (rv, rc) at token 0.
  void registerForm(Operand& op, int32_t rv, uint32_t rc) {
    op.cls |= rc;
    if (t.size() == 1) {
      op.form = Form::Register;
      op.value = rv;
    } else if (t[1].isOp("+") || t[1].isOp("-")) {
      i = 2;
      Term x = expr();
      op.form = Form::Register;
      // The offset is added to or subtracted from the register value in 32-bit unsigned
      // arithmetic, and the operand stays a register form.
      op.value = static_cast<int32_t>(t[1].isOp("+") ? static_cast<uint32_t>(rv) + x.v
                                                     : static_cast<uint32_t>(rv) - x.v);
      if (!end()) bad = true;
    } else if (t[1].kind == Tok::Dot) {
      i = 2;
      Term x = expr();
      op.form = Form::RegisterBit;
      op.value = rv;
      op.value2 = static_cast<int32_t>(x.v);
      if (!end()) bad = true;
    } else {
      bad = true;
    }
  }

  // "expr", a bit symbol, "expr.bit" or "expr.@REG" (KOR4).
  void value(Operand& op, Term& term) {
    term = expr();
    if (end()) {
      op.form = Form::Value;
      // A single-token operand that is a bit symbol becomes a bit operand carrying the symbol's
      // bit number.
      if (t.size() == 1 && lastBitNo >= 0) {
        op.form = Form::ValueBit;
        op.value2 = lastBitNo;
      }
    } else if (t[i].kind == Tok::Dot) {
      ++i;
      int32_t br = 0;
      uint32_t bc = 0;
      // ".@REG" is accepted only with the KOR4 grammar and only as the final two tokens; any other
      // form after the dot is read as a bit-number expression.
      if (a.t_.kor4Grammar && this->op("@") && reg(i + 1, br, bc) && i + 2 == t.size()) {
        op.form = Form::BitByRegister;
        op.value2 = br;
        i = t.size();
      } else {
        Term b = expr();
        op.form = Form::ValueBit;
        op.value2 = static_cast<int32_t>(b.v);
        if (!end()) bad = true;
      }
    } else {
      bad = true;
    }
  }

  // The expression part's value and relocation: external, movable section, fixed section.
  void relocation(Operand& op, const Term& term) {
    // For the indexed form, the expression is the displacement and goes in value2, because value
    // already holds the index register.
    if (op.form == Form::Indexed) op.value2 = static_cast<int32_t>(term.v);
    else op.value = static_cast<int32_t>(term.v);
    if (extIdx >= 0) {
      op.reloc = kExternal;
      op.section = extIdx;
      if (a.pass_ == 2) {
        // In pass 2, the external must appear exactly once with a plus sign and only under + and
        // -. Any operator that the target forbids for externals anywhere in the operand is also
        // reported.
        if (term.ext != 1 || extBad) a.error(Err::OnlyAddSubtractOnExternal);
        for (const Token& k : t)
          if (k.kind == Tok::Operator)
            for (std::string_view f : a.t_.externalForbiddenOps)
              if (k.text == f) a.error(Err::OnlyAddSubtractOnExternal);
        if (highTaken && low != 0) a.error(Err::TooManyRelocatableSymbols);
      }
    } else if (term.coef == 1 && !relBad) {
      op.reloc = kRelocatable;
      op.section = term.sec;
    } else if (term.coef != 0 || relBad) {
      if (a.pass_ == 2) a.error(Err::TooManyRelocatableSymbols);
    } else if (term.fcoef == 1 && term.fsec >= 0) {
      op.reloc = kRelocatable;
      op.section = term.fsec;
    }
  }
};

void Assembler::countUse(Symbol* s) {
  // Pass 1 only marks the symbol as used; pass 2 counts each use.
  if (pass_ == 1) s->usedPass1AfterDef = true;
  else ++s->usesPass2;
}

Operand Assembler::evaluate(const TokenList& t) {
  Operand op;
  op.tokenCount = static_cast<uint32_t>(t.size());
  if (t.empty()) return op;
  Eval e(*this, t);
  Term term;
  int32_t rv = 0;
  uint32_t rc = 0;
  bool exprPart = true;
  // The first token chooses the grammar: "@" indirect, "#" immediate, a register, or else a value
  // expression. Only a register form has no expression part to relocate.
  if (t[0].isOp("@")) exprPart = e.indirect(op, term);
  else if (t[0].isOp("#")) e.immediate(op, term);
  else if (e.reg(0, rv, rc)) {
    e.registerForm(op, rv, rc);
    exprPart = false;
  } else {
    e.value(op, term);
  }
  if (e.bad) {
    error(Err::OperandSyntaxParsing);
    // A faulty operand with no form yet is treated as a plain value, so the target's classifier
    // still receives a usable operand.
    op.form = op.form == Form::None ? Form::Value : op.form;
  }
  if (exprPart) e.relocation(op, term);
  op.forward = e.forward;
  if (e.forward && pass_ == 2) error(Err::UndefinedSymbolInOperand);
  op.highTaken = e.highTaken;
  op.lowBeforeHigh = e.low;
  op.cls |= e.cls;
  // The relocation, external and high-byte class bits picked up from symbols are cleared, then set
  // again only from this operand's final relocation and "<" use.
  op.cls &= ~(kClsRelocatable | kClsExternal | kClsHighByte);
  if (op.reloc == kRelocatable) op.cls |= kClsRelocatable;
  if (op.reloc == kExternal) op.cls |= kClsExternal;
  if (op.highTaken) op.cls |= kClsHighByte;
  for (size_t k = 0; k < t.size(); ++k)
    if (t[k].kind == Tok::Operator && !(k == 0 && (t[k].isOp("#") || t[k].isOp("@")))) op.hasOperators = true;
  // The target classifies the operand last, after its form, values and class bits are final.
  t_.isa->classify(*this, op);
  return op;
}

Operand Assembler::evaluateExpression(const TokenList& t) {
  // An expression on its own cannot be immediate or indirect, so these forms are refused as syntax
  // errors with a value-form operand.
  if (!t.empty() && (t[0].isOp("#") || t[0].isOp("@"))) {
    Operand op;
    op.tokenCount = static_cast<uint32_t>(t.size());
    op.form = Form::Value;
    error(Err::OperandSyntaxParsing);
    return op;
  }
  return evaluate(t);
}

std::optional<SymbolInfo> Assembler::findSymbol(std::string_view name) const {
  // The const_cast is needed only because the table's find is not const; the result is a copy of
  // the symbol's fields.
  Symbol* s = const_cast<SymbolTable&>(syms_).find(name);
  if (!s) return std::nullopt;
  SymbolInfo i;
  i.kind = s->kind;
  i.cls = s->cls;
  i.section = s->section;
  i.value = s->value;
  i.definedInPass2 = s->definedPass2;
  return i;
}

ExpressionValue evaluateExpressionText(const Target& target, std::string_view text, const NameResolver& resolve) {
  ExpressionValue out;
  auto fail = [&](std::string why, int column) {
    out.error = std::move(why);
    out.column = column;
    return out;
  };
  auto message = [&](int no) {
    // Message number 0, or a number with no text, gives "syntax error".
    const char* m = no ? target.errorText(no) : nullptr;
    return std::string(m ? m : "syntax error");
  };
  auto messageOf = [&](Err e) { return message(target.errorNumber(e)); };
  constexpr size_t kLongest = 200;  // far below what one line's token buffer holds
  if (text.size() > kLongest) return fail("the expression is longer than 200 characters", static_cast<int>(kLongest));
  // A blank in front keeps a leading name from reading as a label in column 1;
  // tabs become blanks so that columns count characters.
  Line line;
  line.text = " " + std::string(text);
  std::replace(line.text.begin(), line.text.end(), '\t', ' ');
  try {
    tokenizeLine(line, 1);
  } catch (const Fatal& f) {
    return fail(f.message, -1);
  }
  if (!line.unrecognized.empty()) {
    char c = 0;
    int column = 0;
    // The tokenizer's message is parsed back to get the character and its column. The column is
    // reduced by one for the added blank.
    if (std::sscanf(line.unrecognized.front().c_str(), "Unrecognized <%c> at %d", &c, &column) == 2)
      return fail(std::string("unrecognized character '") + c + "'", column - 1);
    return fail(line.unrecognized.front(), -1);
  }
  if (line.tooLong) return fail("the expression is too long", -1);

  // Names become the numbers they stand for, so the evaluation below needs no symbol table.
  std::deque<std::string> numbers;
  std::vector<Token> toks;
  const std::span<const RTok> raw = line.toks();
  auto number = [&](uint32_t v, int column) {
    numbers.push_back(std::to_string(v));
    toks.push_back(Token{Tok::Number, numbers.back(), column});
  };
  for (size_t k = 0; k < raw.size(); ++k) {
    const RTok& r = raw[k];
    const std::string_view s = r.text(line.text);
    const int column = r.column - 1;
    // A label or a comma cannot appear in an expression; the error column for a label is just past
    // its text.
    if (r.k == RK::Label || r.k == RK::PubLabel) return fail(messageOf(Err::OperandSyntaxParsing), column + static_cast<int>(s.size()));
    if (r.k == RK::Comma) return fail(messageOf(Err::OperandSyntaxParsing), column);
    if (r.kind == Tok::Operator && s == "[") {
      if (k + 2 < raw.size() && raw[k + 1].k == RK::Tok && raw[k + 1].kind == Tok::Name &&
          raw[k + 2].kind == Tok::Operator && raw[k + 2].text(line.text) == "]") {
        // "[name]" is resolved as a memory read, with true passed to resolve, and the three tokens
        // become one number at the bracket's column.
        NameValue v = resolve(raw[k + 1].text(line.text), true);
        if (!v.ok) return fail(v.why, raw[k + 1].column - 1);
        number(v.value, column);
        k += 2;
        continue;
      }
      return fail("a memory read takes one name: [name]", column);
    }
    if (r.kind == Tok::Name || r.kind == Tok::Location) {
      NameValue v = resolve(s, false);
      if (!v.ok) return fail(v.why, column);
      number(v.value, column);
      continue;
    }
    if (r.kind == Tok::Number) {
      bool bad = false, binary = false;
      // Numbers are only checked here for bad characters; their value is read later by the
      // evaluator.
      numberValue(s, 10, bad, binary);
      if (bad) return fail(messageOf(Err::IllegalCharacterInNumber), column);
    }
    toks.push_back(Token{r.kind, s, column});
  }
  if (toks.empty()) return fail("the expression is empty", -1);

  MemoryFiles files;
  // A throwaway assembler with in-memory files and default options hosts the evaluation. Since
  // every name is now a number, it needs no symbols.
  Assembler a(target, Options{}, files, "expression", 0);
  const TokenList list(toks);
  Eval e(a, list);
  const Term term = e.expr();
  if (e.bad || !e.end()) {
    const size_t k = e.bad ? e.badAt : e.i;
    // The error is placed at the first faulty token, or at the first token left unread. If that
    // position is past the last token, the end of the text is used.
    const int at = k < toks.size() ? toks[k].column : static_cast<int>(text.size());
    return fail(e.pendingError() ? message(e.pendingError()) : messageOf(Err::OperandSyntaxParsing), at);
  }
  out.parsed = true;
  // An error raised while evaluating, such as division by zero, still fails the expression, but
  // with no column.
  if (e.pendingError()) return fail(message(e.pendingError()), -1);
  out.ok = true;
  out.value = term.v;
  return out;
}

}  // namespace kasm
