// ROM code generation against the real romcast, the source conversion with
// stand-in converters, and the system-file version choice.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <regex>

#include "ide/programming/rom/rom_codegen.h"
#include "ide/programming/rom/source_conversion.h"
#include "ide/programming/rom/system_versions.h"
#include "ide/workspace/environment.h"
#include "ide/workspace/paths.h"
#include "ide/workspace/project.h"
#include "ide/workspace/tests/testutil.h"
#include "ide/prompts/scripted_prompts.h"

namespace tarvik {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// The trailing "CC" only fills the checksum position; the sums asserted below count the 16 data
// bytes alone, none of the count, address, type or that final pair.
std::string Line(const std::string& data) {  // ":10" 0000 00 + data + "CC"
  return ":10000000" + data + "CC";
}

TEST(ObjChecksum, CountsOnlyFullRecordsAndStopsAtNonHex) {
  // The sixteen bytes are 1 through 16, which add to 16*17/2 = 136.
  const std::string sixteen = "0102030405060708090A0B0C0D0E0F10";  // sum 0x88
  // A full record here is 43 characters: the colon, 8 header digits, 32 data digits and 2 checksum
  // digits. So the 42-character case and the two short non-data records count nothing. "ZZ" ends
  // the count after 01 and 02 for a sum of 3. Sixteen bytes of lower-case "ff" give 16*255 =
  // 0xFF0.
  struct Case {
    const char* name;
    std::string text;
    std::uint16_t sum;
  } cases[] = {
      {"full line", Line(sixteen) + "\n", 0x88},
      {"CRLF line", Line(sixteen) + "\r\n", 0x88},
      {"no final newline", Line(sixteen), 0x88},
      // 42 characters: the checksum pair missing; it does not count.
      {"42 characters", ":10000000" + sixteen + "C", 0},
      {"segment and end records", ":020000021000EC\n:00000001FF\n", 0},
      {"stops at a non-hex pair", ":100000000102ZZ0405060708090A0B0C0D0E0F10CC\n", 3},
      {"lower case digits", Line("ffffffffffffffffffffffffffffffff") + "\n", 0xFF0},
  };
  // The case name is streamed so that a failing entry is identified by it.
  for (const Case& c : cases) EXPECT_EQ(ObjChecksum(c.text), c.sum) << c.name;

  std::string many;  // 0x1000 bytes of 0xFF: 0xFF000 kept to 16 bits
  // The 256 records of 16 bytes push the running sum past 0xFFFF, so the expected 0xF000 shows the
  // sum wraps rather than stopping at 0xFFFF or widening.
  for (int i = 0; i < 256; ++i) many += Line(std::string(32, 'F')) + "\n";
  EXPECT_EQ(ObjChecksum(many), 0xF000);
}

// Names starting with digits are the old naming, listed as "QM" plus the upper-cased name. Names
// starting with V7 are the new naming, upper-cased. The extension matches in any case, and
// DeviceList.dat and kor8.dev appear in neither list.
TEST(RomDevices, ListsBothNamingsAndConvertsBetweenThem) {
  TempDir d;
  for (const char* f : {"88c9001.dev", "57C1001.Dev", "88C9002.DEV", "V7C8901.dev", "v7c8902.Dev",
                        "DeviceList.dat", "kor8.dev"})
    WriteFile(d / f, "x");
  // Sorted: 57C1001 comes before the two 88C names although it was written second.
  EXPECT_EQ(RomDeviceList(d.path(), false),
            (std::vector<std::string>{"QM57C1001", "QM88C9001", "QM88C9002"}));
  EXPECT_EQ(RomDeviceList(d.path(), true), (std::vector<std::string>{"V7C8901", "V7C8902"}));

  ProjectSettings p;
  p.projectPath = d / "demo.pjt";
  // A lower-case "v7c" project device opens the form in the new naming with the upper-cased name
  // selected, and asmFlag 0 gives the "/m" option.
  p.device = "v7c8902";
  p.asmFlag = 0;
  p.sources.push_back({d / "src.v2/main.src"});
  RomGenForm f = RomGenOnShow(d.path(), p);
  EXPECT_TRUE(f.newNaming);
  EXPECT_EQ(f.device(), "V7C8902");
  EXPECT_EQ(f.options, "/m");
  // The output is the source's path with its extension replaced by ".hex".
  EXPECT_EQ(f.file, d / "src.v2/main.hex");  // a dot in a directory does not count

  // Switching converts the selection between the two forms and back, since each form's description
  // file exists.
  RomGenSwitchNaming(f, false, d.path());
  EXPECT_EQ(f.device(), "QM88C9002");
  RomGenSwitchNaming(f, true, d.path());
  EXPECT_EQ(f.device(), "V7C8902");

  // A converted name that has no description file selects the first entry.
  WriteFile(d / "88C1016.dev", "x");
  p.device = "88C1016";
  p.asmFlag = 1;
  f = RomGenOnShow(d.path(), p);
  EXPECT_FALSE(f.newNaming);
  EXPECT_EQ(f.device(), "QM88C1016");
  // With asmFlag 1 the output follows the project file, demo.pjt becoming demo.hex, although the
  // source list still holds main.src.
  EXPECT_EQ(f.file, d / "demo.hex");
  RomGenSwitchNaming(f, true, d.path());
  // The new-naming list holds only V7C8901 and V7C8902, neither being the conversion of QM88C1016,
  // so the first is selected.
  EXPECT_EQ(f.device(), "V7C8901");

  // An unknown project device selects the first; an empty list selects nothing.
  p.device = "88C7777";
  // 88C7777 has no file, so the old-naming list's first entry, QM57C1001, is selected.
  EXPECT_EQ(RomGenOnShow(d.path(), p).device(), "QM57C1001");
  TempDir empty;
  f = RomGenOnShow(empty.path(), p);
  // With no device files, selected is -1 and device() gives an empty string, both before and after
  // a switch of naming.
  EXPECT_EQ(f.selected, -1);
  RomGenSwitchNaming(f, true, empty.path());
  EXPECT_EQ(f.device(), "");
}

TEST(RomPaths, ReplaceTheExtensionOfTheFileName) {
  // Only the last extension of the file name is replaced. The dot in "a.b" and the ".v1" part
  // stay, and the upper-case ".HEX" is replaced too.
  EXPECT_EQ(RomObjPath("/a.b/Prog.v1.HEX"), "/a.b/Prog.v1.obj");
  EXPECT_EQ(RomCopyPath("/a.b/prog"), "/a.b/prog.rom");
  // A name that is only ".hex" counts as having no extension, so ".obj" is appended, just as
  // "prog" gets ".rom".
  EXPECT_EQ(RomObjPath("dir/.hex"), "dir/.hex.obj");
}

class RomGen : public ::testing::Test {
 protected:
  // These tests run only against a built romcast found under KOR_BIN_DIR and are skipped
  // otherwise. onFailure turns any prompt the test did not script into a test failure.
  void SetUp() override {
    const char* bin = std::getenv("KOR_BIN_DIR");
    if (!bin) GTEST_SKIP() << "KOR_BIN_DIR not set";
    romcast = FindRomcast(bin);
    if (!IsRunnable(romcast)) GTEST_SKIP() << "romcast not built";
    prompts.onFailure = [](const std::string& m) { ADD_FAILURE() << m; };
  }
  TempDir dir;
  std::string romcast;
  SpawnRunner runner;
  ScriptedPrompts prompts;
};

TEST_F(RomGen, WritesObjAndRomWithTheChecksumRomcastPrints) {
  // Mixed case in the directory and the name: the path reaches romcast as typed.
  const std::string hex = dir / "Out.Dir/Prog.hex";
  // One 4-byte data record at address 0x0010 holding 01 02 03 04, then the end record.
  WriteFile(hex, ":0400100001020304E2\n:00000001FF\n");
  RomGenForm f;
  f.devices = {"QM88C9002"};  // 4 Kbytes
  f.selected = 0;
  f.file = hex;
  RomGenResult r = GenerateRomCode(romcast, f, runner, prompts, "Tarvik");
  ASSERT_EQ(r.outcome, RomGenResult::Outcome::Generated) << r.toolOutput;
  // 4086 bytes of 0xFF and 1+2+3+4.
  const unsigned expected = (0xFF * 4092 + 10) & 0xFFFF;
  // The 4-Kbyte device has 4096 bytes, and the four written leave 4092 at 0xFF. That gives 255 *
  // 4092 = 0xFEC04, plus 10 is 0xFEC0E, kept to 16 bits as 0xEC0E.
  EXPECT_EQ(r.checksum, expected);
  char want[32];
  std::snprintf(want, sizeof want, "Check sum : 0x%04X", expected);
  EXPECT_EQ(r.panel0, "Generatted");
  EXPECT_EQ(r.panel1, want);
  std::smatch m;
  // The checksum romcast prints in its own output, parsed as hexadecimal, must equal the expected
  // value too.
  ASSERT_TRUE(std::regex_search(r.toolOutput, m, std::regex("Check-sum : *([0-9A-F]+)")));
  EXPECT_EQ(std::stoul(m[1], nullptr, 16), expected);
  // The ".rom" beside the input is a byte-for-byte copy of the ".obj" romcast wrote.
  EXPECT_EQ(ReadFile(dir / "Out.Dir/Prog.rom"), ReadFile(dir / "Out.Dir/Prog.obj"));
  EXPECT_TRUE(prompts.calls.empty());
}

TEST_F(RomGen, FailuresAreToldAndNeverTakenForSuccess) {
  RomGenForm f;
  f.devices = {"QM88C9002"};
  f.selected = 0;

  // An empty file name ends with Nothing, and since no message is scripted it must show no prompt.
  f.file = "";  // nothing at all
  EXPECT_EQ(GenerateRomCode(romcast, f, runner, prompts, "Tarvik").outcome,
            RomGenResult::Outcome::Nothing);

  f.file = dir / "missing.hex";
  prompts.expectMessage();
  EXPECT_EQ(GenerateRomCode(romcast, f, runner, prompts, "Tarvik").outcome,
            RomGenResult::Outcome::MissingInput);
  EXPECT_EQ(prompts.calls.back().text, "Can not find file...");
  EXPECT_EQ(prompts.calls.back().icon, PromptIcon::Error);

  // romcast refuses the device: an ".obj" of an earlier run must not count.
  f.file = dir / "p.hex";
  WriteFile(f.file, ":0400100001020304E2\n:00000001FF\n");
  // A stale ".obj" with a full data record sits beside the input before romcast is given the
  // unknown device XX1234. The Failed outcome and the absent ".rom" show that it was not taken as
  // a result.
  WriteFile(dir / "p.obj", Line(std::string(32, '1')) + "\n");
  f.devices = {"XX1234"};
  prompts.expectMessage();
  EXPECT_EQ(GenerateRomCode(romcast, f, runner, prompts, "Tarvik").outcome,
            RomGenResult::Outcome::Failed);
  EXPECT_EQ(prompts.calls.back().caption, "Tarvik");
  EXPECT_EQ(prompts.calls.back().text, "Generate fail...");
  EXPECT_FALSE(FileExists(dir / "p.rom"));

  // No romcast at all.
  f.devices = {"QM88C9002"};
  prompts.expectMessage();
  // A romcast path that does not exist fails with a message like a refusal, and allAnswered
  // confirms each scripted message was shown.
  EXPECT_EQ(GenerateRomCode(dir / "no-romcast", f, runner, prompts, "Tarvik").outcome,
            RomGenResult::Outcome::Failed);
  EXPECT_TRUE(prompts.allAnswered());
}

// Writes a shell script and makes it executable (0755) so that the runner can spawn it.
void WriteScript(const std::string& path, const std::string& body) {
  WriteFile(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
}

TEST(SourceConversion, RunsTheConverterAndTellsEveryFailure) {
  TempDir d;
  ScriptedPrompts prompts;
  prompts.onFailure = [](const std::string& m) { ADD_FAILURE() << m; };
  SpawnRunner runner;
  const std::string src = d / "old.src";
  WriteFile(src, "  ld a,1\n");
  // bin/ko2ka only records its arguments in d/args, while bad/ko2ka prints a line and exits with
  // 2.
  WriteScript(d / "bin/ko2ka", "echo \"$@\" > \"" + d.path() + "/args\"\n");
  WriteScript(d / "bad/ko2ka", "echo 'syntax error in line 3'\nexit 2\n");

  EXPECT_EQ(FindConverter(d / "bin"), d / "bin/ko2ka");
  // With no converter in the given directory, the returned path points nowhere under d.
  EXPECT_EQ(FindConverter(d / "nothing-here").find(d.path()), std::string::npos);

  // A name of spaces only counts as no file: Nothing, with no prompt.
  EXPECT_EQ(ConvertSource(d / "bin/ko2ka", "   ", CaseOption::Keep, runner, prompts).outcome,
            ConversionResult::Outcome::Nothing);

  // ToUpper passes "-u" before the file, and Keep passes the file alone. An empty or absent
  // converter gives NotInstalled. A failing converter's output follows the message after a blank
  // line.
  struct Case {
    std::string converter, file;
    CaseOption option;
    ConversionResult::Outcome outcome;
    std::string message;  // "" when none
    std::string args;     // what the converter got
  } cases[] = {
      {d / "bin/ko2ka", src, CaseOption::ToUpper, ConversionResult::Outcome::Converted, "",
       "-u " + src},
      {d / "bin/ko2ka", src, CaseOption::Keep, ConversionResult::Outcome::Converted, "", src},
      {d / "bin/ko2ka", d / "gone.src", CaseOption::Keep, ConversionResult::Outcome::MissingInput,
       "Can not find file...", ""},
      {"", src, CaseOption::ToLower, ConversionResult::Outcome::NotInstalled,
       "The conversion program is not installed.", ""},
      {d / "bin/none", src, CaseOption::ToLower, ConversionResult::Outcome::NotInstalled,
       "The conversion program is not installed.", ""},
      {d / "bad/ko2ka", src, CaseOption::ToLower, ConversionResult::Outcome::Failed,
       "Conversion failed...\n\nsyntax error in line 3\n", ""},
  };
  for (const Case& c : cases) {
    // Removing args first keeps one case's recorded arguments from satisfying the next case's
    // check.
    std::filesystem::remove(d / "args");
    if (!c.message.empty()) prompts.expectMessage();
    // Counting prompts before the call checks that exactly one is added when a message is expected
    // and none otherwise.
    size_t before = prompts.calls.size();
    ConversionResult r = ConvertSource(c.converter, c.file, c.option, runner, prompts);
    EXPECT_EQ(r.outcome, c.outcome) << c.converter << " " << c.file;
    // Only Converted and Failed set a status text; the other outcomes leave it empty.
    EXPECT_EQ(r.status, c.outcome == ConversionResult::Outcome::Converted ? "Convertted"
                        : c.outcome == ConversionResult::Outcome::Failed ? "Conversion failed"
                                                                          : "");
    if (c.message.empty()) {
      EXPECT_EQ(prompts.calls.size(), before);
    } else {
      ASSERT_EQ(prompts.calls.size(), before + 1);
      EXPECT_EQ(prompts.calls.back().caption, "Error");
      EXPECT_EQ(prompts.calls.back().text, c.message);
    }
    if (!c.args.empty()) {
      EXPECT_EQ(ReadFile(d / "args"), c.args + "\n");
    }
  }
}

TEST(SystemVersions, ListsSortedByVersionAndAppliesTheChoice) {
  TempDir d;
  // Names whose directory and name order differ from the version order.
  for (const char* f : {"EOS8102.Dat", "eos8099.dat", "Eos8100.DAT", "EOS8abc.Dat", "EOS68200.Dat",
                        "EID8100.Dat", "S1208103.dat", "S1208101.dat", "I1208100.dat"})
    WriteFile(d / f, "x");
  // EOS8102, eos8099 and Eos8100 match the KOR8 names in any case. EOS8abc has no digits and is
  // dropped, and EOS68200 has another family's name. The S1208/I1208 files match only when those
  // prefixes are given.
  ProjectSettings p;
  p.family = "KOR8";
  p.eosVer = "100";
  p.eidVer = "100";
  p.eosFlg = 1;
  // Empty prefixes fall back to the family's names. The project's "100" is shown as "1.00", eosFlg
  // 1 checks Select, and the untouched eidFlg leaves New.
  SystemVersionsForm f = SystemVersionsOnShow(kEmuBelo, d.path(), p, {});
  EXPECT_EQ(f.eosVersions, (std::vector<std::string>{"0.99", "1.00", "1.02"}));
  EXPECT_EQ(f.eidVersions, (std::vector<std::string>{"1.00"}));
  EXPECT_EQ(f.eosText, "1.00");
  EXPECT_TRUE(f.eosSelect);
  EXPECT_FALSE(f.eidSelect);

  // kEmuCirro reads the "Eos68" files, so only EOS68200 is listed, as 2.00.
  EXPECT_EQ(SystemVersionsOnShow(kEmuCirro, d.path(), p, {}).eosVersions,
            (std::vector<std::string>{"2.00"}));
  // Given prefixes replace the family: S1208101 and S1208103 give 1.01 and 1.03, in version order
  // although written the other way.
  EXPECT_EQ(SystemVersionsOnShow(kEmuBelo, d.path(), p, {"S1208", "I1208"}).eosVersions,
            (std::vector<std::string>{"1.01", "1.03"}));

  // New takes the last, newest entry and clears Select.
  SystemVersionsChooseNew(f, true);
  EXPECT_EQ(f.eosText, "1.02");
  EXPECT_FALSE(f.eosSelect);
  f.eidSelect = true;
  f.eidText = "0.99";
  SystemVersionsApply(f, p);
  // New stores flag 0 and the chosen text's version. Select with "0.99" stores flag 1 and "099",
  // padded to three digits.
  EXPECT_EQ(p.eosFlg, 0);
  EXPECT_EQ(p.eosVer, "102");
  EXPECT_EQ(p.eidFlg, 1);
  EXPECT_EQ(p.eidVer, "099");

  // Each text is multiplied by 100: "2.3" becomes 230, "0.07" pads to "007", and surrounding
  // spaces are ignored. "999.99" fills the 5 characters, while "1000" would need 6 (100000), so it
  // is refused like signed or non-numeric text.
  struct Case {
    const char* text;
    std::optional<std::string> version;
  } cases[] = {{"1.00", "100"}, {" 1.05 ", "105"}, {"0.07", "007"}, {"2.3", "230"},
               {"999.99", "99999"}, {"", std::nullopt}, {"abc", std::nullopt},
               {"1.0x", std::nullopt}, {"-1", std::nullopt}, {"1000", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(VersionFromDisplay(c.text), c.version) << c.text;
}

// The converter shipped beside the programs, found and run as the dialog does.
TEST(SourceConversion, FindsAndRunsTheShippedConverter) {
  // Unlike the romcast tests, a missing KOR_BIN_DIR fails here rather than skips.
  const char* bin = std::getenv("KOR_BIN_DIR");
  ASSERT_NE(bin, nullptr);
  const std::string converter = FindConverter(bin);
  ASSERT_EQ(converter, std::string(bin) + "/ko2ka");
  TempDir d;
  WriteFile(d / "old.src", "Start: ld r0, #'a' ; keep 'me'\n  jp start\n");
  ScriptedPrompts prompts;
  prompts.onFailure = [](const std::string& m) { ADD_FAILURE() << m; };
  SpawnRunner runner;
  ConversionResult r = ConvertSource(converter, d / "old.src", CaseOption::ToUpper, runner, prompts);
  EXPECT_EQ(r.outcome, ConversionResult::Outcome::Converted) << r.output;
  EXPECT_EQ(r.status, "Convertted");
  // ToUpper writes old_ka.src beside the input, upper-casing the code but not the quoted 'a' or
  // the comment. old.src is left unchanged, and the converter's output names the new file.
  EXPECT_EQ(ReadFile(d / "old_ka.src"), "START: LD R0, #'a' ; keep 'me'\n  JP START\n");
  EXPECT_EQ(ReadFile(d / "old.src"), "Start: ld r0, #'a' ; keep 'me'\n  jp start\n");
  EXPECT_NE(r.output.find("old_ka.src"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace tarvik
