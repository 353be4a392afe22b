/*
 * Exercises the environment settings against a throwaway installation. Each test builds
 * directories with Install and writes registry.ini or voka.env in the config directory by hand. It
 * then loads, saves and reloads to check values, defaults and the exact text left on disk. Covered
 * are first-run seeding, directories stored on Windows, CR-LF files rewritten in place, malformed
 * and oversized files, and recording an opened project beside a second running program. The
 * settings lock, utilities, port names, shortcuts, the workbench and the history budget are
 * covered too.
 */
#include "ide/workspace/environment.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "ide/workspace/paths.h"
#include "ide/workspace/settings_lock.h"
#include "tools/common/readfile.h"
#include "ide/workspace/tests/testutil.h"

namespace tarvik {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

struct Install {
  TempDir dir;
  EnvironmentPaths paths;
  explicit Install(const std::string& seed = "", bool fromEnv = false) {
    for (const char* d : {"root/bin", "root/System", "root/include/dev", "root/include/def", "root/include/reg"})
      std::filesystem::create_directories(dir / d);
    if (!seed.empty()) WriteFile(dir / "root/bin/voka.env", seed);
    paths.installRoot = dir / "root";
    paths.configDir = dir / "config/tarvik";
    paths.rootFromEnvironment = fromEnv;
  }
};

TEST(Environment, FirstRunUsesThisInstallationAndSeedsTheUserCopy) {
  Install in("; shipped defaults\n[System Infomation]\nTabSize=4\n");
  std::vector<std::string> warnings;
  // No registry.ini exists yet, so the directories come from this installation and the shipped
  // voka.env is copied into the config directory.
  EnvironmentSettings e = LoadEnvironment(in.paths, &warnings);
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(e.currDrvDir, in.dir / "root/bin");
  EXPECT_EQ(e.sysDrvDir, in.dir / "root/System");
  EXPECT_EQ(e.devDrvDir, in.dir / "root/include/dev");
  EXPECT_EQ(e.InstallRoot(), in.dir / "root");
  EXPECT_EQ(e.ProjectsDir(), in.dir / "root/Projects");
  EXPECT_TRUE(DirExists(e.ProjectsDir()));
  // The registry file holds the five directories of this installation.
  std::string reg = ReadFile(in.paths.configDir + "/registry.ini");
  EXPECT_NE(reg.find("[Tarvik]"), std::string::npos);
  EXPECT_NE(reg.find("CurrDrvDir=" + in.dir / "root/bin"), std::string::npos);
  // A registry written on this system holds no Windows drive path.
  EXPECT_EQ(reg.find("C:\\"), std::string::npos);
  // Seeded copy and the defaults of every key not in it.
  EXPECT_EQ(ReadFile(in.paths.configDir + "/voka.env"), ReadFile(in.dir / "root/bin/voka.env"));
  EXPECT_EQ(e.tabSize, 4);
  EXPECT_EQ(e.commPort, DefaultPortName());
  EXPECT_EQ(e.baudrate, 19200);
  EXPECT_EQ(e.emulator, kEmuBelo);
  EXPECT_EQ(e.windowWidth, 640);
  EXPECT_EQ(e.windowHeight, 480);
  EXPECT_EQ(e.windowState, "wsNormal");
  EXPECT_EQ(e.defaultDelayCnt, 7);
  EXPECT_EQ(e.editorClr, 0xFFFFFFu);
  EXPECT_TRUE(e.viewAddr && e.dockFlag && e.autoSave && e.toolBar);
  EXPECT_FALSE(e.beepFlag);
  // The sub-key now exists, so the voltages are written back at shut-down.
  e.otpVpp = 0;
  ASSERT_TRUE(SaveEnvironment(e));
  EXPECT_NE(ReadFile(in.paths.configDir + "/registry.ini").find("OTP_Vpp=0"), std::string::npos);
}

TEST(Environment, RootFromEnvironmentWinsAndIsNotStored) {
  Install in("", /*fromEnv=*/true);
  // The stored directories point elsewhere, but a root from the environment overrides them, while
  // other keys such as OTP_Vcc are still read.
  WriteFile(in.paths.configDir + "/registry.ini",
            "[Tarvik]\r\nCurrDrvDir=/elsewhere/bin\r\nSysDrvDir=/elsewhere/System\r\nOTP_Vcc=0\r\n");
  EnvironmentSettings e = LoadEnvironment(in.paths);
  EXPECT_EQ(e.currDrvDir, in.dir / "root/bin");
  EXPECT_EQ(e.sysDrvDir, in.dir / "root/System");
  EXPECT_EQ(e.otpVcc, 0);
  // OTP_Vcc=0 gives VccCode 127.
  EXPECT_EQ(e.VccCode(), 127);
  ASSERT_TRUE(SaveEnvironment(e));
  std::string reg = ReadFile(in.paths.configDir + "/registry.ini");
  // Saving writes back the stored CurrDrvDir unchanged, not the root taken from the environment.
  EXPECT_NE(reg.find("CurrDrvDir=/elsewhere/bin\r\n"), std::string::npos);
}

TEST(Environment, StoredWindowsDirectoriesFallBackToThisInstallation) {
  Install in;
  WriteFile(in.paths.configDir + "/registry.ini",
            "[Tarvik]\r\nCurrDrvDir=C:\\Tarvik\\bin\r\nDevDrvDir=" + in.dir / "ROOT/INCLUDE/DEV" +
                "\r\nOTP_Vpp=1\r\n[MenuItem]\r\nMenuItem3=1048646\r\n");
  EnvironmentSettings e = LoadEnvironment(in.paths);
  EXPECT_EQ(e.currDrvDir, in.dir / "root/bin");
  EXPECT_EQ(e.devDrvDir, in.dir / "root/include/dev");  // found in another case
  EXPECT_EQ(e.VppCode(), 150);
  EXPECT_TRUE(e.registryKeyExisted);
  // MenuItem3 fills slot 3 of storedShortcuts; a slot without a key in the file stays empty.
  EXPECT_EQ(e.storedShortcuts[3], 1048646);
  EXPECT_FALSE(e.storedShortcuts[2].has_value());
}

TEST(Environment, WindowsWrittenFileReadsAndRewritesInPlace) {
  Install in;
  // Upper-case and misspelt section names, as written, are read, as are a port map and a section
  // no code knows; every line ends in CR-LF.
  const std::string file =
      "; written on Windows\r\n"
      "[COMM INFORMATION]\r\ncommport=/dev/ttyUSB3\r\nBaudrate=57600\r\n"
      "[Port Map]\r\nCOM2=/dev/pts/7\r\n"
      "[System Information]\r\nFontName=DejaVu Sans Mono Oblique\r\nEditorClr=536870911\r\nBeepFlag=5\r\n"
      "[System Infomation]\r\nDevName=88C9001\r\nEmulator=2\r\nTabSize=4\r\n"
      "[Recent Project]\r\nRecent count=2\r\nRecentProj0=/p/a.pjt\r\nRecentProj1=/p/b.pjt\r\n"
      "[Utility List]\r\nCount=1\r\nUtil1=/usr/bin/xterm -e top\r\n"
      "[Vendor Extra]\r\nKeep=me\r\n";
  WriteFile(in.paths.configDir + "/voka.env", file);
  EnvironmentSettings e = LoadEnvironment(in.paths);
  EXPECT_EQ(e.commPort, "/dev/ttyUSB3");  // device paths are longer than four characters
  EXPECT_EQ(e.baudrate, 57600);
  EXPECT_EQ(e.DevicePathOf("COM2"), "/dev/pts/7");
  EXPECT_EQ(e.fontName, "DejaVu Sans Mono Oblique");
  // 536870911 is 0x1FFFFFFF and is kept whole.
  EXPECT_EQ(e.editorClr, 0x1FFFFFFFu);
  // BeepFlag=5 reads as true, not only 1.
  EXPECT_TRUE(e.beepFlag);
  EXPECT_EQ(e.devName, "88C9001");
  EXPECT_EQ(e.emulator, kEmuCirro);
  ASSERT_EQ(e.recentProjects.size(), 2u);
  EXPECT_EQ(e.utilities, std::vector<std::string>{"/usr/bin/xterm -e top"});

  // Adding b again moves it to the front, so the list becomes b then a.
  e.AddRecentProject("/p/b.pjt");
  e.lastProjName = "/p/b.pjt";
  e.baudrate = 115200;
  std::string err;
  ASSERT_TRUE(SaveEnvironment(e, &err)) << err;
  std::string out = ReadFile(in.paths.configDir + "/voka.env");
  // The file is rewritten in place: the opening comment and the first section keep their position
  // and wording, and only Baudrate's value changes.
  EXPECT_EQ(out.rfind("; written on Windows\r\n[COMM INFORMATION]\r\ncommport=/dev/ttyUSB3\r\nBaudrate=115200\r\n", 0), 0u) << out;
  EXPECT_NE(out.find("[Port Map]\r\nCOM2=/dev/pts/7\r\n"), std::string::npos);
  EXPECT_NE(out.find("[Vendor Extra]\r\nKeep=me\r\n"), std::string::npos);
  EXPECT_NE(out.find("RecentProj0=/p/b.pjt\r\nRecentProj1=/p/a.pjt\r\n"), std::string::npos);
  EXPECT_NE(out.find("Util1=/usr/bin/xterm -e top"), std::string::npos);
  EXPECT_EQ(out.find("\n\n"), std::string::npos);  // every line end stays CR-LF
  EnvironmentSettings again = LoadEnvironment(in.paths);
  EXPECT_EQ(again.devName, "88C9001");
  EXPECT_EQ(again.recentProjects, (std::vector<std::string>{"/p/b.pjt", "/p/a.pjt"}));
  EXPECT_EQ(again.fontName, "DejaVu Sans Mono Oblique");
  // The last project's names survive a save made without touching them.
  EXPECT_EQ(again.lastProjName, "/p/b.pjt");
  // A save from a fresh load, then another from a third load, shows that lastProjName and
  // lastDevice persist across loads that never set them.
  again.lastDevice = "88C9001";
  ASSERT_TRUE(SaveEnvironment(again, &err)) << err;
  EnvironmentSettings third = LoadEnvironment(in.paths);
  ASSERT_TRUE(SaveEnvironment(third, &err)) << err;
  EXPECT_EQ(LoadEnvironment(in.paths).lastProjName, "/p/b.pjt");
  EXPECT_EQ(LoadEnvironment(in.paths).lastDevice, "88C9001");
}

TEST(Environment, MalformedValuesGiveDefaults) {
  Install in;
  WriteFile(in.paths.configDir + "/voka.env",
            "[Comm Information]\nBaudrate=fast\n[System Information]\nDefaultDelayCnt=0\nFontSize=x\n"
            "[System Infomation]\nEmulator=9\n[Recent Project]\nRecent count=99\nRecentProj0=/a\n");
  // Each bad value falls back to its default: the non-numeric baud rate, the zero delay count, the
  // unknown font size and the out-of-range emulator. Recent count=99 yields only the one entry
  // present.
  EnvironmentSettings e = LoadEnvironment(in.paths);
  EXPECT_EQ(e.baudrate, 19200);
  EXPECT_EQ(e.defaultDelayCnt, 7);
  EXPECT_EQ(e.fontSize, 10);
  EXPECT_EQ(e.emulator, kEmuBelo);
  EXPECT_EQ(e.recentProjects, std::vector<std::string>{"/a"});
}

TEST(Environment, EditorColoursAndFontStyleReadBackAsStored) {
  // A stored 0 is black; a missing key gives the colour the editor starts with.
  struct Case {
    const char* file;
    // The second and third files differ only in [System Information]. With FontStyle present, a
    // stored 0 reads as black. Without it, the comment and number colours take the defaults, while
    // the keyword colour stays 0.
    uint32_t comment, number, keyword, text;
    int style;
  } cases[] = {
      {"", kDefaultCommentColour, kDefaultNumberColour, kDefaultKeywordColour, 0, 0},
      {"[Window Information]\nCommColorFore=0\nNumColorFore=0\nKeyColorFore=0\n[System Information]\nFontStyle=0\n",
       0, 0, 0, 0, 0},
      // A file of a version that could not show black comments or numbers.
      {"[Window Information]\nCommColorFore=0\nNumColorFore=0\nKeyColorFore=0\n", kDefaultCommentColour,
       kDefaultNumberColour, 0, 0, 0},
      {"[Window Information]\nCommColorFore=255\nNumColorFore=65280\nKeyColorFore=16711680\n"
       "[System Information]\nFontColor=8421504\nFontStyle=3\n",
       0xFF, 0xFF00, 0xFF0000, 0x808080, kFontBold | kFontItalic},
      {"[Window Information]\nCommColorFore=green\n[System Information]\nFontStyle=-1\n", kDefaultCommentColour,
       kDefaultNumberColour, kDefaultKeywordColour, 0, kFontBold | kFontItalic | kFontUnderline | kFontStrikeOut},
  };
  // Each case gets a fresh installation, so no file from a previous case remains.
  for (const Case& c : cases) {
    Install in;
    WriteFile(in.paths.configDir + "/voka.env", c.file);
    EnvironmentSettings e = LoadEnvironment(in.paths);
    EXPECT_EQ(e.commColorFore, c.comment) << c.file;
    EXPECT_EQ(e.numColorFore, c.number) << c.file;
    EXPECT_EQ(e.keyColorFore, c.keyword) << c.file;
    EXPECT_EQ(e.fontColor, c.text) << c.file;
    EXPECT_EQ(e.fontStyle, c.style) << c.file;
    // What is written reads back the same, black included.
    ASSERT_TRUE(SaveEnvironment(e));
    EnvironmentSettings again = LoadEnvironment(in.paths);
    EXPECT_EQ(again.commColorFore, c.comment) << c.file;
    EXPECT_EQ(again.numColorFore, c.number) << c.file;
    EXPECT_EQ(again.keyColorFore, c.keyword) << c.file;
    EXPECT_EQ(again.fontStyle, c.style) << c.file;
  }
}

TEST(Environment, FailedSaveIsReported) {
  Install in;
  EnvironmentSettings e = LoadEnvironment(in.paths);
  // The file's directory cannot be made, because a plain file already holds that name; the save
  // must fail and leave that file unchanged.
  e.envFile = in.dir / "blocker/voka.env";
  WriteFile(in.dir / "blocker", "a file where a directory should be");
  std::string err;
  EXPECT_FALSE(SaveEnvironment(e, &err));
  EXPECT_FALSE(err.empty());
  EXPECT_EQ(ReadFile(in.dir / "blocker"), "a file where a directory should be");
}

TEST(Environment, OversizedSettingsAreReportedAndNotOverwritten) {
  Install in;
  const std::string env = in.paths.configDir + "/voka.env";
  // The two setting lines plus kMaxSettingsFileSize semicolons push the file past the limit.
  const std::string big = "[System Infomation]\nTabSize=4\n" + std::string(kMaxSettingsFileSize, ';');
  WriteFile(env, big);
  std::vector<std::string> warnings;
  EnvironmentSettings e = LoadEnvironment(in.paths, &warnings);
  EXPECT_EQ(e.tabSize, 8);  // the defaults
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], env + " is larger than 4 MB, the most a file of this kind may hold");
  std::string err;
  EXPECT_FALSE(SaveEnvironment(e, &err));
  // The save refuses with the same message as the load, so the oversized file keeps its size on
  // disk.
  EXPECT_EQ(err, warnings[0]);
  EXPECT_EQ(std::filesystem::file_size(env), big.size());
}

