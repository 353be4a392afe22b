// The project file (".pjt") and the project model in memory.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tarvik {

inline constexpr const char* kProjectVersionText = "VOKA 1.00 PRJ";

// The program's version as its windows show it: major number, "." and a
// two-digit minor number ("1.0.0" gives "1.00", "2.4" gives "2.04").
std::string VersionText(const std::string& version);

struct SourceFileEntry {
  std::string path;  // full path
  int openFlag = 0;
  int renameFlag = 0;
  int32_t firstInclude = 0;
  int32_t includeCount = 0;
  // Caret line (0-based) of the file's editor when the lists were saved; a
  // sixth field of the Src value that older readers skip.
  int32_t caretLine = 0;
};

struct IncludeFileEntry {
  std::string path;  // as the debug information gave it
  int32_t firstNested = 0;
  int32_t nestedCount = 0;
};

struct WatchItem {
  int32_t kind = 0;  // 0..9 program symbol, 256 and above a register
  std::string name;
  std::string displayName;
  int32_t readPage = 0;
  int32_t writePage = 0;
  uint16_t address = 0;
  std::string value;
  int32_t shift = 0;
  int32_t mask = 0;
  // An expression typed into the watch: `name` holds its text. Kept in
  // [WatchExpressions] with its place in the list, never in [WatchInfo], so an
  // older reader sees its fixed records unchanged.
  bool expression = false;
};

struct DataBreakEntry {
  bool use = false;
  int32_t bank = 0;
  int32_t addr = 0;
  int32_t data = 0;
  int32_t mask = 255;
  int32_t count = 0;
};

struct WindowPlace {
  int32_t left = 0, top = 0, right = 0, bottom = 0;  // right/bottom as a rectangle
};

inline constexpr int kDesktopWindowCount = 8;
// "WatchWnd", "WorkingWnd", ... in the stored order.
extern const std::array<const char*, kDesktopWindowCount> kDesktopWindowNames;

// The Signals window's desktop information, in [Signals]: where it was, its
// own layout ("t0,t1,cursorA,cursorB,nameColumnWidth") and the chosen signal
// texts. Only a project that used the window has the section; older readers
// ignore it.
struct SignalsDesktop {
  int32_t where = 0;  // as DesktopLayout::where
  WindowPlace place;
  std::string layout;
  std::vector<std::string> texts;
  bool written = false;  // the section is (to be) in the file
};

struct DesktopLayout {
  // 0 closed, 1 left dock, 2 right dock, 3 bottom dock, 4 floating
  std::array<int32_t, kDesktopWindowCount> where{};
  std::array<WindowPlace, kDesktopWindowCount> place{};
  int32_t width1 = 1, width2 = 1, height = 1;
  // Which windows' entries a close writes: only those whose View item is
  // checked, so a run without a debug session keeps the stored layout.
  std::array<bool, kDesktopWindowCount> written{true, true, true, true, true, true, true, true};
  SignalsDesktop signalsWindow;
};

struct ProjectSettings {
  std::string projectPath;  // full path of the .pjt

  // [Project Information]
  std::string family;  // "KOR4" / "KOR8"
  std::string device;
  int asmFlag = 1;
  std::string asmFile;
  std::string asmOption;
  std::string linkFile;
  std::string linkOptions;
  int clockType = 0;
  int32_t clockValue = 8;  // kHz
  int targetVcc = 0;
  bool flashDebug = false;
  bool flashSpeed = false;
  bool dependency = true;
  int32_t singleStepCnt = 1;
  int32_t singleStepInterval = 0;
  int32_t breakPointCnt = 1;
  int32_t breakPointInterval = 0;
  int eosFlg = 0;
  int eidFlg = 0;
  std::string eosVer;
  std::string eidVer;

  // [Timer Information]
  int32_t samplClk = 0, triggerCnt = 1, stopCnt = 1;
  // [Trace Information]
  int32_t traceCondition = 0, traceClock = 1, traceMode = 2, traceRepeatCnt = 1, traceOffset = 0;
  // [Data Breakpoint]: only entry 0 is stored
  int dataBreakOption = 0;
  std::array<DataBreakEntry, 3> dataBreaks{};
  // [WatchInfo] and [WatchExpressions]
  std::vector<WatchItem> watches;
  // [Desktop Information], [Desktop Info2]
  DesktopLayout desktop;
  // [Kept Flags] File: the file the IDE keeps the project's B.T.S flags in
  // (full path; empty: none kept). Older readers ignore the section.
  std::string keptFlagsFile;

