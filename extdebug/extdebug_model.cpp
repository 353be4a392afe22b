/*
 * Locates the installation, reads and writes the "Project Information" section of the settings
 * file, and supplies the clock-box, device-name and port-list rules the configuration dialogs use.
 * FindInstallation checks the environment root first, then the registry file, then the program's
 * own root. Configurator::Apply runs the emulator preparation in a fixed order on the one
 * EmulatorLink it was given: close and pause, open at the last known rate, detect, switch the baud
 * rate (serial only), check the clock, prepare the supply or system files, then set the clock and
 * close. Each step that fails shows its message through CaptionPrompts, and Apply returns a result
 * with ok false. The onBusy callback is raised for the whole procedure and lowered on every return
 * path.
 */
#include "extdebug/extdebug_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "ide/link/protocol.h"
#include "ide/link/registers/register_model.h"
#include "ide/prompts/notices.h"
#include "ide/session/startup.h"
#include "ide/workspace/part_number.h"
#include "ide/workspace/paths.h"

namespace tarvik::extdebug {

namespace {

// The section both HasSection and every usableDir lookup read, so all stored directories come from
// this one section.
constexpr const char* kRegSection = "Tarvik";

// Resolves the joined path without regard to case; when nothing matches, the joined spelling is
// kept as it is.
std::string subDir(const std::string& root, const char* rel) {
  std::string p = JoinPath(root, rel);
  std::string real = FindFileNoCase(p);
  return real.empty() ? p : real;
}

// All five directories derive from the same root; this fills both a found installation and the
// per-key defaults usableDir falls back to.
void fillFromRoot(Installation& in, const std::string& root) {
  in.root = root;
  in.currDrvDir = subDir(root, "bin");
  in.sysDrvDir = subDir(root, "System");
  in.devDrvDir = subDir(root, "include/dev");
  in.defDrvDir = subDir(root, "include/def");
  in.regDrvDir = subDir(root, "include/reg");
}

// A stored directory counts when it can be resolved here (a Windows path cannot).
std::string usableDir(const IniFile& reg, const char* key, const std::string& def) {
  // Backslashes become slashes before the case-insensitive lookup; only an existing directory
  // replaces the default, and each key falls back on its own.
  auto v = reg.Get(kRegSection, key);
  if (!v || v->empty() || HasDriveLetter(*v)) return def;
  std::string real = FindFileNoCase(ToSlashes(*v));
  return (!real.empty() && DirExists(real)) ? real : def;
}

// Anything not USB counts as serial, including a device path; this decides whether Apply sends a
// baud switch and whether detection pauses after scanning.
bool isSerialPort(EmulatorLink& link) { return !link.isUsb(); }

}  // namespace

PromptAnswer CaptionPrompts::message(const std::string& caption, const std::string& text,
                                    PromptIcon icon, PromptButtons buttons) {
  // Exact text comparison: only these two download-failure texts get the emulator caption; all
  // other messages keep their caption.
  const bool download = text == "EOS file download fail..." || text == "EID file download fail...";
  return inner_.message(download ? "VOKA Tarvik In-Circuit Emulator" : caption, text, icon, buttons);
}

// ---------------------------------------------------------------- installation

std::string Installation::settingsFile() const { return JoinPath(configDir, kSettingsFileName); }

// An empty or missing root is rejected first; then one existing subdirectory out of the three is
// enough.
bool LooksLikeInstallation(const std::string& root) {
  if (root.empty() || !DirExists(root)) return false;
  for (const char* d : {"bin", "System", "include/dev"}) {
    std::string p = FindFileNoCase(JoinPath(root, d));
    if (!p.empty() && DirExists(p)) return true;
  }
  return false;
}

// Trailing slashes are stripped so BaseName sees the last component: "/opt/t/bin/" gives base
// "bin" and root "/opt/t"; when DirName yields empty, "/" is returned.
std::string RootOfBinaryDir(const std::string& dir) {
  if (dir.empty()) return {};
  std::string d = NormalizePath(dir);
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  std::string base = BaseName(d);
  if (!EqualsNoCase(base, "lib") && !EqualsNoCase(base, "bin")) return {};
  std::string parent = DirName(d);
  return parent.empty() ? std::string("/") : parent;
}

Installation FindInstallation(const std::string& configDir, const std::string& ownRoot,
                              const std::string& envRoot) {
  Installation in;
  in.configDir = configDir;
  // An installation at the environment root wins outright; registry.ini is then not read at all.
  if (LooksLikeInstallation(envRoot)) {
    fillFromRoot(in, envRoot);
    in.found = true;
    return in;
  }
  IniFile reg;
  reg.Load(JoinPath(configDir, "registry.ini"));
  const bool ownFound = LooksLikeInstallation(ownRoot);
  // A "Tarvik" section alone makes found true, even when no stored directory resolves; the
  // defaults come from the own root only when that is an installation.
  if (reg.HasSection(kRegSection)) {
    Installation def;
    fillFromRoot(def, ownFound ? ownRoot : std::string());
    in.root = def.root;
    in.currDrvDir = usableDir(reg, "CurrDrvDir", def.currDrvDir);
    in.sysDrvDir = usableDir(reg, "SysDrvDir", def.sysDrvDir);
    in.devDrvDir = usableDir(reg, "DevDrvDir", def.devDrvDir);
    in.defDrvDir = usableDir(reg, "DefDrvDir", def.defDrvDir);
    in.regDrvDir = usableDir(reg, "RegDrvDir", def.regDrvDir);
    // With no usable own root, the root is the parent of the tools directory, e.g. currDrvDir
    // "/srv/t/bin" gives "/srv/t".
    if (in.root.empty()) in.root = DirName(in.currDrvDir);
    in.found = true;
    return in;
  }
  // Reached only without an environment installation and without a registry section; found stays
  // false when the own root fails too, but configDir is still set.
  if (ownFound) {
    fillFromRoot(in, ownRoot);
    in.found = true;
  }
  return in;
}

// ---------------------------------------------------------------- settings file

Settings ReadSettings(const IniFile& f, const std::string& defaultPort) {
  Settings s;
  // Trimmed, cut to 16 characters and trimmed again, so a cut never leaves trailing blanks; an
  // empty name becomes the default device.
  std::string dev = Trim(f.GetString(kSection, "Device", kDefaultDevice));
  if (dev.size() > kDeviceNameMax) dev = Trim(dev.substr(0, kDeviceNameMax));
  s.device = dev.empty() ? kDefaultDevice : dev;
  // Only non-positive clocks are replaced; large values pass through unchanged here.
  const int clock = f.GetInt(kSection, "ClockValue", 5000);
  s.clockKHz = clock > 0 ? clock : 5000;
  const int model = f.GetInt(kSection, "EmulatorVer", 0);
  s.emulatorVer = model >= 0 && model <= 3 ? model : 0;
  s.commPort = Trim(f.GetString(kSection, "CommPort"));
  if (s.commPort.empty()) s.commPort = defaultPort;
  // A rate counts only when it is one of wire::kBaudRates; any other value reads as 19200.
  const int baud = f.GetInt(kSection, "Baudrate", 19200);
  s.baudrate = std::find(std::begin(wire::kBaudRates), std::end(wire::kBaudRates), baud) !=
                       std::end(wire::kBaudRates)
                   ? baud
                   : 19200;
  s.extDebug = ToSlashes(Trim(f.GetString(kSection, "ExtDebug")));
  // Any TargetVcc other than 1 reads as 0 (5 V).
  s.targetVcc = f.GetInt(kSection, "TargetVcc", 0) == 1 ? 1 : 0;
  return s;
}

void WriteSettings(IniFile& f, const Settings& s) {
  // Only the section's keys are set, so whatever else was loaded into f stays for the save.
  std::string dev = s.device.substr(0, std::min(s.device.size(), kDeviceNameMax));
  f.Set(kSection, "Device", dev);
  f.SetInt(kSection, "ClockValue", s.clockKHz);
  f.SetInt(kSection, "EmulatorVer", s.emulatorVer);
  f.Set(kSection, "CommPort", s.commPort);
  f.SetInt(kSection, "Baudrate", s.baudrate);
  f.Set(kSection, "ExtDebug", s.extDebug);
  f.SetInt(kSection, "TargetVcc", s.targetVcc);
}

Settings LoadSettings(const Installation& inst, const std::string& defaultPort,
                      std::string* warning) {
  // Seeding happens only when the user has no file; a failed copy is reported but does not stop
  // the load.
  const std::string user = inst.settingsFile();
  std::string err;
  if (!FileExists(user)) {
    std::string seed = FindFileNoCase(JoinPath(inst.currDrvDir, kSettingsFileName));
    if (!seed.empty() && (!MakeDirs(inst.configDir) || !CopyFileAtomic(seed, user, &err))) {
      if (warning) *warning = "cannot copy " + seed + " to " + user + (err.empty() ? "" : ": " + err);
    }
  }
  IniFile f;
  // Falls back to reading the seed directly; with neither file, f stays empty and ReadSettings
  // returns defaults with defaultPort.
  std::string src = FileExists(user) ? user
                                     : FindFileNoCase(JoinPath(inst.currDrvDir, kSettingsFileName));
  if (!src.empty() && !f.Load(src, &err) && !err.empty() && warning) *warning = err;
  return ReadSettings(f, defaultPort);
}

// Loads the existing file first so its other sections and keys survive the rewrite.
bool SaveSettings(const Installation& inst, const Settings& s, std::string* error) {
  const std::string user = inst.settingsFile();
  IniFile f;
  std::string err;
  if (FileExists(user) && !f.Load(user, &err)) {
    // Never replace a file that could not be read with one holding only our keys.
    if (error) *error = err.empty() ? "cannot read " + user : err;
    return false;
  }
  // The keys are set before the directory is created; when creation fails, nothing is written.
  WriteSettings(f, s);
  if (!MakeDirs(inst.configDir)) {
    if (error) *error = "cannot create " + inst.configDir;
    return false;
  }
  return f.Save(user, error);
}

// ---------------------------------------------------------------- clock entry

std::string FormatClock(int kHz) {
  // Right-aligned in 7 characters: 5000 gives "  5.000" and 80000 gives " 80.000".
  char b[32];
  std::snprintf(b, sizeof b, "%7.3f", kHz / 1000.0);
  return b;
}

// '\b' lets backspace through the key filter.
bool ClockKeyAccepted(char c) { return (c >= '0' && c <= '9') || c == '.' || c == '\b'; }

// Checked character by character before strtod, so strtod only ever sees digits with at most one
// dot: "5" gives 5000, ".5" gives 500, "0.3915" gives 391.5, which rounds to 392.
std::optional<int> ParseClockKHz(std::string_view text) {
  std::string t = Trim(text);
  if (t.empty() || t == ".") return std::nullopt;
  for (char c : t)
    if (!((c >= '0' && c <= '9') || c == '.')) return std::nullopt;
  if (std::count(t.begin(), t.end(), '.') > 1) return std::nullopt;
  if (t.size() > 12) return std::nullopt;  // the box takes 7; a file may hold anything
  double v = std::strtod(t.c_str(), nullptr);
  return static_cast<int>(std::lround(v * 1000.0));
}

// Unparsable or empty text counts as 391, and the floor is 392, so any step from an empty box
// gives "  0.392"; "5.000" stepped up gives "  5.001", and direction 0 only reformats.
std::string SpinClock(std::string_view text, int direction) {
  std::string t = Trim(text);
  int k = t.empty() ? kClockMinKHz : ParseClockKHz(t).value_or(kClockMinKHz);
  if (direction > 0)
    k = std::clamp(k + 1, kClockMinKHz + 1, kClockMaxKHz);
  else if (direction < 0)
    k = std::clamp(k - 1, kClockMinKHz + 1, kClockMaxKHz);
  return FormatClock(k);
}

// Only parsed values out of range yield text: "90" gives 90000, hence "80.000"; "0.2" gives 200,
// hence " 0.391"; unparsable text is left to CheckClock.
std::optional<std::string> ClampedClockText(std::string_view text) {
  auto k = ParseClockKHz(text);
  if (!k) return std::nullopt;
  if (*k > kClockMaxKHz) return std::string("80.000");
  if (*k < kClockMinKHz) return std::string(" 0.391");
  return std::nullopt;
}

// ---------------------------------------------------------------- device names

bool IsNewKindName(std::string_view device) { return IsNewPartNumber(device); }

// The stem runs up to the last dot; names differing only in case are kept once (the first listed
// wins), and sorting ignores case through ToUpper.
std::vector<std::string> DeviceNames(const std::string& devDir, bool newKind) {
  std::vector<std::string> names;
  for (const std::string& file : ListMatching(devDir, "*.dev")) {
    std::string name = file.substr(0, file.rfind('.'));
    if (name.empty() || IsNewKindName(name) != newKind) continue;
    if (std::none_of(names.begin(), names.end(),
                     [&](const std::string& n) { return EqualsNoCase(n, name); }))
      names.push_back(name);
  }
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return ToUpper(a) < ToUpper(b); });
  return names;
}

