// The memory view against a scripted emulator that keeps program memory and a
// register file: the exchanges each action makes (and none it does not need),
// building and growing, cell editing, fill, save and the program dump, the red
// marks of group spaces, nibble memories and paged groups.
#include <algorithm>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ide/link/registers/register_model.h"
#include "ide/link/tests/link_fixture.h"
#include "ide/session/hexprep.h"
#include "ide/views/memory_view.h"
#include "ide/prompts/scripted_prompts.h"

namespace tarvik::test {
namespace {

namespace fs = std::filesystem;

// Entries "rp wp addr 00 name" for addresses first .. first+count-1.
std::vector<std::string> Entries(int first, int count, const char* pages = "02 05", const char* prefix = "M") {
  std::vector<std::string> lines;
  for (int a = first; a < first + count; a += 4) {
    std::string l;
    for (int i = a; i < std::min(a + 4, first + count); ++i) {
      char buf[48];
      std::snprintf(buf, sizeof buf, "%s%s %04X 00 %s%02X", l.empty() ? "" : "  ", pages, i, prefix, i);
      l += buf;
    }
    lines.push_back(l);
  }
  return lines;
}

class MemoryViewTest : public LinkTest {
 protected:
  std::map<std::uint16_t, std::uint8_t> regs;
  bool failLists = false;

  void SetUp() override {
    override_ = [this](const Bytes& f) -> std::optional<Response> {
      const std::size_t n = (std::size_t(f[0]) << 8) | f[1];
      auto d = [&](std::size_t i) { return i < n ? f[5 + i] : std::uint8_t(0); };
      Response r;
      if (f[4] == 0x20) {  // program block: kept where reads find it
        for (std::size_t i = 0; i < n; ++i) emu.memory[{4, std::uint32_t((f[2] << 8 | f[3]) + i)}] = d(i);
        return r;
      }
      if (f[4] != 0x05) return std::nullopt;
      switch (d(0)) {
        case 0x14: regs[std::uint16_t(d(1) << 8 | d(2))] = d(3); return r;
        case 0x11:
          r.chunks.push_back(ScriptedPeer::replyFrame(f[2], f[3], 0x05, {regs[std::uint16_t(d(1) << 8 | d(2))]}));
          return r;
        case 0x47: {
          if (failLists) return r;
          Bytes v;
          for (std::size_t i = 1; i + 2 < n; i += 3) v.push_back(regs[std::uint16_t(d(i + 1) << 8 | d(i + 2))]);
          r.chunks.push_back(ScriptedPeer::replyFrame(f[2], f[3], 0x05, v));
          return r;
        }
      }
      return std::nullopt;
    };
    prompts.onFailure = [](const std::string& what) { ADD_FAILURE() << what; };
    char tmpl[] = "/tmp/memview.XXXXXX";
    dir = ::mkdtemp(tmpl);
    project.projectPath = (dir / "demo.pjt").string();
    session.debugActive = true;
    session.set(DebugState::Halted);
  }
  void TearDown() override {
    LinkTest::TearDown();
    fs::remove_all(dir);
    EXPECT_TRUE(prompts.allAnswered());
  }

