/*
 * Evaluates watch expressions with the assembler's expression evaluator, resolving each name
 * through a WatchNames: symbols, device registers, "[name]" memory bytes and "$". A check first
 * runs the same evaluator with a resolver that reads nothing and gives 0 for every name it can
 * resolve, so syntax errors and unknown names appear before any target access. Evaluation then
 * reruns with real reads through SessionNames, whose track callback decides whether a link status
 * counts as success. Expressions are stored in their own section, each with its place in the list,
 * and the Add Expression dialog checks, evaluates and adds a new one.
 */
#include "ide/views/watch_expression.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "tools/asm/core/expression.h"
#include "tools/asm/kor8/kasm88_target.h"
#include "ide/link/registers/register_access.h"
#include "ide/session/startup.h"
#include "ide/views/view_common.h"
#include "ide/views/watch_view.h"
#include "ide/workspace/ini.h"

namespace tarvik {

namespace {

constexpr const char* kExpressionSection = "WatchExpressions";
constexpr std::size_t kNameMax = 30;  // a column caption, as the other items'

// Names of a watch expression over the session: the debug information's
// symbols, the device's registers and memory read through the link.
class SessionNames : public WatchNames {
 public:
  // track_ sees every link status; a false answer turns the read into a failure text. pc_ is fixed
  // at construction, so "$" has one value over a whole evaluation.
  SessionNames(ViewContext& ctx, std::uint32_t pc, std::function<bool(const Status&)> track)
      : ctx_(ctx), pc_(pc), track_(std::move(track)) {}
  std::optional<std::string> SymbolText(const std::string& name) const override {
    return ctx_.info.SymbolValue(name);
  }
  bool IsRegister(const std::string& name) const override {
    // FindRegister's first member is a group index; a negative one means the device has no such
    // register.
    return ctx_.device && ctx_.device->FindRegister(name).first >= 0;
  }
  WatchRead ReadRegister(const std::string& name) override {
    WatchRead r;
    if (!ctx_.device) {
      r.why = "no device description";
      return r;
    }
    const auto [g, e] = ctx_.device->FindRegister(name);
    const RegisterEntry* entry = ctx_.device->Entry(g, e);
    // A read page of 0 marks a register that cannot be read, as ItemValue's "xx" does.
    if (!entry || entry->readPage == 0) {
      r.why = "the register " + name + " cannot be read";
      return r;
    }
    const Result<int> read = ReadRegisterTold(ctx_, entry->readPage, entry->address);
    if (!track_(read.status())) {
      r.why = "the register " + name + " could not be read";
      return r;
    }
    int v = *read;
    // Bit-field groups keep only the entry's mask bits, nibble pages keep 4 bits and other pages a
    // byte. For example, 0x1A7 read on an ordinary page gives 0xA7.
    if (GroupTypeWord(ctx_.device->groups[static_cast<std::size_t>(g)]) & kWatchBitField) v &= entry->mask;
    else if (ctx_.device->NibbleReadPage(entry->readPage)) v &= 0x0F;
    else v &= 0xFF;
    r.ok = true;
    r.value = static_cast<std::uint32_t>(v);
    return r;
  }
  WatchRead ReadByte(std::uint32_t address) override {
    WatchRead r;
    const Result<Bytes> b = ctx_.link.ReadMemory(address, wire::kSpaceProgram, 1);
    // A reply of any length other than one byte also counts as a failure.
    if (!track_(b.status()) || b->size() != 1) {
      r.why = "the memory at " + HexDigits(address, 4) + " could not be read";
      return r;
    }
    r.ok = true;
    r.value = (*b)[0];
    return r;
  }
  std::uint32_t Pc() const override { return pc_; }

