// The memory view against the simulated emulator ("SIM"): the spaces the
// sample device files give, and edit, fill, save and load round trips through
// program memory, register-file groups, nibble memories, paged groups, a
// bit-field register and the data EEPROM and extended RAM windows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "ide/link/registers/register_model.h"
#include "ide/session/hexprep.h"
#include "ide/session/startup.h"
#include "ide/session/testing/demo_session.h"
#include "ide/views/memory_view.h"
#include "ide/prompts/scripted_prompts.h"
#include "sim/inproc.h"

namespace tarvik {
namespace {

namespace fs = std::filesystem;

// Entries "02 05 addr 00 name" (bank 0 of the register file) from first on.
std::vector<std::string> Entries(int first, int count, const char* prefix) {
  // Builds the register-file lines four entries at a time, each "02 05 <addr> 00 <prefix><addr>",
  // with the inner bound cutting the last line short when count is not a multiple of four; for
  // example Entries(0x80, 0x10, "R") gives four lines, the first holding R80 to R83.
  std::vector<std::string> lines;
  for (int a = first; a < first + count; a += 4) {
    std::string l;
    for (int i = a; i < std::min(a + 4, first + count); ++i) {
      char buf[48];
      std::snprintf(buf, sizeof buf, "%s02 05 %04X 00 %s%02X", l.empty() ? "" : "  ", i, prefix, i);
      l += buf;
    }
    lines.push_back(l);
  }
  return lines;
}

// Each test runs against the in-process simulator of the Belo model, with the link opened on the
// "SIM" port that SetUp has just registered.
class MemorySim : public ::testing::Test {
 protected:
  void SetUp() override {
    korsim::EngineOptions eo;
    eo.model = korsim::Model::Belo;
    korsim::resetSimPort(eo);
    korsim::registerSimPort(eo);
    link.setModel(kModelBelo);
    link.portSettings.portName = "SIM";
    const Status opened = link.OpenLink();
    ASSERT_TRUE(opened) << opened.detail;
    char tmpl[] = "/tmp/memsim.XXXXXX";
    // A fresh temporary directory per test holds the project file, so saves given a bare name such
    // as "prog" land beside it and text() can read them back.
    dir = ::mkdtemp(tmpl);
    project.projectPath = (dir / "demo.pjt").string();
    // The view refuses reads and changes while the target runs, so every test starts with an
    // active, halted session.
    session.debugActive = true;
    session.set(DebugState::Halted);
    // Any prompt the test did not script fails the test instead of being answered silently.
    prompts.onFailure = [](const std::string& what) { ADD_FAILURE() << what; };
  }
  void TearDown() override {
    link.CloseLink();
    fs::remove_all(dir);
    // Every scripted answer must have been used; a leftover answer means an expected prompt never
    // appeared.
    EXPECT_TRUE(prompts.allAnswered());
  }
  void loadSample(const char* name) {
    ASSERT_TRUE(LoadDeviceDescription(device, test::SampleRoot() + "/include/dev", name, kModelBelo));
  }
  // Memory kinds the sample files do not have, over registers the simulated
  // core keeps (read page 2, write page 5).
  void loadOwn() {
    // Both groups list FLAGS at 00D5; PASR at 00DF is the register the paged RAM group switches,
    // and RegisterGroupsRoundTrip checks that it is put back afterwards.
    std::vector<std::string> l{"Group 05 [SYSTEM REGISTER]", "02 05 00D5 00 FLAGS", "Group 09 [POINT REGISTER]",
                               "02 05 00D5 00 FLAGS 00FF", "02 05 00DF 00 PASR 00FF", "Group 22 [NIBS]"};
    for (auto& s : Entries(0x60, 0x20, "N")) l.push_back(s);
    l.push_back("Group 12 [RAM]");
    l.push_back("Page 00 01");
    for (auto& s : Entries(0x80, 0x10, "R")) l.push_back(s);
    for (const char* s : {"Group 0A [MODE]", "02 05 00F0 00 RUN 0001", "02 05 00F0 00 DIV 0106",
                          "02 05 00F0 00 SRC 0780", "Group 42 [DATA(EEPROM)]", "SADDR 8000", "EADDR 80FF",
                          "Group 42 [EXTENDED(RAM)]", "SADDR 9000", "EADDR 90FF"})
      l.push_back(s);
    device.Parse(WriteDeviceRecords(l), "88C9901", kModelBelo);
    // gtest streams the message only when the assertion fails, so front() is never called on an
    // empty list.
    ASSERT_TRUE(device.problems.empty()) << device.problems.front();
  }
  // at() makes a missing row throw rather than read past the end of the rows.
  std::vector<std::string> cells(int row) const { return view.rows().at(static_cast<std::size_t>(row)).cells; }
  std::string text(const std::string& name) const {
    std::ifstream in(dir / name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir;
  PollWaiter waiter;
  // Members are built in declaration order: waiter before link, and every object ctx refers to
  // before ctx, with view last; reordering them would hand out references to objects not yet
  // constructed.
  EmulatorLink link{waiter};
  DebugSession session;
  DebugInfo info;
  ScriptedPrompts prompts;
  RegisterModel device;
  ProjectSettings project;
  ViewContext ctx{link, session, info, prompts, &device, &project};
  MemoryView view{ctx};
};

TEST_F(MemorySim, SpacesOfTheSampleDevices) {
  struct Want {
    const char* device;
    std::vector<std::string> spaces;
    const char* initial;
    SpaceKind kind;  // of the initial space
  };
  // The loop ends with 57C1001 loaded, so the view checks after it run on that device's nibble
  // bank BANK0.
  for (const Want& w : std::vector<Want>{{"88C9001", {"Program", "PAGE0"}, "PAGE0", SpaceKind::Byte},
                                         {"88C9003", {"Program", "PAGE0", "FLASH"}, "PAGE0", SpaceKind::Byte},
                                         {"57C1001", {"Program", "BANK0", "RAM (Page02)", "RAM (Page03)"}, "BANK0", SpaceKind::Nibble}}) {
    loadSample(w.device);
    EXPECT_EQ(MemorySpaceList(&device), w.spaces) << w.device;
    const auto items = MemorySpaceList(&device);
    // InitialMemorySpace gives an index into the same list that MemorySpaceList returns.
    EXPECT_EQ(items[static_cast<std::size_t>(InitialMemorySpace(&device))], w.initial) << w.device;
    MemorySpace s = ResolveMemorySpace(w.initial, &device, kModelBelo);
    EXPECT_EQ(s.kind, w.kind) << w.device;
  }
  // The KOR4 bank: a column covers two 4-bit cells and shows their two digits.
  view.Opened();
  ASSERT_TRUE(view.Refresh(0, 1));
  ASSERT_EQ(view.rows().size(), 2u);
  // A nibble row spans 0x20 addresses, since each of its 16 columns covers two cells at stride 2,
  // so the second row starts at 0020.
  EXPECT_EQ(view.rows()[1].caption, "0020");
  EXPECT_EQ(cells(0)[0].size(), 2u);
  EXPECT_TRUE(view.nibbleEnabled());

  // The flash of 88C9003 is written through the external window.
  loadSample("88C9003");
  // A new device needs Opened again to rebuild the space list before FLASH can be selected.
  view.Opened();
  view.SelectSpace("FLASH");
  ASSERT_FALSE(view.rows().empty());
  prompts.expectInput(std::string("C3"));
  ASSERT_TRUE(view.EditCell(0, 4));
  EXPECT_EQ(prompts.calls.back().caption, "Flash memory value(Hexadecimal)");
  // Selecting the space again reads it afresh, so "C3" shows only if the write reached the flash.
  view.SelectSpace("FLASH");
  EXPECT_EQ(cells(0)[4], "C3");
}

TEST_F(MemorySim, ProgramMemoryEditFillAndSave) {
  loadSample("88C9001");
  view.Opened();
  view.SelectSpace("Program");
  prompts.expectInput(std::string("A55A"));
  // Row 1 starts at 0x10, so "A55A" writes A5 at 0x10 and 5A at 0x11.
  ASSERT_TRUE(view.EditCell(1, 0));
  ASSERT_EQ(view.Fill("20", "3F", "77"), MemoryView::Outcome::Done);
  EXPECT_TRUE(session.programMemoryEdited);
  // Read afresh, the emulator holds what was written.
  view.SelectSpace("Program");
  EXPECT_EQ(cells(1)[0], "A5");
  EXPECT_EQ(cells(1)[1], "5A");
  EXPECT_EQ(cells(2), std::vector<std::string>(16, "77"));
  EXPECT_EQ(cells(3)[15], "77");

  std::string saved;
  // 0x10 to 0x3F is 48 bytes, which gives three records of 16; row 1 holds the edit and rows 2 and
  // 3 hold the fill.
  ASSERT_EQ(view.Save("10", "3F", "prog", false, &saved), MemoryView::Outcome::Done);
  HexReadResult image = ReadProgramImage(saved, false);
  ASSERT_TRUE(image.ok) << image.error;
  ASSERT_EQ(image.records.size(), 3u);
  EXPECT_EQ(image.records[0].address, 0x10);
  EXPECT_EQ(image.records[0].data[0], 0xA5);
  EXPECT_EQ(image.records[2].data, Bytes(16, 0x77));

  // The dump of the programming windows reads the same memory.
  ASSERT_TRUE(SaveProgramHex(link, (dir / "dump.hex").string(), 0x10, 0x30));
  EXPECT_EQ(text("dump.hex"), text("prog.hex"));
}

TEST_F(MemorySim, RegisterGroupsRoundTrip) {
  loadSample("88C9001");
  view.Opened();
  ASSERT_TRUE(view.Refresh(0, 1));
  EXPECT_EQ(view.spaceText(), "PAGE0");
  prompts.expectInput(std::string("4142"));
  // Row 2 of PAGE0 starts at 0x20, so cells 14 and 15 are registers 2E and 2F.
  ASSERT_TRUE(view.EditCell(2, 14));  // 2E and 2F
  ASSERT_EQ(view.Fill("50", "5F", "3C"), MemoryView::Outcome::Done);
  // The fill's refresh finds the cells changed; the next one does not.
  EXPECT_EQ(cells(5), std::vector<std::string>(16, "3C"));
  // A cell is marked red when its value differs from the previous refresh.
  EXPECT_TRUE(view.rows()[5].red[0]);
  ASSERT_TRUE(view.Refresh(0, 1));
  EXPECT_FALSE(view.rows()[5].red[0]);
  EXPECT_EQ(cells(2)[14], "41");
  EXPECT_EQ(cells(2)[15], "42");

  // Group spaces save with their ASCII column, as text.
  const auto setup = view.SaveSetup();
  EXPECT_TRUE(setup.typeFixed);
  EXPECT_EQ(setup.extension, "txt");
  ASSERT_EQ(view.Save("20", "2F", "regs", false), MemoryView::Outcome::Done);
  const std::string t = text("regs.txt");
  EXPECT_EQ(t.substr(0, 14), "*** PAGE0 ***\n");
  EXPECT_NE(t.find(" 41 42 "), std::string::npos);
  // Only 2E and 2F were set to 'A' and 'B' within 20 to 2F, so the row's ASCII column ends in
  // "AB".
  EXPECT_NE(t.find("......AB\n:00000001FF\n"), std::string::npos) << t;

  // Nibble memory, paged group and bit-field register of our own description.
  loadOwn();
  view.Opened();
  view.SelectSpace("NIBS");
  prompts.expectInput(std::string("0907"));
  // NIBS starts at 0x60 with stride 2, so cell 1 is 0x62 and the second digit pair goes to 0x64.
  ASSERT_TRUE(view.EditCell(0, 1));  // 62 and 64
  view.SetNibbleSwap(true);
  view.SelectSpace("NIBS");
  // Selecting the space again builds a new view with the swap off, so the digits read back in the
  // order they were written.
  EXPECT_FALSE(view.nibbleChecked()) << "a new build starts unswapped";
  EXPECT_EQ(cells(0)[1], "09");
  EXPECT_EQ(cells(0)[2], "07");

  auto readRegister = [&](std::uint16_t a) {
    ActiveScope scope(link);
    // The register is read on page 2; value_or(-1) keeps a failed read from matching any byte
    // value.
    return link.ReadRegister(2, a).value_or(-1);
  };
  const int before = readRegister(0xDF);
  view.SelectSpace("RAM (Page01)");
  prompts.expectInput(std::string("EE"));
  ASSERT_TRUE(view.EditCell(0, 3));
  view.SelectSpace("RAM (Page01)");
  EXPECT_EQ(cells(0)[3], "EE");
  // The edit sets PASR to select page 01 and must restore the value captured beforehand.
  EXPECT_EQ(readRegister(0xDF), before) << "the page register is put back";

  view.SelectSpace("MODE");
  // The fields are shown in the reverse of the description's order, so cell 0 edits SRC.
  EXPECT_EQ(view.columns(), (std::vector<std::string>{"Addr", "SRC", "DIV", "RUN"}));
  prompts.expectInput(std::string("1"));
  ASSERT_TRUE(view.EditCell(0, 0));  // SRC, bit 7
  EXPECT_EQ(prompts.calls.back().caption, "Memory value(Binary)");
  EXPECT_EQ(readRegister(0xF0) & 0x80, 0x80);
  EXPECT_EQ(cells(0)[0], "1");
}

TEST_F(MemorySim, DataWindowsSaveAndLoadBack) {
  loadOwn();
  view.Opened();
  struct Window {
    const char* space;
    const char* first;
    const char* last;
    const char* ext;
  };
  for (const Window& w : std::vector<Window>{{"DATA(EEPROM)", "8000", "80FF", "eep"},
                                             {"EXTENDED(RAM)", "9000", "90FF", "hex"}}) {
    SCOPED_TRACE(w.space);
    view.SelectSpace(w.space);
    ASSERT_FALSE(view.rows().empty());
    EXPECT_EQ(view.addressField(), w.first);
    EXPECT_TRUE(view.downloadVisible());
    EXPECT_EQ(view.SaveSetup().extension, w.ext);
    prompts.expectInput(std::string("1122"));
    ASSERT_TRUE(view.EditCell(0, 0));
    // replace(2, 2, "10") turns "8000" into "8010", so the fill covers row 1 of the window.
    ASSERT_EQ(view.Fill(std::string(w.first).replace(2, 2, "10"), std::string(w.first).replace(2, 2, "1F"), "5A"),
              MemoryView::Outcome::Done);
    EXPECT_EQ(cells(1), std::vector<std::string>(16, "5A"));
    EXPECT_EQ(cells(0)[1], "22");
    std::string saved;
    // Only rows 0 and 1 are saved, so after the wipe and the reload row 2 must stay 00.
    ASSERT_EQ(view.Save(w.first, std::string(w.first).replace(2, 2, "1F"), "data", false, &saved),
              MemoryView::Outcome::Done);
    EXPECT_EQ(saved, (dir / (std::string("data.") + w.ext)).string());

    // Wiped, then loaded back from the file at its own addresses.
    ASSERT_EQ(view.Fill(w.first, w.last, "00"), MemoryView::Outcome::Done);
    EXPECT_EQ(cells(1)[0], "00");
    // On failure, the count of prompts shown is printed.
    ASSERT_EQ(view.LoadFile(saved, "", true), MemoryView::Outcome::Done) << ::testing::PrintToString(prompts.calls.size());
    EXPECT_EQ(cells(0)[0], "11");
    EXPECT_EQ(cells(0)[1], "22");
    EXPECT_EQ(cells(1), std::vector<std::string>(16, "5A"));
    EXPECT_EQ(cells(2)[0], "00");

    // Past the end: the view stops growing there.
    view.SelectSpace(w.space);
    // Grow returns false at the window's end, so the last row starts 16 bytes below EADDR, at
    // xxF0.
    while (view.Grow(true)) {
    }
    EXPECT_EQ(view.rows().back().caption, std::string(w.first).replace(2, 2, "F0"));
  }
  // This answers the "Cannot find file..." message that loading a missing file raises.
  prompts.expectMessage();
  EXPECT_EQ(view.LoadFile((dir / "missing.hex").string(), "", false), MemoryView::Outcome::NoFile);
  EXPECT_EQ(prompts.calls.back().text, "Cannot find file...");
}

}  // namespace
}  // namespace tarvik