// The converted name counts only when the list holds it, and the list's own spelling is returned.
std::optional<std::string> ConvertDeviceKind(const std::string& device, bool toNew,
                                             const std::vector<std::string>& list) {
  std::optional<std::string> to = toNew ? OldToNewPartNumber(device) : NewToOldPartNumber(device);
  if (!to) return std::nullopt;
  for (const std::string& n : list)
    if (EqualsNoCase(n, *to)) return n;
  return std::nullopt;
}

std::string ConversionFailedMessage(bool toNew) {
  return toNew ? "can not find device name, please check the file location"
               : "Can not convert to Old Device !!";
}

// ---------------------------------------------------------------- ports

// The emulator prepared here is the one the outside environment's own debugger then
// drives, over a port of the machine. An in-process simulator would end with the
// library's host or with ccrunapp, before that debugger could reach it, so "SIM" is
// never the default nor offered; without hardware, the pseudo-terminal of a running
// korsim given as the port (a device path, kept whole) serves both sides.
std::string DefaultPort() {
  // The first found port whose name holds ttyUSB or ttyACM, in FindSerialPorts order.
  for (const std::string& p : FindSerialPorts())
    if (p.find("ttyUSB") != std::string::npos || p.find("ttyACM") != std::string::npos) return p;
  return "COM1";
}

