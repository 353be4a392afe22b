/*
 * Reads and writes the project file, an INI document. Opening runs OpenProject, then
 * ValidateProjectFile, then ReadProject. LoadProjectDoc refuses missing, unreadable, UTF-16 or
 * binary files; every listed source must exist, and a family and device must be named.
 * ReadProjectSections then fills ProjectSettings section by section, taking relative names against
 * the project's directory. Saving is split by moment: SaveProject writes the settings,
 * SaveFileLists the file lists, SaveKeptFlagsKey one key, and CloseProject the desktop and
 * watches. Each of these first loads the existing file with LoadForRewrite and changes only its
 * own sections. Paths are written by MakeRelativePath and read back by ResolveRelativePath.
 */
#include "tools/common/paths.h"
#include "ide/workspace/project.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <unordered_set>

#include "ide/workspace/ini.h"
#include "ide/workspace/paths.h"
#include "tools/common/readfile.h"

namespace tarvik {

// This order gives each window's index into DesktopLayout's where, place and written arrays. It
// also gives the key names used in both desktop sections.
const std::array<const char*, kDesktopWindowCount> kDesktopWindowNames = {
    "WatchWnd", "WorkingWnd", "SystemWnd", "HistoryWnd",
    "ControlWnd", "StackWnd", "MemoryWnd", "DisasmWnd"};

namespace {

constexpr const char* kSecProject = "Project";
constexpr const char* kSecInfo = "Project Information";
constexpr const char* kSecTimer = "Timer Information";
constexpr const char* kSecTrace = "Trace Information";
constexpr const char* kSecBreak = "Data Breakpoint";
constexpr const char* kSecWatch = "WatchInfo";
constexpr const char* kSecWatchExpr = "WatchExpressions";
constexpr const char* kSecDesk = "Desktop Information";
constexpr const char* kSecDesk2 = "Desktop Info2";
constexpr const char* kSecSrc = "SourceFiles";
constexpr const char* kSecLib = "LibraryFiles";
constexpr const char* kSecObj = "ObjectFiles";
constexpr const char* kSecInc = "IncludeFiles";
constexpr const char* kSecKept = "Kept Flags";
constexpr const char* kSecSignals = "Signals";

// Fixed-width fields of the file format; a cut that ends in blanks would not
// read back the same, so they go too.
std::string Cut(std::string s, size_t n) {
  // Cut("ABCDEFGH IJ", 9) keeps "ABCDEFGH " and trims it to "ABCDEFGH". A string that is not too
  // long is returned untouched, blanks included.
  if (s.size() > n) s = Trim(s.substr(0, n));
  return s;
}

// Empty or non-numeric text reads as 0.
int32_t ToInt(const std::string& s) {
  auto n = ParseInt(s);
  return n ? *n : 0;
}

// The path without its extension, cut exactly as the tools cut their output names,
// so the files the IDE looks for are the ones the tools wrote.
std::string StemPath(const std::string& path) { return kor::baseName(path); }

// *error is written only on failure, and only when error is not null.
bool SaveDoc(const IniFile& f, const std::string& path, std::string* error) {
  std::string err;
  if (!f.Save(path, &err)) {
    if (error) *error = err;
    return false;
  }
  return true;
}

// Values of "<prefix>0" .. "<prefix>count-1" in index order; missing ones are
// skipped. The keys present are walked, not the indices, so a count far larger
// than the keys (a damaged or hand-edited file) costs nothing.
std::vector<std::string> ListedValues(const IniFile& f, const char* sec, const char* prefix, int32_t count) {
  // The match is against the upper-cased prefix, so a key from KeyMap matches only in that form.
  const std::string up = ToUpper(prefix);
  std::vector<std::pair<int32_t, std::string>> found;
  for (auto& [key, value] : f.KeyMap(sec)) {
    // The key must be longer than the prefix, so a bare "SRC" key is ignored.
    if (key.size() <= up.size() || key.compare(0, up.size(), up) != 0) continue;
    std::string_view digits = std::string_view(key).substr(up.size());
    // Exactly the names the writer makes: "Src7", not "Src07" or "Src+7".
    if (digits.size() > 1 && digits[0] == '0') continue;
    if (digits.find_first_not_of("0123456789") != std::string_view::npos) continue;
    auto index = ParseInt(digits);
    if (index && *index < count) found.emplace_back(*index, value);
  }
  // Values come back in index order, whatever order KeyMap yields.
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> values;
  values.reserve(found.size());
  for (auto& entry : found) values.push_back(std::move(entry.second));
  return values;
}

// Fields are joined as they are, with no escaping. A comma inside a file name is rejoined on
// reading by SplitFields.
std::string JoinFields(std::initializer_list<std::string> fields) {
  std::string r;
  for (const std::string& s : fields) {
    if (!r.empty()) r += ",";
    r += s;
  }
  return r;
}

// The fixed records go to [WatchInfo] numbered among themselves; each
// expression goes to [WatchExpressions] as "place in the list,text" (the
// section is left out while there is none).
void WriteWatches(IniFile& f, const std::vector<WatchItem>& all) {
  // Each expression remembers its index in the full list. For [A, expression x, B], WatchInfo gets
  // Watch0=A, Watch1=B, Count=2, and WatchExpressions gets Expr0="1,x".
  std::vector<WatchItem> watches;
  std::vector<std::pair<size_t, std::string>> expressions;
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].expression) expressions.emplace_back(i, all[i].name);
    else watches.push_back(all[i]);
  }
  // The expression section is erased, so it disappears when there are no expressions. WatchInfo is
  // only cleared and always gets a Count.
  f.EraseSection(kSecWatchExpr);
  if (!expressions.empty()) {
    f.SetInt(kSecWatchExpr, "Count", static_cast<int64_t>(expressions.size()));
    for (size_t i = 0; i < expressions.size(); ++i)
      f.Set(kSecWatchExpr, "Expr" + std::to_string(i),
            std::to_string(expressions[i].first) + "," + expressions[i].second);
  }
  f.ClearSection(kSecWatch);
  f.SetInt(kSecWatch, "Count", static_cast<int64_t>(watches.size()));
  for (size_t i = 0; i < watches.size(); ++i) {
    const WatchItem& w = watches[i];
    // The nine fields in the order ReadWatches reads them back (x[0] to x[8]). The value field is
    // written but rebuilt on reading.
    f.Set(kSecWatch, "Watch" + std::to_string(i),
          JoinFields({std::to_string(w.kind), w.name, w.displayName, std::to_string(w.readPage),
                      std::to_string(w.writePage), std::to_string(w.address), w.value,
                      std::to_string(w.shift), std::to_string(w.mask)}));
  }
}

