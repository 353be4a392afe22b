// The configuration model without an emulator: settings file, installation
// look-up, clock entry rules and device names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "extdebug/extdebug_model.h"
#include "ide/workspace/paths.h"

namespace fs = std::filesystem;
using namespace tarvik;
using namespace tarvik::extdebug;

namespace {

// Creates a unique directory under /tmp and removes the whole tree when the test ends; operator/
// joins a relative path and returns a string, so results can be stored straight into Installation
// fields or passed to the helpers below.
struct TempDir {
  fs::path path;
  TempDir() {
    char t[] = "/tmp/extdebug-model-XXXXXX";
    path = mkdtemp(t);
  }
  ~TempDir() { fs::remove_all(path); }
  std::string operator/(const std::string& p) const { return (path / p).string(); }
};

// Missing parent directories are created first, so tests can write into nested cfg, bin or dev
// folders that do not exist yet; binary mode keeps the "\r\n" endings exactly as given.
void writeFile(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string readFile(const std::string& path) {
  std::string s;
  ReadFileBytes(path, &s);
  return s;
}

}  // namespace

TEST(ExtDebugSettings, RoundTripKeepsPortAndProgramWholeAndOtherLines) {
  TempDir t;
  Installation inst;
  inst.configDir = t / "cfg";
  inst.currDrvDir = t / "bin";
  // The existing file holds a comment line, an unknown key and a second section, all with CRLF
  // endings; the checks after saving show that SaveSettings rewrites only its own keys and leaves
  // these lines in place.
  writeFile(inst.settingsFile(),
            "; kept\r\n[Project Information]\r\nDevice=88C9001\r\nOther=1\r\n[More]\r\nx=y\r\n");
  Settings s;
  s.device = "ABCDEFGHIJKLMNOPQRST";  // 20: the file keeps 16
  s.clockKHz = 12345;
  s.emulatorVer = 3;
  s.commPort = "/dev/serial/by-id/usb-some-adapter-if00-port0";
  s.baudrate = 57600;
  s.extDebug = "/opt/" + std::string(150, 'x') + "/cc";
  s.targetVcc = 1;
  ASSERT_TRUE(SaveSettings(inst, s));
  const std::string text = readFile(inst.settingsFile());
  EXPECT_NE(text.find("; kept\r\n"), std::string::npos);
  EXPECT_NE(text.find("Other=1\r\n"), std::string::npos);
  EXPECT_NE(text.find("[More]\r\nx=y"), std::string::npos);

  // The file now holds a port of its own, so the "SIM" default passed here is not used and
  // commPort comes back unchanged.
  Settings back = LoadSettings(inst, "SIM");
  EXPECT_EQ(back.device, "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(back.clockKHz, 12345);
  EXPECT_EQ(back.emulatorVer, 3);
  EXPECT_EQ(back.commPort, s.commPort);
  EXPECT_EQ(back.baudrate, 57600);
  EXPECT_EQ(back.extDebug, s.extDebug);
  EXPECT_EQ(back.targetVcc, 1);
}

TEST(ExtDebugSettings, DefaultsForMissingOrBadValues) {
  // Every value given is out of range or not an accepted rate, and each falls back to the same
  // default as a missing key: -3 gives 5000, 7 gives model 0, 12345 baud gives 19200, and 5 gives
  // supply 0.
  IniFile f = IniFile::Parse(
      "[project information]\nclockvalue=-3\nEmulatorVer=7\nBaudrate=12345\nTargetVcc=5\n");
  Settings s = ReadSettings(f, "SIM");
  EXPECT_EQ(s.device, kDefaultDevice);
  EXPECT_EQ(s.clockKHz, 5000);
  EXPECT_EQ(s.emulatorVer, 0);
  EXPECT_EQ(s.commPort, "SIM");
  EXPECT_EQ(s.baudrate, 19200);
  EXPECT_EQ(s.targetVcc, 0);
}

TEST(ExtDebugSettings, SeededFromTheInstallationOnce) {
  TempDir t;
  Installation inst;
  inst.configDir = t / "cfg";
  inst.currDrvDir = t / "bin";
  // The first load copies the installation's Dorod.env into the user's configuration directory,
  // which FileExists then confirms; a later change to the installation copy is not picked up.
  writeFile(t / "bin/Dorod.env", "[Project Information]\nDevice=88C9003\nClockValue=4000\n");
  EXPECT_EQ(LoadSettings(inst, "SIM").device, "88C9003");
  EXPECT_TRUE(FileExists(inst.settingsFile()));
  writeFile(t / "bin/Dorod.env", "[Project Information]\nDevice=88C9002\n");
  EXPECT_EQ(LoadSettings(inst, "SIM").device, "88C9003");  // the user's copy wins
}

TEST(ExtDebugSettings, UnreadableFileIsNotReplaced) {
  TempDir t;
  Installation inst;
  inst.configDir = t / "cfg";
  // A directory sitting at the settings path makes the write fail; SaveSettings must return false,
  // fill in the error text and leave the directory where it is.
  fs::create_directories(inst.settingsFile());  // a directory where the file should be
  std::string error;
  EXPECT_FALSE(SaveSettings(inst, Settings{}, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(fs::is_directory(inst.settingsFile()));
}

TEST(ExtDebugInstallation, LookUpOrder) {
  TempDir t;
  const std::string envRoot = t / "env", own = t / "own", cfg = t / "cfg";
  fs::create_directories(envRoot + "/bin");
  fs::create_directories(own + "/System");
  fs::create_directories(t / "stored/dev");

  // Nothing anywhere: not found.
  EXPECT_FALSE(FindInstallation(cfg, t / "none", "").found);
  // The second argument is the library's own installation root and the third is the TARVIK_ROOT
  // value; neither exists here, so nothing is found.
  EXPECT_FALSE(FindInstallation(cfg, "", t / "none").found);
  // The library's own installation.
  Installation a = FindInstallation(cfg, own, "");
  EXPECT_TRUE(a.found);
  EXPECT_EQ(a.sysDrvDir, own + "/System");
  // The registry's stored directories win over it; unusable ones fall back.
  writeFile(cfg + "/registry.ini", "[Tarvik]\nDevDrvDir=" + (t / "stored/dev") +
                                       "\nSysDrvDir=C:\\Tarvik\\System\n");
  Installation b = FindInstallation(cfg, own, "");
  EXPECT_TRUE(b.found);
  EXPECT_EQ(b.devDrvDir, t / "stored/dev");
  EXPECT_EQ(b.sysDrvDir, own + "/System");
  // TARVIK_ROOT overrides both, as in the IDE.
  Installation c = FindInstallation(cfg, own, envRoot);
  EXPECT_EQ(c.currDrvDir, envRoot + "/bin");
  EXPECT_EQ(c.settingsFile(), cfg + "/Dorod.env");
}

TEST(ExtDebugInstallation, RootOfBinaryDir) {
  // A trailing lib or bin component, in any case and with or without a final slash, is removed to
  // give the root; any other last component, or an empty path, gives "".
  const std::pair<const char*, const char*> cases[] = {
      {"/usr/lib/tarvik/lib", "/usr/lib/tarvik"},
      {"/opt/t/bin/", "/opt/t"},
      {"/opt/t/BIN", "/opt/t"},
      {"/opt/t/plugins", ""},
      {"", ""},
  };
  for (const auto& [dir, root] : cases) EXPECT_EQ(RootOfBinaryDir(dir), root) << dir;
}

TEST(ExtDebugClock, ParseClampAndFormat) {
  struct Case {
    const char* text;
    std::optional<int> kHz;
    std::optional<std::string> clamped;
  };
  // Text is read as MHz with optional leading spaces and returned in kHz ("0.391" gives 391, "80"
  // gives 80000). An empty string, a lone dot or two dots give nullopt. ClampedClockText is
  // nullopt inside 0.391 to 80 MHz, otherwise it gives the nearest limit as text.
  const Case cases[] = {
      {"", std::nullopt, std::nullopt},
      {".", std::nullopt, std::nullopt},
      {"1.2.3", std::nullopt, std::nullopt},
      {"  8.000", 8000, std::nullopt},
      {"0.391", 391, std::nullopt},
      {"80", 80000, std::nullopt},
      {"80.5", 80500, "80.000"},
      {"0.39", 390, " 0.391"},
      {"0", 0, " 0.391"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseClockKHz(c.text), c.kHz) << c.text;
    EXPECT_EQ(ClampedClockText(c.text), c.clamped) << c.text;
  }
  // FormatClock pads to seven characters with three decimals, so 5000 kHz becomes "  5.000".
  EXPECT_EQ(FormatClock(5000), "  5.000");
  EXPECT_EQ(FormatClock(80000), " 80.000");
}

TEST(ExtDebugClock, SpinButtonsStopAtTheLimits) {
  // Each step moves 0.001 MHz and the result stays between 0.392 and 80.000, so "0.391" stepped
  // down still gives "  0.392".
  const std::tuple<const char*, int, const char*> cases[] = {
      {"", 1, "  0.392"},        // an empty box counts as 0.391
      {"1.000", 1, "  1.001"},
      {"1.000", -1, "  0.999"},
      {"80.000", 1, " 80.000"},  // stops at 80
      {"0.392", -1, "  0.392"},  // and at 0.392
      {"0.391", -1, "  0.392"},
  };
  for (const auto& [text, dir, want] : cases) EXPECT_EQ(SpinClock(text, dir), want) << text;
  // The last character accepted is a backspace, so the user can still delete text in the box.
  for (char c : std::string("0123456789.\b")) EXPECT_TRUE(ClockKeyAccepted(c));
  for (char c : std::string("a-,e ")) EXPECT_FALSE(ClockKeyAccepted(c));
}

TEST(ExtDebugDevices, KindsListsAndConversion) {
  TempDir t;
  // The extension is matched without regard to case ("88C9002.dev" is listed), other files are
  // ignored, and each list comes back sorted.
  for (const char* n : {"88C9001.Dev", "88C9002.dev", "V7C8901.Dev", "57C1001.Dev", "readme.txt"})
    writeFile(t / (std::string("dev/") + n), "x");
  EXPECT_EQ(DeviceNames(t / "dev", false),
            (std::vector<std::string>{"57C1001", "88C9001", "88C9002"}));
  EXPECT_EQ(DeviceNames(t / "dev", true), (std::vector<std::string>{"V7C8901"}));

  const auto newList = DeviceNames(t / "dev", true), oldList = DeviceNames(t / "dev", false);
  // The input name is matched without regard to case, and the counterpart is returned only when it
  // appears in the list passed in.
  EXPECT_EQ(ConvertDeviceKind("88c9001", true, newList), "V7C8901");
  EXPECT_EQ(ConvertDeviceKind("V7C8901", false, oldList), "88C9001");
  // The counterpart exists by name but not as a file here: refused.
  EXPECT_EQ(ConvertDeviceKind("88C9002", true, newList), std::nullopt);
  EXPECT_EQ(ConvertDeviceKind("nonsense", true, newList), std::nullopt);
  EXPECT_TRUE(IsNewKindName("v7c8901"));
  EXPECT_FALSE(IsNewKindName("88C9001"));
}

// The emulator prepared here is driven afterwards by the outside environment's
// debugger: an in-process simulator it could never reach is neither offered nor default.
TEST(ExtDebugPorts, NoInProcessSimulator) {
  // The default is either COM1 or a /dev/tty path, depending on the platform.
  const std::string def = DefaultPort();
  EXPECT_TRUE(def == "COM1" || def.find("/dev/tty") == 0) << def;
  // The list starts with COM1 and includes USB but not SIM; a stored port missing from the list is
  // added once at the end.
  const auto list = PortChoices("COM2");
  EXPECT_EQ(list.front(), "COM1");
  EXPECT_NE(std::find(list.begin(), list.end(), "USB"), list.end());
  EXPECT_EQ(std::find(list.begin(), list.end(), "SIM"), list.end());
  // A port stored by hand stays visible, so the dialog shows what the file holds.
  const auto kept = PortChoices("SIM");
  EXPECT_EQ(kept.back(), "SIM");
  EXPECT_EQ(std::count(kept.begin(), kept.end(), "SIM"), 1);
}
