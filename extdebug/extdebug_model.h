// The external-debugger configuration without windows: where the installation
// is, the settings file "Dorod.env", the clock entry rules, the device names of
// the two naming schemes, and the apply procedure that prepares the emulator
// (port, detection, baud rate, system files of the device, supply and clock).
// The dialogs of tarvikdll, ccrunapp and the IDE sit on top of it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ide/link/emulator_link.h"
#include "ide/prompts/prompts.h"
#include "ide/workspace/ini.h"

namespace tarvik {
struct StartupSettings;
}  // namespace tarvik

namespace tarvik::extdebug {

inline constexpr const char* kSettingsFileName = "Dorod.env";
inline constexpr const char* kSection = "Project Information";
inline constexpr std::size_t kDeviceNameMax = 16;  // a data-format limit; ports and paths are kept whole
inline constexpr const char* kDefaultDevice = "88C9001";

// ---------------------------------------------------------------- installation

struct Installation {
  bool found = false;
  std::string root;        // the installation root the directories default to
  std::string currDrvDir;  // tools directory (seed of "Dorod.env", help file)
  std::string sysDrvDir;   // emulator system files
  std::string devDrvDir;   // device description files
  std::string defDrvDir;
  std::string regDrvDir;
  std::string configDir;   // per-user: "registry.ini" and the user's "Dorod.env"
  std::string settingsFile() const;  // <configDir>/Dorod.env
};

// True when `root` is laid out as an installation (bin/, System/ or include/dev/).
bool LooksLikeInstallation(const std::string& root);
// The root an installed library or program lives under: the parent of its
// directory when that is called "lib" or "bin" (any case); empty otherwise.
std::string RootOfBinaryDir(const std::string& dir);

// The installation, in this order: TARVIK_ROOT (`envRoot`, when it names an
// installation; it overrides stored directories as in the IDE), the per-user
// registry file's "Tarvik" section (<configDir>/registry.ini), the installation
// the library or program was loaded from (`ownRoot`). found is false when none exists.
Installation FindInstallation(const std::string& configDir, const std::string& ownRoot,
                              const std::string& envRoot);

// ---------------------------------------------------------------- settings file

struct Settings {
  std::string device = kDefaultDevice;  // at most 16 characters
  int clockKHz = 5000;                  // "ClockValue"
  int emulatorVer = 0;                  // 0 Ardo .. 3 Dorn
  std::string commPort;                 // "COM1".."COM8", "USB" or a device path, kept whole
  int baudrate = 19200;
  std::string extDebug;                 // program of the C-compiler environment, kept whole
  int targetVcc = 0;                    // 0: 5 V, 1: 3.3 V
};

// Reads the section; values out of range fall back to their defaults. A missing
// "CommPort" gives `defaultPort`.
Settings ReadSettings(const IniFile& f, const std::string& defaultPort);
void WriteSettings(IniFile& f, const Settings& s);
// The user's "Dorod.env", seeded from <currDrvDir>/Dorod.env when the user has
// none yet. *warning gets what went wrong (the defaults are then used).
Settings LoadSettings(const Installation& inst, const std::string& defaultPort,
                      std::string* warning = nullptr);
// Rewrites the user's file keeping its other lines; false with *error on failure
// (the old file is then untouched).
bool SaveSettings(const Installation& inst, const Settings& s, std::string* error = nullptr);

// ---------------------------------------------------------------- clock entry

// "%7.3f" of kHz / 1000.
std::string FormatClock(int kHz);
// The keys the clock box takes: digits, '.', and backspace.
bool ClockKeyAccepted(char c);
// The spin buttons: ±0.001 MHz, an empty box counting as 0.391, stopping at 80
// and at 0.392. Returns the new text ("%7.3f").
std::string SpinClock(std::string_view text, int direction);
// Text of the box in kHz (rounded), nullopt for an empty box, "." or other
// text that is no number.
std::optional<int> ParseClockKHz(std::string_view text);

inline constexpr const char* kClockRangeMessage =
    "CPU clock must remain between 0.391 and 80.000 MHz!!!";
inline constexpr int kClockMinKHz = 391, kClockMaxKHz = 80000;
inline constexpr int kDornClockMaxKHz = 65535;  // its clock frame has two bytes of kHz
// Leaving the box: a value outside 0.391..80 gives the text it is clamped to
// ("80.000" or " 0.391"); nullopt when the value is acceptable or no number.
std::optional<std::string> ClampedClockText(std::string_view text);

// ---------------------------------------------------------------- device names

// Names of the ".dev" files in `devDir` without extension, of the new scheme
// (first letter 'V') or the old one, sorted.
std::vector<std::string> DeviceNames(const std::string& devDir, bool newKind);
bool IsNewKindName(std::string_view device);
// The other scheme's name of `device`, when it is in `list` (without regard to
// case); nullopt otherwise.
std::optional<std::string> ConvertDeviceKind(const std::string& device, bool toNew,
                                             const std::vector<std::string>& list);
// The message when a conversion fails.
std::string ConversionFailedMessage(bool toNew);

// ---------------------------------------------------------------- apply

// The prompts the configurator shows its messages through: the system-file
// downloads' failures carry the emulator's caption, everything else passes as it is.
class CaptionPrompts : public Prompts {
 public:
  explicit CaptionPrompts(Prompts& inner) : inner_(inner) {}
  PromptAnswer message(const std::string& caption, const std::string& text, PromptIcon icon,
                       PromptButtons buttons) override;
  std::optional<std::string> input(const std::string& caption, const std::string& label,
                                   const std::string& initial) override {
    return inner_.input(caption, label, initial);
  }
  std::optional<std::string> openFile(const std::string& title, const std::string& filter,
                                      const std::string& dir, const std::string& fileName) override {
    return inner_.openFile(title, filter, dir, fileName);
  }
  std::optional<std::string> saveFile(const std::string& title, const std::string& filter,
                                      const std::string& dir, const std::string& fileName) override {
    return inner_.saveFile(title, filter, dir, fileName);
  }
  std::optional<std::uint32_t> color(const std::string& caption, std::uint32_t initial) override {
    return inner_.color(caption, initial);
  }
  std::optional<FontChoice> font(const std::string& caption, const FontChoice& initial,
                                 bool fixedPitchOnly) override {
    return inner_.font(caption, initial, fixedPitchOnly);
  }
  void beep() override { inner_.beep(); }
  bool startProgram(const std::string& program, const std::vector<std::string>& args,
                    std::string* error) override {
    return inner_.startProgram(program, args, error);
  }
  bool openDocument(const std::string& path, std::string* error) override {
    return inner_.openDocument(path, error);
  }
  void help(int context) override { inner_.help(context); }