void WriteDesktop(IniFile& f, const DesktopLayout& d) {
  // Only windows marked written get keys; keys for the others stay as the file had them.
  for (int i = 0; i < kDesktopWindowCount; ++i)
    if (d.written[i]) f.SetInt(kSecDesk, kDesktopWindowNames[i], d.where[i]);
  for (int i = 0; i < kDesktopWindowCount; ++i) {
    if (!d.written[i]) continue;
    const WindowPlace& p = d.place[i];
    std::string n = kDesktopWindowNames[i];
    // A closed window (where 0) is saved with an all-zero place. For an open one, left 10 and
    // right 110 are saved as Left 10 and Right 100.
    bool open = d.where[i] != 0;
    // Right and Bottom hold the width and height.
    f.SetInt(kSecDesk2, n + "Left", open ? p.left : 0);
    f.SetInt(kSecDesk2, n + "Top", open ? p.top : 0);
    f.SetInt(kSecDesk2, n + "Right", open ? p.right - p.left : 0);
    f.SetInt(kSecDesk2, n + "Bottom", open ? p.bottom - p.top : 0);
  }
  f.SetInt(kSecDesk2, "Width1", d.width1);
  f.SetInt(kSecDesk2, "Width2", d.width2);
  f.SetInt(kSecDesk2, "Height", d.height);
  const SignalsDesktop& s = d.signalsWindow;
  if (!s.written) return;
  // Rewritten whole: a shorter list leaves no stale SignalN behind.
  f.ClearSection(kSecSignals);
  const bool open = s.where != 0;
  f.SetInt(kSecSignals, "Window", s.where);
  f.SetInt(kSecSignals, "Left", open ? s.place.left : 0);
  f.SetInt(kSecSignals, "Top", open ? s.place.top : 0);
  f.SetInt(kSecSignals, "Width", open ? s.place.right - s.place.left : 0);
  f.SetInt(kSecSignals, "Height", open ? s.place.bottom - s.place.top : 0);
  f.Set(kSecSignals, "Layout", s.layout);
  f.SetInt(kSecSignals, "Count", static_cast<int64_t>(s.texts.size()));
  for (size_t i = 0; i < s.texts.size(); ++i) f.Set(kSecSignals, "Signal" + std::to_string(i), s.texts[i]);
}

}  // namespace

// Empty for a project path without a directory part.
std::string ProjectSettings::ProjectDir() const { return DirName(projectPath); }

// With AsmFlag 0 and at least one source, the hex file is named after the first source:
// "/p/main.asm" gives "/p/main.hex". Otherwise it is named after the project file.
std::string ProjectSettings::HexPath() const {
  if (asmFlag == 0 && !sources.empty()) return StemPath(sources.front().path) + ".hex";
  return StemPath(projectPath) + ".hex";
}

std::string ProjectSettings::ListPath() const {
  if (asmFlag == 0 && !sources.empty()) return StemPath(sources.front().path) + ".lst";
  return StemPath(projectPath) + ".lst";
}

// The symbol information file is always named after the project file, whatever AsmFlag is.
std::string ProjectSettings::SymbolInfoPath() const { return StemPath(projectPath) + ".sit"; }

// Assigning a default-built object returns every member to its initializer.
void ProjectSettings::Reset() { *this = ProjectSettings(); }

