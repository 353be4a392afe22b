// Installation and user settings: the per-user registry file and "voka.env".
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ide/workspace/ini.h"

namespace tarvik {

// Where the settings come from. Defaults(): the installation of the running
// program (or TARVIK_ROOT) and the user's XDG config directory.
struct EnvironmentPaths {
  std::string installRoot;  // holds bin/, System/, include/dev/
  std::string configDir;    // holds registry.ini and the user's voka.env
  bool rootFromEnvironment = false;  // TARVIK_ROOT chose installRoot
  static EnvironmentPaths Defaults();
};

inline constexpr int kShortcutCount = 27;
inline constexpr int kMaxRecentProjects = 8;
inline constexpr int kMaxUtilities = 10;

// The emulator models (setting "Emulator"): 0 Ardo, 1 Belo, 2 Cirro, 3 Dorn.
inline constexpr int kEmuArdo = 0, kEmuBelo = 1, kEmuCirro = 2, kEmuDorn = 3;

// Colours are 0x00BBGGRR; this value stands for "no colour": the editor's own
// window colour shows. Black (0) is a colour like any other.
inline constexpr uint32_t kNoColour = 0x1FFFFFFF;
// The syntax colours an installation starts with (also for a missing key):
// comments green, numbers purple, keywords black (and bold).
inline constexpr uint32_t kDefaultCommentColour = 0x008000;
inline constexpr uint32_t kDefaultNumberColour = 0x800080;
inline constexpr uint32_t kDefaultKeywordColour = 0;

// The editor font's style ("FontStyle"), a set of bits.
inline constexpr int kFontBold = 1, kFontItalic = 2, kFontUnderline = 4, kFontStrikeOut = 8;

struct EnvironmentSettings {
  // ---- registry (sub-key "Tarvik")
  std::string currDrvDir;  // bin directory: tools, environment file
  std::string sysDrvDir;   // emulator system files
  std::string devDrvDir;   // device description files
  std::string defDrvDir;   // definition files
  std::string regDrvDir;   // register files
  int otpVcc = 1;
  int otpVpp = 2;

  // ---- "voka.env"
  std::string commPort;  // serial device path, "COM1".."COM8", "USB" or "SIM"
  int baudrate = 19200;
  std::map<std::string, std::string> portMap;  // [Port Map]: "COM1" -> "/dev/..."
  bool viewAddr = true;
  bool dockFlag = true;
  bool beepFlag = false;
  bool autoSave = true;
  bool toolBar = true;
  bool dpromptr = false;
  uint32_t editorClr = 0xFFFFFF;
  uint32_t fontColor = 0;
  std::string extDebug;
  int defaultDelayCnt = 7;
  // Steps Step Over takes at most before it gives up (our own setting, read only).
  std::uint32_t stepOverLimit = 100000;
  int fontSize = 10;
  std::string fontName;
  int fontStyle = 0;  // kFontBold | kFontItalic | ...
  int tabSize = 8;
  int emulator = kEmuBelo;
  std::string devName;  // at most 30 characters
  std::vector<std::string> recentProjects;  // newest first, at most 8
  int windowWidth = 640;
  int windowHeight = 480;
  std::string windowState = "wsNormal";
  uint32_t commColorFore = kDefaultCommentColour;
  uint32_t numColorFore = kDefaultNumberColour;
  uint32_t keyColorFore = kDefaultKeywordColour;
  bool mtpErase = false;
  bool readProtection = false;
  bool ldcProtection = false;
  bool smartOption = false;
  bool hardLock = false;
  int devType = 0;
  bool otpBVal = false;
  std::vector<std::string> utilities;  // at most 10
  // Written at exit for the welcome dialog.
  std::string lastProjName;
  std::string lastDevice;
  std::string lastAssembler;

  // ---- the workbench of today's editors (registry sub-key "Workbench", which
  // older readers ignore). Settings without it keep the classic look and
  // keys; a new installation (no sub-key "Tarvik" yet) starts with them on.
  enum KeyScheme : int { kKeysTarvik = 0, kKeysVsCode = 1 };
  struct Workbench {
    bool documentsAsTabs = false;  // "DocumentsAsTabs": tabbed documents instead of windows
    bool lineNumbers = false;      // "LineNumbers": the editor's line-number margin
    bool keepBreakPoints = false;  // "KeepBreakPoints": flags saved with the project
    bool roomyViews = false;       // "RoomyViews": views open at sizes that show their content
    int keyScheme = kKeysTarvik;   // "KeyScheme": 0 Tarvik, 1 Visual Studio Code
    // The choices of a new installation (the key scheme stays Tarvik's).
    static Workbench Modern() { return {true, true, true, true, kKeysTarvik}; }
    bool operator==(const Workbench&) const = default;
  } workbench;

