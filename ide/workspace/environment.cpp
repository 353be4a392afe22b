#include "ide/workspace/environment.h"

#include <charconv>
#include <cstdlib>
#include <functional>

#include "ide/workspace/first_use.h"
#include "ide/workspace/paths.h"
#include "ide/workspace/settings_lock.h"

namespace tarvik {

namespace {

constexpr const char* kRegTarvik = "Tarvik";
constexpr const char* kRegMenu = "MenuItem";
constexpr const char* kComm = "Comm Information";
constexpr const char* kSys = "System Information";
constexpr const char* kSys2 = "System Infomation";  // a separate section of its own
constexpr const char* kRecent = "Recent Project";
constexpr const char* kWindow = "Window Information";
constexpr const char* kAuto = "AutoProgramming Option";
constexpr const char* kOtp = "OTP Option";
constexpr const char* kUtil = "Utility List";
constexpr const char* kProj = "Project Information";
constexpr const char* kPortMap = "Port Map";
constexpr const char* kRegWorkbench = "Workbench";
constexpr const char* kTimeTravel = "Time Travel";

EnvironmentSettings::Workbench ReadWorkbench(const IniFile& reg) {
  const EnvironmentSettings::Workbench off;
  EnvironmentSettings::Workbench w;
  w.documentsAsTabs = reg.GetBool(kRegWorkbench, "DocumentsAsTabs", off.documentsAsTabs);
  w.lineNumbers = reg.GetBool(kRegWorkbench, "LineNumbers", off.lineNumbers);
  w.keepBreakPoints = reg.GetBool(kRegWorkbench, "KeepBreakPoints", off.keepBreakPoints);
  w.roomyViews = reg.GetBool(kRegWorkbench, "RoomyViews", off.roomyViews);
  const int scheme = reg.GetInt(kRegWorkbench, "KeyScheme", off.keyScheme);
  w.keyScheme = scheme == EnvironmentSettings::kKeysVsCode ? scheme : EnvironmentSettings::kKeysTarvik;
  return w;
}

void WriteWorkbench(IniFile& reg, const EnvironmentSettings::Workbench& w) {
  reg.SetBool(kRegWorkbench, "DocumentsAsTabs", w.documentsAsTabs);
  reg.SetBool(kRegWorkbench, "LineNumbers", w.lineNumbers);
  reg.SetBool(kRegWorkbench, "KeepBreakPoints", w.keepBreakPoints);
  reg.SetBool(kRegWorkbench, "RoomyViews", w.roomyViews);
  reg.SetInt(kRegWorkbench, "KeyScheme", w.keyScheme);
}

std::vector<std::string> ReadRecentProjects(const IniFile& f) {
  std::vector<std::string> list;
  int rc = f.GetInt(kRecent, "Recent count", 0);
  if (rc < 0) rc = 0;
  if (rc > kMaxRecentProjects) rc = kMaxRecentProjects;
  for (int i = 0; i < rc; ++i) {
    std::string p = f.GetString(kRecent, "RecentProj" + std::to_string(i));
    if (!p.empty()) list.push_back(p);
  }
  return list;
}

void WriteRecentProjects(IniFile& f, const std::vector<std::string>& list) {
  size_t n = std::min<size_t>(list.size(), kMaxRecentProjects);
  f.SetInt(kRecent, "Recent count", static_cast<int64_t>(n));
  for (size_t i = 0; i < n; ++i) f.Set(kRecent, "RecentProj" + std::to_string(i), list[i]);
  for (size_t i = n; i < kMaxRecentProjects; ++i) f.EraseKey(kRecent, "RecentProj" + std::to_string(i));
}

// Colours are stored as decimal integers; files written elsewhere may hold
// values above 2^31 either as such or as negative numbers.
uint32_t GetColour(const IniFile& f, const char* sec, const char* key, uint32_t def) {
  auto v = f.Get(sec, key);
  if (!v) return def;
  std::string t = Trim(*v);
  int64_t n = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  if (t.empty() || ec != std::errc() || p != t.data() + t.size()) return def;
  if (n < INT32_MIN || n > UINT32_MAX) return def;
  return static_cast<uint32_t>(n);
}

// Fixed-width fields of the file format; a cut that ends in blanks would not
// read back the same, so they go too.
std::string Cut(std::string s, size_t n) {
  if (s.size() > n) s = Trim(s.substr(0, n));
  return s;
}

// A stored directory is used when it can be resolved here; a Windows path
// ("C:\Tarvik\bin") or one that no longer exists gives the installation's own.
std::string UsableDir(const std::optional<std::string>& stored, const std::string& def) {
  if (!stored || stored->empty() || HasDriveLetter(*stored)) return def;
  std::string real = FindFileNoCase(ToSlashes(*stored));
  return (!real.empty() && DirExists(real)) ? real : def;
}

struct DirDefaults {
  std::string bin, sys, dev, def, reg;
};

DirDefaults DefaultsFor(const std::string& root) {
  auto sub = [&](const char* rel) {
    std::string p = JoinPath(root, rel);
    std::string real = FindFileNoCase(p);
    return real.empty() ? p : real;
  };
  return {sub("bin"), sub("System"), sub("include/dev"), sub("include/def"), sub("include/reg")};
}

}  // namespace

EnvironmentPaths EnvironmentPaths::Defaults() {
  EnvironmentPaths p;
  const char* r = std::getenv("TARVIK_ROOT");
  p.rootFromEnvironment = r && *r;
  p.installRoot = InstallationRoot();
  p.configDir = UserConfigDir();
  return p;
}

std::string EnvironmentSettings::InstallRoot() const {
  std::string bin = currDrvDir;
  while (bin.size() > 1 && bin.back() == '/') bin.pop_back();
  std::string parent = DirName(bin);
  return parent.empty() ? "." : parent;
}

std::string EnvironmentSettings::SystemDir() const { return sysDrvDir; }
std::string EnvironmentSettings::DeviceDir() const { return devDrvDir; }

std::string EnvironmentSettings::ProjectsDir() const {
  // A packaged installation is read-only: projects are opened and made in the user's folder.
  if (InstallationReadOnly(InstallRoot())) return UserProjectsDir();
  std::string p = JoinPath(InstallRoot(), "Projects");
  std::string real = FindFileNoCase(p);
  return real.empty() ? p : real;
}

std::string EnvironmentSettings::DevicePathOf(const std::string& port) const {
  for (const auto& [k, v] : portMap)
    if (EqualsNoCase(k, port)) return v;
  if (port.size() == 4 && EqualsNoCase(port.substr(0, 3), "COM") && port[3] >= '1' && port[3] <= '8')
    return "/dev/ttyS" + std::string(1, static_cast<char>(port[3] - 1));
  return port;
}

void EnvironmentSettings::AddRecentProject(const std::string& path) {
  for (auto it = recentProjects.begin(); it != recentProjects.end();) {
    if (*it == path) it = recentProjects.erase(it);
    else ++it;
  }
  recentProjects.insert(recentProjects.begin(), path);
  if (recentProjects.size() > kMaxRecentProjects) recentProjects.resize(kMaxRecentProjects);
}

void ReadEnvironmentFile(const IniFile& f, EnvironmentSettings& e) {
  // The last project's names: written back with every save of the settings,
  // so they must be read too, or a save without a project blanks them.
  e.lastProjName = f.GetString(kProj, "ProjName");
  e.lastDevice = f.GetString(kProj, "Device");
  e.lastAssembler = f.GetString(kProj, "Assembler");
  // No port stored: the first USB serial adapter, else the simulated emulator.
  auto port = f.Get(kComm, "CommPort");
  e.commPort = (port && !port->empty()) ? *port : DefaultPortName();
  int baud = f.GetInt(kComm, "Baudrate", 19200);
  e.baudrate = (baud == 19200 || baud == 38400 || baud == 57600 || baud == 115200) ? baud : 19200;
  for (const auto& [k, v] : f.Entries(kPortMap)) e.portMap[ToUpper(k)] = ToSlashes(v);
  e.viewAddr = f.GetBool(kSys, "ViewAddr", true);
  e.dockFlag = f.GetBool(kSys, "DockFlag", true);
  e.beepFlag = f.GetBool(kSys, "BeepFlag", false);
  e.autoSave = f.GetBool(kSys, "AutoSave", true);
  e.toolBar = f.GetBool(kSys, "ToolBar", true);
  e.dpromptr = f.GetBool(kSys, "Dpromptr", false);
  e.editorClr = GetColour(f, kSys, "EditorClr", 0xFFFFFF);
  e.fontColor = GetColour(f, kSys, "FontColor", 0);
  e.extDebug = f.GetString(kSys, "ExtDebug");
  int delay = f.GetInt(kSys, "DefaultDelayCnt", 7);
  e.defaultDelayCnt = (delay >= 1 && delay <= 1000) ? delay : 7;
  const int limit = f.GetInt(kSys, "StepOverLimit", 100000);
  e.stepOverLimit = limit >= 1 ? static_cast<std::uint32_t>(limit) : 100000;
  int fs = f.GetInt(kSys, "FontSize", 10);
  e.fontSize = (fs >= 1 && fs <= 400) ? fs : 10;
  e.fontName = f.GetString(kSys, "FontName");
  // Our own key: the dialog's font style (bold, italic, ...) outlives the run.
  e.fontStyle = f.GetInt(kSys, "FontStyle", 0) & (kFontBold | kFontItalic | kFontUnderline | kFontStrikeOut);
  e.tabSize = f.GetInt(kSys2, "TabSize", 8);
  int model = f.GetInt(kSys2, "Emulator", kEmuBelo);
  e.emulator = (model >= kEmuArdo && model <= kEmuDorn) ? model : kEmuBelo;
  e.devName = Cut(f.GetString(kSys2, "DevName"), 30);
  e.recentProjects = ReadRecentProjects(f);
  const int history = f.GetInt(kTimeTravel, "HistoryMB", EnvironmentSettings::kHistoryMBDefault);
  e.historyMB = history >= 0 && history <= EnvironmentSettings::kHistoryMBMax
                    ? history
                    : EnvironmentSettings::kHistoryMBDefault;
  e.windowWidth = f.GetInt(kWindow, "WindowWidth", 640);
  e.windowHeight = f.GetInt(kWindow, "WindowHeight", 480);
  e.windowState = Cut(f.GetString(kWindow, "WindowState", "wsNormal"), 200);
  // A stored 0 is black; only a missing (or unreadable) key takes the colour
  // the editor starts with.
  e.commColorFore = GetColour(f, kWindow, "CommColorFore", kDefaultCommentColour);
  e.numColorFore = GetColour(f, kWindow, "NumColorFore", kDefaultNumberColour);
  e.keyColorFore = GetColour(f, kWindow, "KeyColorFore", kDefaultKeywordColour);
  if (!f.Get(kSys, "FontStyle")) {
    // Written before black could be chosen: a 0 comment or number colour was
    // shown as the editor's default then, and so it still is.
    if (e.commColorFore == 0) e.commColorFore = kDefaultCommentColour;
    if (e.numColorFore == 0) e.numColorFore = kDefaultNumberColour;
  }
  e.mtpErase = f.GetBool(kAuto, "MTPErase", false);
  e.readProtection = f.GetBool(kAuto, "ReadProtection", false);
  e.ldcProtection = f.GetBool(kAuto, "LDCProtection", false);
  e.smartOption = f.GetBool(kAuto, "SmartOption", false);
  e.hardLock = f.GetBool(kAuto, "HardLock", false);
  e.devType = f.GetInt(kAuto, "DevType", 0);
  e.otpBVal = f.GetBool(kOtp, "bVal", false);
  int uc = f.GetInt(kUtil, "Count", 0);
  if (uc < 0) uc = 0;
  if (uc > kMaxUtilities) uc = kMaxUtilities;
  for (int i = 1; i <= uc; ++i) e.utilities.push_back(f.GetString(kUtil, "Util" + std::to_string(i)));

}

EnvironmentSettings LoadEnvironment(const EnvironmentPaths& paths, std::vector<std::string>* warnings) {
  auto warn = [&](const std::string& m) {
    if (warnings && !m.empty()) warnings->push_back(m);
  };
  EnvironmentSettings e;
  e.paths = paths;
  e.registryFile = JoinPath(paths.configDir, "registry.ini");
  e.envFile = JoinPath(paths.configDir, "voka.env");

  // ---- registry
  IniFile reg;
  std::string err;
  reg.Load(e.registryFile, &err);
  warn(err);
  DirDefaults d = DefaultsFor(paths.installRoot);
  e.registryKeyExisted = reg.HasSection(kRegTarvik);
  const bool newInstallation = !e.registryKeyExisted;  // no settings of ours yet
  if (paths.rootFromEnvironment) {
    // TARVIK_ROOT wins over stored directories and is not made permanent.
    e.currDrvDir = d.bin, e.sysDrvDir = d.sys, e.devDrvDir = d.dev;
    e.defDrvDir = d.def, e.regDrvDir = d.reg;
  } else if (!e.registryKeyExisted) {
    e.currDrvDir = d.bin, e.sysDrvDir = d.sys, e.devDrvDir = d.dev;
    e.defDrvDir = d.def, e.regDrvDir = d.reg;
    reg.Set(kRegTarvik, "CurrDrvDir", d.bin);
    reg.Set(kRegTarvik, "SysDrvDir", d.sys);
    reg.Set(kRegTarvik, "DevDrvDir", d.dev);
    reg.Set(kRegTarvik, "DefDrvDir", d.def);
    reg.Set(kRegTarvik, "RegDrvDir", d.reg);
    // A new installation: today's workbench.
    WriteWorkbench(reg, EnvironmentSettings::Workbench::Modern());
    if (!MakeDirs(paths.configDir) || !reg.Save(e.registryFile, &err))
      warn(err.empty() ? "cannot create " + paths.configDir : err);
    else
      e.registryKeyExisted = true;  // the voltages are written back from now on
  } else {
    e.currDrvDir = UsableDir(reg.Get(kRegTarvik, "CurrDrvDir"), d.bin);
    e.sysDrvDir = UsableDir(reg.Get(kRegTarvik, "SysDrvDir"), d.sys);
    e.devDrvDir = UsableDir(reg.Get(kRegTarvik, "DevDrvDir"), d.dev);
    e.defDrvDir = UsableDir(reg.Get(kRegTarvik, "DefDrvDir"), d.def);
    e.regDrvDir = UsableDir(reg.Get(kRegTarvik, "RegDrvDir"), d.reg);
  }
  e.workbench = ReadWorkbench(reg);
  // TARVIK_ROOT stores nothing, so a run without settings is new each time.
  if (newInstallation && !reg.HasSection(kRegWorkbench)) e.workbench = EnvironmentSettings::Workbench::Modern();
  e.otpVcc = reg.GetInt(kRegTarvik, "OTP_Vcc", 1);
  e.otpVpp = reg.GetInt(kRegTarvik, "OTP_Vpp", 2);
  if (reg.HasSection(kRegMenu))
    for (int i = 0; i < kShortcutCount; ++i) {
      auto v = reg.Get(kRegMenu, "MenuItem" + std::to_string(i));
      if (v)
        if (auto n = ParseInt(*v)) e.storedShortcuts[i] = *n;
    }

  // ---- environment file: the user's copy, seeded from the installation
  if (!FileExists(e.envFile)) {
    std::string seed = FindFileNoCase(JoinPath(e.currDrvDir, "voka.env"));
    if (!seed.empty()) {
      if (!MakeDirs(paths.configDir) || !CopyFileAtomic(seed, e.envFile, &err))
        warn("cannot copy " + seed + " to " + e.envFile + (err.empty() ? "" : ": " + err));
    }
  }
  IniFile f;
  std::string src = FileExists(e.envFile) ? e.envFile : FindFileNoCase(JoinPath(e.currDrvDir, "voka.env"));
  if (!src.empty()) {
    f.Load(src, &err);
    warn(err);
  }
  ReadEnvironmentFile(f, e);

  // The projects directory is the start of the open and new-project dialogs.
  if (DirExists(e.currDrvDir) && !DirExists(e.ProjectsDir())) MakeDirs(e.ProjectsDir());
  return e;
}

namespace {

// A settings file read as it is, changed by `change`, written whole.
bool RewriteIniFile(const std::string& path, std::string* error,
                     const std::function<void(IniFile&)>& change) {
  IniFile reg;
  if (!LoadForRewrite(reg, path, error)) return false;
  change(reg);
  std::string err;
  if (!MakeDirs(DirName(path)) || !reg.Save(path, &err)) {
    if (error) *error = err.empty() ? "cannot create " + DirName(path) : err;
    return false;
  }
  return true;
}

// Rewrites the settings file under its lock: read as it is now, changed by
// `change`, written whole; what another running Tarvik wrote meanwhile and
// `change` leaves alone stays.
bool RewriteEnvironmentFile(const std::string& path, std::string* error,
                            const std::function<void(IniFile&)>& change) {
  SettingsFileLock lock(path);
  if (!lock.locked()) {
    if (error) *error = lock.error();
    return false;
  }
  return RewriteIniFile(path, error, change);
}


}  // namespace

void WriteEnvironmentFile(IniFile& f, const EnvironmentSettings& e) {
  f.Set(kProj, "ProjName", e.lastProjName);
  f.Set(kProj, "Device", e.lastDevice);
  f.Set(kProj, "Assembler", e.lastAssembler);
  f.Set(kComm, "CommPort", e.commPort);
  f.SetInt(kComm, "Baudrate", e.baudrate);
  f.SetBool(kSys, "ViewAddr", e.viewAddr);
  f.SetBool(kSys, "DockFlag", e.dockFlag);
  f.SetBool(kSys, "BeepFlag", e.beepFlag);
  f.SetBool(kSys, "AutoSave", e.autoSave);
  f.SetBool(kSys, "ToolBar", e.toolBar);
  f.SetBool(kSys, "Dpromptr", e.dpromptr);
  f.SetInt(kSys, "EditorClr", e.editorClr);
  f.SetInt(kSys, "FontColor", e.fontColor);
  f.Set(kSys, "ExtDebug", e.extDebug);
  f.SetInt(kSys, "DefaultDelayCnt", e.defaultDelayCnt);
  f.SetInt(kSys, "FontSize", e.fontSize);
  f.Set(kSys, "FontName", e.fontName);
  f.SetInt(kSys, "FontStyle", e.fontStyle);
  f.SetInt(kSys, "OTP_Vcc", e.otpVcc);
  f.SetInt(kSys, "OTP_Vpp", e.otpVpp);
  f.SetInt(kSys2, "TabSize", e.tabSize);
  f.SetInt(kSys2, "Emulator", e.emulator);
  f.Set(kSys2, "DevName", Cut(e.devName, 30));
  f.SetInt(kWindow, "WindowWidth", e.windowWidth);
  f.SetInt(kWindow, "WindowHeight", e.windowHeight);
  f.Set(kWindow, "WindowState", Cut(e.windowState, 200));
  f.SetInt(kWindow, "CommColorFore", e.commColorFore);
  f.SetInt(kWindow, "NumColorFore", e.numColorFore);
  f.SetInt(kWindow, "KeyColorFore", e.keyColorFore);
  f.SetBool(kAuto, "MTPErase", e.mtpErase);
  f.SetBool(kAuto, "ReadProtection", e.readProtection);
  f.SetBool(kAuto, "LDCProtection", e.ldcProtection);
  f.SetBool(kAuto, "SmartOption", e.smartOption);
  f.SetBool(kAuto, "HardLock", e.hardLock);
  f.SetInt(kAuto, "DevType", e.devType);
  f.SetBool(kOtp, "bVal", e.otpBVal);
  // Files from before the section stay as they were until the budget changes.
  if (e.historyMB != EnvironmentSettings::kHistoryMBDefault || f.HasSection(kTimeTravel))
    f.SetInt(kTimeTravel, "HistoryMB", e.historyMB);
  WriteRecentProjects(f, e.recentProjects);
}

bool SaveEnvironment(const EnvironmentSettings& e, std::string* error) {
  if (e.registryKeyExisted && !RewriteIniFile(e.registryFile, error, [&](IniFile& reg) {
        reg.SetInt(kRegTarvik, "OTP_Vcc", e.otpVcc);
        reg.SetInt(kRegTarvik, "OTP_Vpp", e.otpVpp);
        WriteWorkbench(reg, e.workbench);
      }))
    return false;
  return RewriteEnvironmentFile(e.envFile, error, [&](IniFile& f) {
    // The recent list as the file has it now, with this run's entries on top
    // in their order: what a second running Tarvik added since stays below.
    EnvironmentSettings out = e;
    out.recentProjects = ReadRecentProjects(f);
    for (auto it = e.recentProjects.rbegin(); it != e.recentProjects.rend(); ++it) out.AddRecentProject(*it);
    WriteEnvironmentFile(f, out);
  });
}

bool SaveUtilities(const EnvironmentSettings& e, std::string* error) {
  return RewriteEnvironmentFile(e.envFile, error, [&](IniFile& f) {
    size_t n = std::min<size_t>(e.utilities.size(), kMaxUtilities);
    f.SetInt(kUtil, "Count", static_cast<int64_t>(n));
    // Keys beyond the new count stay in the file; "Count" says how many are read.
    for (size_t i = 0; i < n; ++i) f.Set(kUtil, "Util" + std::to_string(i + 1), e.utilities[i]);
  });
}

bool SaveWorkbench(const EnvironmentSettings& e, std::string* error) {
  if (!e.registryKeyExisted) return true;  // a run that could not create its settings
  return RewriteIniFile(e.registryFile, error, [&](IniFile& reg) { WriteWorkbench(reg, e.workbench); });
}

bool RecordOpenedProject(EnvironmentSettings& e, const std::string& projectPath, const std::string& device,
                         const std::string& assembler, std::string* error) {
  e.AddRecentProject(projectPath);
  e.lastProjName = projectPath;
  e.lastDevice = device;
  e.lastAssembler = assembler;
  if (e.envFile.empty()) return true;  // a run without a settings file keeps it in memory
  // The file's list as it is now (another Tarvik may have added to it), with
  // this project on top; without a file, the list this run knows.
  EnvironmentSettings merged;
  if (!RewriteEnvironmentFile(e.envFile, error, [&](IniFile& f) {
        merged.recentProjects = FileExists(e.envFile) ? ReadRecentProjects(f) : e.recentProjects;
        merged.AddRecentProject(projectPath);
        WriteRecentProjects(f, merged.recentProjects);
        f.Set(kProj, "ProjName", projectPath);
        f.Set(kProj, "Device", device);
        f.Set(kProj, "Assembler", assembler);
      }))
    return false;
  e.recentProjects = std::move(merged.recentProjects);
  return true;
}

std::array<int32_t, kShortcutCount> LoadShortcuts(EnvironmentSettings& e,
                                                  const std::array<int32_t, kShortcutCount>& builtIn,
                                                  std::string* error) {
  IniFile reg;
  std::string err;
  reg.Load(e.registryFile, &err);
  std::array<int32_t, kShortcutCount> r = builtIn;
  if (reg.HasSection(kRegMenu)) {
    for (int i = 0; i < kShortcutCount; ++i)
      r[i] = reg.GetInt(kRegMenu, "MenuItem" + std::to_string(i), builtIn[i]);
    return r;
  }
  if (!err.empty()) {  // unreadable: do not overwrite it
    if (error) *error = err;
    return r;
  }
  SaveShortcuts(e, builtIn, error);
  return r;
}

bool SaveShortcuts(EnvironmentSettings& e, const std::array<int32_t, kShortcutCount>& values,
                   std::string* error) {
  IniFile reg;
  if (!LoadForRewrite(reg, e.registryFile, error)) return false;
  for (int i = 0; i < kShortcutCount; ++i) {
    reg.SetInt(kRegMenu, "MenuItem" + std::to_string(i), values[i]);
    e.storedShortcuts[i] = values[i];
  }
  std::string err;
  if (!MakeDirs(DirName(e.registryFile)) || !reg.Save(e.registryFile, &err)) {
    if (error) *error = err.empty() ? "cannot create " + DirName(e.registryFile) : err;
    return false;
  }
  return true;
}

int32_t EncodeShortcut(const Shortcut& s) {
  return static_cast<int32_t>(s.key) | (s.shift ? 0x10000 : 0) | (s.ctrl ? 0x100000 : 0) |
         (s.alt ? 0x1000000 : 0);
}

Shortcut DecodeShortcut(int32_t v) {
  Shortcut s;
  s.key = static_cast<uint16_t>(v & 0xFFFF);
  s.shift = (v & 0x10000) != 0;
  s.ctrl = (v & 0x100000) != 0;
  s.alt = (v & 0x1000000) != 0;
  return s;
}

std::string PortForModel(int model, const std::string& port) {
  if (model != kEmuDorn && EqualsNoCase(port, "USB")) {
    auto ports = FindSerialPorts();
    return ports.empty() ? "SIM" : ports.front();
  }
  return port;
}

}  // namespace tarvik