// The fixed names come first, then the found ports as listed; current is appended last only when
// absent, so a stored device path stays selectable.
std::vector<std::string> PortChoices(const std::string& current) {
  std::vector<std::string> v;
  for (int i = 1; i <= 8; ++i) v.push_back("COM" + std::to_string(i));
  v.push_back("USB");
  for (const std::string& p : FindSerialPorts()) v.push_back(p);
  if (!current.empty() && std::find(v.begin(), v.end(), current) == v.end()) v.push_back(current);
  return v;
}

// ---------------------------------------------------------------- apply

Configurator::Configurator(EmulatorLink& link, Prompts& prompts, Installation inst)
    : link_(link), prompts_(prompts), inst_(std::move(inst)) {}

// Always shown with an OK button; the answer is dropped.
void Configurator::message(const std::string& caption, const std::string& text, PromptIcon icon) {
  prompts_.message(caption, text, icon, PromptButtons::Ok);
}

// The port and rate are stored in the link's settings before opening; the result of ShowNotices on
// the open's outcome is returned.
bool Configurator::openPort(const std::string& port, int baud) {
  link_.portSettings.portName = port;
  link_.portSettings.baudRate = baud;
  return ShowNotices(prompts_, link_.applicationTitle(), link_.OpenLink());
}

// Tells the emulator the new rate at the host's rate, then at each of the four
// rates; the port stays at the rate that was acknowledged.
bool Configurator::switchBaud(int rate) {
  // First tries the port already open at its present rate; the loop then reopens at each rate in
  // turn and stops at the first open that fails.
  ActiveScope scope(link_);
  if (link_.portOpen() && link_.SetEmulatorBaud(rate)) return true;
  for (int r : wire::kBaudRates) {
    link_.CloseLink();
    link_.portSettings.baudRate = r;
    if (!ShowNotices(prompts_, link_.applicationTitle(), link_.OpenLink())) return false;
    link_.setCommandActive(true);
    if (link_.SetEmulatorBaud(rate)) return true;
  }
  return false;
}