 private:
  ViewContext& ctx_;
  std::uint32_t pc_;
  std::function<bool(const Status&)> track_;
};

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
  // The symbol's text is read as hexadecimal pairs: "1F0" is padded to "01F0" and gives 0x1F0.
  const std::optional<std::uint32_t> v = SymbolAddress(*text);
  if (!v) return Fail("the symbol " + name + " has no numeric value (\"" + *text + "\")");
  return Value(*v);
}

// Without `names` only whether the name can be resolved (a check without the target).
kasm::NameValue Resolve(std::string_view nameView, bool memory, WatchNames* names, const WatchNames& known) {
  const std::string name(nameView);
  // "$" is the stop's PC, or 0 during a check (names is null). "[$]" is refused because it has no
  // symbol address.
  if (name == "$") return memory ? Fail("[$] is not a symbol") : Value(names ? names->Pc() : 0);
  if (memory) {
    // A name that is a register but not a symbol cannot be bracketed, since brackets read memory
    // at a symbol's address.
    if (!known.SymbolText(name) && known.IsRegister(name))
      return Fail("[" + name + "] reads memory at a symbol's address; " + name + " is a register");
    kasm::NameValue address = SymbolNumber(name, known);
    // During a check, a resolvable address yields 0 without reading; an unresolved one passes its
    // failure on unchanged.
    if (!address.ok || !names) return address.ok ? Value(0) : address;
    const WatchRead b = names->ReadByte(address.value);
    return b.ok ? Value(b.value & 0xFF) : Fail(b.why);
  }
  // Registers are tried before symbols, so a name that is both reads the register.
  if (known.IsRegister(name)) {
    if (!names) return Value(0);
    const WatchRead r = names->ReadRegister(name);
    return r.ok ? Value(r.value) : Fail(r.why);
  }
  kasm::NameValue v = SymbolNumber(name, known);
  return v;
}

// Only the result fields are copied; whether the text parsed is not carried over.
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
  // Columns are kept from 0 and shown from 1: column 4 with "MISSING ')'" gives "column 5: MISSING
  // ')'".
  return column >= 0 ? "column " + std::to_string(column + 1) + ": " + error : error;
}

std::string WatchExpressionValue::CellText() const {
  if (!ok) return "? " + Reason();
  // The digit count grows with the value: 0x7 gives "07", 0x1234 gives "1234", 0x12345 gives
  // "00012345".
  const int digits = value > 0xFFFF ? 8 : value > 0xFF ? 4 : 2;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*X", digits, static_cast<unsigned>(value));
  return buf;
}

WatchExpressionValue EvaluateWatchExpression(const std::string& text, WatchNames& names) {
  // Syntax first: a typing error is reported before anything is read.
  WatchExpressionValue checked = CheckWatchExpression(text, names);
  // A failed check returns before the evaluation that reads registers and memory.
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
  // Text that parsed but failed to evaluate (say, a division by a name counted as 0) is accepted
  // with its error dropped. Text that did not parse keeps its error and column.
  if (!e.ok && e.parsed) v = WatchExpressionValue{};
  if (e.parsed) v.ok = true;
  return v;
}

// ---------------------------------------------------------------- in the watch

WatchExpressionValue WatchViewModel::ExpressionValue(const std::string& text, std::uint32_t pc) {
  // Link statuses go through the watch's track, so a failed read is handled like any other watch
  // read.
  SessionNames names(ctx_, pc, [this](const Status& s) { return track(s); });
  return EvaluateWatchExpression(text, names);
}

WatchExpressionValue WatchViewModel::CheckExpression(const std::string& text) const {
  // A check reads nothing, so a plain status test is enough.
  SessionNames names(ctx_, ctx_.session.currentPC, [](const Status& s) { return s.ok(); });
  return CheckWatchExpression(text, names);
}