// Opening a project records it at once, and only in its two sections: what a
// second running Tarvik wrote meanwhile (its recent entry, its utilities)
// stays, and so do the keys this run never read.
TEST(Environment, OpenedProjectIsRecordedAtOnceAndAloneInItsSections) {
  Install in;
  EnvironmentSettings e = LoadEnvironment(in.paths);
  e.recentProjects = {"/p/mine.pjt"};
  const std::string other =
      "[Comm Information]\nCommPort=/dev/ttyUSB1\n[Recent Project]\nRecent count=2\nRecentProj0=/p/other.pjt\n"
      "RecentProj1=/p/mine.pjt\n[Utility List]\nCount=1\nUtil1=/usr/bin/top\n";
  // Stands for another program's write, made after this run loaded, which the record has to merge
  // with.
  WriteFile(e.envFile, other);
  std::string err;
  ASSERT_TRUE(RecordOpenedProject(e, "/p/new.pjt", "88C9001", "kasm88", &err)) << err;
  // The list is rebuilt from the file on disk rather than from e's copy. The new project goes
  // first, then the file's order, with mine.pjt listed once.
  EXPECT_EQ(e.recentProjects, (std::vector<std::string>{"/p/new.pjt", "/p/other.pjt", "/p/mine.pjt"}));
  EnvironmentSettings back = LoadEnvironment(in.paths);
  EXPECT_EQ(back.recentProjects, e.recentProjects);
  EXPECT_EQ(back.lastProjName, "/p/new.pjt");
  EXPECT_EQ(back.lastDevice, "88C9001");
  EXPECT_EQ(back.commPort, "/dev/ttyUSB1");
  EXPECT_EQ(back.utilities, std::vector<std::string>{"/usr/bin/top"});
  // No [System Information] section is added, although e holds values for it.
  EXPECT_EQ(ReadFile(e.envFile).find("System Information"), std::string::npos);

  // Writing everything (the exit's save) keeps what the other Tarvik opened
  // since, below this run's own entries.
  EnvironmentSettings another = LoadEnvironment(in.paths);
  ASSERT_TRUE(RecordOpenedProject(another, "/p/third.pjt", "88C9002", "kasm88", &err)) << err;
  // e's list lacks third.pjt, yet the full save keeps it, after this run's three entries.
  ASSERT_TRUE(SaveEnvironment(e, &err)) << err;
  EXPECT_EQ(LoadEnvironment(in.paths).recentProjects,
            (std::vector<std::string>{"/p/new.pjt", "/p/other.pjt", "/p/mine.pjt", "/p/third.pjt"}));

  // While one holder has the lock a second one waits and then gives up.
  SettingsFileLock held(e.envFile);
  ASSERT_TRUE(held.locked()) << held.error();
  // A 100 ms timeout keeps the wait of the refused second lock short.
  SettingsFileLock second(e.envFile, 100);
  EXPECT_FALSE(second.locked());
  EXPECT_NE(second.error().find("voka.env.lock"), std::string::npos) << second.error();
}

