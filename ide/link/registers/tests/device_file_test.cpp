/*
 * Checks how device description records are read and written and how RegisterModel parses them.
 * The checks cover groups, entries, memory-map and flash lines, page suffixes, nibble pages,
 * segment codes, and finding and refusing files on disk. Most tests build records from text lines
 * with WriteDeviceRecords and feed them to Parse through the helper below. The last two tests
 * write files into a per-process temporary directory and remove it at the end.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "ide/link/tests/link_fixture.h"
#include "ide/link/registers/register_model.h"

namespace tarvik {
namespace {

// Wraps the lines as records and parses them. The default device "88C9001" has 'C' third and '8'
// first, so its register mode is 2.
RegisterModel Parse(const std::vector<std::string>& lines, const char* device = "88C9001", int model = 1) {
  RegisterModel m;
  m.Parse(WriteDeviceRecords(lines), device, model);
  return m;
}

TEST(DeviceRecords, TopBitsAreClearedAndShortRecordsEndTheFile) {
  std::string bytes = WriteDeviceRecords({"Group 05 [A]", "02 05 00C0 00 R0"});
  std::string high = bytes;
  // Bytes 0 and 13 are the two length bytes: "Group 05 [A]" is 12 characters, so the second
  // record's length byte comes right after it. Every other byte gets its top bit set, and reading
  // must strip it again.
  for (size_t i = 0; i < high.size(); ++i)
    if (i != 0 && i != 13) high[i] = static_cast<char>(high[i] | 0x80);
  EXPECT_EQ(ReadDeviceRecords(high), (std::vector<std::string>{"Group 05 [A]", "02 05 00C0 00 R0"}));
  // Record 3 asks for 0x20 bytes, but only "abc" (3 bytes) follows its length byte at offset
  // bytes.size(). Reading keeps the two whole records.
  std::string cut = bytes + "\x20" "abc";  // a record shorter than its length byte
  DeviceRecordCut where;
  EXPECT_EQ(ReadDeviceRecords(cut, &where).size(), 2u);
  EXPECT_EQ(where.record, 3u);
  EXPECT_EQ(where.offset, bytes.size());
  EXPECT_EQ(where.wanted, 0x20u);
  EXPECT_EQ(where.left, 3u);
  // DOS end-of-file marks after the last record are no short record.
  for (size_t marks : {1, 90}) {
    EXPECT_EQ(ReadDeviceRecords(bytes + std::string(marks, '\x1A'), &where).size(), 2u) << marks;
    EXPECT_EQ(where.record, 0u) << marks;
  }
}

TEST(DeviceFile, GroupsAndEntries) {
  // Two fields past R2 are a problem, as is the line whose name field is empty after the double
  // space. So is the one-digit "Group 3" line. The junk before the first group and the LOST line
  // after the broken group are not among the three counted, and LOST is in no group.
  RegisterModel m = Parse({
      "junk before the first group",
      "Group 05 [WORKING REGISTER]",
      "02 05 00C0 00 R0\t02 05 00C1 00 R1",  // ten fields: two entries
      "02 05 00C2 00 R2  02 05",             // leftovers are reported
      "Group 05 [working register]",         // a second group of the same type
      "02 05 00C3 00 R3",
      "Group 05 [SYSTEM REGISTER]",
      "02 05 00D5 00 FLAGS  02 05 00D8 00 SPH  00 05 00DF 00 WONLY",
      "Group 09 [POINT REGISTER]",
      "02 05 00D5 00 FLAGS 0301",
      "02 05 00D5  C 0780",                  // two spaces: the unused field is empty
      "02 05 00D5 00  Z",                    // the name would be empty: reported
      "Group 05 [CONTROL REGISTER]",
      "01 04 00FE 00 EMT",
      "Group 01 [STACK]",
      "Group 3 [BROKEN]",
      "01 04 00E0 00 LOST",
  });
  ASSERT_EQ(m.groups.size(), 6u);
  // The second WORKING group keeps type Working, but workingGroup stays at the first one.
  EXPECT_EQ(m.workingGroup, 0);
  EXPECT_EQ(m.systemGroup, 2);
  EXPECT_EQ(m.pointGroup, 3);
  EXPECT_EQ(m.controlGroup, 4);
  EXPECT_EQ(m.stackGroup, 5);
  EXPECT_EQ(m.groups[1].type, GroupType::Working);
  ASSERT_EQ(m.groups[0].entries.size(), 3u);
  EXPECT_EQ(m.groups[0].entries[1].name, "R1");
  EXPECT_EQ(m.groups[0].entries[1].address, 0xC1);
  EXPECT_EQ(m.groups[0].entries[1].value, "xx");
  // WONLY has read page 00, so it cannot be read.
  EXPECT_EQ(m.groups[2].entries[2].readPage, 0);
  const auto& point = m.groups[3].entries;
  ASSERT_EQ(point.size(), 2u);
  // In the one-per-line point group, "0301" gives shift 3 and mask 1. "0780" gives shift 7 and
  // mask 0x80.
  EXPECT_EQ(point[0].shift, 3);
  EXPECT_EQ(point[0].mask, 1);
  EXPECT_EQ(point[1].name, "C");
  EXPECT_EQ(point[1].shift, 7);
  EXPECT_EQ(point[1].mask, 0x80);
  EXPECT_EQ(m.groups[0].entries[0].shift, 0);  // only one-per-line groups carry bits
  EXPECT_EQ(m.problems.size(), 3u);  // leftover fields, empty name, bad group line
  // Lower-case "flags" matches. The system group's FLAGS comes before the point group's FLAGS in
  // file order.
  EXPECT_EQ(m.FindRegister("flags"), std::make_pair(2, 0));
  EXPECT_EQ(m.FindRegister("LOST"), std::make_pair(-1, -1));
  EXPECT_EQ(m.FindGroupContaining("CONTROL"), 4);
  EXPECT_EQ(m.emtGroup, -1);  // looked up only with a ROM size or EEPROM start
}

TEST(DeviceFile, SystemFilePrefixesFollowTheModelDigit) {
  struct Case {
    int model;
    const char* eos;
    const char* eid;
  } cases[] = {{1, "S1208", "I1208"}, {2, "S2208", "I2208"}, {0, "S0208", "I0218"}, {3, "", ""}};
  for (const Case& c : cases) {
    // Lower-case "s1208" yields "S1208" for model 1. For model 0, "S0208x" is kept as its first
    // five characters rather than the later "S0999".
    RegisterModel m = Parse({"Group 00 [FILES]", "s1208", "I1208", "S2208", "I2208", "S0208x", "I0218", "S0999",
                             "Group 05 [X]"},
                            "88C9001", c.model);
    EXPECT_EQ(m.eosPrefix, c.eos) << c.model;
    EXPECT_EQ(m.eidPrefix, c.eid) << c.model;
    EXPECT_EQ(m.groups.size(), 1u);  // group 00 makes no group
  }
}

TEST(DeviceFile, MemoryMapFlashAndPages) {
  // The map group's SADDR/EADDR set the ext range, and the EEPROM and FLASH groups set their own
  // ranges. A ROM size is given, so EMT is looked up.
  RegisterModel m = Parse({
      "Group 05 [CONTROL REGISTER]",
      "02 05 00F8 00 FMCON  02 05 00F9 00 FMUSR  02 05 00FA 00 FMSECH  02 05 00FB 00 FMSECL",
      "02 05 00FE 00 EMT",
      "Group 40 [MEMORY MAP]",
      "SP   02 00 D8D9",
      "ROM       20000",
      "SADDR 10000",
      "EADDR 1FFFF",
      "Group 42 [DATA(EEPROM)]",
      "SADDR 8000",
      "EADDR 80FF",
      "Group 43 [FLASH]",
      "SADDR 0000",
      "EADDR 3FFF",
      "MODE FMUSR A5",
      "ERASE FMCON,11",
      "ENABLE FMCON 51",
      "DISABLE FMCON 00",
      "SECERASE FMCON 21",
      "SECTORH FMSECH",
      "SECTORL FMSECL",
      "SECTOR 100",
      "MODE NOSUCH 01",
      "Group 13 [PAGED]",
      "Page 01,02 0F",
      "Page 1A",
      "02 05 0010 00 PR",
  });
  EXPECT_EQ(m.spPage, 2);
  EXPECT_EQ(m.spAddress, 0xD8D9);
  EXPECT_EQ(m.romSize, 0x20000u);
  EXPECT_EQ(m.extStart, 0x10000u);
  EXPECT_EQ(m.extEnd, 0x1FFFFu);
  EXPECT_EQ(m.eepromStart, 0x8000u);
  EXPECT_EQ(m.eepromEnd, 0x80FFu);
  EXPECT_EQ(m.flashStart, 0u);
  EXPECT_EQ(m.flashEnd, 0x3FFFu);
  // flashSize is end minus start plus one: 0x3FFF - 0 + 1 = 0x4000.
  EXPECT_EQ(m.flashSize, 0x4000u);
  EXPECT_EQ(m.programEnd, 0x3FFFu);
  EXPECT_EQ(m.sectorSize, 0x100u);
  // The later MODE line replaces the FMUSR one found earlier. Its unknown register is the single
  // problem counted below.
  EXPECT_EQ(m.flashMode.group, -1);  // the last MODE line names an unknown register
  EXPECT_EQ(m.flashEnable.entry, 0);
  EXPECT_EQ(m.flashEnable.value, 0x51);
  // "FMCON,11" shows a comma works as the separator.
  EXPECT_EQ(m.flashErase.entry, 0);
  EXPECT_EQ(m.flashErase.value, 0x11);
  EXPECT_EQ(m.flashSectorH.entry, 2);
  EXPECT_EQ(m.flashSectorL.entry, 3);
  EXPECT_EQ(m.flashDisable.value, 0);
  // Flag 0x42 is memory (0x02) plus memory map (0x40).
  EXPECT_EQ(m.groups[3].flags, 0x42);  // the flash group
  // Each Page line gives one list of hex page numbers, in order.
  EXPECT_EQ(m.groups[4].pageLists,
            (std::vector<std::vector<uint8_t>>{{0x01, 0x02, 0x0F}, {0x1A}}));
  EXPECT_EQ(m.groups[4].entries.size(), 1u);
  EXPECT_TRUE(m.groups[1].entries.empty());  // map lines are not registers
  // EMT is the fifth entry of the control group.
  EXPECT_EQ(m.emtEntry, 4);
  EXPECT_EQ(m.problems.size(), 1u);
}

TEST(DeviceFile, StackTopAndRegisterMode) {
  struct Case {
    const char* device;
    const char* group;
    const char* last;
    int mode;
    int top;
  } cases[] = {
      {"88C9001", "PAGE0", "02 05 00BF 00 RBF", 2, 0xBF},
      {"88C9001", "BANK0", "02 05 00BF 00 RBF", 2, 255},  // mode 2 uses PAGE0
      {"57C1001", "BANK0", "07 0B 003F 00 M3F", 1, 0x3F},
      {"88C9001", "PAGE0", "02 05 01FF 00 BIG", 2, 255},  // clamped
      {"V7C1234", "PAGE0", "02 05 0010 00 A", 0, 0x10},
      {"88D9001", "PAGE0", "02 05 0010 00 A", 0, 0x10},
  };
  for (const Case& c : cases) {
    RegisterModel m = Parse({std::string("Group 03 [") + c.group + "]", "02 05 0000 00 R00", c.last}, c.device);
    EXPECT_EQ(m.registerMode, c.mode) << c.device;
    EXPECT_EQ(m.stackTop, c.top) << c.device << " " << c.group;
  }
}

TEST(DeviceFile, FindGroupWithAPageSuffixSetsTheCurrentPage) {
  // The label match ignores case and reads the two hex digits after "Page". A page that is not
  // hex, or a name with no group, gives -1.
  RegisterModel m = Parse({"Group 15 [SYSTEM REGISTER]", "Group 03 [PAGE0]"});
  EXPECT_EQ(m.FindGroup("system register (Page0F)"), 0);
  EXPECT_EQ(m.currentPage, 0x0F);
  EXPECT_EQ(m.FindGroup("PAGE0"), 1);
  EXPECT_EQ(m.FindGroup("NONE (Page01)"), -1);
  EXPECT_EQ(m.FindGroup("SYSTEM REGISTER (PageZZ)"), -1);
}

TEST(DeviceFile, NibblePagesInModeOne) {
  // "57C1001" is register mode 1. No lines are needed to check the page tables.
  RegisterModel m = Parse({}, "57C1001");
  for (int p : {4, 7, 10, 22, 32}) EXPECT_TRUE(m.NibbleReadPage(p)) << p;
  for (int p : {5, 6, 11, 21, 33}) EXPECT_FALSE(m.NibbleReadPage(p)) << p;
  for (int p : {8, 11, 14, 26, 36}) EXPECT_TRUE(m.NibbleWritePage(p)) << p;
  for (int p : {9, 15, 25, 37}) EXPECT_FALSE(m.NibbleWritePage(p)) << p;
  // On nibble read page 7 only the low digit of 0xA7 is shown. On page 5 both digits are.
  EXPECT_EQ(m.ValueText(7, 0xA7), "7");
  EXPECT_EQ(m.ValueText(5, 0xA7), "A7");
  // The default device is mode 2, where page 7 is no nibble page.
  RegisterModel kor8 = Parse({});
  EXPECT_FALSE(kor8.NibbleReadPage(7));
}

TEST(DeviceFile, SegmentCodes) {
  struct Case {
    const char* family;
    int rp, wp, code;
  } cases[] = {
      {"KOR8", 1, 4, 1},   {"KOR8", 2, 5, 0},  {"KOR8", 3, 5, 0xFF}, {"KOR8", 0, 4, 1},
      {"KOR8", 0, 7, 0},   {"KOR8", 0, 6, 0xFF},
      {"KOR4", 8, 0, 0},   {"KOR4", 7, 0, 1},   {"KOR4", 4, 0, 15},  {"KOR4", 9, 0, 2},
      {"KOR4", 6, 0, 3},   {"KOR4", 21, 0, 14}, {"KOR4", 22, 0, 4},  {"KOR4", 33, 0, 255},
      {"KOR4", 0, 12, 0},  {"KOR4", 0, 8, 15},  {"KOR4", 0, 11, 1},  {"KOR4", 0, 25, 14},
      {"KOR4", 0, 26, 4},  {"KOR4", 0, 37, 255},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SegmentCode(c.family, c.rp, c.wp), c.code) << c.family << " " << c.rp << "/" << c.wp;
  RegisterEntry e;
  e.readPage = 1;
  // A KOR8 register on read page 1 sends 0x20. A KOR4 register on read page 9 sends 2, the same as
  // SegmentCode for that page.
  EXPECT_EQ(RegisterSegmentByte("KOR8", e), 0x20);
  e.readPage = 9;
  EXPECT_EQ(RegisterSegmentByte("KOR4", e), 2);
  RegisterGroup g;
  g.entries.push_back(e);
  g.entries[0].address = 0x0312;
  // With the group's entry at 0x0312, a KOR8 address of C0 gives 3 plus 80, and BF gives 3 plus
  // 64. KOR4 gives 3 alone.
  EXPECT_EQ(AddressSegmentByte("KOR8", g, 0xC0), 3 + 80);
  EXPECT_EQ(AddressSegmentByte("KOR8", g, 0xBF), 3 + 64);
  EXPECT_EQ(AddressSegmentByte("KOR4", g, 0xC0), 3);
}

TEST(DeviceFile, LoadingFindsTheFileWithoutRegardToCase) {
  std::string dir = std::filesystem::temp_directory_path() / ("tarvik-dev-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The file is written in lower case and must be found for "88C9001".
  std::ofstream(dir + "/88c9001.dev", std::ios::binary)
      << WriteDeviceRecords({"Group 00 [F]", "S1208", "Group 05 [WORKING REGISTER]", "02 05 00C0 00 R0"});
  test::RecordedNotices sink;
  RegisterModel m;
  ASSERT_TRUE(LoadDeviceDescription(m, dir, "88C9001", 1, sink.notify()));
  EXPECT_EQ(m.eosPrefix, "S1208");
  EXPECT_EQ(m.groups.size(), 1u);
  EXPECT_TRUE(sink.messages.empty());
  // The failed load also clears what the earlier successful load put in the model.
  EXPECT_FALSE(LoadDeviceDescription(m, dir, "88C9009", 1, sink.notify()));
  EXPECT_TRUE(m.groups.empty());
  EXPECT_EQ(m.workingGroup, -1);
  ASSERT_EQ(sink.messages.size(), 1u);
  EXPECT_EQ(sink.messages[0].caption, "Warning");
  EXPECT_EQ(sink.messages[0].text, "Cannot find Deivce File!!!\r\nConfirm project information.");
  // A device name that climbs out of the directory loads nothing.
  EXPECT_FALSE(LoadDeviceDescription(m, dir, "../etc/passwd", 1, sink.notify()));
  std::filesystem::remove_all(dir);
}

TEST(DeviceFile, UnusableFilesAreRefusedSayingWhichFileAndWhatIsWrong) {
  std::string dir = std::filesystem::temp_directory_path() / ("tarvik-bad-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::vector<std::string> good = {"Group 00 [F]", "S1208", "Group 05 [WORKING REGISTER]",
                                         "02 05 00C0 00 R0  02 05 00C1 00 R1"};
  const std::string whole = WriteDeviceRecords(good);
  std::string text;
  for (const std::string& l : good) text += l + "\r\n";
  std::string garbage;
  // 700 bytes of a fixed pattern that holds no line beginning with "Group".
  for (int i = 0; i < 700; ++i) garbage += static_cast<char>((i * 167 + 3) & 0xFF);
  struct Case {
    const char* name;
    std::string bytes;
    std::string reason;
  } cases[] = {
      {"empty", "", "the file is empty"},
      {"cut", whole.substr(0, whole.size() - 5),
       "the file is cut short: record 4 (at byte " + std::to_string(whole.size() - 35) +
           ") should hold 34 bytes, but only 29 are left"},
      {"garbage", garbage, "it is not a device description: no line begins with \"Group\""},
      {"text", text,
       "it holds plain text lines; a device description is a series of records, each a length "
       "byte and its line"},
      {"noregs", WriteDeviceRecords({"Group 00 [F]", "S1208", "Group 05 [WORKING REGISTER]",
                                     "02 05 ZZ 00 R0", "Group 43 [FLASH]", "SECTOR 100"}),
       "no group lists a register (line 4: bad register entry: 02 05 ZZ 00 R0)"},
      {"endless", "", "is larger than 4 MB, the most a file of this kind may hold"},
      {"fifo", "", "the file is empty"},  // and no wait for a writer that never comes
  };
  for (const Case& c : cases) {
    const std::string device = std::string("88C") + c.name;
    const std::string path = dir + "/" + device + ".Dev";
    // A link to /dev/zero never ends, so the size limit must refuse it. A FIFO with no writer must
    // read as empty rather than block.
    if (std::string(c.name) == "endless")
      std::filesystem::create_symlink("/dev/zero", path);
    else if (std::string(c.name) == "fifo")
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    else
      std::ofstream(path, std::ios::binary) << c.bytes;
    test::RecordedNotices sink;
    RegisterModel m;
    std::string error;
    // Every case must fail and leave the model empty. There must be one warning and the error
    // text, each naming the path and the reason.
    EXPECT_FALSE(LoadDeviceDescription(m, dir, device, 1, sink.notify(), &error)) << c.name;
    EXPECT_FALSE(m.loaded) << c.name;
    EXPECT_TRUE(m.groups.empty()) << c.name;
    EXPECT_EQ(m.workingGroup, -1) << c.name;
    EXPECT_TRUE(m.eosPrefix.empty()) << c.name;
    ASSERT_EQ(sink.messages.size(), 1u) << c.name;
    EXPECT_EQ(sink.messages[0].caption, "Warning");
    const std::string& box = sink.messages[0].text;
    EXPECT_NE(box.find(path), std::string::npos) << box;
    EXPECT_NE(box.find(c.reason), std::string::npos) << box;
    EXPECT_NE(box.find("\r\nConfirm project information."), std::string::npos) << box;
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
  // The same file whole loads; a stray end-of-file mark behind it does no harm.
  std::ofstream(dir + "/88CGOOD.Dev", std::ios::binary) << whole + "\x1A";
  test::RecordedNotices sink;
  RegisterModel m;
  ASSERT_TRUE(LoadDeviceDescription(m, dir, "88CGOOD", 1, sink.notify()));
  EXPECT_TRUE(sink.messages.empty());
  EXPECT_EQ(m.groups.at(0).entries.size(), 2u);
  EXPECT_EQ(m.filePath, dir + "/88CGOOD.Dev");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tarvik