// Digits up to the first non-digit give the major part; digits after a following '.' give the
// minor part, printed as two digits modulo 100. "3.7" gives "3.07", "2.105" gives "2.05", and ""
// or "v3" gives "0.00".
std::string VersionText(const std::string& version) {
  auto number = [&](size_t& at) {
    int n = 0;
    while (at < version.size() && version[at] >= '0' && version[at] <= '9') n = n * 10 + (version[at++] - '0');
    return n;
  };
  size_t at = 0;
  int major = number(at);
  int minor = 0;
  if (at < version.size() && version[at] == '.') minor = number(++at);
  char text[32];
  std::snprintf(text, sizeof text, "%d.%02d", major, minor % 100);
  return text;
}

// Splits at every comma and keeps empty pieces: "a,b,,3" gives a, b, "", 3.
std::vector<std::string> SplitFields(const std::string& value, size_t count) {
  std::vector<std::string> raw;
  size_t start = 0;
  for (;;) {
    size_t c = value.find(',', start);
    raw.push_back(value.substr(start, c == std::string::npos ? std::string::npos : c - start));
    if (c == std::string::npos) break;
    start = c + 1;
  }
  // A file name may hold a comma: with more fields than expected, pieces after
  // the first that are neither numbers nor empty belong to the name. An empty
  // piece is a field that reads "0", never part of the name.
  auto isField = [](const std::string& piece) { return Trim(piece).empty() || ParseInt(piece).has_value(); };
  // With count 5, "my,file.asm,1,0,0,0" splits into six pieces. "file.asm" is not a field, so it
  // joins the name as "my,file.asm" and five pieces remain. A count of 0 turns off merging,
  // cutting and padding.
  if (count > 0)
    while (raw.size() > count && !isField(raw[1])) {
      raw[0] += "," + raw[1];
      raw.erase(raw.begin() + 1);
    }
  // Fields beyond the expected number are ignored: later versions may append
  // their own, and this reader must still read the ones it knows.
  if (count > 0 && raw.size() > count) raw.resize(count);
  std::vector<std::string> parts;
  for (const std::string& r : raw) {
    std::string t = Trim(r);
    // A blank field becomes "0", even when it is the name field.
    parts.push_back(t.empty() ? "0" : t);
  }
  while (count > 0 && parts.size() < count) parts.push_back("0");
  return parts;
}

std::string MakeRelativePath(const std::string& projectPath, const std::string& filePath) {
  std::string file = ToSlashes(filePath);
  // A name that is not absolute, or is as short as "/x", is returned exactly as passed,
  // backslashes included.
  if (file.size() <= 2 || file[0] != '/') return filePath;  // relative already, or a Windows name
  std::string dir = NormalizePath(DirName(ToSlashes(projectPath)));
  file = NormalizePath(file);
  // Components after the leading '/'; empty ones from doubled slashes are skipped.
  auto split = [](const std::string& p) {
    std::vector<std::string> r;
    size_t i = 1;
    while (i <= p.size()) {
      size_t j = p.find('/', i);
      if (j == std::string::npos) j = p.size();
      if (j > i) r.push_back(p.substr(i, j - i));
      i = j + 1;
    }
    return r;
  };
  std::vector<std::string> d = split(dir), f = split(file);
  size_t common = 0;
  while (common < d.size() && common + 1 < f.size() && d[common] == f[common]) ++common;
  // Nothing in common but the root: another tree (the other-drive case) keeps
  // its absolute path.
  if (common == 0 && dir != "/") return file;
  std::string r;
  if (common == d.size()) r = "./";
  for (size_t k = common; k < d.size(); ++k) r += "../";
  for (size_t k = common; k < f.size(); ++k) {
    r += f[k];
    if (k + 1 < f.size()) r += "/";
  }
  return r;
}

// With project "/w/p/demo.prj", the entry "..\lib\X.LIB" becomes "/w/lib/X.LIB". If only
// "/w/lib/x.lib" exists, that real name is returned. An entry that matches nothing still comes
// back in its normalized form.
std::string ResolveRelativePath(const std::string& projectPath, const std::string& entry) {
  if (entry.empty()) return "";
  if (entry[0] == '\\') return "";  // a root-relative Windows name
  if (HasDriveLetter(entry)) return entry;
  std::string e = ToSlashes(entry);
  std::string dir = DirName(ToSlashes(projectPath));
  std::string full;
  if (e[0] == '/') full = e;
  else if (e.rfind("./", 0) == 0) full = JoinPath(dir, e.substr(2));
  else full = JoinPath(dir, e);  // "../" steps are folded by NormalizePath
  full = NormalizePath(full);
  std::string real = FindFileNoCase(full);
  return real.empty() ? full : real;
}

