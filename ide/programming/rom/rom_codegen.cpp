/*
 * Prepares and runs ROM code generation. RomGenOnShow builds the form from the device description
 * files and the project, and RomGenSwitchNaming refills the device list when the naming changes.
 * GenerateRomCode then passes the option words, the device and the hex file to romcast. After a
 * successful run, the ".obj" beside the hex file is summed by ObjChecksum and copied to a ".rom"
 * name, and the sum fills the status panels. Device names are kept upper-case, with old-naming
 * names carrying "QM", so lookups upper-case the name they search for.
 */
#include "ide/programming/rom/rom_codegen.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "ide/build/tool_paths.h"
#include "ide/workspace/part_number.h"
#include "ide/workspace/paths.h"
#include "ide/workspace/project.h"
#include "ide/prompts/prompts.h"

namespace tarvik {
namespace {

std::string Upper(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && Upper(s.substr(0, prefix.size())) == Upper(prefix);
}

// List entries are already upper-case, so only the searched name is upper-cased; -1 when it is
// absent.
int IndexOf(const std::vector<std::string>& list, std::string_view name) {
  const std::string u = Upper(name);
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i] == u) return static_cast<int>(i);
  return -1;
}

// -1 marks a non-hexadecimal character so callers can stop.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The extension's dot of the file name, npos when it has none.
size_t ExtensionDot(const std::string& path) {
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  // A dot before the last slash belongs to a folder name, not the file's extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string::npos;
  // A name that starts with a dot has no extension, so "dir/.hex" becomes "dir/.hex.obj".
  if (dot == (slash == std::string::npos ? 0 : slash + 1)) return std::string::npos;  // ".hex"
  return dot;
}

}  // namespace

std::vector<std::string> RomDeviceList(const std::string& deviceDir, bool newNaming) {
  std::vector<std::string> out;
  // Old names are listed with "QM" in front, for example "88c9001.dev" as "QM88C9001"; sorting
  // then removing duplicates drops names that meet after upper-casing.
  for (const std::string& f : ListMatching(deviceDir, newNaming ? "V*.dev" : "??c*.dev")) {
    // The old pattern would also match files of the new naming that begin with 'V'.
    if (!newNaming && StartsWithNoCase(f, "V")) continue;
    std::string name = Upper(NameUpToFirstDot(f));
    out.push_back(newNaming ? name : "QM" + name);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::optional<std::string> ConvertRomDeviceName(std::string_view name, bool toNew) {
  if (toNew) {
    // Only old names with the "QM" prefix convert; the prefix is stripped before conversion.
    if (!StartsWithNoCase(name, "QM")) return std::nullopt;
    auto r = OldToNewPartNumber(name.substr(2));
    if (!r) return std::nullopt;
    return Upper(*r);
  }
  auto r = NewToOldPartNumber(name);
  if (!r) return std::nullopt;
  return "QM" + Upper(*r);
}

std::string RomGenForm::device() const {
  return selected >= 0 && selected < static_cast<int>(devices.size()) ? devices[selected] : "";
}

RomGenForm RomGenOnShow(const std::string& deviceDir, const ProjectSettings& project) {
  RomGenForm f;
  f.newNaming = IsNewPartNumber(project.device);
  f.devices = RomDeviceList(deviceDir, f.newNaming);
  if (!f.devices.empty()) {
    // An empty project device, or one missing from the list, selects the first entry; old names
    // get "QM" so they match the list's form.
    int i = project.device.empty()
                ? -1
                : IndexOf(f.devices, f.newNaming ? project.device : "QM" + project.device);
    f.selected = i >= 0 ? i : 0;
  }
  if (project.IsOpen()) {
    // With asmFlag 0 the hex name comes from the first source, or from the project path when there
    // are no sources.
    if (project.asmFlag == 0) {
      const std::string& from =
          project.sources.empty() ? project.projectPath : project.sources.front().path;
      f.file = PathUpToFirstDot(from) + ".hex";
    } else {
      // The kasm chain writes the image beside the project file.
      f.file = project.HexPath();
    }
  }
  return f;
}

void RomGenSwitchNaming(RomGenForm& form, bool newNaming, const std::string& deviceDir) {
  // Unchanged naming keeps the current selection.
  if (form.newNaming == newNaming) return;
  // Read before the list is replaced, since device() indexes into the list.
  const std::string current = form.device();
  form.newNaming = newNaming;
  form.devices = RomDeviceList(deviceDir, newNaming);
  form.selected = form.devices.empty() ? -1 : 0;
  if (current.empty()) return;
  if (auto converted = ConvertRomDeviceName(current, newNaming)) {
    int i = IndexOf(form.devices, *converted);
    if (i >= 0) form.selected = i;
  }
}

// For example "out/prog.hex" gives "out/prog.obj", and "prog" gives "prog.obj".
std::string RomObjPath(const std::string& hexPath) {
  size_t dot = ExtensionDot(hexPath);
  return (dot == std::string::npos ? hexPath : hexPath.substr(0, dot)) + ".obj";
}

std::string RomCopyPath(const std::string& hexPath) {
  size_t dot = ExtensionDot(hexPath);
  return (dot == std::string::npos ? hexPath : hexPath.substr(0, dot)) + ".rom";
}

std::uint16_t ObjChecksum(std::string_view text) {
  std::uint32_t sum = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    // Carriage returns are dropped so files with CRLF line ends sum the same.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Longer than 42 characters, so the highest index read below, 40, is always inside the line.
    if (line.size() <= 42) continue;
    for (size_t i = 0; i < 16; ++i) {
      int hi = HexDigit(line[9 + 2 * i]), lo = HexDigit(line[10 + 2 * i]);
      if (hi < 0 || lo < 0) break;
      // For example a line of sixteen "FF" pairs adds 4080; the 32-bit sum is cut to its low 16
      // bits at the end.
      sum += static_cast<std::uint32_t>(hi * 16 + lo);
    }
  }
  return static_cast<std::uint16_t>(sum & 0xFFFF);
}

std::optional<std::uint16_t> ObjFileChecksum(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot read " + path;
    return std::nullopt;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) {
    if (error) *error = "cannot read " + path;
    return std::nullopt;
  }
  return ObjChecksum(ss.str());
}