  // ---- going back in time (the environment file's section "Time Travel",
  // written only once it differs from the default or the section exists)
  static constexpr int kHistoryMBDefault = 256, kHistoryMBMax = 4096;
  int historyMB = kHistoryMBDefault;  // "HistoryMB": the past kept on SIM, 0 keeps none

  // ---- shortcuts (registry sub-key "MenuItem"), encoded values
  std::array<std::optional<int32_t>, kShortcutCount> storedShortcuts{};

  // ---- where things live
  EnvironmentPaths paths;
  bool registryKeyExisted = false;  // sub-key "Tarvik" exists (found or created at load)
  std::string registryFile;         // <configDir>/registry.ini
  std::string envFile;              // <configDir>/voka.env

  // Installation root: the parent of the bin directory.
  std::string InstallRoot() const;
  std::string SystemDir() const;     // sysDrvDir (TARVIK_ROOT/System when set)
  std::string DeviceDir() const;     // devDrvDir
  std::string ProjectsDir() const;   // <root>/Projects
  // The device path behind a port name: "COMn" through [Port Map] or
  // /dev/ttyS(n-1); every other name unchanged.
  std::string DevicePathOf(const std::string& port) const;

  // Vcc/Vpp codes of the programmer derived from OTP_Vcc/OTP_Vpp.
  int VccCode() const { return otpVcc == 1 ? 90 : 127; }
  int VppCode() const { return otpVpp == 0 ? 204 : otpVpp == 1 ? 150 : 74; }

  // Puts a project at the top of the recent list (no duplicates, at most 8).
  void AddRecentProject(const std::string& path);
};

// Reads the registry file and the environment file (seeding the user's copy
// from <root>/bin/voka.env on first run) and creates the projects directory.
// Problems that lose nothing (a missing file) are not errors; *warnings gets
// the messages worth showing (an unwritable registry file, a failed seed).
EnvironmentSettings LoadEnvironment(const EnvironmentPaths& paths,
                                    std::vector<std::string>* warnings = nullptr);

// Writes the voltages to the registry (when its sub-key existed) and the
// environment file. False with *error when a file could not be written; the
// old file is then left intact.
bool SaveEnvironment(const EnvironmentSettings& env, std::string* error = nullptr);

// The environment file's keys read from / written into a document in memory
// (what LoadEnvironment and SaveEnvironment do with the file).
void ReadEnvironmentFile(const IniFile& f, EnvironmentSettings& e);
void WriteEnvironmentFile(IniFile& f, const EnvironmentSettings& e);

// Writes the "Utility List" section (the user-utility dialog's store).
bool SaveUtilities(const EnvironmentSettings& env, std::string* error = nullptr);
// Writes the registry's "Workbench" sub-key alone (the Environment dialog's
// workbench choices).
bool SaveWorkbench(const EnvironmentSettings& env, std::string* error = nullptr);

// A project was opened: it goes to the top of the recent list and becomes the
// last project at once, so a killed program loses neither. Only the sections
// "Recent Project" and "Project Information" change, read from the file and
// written back under the settings lock, so what a second running Tarvik wrote
// stays; env's recent list becomes the file's. False with *error when the
// file could not be written (env still records the project).
bool RecordOpenedProject(EnvironmentSettings& env, const std::string& projectPath, const std::string& device,
                         const std::string& assembler, std::string* error = nullptr);

// Shortcuts: resolves the 27 working values from the stored ones, falling back
// to the built-in value per item; when the registry has no "MenuItem" sub-key
// the built-in values are written there.
std::array<int32_t, kShortcutCount> LoadShortcuts(
    EnvironmentSettings& env, const std::array<int32_t, kShortcutCount>& builtIn,
    std::string* error = nullptr);
bool SaveShortcuts(EnvironmentSettings& env, const std::array<int32_t, kShortcutCount>& values,
                   std::string* error = nullptr);

// Shortcut encoding: key code in bits 0-15, Shift 0x10000, Ctrl 0x100000, Alt 0x1000000.
struct Shortcut {
  uint16_t key = 0;
  bool shift = false, ctrl = false, alt = false;
};
int32_t EncodeShortcut(const Shortcut& s);
Shortcut DecodeShortcut(int32_t v);

// The port to use after the emulator model changed: only the Dorn model has a
// USB link, so for the others "USB" becomes the first serial port found (else "SIM").
std::string PortForModel(int model, const std::string& port);

}  // namespace tarvik