namespace {

// Reads a project file for opening: a missing file, one that cannot be read
// or is too large, and one that is not text at all are refused with the
// message to show. Anything that is text reads; the keys it lacks take their
// defaults and lines that mean nothing here are passed over.
bool LoadProjectDoc(const std::string& path, IniFile& f, std::string* message) {
  // A directory passes this test; the later read then reports on it.
  if (!FileExists(path) && !DirExists(path)) {
    *message = "Can not find Project file...";
    return false;
  }
  std::string bytes;
  if (!ReadFileLimited(path, kMaxSettingsFileSize, &bytes, message)) return false;
  // A UTF-16 byte-order mark gets its own message, tested before the binary scan.
  if (bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') ||
                            (bytes[0] == '\xFE' && bytes[1] == '\xFF'))) {
    *message = "\"" + path + "\" is not a project file: it is saved as UTF-16 text; "
               "save it as plain text (ANSI or UTF-8).";
    return false;
  }
  unsigned char bad = 0;
  // A non-zero result is the line holding the byte, shown as two hex digits.
  if (size_t line = FirstBinaryLine(bytes, &bad)) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", bad);
    *message = "\"" + path + "\" is not a project file: line " + std::to_string(line) +
               " holds binary data (byte " + hex + ").";
    return false;
  }
  f = IniFile::Parse(bytes);
  return true;
}

}  // namespace

// Error messages have an empty caption; a missing family or device comes with the caption
// "Warning". Both return false, so OpenProject stops either way.
bool ValidateProjectFile(const std::string& path, ProjectMessage* msg) {
  IniFile f;
  std::string err;
  if (!LoadProjectDoc(path, f, &err)) {
    if (msg) *msg = {"", err};
    return false;
  }
  // Element 0 is the path with any commas rejoined. A relative name is taken against the project
  // file's absolute path, not the current directory.
  for (const std::string& v : ListedValues(f, kSecSrc, "Src", f.GetInt(kSecSrc, "Count", 0))) {
    std::string entry = SplitFields(v, 5)[0];
    std::string real = ResolveRelativePath(AbsolutePath(path), entry);
    if (real.empty() || !FileExists(real)) {
      if (msg) *msg = {"", "Can not find \"" + (real.empty() ? entry : real) + "\" file..."};
      return false;
    }
  }
  if (f.GetString(kSecInfo, "Family").empty() || f.GetString(kSecInfo, "Device").empty()) {
    if (msg) *msg = {"Warning", "The project names no core family or device.\r\nConfirm project information."};
    return false;
  }
  return true;
}

bool ReadProject(const std::string& path, ProjectSettings& p, ProjectMessages* msgs) {
  IniFile f;
  std::string err;
  if (!LoadProjectDoc(path, f, &err)) {
    if (msgs) msgs->push_back({"", err});
    return false;
  }
  // Relative names in the lists are taken against the project's directory,
  // whatever the current directory is later.
  ReadProjectSections(f, AbsolutePath(path), p, msgs);
  return true;
}