RomGenResult GenerateRomCode(const std::string& romcast, const RomGenForm& form,
                             ProgramRunner& runner, Prompts& prompts,
                             const std::string& appTitle) {
  RomGenResult r;
  // An empty file name does nothing and shows no message.
  if (form.file.empty()) return r;
  if (!FileExists(form.file)) {
    prompts.message(appTitle, "Can not find file...", PromptIcon::Error);
    r.outcome = RomGenResult::Outcome::MissingInput;
    return r;
  }
  std::vector<std::string> args = OptionWords(form.options);
  args.push_back(form.device());
  args.push_back(form.file);  // as typed: file names here are case-sensitive
  const std::string obj = RomObjPath(form.file);
  ProgramRun run = runner.run(romcast, args, "");
  // When romcast printed nothing, or did not start, its error text is kept instead.
  r.toolOutput = run.output.empty() ? run.error : run.output;

  std::optional<std::uint16_t> sum;
  std::string error;
  // An ".obj" left from an earlier run does not count when romcast failed.
  if (run.ok() && FileExists(obj)) sum = ObjFileChecksum(obj, &error);
  // A failed copy to the ".rom" name counts as a failed generation, like a missing sum.
  if (sum && CopyFileAtomic(obj, RomCopyPath(form.file), &error)) {
    r.outcome = RomGenResult::Outcome::Generated;
    r.checksum = *sum;
    char buf[32];
    std::snprintf(buf, sizeof buf, "Check sum : 0x%04X", static_cast<unsigned>(*sum));
    r.panel0 = "Generatted";
    r.panel1 = buf;
    return r;
  }
  r.outcome = RomGenResult::Outcome::Failed;
  // The panels are cleared so they show no sum from an earlier run.
  r.panel0 = "";
  r.panel1 = "";
  prompts.message(appTitle, "Generate fail...", PromptIcon::Error);
  return r;
}

std::string FindRomcast(const std::string& binDir) { return FindProgram(binDir, "romcast"); }

}  // namespace tarvik