// On success kHz is always within 391..80000: out-of-range text is replaced by its clamp and
// parsed again; unparsable text becomes "0.000" and gives false.
bool Configurator::CheckClock(std::string& text, int& kHz) {
  auto k = ParseClockKHz(text);
  if (!k) {
    message("Warning", "Set CPU clock!!!", PromptIcon::Warning);
    text = "0.000";
    return false;
  }
  if (auto clamped = ClampedClockText(text)) {
    message("Warning", kClockRangeMessage, PromptIcon::Warning);
    text = *clamped;
    k = ParseClockKHz(text);
  }
  kHz = *k;
  return true;
}

bool Configurator::ReadDevicePrefixes(const std::string& device, bool fromSettingsFile,
                                      ApplyResult& r) {
  // Cut to 16 characters like the stored name; a missing file gives a second error message only
  // for the settings-file path.
  const std::string name = device.substr(0, std::min(device.size(), kDeviceNameMax));
  const std::string path = name.empty() ? std::string() : FindDeviceFile(inst_.devDrvDir, name);
  std::string bytes;
  if (path.empty() || !ReadFileBytes(path, &bytes)) {
    message("Warning", "Cannot find Deivce File!!!\r\nConfirm project information.",
            PromptIcon::Warning);
    if (fromSettingsFile) message("error", "Cannot find device file...", PromptIcon::Error);
    return false;
  }
  RegisterModel model;
  model.Parse(bytes, name, link_.model());
  r.eosPrefix = model.eosPrefix;
  r.eidPrefix = model.eidPrefix;
  r.eosVer.clear();
  r.eidVer.clear();
  // Versions are looked up only when both prefixes are found; otherwise both are cleared, so
  // callers see both prefixes or neither.
  if (!r.eosPrefix.empty() && !r.eidPrefix.empty()) {
    // The last match counts as the newest; its characters 5..7 are the version, e.g.
    // "XXXXX107.Dat" gives "107", and names shorter than 8 characters give empty.
    auto newest = [&](const std::string& prefix) {
      auto files = ListMatching(inst_.sysDrvDir, prefix + "*.Dat");
      return files.empty() || files.back().size() < 8 ? std::string() : files.back().substr(5, 3);
    };
    r.eosVer = newest(r.eosPrefix);
    r.eidVer = newest(r.eidPrefix);
  } else {
    r.eosPrefix.clear();
    r.eidPrefix.clear();
  }
  return true;
}