namespace {

// [Project Information]: the device, the tools, the clock, the run settings
// and the emulator's system-file versions.
void ReadInformation(const IniFile& f, ProjectSettings& p) {
  // Text and clock keys default to what the model holds now.
  p.family = Cut(f.GetString(kSecInfo, "Family", p.family), 8);
  p.device = Cut(f.GetString(kSecInfo, "Device", p.device), 16);
  p.asmFlag = f.GetInt(kSecInfo, "AsmFlag", p.asmFlag) & 0xFF;
  p.asmFile = f.GetString(kSecInfo, "AsmFile", p.asmFile);
  p.asmOption = f.GetString(kSecInfo, "AsmOption", p.asmOption);
  p.linkFile = f.GetString(kSecInfo, "LinkFile", p.linkFile);
  p.linkOptions = f.GetString(kSecInfo, "LinkOptions", p.linkOptions);
  p.clockType = f.GetInt(kSecInfo, "ClockType", p.clockType) & 0xFF;
  p.clockValue = f.GetInt(kSecInfo, "ClockValue", p.clockValue);
  p.targetVcc = f.GetInt(kSecInfo, "TargetVcc", p.targetVcc);
  // These keys fall back to fixed defaults, not to the model's current values.
  p.flashDebug = f.GetBool(kSecInfo, "FlashDebug", false);
  p.flashSpeed = f.GetBool(kSecInfo, "FlashSpeed", false);
  p.dependency = f.GetBool(kSecInfo, "Dependency", true);
  p.singleStepCnt = f.GetInt(kSecInfo, "SingleStepCnt", 1);
  p.singleStepInterval = f.GetInt(kSecInfo, "SingleStepInterval", 0);
  p.breakPointCnt = f.GetInt(kSecInfo, "BreakPointCnt", 1);
  p.breakPointInterval = f.GetInt(kSecInfo, "BreakPointInterval", 0);
  // Older files name the versions Ros/Fpga; those win when present.
  p.eosFlg = f.GetInt(kSecInfo, "RosFlg", 0);
  p.eidFlg = f.GetInt(kSecInfo, "FpgaFlg", 0);
  p.eosVer = Cut(f.GetString(kSecInfo, "RosVer"), 5);
  p.eidVer = Cut(f.GetString(kSecInfo, "FpgaVer"), 5);
  if (p.eosVer.empty()) {
    p.eosFlg = f.GetInt(kSecInfo, "EosFlg", 0);
    p.eidFlg = f.GetInt(kSecInfo, "EidFlg", 0);
    p.eosVer = Cut(f.GetString(kSecInfo, "EosVer"), 5);
    p.eidVer = Cut(f.GetString(kSecInfo, "EidVer"), 5);
  }
}

// The timer, the trace and the data break.
void ReadRunSettings(const IniFile& f, ProjectSettings& p) {
  p.samplClk = f.GetInt(kSecTimer, "SamplClk", 0);
  p.triggerCnt = f.GetInt(kSecTimer, "TriggerCnt", 1);
  p.stopCnt = f.GetInt(kSecTimer, "StopCnt", 1);
  p.traceCondition = f.GetInt(kSecTrace, "Condition", 0);
  p.traceClock = f.GetInt(kSecTrace, "Clock", 1);
  p.traceMode = f.GetInt(kSecTrace, "Mode", 2);
  p.traceRepeatCnt = f.GetInt(kSecTrace, "RepeatCnt", 1);
  p.traceOffset = f.GetInt(kSecTrace, "Offset", 0);

  // Only data break 0 is read. Its mask defaults to 255 and it is in use unless the file says
  // otherwise.
  p.dataBreakOption = f.GetInt(kSecBreak, "Option", 0) & 0xFF;
  DataBreakEntry& b = p.dataBreaks[0];
  b.use = f.GetBool(kSecBreak, "Use0", true);
  b.bank = f.GetInt(kSecBreak, "Bank0", 0);
  b.addr = f.GetInt(kSecBreak, "Addr0", 0);
  b.data = f.GetInt(kSecBreak, "Data0", 0);
  b.mask = f.GetInt(kSecBreak, "Mask0", 255);
  b.count = f.GetInt(kSecBreak, "Count0", 1);
}

// Where each window was.
void ReadDesktop(const IniFile& f, ProjectSettings& p) {
  for (int i = 0; i < kDesktopWindowCount; ++i) {
    std::string n = kDesktopWindowNames[i];
    p.desktop.where[i] = f.GetInt(kSecDesk, n, 0);
    WindowPlace& w = p.desktop.place[i];
    w.left = f.GetInt(kSecDesk2, n + "Left", 0);
    w.top = f.GetInt(kSecDesk2, n + "Top", 0);
    // Right and Bottom hold the width and height: Left 10 and Right 100 give right 110.
    w.right = w.left + f.GetInt(kSecDesk2, n + "Right", 0);
    w.bottom = w.top + f.GetInt(kSecDesk2, n + "Bottom", 0);
  }
  p.desktop.width1 = f.GetInt(kSecDesk2, "Width1", 1);
  p.desktop.width2 = f.GetInt(kSecDesk2, "Width2", 1);
  p.desktop.height = f.GetInt(kSecDesk2, "Height", 1);
  SignalsDesktop& s = p.desktop.signalsWindow;
  // Starts from a default, so a file without the section leaves nothing from an earlier project.
  s = SignalsDesktop();
  s.written = f.HasSection(kSecSignals);
  if (!s.written) return;
  s.where = f.GetInt(kSecSignals, "Window", 0);
  // A window value outside 0 to 4 reads as 0.
  if (s.where < 0 || s.where > 4) s.where = 0;
  s.place.left = f.GetInt(kSecSignals, "Left", 0);
  s.place.top = f.GetInt(kSecSignals, "Top", 0);
  s.place.right = s.place.left + f.GetInt(kSecSignals, "Width", 0);
  s.place.bottom = s.place.top + f.GetInt(kSecSignals, "Height", 0);
  s.layout = Trim(f.Get(kSecSignals, "Layout").value_or(""));
  for (std::string& t : ListedValues(f, kSecSignals, "Signal", f.GetInt(kSecSignals, "Count", 0))) {
    t = Trim(t);
    // Blank signal texts are dropped, so fewer texts than Count can remain.
    if (!t.empty()) s.texts.push_back(std::move(t));
  }
}

void ReadWatches(const IniFile& f, ProjectSettings& p) {
  // When Count is absent, the current number of watches is used as the limit.
  int wc = f.GetInt(kSecWatch, "Count", static_cast<int32_t>(p.watches.size()));
  std::vector<WatchItem> watches;
  for (const std::string& value : ListedValues(f, kSecWatch, "Watch", wc)) {
    auto v = &value;
    // Split with count 0, so no name merging happens. Padding to nine fields with "0" lets short
    // lines read.
    std::vector<std::string> x = SplitFields(*v, 0);
    x.resize(std::max<size_t>(x.size(), 9), "0");
    WatchItem w;
    w.kind = ToInt(x[0]);
    w.name = Cut(x[1], 30);
    w.displayName = Cut(x[2], 30);
    w.readPage = ToInt(x[3]);
    w.writePage = ToInt(x[4]);
    // Kept to 16 bits: 70000 reads as 4464.
    w.address = static_cast<uint16_t>(ToInt(x[5]) & 0xFFFF);
    w.value.clear();  // rebuilt from the debug information
    w.shift = ToInt(x[7]);
    w.mask = ToInt(x[8]);
    watches.push_back(std::move(w));
  }
  // Expressions return to their places (in the order of their places, so each
  // one's place counts the ones before it).
  const int ec = f.GetInt(kSecWatchExpr, "Count", 0);
  std::vector<std::pair<int64_t, std::string>> expressions;
  for (const std::string& value : ListedValues(f, kSecWatchExpr, "Expr", ec)) {
    const size_t comma = value.find(',');
    if (comma == std::string::npos) continue;
    auto place = ParseInt(Trim(value.substr(0, comma)));
    std::string text = Trim(value.substr(comma + 1));
    if (!place || *place < 0 || text.empty()) continue;
    expressions.emplace_back(*place, std::move(text));
  }
  // Stable sort keeps file order for equal places. Each expression is inserted at its place,
  // clamped to the current length. With watches [A, B] and expressions (1, x), (5, y), the result
  // is [A, x, B], then [A, x, B, y].
  std::stable_sort(expressions.begin(), expressions.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [place, text] : expressions) {
    WatchItem w;
    w.expression = true;
    w.name = text;
    w.displayName = Cut(text, 30);
    const size_t at = std::min<size_t>(static_cast<size_t>(place), watches.size());
    watches.insert(watches.begin() + static_cast<std::ptrdiff_t>(at), std::move(w));
  }
  p.watches = std::move(watches);
}

// The sources, libraries, objects and includes; relative names are taken
// against the project's path.
void ReadFileLists(const IniFile& f, const std::string& path, ProjectSettings& p, ProjectMessages* msgs) {
  // Every list is emptied first, so reading into a used ProjectSettings does not append to the old
  // lists.
  p.sources.clear();
  p.libraries.clear();
  p.objects.clear();
  p.includes.clear();
  p.includeNames.clear();
  auto warnSpace = [&](const std::string& s) {
    if (msgs && s.find(' ') != std::string::npos)
      msgs->push_back({"Warining", "\"" + s + "\"\r\nThe path contains a space(s) !! \r\n"
                                   "Please remove space from the directory or file name"});
  };
  auto count = [&](const char* sec) { return f.GetInt(sec, "Count", 0); };
  for (const std::string& v : ListedValues(f, kSecSrc, "Src", count(kSecSrc))) {
    auto x = SplitFields(v, 5);
    SourceFileEntry s;
    s.path = ResolveRelativePath(path, x[0]);
    // A name that does not resolve (a root-relative Windows name) keeps its text as written.
    if (s.path.empty()) s.path = x[0];
    s.openFlag = ToInt(x[1]);
    s.renameFlag = ToInt(x[2]);
    s.firstInclude = ToInt(x[3]);
    s.includeCount = ToInt(x[4]);
    // The caret line is a sixth field that the five-field split leaves out;
    // it follows the pieces the path (which may hold commas) was made of.
    {
      const std::vector<std::string> all = SplitFields(v, 0);
      // For "my,a.asm,1,0,0,0,12", x[0] holds one comma, so caretAt is 6 and all[6] is "12". A
      // negative caret line reads as 0.
      const size_t caretAt = static_cast<size_t>(std::count(x[0].begin(), x[0].end(), ',')) + 5;
      if (all.size() > caretAt) s.caretLine = std::max(0, ToInt(all[caretAt]));
    }
    warnSpace(s.path);
    p.sources.push_back(std::move(s));
  }
  for (const std::string& v : ListedValues(f, kSecLib, "Lib", count(kSecLib))) {
    std::string r = ResolveRelativePath(path, v);
    p.libraries.push_back(r.empty() ? v : r);
    warnSpace(p.libraries.back());
  }
  for (const std::string& v : ListedValues(f, kSecObj, "Obj", count(kSecObj))) {
    std::string r = ResolveRelativePath(path, v);
    p.objects.push_back(r.empty() ? v : r);
    warnSpace(p.objects.back());
  }
  std::unordered_set<std::string> seenIncludes;
  for (const std::string& v : ListedValues(f, kSecInc, "Inc", count(kSecInc))) {
    {
      // Include paths are stored as written, not resolved. includeNames keeps the first spelling
      // of each name, compared without regard to case.
      auto x = SplitFields(v, 3);
      p.includes.push_back({x[0], ToInt(x[1]), ToInt(x[2])});
      if (seenIncludes.insert(ToUpper(x[0])).second) p.includeNames.push_back(x[0]);
    }
  }
}

}  // namespace

