/*
 * Keeps a project's break, trigger and stop flags in a small text file beside the project, so they
 * come back when it is opened again. FormatKeptFlags and ParseKeptFlags turn a flag list into a
 * header line followed by one "Kind line file" line per flag, and back; ReadKeptFlags and
 * WriteKeptFlags add the file access. FlagKeeper ties this to an open project: Open reads the file
 * and restores the flags, and Changed rewrites the file whenever the formatted text differs from
 * lastText_, the text last read or written.
 */
#include "ide/session/kept_flags.h"

#include <algorithm>
#include <cctype>
#include <tuple>

#include "ide/prompts/prompts.h"
#include "ide/session/debugger.h"
#include "ide/workspace/ini.h"
#include "ide/workspace/paths.h"
#include "ide/workspace/project.h"
#include "tools/common/readfile.h"

namespace tarvik {

namespace {

// Indexed by flag kind, so kinds from kBreakPoint to kStopPoint must be 1 to 3; index 0 is no
// kind.
const char* const kKindWords[] = {"", "Break", "Trigger", "Stop"};

// Returns 0 for a word that names no kind, which ParseKeptFlags refuses.
int KindOfWord(std::string_view w) {
  for (int k = kBreakPoint; k <= kStopPoint; ++k)
    if (w == kKindWords[k]) return k;
  return 0;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// File names compare without regard to case, so "A.ASM" and "a.asm" hold the same flag.
bool SameFlag(const BtsFlag& a, const BtsFlag& b) {
  return a.kind == b.kind && a.lineIndex == b.lineIndex && Upper(a.file) == Upper(b.file);
}

void AddOnce(std::vector<BtsFlag>& to, const BtsFlag& f) {
  if (std::none_of(to.begin(), to.end(), [&](const BtsFlag& k) { return SameFlag(k, f); })) to.push_back(f);
}

// A file name may hold blanks but no control character.
bool PlainName(std::string_view s) {
  return !s.empty() && std::none_of(s.begin(), s.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
  });
}

}  // namespace

// Only a dot after the last slash starts an extension: "/x/proj.prj" gives "/x/proj.flags", but
// "/a.b/proj" gives "/a.b/proj.flags".
std::string KeptFlagsPathFor(const std::string& projectPath) {
  std::string stem = projectPath;
  const std::size_t slash = stem.find_last_of('/');
  const std::size_t dot = stem.find_last_of('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) stem.erase(dot);
  return stem + ".flags";
}

// Flags of an unknown kind, an out-of-range line or a file name with control characters are left
// out, and duplicates are written once. Line numbers are written 1-based: lineIndex 9 is written
// as 10.
std::string FormatKeptFlags(const std::vector<BtsFlag>& flags, const std::string& projectPath) {
  std::vector<BtsFlag> once;
  for (const BtsFlag& f : flags)
    if (f.kind >= kBreakPoint && f.kind <= kStopPoint && f.lineIndex >= 0 && f.lineIndex < kMaxKeptFlagLine &&
        PlainName(f.file))
      AddOnce(once, f);
  // In file and line order, so that the same flags always give the same text.
  std::sort(once.begin(), once.end(), [](const BtsFlag& a, const BtsFlag& b) {
    return std::tie(a.file, a.lineIndex, a.kind) < std::tie(b.file, b.lineIndex, b.kind);
  });
  std::string text = std::string(kKeptFlagsHeader) + "\n";
  for (const BtsFlag& f : once)
    text += std::string(kKindWords[f.kind]) + " " + std::to_string(f.lineIndex + 1) + " " +
            MakeRelativePath(projectPath, f.file) + "\n";
  return text;
}

// On any refusal *flags is left untouched and *error names the 1-based line. A duplicate line is
// dropped without error.
bool ParseKeptFlags(std::string_view text, const std::string& projectPath, std::vector<BtsFlag>* flags,
                    std::string* error) {
  std::vector<BtsFlag> read;
  int lineNo = 0;
  auto refuse = [&](const std::string& why) {
    if (error) *error = "line " + std::to_string(lineNo) + ": " + why;
    return false;
  };
  if (text.size() > kMaxKeptFlagsFileSize) return refuse("the file is too large");
  std::size_t at = 0;
  while (at < text.size()) {
    ++lineNo;
    // Every line, the last included, must end in '\n'; a file whose last line has no newline is
    // refused.
    const std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) return refuse("the line does not end");
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (lineNo == 1) {
      if (line != kKeptFlagsHeader) return refuse("not a file of kept flags");
      continue;
    }
    // Only the first two blanks split the fields, so the file name after them may itself hold
    // blanks.
    const std::size_t s1 = line.find(' ');
    const std::size_t s2 = s1 == std::string_view::npos ? s1 : line.find(' ', s1 + 1);
    if (s2 == std::string_view::npos) return refuse("expected a kind, a line and a file");
    BtsFlag f;
    f.kind = KindOfWord(line.substr(0, s1));
    if (!f.kind) return refuse("unknown kind");
    const std::string_view number = line.substr(s1 + 1, s2 - s1 - 1);
    // At most seven digits and no leading zero, so "0" and "007" are refused and stoi cannot
    // overflow.
    if (number.empty() || number.size() > 7 || number[0] == '0' ||
        !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return refuse("bad line number");
    const int line1 = std::stoi(std::string(number));
    if (line1 > kMaxKeptFlagLine) return refuse("bad line number");
    f.lineIndex = line1 - 1;
    const std::string_view name = line.substr(s2 + 1);
    if (!PlainName(name) || name.front() == ' ' || name.back() == ' ') return refuse("bad file name");
    f.file = std::string(name);
    if (f.file[0] != '/') {
      const std::string full = ResolveRelativePath(projectPath, f.file);
      if (full.empty()) return refuse("bad file name");
      f.file = full;
    }
    AddOnce(read, f);
    // Counted after duplicates are dropped, so repeated lines do not count toward the limit.
    if (read.size() > kMaxKeptFlags) return refuse("too many flags");
  }
  // An empty text has no header line and is refused like a wrong header.
  if (lineNo == 0) return refuse("not a file of kept flags");
  if (flags) *flags = std::move(read);
  return true;
}

bool WriteKeptFlags(const std::string& path, const std::vector<BtsFlag>& flags, const std::string& projectPath,
                    std::string* error) {
  return WriteFileAtomic(path, FormatKeptFlags(flags, projectPath), error);
}

// A read failure reports its own reason; a parse failure is prefixed with the path.
bool ReadKeptFlags(const std::string& path, const std::string& projectPath, std::vector<BtsFlag>* flags,
                   std::string* error) {
  std::string text, why;
  if (!ReadRegularFileLimited(path, kMaxKeptFlagsFileSize, &text, &why)) {
    if (error) *error = why;
    return false;
  }
  if (!ParseKeptFlags(text, projectPath, flags, &why)) {
    if (error) *error = path + ", " + why;
    return false;
  }
  return true;
}

// While a session is active the given flags are kept as they are. Otherwise the marks of open
// editor windows take the place of the given flags for the files those windows show.
std::vector<BtsFlag> FlagsToKeep(const std::vector<BtsFlag>& flags, const std::vector<EditorMarks>& editors,
                                 bool sessionActive) {
  std::vector<BtsFlag> keep;
  auto shown = [&](const std::string& file) {
    return std::any_of(editors.begin(), editors.end(),
                       [&](const EditorMarks& m) { return Upper(m.file) == Upper(file); });
  };
  for (const BtsFlag& f : flags)
    if (sessionActive || !shown(f.file)) AddOnce(keep, BtsFlag{f.file, f.lineIndex, f.kind});
  if (sessionActive) return keep;
  for (const EditorMarks& m : editors) {
    // A window of no file on disk yet (a new one) has nothing to come back to.
    if (!FileExists(m.file)) continue;
    for (int line : m.breakLines) AddOnce(keep, BtsFlag{m.file, line, kBreakPoint});
    for (const auto& [line, kind] : m.triggerStops) AddOnce(keep, BtsFlag{m.file, line, kind});
  }
  return keep;
}

// Shows only the base name of each file; a kind outside the known range is shown as Break.
std::string DroppedFlagsNotice(const std::vector<BtsFlag>& dropped) {
  std::string text = "These kept flags were dropped: their lines no longer hold code.";
  for (const BtsFlag& f : dropped) {
    const std::size_t slash = f.file.find_last_of('/');
    text += "\r\n" + (slash == std::string::npos ? f.file : f.file.substr(slash + 1)) + " line " +
            std::to_string(f.lineIndex + 1) + " (" +
            kKindWords[f.kind >= kBreakPoint && f.kind <= kStopPoint ? f.kind : kBreakPoint] + ")";
  }
  return text;
}

// ---------------------------------------------------------------- FlagKeeper

std::string FlagKeeper::path() const {
  if (!keeping()) return {};
  return project_->keptFlagsFile.empty() ? KeptFlagsPathFor(project_->projectPath) : project_->keptFlagsFile;
}

// Resets the state of any earlier project. The file is read only when the project already names
// one that exists.
void FlagKeeper::Open(ProjectSettings& project, bool keep) {
  project_ = &project;
  keeping_ = keep;
  lastText_.clear();
  writeFailTold_ = false;
  if (!keep || project.keptFlagsFile.empty() || !FileExists(project.keptFlagsFile)) return;
  std::vector<BtsFlag> kept;
  std::string error;
  if (!ReadKeptFlags(project.keptFlagsFile, project.projectPath, &kept, &error)) {
    prompts_.message("Warning", "The kept flags were not read:\r\n" + error, PromptIcon::Warning);
    // The file stays as it is until the user changes a flag.
    lastText_ = FormatKeptFlags({}, project.projectPath);
    return;
  }
  lastText_ = FormatKeptFlags(kept, project.projectPath);
  d_.RestoreKeptFlags(kept);
}

void FlagKeeper::Changed() {
  if (!keeping() || !project_->IsOpen()) return;
  const std::string file = path();
  const std::vector<BtsFlag> flags = d_.KeptFlagsNow();
  const std::string text = FormatKeptFlags(flags, project_->projectPath);
  // Skipping unchanged text avoids rewriting the file and saving the project on every call.
  if (text == lastText_) return;
  // A project that never had a flag gets no file.
  if (flags.empty() && lastText_.empty() && !FileExists(file)) return;
  std::string error;
  if (!WriteFileAtomic(file, text, &error)) {
    // A failure is reported only once until the next Open, so repeated changes do not repeat the
    // message.
    if (!writeFailTold_)
      prompts_.message("Error", "Cannot keep the flags:\r\n" + error, PromptIcon::Error);
    writeFailTold_ = true;
    return;
  }
  lastText_ = text;
  // After the first write the path is stored in the project and saved, so later Opens find the
  // file.
  if (project_->keptFlagsFile.empty()) {
    project_->keptFlagsFile = file;
    if (SaveKeptFlagsKey(*project_, &error) == SaveResult::kFailed && !writeFailTold_) {
      prompts_.message("Error", "Cannot save the project:\r\n" + error, PromptIcon::Error);
      writeFailTold_ = true;
    }
  }
}

void FlagKeeper::Close() {
  // Writes any unsaved change before the project is let go.
  Changed();
  project_ = nullptr;
  keeping_ = false;
  lastText_.clear();
}

// Turning keeping on writes the current flags at once through Changed.
void FlagKeeper::SetKeeping(bool on) {
  keeping_ = on;
  Changed();
}

}  // namespace tarvik
