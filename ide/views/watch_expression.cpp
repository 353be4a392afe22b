#include "ide/views/watch_expression.h"

#include <cstdio>
#include <string_view>

#include "tools/asm/core/expression.h"
#include "tools/asm/kor8/kasm88_target.h"
#include "ide/views/watch_view.h"

namespace tarvik {

namespace {

// The family's assemblers share their expression core; one target's message
// texts serve every device.
const kasm::Target& ExpressionTarget() { return kasm::kasm88Target(); }

kasm::NameValue Fail(std::string why) {
  kasm::NameValue v;
  v.why = std::move(why);
  return v;
}
kasm::NameValue Value(std::uint32_t n) {
  kasm::NameValue v;
  v.ok = true;
  v.value = n;
  return v;
}

// A symbol's value as a number: its value text is hexadecimal.
kasm::NameValue SymbolNumber(const std::string& name, const WatchNames& names) {
  const std::optional<std::string> text = names.SymbolText(name);
  if (!text) return Fail("unknown symbol " + name);
  const std::optional<std::uint32_t> v = SymbolAddress(*text);
  if (!v) return Fail("the symbol " + name + " has no numeric value (\"" + *text + "\")");
  return Value(*v);
}

// Without `names` only whether the name can be resolved (a check without the target).
kasm::NameValue Resolve(std::string_view nameView, bool memory, WatchNames* names, const WatchNames& known) {
  const std::string name(nameView);
  if (name == "$") return memory ? Fail("[$] is not a symbol") : Value(names ? names->Pc() : 0);
  if (memory) {
    if (!known.SymbolText(name) && known.IsRegister(name))
      return Fail("[" + name + "] reads memory at a symbol's address; " + name + " is a register");
    kasm::NameValue address = SymbolNumber(name, known);
    if (!address.ok || !names) return address.ok ? Value(0) : address;
    const WatchRead b = names->ReadByte(address.value);
    return b.ok ? Value(b.value & 0xFF) : Fail(b.why);
  }
  if (known.IsRegister(name)) {
    if (!names) return Value(0);
    const WatchRead r = names->ReadRegister(name);
    return r.ok ? Value(r.value) : Fail(r.why);
  }
  kasm::NameValue v = SymbolNumber(name, known);
  return v;
}

WatchExpressionValue FromKasm(const kasm::ExpressionValue& e) {
  WatchExpressionValue v;
  v.ok = e.ok;
  v.value = e.value;
  v.error = e.error;
  v.column = e.column;
  return v;
}

}  // namespace

std::string WatchExpressionValue::Reason() const {
  return column >= 0 ? "column " + std::to_string(column + 1) + ": " + error : error;
}

std::string WatchExpressionValue::CellText() const {
  if (!ok) return "? " + Reason();
  const int digits = value > 0xFFFF ? 8 : value > 0xFF ? 4 : 2;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*X", digits, static_cast<unsigned>(value));
  return buf;
}

WatchExpressionValue EvaluateWatchExpression(const std::string& text, WatchNames& names) {
  // Syntax first: a typing error is reported before anything is read.
  WatchExpressionValue checked = CheckWatchExpression(text, names);
  if (!checked.ok) return checked;
  return FromKasm(kasm::evaluateExpressionText(
      ExpressionTarget(), text,
      [&](std::string_view name, bool memory) { return Resolve(name, memory, &names, names); }));
}

WatchExpressionValue CheckWatchExpression(const std::string& text, const WatchNames& names) {
  const kasm::ExpressionValue e = kasm::evaluateExpressionText(
      ExpressionTarget(), text,
      [&](std::string_view name, bool memory) { return Resolve(name, memory, nullptr, names); });
  // Names count as zero here: a division by one of them says nothing about the real values.
  WatchExpressionValue v = FromKasm(e);
  if (!e.ok && e.parsed) v = WatchExpressionValue{};
  if (e.parsed) v.ok = true;
  return v;
}

}  // namespace tarvik