void ReadProjectSections(const IniFile& f, const std::string& path, ProjectSettings& p, ProjectMessages* msgs) {
  // ReadInformation uses values already in p as defaults, so keys absent from the file leave those
  // fields as they were.
  p.projectPath = path;
  ReadInformation(f, p);
  ReadRunSettings(f, p);
  ReadDesktop(f, p);
  ReadWatches(f, p);
  ReadFileLists(f, path, p, msgs);
  const std::string kept = Trim(f.Get(kSecKept, "File").value_or(""));
  p.keptFlagsFile = kept.empty() ? std::string() : ResolveRelativePath(path, kept);
}

bool OpenProject(const std::string& path, ProjectSettings& p, ProjectMessages* msgs,
                 const std::function<bool(const ProjectSettings&)>& loadDevice) {
  // This test refuses a directory before LoadProjectDoc sees it.
  if (!FileExists(path)) {
    if (msgs) msgs->push_back({"", "Can not find Project file..."});
    return false;
  }
  ProjectMessage m;
  if (!ValidateProjectFile(path, &m)) {
    if (msgs) msgs->push_back(m);
    return false;
  }
  // The file is read a second time here after validation. On failure the settings are reset so no
  // half-read project remains.
  if (!ReadProject(path, p, msgs)) {
    p.Reset();
    return false;
  }
  // The result of loadDevice does not change the return value.
  if (loadDevice) loadDevice(p);  // a missing device file is reported there
  return true;
}

