// korrun --dap: the stack frame, the scopes (the register windows' groups,
// the watch, the symbols), their variables, setVariable and evaluate.

#include <algorithm>
#include <filesystem>

#include "ide/korrun/dap_server.h"
#include "ide/prompts/notices.h"

namespace tarvik {

using namespace dap;

// ---- stack, scopes, variables
Reply DapServer::Impl::stackTrace(const json& req) {
  StackTraceArguments a;
  if (Reply bad; !readArgs(req, a, bad)) return bad;
  const std::uint32_t at = pc();
  json frame = {
      {"id", 1}, {"instructionPointerReference", hexRef(at)}, {"line", 0}, {"column", 0}};
  if (auto place = s->info.AddressToSource(at)) {
    // Inside a macro expansion the call's line; without the source no line.
    const SourceLine shown = ShownLine(*place);
    // Without label text the frame is named by its hex address; a note from ShownLine is appended.
    std::string name = place->text.empty() ? hexRef(at) : place->text;
    if (!shown.note.empty()) name += " " + shown.note;
    frame["name"] = name;
    if (shown.line >= 1) {
      frame["line"] = shown.line;
      frame["column"] = 1;
      frame["source"] = {{"name", std::filesystem::path(place->file).filename().string()},
                         {"path", diskPath(place->file)}};
    } else {
      // Without a usable line there is no source, and the frame is marked subtle.
      frame["presentationHint"] = "subtle";
    }
  } else {
    frame["name"] = hexRef(at);
    frame["presentationHint"] = "subtle";
  }
  // There is a single frame. A startFrame of 1 or more gets an empty list, while totalFrames stays
  // 1.
  return json{{"stackFrames", a.startFrame > 0 ? json::array() : json::array({frame})},
              {"totalFrames", 1}};
}

// Only the three register scope references map to a view. A view whose group() is below 0 also
// gives null, so scopes and variables leave it out.
RegisterViewModel* DapServer::Impl::registers(int ref) {
  RegisterViewModel* m = ref == kWorkingScope   ? &s->working
                         : ref == kSystemScope  ? &s->system
                         : ref == kControlScope ? &s->control
                                                : nullptr;
  return m && m->group() >= 0 ? m : nullptr;
}

Reply DapServer::Impl::scopes(const json&) {
  json list = json::array();
  for (int ref : {kWorkingScope, kSystemScope, kControlScope})
    if (RegisterViewModel* m = registers(ref))
      list.push_back({{"name", m->caption()},
                      {"variablesReference", ref},
                      {"presentationHint", "registers"},
                      {"expensive", false}});
  list.push_back({{"name", "Watch"}, {"variablesReference", kWatchScope}, {"expensive", false}});
  // Symbols reports namedVariables, so a client can page it through start and count; it is the
  // only scope marked expensive.
  list.push_back({{"name", "Symbols"},
                  {"variablesReference", kSymbolScope},
                  {"namedVariables", s->info.symbols().size()},
                  {"expensive", true}});
  return json{{"scopes", list}};
}

const char* DapServer::Impl::symbolKind(int kind) {
  static const char* const names[] = {"byte", "label", "EQU",   "EQUATE", "DB",
                                      "DW",   "DL",    "Float", "ASCII",  "Double"};
  // Kinds 0 to 9 index the table, so kind 4 is "DB". Any other kind is "symbol".
  return kind >= 0 && kind <= 9 ? names[kind] : "symbol";
}

Reply DapServer::Impl::variables(const json& req) {
  VariablesArguments a;
  if (Reply bad; !readArgs(req, a, bad)) return bad;
  const int ref = a.variablesReference;
  json vars = json::array();
  if (RegisterViewModel* m = registers(ref)) {
    // The view is opened and refreshed at the current PC under ActiveScope. A failed refresh
    // answers with an error before any row is sent.
    m->Opened();
    bool ok;
    {
      ActiveScope active(s->link);
      ok = m->Refresh(pc(), kAfterSetPC);
    }
    if (!ok) return Reply::Error("Register read error...");
    for (const RegisterRow& r : m->rows())
      vars.push_back({{"name", r.name},
                      {"value", r.value},
                      {"type", r.type.empty() ? "register" : r.type},
                      {"evaluateName", r.name},
                      {"variablesReference", 0}});
  } else if (ref == kWatchScope) {
    // The watch values are taken while ActiveScope is held.
    ActiveScope active(s->link);
    for (const WatchItem& w : s->watch.items())
      vars.push_back({{"name", w.displayName.empty() ? w.name : w.displayName},
                      {"value", s->watch.ItemValue(w)},
                      {"evaluateName", w.name},
                      {"variablesReference", 0}});
  } else if (ref == kSymbolScope) {
    const auto& symbols = s->info.symbols();
    const std::size_t start = a.start;
    const std::size_t count = a.count;
    // A count of 0 means all from start on. With 500 symbols, start 400 and count 200 stop at 500.
    // A start past the end gives an empty list.
    const std::size_t stop = count ? std::min(symbols.size(), start + count) : symbols.size();
    for (std::size_t i = start; i < stop; ++i)
      vars.push_back({{"name", symbols[i].name},
                      {"value", symbols[i].value},
                      {"type", symbolKind(symbols[i].kind)},
                      {"evaluateName", symbols[i].name},
                      {"variablesReference", 0}});
  } else {
    // Any reference that is not a register scope, Watch or Symbols is an error.
    return Reply::Error("no variables under reference " + std::to_string(ref));
  }
  flushMessages();
  return json{{"variables", vars}};
}

RegisterModel* DapServer::Impl::device() { return s->settings->setup.device; }

// Returns true with an empty value when there is no device or no register of that name. It returns
// false, with error set, only when the read fails. This lets evaluate tell "not a register" from a
// failed read.
bool DapServer::Impl::readRegister(const std::string& name, std::optional<std::string>& value,
                                   std::string* error) {
  value.reset();
  RegisterModel* dev = s->settings->setup.device;
  if (!dev) return true;
  const auto [group, entry] = dev->FindRegister(name);
  if (group < 0) return true;
  RegisterAccess access(s->link, *dev, s->family(), NotifyThrough(s->prompts));
  ActiveScope active(s->link);
  if (!access.ReadGroupValues(group, entry, 1)) {
    *error = "the register " + name + " could not be read";
    return false;
  }
  // The value is the model's entry as it stands after the read.
  value = dev->Entry(group, entry)->value;
  return true;
}

Reply DapServer::Impl::setVariable(const json& req) {
  SetVariableArguments a;
  if (Reply bad; !readArgs(req, a, bad)) return bad;
  // The reference only has to be a register scope; the register is then found by name in the whole
  // device.
  if (!registers(a.variablesReference)) return Reply::Error("only registers can be changed here");
  const std::string& name = a.name;
  const std::string& text = a.value;
  const auto value = parseHex(text);
  // The text is parsed as hex: "1F" writes 31, and "100" (256) is refused.
  if (!value || *value > 0xFF)
    return Reply::Error("\"" + text + "\" is no byte value (hexadecimal, 00 to FF)");
  if (!s->settings->setup.device) return Reply::Error(kNoDevice);
  RegisterModel& dev = *s->settings->setup.device;
  const auto [group, entry] = dev.FindRegister(name);
  if (group < 0) return Reply::Error("no register named \"" + name + "\"");
  RegisterAccess access(s->link, dev, s->family(), NotifyThrough(s->prompts));
  bool ok;
  {
    ActiveScope active(s->link);
    ok = access.WriteRegisterChecked(group, entry, static_cast<std::uint8_t>(*value));
  }
  flushMessages();
  if (!ok) return Reply::Error("Register write error... (" + name + ")");
  // The reply shows the entry as the model holds it after the checked write.
  return json{{"value", dev.Entry(group, entry)->value}};
}

Reply DapServer::Impl::evaluate(const json& req) {
  EvaluateArguments a;
  if (Reply bad; !readArgs(req, a, bad)) return bad;
  const std::string& name = a.expression;
  // Symbols come first and work even while the target runs, so a symbol hides a register of the
  // same name.
  if (const auto v = s->info.SymbolValue(name)) return json{{"result", *v}, {"variablesReference", 0}};
  // Registers are read only while the target is stopped.
  if (running()) return Reply::Error(kRunning);
  std::optional<std::string> v;
  if (std::string error; !readRegister(name, v, &error)) return Reply::Error(error);
  if (v) return json{{"result", *v}, {"variablesReference", 0}};
  return Reply::Error("no symbol or register named \"" + name + "\"");
}

}  // namespace tarvik