// The lock never opens what is not a plain file of its own.
TEST(Environment, SettingsLockRefusesALinkOrAFifoInItsPlace) {
  TempDir dir;
  const std::string target = dir / "target";
  WriteFile(target, "keep");
  // The link points at a file holding "keep"; taking the lock must not open that file through the
  // link or change it.
  std::filesystem::create_symlink(target, dir / "a.env.lock");
  SettingsFileLock viaLink(dir / "a.env", 100);
  EXPECT_FALSE(viaLink.locked());
  EXPECT_EQ(ReadFile(target), "keep");
  ASSERT_EQ(::mkfifo((dir / "b.env.lock").c_str(), 0600), 0);
  // The FIFO itself can be opened, so the refusal comes from the regular-file check, whose message
  // is tested.
  SettingsFileLock viaFifo(dir / "b.env", 100);
  EXPECT_FALSE(viaFifo.locked());
  EXPECT_NE(viaFifo.error().find("not a regular file"), std::string::npos) << viaFifo.error();
}

// "&OK" of the utility dialog leaves keys beyond the new count in the file.
TEST(Environment, UtilityKeysBeyondTheCountStay) {
  Install in;
  EnvironmentSettings e = LoadEnvironment(in.paths);
  // The file holds three utilities and memory holds one: SaveUtilities rewrites Count and Util1
  // but leaves Util2 and Util3.
  WriteFile(e.envFile, "[Utility List]\nCount=3\nUtil1=/a\nUtil2=/b\nUtil3=/c\n");
  e.utilities = {"/z"};
  std::string err;
  ASSERT_TRUE(SaveUtilities(e, &err)) << err;
  const std::string out = ReadFile(e.envFile);
  EXPECT_NE(out.find("Count=1"), std::string::npos) << out;
  EXPECT_NE(out.find("Util1=/z"), std::string::npos) << out;
  EXPECT_NE(out.find("Util3=/c"), std::string::npos) << out;
  // Loading reads only Count entries, so the leftover Util3 is ignored.
  EXPECT_EQ(LoadEnvironment(in.paths).utilities, std::vector<std::string>{"/z"});
}

