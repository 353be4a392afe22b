// korrun --script: expectations. expect compares a value the session reads
// (a register, a symbol, a byte, the program counter, the stop's line) with
// what the script names; a miss prints a fail: line and the script goes on.
// expect-message compares the last message box; skip-test ends the script.
#include <cstdio>

#include "ide/korrun/script_run.h"

namespace tarvik {

using namespace script;

namespace {

// The comparisons of expect.
enum class ExpectOp { Equal, NotEqual, Less, LessEqual, Greater, GreaterEqual, AllBits };

std::optional<ExpectOp> expectOp(const std::string& text) {
  static const std::map<std::string, ExpectOp> ops = {
      {"==", ExpectOp::Equal},         {"!=", ExpectOp::NotEqual}, {"<", ExpectOp::Less},
      {"<=", ExpectOp::LessEqual},     {">", ExpectOp::Greater},   {">=", ExpectOp::GreaterEqual},
      {"&", ExpectOp::AllBits}};
  const auto it = ops.find(text);
  if (it == ops.end()) return std::nullopt;
  return it->second;
}

bool holds(ExpectOp op, std::uint32_t got, std::uint32_t want) {
  switch (op) {
    case ExpectOp::Equal: return got == want;
    case ExpectOp::NotEqual: return got != want;
    case ExpectOp::Less: return got < want;
    case ExpectOp::LessEqual: return got <= want;
    case ExpectOp::Greater: return got > want;
    case ExpectOp::GreaterEqual: return got >= want;
    case ExpectOp::AllBits: return (got & want) == want;
  }
  return false;
}

std::string hexValue(std::uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%02X", v);
  return b;
}

// FILE:LINE of a stop's source text ("main.src:14: ld ..." or
// "main.src:14 (macro): ..."); empty without a source line.
std::string stopFileLine(const std::string& at) {
  const auto colon = at.find(':');
  if (colon == std::string::npos) return {};
  const auto end = at.find_first_of(": ", colon + 1);
  return at.substr(0, end);
}

}  // namespace

// A number in korrun's address syntax, or a label or symbol's value; none
// with *why.
std::optional<std::uint32_t> ScriptRun::expectValue(const std::string& text, std::string* why) {
  const auto loc = ParseLocation(text, why);
  if (loc && loc->kind == Location::Kind::Address) return loc->address;
  if (loc && loc->kind == Location::Kind::Label) {
    if (const auto v = info_.SymbolValue(loc->label))
      if (const auto n = ParseHex(*v, 8)) return n;
    if (const auto a = CodeLabelAddress(info_, loc->label)) return *a;
    *why = "no symbol named \"" + text + "\"";
    return std::nullopt;
  }
  *why = "\"" + text + "\" is not a value (0x1A, 1AH, 0CAFEH or a symbol)";
  return std::nullopt;
}

void ScriptRun::expectation(const Command& c, const std::string& expected, bool held,
                            const std::string& got) {
  if (held) return;
  missed_ = true;
  out_ << "fail: " << setup_.scriptName << ":" << c.line << ": expected " << expected << ", got " << got
       << "\n";
}

script::CommandResult ScriptRun::cmdExpect(const Command& c) {
  const bool memory = lower(c.args[0]) == "mem";
  if (c.args.size() != (memory ? 5u : 3u))
    return CommandResult::Refused(
        "usage: expect WHAT OP VALUE (WHAT: a register, a symbol, [REGISTER], [SYMBOL], mem SPACE ADDR, pc or at)");
  const std::string what = memory ? "mem " + c.args[1] + " " + c.args[2] : c.args[0];
  const std::string& opText = c.args[memory ? 3 : 1];
  const std::string& valueText = c.args[memory ? 4 : 2];
  const auto op = expectOp(opText);
  if (!op) return CommandResult::Refused("\"" + opText + "\" is not a comparison (==, !=, <, <=, >, >= or &)");
  const std::string expected = what + " " + opText + " " + valueText;
  const std::string name = lower(what);
  if (name == "at") {
    if (*op != ExpectOp::Equal && *op != ExpectOp::NotEqual)
      return CommandResult::Refused("at is compared with == or !=");
    return expectAt(c, *op == ExpectOp::Equal, expected, valueText);
  }

  std::optional<std::uint32_t> got;
  if (name == "pc") {
    got = stopPC();
  } else if (memory) {
    got = views_.MemoryValue(c.args[1], c.args[2]);
  } else if (what.size() > 2 && what.front() == '[' && what.back() == ']') {
    // A device register names its byte in the register file (before a
    // symbol of its name: the registers are symbols too); a symbol, the byte
    // at its value in data memory.
    const std::string name = what.substr(1, what.size() - 2);
    const RegisterModel* device = setup_.device;
    const auto [group, entry] = device ? device->FindRegister(name) : std::pair<int, int>{-1, -1};
    if (group >= 0) {
      got = views_.RegisterByte(*device->Entry(group, entry));
    } else {
      const auto v = info_.SymbolValue(name);
      const auto address = v ? ParseHex(*v, 8) : std::nullopt;
      if (!address) return CommandResult::Refused("no symbol or register named \"" + name + "\"");
      got = views_.DataValue(*address);
    }
  } else {
    // A register comes before a symbol of its name (the device's registers
    // are symbols too, whose value is the register's address); a symbol is
    // read also while the target runs.
    const auto symbol = info_.SymbolValue(what);
    bool unknown = false;
    if (session_.debugState() == DebugState::Halted || !symbol) got = views_.RegisterValue(what, &unknown);
    if (!got && symbol && (unknown || session_.debugState() != DebugState::Halted)) got = ParseHex(*symbol, 8);
  }
  if (!got) return CommandResult::Refused(views_.error().empty() ? "cannot read " + what : views_.error());
  std::string why;
  const auto want = expectValue(valueText, &why);
  if (!want) return CommandResult::Refused(why);
  expectation(c, expected, holds(*op, *got, *want), hexValue(*got));
  return {};
}

// expect at == FILE:LINE: the stop's line, the file as the project names it.
script::CommandResult ScriptRun::expectAt(const Command& c, bool equal, const std::string& expected,
                                          const std::string& valueText) {
  std::string why;
  const auto want = ParseLocation(valueText, &why);
  if (!want || want->kind != Location::Kind::Line)
    return CommandResult::Refused("at is compared with FILE:LINE");
  const std::string got = stopFileLine(SourceAt(info_, setup_.baseFile, stopPC()));
  bool same = false;
  std::string gotWhy;
  if (const auto at = got.empty() ? std::nullopt : ParseLocation(got, &gotWhy))
    same = at->line == want->line &&
           (lower(at->file) == lower(want->file) || lineFile(*at) == lineFile(*want));
  expectation(c, expected, same == equal, got.empty() ? "(no source)" : got);
  return {};
}

script::CommandResult ScriptRun::cmdExpectMessage(const Command& c) {
  std::string text;
  for (const std::string& w : c.args) text += (text.empty() ? "" : " ") + w;
  const std::string& last = lastTold_;
  expectation(c, "message \"" + text + "\"", !last.empty() && last == text,
              last.empty() ? "no message" : "\"" + last + "\"");
  // The message that failed the command before was the one the script expected.
  failedByMessage_.reset();
  return {};
}

script::CommandResult ScriptRun::cmdSkipTest(const Command& c) {
  std::string reason;
  for (const std::string& w : c.args) reason += (reason.empty() ? "" : " ") + w;
  out_ << "skipped: " << (reason.empty() ? setup_.scriptName : reason) << "\n";
  skipped_ = true;
  return {};
}

}  // namespace tarvik
