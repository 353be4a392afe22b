/*
 * Converts between the project dialog's fields and the ProjectSettings model, and checks those
 * fields. File-list entries carry a kind prefix that ParseFileListEntry strips and FileListEntries
 * adds back. The clock is edited as MHz text with three decimals and stored as whole kHz;
 * ClockValueMHz parses that text and the other clock helpers build on it. CheckProjectForm
 * validates a form before ApplyProjectForm writes it into the model, and FormFromProject fills a
 * form from the model.
 */
#include "ide/workspace/project_form.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "ide/workspace/ini.h"
#include "ide/workspace/part_number.h"
#include "ide/workspace/paths.h"

namespace tarvik {
namespace {

// snprintf truncates any output longer than the 64-byte buffer.
std::string Format(const char* fmt, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

// Compares without regard to case, so "A.ASM" counts as open when "a.asm" is listed.
bool InList(const std::vector<std::string>& list, const std::string& path) {
  for (const std::string& s : list)
    if (EqualsNoCase(s, path)) return true;
  return false;
}

FormCheck Fail(std::string message, FormField focus) {
  FormCheck c;
  c.ok = false;
  c.message = std::move(message);
  c.focus = focus;
  return c;
}

// The clamped text a clock outside the range is set to.
FormCheck RangeFailure(int khz) {
  // A value below kMinClockKHz gets the lower bound text; any other value, including one above
  // kMaxClockKHz, gets the upper.
  FormCheck c = Fail(kClockRangeMessage, FormField::Clock);
  c.clockText = khz < kMinClockKHz ? " 0.391" : "80.000";
  return c;
}

}  // namespace

// The order is sources, then libraries, then objects, so the first entry is a source whenever any
// source is listed.
std::vector<std::string> FileListEntries(const std::vector<std::string>& sources,
                                         const std::vector<std::string>& libraries,
                                         const std::vector<std::string>& objects) {
  std::vector<std::string> r;
  for (const std::string& s : sources) r.push_back(kSrcPrefix + s);
  for (const std::string& s : libraries) r.push_back(kLibPrefix + s);
  for (const std::string& s : objects) r.push_back(kObjPrefix + s);
  return r;
}

// Any entry starting with neither "Src" nor "Lib" counts as an object, even a short or empty one.
// The path is whatever follows the prefix, or "" when nothing does.
ListedFile ParseFileListEntry(const std::string& entry) {
  ListedFile f;
  if (entry.compare(0, 3, "Src") == 0) f.kind = ListedKind::Source;
  else if (entry.compare(0, 3, "Lib") == 0) f.kind = ListedKind::Library;
  else f.kind = ListedKind::Object;
  f.path = entry.size() > kEntryPrefixLength ? entry.substr(kEntryPrefixLength) : "";
  return f;
}

// For Kasm both names take the family digits of the device, so digits d give "kasm"+d and
// "klink"+d. Kora has no link program, and None gives empty names.
ToolNames ToolNamesFor(ToolChoice choice, std::string_view device) {
  // Program names as installed here: lower case, no ".exe" (korasm finds
  // either spelling).
  switch (choice) {
    case ToolChoice::Kasm: {
      std::string digits = FamilyDigits(device);
      return {"kasm" + digits, "klink" + digits};
    }
    case ToolChoice::Kora: return {"kora", ""};
    case ToolChoice::None: break;
  }
  return {};
}

// Width 7 pads on the left: 5.0 gives "  5.000" and 80.0 gives " 80.000".
std::string ClockEditText(double mhz) { return Format("%7.3f", mhz); }
std::string ClockEditTextKHz(int khz) { return ClockEditText(khz / 1000.0); }

// Only digits and dots pass, so a sign, an exponent or an inner space is rejected. strtod must
// consume the whole text, so "1.2.3" fails because it stops at the second dot.
std::optional<double> ClockValueMHz(std::string_view editText) {
  std::string t = Trim(editText);
  if (t.empty() || t == ".") return std::nullopt;
  for (char c : t)
    if (!((c >= '0' && c <= '9') || c == '.')) return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(t.c_str(), &end);
  if (end != t.c_str() + t.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<int> ClockKHz(std::string_view editText) {
  auto v = ClockValueMHz(editText);
  if (!v) return std::nullopt;
  // 0.391 * 1000 is 390.99999... in binary: a value typed with three decimals
  // must give the kHz it reads as, not one less.
  double k = std::floor(*v * 1000.0 + 1e-6);
  // Clamped so the cast to int stays in range.
  if (k > 1e9) return 1000000000;
  return static_cast<int>(k);
}

// The period in microseconds is 1/MHz. For example, 8 MHz gives 0.125, shown as "125.000 ns", and
// 0.5 MHz gives "  2.000 us". Zero or unreadable text gives "".
std::string ClockPeriodText(std::string_view editText) {
  auto v = ClockValueMHz(editText);
  if (!v || *v <= 0) return "";
  double us = 1.0 / *v;
  if (us >= 1.0) return Format("%7.3f us", us);
  return Format("%7.3f ns", us * 1000.0);
}

// Unreadable text resets to 0.001 MHz. At 80 going up, or at 0.392 going down, nullopt means no
// step. Example: "5.0004" rounds to 5000 kHz, and a step up gives "  5.001".
std::optional<std::string> StepClock(std::string_view editText, bool up) {
  auto v = ClockValueMHz(editText);
  if (!v) return ClockEditText(0.001);
  if (up && *v >= 80.0) return std::nullopt;
  if (!up && *v <= 0.392 + 1e-9) return std::nullopt;
  // Steps count in kHz so that repeated steps do not drift.
  double khz = std::round(*v * 1000.0) + (up ? 1 : -1);
  return ClockEditText(khz / 1000.0);
}

bool ClockKeyAccepted(char c) { return (c >= '0' && c <= '9') || c == '.' || c == '\b'; }

// Checks run in dialog order; the first failure wins and names the field to focus. An unreadable
// clock fails unless the clock is external. In that case the check goes on with 5000 kHz, and
// ok.clockText tells the caller to replace the text.
FormCheck CheckProjectForm(const ProjectForm& form) {
  if (Trim(form.projectName).empty()) return Fail("Set project name!!!", FormField::ProjectName);
  if (form.fileList.empty()) return Fail("Add source file!!!", FormField::FileList);
  if (form.tool == ToolChoice::Kora) {
    // Under Kora the first entry's base name, cut at its first dot, may hold at most 8 characters.
    std::string name = BaseName(ToSlashes(ParseFileListEntry(form.fileList.front()).path));
    if (name.substr(0, name.find('.')).size() > 8)
      return Fail("Length of filename is too long!!!\r\nMaximum length : 8", FormField::FileList);
  }
  if (Trim(form.family).empty()) return Fail("Select family!!!", FormField::Family);
  if (Trim(form.device).empty()) return Fail("Select device!!!", FormField::Device);
  FormCheck ok;
  std::optional<int> khz = ClockKHz(form.clockText);
  if (!khz) {
    if (!form.externalClock) {
      FormCheck c = Fail("Set CPU clock!!!", FormField::Clock);
      c.clockText = " 5.000";
      return c;
    }
    ok.clockText = " 5.000";
    khz = 5000;
  }
  if (*khz < kMinClockKHz || *khz > kMaxClockKHz) return RangeFailure(*khz);
  return ok;
}

FormCheck CheckSessionClock(std::string_view clockText) {
  std::optional<int> khz = ClockKHz(clockText);
  // Unreadable text is reported as below the range, so the lower bound text is shown.
  if (!khz) return RangeFailure(0);
  if (*khz < kMinClockKHz || *khz > kMaxClockKHz) return RangeFailure(*khz);
  return {};
}

// A bare name goes into projectsDir, and ".pjt" is added when the base name has no dot. So "demo"
// gives projectsDir/demo.pjt, while "a/b.x" is kept as is. An empty name gives "".
std::string ProjectPathFor(const std::string& nameEdit, const std::string& projectsDir) {
  std::string name = ToSlashes(Trim(nameEdit));
  if (name.empty()) return "";
  if (DirName(name).empty()) name = JoinPath(projectsDir, name);
  if (BaseName(name).find('.') == std::string::npos) name += ".pjt";
  return AbsolutePath(name);
}

void SetNewProjectDefaults(ProjectSettings& p) {
  p.samplClk = 0;
  p.triggerCnt = 1;
  p.stopCnt = 1;
  p.dataBreaks[0].use = true;
  p.dataBreaks[0].mask = 255;
  p.traceMode = 2;
  p.traceClock = 1;
  p.traceRepeatCnt = 1;
  // 510 differs from the struct's default of 0.
  p.traceOffset = 510;
  p.eosFlg = 0;
  p.eidFlg = 0;
}

// A listed source that does not exist is created holding a single space. Entries with an empty
// path are skipped. The step and break counts reset to 1 and 0 on every apply.
bool ApplyProjectForm(const ProjectForm& form, const std::string& projectPath, bool newProject,
                      const std::vector<std::string>& openFiles, ProjectSettings& p,
                      std::string* error) {
  // Sources first: a source that cannot be created leaves the model untouched.
  std::vector<SourceFileEntry> sources;
  std::vector<std::string> libraries, objects;
  for (const std::string& entry : form.fileList) {
    ListedFile f = ParseFileListEntry(entry);
    if (f.path.empty()) continue;
    std::string path = ToSlashes(f.path);
    if (f.kind == ListedKind::Library) {
      libraries.push_back(path);
    } else if (f.kind == ListedKind::Object) {
      objects.push_back(path);
    } else {
      if (!FileExists(path)) {
        std::string err;
        if (!WriteFileAtomic(path, " ", &err)) {
          if (error) *error = "cannot create " + path + (err.empty() ? "" : ": " + err);
          return false;
        }
      }
      SourceFileEntry s;
      s.path = path;
      // What is known about an unchanged source (its include entries) stays
      // until the include tree is rebuilt.
      for (const SourceFileEntry& old : p.sources)
        if (old.path == path) s = old;
      s.openFlag = InList(openFiles, path) ? 1 : 0;
      sources.push_back(std::move(s));
    }
  }
  if (newProject) {
    p.Reset();
    SetNewProjectDefaults(p);
  }
  p.projectPath = projectPath;
  p.targetVcc = form.targetVcc;
  p.family = Trim(form.family);
  p.device = Trim(form.device);
  p.asmFlag = form.tool == ToolChoice::Kasm ? 1 : 0;
  p.asmFile = Trim(form.asmFile);
  p.linkFile = Trim(form.linkFile);
  // Both options are stored with a leading space, which FormFromProject trims off.
  p.asmOption = " " + Trim(form.asmOption);
  p.linkOptions = " " + Trim(form.linkOption);
  p.clockValue = ClockKHz(form.clockText).value_or(5000);
  p.clockType = form.externalClock ? 1 : 0;
  p.flashDebug = form.flashDebug;
  p.flashSpeed = form.lowSpeedDownload;
  p.dependency = form.dependency;
  p.singleStepCnt = 1;
  p.breakPointCnt = 1;
  p.singleStepInterval = 0;
  p.breakPointInterval = 0;
  p.sources = std::move(sources);
  p.libraries = std::move(libraries);
  p.objects = std::move(objects);
  // An edited project keeps its include lists, matching the include fields carried over from the
  // old source entries.
  if (newProject) {
    p.includes.clear();
    p.includeNames.clear();
  }
  return true;
}

// Any asmFlag other than 1 shows as Kora, and the clock's kHz value is shown as padded MHz text.
ProjectForm FormFromProject(const ProjectSettings& p) {
  ProjectForm f;
  f.projectName = p.projectPath;
  std::vector<std::string> sources;
  for (const SourceFileEntry& s : p.sources) sources.push_back(s.path);
  f.fileList = FileListEntries(sources, p.libraries, p.objects);
  f.family = p.family;
  f.device = p.device;
  f.tool = p.asmFlag == 1 ? ToolChoice::Kasm : ToolChoice::Kora;
  f.asmFile = p.asmFile;
  f.linkFile = p.linkFile;
  f.asmOption = Trim(p.asmOption);
  f.linkOption = Trim(p.linkOptions);
  f.externalClock = p.clockType == 1;
  f.clockText = ClockEditTextKHz(p.clockValue);
  f.targetVcc = p.targetVcc;
  f.flashDebug = p.flashDebug;
  f.lowSpeedDownload = p.flashSpeed;
  f.dependency = p.dependency;
  return f;
}

ProjectForm NewProjectForm() {
  ProjectForm f;
  // Unpadded, unlike the text from ClockEditText.
  f.clockText = "5.000";
  return f;
}

}  // namespace tarvik