 private:
  Prompts& inner_;
};

// Pauses the procedure prescribes; tests shorten them.
struct ApplyPauses {
  int beforeOpenMs = 1000;
  int afterBaudCloseMs = 200;
  int afterScanMs = 100;
};

// What the apply procedure takes: the values of the dialog's controls (the
// view) or of the settings file (the set export); `clockText` is the box's text.
struct ApplyInput {
  Settings settings;
  std::string clockText;
  bool fromSettingsFile = false;  // Belo_Config_Set: a missing device file says so twice
  // The rate the emulator was last set to (the settings file's), at which the
  // port opens; 0: the rate of `settings`.
  int currentBaud = 0;
};

struct ApplyResult {
  bool ok = false;
  std::string clockText;       // the clock box after the procedure
  int clockKHz = 0;            // "ClockValue" afterwards
  int baudrate = 0;            // the rate the emulator runs at afterwards
  bool systemFilesChecked = false;
  std::string eosPrefix, eidPrefix, eosVer, eidVer;
};

class Configurator {
 public:
  // The link is this configurator's; messages go to prompts (which must outlive it).
  Configurator(EmulatorLink& link, Prompts& prompts, Installation inst);

  ApplyPauses pauses;
  // Called between the steps that wait (the dialog's "Please wait").
  std::function<void(bool busy)> onBusy;

  // The whole procedure; stops at the first failure after its message.
  ApplyResult Apply(const ApplyInput& in);
  // The step that turns the clock box into kHz; false after "Set CPU clock!!!".
  bool CheckClock(std::string& text, int& kHz);
  // Group 00 of the device file gives the system-file prefixes; the newest files
  // of those prefixes give the versions. False after the message when the file is missing.
  bool ReadDevicePrefixes(const std::string& device, bool fromSettingsFile, ApplyResult& r);
  // The reset button: opens the link when needed, sends the reset text, closes.
  void ResetEmulator(const std::string& port);

  EmulatorLink& link() { return link_; }
  const Installation& installation() const { return inst_; }

 private:
  void message(const std::string& caption, const std::string& text, PromptIcon icon);
  bool openPort(const std::string& port, int baud);
  bool switchBaud(int rate);
  // Apply's steps; each false one has said why and closed the link.
  // Finds the emulator at any rate (it is put back to `current`).
  bool detectEmulator(const StartupSettings& ss, bool serial, int current);
  // Sets the emulator to the rate and opens the port again at it.
  bool moveToRate(const std::string& port, int rate);
  // Models without built-in system files: the device's prefixes and the
  // system files; the others: the target supply.
  bool prepareTarget(const Settings& s, bool fromSettingsFile, StartupSettings& ss, ApplyResult& r);
  // The clock, unless it is more than the model can be given (said, not sent).
  void setTargetClock(int emulatorVer, int kHz, const std::string& eosPrefix);

  EmulatorLink& link_;
  CaptionPrompts prompts_;
  Installation inst_;
};

// The port names of the dialog's list: "COM1".."COM8", "USB" and the serial ports
// found here; `current` is added when it is none of them.
std::vector<std::string> PortChoices(const std::string& current);
// The default port of a new settings file (the first USB serial port, else "COM1").
std::string DefaultPort();

}  // namespace tarvik::extdebug
