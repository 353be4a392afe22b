// korrun --dap: source and instruction break points, set through the
// session's flag logic.

#include <climits>

#include "ide/korrun/dap_server.h"

namespace tarvik {

using namespace dap;

// Reads source.path and refuses a request whose source has no path. Lines come from the
// "breakpoints" array when it is present, otherwise from a bare "lines" array. With neither, the
// list stays empty, and setBreakpoints then clears every break point of that file.
SourceBreakpointsArguments SourceBreakpointsArguments::From(const json& a) {
  SourceBreakpointsArguments r;
  r.path = a.at("source").value("path", "");
  if (r.path.empty()) throw DapError{"setBreakpoints: the source has no path"};
  if (a.contains("breakpoints"))
    for (const json& b : a["breakpoints"]) r.lines.push_back(b.at("line").get<int>());
  else if (a.contains("lines"))
    for (const json& l : a["lines"]) r.lines.push_back(l.get<int>());
  return r;
}

// ---- break points
std::string DapServer::Impl::projectFile(const std::string& path) {
  // Without a project, FindProjectFile still gets a reference: this static, default-built settings
  // object.
  static const ProjectSettings none;
  const ProjectSettings* p = s->settings->setup.project;
  return FindProjectFile(p ? *p : none, s->info, path);
}

// The id is the address plus one, so 0x0100 gets 257. The same address gives the same id in every
// reply and "changed" event.
int DapServer::Impl::breakId(std::uint32_t address) { return static_cast<int>(address) + 1; }

// An address may be wanted by several files and by the instruction list at once, and they share
// one flag. It stays referenced while any of these sets holds it.
bool DapServer::Impl::referenced(std::uint32_t address) const {
  if (instructionBreaks.count(address)) return true;
  for (const auto& [file, set] : sourceBreaks)
    if (set.count(address)) return true;
  return false;
}

// The sets must already hold their new contents. Otherwise every old address still looks
// referenced and no flag is deleted.
void DapServer::Impl::dropUnreferenced(const std::set<std::uint32_t>& before) {
  for (std::uint32_t a : before) {
    if (referenced(a)) continue;
    const int i = s->d.FindFlagAt(a, kBreakPoint);
    if (i >= 0) s->d.DeleteFlag(i);
  }
}

// The line comes from the flag's 0-based lineIndex plus one. It can differ from the requested line
// when the flag landed on a later line that has code.
json DapServer::Impl::flagBreakpoint(std::uint32_t address) {
  json b = {
      {"id", breakId(address)}, {"verified", true}, {"instructionReference", hexRef(address)}};
  const int i = s->d.FindFlagAt(address, kBreakPoint);
  if (i >= 0) {
    const BtsFlag& f = s->d.flags[static_cast<std::size_t>(i)];
    b["line"] = f.lineIndex + 1;
    b["source"] = {{"name", std::filesystem::path(f.file).filename().string()},
                   {"path", diskPath(f.file)}};
  }
  return b;
}

// A refused flag: the session's own message when it showed one.
json DapServer::Impl::refused(const std::string& why) {
  flushMessages();
  return {{"verified", false}, {"message", why}};
}

Reply DapServer::Impl::setBreakpoints(const json& req) {
  SourceBreakpointsArguments a;
  if (Reply bad; !readArgs(req, a, bad)) return bad;
  const std::string& path = a.path;
  const std::string file = projectFile(path);
  // The key is upper-cased with forward slashes, so two spellings of one file share a single
  // entry.
  const std::string key = upperText(ToSlashes(file));
  const std::set<std::uint32_t> before = sourceBreaks[key];
  std::set<std::uint32_t> now;
  json result = json::array();
  std::vector<json> moved;
  for (int line : a.lines) {
    // Lines below 1 skip the lookup. A negative address means no code on that line or after it.
    const std::int32_t address = line >= 1 ? FirstCodeAddress(s->info, file, line) : -1;
    if (address < 0) {
      json b = refused("no code on line " + std::to_string(line) + " or after it in " +
                       std::filesystem::path(path).filename().string());
      b["line"] = line;
      result.push_back(b);
      continue;
    }
    const auto at = static_cast<std::uint32_t>(address);
    // The flag is asked for at the 0-based line. Success counts only when a break flag then sits
    // at the address FirstCodeAddress gave.
    if (!s->d.AddFlagAtLine(file, line - 1, INT_MAX, kBreakPoint) ||
        s->d.FindFlagAt(at, kBreakPoint) < 0) {
      // The message text is taken before refused() flushes the messages.
      std::string shown = s->messages.str();
      json b = refused(shown.empty()
                           ? "the emulator refused the break point"
                           : "the emulator refused the break point: " + FlatMessageText(shown));
      b["line"] = line;
      result.push_back(b);
      // Refused entries carry no "id", so the callback below sends no event for them.
      moved.push_back(b);
      continue;
    }
    now.insert(at);
    json b = flagBreakpoint(at);
    if (b.value("line", line) != line) moved.push_back(b);
    result.push_back(b);
  }
  // Each request carries the whole list for its file, so the file's set becomes just the lines
  // accepted now.
  sourceBreaks[key] = now;
  dropUnreferenced(before);
  flushMessages();
  // The "changed" events go out after the response, from a copy of moved.
  return Reply(json{{"breakpoints", result}}).then([this, moved] {
    for (const json& b : moved)
      if (b.contains("id")) event("breakpoint", {{"reason", "changed"}, {"breakpoint", b}});
  });
}

Reply DapServer::Impl::setInstructionBreakpoints(const json& req) {
  InstructionBreakpointsArguments a;
  if (Reply bad; !readArgs(req, a, bad)) return bad;
  // The instruction list is rebuilt from this request alone; source break points are kept apart
  // from it.
  const std::set<std::uint32_t> before = instructionBreaks;
  instructionBreaks.clear();
  json result = json::array();
  for (const auto& b : a.breakpoints) {
    const auto base = parseHex(b.reference);
    const long offset = b.offset;
    // A reference that is not hex is refused, and so is a negative sum: 0x10 with offset -0x20 is
    // refused.
    if (!base || static_cast<long>(*base) + offset < 0) {
      result.push_back({{"verified", false},
                        {"message", "not an address: " + json(b.reference).dump()}});
      continue;
    }
    const auto at = static_cast<std::uint32_t>(static_cast<long>(*base) + offset);
    if (!s->d.AddFlagAtAddress(at, kBreakPoint) || s->d.FindFlagAt(at, kBreakPoint) < 0) {
      const std::string shown = s->messages.str();
      result.push_back(refused("no break point at " + hexRef(at) +
                               (shown.empty() ? "" : ": " + FlatMessageText(shown))));
      continue;
    }
    instructionBreaks.insert(at);
    result.push_back(flagBreakpoint(at));
  }
  dropUnreferenced(before);
  flushMessages();
  return json{{"breakpoints", result}};
}

}  // namespace tarvik
