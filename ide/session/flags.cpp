// The B.T.S flags: the list, its mirror in the emulator, the gutter logic,
// flag navigation, the flag list window and the add-flag dialog. The data
// breakpoint and the breakpoint runs are in break_runs.cpp.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>

#include "ide/workspace/ini.h"
#include "ide/session/debugger.h"
#include "ide/session/flag_text.h"
#include "ide/session/kept_flags.h"

namespace tarvik {

using namespace flag_text;

namespace {

std::string Slashes(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

std::string BaseName(const std::string& s) {
  const std::size_t p = s.find_last_of('/');
  return p == std::string::npos ? s : s.substr(p + 1);
}

// The name of a file without its folder, read with either slash.
std::string FileNameOf(const std::string& path) { return BaseName(Slashes(path)); }

// The command text a flag record keeps.
constexpr std::size_t kFlagCommandLength = 40;

// File names as the user and the debug information write them: without regard
// to case, and a bare name ("MAIN.SRC") matches the file of that name anywhere.
bool SameFile(const std::string& a, const std::string& b) {
  const std::string x = Upper(Slashes(a)), y = Upper(Slashes(b));
  if (x == y) return true;
  const bool bareX = x.find('/') == std::string::npos, bareY = y.find('/') == std::string::npos;
  return (bareX || bareY) && BaseName(x) == BaseName(y);
}

// The 0-based line a place of the debug information stands for: a statement
// of a macro expansion belongs to the line of its call.
int PlaceLine(const SourcePlace& p) {
  if (p.line > 0) return p.line - 1;
  if (p.callLine > 0) return p.callLine - 1;
  return -1;
}

bool IsCodeLabel(const SymbolEntry& s) { return s.kind == 1; }

}  // namespace

// ---------------------------------------------------------------- plain functions

int GutterColumn(int gutterWidth, int x) {
  if (x > gutterWidth - 30 && x < gutterWidth - 15) return kBreakColumn;
  if (x > gutterWidth - 15 && x < gutterWidth) return kTriggerStopColumn;
  return kNoColumn;
}

std::string FlagKindText(int kind) {
  switch (kind) {
    case kTriggerPoint: return "Trigger";
    case kStopPoint: return "Stop";
    default: return "Break";
  }
}

const std::vector<std::string>& IntervalItems() {
  static const std::vector<std::string> items = [] {
    std::vector<std::string> v = {"Auto", "0.5 sec"};
    for (int s = 1; s <= 30; ++s) v.push_back(std::to_string(s) + " sec");
    return v;
  }();
  return items;
}

std::uint32_t IntervalFromItem(int item) {
  const int last = static_cast<int>(IntervalItems().size()) - 1;
  if (item <= 0) return 0;
  if (item == 1) return 5;
  return 10u * static_cast<std::uint32_t>(std::min(item, last) - 1);
}

int ItemFromInterval(std::uint32_t ticks) {
  if (ticks == 0) return 0;
  const std::uint32_t last = static_cast<std::uint32_t>(IntervalItems().size()) - 1;
  return static_cast<int>(std::min(ticks / 10 + 1, last));
}

BreakCountDialog BreakCountDialog::Show(const RunSettings& run) {
  BreakCountDialog d;
  d.count = std::clamp(run.breakPassCount, 1, 255);
  d.intervalItem = ItemFromInterval(run.breakInterval);
  return d;
}

void BreakCountDialog::Ok(Debugger& debugger) const {
  RunSettings& run = debugger.run;
  run.breakPassCount = std::clamp(count, 1, 255);
  run.breakInterval = IntervalFromItem(intervalItem);
  if (debugger.project) {
    debugger.project->breakPointCnt = run.breakPassCount;
    debugger.project->breakPointInterval = static_cast<std::int32_t>(run.breakInterval);
  }
}

// ---------------------------------------------------------------- the flag list

int Debugger::FindFlag(const std::string& file, int lineIndex, int kind) const {
  for (std::size_t i = 0; i < flags.size(); ++i)
    if (flags[i].kind == kind && flags[i].lineIndex == lineIndex && SameFile(flags[i].file, file))
      return static_cast<int>(i);
  return -1;
}

int Debugger::FindFlagAt(std::uint32_t address, int kind) const {
  for (std::size_t i = 0; i < flags.size(); ++i)
    if (flags[i].kind == kind && flags[i].address == address) return static_cast<int>(i);
  return -1;
}

bool Debugger::lineHasFlag(const std::string& file, int line, int kind) const {
  return FindFlag(file, line, kind) >= 0;
}

std::string Debugger::addressText(std::uint32_t address) const {
  char buf[16];
  std::snprintf(buf, sizeof buf, Capabilities(link_.model()).wideAddresses ? "%05X" : "%04X", address);
  return buf;
}

Status Debugger::setFlagInEmulator(std::uint32_t address, int kind) {
  const bool was = link_.commandActive();
  link_.setCommandActive(true);
  Status status = link_.SetFlag(address, kind);
  link_.setCommandActive(was);
  return status;
}

void Debugger::clearFlagInEmulator(std::uint32_t address, int kind) {
  const bool was = link_.commandActive();
  link_.setCommandActive(true);
  link_.ClearFlag(address, kind);
  link_.setCommandActive(was);
}

namespace {

// The name under which an editor shows the file (marks go to that editor), or
// the name itself when no editor shows it.
std::string EditorFile(SessionHost& host, const std::string& file) {
  for (const EditorMarks& m : host.editorMarks())
    if (SameFile(m.file, file)) return m.file;
  return file;
}

const EditorMarks* EditorOf(const std::vector<EditorMarks>& editors, const std::string& file) {
  for (const EditorMarks& m : editors)
    if (SameFile(m.file, file)) return &m;
  return nullptr;
}

// The mark kind on a line of the trigger/stop column (0: none).
int TriggerStopMarkAt(const EditorMarks* m, int line) {
  if (!m) return 0;
  for (const auto& [l, kind] : m->triggerStops)
    if (l == line) return kind;
  return 0;
}

// A flag that cannot be set: its "Error" box, and the outcome that says so.
Outcome flagRefused(Debugger& d, const char* text,
                    Status status = Status::Error(LinkError::BadArgument)) {
  d.prompts().message("Error", text, PromptIcon::Error);
  return Outcome::Failed(std::move(status), text);
}

bool BreakMarkAt(const EditorMarks* m, int line) {
  return m && std::find(m->breakLines.begin(), m->breakLines.end(), line) != m->breakLines.end();
}

// The last line of a file that the debug information gives code for: lines
// after it can hold no flag.
int LastCodeLine(DebugInfo& info, const std::string& file) {
  int last = 0;
  for (const auto& [first, end] : info.FileRanges(file))
    for (int i = first; i < end; ++i) {
      const LineEntry& e = info.lines()[static_cast<std::size_t>(i)];
      last = std::max({last, e.sourceLine, e.callLine});
    }
  return last;
}

}  // namespace

Outcome Debugger::AddFlag(const std::string& file, const std::string& text, int lineIndex, int kind,
                          std::uint32_t address) {
  return telling([&]() -> Outcome {
    const Status set = setFlagInEmulator(address, kind);
    if (!set.ok()) return flagRefused(*this, "Set flag error...", goneOr(set));
    BtsFlag f;
    f.file = file;
    f.lineIndex = lineIndex;
    f.kind = kind;
    f.address = address;
    f.command = Trim(text).substr(0, kFlagCommandLength);
    flags.push_back(f);
    host_.flagsChanged();
    host_.setMark(EditorFile(host_, file), lineIndex, kind, true);
    return Outcome::Done();
  });
}

namespace {

// A project source's own spelling of a path the debug information gives.
std::string ProjectForm(const ProjectSettings* project, const std::string& file) {
  if (project)
    for (const SourceFileEntry& s : project->sources)
      if (SameFile(s.path, file)) return s.path;
  return file;
}

// Shared by the gutter, the dialog and the marks at session start: the first
// line from `lineIndex` on that has source text must generate code.
Outcome AddFromLine(Debugger& d, const ProjectSettings* project, const std::string& file,
                    int lineIndex, int lineCount, int kind) {
  DebugInfo& info = d.info();
  const int end = std::min(lineCount, LastCodeLine(info, file));
  for (int i = std::max(lineIndex, 0); i < end; ++i) {
    std::string text;
    const std::int32_t addr = info.SourceToAddress(file, i + 1, &text);
    if (Trim(text).empty()) continue;
    if (addr < 0) return Outcome::Refused("no code");
    const std::uint32_t address = static_cast<std::uint32_t>(addr);
    std::string flagFile = file, flagText = text;
    int flagLine = i;
    if (auto place = info.AddressToSource(address)) {
      if (PlaceLine(*place) >= 0) {
        flagFile = place->file;
        flagLine = PlaceLine(*place);
        flagText = place->text;
      }
    }
    // A trigger and a stop point cannot share an address; a second flag of
    // the same kind there would be the same emulator flag.
    const int other = kind == kTriggerPoint ? kStopPoint : kind == kStopPoint ? kTriggerPoint : 0;
    if (other && d.FindFlagAt(address, other) >= 0) return flagRefused(d, "Alread flag...");
    if (d.FindFlagAt(address, kind) >= 0) return Outcome::Done();
    return d.AddFlag(ProjectForm(project, flagFile), flagText, flagLine, kind, address);
  }
  return Outcome::Refused("no code");
}

}  // namespace

Outcome Debugger::AddFlagAtLine(const std::string& file, int lineIndex, int lineCount, int kind) {
  return telling([&]() -> Outcome {
    if (session_.viewsLocked) return Outcome::Refused();
    return AddFromLine(*this, project, file, lineIndex, lineCount, kind);
  });
}

Outcome Debugger::AddFlagAtAddress(std::uint32_t address, int kind) {
  return telling([&]() -> Outcome {
    if (session_.viewsLocked) return Outcome::Refused();
    const auto place = info_.AddressToSource(address);
    if (!place || PlaceLine(*place) < 0) return flagRefused(*this, "Invalid address...");
    const int other = kind == kTriggerPoint ? kStopPoint : kind == kStopPoint ? kTriggerPoint : 0;
    if (other && FindFlagAt(address, other) >= 0) return flagRefused(*this, "Alread flag...");
    if (FindFlagAt(address, kind) >= 0) return Outcome::Done();
    return AddFlag(ProjectForm(project, place->file), place->text, PlaceLine(*place), kind, address);
  });
}

void Debugger::DeleteFlag(int index) {
  if (session_.viewsLocked) return;
  if (index < 0 || index >= static_cast<int>(flags.size())) return;
  const BtsFlag f = flags[static_cast<std::size_t>(index)];
  if (session_.debugActive) clearFlagInEmulator(f.address, f.kind);
  flags.erase(flags.begin() + index);
  host_.flagsChanged();
  if (!lineHasFlag(f.file, f.lineIndex, f.kind))
    host_.setMark(EditorFile(host_, f.file), f.lineIndex, f.kind, false);
}

void Debugger::DeleteFlagsOfKind(int kind) {
  if (session_.viewsLocked) return;
  if (session_.debugActive)
    for (const BtsFlag& f : flags)
      if (f.kind == kind) clearFlagInEmulator(f.address, f.kind);
  std::erase_if(flags, [&](const BtsFlag& f) { return f.kind == kind; });
  host_.removeMarksOfKind(kind);
  host_.flagsChanged();
}

void Debugger::DeleteAllFlags() {
  if (session_.viewsLocked) return;
  if (session_.debugActive) {
    const bool was = link_.commandActive();
    link_.setCommandActive(true);
    link_.ClearAllFlags();
    link_.setCommandActive(was);
  }
  flags.clear();
  restored_.clear();
  for (int kind : {kBreakPoint, kTriggerPoint, kStopPoint}) host_.removeMarksOfKind(kind);
  host_.flagsChanged();
}

void Debugger::ResolveFlags() {
  // The emulator keeps its flags across sessions: flags deleted meanwhile and
  // the old addresses of lines that moved in a rebuild must not stay set.
  {
    const bool was = link_.commandActive();
    link_.setCommandActive(true);
    link_.ClearAllFlags();
    link_.setCommandActive(was);
  }
  // A flag of a file open in an editor is its mark there, which moved with
  // the text when it was edited: MarksToFlags sets it again from the mark.
  // Only flags of files without an editor keep their lines.
  const std::vector<EditorMarks> editors = host_.editorMarks();
  std::erase_if(flags, [&](const BtsFlag& f) { return EditorOf(editors, f.file) != nullptr; });
  // A flag whose line no longer generates code, or that the emulator refuses,
  // goes: a listed flag must be one the emulator stops at.
  std::vector<BtsFlag> kept;
  for (BtsFlag f : flags) {
    std::string text;
    const std::int32_t addr = info_.SourceToAddress(f.file, f.lineIndex + 1, &text);
    if (addr >= 0 &&
        std::none_of(kept.begin(), kept.end(),
                     [&](const BtsFlag& k) { return k.kind == f.kind && k.address == static_cast<std::uint32_t>(addr); }) &&
        setFlagInEmulator(static_cast<std::uint32_t>(addr), f.kind).ok()) {
      f.address = static_cast<std::uint32_t>(addr);
      if (!Trim(text).empty()) f.command = Trim(text).substr(0, kFlagCommandLength);
      kept.push_back(f);
    } else if (addr < 0) {
      dropIfRestored(f.file, f.lineIndex, f.kind);
    }
  }
  flags = std::move(kept);
  host_.flagsChanged();
}

void Debugger::ShowFlag(const std::string& file, int line1, std::uint32_t address) {
  flagViewPosition = address;
  host_.showLine(file, line1);
}

void Debugger::MarksToFlags() {
  for (const EditorMarks& m : host_.editorMarks()) {
    // Marks of files the program was not built from stay for a later session.
    if (!IsProjectFile(m.file) || info_.FileRanges(m.file).empty()) continue;
    auto convert = [&](int line, int kind) {
      if (lineHasFlag(m.file, line, kind)) return;
      std::string text;
      const std::int32_t addr = info_.SourceToAddress(m.file, line + 1, &text);
      if (addr >= 0 && !Trim(text).empty())
        AddFromLine(*this, project, m.file, line, line + 1, kind);
      else
        dropIfRestored(m.file, line, kind);
      if (!lineHasFlag(m.file, line, kind)) host_.setMark(m.file, line, kind, false);
    };
    for (auto it = m.breakLines.rbegin(); it != m.breakLines.rend(); ++it) convert(*it, kBreakPoint);
    for (auto it = m.triggerStops.rbegin(); it != m.triggerStops.rend(); ++it)
      convert(it->first, it->second);
  }
  // Kept flags of the files this program was built from have been checked;
  // the others wait for a session that has their code.
  std::erase_if(restored_, [&](const BtsFlag& f) { return !info_.FileRanges(f.file).empty(); });
  if (!droppedRestored_.empty()) {
    prompts_.message("Information", DroppedFlagsNotice(droppedRestored_), PromptIcon::Information);
    droppedRestored_.clear();
  }
}

void Debugger::dropIfRestored(const std::string& file, int line, int kind) {
  for (auto it = restored_.begin(); it != restored_.end(); ++it)
    if (it->kind == kind && it->lineIndex == line && SameFile(it->file, file)) {
      droppedRestored_.push_back(*it);
      restored_.erase(it);
      return;
    }
}

void Debugger::RestoreKeptFlags(const std::vector<BtsFlag>& kept) {
  const std::vector<EditorMarks> editors = host_.editorMarks();
  for (const BtsFlag& k : kept) {
    if (FindFlag(k.file, k.lineIndex, k.kind) >= 0) continue;
    BtsFlag f{k.file, k.lineIndex, k.kind, 0, {}};
    flags.push_back(f);
    restored_.push_back(f);
    // An editor open already draws it now; one opened later draws it then.
    if (const EditorMarks* m = EditorOf(editors, f.file)) host_.setMark(m->file, f.lineIndex, f.kind, true);
  }
  host_.flagsChanged();
}

std::vector<BtsFlag> Debugger::KeptFlagsNow() {
  return FlagsToKeep(flags, host_.editorMarks(), session_.debugActive);
}

// ---------------------------------------------------------------- gutter

void Debugger::GutterClick(const std::string& file, int line, int lineCount, int column) {
  if (link_.commandActive() || line < 0) return;
  if (column != kBreakColumn && column != kTriggerStopColumn) return;

  if (!session_.debugActive) {
    // Without a session the marks alone change; a flag kept from an earlier
    // session on that line goes with its mark.
    const std::vector<EditorMarks> editors = host_.editorMarks();
    const EditorMarks* m = EditorOf(editors, file);
    const std::string name = m ? m->file : file;
    auto forget = [&](int kind) {
      const int i = FindFlag(file, line, kind);
      if (i >= 0) {
        flags.erase(flags.begin() + i);
        host_.flagsChanged();
      }
    };
    if (column == kBreakColumn) {
      const bool had = BreakMarkAt(m, line);
      host_.setMark(name, line, kBreakPoint, !had);
      if (had) forget(kBreakPoint);
      return;
    }
    const int had = TriggerStopMarkAt(m, line);
    if (had) {
      host_.setMark(name, line, had, false);
      forget(had);
    }
    if (had == 0) host_.setMark(name, line, kTriggerPoint, true);
    if (had == kTriggerPoint) host_.setMark(name, line, kStopPoint, true);
    return;
  }

  if (session_.viewsLocked) return;
  std::string text;
  info_.SourceToAddress(file, line + 1, &text);
  if (Trim(text).empty()) return;  // the line generates no code

  if (column == kBreakColumn) {
    host_.setMark(file, line, kBreakPoint, false);
    const int i = FindFlag(file, line, kBreakPoint);
    if (i < 0)
      AddFlagAtLine(file, line, lineCount, kBreakPoint);
    else
      DeleteFlag(i);
    return;
  }
  host_.setMark(file, line, kTriggerPoint, false);
  host_.setMark(file, line, kStopPoint, false);
  const int t = FindFlag(file, line, kTriggerPoint);
  const int s = FindFlag(file, line, kStopPoint);
  if (t >= 0) {
    DeleteFlag(t);
    AddFlagAtLine(file, line, lineCount, kStopPoint);
  } else if (s >= 0) {
    DeleteFlag(s);
  } else {
    AddFlagAtLine(file, line, lineCount, kTriggerPoint);
  }
}

// ---------------------------------------------------------------- navigation

void Debugger::FlagViewForward() {
  if (flags.empty()) return;
  int best = -1;
  for (std::size_t i = 0; i < flags.size(); ++i)
    if (flags[i].address > flagViewPosition &&
        (best < 0 || flags[i].address <= flags[static_cast<std::size_t>(best)].address))
      best = static_cast<int>(i);
  if (best < 0)
    for (std::size_t i = 0; i < flags.size(); ++i)
      if (best < 0 || flags[i].address <= flags[static_cast<std::size_t>(best)].address)
        best = static_cast<int>(i);
  const BtsFlag& f = flags[static_cast<std::size_t>(best)];
  ShowFlag(f.file, f.lineIndex + 1, f.address);
}

void Debugger::FlagViewBackward() {
  if (flags.empty()) return;
  int best = -1;
  for (std::size_t i = 0; i < flags.size(); ++i)
    if (flags[i].address < flagViewPosition &&
        (best < 0 || flags[i].address >= flags[static_cast<std::size_t>(best)].address))
      best = static_cast<int>(i);
  if (best < 0)
    for (std::size_t i = 0; i < flags.size(); ++i)
      if (best < 0 || flags[i].address >= flags[static_cast<std::size_t>(best)].address)
        best = static_cast<int>(i);
  const BtsFlag& f = flags[static_cast<std::size_t>(best)];
  ShowFlag(f.file, f.lineIndex + 1, f.address);
}

// ---------------------------------------------------------------- flag list window

std::vector<FlagListRow> Debugger::FlagListRows() {
  std::vector<FlagListRow> rows;
  if (session_.debugActive) {
    for (const BtsFlag& f : flags) {
      FlagListRow r;
      r.file = f.file;
      r.fileText = FileNameOf(f.file);
      r.kind = f.kind;
      r.line1 = f.lineIndex + 1;
      r.address = f.address;
      r.hasAddress = true;
      r.kindText = FlagKindText(f.kind);
      r.lineText = std::to_string(r.line1);
      r.addressText = addressText(f.address);
      r.command = f.command;
      rows.push_back(r);
    }
    // A new row goes in front of the rows of larger addresses.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const FlagListRow& a, const FlagListRow& b) { return a.address < b.address; });
    return rows;
  }
  for (const EditorMarks& m : host_.editorMarks()) {
    std::vector<std::pair<int, int>> marks;  // (line, kind)
    for (int line : m.breakLines) marks.emplace_back(line, kBreakPoint);
    for (const auto& ts : m.triggerStops) marks.push_back(ts);
    std::sort(marks.begin(), marks.end());
    for (const auto& [line, kind] : marks) {
      FlagListRow r;
      r.file = m.file;
      r.fileText = FileNameOf(m.file);
      r.kind = kind;
      r.line1 = line + 1;
      r.kindText = FlagKindText(kind);
      r.lineText = std::to_string(r.line1);
      r.addressText = "????";
      r.command = "????";
      rows.push_back(r);
    }
  }
  return rows;
}

void Debugger::FlagListDelete(const std::vector<FlagListRow>& selected) {
  if (session_.viewsLocked) return;
  for (auto it = selected.rbegin(); it != selected.rend(); ++it) {
    const int line = it->line1 - 1;
    host_.setMark(EditorFile(host_, it->file), line, it->kind, false);
    const int i = FindFlag(it->file, line, it->kind);
    if (i < 0) continue;
    if (session_.debugActive) {
      DeleteFlag(i);
    } else {
      flags.erase(flags.begin() + i);
    }
  }
  host_.flagsChanged();
}

void Debugger::FlagListDeleteAll() { DeleteAllFlags(); }

bool Debugger::FlagListEditable() const { return session_.debugState() != DebugState::FreeRunning; }

// ---------------------------------------------------------------- "Add B.T.S. flag"

AddFlagDialog Debugger::AddFlagDialogFor(const std::string& file) {
  AddFlagDialog d;
  d.file = file;
  d.kindItems = {"&Break point"};
  if (Capabilities(link_.model()).triggerPoints) {
    d.kindItems.push_back("&Trigger point");
    d.kindItems.push_back("&Stop point");
    for (const SymbolEntry& s : info_.symbols())
      if (IsCodeLabel(s)) d.labels.push_back(s.name);
  }
  d.addressChoicesEnabled = session_.debugActive && session_.debugState() == DebugState::Halted;
  return d;
}

bool Debugger::AddFlagDialogOk(AddFlagDialog& d) {
  d.focus.clear();
  if (Trim(d.lineText).empty() && Trim(d.addressText).empty() && Trim(d.labelText).empty())
    return false;
  host_.setBusyCursor(true);
  struct CursorBack {
    SessionHost& h;
    ~CursorBack() { h.setBusyCursor(false); }
  } cursorBack{host_};
  const int kind = std::clamp(d.kindItem, 0, static_cast<int>(d.kindItems.size()) - 1) + 1;
  Prompts& prompts = prompts_;

  switch (d.choice) {
    case AddFlagDialog::kSourceLine: {
      const auto line1 = ParseLineNumber(d.lineText);
      if (!line1 || *line1 < 1) {
        prompts.message("Error", "Invalid line no.", PromptIcon::Error);
        d.focus = "line";
        return false;
      }
      const int line = *line1 - 1;
      const std::vector<EditorMarks> editors = host_.editorMarks();
      const EditorMarks* editor = EditorOf(editors, d.file);
      const bool marked = kind == kBreakPoint ? BreakMarkAt(editor, line)
                                              : TriggerStopMarkAt(editor, line) == kind;
      if (FindFlag(d.file, line, kind) >= 0 || (!session_.debugActive && marked)) {
        prompts.message("Warning", "Exists flag...", PromptIcon::Warning);
        return false;
      }
      if (!editor) return false;
      // During a session the flag draws its own mark, on the line that
      // generates the code: a mark on a line without code could not be
      // clicked away while the session lasts.
      if (session_.debugActive)
        AddFlagAtLine(editor->file, line, INT_MAX, kind);
      else
        host_.setMark(editor->file, line, kind, true);
      return true;
    }
    case AddFlagDialog::kAddress: {
      const auto address = ParseHex(d.addressText);
      if (!address) {
        prompts.message("Error", "Invalid address...", PromptIcon::Error);
        d.focus = "address";
        return false;
      }
      return AddFlagAtAddress(*address, kind).ok();
    }
    case AddFlagDialog::kLabel: {
      const std::string want = Trim(d.labelText);
      const SymbolEntry* found = nullptr;
      for (const SymbolEntry& s : info_.symbols())
        if (IsCodeLabel(s) && s.name == want) {
          found = &s;
          break;
        }
      if (!found)
        for (const SymbolEntry& s : info_.symbols())
          if (IsCodeLabel(s) && Upper(s.name) == Upper(want)) {
            found = &s;
            break;
          }
      if (!found) {
        prompts.message("Error", "Invalid label...", PromptIcon::Error);
        return false;
      }
      return AddFlagAtAddress(found->numeric, kind).ok();
    }
  }
  return false;
}

}  // namespace tarvik