ApplyResult Configurator::Apply(const ApplyInput& in) {
  // Starts from the input's values, so an early return reports the clock text and rate unchanged,
  // with ok false.
  ApplyResult r;
  r.clockText = in.clockText;
  r.clockKHz = in.settings.clockKHz;
  r.baudrate = in.settings.baudrate;
  // onBusy(false) runs in the destructor, so the busy state is lowered on every return path.
  struct Busy {
    std::function<void(bool)>& f;
    explicit Busy(std::function<void(bool)>& g) : f(g) {
      if (f) f(true);
    }
    ~Busy() {
      if (f) f(false);
    }
  } busy(onBusy);

  const Settings& s = in.settings;
  // The model is set and any earlier link closed before the prescribed pause and the open.
  link_.setModel(s.emulatorVer);
  link_.CloseLink();
  link_.Pause(pauses.beforeOpenMs);

  // The port opens at the rate the emulator was last set to; detection finds
  // it at any rate and puts it back to that one.
  int current = in.currentBaud > 0 ? in.currentBaud : s.baudrate;
  if (!openPort(s.commPort, current)) {
    message("warning", "Can not open commport...", PromptIcon::Warning);
    return r;
  }
  const bool serial = isSerialPort(link_);
  ActiveScope scope(link_);
  StartupSettings ss;
  ss.systemDir = inst_.sysDrvDir;
  ss.family = "KOR8";
  ss.device = s.device;
  ss.targetVcc = s.targetVcc;
  // Detection may leave the port at another rate; the rate is read back so r.baudrate reports what
  // the emulator runs at.
  if (!detectEmulator(ss, serial, current)) return r;
  current = link_.portSettings.baudRate;
  r.baudrate = current;

  // The baud switch is a serial-line matter: never sent over USB.
  if (serial && s.baudrate != current) {
    // E.g. detected at 9600 with 19200 stored: the switch moves both sides to 19200; over USB a
    // differing stored rate is ignored.
    if (!moveToRate(s.commPort, s.baudrate)) return r;
    r.baudrate = s.baudrate;
  }

  // The clock is checked only after the emulator has answered, and it comes from the box text, not
  // from settings.clockKHz.
  int kHz = 0;
  if (!CheckClock(r.clockText, kHz)) {
    link_.CloseLink();
    return r;
  }
  r.clockKHz = kHz;
  ss.clockKHz = kHz;

  // A failing clock set only warns: ok still becomes true once the target is prepared.
  if (!prepareTarget(s, in.fromSettingsFile, ss, r)) return r;
  setTargetClock(s.emulatorVer, kHz, r.eosPrefix);
  link_.CloseLink();
  r.ok = true;
  return r;
}

