/*
 * Tests how project files are read, saved and closed. OpenProject and ReadProject fill a
 * ProjectSettings from an INI-style file, and refuse missing, binary, UTF-16 or oversized files
 * with one message. SaveProject, SaveFileLists and SaveKeptFlagsKey rewrite their own sections and
 * keys while keeping comments, line ends, unknown sections and their order. CloseProject writes
 * the window layout and watches, then empties the model. The helpers for relative paths,
 * comma-separated list values and version text are pinned too, and WindowsTree lays out a project
 * written the Windows way next to the files it lists.
 */
#include "ide/workspace/project.h"

#include <gtest/gtest.h>

#include "ide/workspace/ini.h"
#include "ide/workspace/paths.h"
#include "tools/common/readfile.h"
#include "ide/workspace/tests/testutil.h"

namespace tarvik {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// A project as the Windows program writes it: CR-LF, backslashes, names in
// another case than the files, the older Ros/Fpga keys next to the new ones.
const char* kWindowsProject =
    "[Project]\r\nVer=VOKA 2.44 PRJ\r\n"
    "; kept by hand\r\n"
    "[PROJECT INFORMATION]\r\nFamily=KOR8\r\nDevice=88C9001\r\nAsmFlag=1\r\nAsmOption= -l\r\n"
    "ClockValue=5000\r\nEmulator=1\r\nRosFlg=1\r\nRosVer=101\r\nFpgaVer=102\r\nEosVer=200\r\nEidVer=201\r\n"
    "SingleStepCnt=0\r\n"
    "[Data Breakpoint]\r\nOption=3\r\nUse0=0\r\nMask0=15\r\nCount0=4\r\nUse1=1\r\n"
    "[WatchInfo]\r\nCount=2\r\nWatch0=2,COUNT,COUNT,0,0,70000,12,0,0\r\nWatch1=256,FLAGS,,2,5,213,,3,1\r\n"
    "[Vendor Notes]\r\nanything=kept\r\n"
    "[SourceFiles]\r\nCount=2\r\nSrc0=.\\MAIN.SRC,1,0,0,1\r\nSrc1=..\\shared\\Util.src,0,1,1,0\r\n"
    "[LibraryFiles]\r\nCount=1\r\nLib0=..\\shared\\kor8.lib\r\n"
    "[ObjectFiles]\r\nCount=0\r\n"
    "[IncludeFiles]\r\nCount=2\r\nInc0=regs.inc,0,0\r\nInc1=REGS.INC,0,0\r\n"
    "[Desktop Info2]\r\nWatchWndLeft=10\r\nWatchWndRight=200\r\n";

// The project sits in proj/ and its lists reach into ../shared. The files on disk are lower case,
// while the project names MAIN.SRC and Util.src, so opening must find them whatever the case. The
// resolved paths come back as the names on disk.
struct WindowsTree {
  TempDir d;
  std::string pjt;
  WindowsTree() {
    pjt = d / "proj/demo.pjt";
    WriteFile(pjt, kWindowsProject);
    WriteFile(d / "proj/main.src", "");
    WriteFile(d / "shared/util.src", "");
    WriteFile(d / "shared/kor8.lib", "");
  }
};

TEST(ProjectRead, WindowsWrittenFileOpens) {
  WindowsTree t;
  ProjectSettings p;
  ProjectMessages msgs;
  ASSERT_TRUE(OpenProject(t.pjt, p, &msgs));
  EXPECT_TRUE(msgs.empty());
  EXPECT_EQ(p.family, "KOR8");
  EXPECT_EQ(p.device, "88C9001");
  // Values are trimmed when read; saving writes the option back with one leading space.
  EXPECT_EQ(p.asmOption, "-l");
  EXPECT_EQ(p.clockValue, 5000);
  // RosFlg, RosVer and FpgaVer take precedence over EosVer=200 and EidVer=201 in the same section.
  EXPECT_EQ(p.eosFlg, 1);  // the Ros/Fpga values win
  EXPECT_EQ(p.eosVer, "101");
  EXPECT_EQ(p.eidVer, "102");
  ASSERT_EQ(p.sources.size(), 2u);
  EXPECT_EQ(p.sources[0].path, t.d / "proj/main.src");
  EXPECT_EQ(p.sources[0].openFlag, 1);
  // Source fields run path, openFlag, renameFlag, firstInclude, includeCount, so
  // ".\MAIN.SRC,1,0,0,1" gives openFlag 1 and includeCount 1.
  EXPECT_EQ(p.sources[0].includeCount, 1);
  EXPECT_EQ(p.sources[1].path, t.d / "shared/util.src");
  EXPECT_EQ(p.sources[1].renameFlag, 1);
  EXPECT_EQ(p.libraries, std::vector<std::string>{t.d / "shared/kor8.lib"});
  EXPECT_EQ(p.includes.size(), 2u);
  // Both include entries are kept, but regs.inc and REGS.INC count as one name, kept in its first
  // spelling.
  EXPECT_EQ(p.includeNames, std::vector<std::string>{"regs.inc"});
  ASSERT_EQ(p.watches.size(), 2u);
  // Addresses keep 16 bits: 70000 & 0xFFFF is 4464, which is also what a save writes back.
  EXPECT_EQ(p.watches[0].address, 70000 & 0xFFFF);
  // The stored value "12" is not read back.
  EXPECT_EQ(p.watches[0].value, "");
  EXPECT_EQ(p.watches[1].shift, 3);
  EXPECT_EQ(p.dataBreakOption, 3);
  EXPECT_FALSE(p.dataBreaks[0].use);
  EXPECT_EQ(p.dataBreaks[0].mask, 15);
  // The file stores a width rather than a right edge: WatchWndLeft=10 and WatchWndRight=200 give a
  // right edge of 210.
  EXPECT_EQ(p.desktop.place[0].right, 210);
  // The hex and list paths are the project path with its extension replaced.
  EXPECT_EQ(p.HexPath(), t.d / "proj/demo.hex");
  EXPECT_EQ(p.ListPath(), t.d / "proj/demo.lst");
}

TEST(ProjectRead, ARelativeProjectPathIsTakenFromTheCurrentDirectory) {
  WindowsTree t;
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(t.d / "proj");
  ProjectSettings p;
  bool ok = OpenProject("demo.pjt", p, nullptr);
  // The directory is restored before any assertion, so a failed open cannot leave later tests
  // running in proj/.
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(ok);
  EXPECT_EQ(p.projectPath, t.pjt);
  EXPECT_EQ(p.sources[0].path, t.d / "proj/main.src");
}

TEST(ProjectRead, MissingKeysKeepTheModelsValues) {
  TempDir d;
  std::string pjt = d / "p.pjt";
  // The section name differs in case from the Windows file's spelling and still matches.
  WriteFile(pjt, "[Project Information]\nFamily=KOR4\nDevice=57C1001\n");
  ProjectSettings p;
  ASSERT_TRUE(OpenProject(pjt, p, nullptr));
  // Keys the file lacks leave the defaults of a fresh ProjectSettings, such as a clock of 8 and
  // trace mode 2.
  EXPECT_EQ(p.clockValue, 8);
  EXPECT_EQ(p.asmFlag, 1);
  EXPECT_EQ(p.dataBreaks[0].count, 1);
  EXPECT_TRUE(p.dataBreaks[0].use);
  EXPECT_EQ(p.traceMode, 2);
  EXPECT_EQ(p.eosVer, "");
}

TEST(ProjectRead, RefusedFilesSayWhy) {
  TempDir d;
  struct Case {
    const char* name;
    const char* text;     // nullptr: no file
    const char* message;  // part of the message
  } cases[] = {
      {"missing file", nullptr, "Can not find Project file..."},
      {"missing source", "[Project Information]\nFamily=KOR8\nDevice=X\n[SourceFiles]\nCount=1\nSrc0=./gone.src,0,0,0,0\n",
       "gone.src\" file..."},
      {"root-relative Windows name", "[Project Information]\nFamily=KOR8\nDevice=X\n[SourceFiles]\nCount=1\nSrc0=\\a.src,0,0,0,0\n",
       "Can not find \"\\a.src\" file..."},
      {"no device", "[Project Information]\nFamily=KOR8\n", "Confirm project information."},
  };
  // Every refusal gives exactly one message and leaves the model closed. A root-relative Windows
  // name resolves to nothing and is reported as written.
  for (const Case& c : cases) {
    std::string pjt = d / (std::string(c.name) + ".pjt");
    if (c.text) WriteFile(pjt, c.text);
    ProjectSettings p;
    ProjectMessages msgs;
    EXPECT_FALSE(OpenProject(pjt, p, &msgs)) << c.name;
    ASSERT_EQ(msgs.size(), 1u) << c.name;
    EXPECT_NE(msgs[0].text.find(c.message), std::string::npos) << c.name << ": " << msgs[0].text;
    EXPECT_FALSE(p.IsOpen());
  }
}

// Lines before any section, a header without its closing bracket, text without '=' and a key-less
// "=no key" are all skipped. Keys and values are trimmed of blanks.
TEST(ProjectRead, TextFromOtherVersionsOpensWhateverElseItHolds) {
  TempDir d;
  std::string pjt = d / "other.pjt";
  WriteFile(d / "a.src", "");
  WriteFile(pjt,
            "Family=KOR4\n"  // before any section: belongs to none
            "[Project Information\n"  // no closing bracket: not a section
            "this line means nothing here\n"
            "[Project Information]\n"
            "Family=KOR8\n\n  Device = 88C9001  \n=no key\nClockValue=fast\n"
            "[Future Section]\nWhatever=1\n"
            "[SourceFiles]\n"
            "Count=2147483647\n"  // far more than listed: costs nothing
            "Src0=a.src,0,0,0,0\nSrc07=b.src,0,0,0,0\nSrcX=c.src\n"
            "[WatchInfo]\nCount=99999999\nWatch3=2,N,N,0,0,16,,0,0\nWatch1=2,M,M,0,0,8,,0,0\n");
  ProjectSettings p;
  ProjectMessages msgs;
  ASSERT_TRUE(OpenProject(pjt, p, &msgs)) << (msgs.empty() ? "" : msgs[0].text);
  EXPECT_TRUE(msgs.empty());
  EXPECT_EQ(p.family, "KOR8");
  EXPECT_EQ(p.device, "88C9001");
  EXPECT_EQ(p.clockValue, 8);  // unreadable number: the default
  EXPECT_EQ(p.traceMode, 2);
  // Only keys with a plain index are read: Src07 and SrcX are skipped.
  ASSERT_EQ(p.sources.size(), 1u);
  EXPECT_EQ(p.sources[0].path, d / "a.src");
  // Watch1 and Watch3 become the first and second watches: gaps in the numbering close up, and the
  // order follows the index rather than the line order.
  ASSERT_EQ(p.watches.size(), 2u);  // in index order
  EXPECT_EQ(p.watches[0].name, "M");
  EXPECT_EQ(p.watches[1].name, "N");
}

TEST(ProjectRead, FilesThatAreNotTextAreRefusedNamingTheLine) {
  TempDir d;
  const std::string good = "[Project Information]\r\nFamily=KOR8\r\nDevice=88C9001\r\n";
  // An FF FE mark followed by each character and a zero byte is UTF-16 little-endian text, which
  // is refused with its own message.
  std::string utf16 = "\xFF\xFE";
  for (char c : good) utf16 += std::string{c, '\0'};
  std::string garbage;
  for (int i = 0; i < 512; ++i) garbage += static_cast<char>((i * 131 + 7) & 0xFF);
  struct Case {
    const char* name;
    std::string bytes;
    std::string message;  // after the quoted path
  } cases[] = {
      {"nul", good + "Src0=a" + std::string(1, '\0') + "\r\n", " is not a project file: line 4 holds binary data (byte 00)."},
      {"garbage", garbage, " is not a project file: line 1 holds binary data (byte 07)."},
      {"utf16", utf16, " is not a project file: it is saved as UTF-16 text; save it as plain text (ANSI or UTF-8)."},
  };
  for (const Case& c : cases) {
    std::string pjt = d / (std::string(c.name) + ".pjt");
    WriteFile(pjt, c.bytes);
    ProjectSettings p;
    ProjectMessages msgs;
    EXPECT_FALSE(OpenProject(pjt, p, &msgs)) << c.name;
    ASSERT_EQ(msgs.size(), 1u) << c.name;
    // The message begins with the quoted path, then names the first line holding a byte that
    // cannot be text, giving the byte in hex.
    EXPECT_EQ(msgs[0].text, "\"" + pjt + "\"" + c.message) << c.name;
    EXPECT_FALSE(p.IsOpen()) << c.name;
    // Tools that read a project without opening it refuse it the same way.
    msgs.clear();
    // ReadProject refuses with the same message.
    EXPECT_FALSE(ReadProject(pjt, p, &msgs)) << c.name;
    ASSERT_EQ(msgs.size(), 1u) << c.name;
    EXPECT_EQ(msgs[0].text, "\"" + pjt + "\"" + c.message) << c.name;
  }
}

TEST(ProjectRead, OversizedAndEndlessFilesAreRefusedNamingTheLimit) {
  TempDir d;
  const std::string big = d / "big.pjt", endless = d / "endless.pjt";
  // The header plus kMaxSettingsFileSize comment characters puts the file just over the limit.
  WriteFile(big, "[Project Information]\nFamily=KOR8\nDevice=88C9001\n" +
                     std::string(kMaxSettingsFileSize, ';'));
  // The link to /dev/zero yields endless zero bytes, yet it is refused with the size message
  // rather than as binary data. This case needs a system that provides /dev/zero.
  std::filesystem::create_symlink("/dev/zero", endless);
  for (const std::string& pjt : {big, endless}) {
    ProjectSettings p;
    ProjectMessages msgs;
    EXPECT_FALSE(OpenProject(pjt, p, &msgs)) << pjt;
    ASSERT_EQ(msgs.size(), 1u) << pjt;
    // Unlike the binary refusals, this message does not quote the path.
    EXPECT_EQ(msgs[0].text, pjt + " is larger than 4 MB, the most a file of this kind may hold");
  }
}

TEST(ProjectSave, RewritesItsSectionsAndKeepsTheRest) {
  WindowsTree t;
  ProjectSettings p;
  ASSERT_TRUE(OpenProject(t.pjt, p, nullptr));
  p.clockValue = 8000;
  // Entry 1 is set here, but reading the file back below shows it was not stored.
  p.dataBreaks[1].use = true;  // only entry 0 is stored
  p.watches.resize(1);
  p.watches[0].value = "0C";
  std::string err;
  ASSERT_EQ(SaveProject(p, &err), SaveResult::kSaved) << err;
  // The open-file list is upper case and names util.src, so util.src is saved as open and main.src
  // as closed.
  ASSERT_EQ(SaveFileLists(p, {ToUpper(t.d / "shared/util.src")}, &err), SaveResult::kSaved) << err;
  std::string out = ReadFile(t.pjt);
  // Line ends, comments, other sections and the order of sections survive.
  EXPECT_EQ(out.find("\n\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("\r\r"), std::string::npos);
  // Ver is rewritten, the hand comment stays right after it, and the section header keeps its
  // upper-case spelling.
  EXPECT_NE(out.find("Ver=VOKA 1.00 PRJ\r\n; kept by hand\r\n[PROJECT INFORMATION]\r\nFamily=KOR8\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[Vendor Notes]\r\nanything=kept\r\n"), std::string::npos);
  EXPECT_LT(out.find("[Vendor Notes]"), out.find("[SourceFiles]"));
  // The legacy keys of [Project Information] are gone, the new ones written.
  EXPECT_EQ(out.find("Emulator="), std::string::npos);
  EXPECT_EQ(out.find("RosVer"), std::string::npos);
  // The Ros and Fpga values read earlier are written under the Eos and Eid keys.
  EXPECT_NE(out.find("EosFlg=1\r\nEidFlg=0\r\nEosVer=101\r\nEidVer=102\r\n"), std::string::npos);
  EXPECT_NE(out.find("AsmOption= -l\r\n"), std::string::npos);
  // A SingleStepCnt of 0 read from the file is saved as 1.
  EXPECT_NE(out.find("SingleStepCnt=1\r\n"), std::string::npos);
  // The address is written masked as 4464, and the seventh field holds the value set above. Watch1
  // is gone after the resize.
  EXPECT_NE(out.find("[WatchInfo]\r\nCount=1\r\nWatch0=2,COUNT,COUNT,0,0,4464,0C,0,0\r\n"), std::string::npos);
  EXPECT_EQ(out.find("Use1"), out.rfind("Use1"));  // the stale Use1 line is not duplicated
  // Relative lists with '/' and open flags from the open files.
  EXPECT_NE(out.find("Src0=./main.src,0,0,0,1,0\r\nSrc1=../shared/util.src,1,1,1,0,0\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Lib0=../shared/kor8.lib\r\n"), std::string::npos);
  EXPECT_NE(out.find("[ObjectFiles]\r\nCount=0\r\n"), std::string::npos);

  ProjectSettings again;
  ASSERT_TRUE(OpenProject(t.pjt, again, nullptr));
  EXPECT_EQ(again.clockValue, 8000);
  EXPECT_FALSE(again.dataBreaks[1].use);
  EXPECT_EQ(again.sources[1].path, t.d / "shared/util.src");
}

TEST(ProjectSave, TheKeptFlagsKeyIsWrittenOnlyForAProjectThatKeepsThem) {
  WindowsTree t;
  ProjectSettings p;
  ASSERT_TRUE(OpenProject(t.pjt, p, nullptr));
  // The Windows file has no [Kept Flags] section, so the name is empty.
  EXPECT_EQ(p.keptFlagsFile, "");
  std::string err;
  ASSERT_EQ(SaveProject(p, &err), SaveResult::kSaved) << err;
  EXPECT_EQ(ReadFile(t.pjt).find("Kept Flags"), std::string::npos);  // a classic project stays one
  EXPECT_EQ(SaveKeptFlagsKey(p, &err), SaveResult::kSkipped);

  // The key alone is added; everything else stays as it was.
  const std::string before = ReadFile(t.pjt);
  p.keptFlagsFile = t.d / "proj/demo.flags";
  ASSERT_EQ(SaveKeptFlagsKey(p, &err), SaveResult::kSaved) << err;
  // The section is appended after a blank line, with the path relative to the project.
  EXPECT_EQ(ReadFile(t.pjt), before + "\r\n[Kept Flags]\r\nFile=./demo.flags\r\n");
  ProjectSettings again;
  ASSERT_TRUE(OpenProject(t.pjt, again, nullptr));
  EXPECT_EQ(again.keptFlagsFile, t.d / "proj/demo.flags");
  // A full save keeps it, once.
  ASSERT_EQ(SaveProject(again, &err), SaveResult::kSaved) << err;
  const std::string out = ReadFile(t.pjt);
  EXPECT_NE(out.find("[Kept Flags]\r\nFile=./demo.flags\r\n"), std::string::npos) << out;
  // find and rfind meet at one place, so the section appears once.
  EXPECT_EQ(out.find("Kept Flags"), out.rfind("Kept Flags"));
}

TEST(ProjectSave, SkipsWhatItMustNotWrite) {
  TempDir d;
  std::string pjt = d / "p.pjt";
  const std::string text = "[SourceFiles]\nCount=1\nSrc0=./old.src,0,0,0,0\n";
  WriteFile(pjt, text);
  ProjectSettings p;
  p.projectPath = pjt;
  // Without a device, nothing is saved.
  EXPECT_EQ(SaveProject(p), SaveResult::kSkipped);  // no device
  EXPECT_EQ(SaveFileLists(p, {}), SaveResult::kSkipped);  // no sources: the old lists stay
  // Neither skipped save touched the file.
  EXPECT_EQ(ReadFile(pjt), text);
  p.device = "88C9001";
  p.projectPath = d / "gone/p.pjt";
  EXPECT_EQ(SaveProject(p), SaveResult::kSkipped);
  ProjectMessage m;
  EXPECT_FALSE(CanSaveProject(p, &m));
  EXPECT_EQ(m.text, "No exists folder of \"" + d / "gone" + "\"...");
}

TEST(ProjectSave, FailedWriteKeepsTheOldFile) {
  TempDir d;
  std::string pjt = d / "p.pjt";
  // Writing a file inside p.pjt makes p.pjt a directory, so the project cannot be written there.
  WriteFile(pjt + "/inside", "x");  // a directory stands where the file should be
  ProjectSettings p;
  p.projectPath = pjt;
  p.device = "88C9001";
  std::string err;
  EXPECT_EQ(SaveProject(p, &err), SaveResult::kFailed);
  EXPECT_FALSE(err.empty());
  // The failed write leaves whatever stood at the path as it was.
  EXPECT_EQ(ReadFile(pjt + "/inside"), "x");
}

TEST(ProjectClose, WritesDesktopAndWatchesThenEmptiesTheModel) {
  WindowsTree t;
  ProjectSettings p;
  ASSERT_TRUE(OpenProject(t.pjt, p, nullptr));
  DesktopLayout layout;
  // Index 6 of the layout is written under the MemoryWnd keys.
  layout.where[6] = 3;
  layout.place[6] = {5, 6, 105, 56};
  ASSERT_EQ(CloseProject(p, &layout), SaveResult::kSaved);
  EXPECT_FALSE(p.IsOpen());
  // Closing resets the model, so the clock returns to its default of 8.
  EXPECT_EQ(p.clockValue, 8);
  std::string out = ReadFile(t.pjt);
  EXPECT_NE(out.find("MemoryWnd=3\r\n"), std::string::npos);
  // Width and height are written: 105 - 5 is 100, and 56 - 6 is 50.
  EXPECT_NE(out.find("MemoryWndRight=100\r\nMemoryWndBottom=50\r\n"), std::string::npos);
  // The given layout replaces the file's watch window place, whose left edge was 10 before.
  EXPECT_NE(out.find("WatchWndLeft=0\r\n"), std::string::npos);
  EXPECT_NE(out.find("Count=2\r\nWatch0="), std::string::npos);
}

// The Signals window keeps its place, layout and signals in a section of its
// own: a project that never used it is written as before, and one that did
// differs only by that section (older readers skip it).
TEST(ProjectSignals, KeptInTheirOwnSectionAndReadBack) {
  WindowsTree t;
  // Each call starts again from kWindowsProject, so the files written with and without signals can
  // be compared byte for byte.
  auto closeWith = [&](const SignalsDesktop* s) {
    WriteFile(t.pjt, kWindowsProject);
    ProjectSettings p;
    EXPECT_TRUE(OpenProject(t.pjt, p, nullptr));
    // A file without a [Signals] section reads as not written.
    EXPECT_FALSE(p.desktop.signalsWindow.written);
    DesktopLayout layout = p.desktop;
    if (s) layout.signalsWindow = *s;
    EXPECT_EQ(CloseProject(p, &layout), SaveResult::kSaved);
    return ReadFile(t.pjt);
  };
  const std::string plain = closeWith(nullptr);
  EXPECT_EQ(plain.find("[Signals]"), std::string::npos);

  SignalsDesktop s;
  s.written = true;
  s.where = 3;
  // The place is stored as width and height: 510 - 10 is 500, and 220 - 20 is 200.
  s.place = {10, 20, 510, 220};
  s.layout = "0,4000,100,-,160";
  s.texts = {"LED_PORT", "LED_PORT.0", "[counter]:16"};
  const std::string with = closeWith(&s);
  // The section comes after the others, a blank line apart.
  const std::string section =
      "\r\n[Signals]\r\nWindow=3\r\nLeft=10\r\nTop=20\r\nWidth=500\r\nHeight=200\r\n"
      "Layout=0,4000,100,-,160\r\nCount=3\r\nSignal0=LED_PORT\r\nSignal1=LED_PORT.0\r\n"
      "Signal2=[counter]:16\r\n";
  const auto at = with.find(section);
  ASSERT_NE(at, std::string::npos) << with;
  // Cutting the section out must give exactly the file written without signals.
  EXPECT_EQ(with.substr(0, at) + with.substr(at + section.size()), plain);

  ProjectSettings p;
  ASSERT_TRUE(OpenProject(t.pjt, p, nullptr));
  const SignalsDesktop& r = p.desktop.signalsWindow;
  EXPECT_TRUE(r.written);
  EXPECT_EQ(r.where, 3);
  EXPECT_EQ(r.place.left, 10);
  // Reading turns width and height back into edges.
  EXPECT_EQ(r.place.bottom, 220);
  EXPECT_EQ(r.layout, s.layout);
  EXPECT_EQ(r.texts, s.texts);

  // Fewer signals leave none of the old ones behind; a closed window keeps its list.
  DesktopLayout layout = p.desktop;
  layout.signalsWindow.where = 0;
  layout.signalsWindow.texts = {"P0"};
  // where=0 still writes the list, and the single signal must remove the Signal1 and Signal2 lines
  // written before.
  ASSERT_EQ(CloseProject(p, &layout), SaveResult::kSaved);
  ASSERT_TRUE(OpenProject(t.pjt, p, nullptr));
  EXPECT_EQ(p.desktop.signalsWindow.where, 0);
  EXPECT_EQ(p.desktop.signalsWindow.texts, std::vector<std::string>{"P0"});
  EXPECT_EQ(ReadFile(t.pjt).find("Signal1="), std::string::npos);
}

// Expressions of the watch live in their own section with their places in the
// list; [WatchInfo] holds the fixed records exactly as without them, so an
// older reader sees the same list. A file without the section is rewritten as
// before, and one whose expressions are all gone loses the section again.
TEST(ProjectWatchExpressions, KeptApartFromTheFixedRecords) {
  WindowsTree t;
  ProjectSettings p;
  ASSERT_TRUE(OpenProject(t.pjt, p, nullptr));
  std::string err;
  ASSERT_EQ(SaveProject(p, &err), SaveResult::kSaved) << err;
  const std::string plain = ReadFile(t.pjt);
  EXPECT_EQ(plain.find("WatchExpressions"), std::string::npos);
  // Every section of the file comes back in its order (saving adds its own after them).
  IniFile before, rewritten;
  WriteFile(t.d / "before.pjt", kWindowsProject);
  ASSERT_TRUE(before.Load(t.d / "before.pjt"));
  ASSERT_TRUE(rewritten.Load(t.pjt));
  const std::vector<std::string> sections = rewritten.Sections();
  ASSERT_GE(sections.size(), before.Sections().size());
  // The sections of the untouched Windows text come first in the saved file, in their order.
  EXPECT_EQ(std::vector<std::string>(sections.begin(), sections.begin() + before.Sections().size()),
            before.Sections());

  auto expression = [](const std::string& text) {
    WatchItem w;
    w.expression = true;
    w.name = w.displayName = text;
    return w;
  };
  // The expressions go to places 0 and 2 of the list, before and between the fixed watches.
  p.watches.insert(p.watches.begin(), expression("[tab]+R0*2"));
  p.watches.insert(p.watches.begin() + 2, expression("$"));
  ASSERT_EQ(SaveProject(p, &err), SaveResult::kSaved) << err;
  const std::string out = ReadFile(t.pjt);
  // The fixed records keep numbers 0 and 1 without gaps, as in a file without expressions. FLAGS's
  // empty third field is written as 0.
  EXPECT_NE(out.find("[WatchInfo]\r\nCount=2\r\nWatch0=2,COUNT,COUNT,0,0,4464,,0,0\r\n"
                     "Watch1=256,FLAGS,0,2,5,213,,3,1\r\n"),
            std::string::npos)
      << out;
  // Each Expr line holds the expression's place in the whole list, followed by its text.
  EXPECT_NE(out.find("[WatchExpressions]\r\nCount=2\r\nExpr0=0,[tab]+R0*2\r\nExpr1=2,$\r\n"), std::string::npos)
      << out;

  ProjectSettings again;
  ASSERT_TRUE(OpenProject(t.pjt, again, nullptr));
  std::vector<std::string> names;
  for (const WatchItem& w : again.watches) names.push_back((w.expression ? "=" : "") + w.name);
  // Reading puts each expression back at its place among the fixed watches.
  EXPECT_EQ(names, (std::vector<std::string>{"=[tab]+R0*2", "COUNT", "=$", "FLAGS"}));

  // Closing writes them too; without them the section goes again.
  ASSERT_EQ(CloseProject(again, nullptr), SaveResult::kSaved);
  EXPECT_NE(ReadFile(t.pjt).find("Expr1=2,$\r\n"), std::string::npos);
  p.watches.erase(p.watches.begin() + 2);
  p.watches.erase(p.watches.begin());
  ASSERT_EQ(SaveProject(p, &err), SaveResult::kSaved) << err;
  IniFile without;
  ASSERT_TRUE(without.Load(t.pjt));
  // With the expressions gone, the sections match those after the plain save, so
  // [WatchExpressions] has been removed.
  EXPECT_EQ(without.Sections(), sections);
  // The text up to [Timer Information], a section the save adds, matches the plain save.
  EXPECT_NE(ReadFile(t.pjt).find(plain.substr(0, plain.find("[Timer Information]"))), std::string::npos);
}

TEST(ProjectWatchExpressions, EntriesThatMakeNoExpressionAreLeftOut) {
  TempDir d;
  const std::string pjt = d / "p.pjt";
  // Expr0's place lies beyond the single watch, so it goes last. Expr1's place is not a number,
  // Expr2 has no text and Expr3 has no comma, so all three are left out. Expr4 is trimmed and goes
  // first.
  WriteFile(pjt,
            "[WatchInfo]\nCount=1\nWatch0=2,M,M,0,0,8,,0,0\n"
            "[WatchExpressions]\nCount=5\nExpr0=9,far+1\nExpr1=x,bad\nExpr2=0,\nExpr3=nocomma\nExpr4=0, a + b \n"
            "Expr7=0,beyond\n");
  ProjectSettings p;
  // The result is not checked, since only the watches matter here.
  ReadProject(pjt, p);
  std::vector<std::string> names;
  for (const WatchItem& w : p.watches) names.push_back((w.expression ? "=" : "") + w.name);
  // A place beyond the list puts the expression last; Expr7 lies beyond Count.
  EXPECT_EQ(names, (std::vector<std::string>{"=a + b", "M", "=far+1"}));
}

TEST(ProjectPaths, RelativeNames) {
  struct Case {
    const char* project;
    const char* file;
    const char* written;
  } cases[] = {
      {"/w/proj/a.pjt", "/w/proj/main.src", "./main.src"},
      {"/w/proj/a.pjt", "/w/proj/sub/Main.SRC", "./sub/Main.SRC"},
      {"/w/proj/a.pjt", "/w/lib/x.lib", "../lib/x.lib"},
      {"/w/proj/deep/a.pjt", "/w/x.o", "../../x.o"},
      {"/w/proj/a.pjt", "/opt/kor/x.lib", "/opt/kor/x.lib"},  // another tree stays absolute
      {"/w/proj/a.pjt", "C:\\Tarvik\\x.lib", "C:\\Tarvik\\x.lib"},
      {"/w/proj/a.pjt", "ab", "ab"},
  };
  for (const Case& c : cases) {
    // A file under the project's folder or beside it gets a ./ or ../ form. A path from another
    // tree, a drive path and a bare name stay as given.
    EXPECT_EQ(MakeRelativePath(c.project, c.file), c.written) << c.file;
    if (c.file[0] == '/') {
      // Only absolute POSIX paths are checked to round-trip.
      EXPECT_EQ(ResolveRelativePath(c.project, c.written), c.file) << c.written;
    }
  }
  struct Back {
    const char* entry;
    const char* resolved;
  } back[] = {
      {".\\a\\b.src", "/w/proj/a/b.src"}, {"..\\..\\x.src", "/x.src"}, {"b.src", "/w/proj/b.src"},
      {"\\b.src", ""},                   {"/abs/b.src", "/abs/b.src"}, {"D:\\b.src", "D:\\b.src"},
  };
  // Backslashes are read as separators relative to the project folder. A name starting with a
  // single backslash resolves to the empty string, and absolute or drive paths are kept.
  for (const Back& b : back) EXPECT_EQ(ResolveRelativePath("/w/proj/a.pjt", b.entry), b.resolved) << b.entry;
}

TEST(ProjectPaths, SplittingListValues) {
  struct Case {
    const char* value;
    size_t count;
    std::vector<std::string> fields;
  } cases[] = {
      {"./a.src,1,0,2,3", 5, {"./a.src", "1", "0", "2", "3"}},
      {" ./a.src , ,1", 5, {"./a.src", "0", "1", "0", "0"}},
      {"./my,file.src,1,0,0,0", 5, {"./my,file.src", "1", "0", "0", "0"}},
      {"./a.src,1,0,0,0,9", 5, {"./a.src", "1", "0", "0", "0"}},  // extra fields are ignored
      {"./a.src,,0,0,0,9", 5, {"./a.src", "0", "0", "0", "0"}},   // an empty field is no part of the name
      {"./my,file.src,1,0,0,0,12", 5, {"./my,file.src", "1", "0", "0", "0"}},
      {"./a.src,1,0,0,0,caret 12,more", 5, {"./a.src", "1", "0", "0", "0"}},
      {"x.inc,2,3", 3, {"x.inc", "2", "3"}},
      {"x.inc,2,3,4", 3, {"x.inc", "2", "3"}},
      {"x.inc", 3, {"x.inc", "0", "0"}},
      {"a,,b", 0, {"a", "0", "b"}},
  };
  // The cases set the rules: fields are trimmed and an empty field becomes "0". Missing trailing
  // fields are filled with "0" and fields beyond count are dropped. Commas inside the name are
  // kept, and a count of 0 keeps every field.
  for (const Case& c : cases) EXPECT_EQ(SplitFields(c.value, c.count), c.fields) << c.value;
}

TEST(ProjectVersion, MajorDotTwoDigitMinor) {
  struct Case {
    const char* version;
    const char* text;
  } cases[] = {{"1.0.0", "1.00"}, {"2.44", "2.44"}, {"2.4.1", "2.04"}, {"3", "3.00"}, {"10.12-rc1", "10.12"}};
  // Only major and minor are kept, with the minor as two digits: 2.4.1 gives 2.04, and a suffix
  // such as -rc1 is dropped.
  for (const Case& c : cases) EXPECT_EQ(VersionText(c.version), c.text) << c.version;
}

// A later version appends fields of its own (the caret line of a source, ...):
// this reader takes the fields it knows and opens the project as before.
TEST(ProjectRead, ListValuesWithMoreFieldsThanKnownOpen) {
  TempDir d;
  std::string pjt = d / "demo.pjt";
  WriteFile(d / "main.src", "");
  WriteFile(d / "my,util.src", "");
  WriteFile(pjt,
            "[Project Information]\nFamily=KOR8\nDevice=88C9001\n"
            "[WatchInfo]\nCount=1\nWatch0=2,COUNT,COUNT,0,0,16,,0,0,extra\n"
            "[SourceFiles]\nCount=2\nSrc0=./main.src,1,0,2,3,57\nSrc1=./my,util.src,,1,0,0,8\n"
            "[IncludeFiles]\nCount=1\nInc0=regs.inc,0,0,9\n");
  ProjectSettings p;
  ProjectMessages msgs;
  ASSERT_TRUE(OpenProject(pjt, p, &msgs));
  EXPECT_TRUE(msgs.empty());
  ASSERT_EQ(p.sources.size(), 2u);
  EXPECT_EQ(p.sources[0].path, d / "main.src");
  EXPECT_EQ(p.sources[0].openFlag, 1);
  // "./main.src,1,0,2,3,57" gives openFlag 1, renameFlag 0, firstInclude 2 and includeCount 3.
  EXPECT_EQ(p.sources[0].firstInclude, 2);
  EXPECT_EQ(p.sources[0].includeCount, 3);
  EXPECT_EQ(p.sources[1].path, d / "my,util.src");
  // In "my,util.src,,1,0,0,8" the empty field after the name is openFlag, read as 0.
  EXPECT_EQ(p.sources[1].openFlag, 0);
  EXPECT_EQ(p.sources[1].renameFlag, 1);
  // The sixth field is the caret line of the file's editor, after a path with a comma too.
  EXPECT_EQ(p.sources[0].caretLine, 57);
  EXPECT_EQ(p.sources[1].caretLine, 8);
  ASSERT_EQ(p.includes.size(), 1u);
  EXPECT_EQ(p.includes[0].nestedCount, 0);
  ASSERT_EQ(p.watches.size(), 1u);
  EXPECT_EQ(p.watches[0].name, "COUNT");
  // The field after the nine known ones of Watch0 is ignored.
  EXPECT_EQ(p.watches[0].mask, 0);
}

}  // namespace
}  // namespace tarvik
