// The sample installation read back by the code that uses it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ide/prompts/notices.h"
#include "ide/prompts/scripted_prompts.h"
#include "ide/link/registers/register_model.h"
#include "ide/workspace/devicelist.h"
#include "ide/workspace/ini.h"
#include "ide/workspace/paths.h"
#include "ide/workspace/project.h"
#include "ide/workspace/sysversions.h"

namespace tarvik {
namespace {

// Falls back to "." when KOR_SOURCE_DIR is unset, so the sample folder is then looked up relative
// to the working directory.
std::string SampleDir() {
  const char* src = std::getenv("KOR_SOURCE_DIR");
  return std::string(src ? src : ".") + "/sample";
}

// Each row names a device, the register mode it is loaded in, and the values its description must
// yield: system-file prefixes, ROM size, stack top, stack-pointer address and the first entry of
// the point group.
TEST(SampleData, DeviceDescriptions) {
  struct Case {
    const char* device;
    int model;
    const char* eos;
    const char* eid;
    uint32_t rom;
    uint16_t stackTop;
    uint16_t sp;
    const char* pointFirst;
  } cases[] = {
      {"88C9001", 1, "S1208", "I1208", 0x4000, 0xBF, 0xD8D9, "FLAGS"},
      {"88C9002", 0, "S0208", "I0208", 0x1000, 0xBF, 0xD8D9, "FLAGS"},
      {"88C9003", 2, "S2208", "I2208", 0x20000, 0xBF, 0xD8D9, "FLAGS"},
      {"57C1001", 1, "S1108", "I1108", 0x1000, 0x3E, 0x0F80, "PSW"},
      {"56C1001", 2, "S2108", "I2108", 0x1000, 0x3E, 0x0F80, "PSW"},
  };
  for (const Case& c : cases) {
    // A fresh sink and model per device keep problems and groups from one description out of the
    // next.
    RecordingPrompts sink;
    RegisterModel m;
    ASSERT_TRUE(LoadDeviceDescription(m, SampleDir() + "/include/dev", c.device, c.model, NotifyThrough(sink))) << c.device;
    // front() is reached only when this check fails, because gtest streams the message only then,
    // so it never runs on an empty list.
    EXPECT_TRUE(m.problems.empty()) << c.device << ": " << m.problems.front();
    EXPECT_EQ(m.eosPrefix, c.eos) << c.device;
    EXPECT_EQ(m.eidPrefix, c.eid) << c.device;
    EXPECT_EQ(m.romSize, c.rom) << c.device;
    EXPECT_EQ(m.stackTop, c.stackTop) << c.device;
    EXPECT_EQ(m.spAddress, c.sp) << c.device;
    EXPECT_GE(m.workingGroup, 0);
    EXPECT_GE(m.systemGroup, 0);
    EXPECT_GE(m.controlGroup, 0);
    EXPECT_GE(m.stackGroup, 0);
    ASSERT_GE(m.pointGroup, 0) << c.device;
    // at(0) throws rather than reading past the end if the point group has no entries.
    const RegisterEntry& first = m.groups[m.pointGroup].entries.at(0);
    EXPECT_EQ(first.name, c.pointFirst);
    EXPECT_NE(first.mask, 0) << "the register bar needs the mask";
    // Only devices whose name starts with '8' must also have an EMT group.
    if (c.device[0] == '8') {
      EXPECT_GE(m.emtGroup, 0) << c.device;
    }
  }
  RegisterModel flash;
  // Its load result is not checked here; the checks below need the six flash registers resolved
  // and a 0x100 sector size.
  LoadDeviceDescription(flash, SampleDir() + "/include/dev", "88C9003", 2);
  EXPECT_TRUE(flash.flashMode.known() && flash.flashErase.known() && flash.flashEnable.known() &&
              flash.flashDisable.known() && flash.flashSectorH.known() && flash.flashSectorL.known());
  EXPECT_EQ(flash.sectorSize, 0x100u);
}

TEST(SampleData, DeviceListNamesEveryDevice) {
  std::vector<std::string> problems;
  // The indexes below rely on the list's order, which puts 56C1001 first and 88C9001 third;
  // 88C9001's end address 0x3FFF is its 0x4000 ROM size minus one.
  auto list = LoadDeviceList(SampleDir(), &problems);
  EXPECT_TRUE(problems.empty());
  ASSERT_EQ(list.size(), 5u);
  for (const ProgrammerDevice& d : list)
    EXPECT_FALSE(FindDeviceFile(SampleDir() + "/include/dev", d.name).empty()) << d.name;
  EXPECT_EQ(list[0].name, "56C1001");
  EXPECT_EQ(list[2].name, "88C9001");
  EXPECT_EQ(list[2].endAddress, 0x3FFF);
  EXPECT_EQ(list[3].vccTenths, 33);
}

TEST(SampleData, SystemFilesHaveEveryNameTheDownloadLooksFor) {
  const std::string sys = SampleDir() + "/System";
  std::vector<std::string> names = {"Com.Dat"};
  // These loops build tag+kind+family+"08100.Dat", e.g. "S" "1" "2" gives S1208100.Dat, which is
  // 88C9001's prefix S1208 followed by version 100.
  for (const char* fam : {"2", "1"})
    for (const char* kind : {"0", "1", "2"})
      for (const char* tag : {"S", "I"}) names.push_back(std::string(tag) + kind + fam + "08100.Dat");
  // The mixed-case names pass only because FindFileNoCase ignores case.
  for (const char* n : {"EOS8100.Dat", "EID8100.Dat", "EOS68100.Dat", "EID68100.Dat", "EOS4100.Dat",
                        "EID4100.Dat", "EOS64100.Dat", "EID64100.Dat", "Eos8100.Dat", "Eid4100.Dat"})
    names.push_back(n);
  for (const std::string& n : names) {
    std::string path = FindFileNoCase(sys + "/" + n);
    ASSERT_FALSE(path.empty()) << n;
    std::string text;
    ASSERT_TRUE(ReadFileBytes(path, &text));
    // Contiguous type-00 records with good checksums, then the end record.
    size_t pos = 0, expect = 0;
    bool ended = false;
    while (pos < text.size()) {
      size_t nl = text.find('\n', pos);
      std::string line = text.substr(pos, nl - pos);
      // A last line with no newline gives npos, and setting pos to the size ends the loop; a
      // trailing newline ends it without an empty line.
      pos = nl == std::string::npos ? text.size() : nl + 1;
      // Any line after the end record fails the test.
      ASSERT_FALSE(ended) << n;
      ASSERT_GE(line.size(), 11u) << n;
      unsigned sum = 0;
      // Summing every hex pair after the lead character, checksum included, must give 0 mod 256.
      // Stopping at i + 1 < size skips a lone trailing '\r'.
      for (size_t i = 1; i + 1 < line.size(); i += 2) sum += std::stoul(line.substr(i, 2), nullptr, 16);
      EXPECT_EQ(sum & 0xFF, 0u) << n << ": " << line;
      if (line.substr(7, 2) == "01") {
        ended = true;
        continue;
      }
      EXPECT_EQ(line.substr(7, 2), "00") << n;
      // Records must be contiguous: a record at 0x0000 with byte count 0x10 requires the next at
      // 0x0010.
      EXPECT_EQ(std::stoul(line.substr(3, 4), nullptr, 16), expect) << n;
      expect += std::stoul(line.substr(1, 2), nullptr, 16);
    }
    EXPECT_TRUE(ended) << n;
  }
}

TEST(SampleData, DemoProjectAndItsSystemFileVersions) {
  ProjectSettings p;
  ProjectMessages msgs;
  ASSERT_TRUE(ReadProject(SampleDir() + "/Projects/demo/demo.pjt", p, &msgs));
  EXPECT_EQ(p.family, "KOR8");
  EXPECT_EQ(p.device, "88C9001");
  EXPECT_EQ(p.clockValue, 5000);
  EXPECT_EQ(p.asmFlag, 1);
  EXPECT_FALSE(p.flashDebug);
  ASSERT_EQ(p.sources.size(), 2u);
  ProjectMessage m;
  EXPECT_TRUE(ValidateProjectFile(SampleDir() + "/Projects/demo/demo.pjt", &m)) << m.text;
  struct Case {
    int model;
    bool devicePrefixes;
  } cases[] = {{1, true}, {2, true}, {1, false}, {2, false}};
  // Both register modes are tried with the device's own prefixes and with none; either way both
  // versions must come out as "100".
  for (const Case& c : cases) {
    RegisterModel m;
    ASSERT_TRUE(LoadDeviceDescription(m, SampleDir() + "/include/dev", p.device, c.model));
    SystemFilePrefixes pre;
    if (c.devicePrefixes) pre = {m.eosPrefix, m.eidPrefix};
    // Clearing the versions makes each case prove its own result rather than one left from the
    // previous case.
    p.eosVer = p.eidVer = "";
    DetermineSystemVersions(c.model, SampleDir() + "/System", p, pre, &msgs);
    EXPECT_EQ(p.eosVer, "100") << c.model;
    EXPECT_EQ(p.eidVer, "100") << c.model;
    // Without device prefixes, pre.eos must stay empty after the call.
    EXPECT_EQ(pre.eos, c.devicePrefixes ? m.eosPrefix : "");
  }
  // The messages gathered by the read and all four version checks together must be empty.
  EXPECT_TRUE(msgs.empty());
}

// The KOR4 descriptions in register mode 1: the working registers are cells
// read and written on cell pages, the nibble memories hold a byte (two cells)
// at every even address on byte pages, the paged group is reached through
// PASR, and the carry the skip-chain rule reads is bit 7 of PSW on a byte page.
TEST(SampleData, Kor4DescriptionsInRegisterMode1) {
  for (const char* name : {"57C1001", "56C1001"}) {
    RegisterModel m;
    ASSERT_TRUE(LoadDeviceDescription(m, SampleDir() + "/include/dev", name, 1)) << name;
    EXPECT_EQ(m.registerMode, 1) << name;
    for (const RegisterEntry& e : m.groups[m.workingGroup].entries) {
      EXPECT_TRUE(m.NibbleReadPage(e.readPage) && m.NibbleWritePage(e.writePage)) << name << " " << e.name;
      // Working registers sit on cell pages and must map to segment code 0.
      EXPECT_EQ(SegmentCode("KOR4", e.readPage, e.writePage), 0) << e.name;
    }
    for (const char* group : {"BANK0", "RAM"}) {
      const int g = m.FindGroup(group);
      ASSERT_GE(g, 0) << name << " " << group;
      const RegisterGroup& rg = m.groups[g];
      EXPECT_EQ(rg.flags & (kGroupNibble | kGroupMemory), kGroupNibble | kGroupMemory) << group;
      ASSERT_EQ(rg.entries.size(), 32u) << group;
      for (std::size_t i = 0; i < rg.entries.size(); ++i) {
        const RegisterEntry& e = rg.entries[i];
        // Byte-page entries sit at every even address, 0, 2 … 62, for the 32 entries.
        EXPECT_EQ(e.address, 2 * i) << group;
        EXPECT_FALSE(m.NibbleReadPage(e.readPage) || m.NibbleWritePage(e.writePage)) << group << " " << e.name;
        // The segment code must be the same whether taken from the read page or the write page.
        EXPECT_EQ(SegmentCode("KOR4", e.readPage, 0), SegmentCode("KOR4", 0, e.writePage)) << group;
      }
    }
    const RegisterGroup& ram = m.groups[m.FindGroup("RAM")];
    EXPECT_TRUE(ram.paged());
    EXPECT_EQ(ram.pageLists, (std::vector<std::vector<uint8_t>>{{2, 3}}));
    ASSERT_GE(m.systemPasr, 0) << name;
    // The page-suffixed name must resolve to the same group, and the current page must be 3, the
    // last in the {2, 3} list.
    EXPECT_EQ(m.FindGroup("RAM (Page03)"), m.FindGroup("RAM"));
    EXPECT_EQ(m.currentPage, 3);
    // The stack lives at the top of bank 0 and takes its pages from there.
    EXPECT_EQ(m.stackTop, m.groups[m.FindGroup("BANK0")].entries.back().address);
    const auto [pg, pe] = m.FindRegister("PSW");
    ASSERT_EQ(pg, m.systemGroup);
    // The point group's first entry must be PSW, at the same address as PSW in the system group.
    const RegisterEntry& psw = m.groups[m.pointGroup].entries.at(0);
    EXPECT_EQ(psw.address, m.groups[pg].entries[pe].address);
    EXPECT_FALSE(m.NibbleReadPage(psw.readPage)) << "bit 7 of PSW must be readable";
    const RegisterEntry& carry = m.groups[m.pointGroup].entries.at(1);
    EXPECT_EQ(carry.name, "C");
    // 0x80 selects bit 7 of PSW, the carry.
    EXPECT_EQ(carry.mask, 0x80);
  }
}

// The KOR4 sample project must read, validate and report no messages, like the KOR8 demo.
TEST(SampleData, Kor4DemoProject) {
  ProjectSettings p;
  ProjectMessages msgs;
  const std::string pjt = SampleDir() + "/Projects/demo4/demo4.pjt";
  ASSERT_TRUE(ReadProject(pjt, p, &msgs));
  EXPECT_EQ(p.family, "KOR4");
  EXPECT_EQ(p.device, "57C1001");
  ASSERT_EQ(p.sources.size(), 2u);
  ProjectMessage m;
  EXPECT_TRUE(ValidateProjectFile(pjt, &m)) << m.text;
  EXPECT_TRUE(msgs.empty());
}

}  // namespace
}  // namespace tarvik