TEST(Environment, PortNames) {
  EnvironmentSettings e;
  e.portMap["COM3"] = "/dev/pts/4";
  struct Case {
    const char* port;
    const char* device;
  } cases[] = {{"COM1", "/dev/ttyS0"}, {"com8", "/dev/ttyS7"}, {"COM3", "/dev/pts/4"},
               {"COM9", "COM9"},       {"USB", "USB"},         {"/dev/ttyACM0", "/dev/ttyACM0"},
               {"SIM", "SIM"}};
  // An unmapped COM1 or com8 becomes /dev/ttyS0 or /dev/ttyS7. The map entry overrides COM3. COM9,
  // USB, SIM and a device path come back unchanged.
  for (const Case& c : cases) EXPECT_EQ(e.DevicePathOf(c.port), c.device) << c.port;
  // The Dorn model keeps USB; the Belo model replaces it, but passes a device path through.
  EXPECT_EQ(PortForModel(kEmuDorn, "USB"), "USB");
  EXPECT_NE(PortForModel(kEmuBelo, "USB"), "USB");
  EXPECT_EQ(PortForModel(kEmuBelo, "/dev/ttyS1"), "/dev/ttyS1");
}

TEST(Environment, ShortcutsAreWrittenOnFirstUseAndReadBack) {
  Install in;
  EnvironmentSettings e = LoadEnvironment(in.paths);
  std::array<int32_t, kShortcutCount> builtIn{};
  builtIn[0] = EncodeShortcut({0x76, false, false, false});  // F7
  builtIn[1] = EncodeShortcut({'S', true, true, true});
  auto r = LoadShortcuts(e, builtIn);
  // With nothing stored, the built-in values come back and are written to the registry file.
  EXPECT_EQ(r, builtIn);
  std::string reg = ReadFile(e.registryFile);
  // 17891411 is the stored form of Shift+Ctrl+Alt+S from builtIn[1].
  EXPECT_NE(reg.find("MenuItem1=17891411"), std::string::npos) << reg;
  builtIn[0] = 0;
  r = LoadShortcuts(e, builtIn);
  EXPECT_EQ(r[0], 0x76);  // stored value wins over the built-in one
  Shortcut s = DecodeShortcut(r[1]);
  EXPECT_TRUE(s.shift && s.ctrl && s.alt);
  EXPECT_EQ(s.key, 'S');
}

}  // namespace
// A new installation gets today's workbench; settings written before it
// existed keep the classic one; the choices are read back as stored.
TEST(Environment, WorkbenchIsTodaysForANewInstallationAndClassicForOldSettings) {
  // A default-constructed Workbench serves as the classic set the old-settings cases compare
  // against.
  const EnvironmentSettings::Workbench classic;
  {
    Install in;
    EnvironmentSettings e = LoadEnvironment(in.paths);
    EXPECT_EQ(e.workbench, EnvironmentSettings::Workbench::Modern());
    EXPECT_EQ(e.workbench.keyScheme, EnvironmentSettings::kKeysTarvik);
    // Kept from the start: the next run is no new installation but keeps them.
    EXPECT_EQ(LoadEnvironment(in.paths).workbench, EnvironmentSettings::Workbench::Modern());
    e.workbench.lineNumbers = false;
    e.workbench.keyScheme = EnvironmentSettings::kKeysVsCode;
    // Both changes are stored; documentsAsTabs keeps Modern's value on reload.
    ASSERT_TRUE(SaveWorkbench(e));
    const EnvironmentSettings again = LoadEnvironment(in.paths);
    EXPECT_FALSE(again.workbench.lineNumbers);
    EXPECT_TRUE(again.workbench.documentsAsTabs);
    EXPECT_EQ(again.workbench.keyScheme, EnvironmentSettings::kKeysVsCode);
  }
  {
    // A root from the environment stores nothing: still today's workbench.
    Install in("", true);
    EXPECT_EQ(LoadEnvironment(in.paths).workbench, EnvironmentSettings::Workbench::Modern());
  }
  {
    Install in;
    // An existing registry file without a [Workbench] section counts as settings from before it,
    // so the classic set is used.
    WriteFile(in.paths.configDir + "/registry.ini",
              "[Tarvik]\r\nCurrDrvDir=" + in.dir / "root/bin" + "\r\nOTP_Vcc=1\r\n");
    const std::string before = ReadFile(in.paths.configDir + "/registry.ini");
    EXPECT_EQ(LoadEnvironment(in.paths).workbench, classic);
    EXPECT_EQ(ReadFile(in.paths.configDir + "/registry.ini"), before);  // read, not written
  }
  {
    Install in;
    // A partial [Workbench] section: DocumentsAsTabs is read, the missing LineNumbers reads false,
    // and scheme 7 is not a known scheme.
    WriteFile(in.paths.configDir + "/registry.ini",
              "[Tarvik]\nOTP_Vcc=1\n[Workbench]\nDocumentsAsTabs=1\nKeyScheme=7\n");
    const EnvironmentSettings e = LoadEnvironment(in.paths);
    EXPECT_TRUE(e.workbench.documentsAsTabs);
    EXPECT_FALSE(e.workbench.lineNumbers);
    EXPECT_EQ(e.workbench.keyScheme, EnvironmentSettings::kKeysTarvik);  // unknown: Tarvik's
  }
}