  // File lists
  std::vector<SourceFileEntry> sources;
  std::vector<std::string> libraries;
  std::vector<std::string> objects;
  std::vector<IncludeFileEntry> includes;
  std::vector<std::string> includeNames;  // distinct include paths (no case)

  bool IsOpen() const { return !projectPath.empty(); }
  std::string ProjectDir() const;
  // Project path without extension + ".hex"/".lst" (AsmFlag 1) or the first
  // source's (AsmFlag 0).
  std::string HexPath() const;
  std::string ListPath() const;
  std::string SymbolInfoPath() const;

  void Reset();  // the empty project
};

// Messages for the user, collected by the operations below.
struct ProjectMessage {
  std::string caption;  // "Warning", "Warining", or "" for the application title
  std::string text;
};
using ProjectMessages = std::vector<ProjectMessage>;

// Path rules of the file lists. Relative paths use '/'; paths that cannot be
// made relative (another tree, a Windows name) are written unchanged.
std::string MakeRelativePath(const std::string& projectPath, const std::string& filePath);
// Reads both '\' and '/', ".\", "..\" and plain relative names; a name that
// does not exist as written is looked up without regard to case. A path that
// begins with a backslash, or holds a drive letter, cannot be resolved here:
// the first gives "", the second is returned unchanged (it reports as missing).
std::string ResolveRelativePath(const std::string& projectPath, const std::string& entry);

// Comma-separated fields, trimmed, empty fields "0". With `count` > 0 exactly
// `count` fields come back: missing ones read "0", extra ones are dropped, and
// the first field takes any commas of a path that holds one.
std::vector<std::string> SplitFields(const std::string& value, size_t count);

// Every source listed exists, Family and Device are set. On failure *msg holds
// the message for the user.
bool ValidateProjectFile(const std::string& path, ProjectMessage* msg = nullptr);

// Reads the project file into `p` (whose current values are the defaults of the
// text and clock keys): every section, the file lists and the watch list.
bool ReadProject(const std::string& path, ProjectSettings& p, ProjectMessages* msgs = nullptr);

class IniFile;
// The same on a document in memory; `path` resolves the relative file names.
void ReadProjectSections(const IniFile& f, const std::string& path, ProjectSettings& p,
                         ProjectMessages* msgs = nullptr);
// What SaveProject and SaveFileLists change in the document.
void WriteProjectSections(IniFile& f, const ProjectSettings& p);
void WriteFileListSections(IniFile& f, const ProjectSettings& p);

// Open: missing file, validation, read. `loadDevice` (may be empty) is called
// with the device name; `afterRead` runs the version decision. On failure the
// model is left empty.
bool OpenProject(const std::string& path, ProjectSettings& p, ProjectMessages* msgs,
                 const std::function<bool(const ProjectSettings&)>& loadDevice = {});

enum class SaveResult { kSaved, kSkipped, kFailed };

// [Project], [Project Information], [Data Breakpoint], [Timer Information],
// [Trace Information], [WatchInfo]. Skipped when the device is empty or the
// directory is missing. Everything else in the file stays as it was.
SaveResult SaveProject(const ProjectSettings& p, std::string* error = nullptr);
// The four list sections; the open flags come from `openFiles` (compared
// without regard to case). Skipped when there are no sources.
SaveResult SaveFileLists(ProjectSettings& p, const std::vector<std::string>& openFiles,
                         std::string* error = nullptr);
// Writes [Project] Ver, the desktop sections and [WatchInfo] (when the
// directory exists) and resets the model to the empty project.
SaveResult CloseProject(ProjectSettings& p, const DesktopLayout* desktop,
                        std::string* error = nullptr);

// Writes [Kept Flags] File alone (the first time flags are kept for the project).
SaveResult SaveKeptFlagsKey(const ProjectSettings& p, std::string* error = nullptr);

// The checks of "save if wanted": the project directory and every source's
// directory exist, the fields that make a project are set. Returns false with
// the message to show.
bool CanSaveProject(const ProjectSettings& p, ProjectMessage* msg);

}  // namespace tarvik
