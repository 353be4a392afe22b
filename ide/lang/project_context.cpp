/*
 * Works out, for one source file, the project settings that decide how it is assembled.
 * ResolveProject first tries a project the caller named, then climbs parent directories, trying
 * every ".pjt" in each (sorted) until one lists the file, and falls back to the nearest project
 * seen. Failing that, the same climb looks for a ".korls" settings file, and otherwise the
 * defaults stay. FromProject fills the context from one project, and ChooseAssembler settles the
 * assembler, from which the family is then rewritten so that the two agree.
 */
#include "ide/lang/project_context.h"

#include <algorithm>
#include <filesystem>

#include "ide/lang/source_scan.h"
#include "ide/workspace/ini.h"
#include "ide/workspace/part_number.h"
#include "ide/workspace/project.h"

namespace korls {

namespace fs = std::filesystem;

// A name AsmKindFromProgram knows wins, then the device's family digits, then the family. Only
// "KOR4" (any case) gives kasm57, so an empty or unknown family gives kasm88. Example: family
// "KOR4" with device digits "56" gives Kasm56.
AsmKind ChooseAssembler(const std::string& family, const std::string& device, const std::string& asmFile) {
  AsmKind k;
  if (!asmFile.empty() && AsmKindFromProgram(asmFile, k)) return k;
  const std::string digits = tarvik::FamilyDigits(device);
  if (digits == "86") return AsmKind::Kasm86;
  if (digits == "88") return AsmKind::Kasm88;
  if (digits == "56") return AsmKind::Kasm56;
  if (digits == "57") return AsmKind::Kasm57;
  return EqualNoCase(family, "KOR4") ? AsmKind::Kasm57 : AsmKind::Kasm88;
}

namespace {

bool SamePath(const std::string& a, const std::string& b) {
  std::error_code ec;
  // fs::equivalent fails on files that do not exist, so paths are also compared lexically:
  // "p/./a.asm" matches "p/a.asm" even when neither exists.
  if (fs::equivalent(a, b, ec)) return true;
  return fs::path(a).lexically_normal() == fs::path(b).lexically_normal();
}

bool FromProject(const std::string& pjt, const std::string& file, ProjectContext& c, bool requireFile) {
  tarvik::ProjectSettings p;
  if (!tarvik::ReadProject(pjt, p)) return false;
  bool listed = false;
  for (const auto& s : p.sources)
    if (!s.path.empty() && SamePath(s.path, file)) listed = true;
  // A project that does not list the file is turned down before `c` is touched, so a rejected
  // candidate leaves the context as it was.
  if (requireFile && !listed) return false;
  c.projectFile = pjt;
  c.family = p.family.empty() ? "KOR8" : p.family;
  c.device = p.device;
  c.asmOptions = p.asmOption;
  c.assembler = ChooseAssembler(c.family, c.device, p.asmFile);
  // The family follows the chosen assembler, so a device whose digits pick another family's
  // assembler overrides the project's family.
  c.family = FamilyOf(c.assembler);
  // Relative include names are then tried from the project file's folder.
  c.directory = fs::path(pjt).parent_path().string();
  c.modules.clear();
  for (const auto& s : p.sources)
    if (!s.path.empty()) c.modules.push_back(fs::path(s.path).lexically_normal().string());
  return true;
}

std::vector<std::string> ProjectsIn(const fs::path& dir) {
  std::vector<std::string> r;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    if (EqualNoCase(p.extension().string(), ".pjt") && it->is_regular_file(ec)) r.push_back(p.string());
  }
  // Sorting makes the choice among several projects in one directory the same on every run.
  std::sort(r.begin(), r.end());
  return r;
}

}  // namespace

ProjectContext ResolveProject(const std::string& file, const std::string& projectFile, const std::string& top) {
  ProjectContext c;
  const fs::path start = fs::path(file).parent_path();
  // This folder stays the include directory when no project is used.
  c.directory = start.string();
  if (!projectFile.empty() && FromProject(projectFile, file, c, false)) return c;
  // The last directory the search looks in.
  fs::path last = "/";
  if (!top.empty()) {
    const fs::path t = fs::path(top).lexically_normal();
    const std::string rel = start.lexically_normal().lexically_relative(t).string();
    // The bound applies only when the file lies at or below `top`. Example: start "/w/src" with
    // top "/w" gives rel "src", so the climb stops at "/w". Start "/x" gives "../x", so it runs to
    // the root.
    if (!rel.empty() && rel.rfind("..", 0) != 0) last = t;
  }
  // A directory that is its own parent is the filesystem root.
  auto stop = [&](const fs::path& dir) { return dir == dir.parent_path() || dir.lexically_normal() == last; };
  // Upward: the first project that lists the file wins; else the nearest one.
  std::string nearest;
  for (fs::path dir = start; !dir.empty(); dir = dir.parent_path()) {
    for (const std::string& pjt : ProjectsIn(dir)) {
      if (FromProject(pjt, file, c, true)) return c;
      // This is the first ".pjt" in the nearest directory that has one, even if it could not be
      // read.
      if (nearest.empty()) nearest = pjt;
    }
    if (stop(dir)) break;
  }
  // The nearest project is read again without requiring that it list the file.
  if (!nearest.empty() && FromProject(nearest, file, c, false)) return c;
  // Directory settings.
  for (fs::path dir = start; !dir.empty(); dir = dir.parent_path()) {
    const fs::path f = dir / ".korls";
    std::error_code ec;
    if (fs::is_regular_file(f, ec)) {
      tarvik::IniFile ini;
      ini.Load(f.string());
      auto get = [&](const char* key) { return ini.GetString("korls", key); };
      c.family = get("Family");
      c.device = get("Device");
      c.assembler = ChooseAssembler(c.family, c.device, get("Assembler"));
      c.family = FamilyOf(c.assembler);
      c.asmOptions = get("AsmOption");
      return c;
    }
    if (stop(dir)) break;
  }
  return c;
}

}  // namespace korls