// The history budget of going back in time: a file from before the section
// reads as 256 and is written back as it was; a changed budget is kept.
TEST(Environment, HistoryBudgetIsWrittenOnlyOnceChanged) {
  Install in;
  const std::string file =
      "[COMM INFORMATION]\r\nCommPort=SIM\r\nBaudrate=19200\r\n[System Infomation]\r\nEmulator=1\r\n";
  WriteFile(in.paths.configDir + "/voka.env", file);
  EnvironmentSettings e = LoadEnvironment(in.paths);
  // No [Time Travel] section, so the budget reads as 256.
  EXPECT_EQ(e.historyMB, 256);
  std::string err;
  ASSERT_TRUE(SaveEnvironment(e, &err)) << err;
  const std::string saved = ReadFile(in.paths.configDir + "/voka.env");
  // An unchanged default writes no section, and a second load and save leaves the file as it was.
  EXPECT_EQ(saved.find("Time Travel"), std::string::npos) << saved;
  ASSERT_TRUE(SaveEnvironment(LoadEnvironment(in.paths), &err)) << err;
  EXPECT_EQ(ReadFile(in.paths.configDir + "/voka.env"), saved) << "byte for byte";

  e.historyMB = 1024;
  ASSERT_TRUE(SaveEnvironment(e, &err)) << err;
  EXPECT_NE(ReadFile(in.paths.configDir + "/voka.env").find("[Time Travel]\r\nHistoryMB=1024\r\n"), std::string::npos);
  e = LoadEnvironment(in.paths);
  EXPECT_EQ(e.historyMB, 1024);
  // Back to the default: the section stays, with the value.
  e.historyMB = 256;
  ASSERT_TRUE(SaveEnvironment(e, &err)) << err;
  // Once written, the section is kept even when the value returns to 256.
  EXPECT_NE(ReadFile(in.paths.configDir + "/voka.env").find("HistoryMB=256\r\n"), std::string::npos);
  EXPECT_EQ(LoadEnvironment(in.paths).historyMB, 256);

  const struct {
    const char* stored;
    int read;
  } cases[] = {{"0", 0}, {"4096", 4096}, {"4097", 256}, {"-1", 256}, {"lots", 256}, {"", 256}};
  for (const auto& c : cases) {
    // Each case rewrites the whole file, changing only the stored HistoryMB value.
    WriteFile(in.paths.configDir + "/voka.env", file + "[Time Travel]\r\nHistoryMB=" + c.stored + "\r\n");
    EXPECT_EQ(LoadEnvironment(in.paths).historyMB, c.read) << c.stored;
  }
}

}  // namespace tarvik