  void load(std::vector<std::string> lines) {
    device.Parse(WriteDeviceRecords(lines), "88C9001", link.model());
    ASSERT_TRUE(device.problems.empty()) << device.problems.front();
  }
  // A device with a byte memory PAGE0 (00-1F, selected at first), a nibble
  // memory NIBS (40-7F), a paged RAM (pages 00 and 01), a bit-field register
  // and a data EEPROM (8000-803F).
  void loadDevice() {
    std::vector<std::string> l{"Group 09 [POINT REGISTER]", "02 05 00D5 00 FLAGS 00FF",
                               "02 05 00DF 00 PASR 00FF", "Group 03 [PAGE0]"};
    for (auto& s : Entries(0x00, 0x20)) l.push_back(s);
    l.push_back("Group 22 [NIBS]");
    for (auto& s : Entries(0x40, 0x40, "02 05", "N")) l.push_back(s);
    l.push_back("Group 12 [RAM]");
    l.push_back("Page 00 01");
    for (auto& s : Entries(0xA0, 0x10, "02 05", "R")) l.push_back(s);
    l.push_back("Group 0A [MODE]");
    l.push_back("02 05 00E0 00 LOW 000F");
    l.push_back("02 05 00E0 00 HIGH 04F0");
    l.push_back("Group 42 [DATA(EEPROM)]");
    l.push_back("SADDR 8000");
    l.push_back("EADDR 803F");
    load(l);
  }
  std::vector<std::string> cells(int row) const {
    return view.rows().at(static_cast<std::size_t>(row)).cells;
  }
  std::string file(const std::string& name) const {
    std::ifstream in(dir / name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir;
  DebugSession session;
  DebugInfo info;
  ScriptedPrompts prompts;
  RegisterModel device;
  ProjectSettings project;
  ViewContext ctx{link, session, info, prompts, &device, &project};
  MemoryView view{ctx};
};

TEST_F(MemoryViewTest, ProgramViewIsReadInBlocksAndNothingElseIsSent) {
  openSerial();
  loadDevice();
  link.setCommandActive(false);
  view.Opened();
  EXPECT_EQ(view.spaces(), (std::vector<std::string>{"Program", "PAGE0", "NIBS", "RAM (Page00)", "RAM (Page01)",
                                                     "MODE", "DATA(EEPROM)"}));
  EXPECT_EQ(view.spaceText(), "PAGE0");
  EXPECT_TRUE(peer->frames().empty()) << "opening reads nothing";

  view.SelectSpace("Program");
  // 16 visible rows: 17 rows of 16 bytes in blocks of at most 240.
  EXPECT_EQ(sentFrames(), (std::vector<std::string>{"02 00 00 14 | 04 F0", "02 00 F0 14 | 04 20"}));
  ASSERT_EQ(view.rows().size(), 17u);
  EXPECT_EQ(view.rows()[4].caption, "0040");
  EXPECT_EQ(view.rows()[4].ascii, "@ABCDEFG HIJKLMNO");
  EXPECT_EQ(cells(4).front(), "40");
  EXPECT_EQ(view.columns().front(), "Addr");
  EXPECT_EQ(view.columns()[16], "F");
  EXPECT_EQ(view.addressField(), "0000");
  EXPECT_FALSE(link.commandActive());

  // Clearing at Stop Debugging and refreshing an emptied view send nothing.
  peer->clear();
  view.Clear();
  EXPECT_TRUE(view.spaces().empty());
  EXPECT_TRUE(view.addressField().empty());
  EXPECT_TRUE(view.Refresh(0, 0));
  EXPECT_TRUE(peer->frames().empty());
}

// A refresh whose reads go unanswered answers false and leaves the link's
// status for its caller; the next one that works clears it.
TEST_F(MemoryViewTest, AFailedReadLeavesTheLinksStatusForTheCaller) {
  openSerial();
  loadDevice();
  link.setCommandActive(false);
  view.Opened();
  view.SelectSpace("Program");
  ASSERT_EQ(view.rows().size(), 17u);
  EXPECT_TRUE(view.linkStatus().ok());
  const auto served = override_;
  override_ = [](const Bytes& f) -> std::optional<Response> {
    if (f[4] == 0x14) return Response{};
    return std::nullopt;
  };
  EXPECT_FALSE(view.Refresh(0, 0));
  EXPECT_EQ(view.linkStatus().code, LinkError::NoAnswer);
  override_ = served;
  EXPECT_TRUE(view.Refresh(0, 0));
  EXPECT_TRUE(view.linkStatus().ok());
}

TEST_F(MemoryViewTest, EditedDigitsBecomeBytesWrittenAndReadBack) {
  openSerial();
  link.setCommandActive(false);
  view.Opened();
  view.SelectSpace("Program");
  struct Case {
    const char* input;
    int cell;
    std::vector<std::string> frames;
    std::vector<std::string> row1, row2;  // cells from the edited one on
  };
  const std::vector<Case> cases = {
      {"5", 0, {"01 00 10 20 | 05", "02 00 10 14 | 04 01"}, {"05", "11"}, {}},
      {"123", 1, {"01 00 11 20 | 12", "02 00 11 14 | 04 01"}, {"12", "12"}, {}},
      // Past column F the bytes go on in the next row.
      {"1234", 15, {"02 00 1F 20 | 12 34", "02 00 1F 14 | 04 02"}, {"12"}, {"34"}},
  };
  for (const auto& c : cases) {
    peer->clear();
    session.programMemoryEdited = false;
    prompts.expectInput(std::string(c.input));
    ASSERT_TRUE(view.EditCell(1, c.cell)) << c.input;
    EXPECT_EQ(prompts.calls.back().caption, "Program memory value(Hexadecimal)");
    EXPECT_EQ(prompts.calls.back().text,
              std::string("New value(Addr:00") + (c.cell == 15 ? "1F" : c.cell ? "11" : "10") + ")");
    EXPECT_EQ(sentFrames(), c.frames) << c.input;
    EXPECT_EQ(cells(1)[static_cast<std::size_t>(c.cell)], c.row1[0]) << c.input;
    if (!c.row2.empty()) {
      EXPECT_EQ(cells(2)[0], c.row2[0]);
    }
    EXPECT_TRUE(session.programMemoryEdited);
    EXPECT_FALSE(link.commandActive());
  }
  EXPECT_EQ(view.rows()[2].ascii.substr(0, 1), "4");

  // An empty answer or a cancel writes nothing; other characters are refused.
  peer->clear();
  prompts.expectInput(std::string("")).expectInput(std::nullopt).expectInput(std::string("1G")).expectMessage();
  EXPECT_FALSE(view.EditCell(0, 0));
  EXPECT_FALSE(view.EditCell(0, 0));
  EXPECT_FALSE(view.EditCell(0, 0));
  EXPECT_EQ(prompts.calls.back().text, "Invalid hex data...");
  EXPECT_TRUE(peer->frames().empty());
  // Locked views take no edit at all.
  session.viewsLocked = true;
  EXPECT_FALSE(view.EditCell(0, 0));
}

TEST_F(MemoryViewTest, SavedRangesAndTheReplaceQuestion) {
  openSerial();
  link.setCommandActive(false);
  view.Opened();
  view.SelectSpace("Program");
  peer->clear();
  std::string saved;
  ASSERT_EQ(view.Save("0", "F", "out", false, &saved), MemoryView::Outcome::Done);
  EXPECT_EQ(saved, (dir / "out.hex").string()) << "a bare name goes to the project's directory";
  EXPECT_EQ(file("out.hex"), ":10000000000102030405060708090A0B0C0D0E0F78\n:00000001FF\n");
  EXPECT_EQ(sentFrames(), (std::vector<std::string>{"02 00 00 14 | 04 10"}));

  // An existing file is replaced only when the user says so.
  prompts.expectMessage(PromptAnswer::No);
  EXPECT_EQ(view.Save("0", "12", (dir / "out.hex").string(), true), MemoryView::Outcome::NameKept);
  EXPECT_EQ(prompts.calls.back().text, (dir / "out.hex").string() + " already exists.\r\nDo you want to replace it?");
  EXPECT_EQ(prompts.calls.back().buttons, PromptButtons::YesNo);
  EXPECT_EQ(file("out.hex").substr(0, 3), ":10");
  prompts.expectMessage(PromptAnswer::Yes);
  ASSERT_EQ(view.Save("40", "52", (dir / "out.hex").string(), true), MemoryView::Outcome::Done);
  EXPECT_EQ(file("out.hex"),
            "*** Program ***\n"
            "0040 40 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F @ABCDEFG HIJKLMNO\n"
            "0050 50 51 52 PQR\n"
            ":00000001FF\n");

  // Bad addresses are refused before anything is read.
  peer->clear();
  prompts.expectMessage().expectMessage();
  EXPECT_EQ(view.Save("X", "10", "a", false), MemoryView::Outcome::BadStart);
  EXPECT_EQ(view.Save("20", "10", "a", false), MemoryView::Outcome::BadEnd);
  EXPECT_EQ(prompts.calls.back().text, "Invalid address...");
  EXPECT_TRUE(peer->frames().empty());
  EXPECT_FALSE(fs::exists(dir / "a.hex"));
}

TEST_F(MemoryViewTest, CirroProgramDumpIsReadBackByTheDownloadPath) {
  openSerial(kModelCirro);
  const std::string path = (dir / "dump.hex").string();
  ASSERT_TRUE(SaveProgramHex(link, path, 0xFFF8, 40));
  const std::string text = file("dump.hex");
  // 4 digits below 64 KB, 5 above; a short last record.
  EXPECT_EQ(text.substr(0, 9), ":10FFF800");
  EXPECT_NE(text.find("\n:1010008"), std::string::npos) << text;
  EXPECT_NE(text.find("\n:0810018"), std::string::npos) << text;
  HexReadResult image = ReadProgramImage(path, true);
  ASSERT_TRUE(image.ok) << image.error;
  std::map<std::uint32_t, std::uint8_t> bytes;
  std::uint32_t bank = 0;
  for (const auto& r : image.records) {
    if (r.type == 0x02) bank = r.segment() >> 12;
    if (r.type != 0x00) continue;
    for (std::size_t i = 0; i < r.data.size(); ++i) bytes[(bank << 16) + r.address + i] = r.data[i];
  }
  ASSERT_EQ(bytes.size(), 40u);
  for (const auto& [a, b] : bytes) {
    EXPECT_GE(a, 0xFFF8u);
    EXPECT_LT(a, 0xFFF8u + 40);
    EXPECT_EQ(b, a & 0xFF) << std::hex << a;  // what the emulator served
  }

  // A read that fails leaves no file behind.
  override_ = [](const Bytes& f) -> std::optional<Response> {
    if (f[4] == 0x14) return Response{};
    return std::nullopt;
  };
  Status why;
  EXPECT_FALSE(SaveProgramHex(link, (dir / "none.hex").string(), 0, 16, nullptr, &why));
  EXPECT_FALSE(fs::exists(dir / "none.hex"));
  EXPECT_EQ(why.code, LinkError::NoAnswer);
}

// A save that cannot be written says why, and the file it would replace stays.
TEST(MemorySave, FailedWriteGivesTheSystemsReason) {
  const fs::path dir = fs::temp_directory_path() / ("memsave-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string kept = (dir / "kept.hex").string();
  std::ofstream(kept) << "earlier\n";
  const std::vector<std::string> lines(200, ":10000000000102030405060708090A0B0C0D0E0F78");
  struct Case {
    std::string path;
    rlim_t sizeLimit;  // RLIM_INFINITY: none; else the most a file may grow (the disk "fills")
    const char* said;
  } cases[] = {
      {(dir / "no/such/dir/x.hex").string(), RLIM_INFINITY, ": No such file or directory"},
      {kept, 64, ": File too large"},
      {dir.string(), RLIM_INFINITY, ": Is a directory"},  // never replaced by a file
  };
  for (const Case& c : cases) {
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    if (c.sizeLimit != RLIM_INFINITY) {
      rlimit small = old;
      small.rlim_cur = c.sizeLimit;
      ::setrlimit(RLIMIT_FSIZE, &small);
    }
    std::string error;
    const bool ok = WriteLinesAtomically(c.path, lines, &error);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error.rfind("cannot write " + c.path, 0), 0u) << error;
    EXPECT_NE(error.find(c.said), std::string::npos) << error;
  }
  std::ifstream in(kept);
  std::string first;
  std::getline(in, first);
  EXPECT_EQ(first, "earlier");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  EXPECT_TRUE(fs::is_directory(dir));

  // A pipe (as a device would be) is written in place, never replaced by a file.
  const std::string fifo = (dir / "pipe").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] {
    std::ifstream in(fifo);
    received.assign(std::istreambuf_iterator<char>(in), {});
  });
  std::string error;
  EXPECT_TRUE(WriteLinesAtomically(fifo, {"a", "b"}, &error)) << error;
  reader.join();
  EXPECT_EQ(received, "a\nb\n");
  EXPECT_TRUE(fs::is_fifo(fifo));
  fs::remove_all(dir);
}

TEST_F(MemoryViewTest, GroupCellsTurnRedWhenChangedAndBackWhenNot) {
  openSerial();
  loadDevice();
  for (int a = 0; a < 0x20; ++a) regs[std::uint16_t(a)] = std::uint8_t(0x41 + a);
  link.setCommandActive(false);
  view.Opened();
  peer->clear();
  ASSERT_TRUE(view.Refresh(0, 1));
  // Two list reads of 16 entries; two rows, the group ends at 1F.
  EXPECT_EQ(sentFrames().size(), 2u);
  ASSERT_EQ(view.rows().size(), 2u);
  EXPECT_EQ(view.rows()[1].caption, "0010");
  EXPECT_EQ(cells(0)[3], "44");
  EXPECT_EQ(view.rows()[0].ascii, "ABCDEFGH IJKLMNOP");
  EXPECT_EQ(view.columns()[16], "0F");
  EXPECT_EQ(view.addressField(), "0000");

  regs[3] = 0x20;
  ASSERT_TRUE(view.Refresh(0, 1));
  EXPECT_TRUE(view.rows()[0].red[3]);
  EXPECT_FALSE(view.rows()[0].red[2]);
  EXPECT_EQ(view.rows()[0].ascii, "ABC EFGH IJKLMNOP");
  ASSERT_TRUE(view.Refresh(0, 1));
  EXPECT_FALSE(view.rows()[0].red[3]) << "unchanged at the next stop";

  // A failed read: the group's name and " read error...", the refresh fails.
  failLists = true;
  prompts.expectMessage();
  EXPECT_FALSE(view.Refresh(0, 1));
  EXPECT_EQ(prompts.calls.back().text, "PAGE0 read error...");
  EXPECT_EQ(prompts.calls.back().caption, "VOKA Tarvik-Belo");
}

TEST_F(MemoryViewTest, NibbleMemoryShowsEveryOtherAddressAndSwapsDigits) {
  openSerial();
  loadDevice();
  for (int a = 0x40; a < 0x80; ++a) regs[std::uint16_t(a)] = std::uint8_t(a);
  link.setCommandActive(false);
  view.Opened();
  view.SelectSpace("NIBS");
  ASSERT_EQ(view.rows().size(), 2u);
  EXPECT_EQ(view.columns()[1], "00");
  EXPECT_EQ(view.columns()[16], "1E");
  EXPECT_EQ(view.rows()[1].caption, "0060");
  EXPECT_EQ(cells(0)[1], "42");
  EXPECT_TRUE(view.nibbleEnabled());
  EXPECT_FALSE(view.nibbleChecked());
  const std::string ascii = view.rows()[0].ascii;
  view.SetNibbleSwap(true);
  EXPECT_EQ(cells(0)[1], "24");
  EXPECT_EQ(view.rows()[0].ascii, ascii);
  view.SetNibbleSwap(false);
  EXPECT_EQ(cells(0)[1], "42");

  // An edit writes the entries at the shown addresses (stride 2).
  view.SetNibbleSwap(true);
  peer->clear();
  prompts.expectInput(std::string("A1B2"));
  ASSERT_TRUE(view.EditCell(0, 2));
  EXPECT_EQ(regs[0x44], 0xA1);
  EXPECT_EQ(regs[0x46], 0xB2);
  EXPECT_EQ(cells(0)[2], "1A") << "shown swapped";
  EXPECT_EQ(prompts.calls.back().caption, "External memory value(Hexadecimal)");
  EXPECT_EQ(prompts.calls.back().text, "New value(Addr:0044)");
}

TEST_F(MemoryViewTest, PagedGroupSetsItsPageAroundEachRead) {
  openSerial();
  loadDevice();
  regs[0xDF] = 0x07;  // the page chosen before
  link.setCommandActive(false);
  view.Opened();
  peer->clear();
  view.SelectSpace("RAM (Page01)");
  ASSERT_EQ(view.rows().size(), 1u);
  EXPECT_EQ(sentFrames(), (std::vector<std::string>{
                              "04 00 00 05 | 47 02 00 DF",  // the page register, kept
                              "04 00 05 05 | 14 00 DF 01",  // the item's page
                              "31 00 00 05 | 47 02 00 A0 02 00 A1 02 00 A2 02 00 A3 02 00 A4 02 00 A5 02 00 A6 "
                              "02 00 A7 02 00 A8 02 00 A9 02 00 AA 02 00 AB 02 00 AC 02 00 AD 02 00 AE 02 00 AF",
                              "04 00 05 05 | 14 00 DF 07"}));  // put back
}

TEST_F(MemoryViewTest, BitFieldRegisterShowsFieldsInReverseAndEditsOne) {
  openSerial();
  loadDevice();
  regs[0xE0] = 0x5A;
  link.setCommandActive(false);
  view.Opened();
  peer->clear();
  view.SelectSpace("MODE");
  EXPECT_EQ(sentFrames(), (std::vector<std::string>{"04 00 02 05 | 11 00 E0 01"}));
  EXPECT_EQ(view.columns(), (std::vector<std::string>{"Addr", "HIGH", "LOW"}));
  ASSERT_EQ(view.rows().size(), 1u);
  EXPECT_EQ(view.rows()[0].caption, "00E0");
  EXPECT_EQ(cells(0), (std::vector<std::string>{"5", "A"}));
  // Two fields: nibble input. The HIGH column edits the HIGH field.
  prompts.expectInput(std::string("C"));
  ASSERT_TRUE(view.EditCell(0, 0));
  EXPECT_EQ(prompts.calls.back().caption, "Memory value(Hexa Nibble)");
  EXPECT_EQ(regs[0xE0], 0xCA);
  EXPECT_EQ(cells(0), (std::vector<std::string>{"C", "A"}));
  regs[0xE0] = 0xCB;
  ASSERT_TRUE(view.Refresh(0, 1));
  EXPECT_EQ(view.rows()[0].red, (std::vector<bool>{false, true}));
}

TEST_F(MemoryViewTest, GrowingStopsAtTheEdgesOfTheSpace) {
  openSerial();
  loadDevice();
  link.setCommandActive(false);
  view.Opened();
  view.visibleRows = 2;  // raised to 8: nine rows, cut at the EEPROM end
  view.SelectSpace("DATA(EEPROM)");
  ASSERT_EQ(view.rows().size(), 4u);
  EXPECT_EQ(view.addressField(), "8000");
  peer->clear();
  EXPECT_FALSE(view.Grow(true));
  EXPECT_FALSE(view.Grow(false));
  EXPECT_TRUE(peer->frames().empty());

  view.SelectSpace("Program");
  EXPECT_FALSE(view.Grow(false)) << "nothing above address 0";
  peer->clear();
  ASSERT_TRUE(view.Grow(true));
  EXPECT_EQ(sentFrames(), (std::vector<std::string>{"02 00 90 14 | 04 10"}));
  EXPECT_EQ(view.rows().back().caption, "0090");
  // Not while the target runs.
  session.set(DebugState::FreeRunning);
  EXPECT_FALSE(view.Grow(true));
}

// A window that grew reads the rows it now shows, and no more than the space has.
TEST_F(MemoryViewTest, FitReadsTheRowsAGrownWindowShows) {
  openSerial();
  loadDevice();
  link.setCommandActive(false);
  view.Opened();
  view.visibleRows = 8;
  view.SelectSpace("Program");
  const std::size_t shown = view.rows().size();
  const int more = static_cast<int>(shown) + 3;
  EXPECT_TRUE(view.Fit(more));
  ASSERT_EQ(view.rows().size(), shown + 3);
  EXPECT_EQ(view.rows().back().address, view.rows()[shown - 1].address + 3 * 16);
  EXPECT_FALSE(view.Fit(more)) << "nothing to add";
  view.SelectSpace("DATA(EEPROM)");
  const std::size_t all = view.rows().size();
  EXPECT_FALSE(view.Fit(40)) << "the space ends";
  EXPECT_EQ(view.rows().size(), all);
}

TEST_F(MemoryViewTest, FillChecksItsFieldsThenFillsTheSpace) {
  openSerial();
  loadDevice();
  link.setCommandActive(false);
  view.Opened();
  view.SelectSpace("DATA(EEPROM)");
  peer->clear();
  struct Bad {
    const char *start, *end, *value, *message;
    MemoryView::Outcome outcome;
  };
  for (const Bad& b : std::vector<Bad>{{"80G0", "8010", "00", "Invalid address...", MemoryView::Outcome::BadStart},
                                       {"8010", "800F", "00", "Invalid address...", MemoryView::Outcome::BadEnd},
                                       {"8000", "8010", "1G", "Invalid hex data...", MemoryView::Outcome::BadValue},
                                       {"7FF0", "8010", "00", "Invalid address...", MemoryView::Outcome::BadStart}}) {
    prompts.expectMessage();
    EXPECT_EQ(view.Fill(b.start, b.end, b.value), b.outcome) << b.start;
    EXPECT_EQ(prompts.calls.back().text, b.message);
    EXPECT_EQ(prompts.calls.back().caption, "Warning");
  }
  EXPECT_TRUE(peer->frames().empty());

  // The end is held to the EEPROM's end; the blocks are aligned to 16.
  std::vector<std::string> busy;
  view.onBusy = [&](const std::string& t, bool on) { busy.push_back(t + (on ? " on" : " off")); };
  ASSERT_EQ(view.Fill("8038", "80FF", "A5"), MemoryView::Outcome::Done);
  auto frames = sentFrames();
  ASSERT_GE(frames.size(), 1u);
  EXPECT_EQ(frames[0], "05 80 38 04 | 00 00 08 A5 11");
  EXPECT_EQ(frames.size(), 2u) << "one fill and the refresh's read";
  EXPECT_EQ(busy, (std::vector<std::string>{"Fill block... on", "Fill block... off"}));

  // Program memory: one fill command; the next session downloads again.
  view.SelectSpace("Program");
  peer->clear();
  session.programMemoryEdited = false;
  ASSERT_EQ(view.Fill("20", "3F", "7"), MemoryView::Outcome::Done);
  EXPECT_EQ(sentFrames().front(), "05 00 20 04 | 00 00 20 07 04");
  EXPECT_TRUE(session.programMemoryEdited);
  EXPECT_EQ(cells(2)[0], "07");

  // Refusals say why (the popup item asks the same before the dialog opens).
  struct Refusal {
    const char* what;
    bool busy, session;
    const char* space;
    const char* text;
  };
  const Refusal refusals[] = {
      {"busy", true, true, "Program", "The memory cannot be changed while a command runs."},
      {"no session", false, false, "Program", nullptr},  // the program memory needs none
      {"bit field", false, true, "MODE", "A bit-field register cannot be filled."},
      {"no bank", false, true, "Hidden Memory", "Set the hidden memory's bank first (Alt+M)."},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    link.setCommandActive(false);
    session.debugActive = r.session;
    view.SelectSpace(r.space);
    link.setCommandActive(r.busy);
    if (!r.text) {
      EXPECT_TRUE(view.FillRefusal().empty());
      continue;
    }
    prompts.expectMessage();
    EXPECT_FALSE(view.MayFill());
    prompts.expectMessage();
    EXPECT_EQ(view.Fill("0", "1", "00"), MemoryView::Outcome::Refused);
    EXPECT_EQ(prompts.calls.back().text, r.text);
    EXPECT_EQ(prompts.calls.back().icon, PromptIcon::Warning);
  }
  link.setCommandActive(false);
  session.debugActive = false;
  view.SelectSpace("Program");
  EXPECT_TRUE(view.SaveRefusal().empty());  // program memory is saved without a session
  session.debugActive = true;
  view.SelectSpace("PAGE0");
  session.set(DebugState::FreeRunning);
  prompts.expectMessage();
  EXPECT_EQ(view.Save("0", "F", "x.txt", true), MemoryView::Outcome::Refused);
  EXPECT_EQ(prompts.calls.back().text, "The memory cannot be saved while the target runs or a command is active.");
  session.set(DebugState::Halted);
}

// "&Browse" of "Save memory": the data EEPROM offers its own "*.eep".
TEST_F(MemoryViewTest, SaveBrowseOffersTheSpacesOwnFiles) {
  openSerial();
  loadDevice();
  link.setCommandActive(false);
  view.Opened();
  struct Case { const char* space; bool ascii; const char* extension; const char* filterStart; };
  const Case cases[] = {{"DATA(EEPROM)", false, "eep", "EEPROM File(*.eep)|*.eep|"},
                        {"DATA(EEPROM)", true, "txt", "Text file(*.txt)|*.txt|"},
                        {"Program", false, "hex", "Hex file(*.hex)|*.hex|"},
                        {"PAGE0", true, "txt", "Text file(*.txt)|*.txt|"}};
  for (const Case& c : cases) {
    view.SelectSpace(c.space);
    const auto b = view.Browse(c.ascii);
    EXPECT_EQ(b.extension, c.extension) << c.space << c.ascii;
    EXPECT_EQ(b.filter.rfind(c.filterStart, 0), 0u) << b.filter;
  }
  view.SelectSpace("DATA(EEPROM)");
  EXPECT_EQ(view.SaveSetup().extension, "eep");
}

// Using the View menu item on an open window only re-reads it: the space and
// the address the user chose stay. The address field follows the top row.
TEST_F(MemoryViewTest, AnOpenWindowKeepsItsSpaceAndAddress) {
  openSerial();
  loadDevice();
  link.setCommandActive(false);
  view.Opened();
  view.SelectSpace("Program");
  ASSERT_TRUE(view.EnterStartAddress("0100"));
  EXPECT_EQ(view.addressField(), "0100");
  view.SetTopRow(2);
  EXPECT_EQ(view.addressField(), "0120");
  view.SetTopRow(99);  // no such row: unchanged
  EXPECT_EQ(view.addressField(), "0120");
  view.Reopened();
  EXPECT_EQ(view.spaceText(), "Program");
  EXPECT_EQ(view.rows().front().caption, "0100");
}

TEST_F(MemoryViewTest, HiddenMemoryReadsWithTheBankCode) {
  openSerial();
  link.setCommandActive(false);
  view.Opened();
  prompts.expectInput(std::string("0C"));
  ASSERT_TRUE(view.AskHiddenBank());
  EXPECT_EQ(prompts.calls.back().caption, "Bank(Ex:0C)");
  EXPECT_EQ(prompts.calls.back().text, "Hidden bank");
  EXPECT_EQ(view.spaceText(), "Hidden Memory");
  // The space box can show it: it is in the list (once).
  EXPECT_EQ(std::count(view.spaces().begin(), view.spaces().end(), "Hidden Memory"), 1);
  EXPECT_EQ(view.addressField(), "0000");
  EXPECT_EQ(sentFrames(), (std::vector<std::string>{"02 00 00 14 | 0C F0", "02 00 F0 14 | 0C 20"}));
  // A session-only space without a session falls back to the program.
  session.debugActive = false;
  view.SelectSpace("PAGE0");
  EXPECT_EQ(view.spaceText(), "Program");
}

}  // namespace
}  // namespace tarvik::test