// Commands are made active again after the probe; on serial lines a rate change since opening gets
// the after-scan pause.
bool Configurator::detectEmulator(const StartupSettings& ss, bool serial, int current) {
  Startup probe(link_, prompts_, ss);
  const int found = probe.DetectEmulator();
  link_.setCommandActive(true);
  if (serial && link_.portSettings.baudRate != current) link_.Pause(pauses.afterScanMs);
  if (found == kDetectNoAnswer) {
    message("error", "Communication error...", PromptIcon::Error);
    link_.CloseLink();
    return false;
  }
  return true;
}

// After the switch the port is closed, paused and reopened at the new rate, so host and emulator
// agree again.
bool Configurator::moveToRate(const std::string& port, int rate) {
  if (!switchBaud(rate)) {
    message("warning", "Can not change baudrate...", PromptIcon::Warning);
    link_.CloseLink();
    return false;
  }
  link_.CloseLink();
  link_.Pause(pauses.afterBaudCloseMs);
  if (!openPort(port, rate)) {
    message("warning", "Can not open commport...", PromptIcon::Warning);
    return false;
  }
  link_.setCommandActive(true);
  return true;
}

bool Configurator::prepareTarget(const Settings& s, bool fromSettingsFile, StartupSettings& ss, ApplyResult& r) {
  // Models with built-in system files only get the supply set; a Vcc failure warns and still
  // counts as success.
  if (Capabilities(s.emulatorVer).builtInSystemFiles) {
    if (!link_.SetTargetVcc(s.targetVcc)) {
      // Not named by the procedure; said so rather than passed over.
      message("warning", "Set target Vcc error...", PromptIcon::Warning);
    }
    return true;
  }
  if (!ReadDevicePrefixes(s.device, fromSettingsFile, r)) {
    link_.CloseLink();
    return false;
  }
  RegisterModel device;
  device.eosPrefix = r.eosPrefix;
  device.eidPrefix = r.eidPrefix;
  if (!r.eosVer.empty()) ss.eosVer = r.eosVer;
  if (!r.eidVer.empty()) ss.eidVer = r.eidVer;
  // The device model is passed only when prefixes were found; otherwise Startup's own EOS prefix
  // fills r.eosPrefix afterwards.
  Startup start(link_, prompts_, ss, r.eosPrefix.empty() ? nullptr : &device);
  const bool ok = start.PrepareSystemFiles();
  link_.setCommandActive(true);
  if (!ok) {
    link_.CloseLink();
    return false;
  }
  r.systemFilesChecked = true;
  if (r.eosPrefix.empty()) r.eosPrefix = start.eosPrefix();
  return true;
}

void Configurator::setTargetClock(int emulatorVer, int kHz, const std::string& eosPrefix) {
  // E.g. 80000 kHz on a direct-clock model gives the warning and nothing is sent; 65535 is sent,
  // and SetClockRange follows only a successful SetClock.
  if (Capabilities(emulatorVer).directClock && kHz > kDornClockMaxKHz) {
    // The Dorn's clock frame carries kHz in two bytes: more would arrive cut.
    message("warning",
            "The target clock of " + std::to_string(kHz) +
                " kHz is above 65535 kHz, the highest the Dorn emulator can be given.",
            PromptIcon::Warning);
  } else if (link_.SetClock(kHz)) {
    link_.SetClockRange(kHz, eosPrefix);
  } else {
    message("warning", "Set clock error...", PromptIcon::Warning);
  }
}

void Configurator::ResetEmulator(const std::string& port) {
  // An already open link is used as it is, and port is then ignored; in all other cases the link
  // is closed after the reset text.
  if (!link_.portOpen()) {
    link_.portSettings.portName = port;
    if (!ShowNotices(prompts_, link_.applicationTitle(), link_.OpenLink())) return;
  }
  link_.waiter().processEvents();
  link_.Pause(10);
  link_.SendRaw(Bytes(wire::kResetText.begin(), wire::kResetText.end()));
  link_.CloseLink();
}

}  // namespace tarvik::extdebug
