// korrun --dap: the stack frame, the scopes (the register windows' groups,
// the watch, the symbols), their variables, setVariable and evaluate.

#include <algorithm>
#include <filesystem>

#include "ide/korrun/dap_server.h"
#include "ide/prompts/notices.h"

namespace tarvik {

using namespace dap;

// ---- stack, scopes, variables
void DapServer::Impl::stackTrace(const json& req) {
  needHalted();
  const std::uint32_t at = pc();
  json frame = {
      {"id", 1}, {"instructionPointerReference", hexRef(at)}, {"line", 0}, {"column", 0}};
  if (auto place = s->info.AddressToSource(at)) {
    // Inside a macro expansion the call's line; without the source no line.
    const SourceLine shown = ShownLine(*place);
    std::string name = place->text.empty() ? hexRef(at) : place->text;
    if (!shown.note.empty()) name += " " + shown.note;
    frame["name"] = name;
    if (shown.line >= 1) {
      frame["line"] = shown.line;
      frame["column"] = 1;
      frame["source"] = {{"name", std::filesystem::path(place->file).filename().string()},
                         {"path", diskPath(place->file)}};
    } else {
      frame["presentationHint"] = "subtle";
    }
  } else {
    frame["name"] = hexRef(at);
    frame["presentationHint"] = "subtle";
  }
  const int start = StackTraceArguments::From(args(req)).startFrame;
  respond(req, {{"stackFrames", start > 0 ? json::array() : json::array({frame})},
                {"totalFrames", 1}});
}

RegisterViewModel* DapServer::Impl::registers(int ref) {
  RegisterViewModel* m = ref == kWorkingScope   ? &s->working
                         : ref == kSystemScope  ? &s->system
                         : ref == kControlScope ? &s->control
                                                : nullptr;
  return m && m->group() >= 0 ? m : nullptr;
}

void DapServer::Impl::scopes(const json& req) {
  needHalted();
  json list = json::array();
  for (int ref : {kWorkingScope, kSystemScope, kControlScope})
    if (RegisterViewModel* m = registers(ref))
      list.push_back({{"name", m->caption()},
                      {"variablesReference", ref},
                      {"presentationHint", "registers"},
                      {"expensive", false}});
  list.push_back({{"name", "Watch"}, {"variablesReference", kWatchScope}, {"expensive", false}});
  list.push_back({{"name", "Symbols"},
                  {"variablesReference", kSymbolScope},
                  {"namedVariables", s->info.symbols().size()},
                  {"expensive", true}});
  respond(req, {{"scopes", list}});
}

const char* DapServer::Impl::symbolKind(int kind) {
  static const char* const names[] = {"byte", "label", "EQU",   "EQUATE", "DB",
                                      "DW",   "DL",    "Float", "ASCII",  "Double"};
  return kind >= 0 && kind <= 9 ? names[kind] : "symbol";
}

void DapServer::Impl::variables(const json& req) {
  needHalted();
  const VariablesArguments a = VariablesArguments::From(args(req));
  const int ref = a.variablesReference;
  json vars = json::array();
  if (RegisterViewModel* m = registers(ref)) {
    m->Opened();
    bool ok;
    {
      ActiveScope active(s->link);
      ok = m->Refresh(pc(), kAfterSetPC);
    }
    if (!ok) throw DapError{"Register read error..."};
    for (const RegisterRow& r : m->rows())
      vars.push_back({{"name", r.name},
                      {"value", r.value},
                      {"type", r.type.empty() ? "register" : r.type},
                      {"evaluateName", r.name},
                      {"variablesReference", 0}});
  } else if (ref == kWatchScope) {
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
    const std::size_t stop = count ? std::min(symbols.size(), start + count) : symbols.size();
    for (std::size_t i = start; i < stop; ++i)
      vars.push_back({{"name", symbols[i].name},
                      {"value", symbols[i].value},
                      {"type", symbolKind(symbols[i].kind)},
                      {"evaluateName", symbols[i].name},
                      {"variablesReference", 0}});
  } else {
    throw DapError{"no variables under reference " + std::to_string(ref)};
  }
  flushMessages();
  respond(req, {{"variables", vars}});
}

RegisterModel& DapServer::Impl::device() {
  if (!s->settings->setup.device)
    throw DapError{"registers need the device description (project or device)"};
  return *s->settings->setup.device;
}

// The value of a register by name, read now.
std::optional<std::string> DapServer::Impl::readRegister(const std::string& name) {
  RegisterModel* dev = s->settings->setup.device;
  if (!dev) return std::nullopt;
  const auto [group, entry] = dev->FindRegister(name);
  if (group < 0) return std::nullopt;
  RegisterAccess access(s->link, *dev, s->family(), NotifyThrough(s->prompts));
  ActiveScope active(s->link);
  if (!access.ReadGroupValues(group, entry, 1))
    throw DapError{"the register " + name + " could not be read"};
  return dev->Entry(group, entry)->value;
}

void DapServer::Impl::setVariable(const json& req) {
  needHalted();
  const SetVariableArguments a = SetVariableArguments::From(args(req));
  if (!registers(a.variablesReference)) throw DapError{"only registers can be changed here"};
  const std::string& name = a.name;
  const std::string& text = a.value;
  const auto value = parseHex(text);
  if (!value || *value > 0xFF)
    throw DapError{"\"" + text + "\" is no byte value (hexadecimal, 00 to FF)"};
  RegisterModel& dev = device();
  const auto [group, entry] = dev.FindRegister(name);
  if (group < 0) throw DapError{"no register named \"" + name + "\""};
  RegisterAccess access(s->link, dev, s->family(), NotifyThrough(s->prompts));
  bool ok;
  {
    ActiveScope active(s->link);
    ok = access.WriteRegisterChecked(group, entry, static_cast<std::uint8_t>(*value));
  }
  flushMessages();
  if (!ok) throw DapError{"Register write error... (" + name + ")"};
  respond(req, {{"value", dev.Entry(group, entry)->value}});
}

void DapServer::Impl::evaluate(const json& req) {
  if (!s || !s->session.debugActive) throw DapError{kNoSession};
  const std::string name = EvaluateArguments::From(args(req)).expression;
  if (const auto v = s->info.SymbolValue(name))
    return respond(req, {{"result", *v}, {"variablesReference", 0}});
  if (running()) throw DapError{kRunning};
  if (const auto v = readRegister(name))
    return respond(req, {{"result", *v}, {"variablesReference", 0}});
  throw DapError{"no symbol or register named \"" + name + "\""};
}

}  // namespace tarvik
