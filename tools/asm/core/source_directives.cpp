// Directives that steer how the source is read: the radix, conditional blocks, macro
// definitions and calls, and include files.
#include "tools/common/paths.h"

#include "tools/asm/core/context.h"

namespace kasm {

void Assembler::dirRadix(const Stmt& st) {
  // The directive takes exactly one operand of exactly one token.
  if (st.ops.size() != 1) { error(Err::OperandCountMismatch); return; }
  const TokenList& t = st.ops[0];
  if (t.size() != 1) { error(Err::IllegalOperandSyntax); return; }
  const std::string_view w = t[0].text;
  int r = 0;
  if (t[0].kind == Tok::Number) {
    // The radix operand is always read in decimal, whatever the current radix.
    bool bad = false, warn = false;
    uint32_t v = numberValue(w, 10, bad, warn);
    // Any number other than 16, 10, 8 or 2, or one that fails to parse, leaves r at 0.
    if (!bad && (v == 16 || v == 10 || v == 8 || v == 2)) r = static_cast<int>(v);
  } else if (t[0].kind == Tok::Name) {
    static const struct { const char* n; int r; } words[] = {
        {"h", 16}, {"hex", 16}, {"hexadecimal", 16}, {"d", 10}, {"dec", 10}, {"decimal", 10},
        {"o", 8},  {"oct", 8},  {"octal", 8},        {"b", 2},  {"bin", 2},  {"binary", 2}};
    // Names match regardless of case, so "HEX" and "h" both give 16.
    for (const auto& x : words)
      if (equalNoCase(w, x.n)) r = x.r;
  }
  // On any rejected operand the previous radix stays in force.
  if (!r) {
    error(Err::UnknownRadixValue);
    return;
  }
  radix_ = r;
}

void Assembler::dirIf(const DirInfo& d, const Stmt& st) {
  switch (d.id) {
    case D::If: case D::Ifdef: case D::Ifndef: {
      // A 33rd nested level is refused without being pushed, so its matching endif later finds the
      // stack one level short.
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
          // In pass 2 a symbol must have been defined earlier in pass 2, which matches the order
          // pass 1 saw. A name defined later in the file is therefore undefined at this point in
          // both passes.
          bool defined = s && (pass_ == 1 || s->definedPass2);
          cond = d.id == D::Ifdef ? defined : !defined;
        }
      }
      conds_.push_back(CondLevel{state_, cond});
      // The new level assembles only when the enclosing level assembles and its own condition
      // holds.
      state_ = state_ && cond;
      st_.depth = static_cast<int>(conds_.size());
      return;
    }
    case D::Else:
      if (!st.ops.empty()) error(Err::OperandCountMismatch);
      // An else with no open level sets assembly on again without reporting an error.
      if (conds_.empty()) {
        state_ = true;
        st_.depth = 0;
        return;
      }
      // Each else flips the level's condition, so a second else returns to the first branch. The
      // saved outer state still gates the result.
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
      // The depth is taken before the pop, so the endif carries the depth of the level it closes.
      st_.depth = static_cast<int>(conds_.size());
      state_ = conds_.back().saved;
      conds_.pop_back();
      return;
    default: return;
  }
}

void Assembler::dirMacro(const Stmt& st) {
  // Both fields are set before any check, so every error path leaves defMacro_ at -1.
  inMacroDef_ = true;
  defMacro_ = -1;
  if (!st.hasLabel) {
    error(Err::MissingLabel);
    return;
  }
  // Pass 2 only marks the macro's name as defined; its body and parameters are kept from pass 1.
  if (pass_ != 1) {
    if (Symbol* s = syms_.find(st.label)) s->definedPass2 = true;
    return;
  }
  // A name that already exists is refused, and the error is flagged as a pass-1 error.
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
  // The symbol's value is the macro's index in macros_, which macroCall uses to find it.
  s->value = static_cast<int32_t>(macros_.size());
  macros_.push_back(std::move(m));
  defMacro_ = s->value;
}

void Assembler::macroCall(int macro, const Stmt& st, const Line& line) {
  st_.mode = Mode::MacroCall;
  st_.macroCall = true;
  st_.macroName = macros_[macro].name;
  // A label on the call is defined at the current location before any argument check.
  defineLabel(st, kLabel, cur_, sec().loc);
  // At most 65 expansions can be open at once, so a macro that calls itself stops at this point.
  if (frames_.size() >= 65) {
    error(Err::MacroDepthOverflow);
    st_.depth = static_cast<int>(frames_.size());
    return;
  }
  const Macro& m = macros_[macro];
  // The counts must match exactly. For example, "m 1,," passes three operands to a two-parameter
  // macro.
  if (st.ops.size() != m.params.size()) {
    error(Err::NoMatchMacroArguments);
    st_.depth = static_cast<int>(frames_.size()) + 1;
    return;
  }
  Frame f;
  f.macro = macro;
  for (size_t i = 0; i < st.ops.size(); ++i) {
    // An argument that is present but empty, such as the first one in "m ,2", is refused.
    if (st.ops[i].empty()) {
      error(Err::MacroArgumentNull);
      st_.depth = static_cast<int>(frames_.size()) + 1;
      return;
    }
    auto [b, e] = st.spans[i];
    // By default the argument is the raw source text of its span, so its original spelling and
    // spacing are kept.
    std::string arg = line.text.substr(static_cast<size_t>(b), static_cast<size_t>(e - b));
    // Arguments of calls inside an expansion carry the outer expansion's local names.
    if (macroDepthShown_ > 0 && !localLabels_.empty()) {
      // The rebuild joins tokens with single spaces and restores string and character quotes. For
      // example, the tokens a, +, 1 become "a + 1".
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
  // The operand must be a single string token.
  if (st.ops.size() != 1) { error(Err::OperandCountMismatch); return; }
  const TokenList& t = st.ops[0];
  if (t.size() != 1 || t[0].kind != Tok::String) { error(Err::IllegalOperandSyntax); return; }
  std::string name = kor::toSlash(t[0].text);
  if (name.empty()) {
    // Console text is written before error() is called.
    out_.console += " No File Name\n";
    error(Err::IncludeFileOpenFailed);
    return;
  }
  // Nine readers hold the main source plus eight nested includes. A ninth include is refused.
  if (readers_.size() >= 9) {
    error(Err::IncludeDepthOverflow);
    return;
  }
  std::vector<std::string> tries;
  // Three paths are tried in order: the name made absolute, the including file's directory, and
  // the register directory.
  tries.push_back(kor::isAbsolutePath(name) ? name : kor::makeAbsolute(name));
  // The directory of the including file is tried only for a bare name with no slash, backslash or
  // colon.
  if (t[0].text.find_first_of("\\/:") == std::string::npos)
    tries.push_back(kor::dirName(readers_.back()->path) + name);
  if (o_.regDir) {
    std::string dir = kor::toSlash(*o_.regDir);
    if (!dir.empty() && dir.back() != '/') dir += '/';
    tries.push_back(dir + name);
  }
  std::string bytes, sysErr;
  for (const std::string& p : tries) {
    // The first readable path wins. Its reader goes on top of the stack, so the following lines
    // come from that file.
    if (files_.read(p, bytes, sysErr)) {
      auto r = std::make_unique<Reader>();
      r->path = p;
      r->display = kor::fileName(p);
      r->lines.openBuffer(bytes);
      readers_.push_back(std::move(r));
      return;
    }
  }
  // On failure only the last path tried is reported.
  out_.console += " " + tries.back() + "\n";
  error(Err::IncludeFileOpenFailed);
}

}  // namespace kasm