bool CanSaveProject(const ProjectSettings& p, ProjectMessage* msg) {
  auto noFolder = [&](const std::string& d) {
    if (msg) *msg = {"", "No exists folder of \"" + d + "\"..."};
    return false;
  };
  // Each failure from noFolder names the folder. Missing project information sets an empty
  // message.
  if (!DirExists(p.ProjectDir())) return noFolder(p.ProjectDir());
  if (p.device.empty() || p.family.empty() || p.projectPath.empty() || p.eosVer.empty() ||
      p.eidVer.empty()) {
    if (msg) *msg = {};
    return false;
  }
  for (const SourceFileEntry& s : p.sources)
    if (!DirExists(DirName(s.path))) return noFolder(DirName(s.path));
  return true;
}

void WriteProjectSections(IniFile& f, const ProjectSettings& p) {
  f.Set(kSecProject, "Ver", kProjectVersionText);
  // Rewritten whole, so keys of older versions cannot override the new ones.
  f.ClearSection(kSecInfo);
  f.Set(kSecInfo, "Family", Cut(p.family, 8));
  f.Set(kSecInfo, "Device", Cut(p.device, 16));
  f.SetInt(kSecInfo, "AsmFlag", p.asmFlag);
  f.Set(kSecInfo, "AsmFile", p.asmFile);
  // Options are stored with one leading blank: "-o" is written as " -o".
  f.Set(kSecInfo, "AsmOption", " " + Trim(p.asmOption));
  f.Set(kSecInfo, "LinkFile", p.linkFile);
  f.Set(kSecInfo, "LinkOptions", " " + Trim(p.linkOptions));
  f.SetInt(kSecInfo, "ClockType", p.clockType);
  f.SetInt(kSecInfo, "ClockValue", p.clockValue);
  f.SetInt(kSecInfo, "TargetVcc", p.targetVcc);
  f.SetBool(kSecInfo, "FlashDebug", p.flashDebug);
  f.SetBool(kSecInfo, "FlashSpeed", p.flashSpeed);
  f.SetBool(kSecInfo, "Dependency", p.dependency);
  // Counts below 1 are written as 1.
  f.SetInt(kSecInfo, "SingleStepCnt", std::max<int32_t>(p.singleStepCnt, 1));
  f.SetInt(kSecInfo, "SingleStepInterval", p.singleStepInterval);
  f.SetInt(kSecInfo, "BreakPointCnt", std::max<int32_t>(p.breakPointCnt, 1));
  f.SetInt(kSecInfo, "BreakPointInterval", p.breakPointInterval);
  f.SetInt(kSecInfo, "EosFlg", p.eosFlg);
  f.SetInt(kSecInfo, "EidFlg", p.eidFlg);
  f.Set(kSecInfo, "EosVer", Cut(p.eosVer, 5));
  f.Set(kSecInfo, "EidVer", Cut(p.eidVer, 5));

  const DataBreakEntry& b = p.dataBreaks[0];
  f.SetInt(kSecBreak, "Option", p.dataBreakOption & 0xFF);
  f.SetBool(kSecBreak, "Use0", b.use);
  f.SetInt(kSecBreak, "Bank0", b.bank);
  f.SetInt(kSecBreak, "Addr0", b.addr);
  f.SetInt(kSecBreak, "Data0", b.data);
  f.SetInt(kSecBreak, "Mask0", b.mask);
  f.SetInt(kSecBreak, "Count0", b.count);

  f.SetInt(kSecTimer, "SamplClk", p.samplClk);
  f.SetInt(kSecTimer, "TriggerCnt", p.triggerCnt);
  f.SetInt(kSecTimer, "StopCnt", p.stopCnt);

  f.SetInt(kSecTrace, "Condition", p.traceCondition);
  f.SetInt(kSecTrace, "Clock", p.traceClock);
  f.SetInt(kSecTrace, "Mode", p.traceMode);
  f.SetInt(kSecTrace, "RepeatCnt", p.traceRepeatCnt);
  f.SetInt(kSecTrace, "Offset", p.traceOffset);

  WriteWatches(f, p.watches);
  // Only a project whose flags are kept has the section: others stay as they were.
  if (!p.keptFlagsFile.empty()) f.Set(kSecKept, "File", MakeRelativePath(p.projectPath, p.keptFlagsFile));
}