void ReadExpressionSection(const IniFile& f, std::vector<WatchItem>& items, std::set<std::string>& names,
                           std::vector<std::string>& problems) {
  std::vector<std::pair<std::int64_t, std::string>> expressions;
  for (const auto& [key, value] : f.KeyMap(kExpressionSection)) {
    // Only keys longer than four characters that begin with EXPR are entries; the Count key fails
    // this test.
    if (key.size() <= 4 || key.compare(0, 4, "EXPR") != 0) continue;
    const std::size_t comma = value.find(',');
    // A value such as "3,A+1" gives place 3 and text "A+1". Only the first comma splits, so the
    // text may hold commas.
    auto place = comma == std::string::npos ? std::nullopt : ParseInt(Trim(value.substr(0, comma)));
    const std::string text = comma == std::string::npos ? std::string() : Trim(value.substr(comma + 1));
    if (!place || *place < 0 || text.empty()) {
      problems.push_back(key + "=" + value + ": not a place and an expression");
      continue;
    }
    expressions.emplace_back(*place, text);
  }
  // Sorting by place lets each insertion land at its final index after the lower ones. For
  // example, with fixed items F1 and F2, places 0 and 2 give E0, F1, E2, F2.
  std::sort(expressions.begin(), expressions.end());
  for (const auto& [place, text] : expressions) {
    // The "=" prefix keeps expression names apart from fixed item names in the shared set.
    if (!names.insert("=" + text).second) {
      problems.push_back("the expression " + text + " is watched already");
      continue;
    }
    WatchItem w;
    w.expression = true;
    w.name = text;
    w.displayName = text.substr(0, kNameMax);
    // A place beyond the current list appends the expression.
    const std::size_t at = std::min(static_cast<std::size_t>(place), items.size());
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(at), std::move(w));
  }
}

std::vector<WatchItem> WriteExpressionSection(IniFile& f, const std::vector<WatchItem>& all) {
  std::vector<WatchItem> list;
  // The section is rebuilt from scratch so entries of removed expressions do not linger.
  f.EraseSection(kExpressionSection);
  std::int64_t expressions = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const WatchItem& w = all[i];
    if (!w.expression) {
      list.push_back(w);
      continue;
    }
    // The stored place is the index in the full list, which is where ReadExpressionSection inserts
    // the expression back; keys count from Expr0 among expressions only.
    f.Set(kExpressionSection, "Expr" + std::to_string(expressions++), std::to_string(i) + "," + w.name);
  }
  // Count is written only when there is an expression; the reader finds entries by key, not by
  // Count.
  if (expressions) f.SetInt(kExpressionSection, "Count", expressions);
  return list;
}

AddExpressionDialog::AddExpressionDialog(ViewContext& ctx) : ctx_(ctx) {}

bool AddExpressionDialog::Ok(WatchViewModel& watch) {
  problem.clear();
  problemColumn = -1;
  // Columns count in `text` as typed: the blanks in front are skipped, not removed.
  const std::size_t lead = std::min(text.find_first_not_of(" \t"), text.size());
  const std::string t = Trim(text);
  if (t.empty()) {
    problem = "Type an expression.";
    return false;
  }
  for (const WatchItem& w : watch.items())
    if (w.expression && w.name == t) {
      problem = t + " is watched already.";
      return false;
    }
  WatchExpressionValue v = watch.CheckExpression(t);
  if (v.ok) {
    // Only the reading evaluation runs inside an ActiveScope on the link; the check before it
    // reads nothing.
    ActiveScope scope(ctx_.link);
    v = watch.ExpressionValue(t, ctx_.session.currentPC);
  }
  if (!v.ok) {
    // The column is shifted back into the typed text: "  (A" with an error at column 2 of "(A"
    // reports column 4.
    if (v.column >= 0) v.column += static_cast<int>(lead);
    problem = v.Reason();
    problemColumn = v.column;
    return false;
  }
  WatchItem w;
  w.expression = true;
  w.name = t;
  w.displayName = t.substr(0, kNameMax);
  ActiveScope scope(ctx_.link);
  // AddWatchItem reads the new item's first cell, so it runs inside a scope of its own.
  return watch.AddWatchItem(w);
}

}  // namespace tarvik