SaveResult SaveKeptFlagsKey(const ProjectSettings& p, std::string* error) {
  // Skipped unless there is a kept-flags file and the project file already exists, so this never
  // creates a project file.
  if (p.keptFlagsFile.empty() || p.projectPath.empty() || !FileExists(p.projectPath)) return SaveResult::kSkipped;
  IniFile f;
  if (!LoadForRewrite(f, p.projectPath, error)) return SaveResult::kFailed;
  f.Set(kSecKept, "File", MakeRelativePath(p.projectPath, p.keptFlagsFile));
  return SaveDoc(f, p.projectPath, error) ? SaveResult::kSaved : SaveResult::kFailed;
}

SaveResult SaveProject(const ProjectSettings& p, std::string* error) {
  // Skipped without a device, a project path or an existing project folder.
  if (p.device.empty() || p.projectPath.empty() || !DirExists(p.ProjectDir())) return SaveResult::kSkipped;
  IniFile f;
  if (!LoadForRewrite(f, p.projectPath, error)) return SaveResult::kFailed;
  WriteProjectSections(f, p);
  return SaveDoc(f, p.projectPath, error) ? SaveResult::kSaved : SaveResult::kFailed;
}

void WriteFileListSections(IniFile& f, const ProjectSettings& p) {
  const std::string& pj = p.projectPath;
  f.ClearSection(kSecSrc);
  f.SetInt(kSecSrc, "Count", static_cast<int64_t>(p.sources.size()));
  for (size_t i = 0; i < p.sources.size(); ++i) {
    const SourceFileEntry& s = p.sources[i];
    // Six fields per source, with the caret line last. Include paths below are written as stored,
    // not made relative.
    f.Set(kSecSrc, "Src" + std::to_string(i),
          JoinFields({MakeRelativePath(pj, s.path), std::to_string(s.openFlag), std::to_string(s.renameFlag),
                      std::to_string(s.firstInclude), std::to_string(s.includeCount),
                      std::to_string(s.caretLine)}));
  }
  f.ClearSection(kSecLib);
  f.SetInt(kSecLib, "Count", static_cast<int64_t>(p.libraries.size()));
  for (size_t i = 0; i < p.libraries.size(); ++i)
    f.Set(kSecLib, "Lib" + std::to_string(i), MakeRelativePath(pj, p.libraries[i]));
  f.ClearSection(kSecObj);
  f.SetInt(kSecObj, "Count", static_cast<int64_t>(p.objects.size()));
  for (size_t i = 0; i < p.objects.size(); ++i)
    f.Set(kSecObj, "Obj" + std::to_string(i), MakeRelativePath(pj, p.objects[i]));
  f.ClearSection(kSecInc);
  f.SetInt(kSecInc, "Count", static_cast<int64_t>(p.includes.size()));
  for (size_t i = 0; i < p.includes.size(); ++i) {
    const IncludeFileEntry& e = p.includes[i];
    f.Set(kSecInc, "Inc" + std::to_string(i),
          JoinFields({e.path, std::to_string(e.firstNested), std::to_string(e.nestedCount)}));
  }
}

SaveResult SaveFileLists(ProjectSettings& p, const std::vector<std::string>& openFiles,
                         std::string* error) {
  if (p.sources.empty() || p.projectPath.empty() || !DirExists(p.ProjectDir())) return SaveResult::kSkipped;
  IniFile f;
  if (!LoadForRewrite(f, p.projectPath, error)) return SaveResult::kFailed;
  // Changes the caller's settings: openFlag becomes 1 when any open file matches the path without
  // regard to case, and 0 otherwise.
  for (SourceFileEntry& s : p.sources) {
    s.openFlag = 0;
    for (const std::string& o : openFiles)
      if (EqualsNoCase(o, s.path)) s.openFlag = 1;
  }
  WriteFileListSections(f, p);
  return SaveDoc(f, p.projectPath, error) ? SaveResult::kSaved : SaveResult::kFailed;
}

SaveResult CloseProject(ProjectSettings& p, const DesktopLayout* desktop, std::string* error) {
  SaveResult r = SaveResult::kSkipped;
  // A project file that has gone away is not re-created with only these sections.
  if (!p.projectPath.empty() && DirExists(p.ProjectDir()) && FileExists(p.projectPath)) {
    IniFile f;
    if (!LoadForRewrite(f, p.projectPath, error)) {
      r = SaveResult::kFailed;
    } else {
      f.Set(kSecProject, "Ver", kProjectVersionText);
      if (desktop) WriteDesktop(f, *desktop);
      WriteWatches(f, p.watches);
      r = SaveDoc(f, p.projectPath, error) ? SaveResult::kSaved : SaveResult::kFailed;
    }
  }
  // The settings are reset whatever the save result, even after a failure.
  p.Reset();
  return r;
}

}  // namespace tarvik
