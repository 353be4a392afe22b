// The watch window's model against a scripted emulator: the value of every
// item kind, the rows kept per stop, adding, removing, renaming and changing
// items, the text table, and watch list files (good, malformed, missing).
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "ide/link/tests/link_fixture.h"
#include "ide/prompts/notices.h"
#include "ide/views/watch_view.h"
#include "ide/workspace/ini.h"
#include "ide/prompts/scripted_prompts.h"

namespace tarvik::test {
namespace {

namespace fs = std::filesystem;

// Device records in the text form RegisterModel::Parse reads: a "Group" line gives a group type
// and name, then its entries follow. Each entry carries, in order, the read page, the write page,
// the address, a field these tests leave at 00 and the name, sometimes followed by a shift and
// mask, as in C's "070F" (shift 7, mask 0x0F). WONLY has read page 00 and shows "xx"; NIB sits on
// read page 07, a nibble page.
std::vector<std::string> DeviceLines() {
  return {
      "Group 05 [WORKING REGISTER]",
      "02 05 00C0 00 R0  02 05 00C1 00 R1  07 0B 00C2 00 NIB",
      "Group 05 [SYSTEM REGISTER]",
      "02 05 00D4 00 CLKCON  00 05 00D5 00 WONLY",
      "Group 09 [POINT REGISTER]",
      "02 05 00D7 00 FLAGS 00FF",
      "02 05 00D7 00 C 070F",
      "Group 02 [DATA MEMORY]",
      "02 05 0000 00 M0",
  };
}

// A list in the assemblers' columns with symbols of several kinds.
std::string ListLine(int no, const char* address, const char* bytes, const std::string& text) {
  // Fixed columns: a five-wide line number, a four-wide address and a twelve-wide byte field, with
  // the source text after them; the widest address and byte texts used here fit well inside 128
  // bytes.
  char buf[128];
  std::snprintf(buf, sizeof buf, "%5d  %-4s  %-12s", no, address, bytes);
  return buf + text + "\n";
}

// Watch model tests over a scripted serial link, in which respond() plays the target from the regs
// and memory maps. The device is parsed from DeviceLines, and the session is halted at PC 0x0123
// in a fresh temporary directory.
class WatchViewTest : public LinkTest {
 protected:
  // The override is installed only after the serial port is open. commandActive starts false, so
  // the tests can check that each view call leaves it as it found it, and any prompt no test
  // expected is reported as a failure.
  void SetUp() override {
    openSerial(kModelBelo);
    override_ = [this](const Bytes& f) { return respond(f); };
    // Without a working-register group the register dialogs and reg() lookups below have nothing
    // to work on.
    device.Parse(WriteDeviceRecords(DeviceLines()), "88C9001", kModelBelo);
    ASSERT_GE(device.workingGroup, 0);
    session.debugActive = true;
    session.set(DebugState::Halted);
    // Rows made when an item is added take this PC, which is why their caption is "0123".
    session.currentPC = 0x0123;
    link.setCommandActive(false);
    prompts.onFailure = [](const std::string& what) { ADD_FAILURE() << what; };
    char tmpl[] = "/tmp/watchview.XXXXXX";
    // mkdtemp replaces the XXXXXX in the writable array itself and returns that array, so dir
    // holds the unique path.
    dir = ::mkdtemp(tmpl);
  }
  void TearDown() override {
    LinkTest::TearDown();
    fs::remove_all(dir);
    // Each input or message a test queued must have been used; a prompt the code skipped fails
    // here.
    EXPECT_TRUE(prompts.allAnswered());
  }

  // Answers the frames these tests send. f[4]==0x14 is a program-memory read: address in f[2..3],
  // count in f[6]. Otherwise f[4] must be 0x05, and the payload from f[5] starts with a command
  // byte. The maps are read with operator[], so an unset register or memory byte answers 0.
  std::optional<Response> respond(const Bytes& f) {
    Response r;
    if (f[4] == 0x14) {  // program memory
      const std::uint16_t a = static_cast<std::uint16_t>(f[2] << 8 | f[3]);
      // An empty response without a reply frame makes the read come back short, which the model
      // meets by keeping the previous value.
      if (shortAt.count(a)) return r;  // acknowledged, never answered
      Bytes v;
      for (int i = 0; i < f[6]; ++i) v.push_back(memory[static_cast<std::uint16_t>(a + i)]);
      r.chunks.push_back(ScriptedPeer::replyFrame(f[2], f[3], 0x05, v));
      return r;
    }
    if (f[4] != 0x05 || f.size() < 7) return std::nullopt;
    auto d = [&](std::size_t i) { return f[5 + i]; };
    // Command 0x11 reads one register; its address is in the two bytes after the command.
    if (d(0) == 0x11) {
      r.chunks.push_back(ScriptedPeer::replyFrame(f[2], f[3], 0x05, {regs[static_cast<std::uint16_t>(d(1) << 8 | d(2))]}));
      return r;
    }
    if (d(0) == 0x47) {
      Bytes v;
      // Command 0x47 reads several registers. The loop walks three-byte groups, page then address
      // high then low, for as long as the bound taken from f[1] allows; "47 02 00 C1" reads 0xC1.
      for (std::size_t i = 1; i + 2 < f[1]; i += 3) v.push_back(regs[static_cast<std::uint16_t>(d(i + 1) << 8 | d(i + 2))]);
      r.chunks.push_back(ScriptedPeer::replyFrame(f[2], f[3], 0x05, v));
      return r;
    }
    // Command 0x14 writes d(3) to the register at d(1..2) and gets no reply frame, so the model's
    // read-back after a write sees the new value.
    if (d(0) == 0x14) {
      regs[static_cast<std::uint16_t>(d(1) << 8 | d(2))] = d(3);
      return r;
    }
    return std::nullopt;
  }

  // Builds a one-file program and its assembler list. start, tab and msg are labels at 0100, 0101
  // and 0103, and LED is an EQU with no bytes. The list is loaded through a separate quiet prompt
  // object, so its notices never reach the fixture's prompts.
  void loadSymbols() {
    const std::string src = (dir / "m.src").string();
    std::vector<std::string> text = {"start:  nop",      "tab:    dw      1234H", "LED     equ     0E0H",
                                     "msg:    ascii   \"HELLO\"", "        end"};
    std::string source, list = " -------  FILE NO #1 : m.l -------\n"
                               "                       Source File Name : " + src + "\n"
                               "                       Output File Name : m.o\n"
                               "                       List File Name   : m.l\n";
    // The end line has no address and no bytes.
    const char* addr[] = {"0100", "0101", "00E0", "0103", ""};
    const char* bytes[] = {"FF", "34 12", "", "48 45 4C 4C", ""};
    for (int i = 0; i < 5; ++i) {
      source += text[i] + "\n";
      list += ListLine(i + 1, addr[i], bytes[i], text[i]);
    }
    // Each temporary stream is flushed and closed at the end of its statement, before LoadListFile
    // reads the file.
    std::ofstream(src) << source;
    std::ofstream(dir / "m.lst") << list;
    ScriptedPrompts quiet;
    ASSERT_TRUE(info.LoadListFile((dir / "m.lst").string(), {src}, 1, false, NotifyThrough(quiet)));
  }

  // Copies a register entry into a watch item. The indices from FindRegister are used unchecked,
  // so the name must be one of DeviceLines'.
  WatchItem reg(const std::string& name) {
    auto [g, e] = device.FindRegister(name);
    const RegisterEntry& en = device.groups[g].entries[e];
    WatchItem w;
    w.kind = GroupTypeWord(device.groups[g]);
    w.name = w.displayName = en.name;
    w.readPage = en.readPage;
    w.writePage = en.writePage;
    w.address = en.address;
    w.shift = en.shift;
    w.mask = en.mask;
    return w;
  }
  // A symbol item; ASCII items pass "name[length]" as the display name, and the others show the
  // bare name.
  static WatchItem sym(int kind, const std::string& name, std::uint16_t address, const std::string& display = {}) {
    WatchItem w;
    w.kind = kind;
    w.name = name;
    w.displayName = display.empty() ? name : display;
    w.address = address;
    return w;
  }
  // The dialogs add items with commandActive set.
  bool add(WatchViewModel& watch, const WatchItem& item) {
    // CommandScope holds commandActive for the call, as the add dialogs do.
    CommandScope scope(link);
    return watch.AddWatchItem(item);
  }
  void refresh(WatchViewModel& watch, std::uint32_t pc) {
    CommandScope scope(link);
    EXPECT_TRUE(watch.Refresh(pc, 1));
  }
  // Caption then cells joined by '|', for example "0123|7|xx|0310".
  std::string lastRow(const WatchViewModel& watch) {
    std::string s = watch.rows().back().caption;
    for (const auto& c : watch.rows().back().cells) s += "|" + c;
    return s;
  }

  // The fixture's own target state: regs and memory answer reads, and shortAt lists memory
  // addresses that get an empty reply.
  fs::path dir;
  std::map<std::uint16_t, std::uint8_t> regs, memory;
  std::set<std::uint16_t> shortAt;
  DebugSession session;
  DebugInfo info;
  ScriptedPrompts prompts;
  RegisterModel device;
  // ctx is declared after every member it refers to.
  ViewContext ctx{link, session, info, prompts, &device};
};

// WatchTypedByte gives 0 for text that is not hexadecimal. SymbolAddress reads hexadecimal with or
// without a leading zero and past 16 bits, and refuses a name. ColumnWidthText pads a one-letter
// name to two characters.
TEST(WatchText, TypedBytesAndSymbolAddresses) {
  const std::vector<std::pair<const char*, int>> typed = {
      {"1F", 0x1F}, {"a", 0x0A}, {"123", 0x01}, {"FFFF", 0xFF}, {"zz", 0}, {"1G", 0}};
  for (auto [text, v] : typed) EXPECT_EQ(WatchTypedByte(text), v) << text;
  EXPECT_EQ(SymbolAddress("0300"), 0x300u);
  EXPECT_EQ(SymbolAddress("300"), 0x300u);
  EXPECT_EQ(SymbolAddress("1ABCD"), 0x1ABCDu);
  EXPECT_EQ(SymbolAddress("LOOP"), std::nullopt);
  EXPECT_EQ(WatchViewModel::ColumnWidthText("C"), "C ");
  EXPECT_EQ(WatchViewModel::ColumnWidthText("R1"), "R1");
}

// After Clear drops the row made on adding, stops 1 to 52 make 52 rows; the cap of 51 drops the
// first, so the oldest left is 0002 and the newest is 52 = 0x0034.
TEST_F(WatchViewTest, FiftyOneRowsAtMostTheOldestGoFirst) {
  WatchViewModel watch(ctx);
  ASSERT_TRUE(add(watch, reg("R0")));
  watch.Clear();
  for (std::uint32_t stop = 1; stop <= 52; ++stop) refresh(watch, stop);
  ASSERT_EQ(watch.rows().size(), 51u);
  EXPECT_EQ(watch.rows().front().caption, "0002");
  EXPECT_EQ(watch.rows().back().caption, "0034");
  // Stop Debugging empties the rows and keeps the items.
  watch.Clear();
  EXPECT_TRUE(watch.rows().empty());
  EXPECT_EQ(watch.items().size(), 1u);
  // No items: a stop adds no row.
  WatchViewModel empty(ctx);
  refresh(empty, 5);
  EXPECT_TRUE(empty.rows().empty());
}

// One item of each kind over known memory, read in register modes 2 and 1; only the nibble-page
// register looks different between the modes.
TEST_F(WatchViewTest, EveryKindShowsItsValue) {
  auto put = [&](std::uint16_t a, Bytes b) {
    for (std::size_t i = 0; i < b.size(); ++i) memory[static_cast<std::uint16_t>(a + i)] = b[i];
  };
  put(0x300, {0x7F});
  put(0x310, {0x34, 0x12});
  put(0x320, {0x12, 0x34, 0x56, 0x78});
  float f = 1.5f;
  Bytes fb(4);
  // The bytes are copied in host order, which matches the target's order on a little-endian test
  // host.
  std::memcpy(fb.data(), &f, 4);  // little-endian, first byte least significant
  put(0x330, fb);
  double dv = -2.5e-10;
  Bytes db(8);
  std::memcpy(db.data(), &dv, 8);
  put(0x340, db);
  put(0x350, {'H', 'E', 'L', 'L', 'O', 'W', 'O', 'R', 'L', 'D', '!', '?'});
  // The same byte, 0xA7, sits under R1, NIB and the FLAGS/C address. Mode 1 shows NIB's low digit,
  // 7, and C shows 0xA7 & 0x0F = "07".
  regs[0xC1] = 0xA7;
  regs[0xC2] = 0xA7;
  regs[0xD7] = 0xA7;

  struct Case {
    WatchItem item;
    std::string mode2, mode1;  // register mode 2, register mode 1
  };
  std::vector<Case> cases = {
      {sym(kWatchByte, "b0", 0x300), "7F", "7F"},
      {sym(kWatchDb, "db", 0x300), "7F", "7F"},
      {sym(kWatchDw, "dw", 0x310), "1234", "1234"},
      {sym(kWatchDl, "dl", 0x320), "12345678", "12345678"},
      {sym(kWatchFloat, "fl", 0x330), "1.5", "1.5"},
      {sym(kWatchDouble, "do", 0x340), "-2.5E-10", "-2.5E-10"},
      {sym(kWatchAscii, "s5", 0x350, "s5[5]"), "HELLO", "HELLO"},
      {sym(kWatchAscii, "s12", 0x350, "s12[12]"), "HELLOWORLD!?", "HELLOWORLD!?"},
      {reg("R1"), "A7", "A7"},
      {reg("NIB"), "A7", "7"},       // read page 7: a nibble page of 4-bit devices
      {reg("C"), "07", "07"},        // bit field: the byte and its mask
      {reg("WONLY"), "xx", "xx"},    // not readable
  };
  // A new model for each mode, so that each reads its items afresh.
  for (int mode : {2, 1}) {
    device.registerMode = mode;
    WatchViewModel watch(ctx);
    for (const Case& c : cases) ASSERT_TRUE(add(watch, c.item)) << c.item.name;
    refresh(watch, 0x200);
    const auto& cells = watch.rows().back().cells;
    ASSERT_EQ(cells.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
      EXPECT_EQ(cells[i], mode == 2 ? cases[i].mode2 : cases[i].mode1) << cases[i].item.name << " mode " << mode;
    // Item 2 (DW at 0x310) keeps its last value text in the item as well as in the row.
    EXPECT_EQ(watch.items()[2].value, "1234");
  }

  // A short memory read repeats the previous value.
  WatchViewModel watch(ctx);
  ASSERT_TRUE(add(watch, sym(kWatchDw, "dw", 0x310)));
  refresh(watch, 1);
  // 0x310 now gets no answer: the new 0x99 is never seen, and the row repeats 1234.
  shortAt.insert(0x310);
  memory[0x310] = 0x99;
  refresh(watch, 2);
  EXPECT_EQ(lastRow(watch), "0002|1234");
}

TEST_F(WatchViewTest, SymbolsComeFromTheDebugInformation) {
  loadSymbols();
  auto v = info.SymbolValue("tab");
  ASSERT_TRUE(v);
  WatchViewModel watch(ctx);
  WatchItem label = sym(kWatchLabel, "tab", 0x0101);
  WatchItem equ = sym(kWatchEqu, "LED", 0);
  equ.value = info.SymbolValue("LED").value_or("?");
  WatchItem gone = sym(kWatchLabel, "vanished", 0x0555);
  WatchItem goneEqu = sym(kWatchEquate, "vanishedEqu", 0);
  goneEqu.value = "12";
  // The row made on adding uses the session PC 0x0123.
  for (const WatchItem& w : {label, equ, gone, goneEqu}) ASSERT_TRUE(add(watch, w));
  // First cells: the address for a label, the value text for an EQU.
  EXPECT_EQ(lastRow(watch), "0123|0101|" + equ.value + "|0555|12");
  refresh(watch, 0x0100);
  // A symbol the debug information no longer holds: address 0, empty text.
  EXPECT_EQ(lastRow(watch), "0100|0101|" + equ.value + "|0000|");
  // vanished is not in the list file, so the refresh resets it to 0 and shows "0000"; the EQU that
  // is not in the debug information shows empty text.
  EXPECT_EQ(watch.items()[2].address, 0);  // and the item's address follows
}

TEST_F(WatchViewTest, AddingRemovingAndRenamingColumns) {
  WatchViewModel watch(ctx);
  regs[0xC2] = 0xA7;
  WatchItem nib = reg("NIB");
  // Register mode 0, to show that the nibble-page digit does not depend on the mode.
  device.registerMode = 0;
  ASSERT_TRUE(add(watch, nib));
  // The first cell of a register on a nibble page shows one digit whatever
  // the register mode; the row is made for the current PC.
  EXPECT_EQ(lastRow(watch), "0123|7");
  EXPECT_FALSE(add(watch, nib));  // the same name: no second column
  ASSERT_TRUE(add(watch, reg("WONLY")));
  ASSERT_TRUE(add(watch, sym(kWatchDw, "tab", 0x310)));
  EXPECT_EQ(watch.columns(), (std::vector<std::string>{"PC", "NIB", "WONLY", "tab"}));
  // Before any stop a DW symbol's cell shows its address, 0310, rather than the memory word.
  EXPECT_EQ(lastRow(watch), "0123|7|xx|0310");
  refresh(watch, 0x124);

  // Renaming: only register columns, only with rows.
  EXPECT_FALSE(watch.RenameColumn(0));
  EXPECT_FALSE(watch.RenameColumn(3));
  prompts.expectInput(std::string("Nibble"));
  ASSERT_TRUE(watch.RenameColumn(1));
  EXPECT_EQ(prompts.calls.back().caption, "Change name");
  EXPECT_EQ(prompts.calls.back().text, "New name(NIB)");
  EXPECT_EQ(watch.columns()[1], "Nibble");
  // A name with a comma is refused with a message, and the column keeps "Nibble".
  prompts.expectInput(std::string("a,b")).expectMessage();
  EXPECT_FALSE(watch.RenameColumn(1));
  EXPECT_EQ(watch.columns()[1], "Nibble");

  // Removing a column moves the later cells left; the last one takes the rows.
  watch.RemoveWatchItem(1);
  EXPECT_EQ(watch.columns(), (std::vector<std::string>{"PC", "Nibble", "tab"}));
  EXPECT_EQ(watch.rows().front().cells, (std::vector<std::string>{"7", "0310"}));
  watch.RemoveWatchItem(0);
  EXPECT_EQ(watch.rows().size(), 2u);
  watch.RemoveWatchItem(0);
  // With the last item gone the rows go too, and only the PC column is left.
  EXPECT_TRUE(watch.rows().empty());
  EXPECT_EQ(watch.columns(), std::vector<std::string>{"PC"});
}

// ChangeValue(row, column) prompts for hexadecimal, writes the register and reads it back. Only
// register columns can be changed, and only while a session is active and the views are not
// locked.
TEST_F(WatchViewTest, ChangingARegisterInPlace) {
  WatchViewModel watch(ctx);
  std::vector<int> written;
  watch.registerWritten = [&](int g) { written.push_back(g); };
  ASSERT_TRUE(add(watch, sym(kWatchDb, "db", 0x300)));
  ASSERT_TRUE(add(watch, reg("R1")));
  refresh(watch, 0x200);
  refresh(watch, 0x201);
  EXPECT_FALSE(watch.ChangeValue(0, 0));  // PC
  EXPECT_FALSE(watch.ChangeValue(0, 1));  // a symbol
  peer->clear();
  prompts.expectInput(std::string("5"));
  ASSERT_TRUE(watch.ChangeValue(0, 2));
  EXPECT_EQ(prompts.calls.back().caption, "Change watch value(Hex value)");
  EXPECT_EQ(prompts.calls.back().text, "New value(R1)");
  std::vector<std::string> sent;
  for (const auto& f : peer->frames()) sent.push_back(notation(f));
  // The write (command 0x14) goes first and the read-back (0x47) after it; the cell takes what the
  // read returns.
  EXPECT_EQ(sent, (std::vector<std::string>{"04 00 05 05 | 14 00 C1 05", "04 00 00 05 | 47 02 00 C1"}));
  // The value goes into the last row, whichever row was clicked.
  EXPECT_EQ(watch.rows().back().cells[1], "05");
  // Row 0 was read before the write; R1 was unset in regs, so it showed 00.
  EXPECT_EQ(watch.rows()[0].cells[1], "00");
  // registerWritten is told which group changed, so other register views can follow.
  EXPECT_EQ(written, std::vector<int>{device.workingGroup});
  EXPECT_FALSE(link.commandActive());
  // Locked views or no session: no change.
  session.viewsLocked = true;
  EXPECT_FALSE(watch.ChangeValue(0, 2));
  session.viewsLocked = false;
  session.debugActive = false;
  // The input is still asked for and used up, as TearDown checks, but without a session nothing is
  // written and R1 stays 0x05.
  prompts.expectInput(std::string("6"));
  EXPECT_FALSE(watch.ChangeValue(0, 2));
  EXPECT_EQ(regs[0xC1], 0x05);
}

// Each column is as wide as the wider of its header and four characters, plus one space, with CRLF
// line ends. "PC" becomes "PC   " and "counter" becomes "counter ".
TEST_F(WatchViewTest, TheTextTablePadsShortCaptionsToFour) {
  WatchViewModel watch(ctx);
  regs[0xC0] = 0x3C;
  ASSERT_TRUE(add(watch, reg("R0")));
  ASSERT_TRUE(add(watch, sym(kWatchDw, "counter", 0x310, "counter")));
  memory[0x310] = 0x34;
  memory[0x311] = 0x12;
  refresh(watch, 0x0456);
  EXPECT_EQ(watch.TableText(),
            "PC   R0   counter \r\n"
            "0123 3C   0310    \r\n"
            "0456 3C   1234    \r\n");
  const std::string file = (dir / "table.txt").string();
  // The answer has no extension; the file written is table.txt, compared in binary mode so the
  // CRLFs are kept.
  prompts.expectSaveFile((dir / "table").string());
  ASSERT_TRUE(watch.SaveToFile());
  EXPECT_EQ(prompts.calls.back().text, "Text file(*.txt)|*.txt");
  std::ifstream in(file, std::ios::binary);
  std::string got((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(got, watch.TableText());
}

// The file already holds another section, a Count of 9 and a stray Watch8.
TEST_F(WatchViewTest, WatchListFilesRoundTripAndKeepOtherSections) {
  loadSymbols();
  WatchViewModel watch(ctx);
  WatchItem equ = sym(kWatchEqu, "LED", 0);
  equ.value = "stale";
  ASSERT_TRUE(add(watch, reg("C")));
  ASSERT_TRUE(add(watch, sym(kWatchAscii, "msg", 0x103, "msg[5]")));
  ASSERT_TRUE(add(watch, equ));
  const std::string file = (dir / "list.wlf").string();
  std::ofstream(file) << "[Other]\nKeep=1\n[WatchInfo]\nCount=9\nWatch8=junk\n";
  ASSERT_TRUE(watch.SaveWatchList(file));
  IniFile f;
  ASSERT_TRUE(f.Load(file));
  EXPECT_EQ(f.GetString("Other", "Keep"), "1");
  EXPECT_EQ(f.GetInt("WatchInfo", "Count", -1), 3);
  EXPECT_FALSE(f.HasKey("WatchInfo", "Watch8"));
  // The record fields are kind, name, display name, read page 2, write page 5, address 215 (0xD7),
  // an empty field, shift 7 and mask 15, taken from C's entry "02 05 00D7 00 C 070F".
  EXPECT_EQ(f.GetString("WatchInfo", "Watch0"),
            std::to_string(GroupTypeWord(device.groups[device.pointGroup])) + ",C,C,2,5,215,,7,15");

  WatchViewModel other(ctx);
  ASSERT_TRUE(other.LoadWatchList(file));
  ASSERT_EQ(other.items().size(), 3u);
  EXPECT_EQ(other.items()[0].mask, 0x0F);
  EXPECT_EQ(other.items()[0].shift, 7);
  EXPECT_EQ(other.items()[1].displayName, "msg[5]");
  // Loading drops the value of an ASCII item, and the next stop reads it.
  EXPECT_EQ(other.items()[1].value, "");  // filled at the next stop
  EXPECT_EQ(other.items()[2].value, info.SymbolValue("LED").value_or("?"));  // taken anew
  EXPECT_EQ(other.columns(), (std::vector<std::string>{"PC", "C", "msg[5]", "LED"}));
}

TEST_F(WatchViewTest, MalformedWatchListsLoadWhatIsUsableAndReportTheRest) {
  WatchViewModel watch(ctx);
  ASSERT_TRUE(add(watch, reg("R0")));
  const std::string file = (dir / "bad.wlf").string();
  // Count=8 with Watch0 to Watch6 present leaves Watch7 missing, and Watch9 lies beyond the count.
  // Only Watch0, Watch4 and Watch6 are usable.
  std::ofstream(file) << "[WatchInfo]\r\n"
                         "Count=8\r\n"
                         "Watch0=261,R1,First,2,5,193,,0,0\r\n"
                         "Watch1=100,X,X,0,0,0,,0,0\r\n"      // a kind no item has
                         "Watch2=4,,,0,0,0,,0,0\r\n"          // no name
                         "Watch3=261,R1,Again,2,5,193,,0,0\r\n"  // listed twice
                         "Watch4=5,tab,tab,0,0,70000,,0,0\r\n"   // address kept to 16 bits
                         "Watch5=261,R0,R0,two,5,192,,0,0\r\n"   // a page that is no number
                         "Watch6=4,short\r\n"                    // missing fields read as 0
                         "Watch9=4,beyond,beyond,0,0,0,,0,0\r\n";
  prompts.expectMessage();
  ASSERT_TRUE(watch.LoadWatchList(file));
  // The loaded list replaces the model's items: the R0 added above is not among the three.
  ASSERT_EQ(watch.items().size(), 3u);
  EXPECT_EQ(watch.items()[0].displayName, "First");
  // 70000 & 0xFFFF = 4464.
  EXPECT_EQ(watch.items()[1].address, 70000 & 0xFFFF);
  EXPECT_EQ(watch.items()[2].name, "short");
  // Every rejected entry is reported in one warning message.
  const auto& call = prompts.calls.back();
  EXPECT_EQ(call.caption, "Warning");
  for (const char* part : {"Watch1=", "Watch2=", "Watch3=", "Watch5=", "Watch9: lies beyond Count=8",
                           "1 entry counted by Count=8 missing", "R1 is watched already"})
    EXPECT_NE(call.text.find(part), std::string::npos) << part << "\n" << call.text;

  // Without [WatchInfo], or without the file, nothing changes.
  const std::string none = (dir / "none.wlf").string();
  std::ofstream(none) << "[Something]\nCount=1\n";
  prompts.expectMessage().expectMessage();
  // Each failed load shows one message; these two use the two messages queued above.
  EXPECT_FALSE(watch.LoadWatchList(none));
  EXPECT_FALSE(watch.LoadWatchList((dir / "missing.wlf").string()));
  EXPECT_EQ(watch.items().size(), 3u);
  EXPECT_NE(prompts.calls.back().text.find("does not exist"), std::string::npos);

  // A list without Count: the entries found are read.
  std::ofstream(none) << "[WatchInfo]\nWatch0=261,R1,R1,2,5,193,,0,0\nWatch1=261,R0,R0,2,5,192,,0,0\n";
  // With no Count, the Watch entries present (0 and 1) are read.
  ASSERT_TRUE(watch.LoadWatchList(none));
  EXPECT_EQ(watch.items().size(), 2u);
}

TEST_F(WatchViewTest, TheProjectHoldsTheListAndChecksItWhenOpened) {
  loadSymbols();
  ProjectSettings project;
  project.projectPath = (dir / "p.pjt").string();
  ctx.project = &project;
  WatchViewModel watch(ctx);
  ASSERT_TRUE(add(watch, reg("R0")));
  // Adding to the watch changed the project's own list.
  EXPECT_EQ(project.watches.size(), 1u);  // the project's list is the watch's
  project.watches.push_back(sym(kWatchEqu, "LED", 0));
  // Kind 77 is not a known item kind, and the DB item reuses the register name R0; both are
  // dropped at the check.
  project.watches.push_back(sym(77, "odd", 0));
  project.watches.push_back(sym(kWatchDb, "R0", 0));
  prompts.expectMessage();
  // The check refreshes the EQU's value from the debug information and reports what it removed in
  // one message.
  watch.ProjectOpened();
  ASSERT_EQ(project.watches.size(), 2u);
  EXPECT_EQ(project.watches[1].value, info.SymbolValue("LED").value_or("?"));
  EXPECT_NE(prompts.calls.back().text.find("odd"), std::string::npos);
  EXPECT_TRUE(watch.rows().empty());
}

TEST_F(WatchViewTest, TheAddAndDeleteDialogs) {
  loadSymbols();
  WatchViewModel watch(ctx);
  AddRegisterDialog regs1(ctx);
  // Groups whose type has bit 0 set: kinds 5 and 9, not the memory group (2).
  EXPECT_EQ(regs1.groups, (std::vector<std::string>{"WORKING REGISTER", "SYSTEM REGISTER", "POINT REGISTER"}));
  EXPECT_EQ(regs1.names, (std::vector<std::string>{"R0", "R1", "NIB"}));
  // Indices 1, 0, 1 pick R1, R0 and R1 again; the repeat is not chosen twice.
  regs1.Add({1, 0, 1});
  regs1.SelectGroup(2);
  regs1.Add({0});  // FLAGS
  ASSERT_EQ(regs1.chosen.size(), 3u);
  // Removing the first choice (R1) leaves R0 first.
  regs1.Delete({0});
  EXPECT_EQ(regs1.chosen[0].name, "R0");
  ASSERT_TRUE(regs1.Ok(watch));
  EXPECT_FALSE(link.commandActive());
  EXPECT_EQ(watch.columns(), (std::vector<std::string>{"PC", "R0", "FLAGS"}));
  EXPECT_EQ(watch.items()[1].kind, 0x609);  // point-register group, one per line
  EXPECT_EQ(watch.items()[1].mask, 0xFF);
  AddRegisterDialog emptyDialog(ctx);
  // A dialog with nothing chosen adds nothing.
  EXPECT_FALSE(emptyDialog.Ok(watch));

  AddVariableDialog vars(ctx);
  EXPECT_EQ(vars.types.size(), 9u);
  EXPECT_EQ(vars.types[7], "ASCII/ASCIZ");
  std::vector<std::string> labels = vars.names;
  ASSERT_FALSE(labels.empty());
  // Type indices run from 0 while kinds run from 1, so a kind's index is kind - 1.
  vars.SelectType(kWatchAscii - 1);
  EXPECT_TRUE(vars.lengthShown());
  ASSERT_EQ(vars.names, std::vector<std::string>{"msg"});
  vars.length = 5;
  vars.Add({0});
  vars.length = 12;
  vars.Add({0});
  // msg[12] again is a duplicate and is not chosen a second time.
  vars.Add({0});
  ASSERT_EQ(vars.chosen.size(), 2u);
  EXPECT_EQ(vars.chosen[0].displayName, "msg[5]");
  EXPECT_EQ(vars.chosen[1].displayName, "msg[12]");
  EXPECT_EQ(vars.chosen[0].address, 0x0103);
  vars.SelectType(kWatchEqu - 1);
  ASSERT_EQ(vars.names, std::vector<std::string>{"LED"});
  vars.Add({0});
  // An EQU item has no address; its value text comes from the debug information.
  EXPECT_EQ(vars.chosen[2].address, 0);
  EXPECT_EQ(vars.chosen[2].value, info.SymbolValue("LED").value_or("?"));
  ASSERT_TRUE(vars.Ok(watch));
  // The two ASCII entries share a name: the second adds no column.
  EXPECT_EQ(watch.columns(), (std::vector<std::string>{"PC", "R0", "FLAGS", "msg[5]", "LED"}));

  // The delete dialog lists display names; deleting positions 1 and 3 removes FLAGS and LED from
  // the watch at once.
  DeleteWatchDialog del(watch);
  EXPECT_EQ(del.names, (std::vector<std::string>{"R0", "FLAGS", "msg[5]", "LED"}));
  del.Delete({1, 3});
  EXPECT_EQ(del.names, (std::vector<std::string>{"R0", "msg[5]"}));
  EXPECT_EQ(watch.columns(), (std::vector<std::string>{"PC", "R0", "msg[5]"}));
  EXPECT_EQ(del.current, 0);
  EXPECT_FALSE(del.WatchShouldClose());
  del.Delete({0, 1});
  // With every item gone the watch should close, and its rows are emptied.
  EXPECT_TRUE(del.WatchShouldClose());
  EXPECT_TRUE(watch.rows().empty());
}

// "Add Expression...": the value at once and after every stop, the reasons of
// a refusal (nothing added), and the place among the other items kept in a
// watch list file and in the project's check.
TEST_F(WatchViewTest, ExpressionsAreWatchedBesideRegistersAndVariables) {
  loadSymbols();
  // [tab]+R0*2 = 0x34 + 0x10*2 = 0x54, and $ is the session PC 0x0123.
  regs[0x00C0] = 0x10;   // R0
  memory[0x0101] = 0x34;  // the byte at tab
  WatchViewModel watch(ctx);
  ASSERT_TRUE(add(watch, reg("R0")));
  auto expression = [&](const std::string& text) {
    // A new dialog for each try; a refused expression leaves its reason in problem and adds
    // nothing.
    AddExpressionDialog d(ctx);
    d.text = text;
    const bool ok = d.Ok(watch);
    EXPECT_FALSE(link.commandActive()) << text;
    return ok ? std::string("added") : d.problem;
  };
  EXPECT_EQ(expression("[tab]+R0*2"), "added");
  // The text is trimmed: the column is "$".
  EXPECT_EQ(expression(" $ "), "added");
  EXPECT_EQ(lastRow(watch), "0123|10|54|0123");
  EXPECT_EQ(watch.columns(), (std::vector<std::string>{"PC", "R0", "[tab]+R0*2", "$"}));

  const struct {
    const char* text;
    const char* problem;
  } refused[] = {
      {"(tab", "column 5: MISSING ')'"},
      {"tab+", "column 5: OPERAND SYNTAX PARSING"},
      {"nowhere-1", "column 1: unknown symbol nowhere"},
      {"WONLY+1", "column 1: the register WONLY cannot be read"},
      {"[R0]", "column 2: [R0] reads memory at a symbol's address; R0 is a register"},
      {"[tab]+R0*2", "[tab]+R0*2 is watched already."},
      {"", "Type an expression."},
  };
  for (const auto& r : refused) EXPECT_EQ(expression(r.text), r.problem) << r.text;
  // R0 and the two expressions; none of the refusals added an item.
  EXPECT_EQ(watch.items().size(), 3u);

  regs[0x00C0] = 0x01;
  memory[0x0101] = 0x40;
  refresh(watch, 0x0100);
  // 0x40 + 0x01*2 = 0x42, and $ follows the stop PC 0x0100.
  EXPECT_EQ(lastRow(watch), "0100|01|42|0100");
  EXPECT_EQ(watch.rows().size(), 2u);

  // A watch list file: the fixed records as before, the expressions apart with their places.
  ASSERT_TRUE(add(watch, reg("C")));
  const std::string file = (dir / "expr.wlf").string();
  ASSERT_TRUE(watch.SaveWatchList(file));
  IniFile f;
  ASSERT_TRUE(f.Load(file));
  // Count holds only the fixed records, R0 and C, so C is Watch1; each expression is saved as its
  // place in the item list and its text.
  EXPECT_EQ(f.GetInt("WatchInfo", "Count", -1), 2);
  EXPECT_EQ(f.GetString("WatchInfo", "Watch1"),
            std::to_string(GroupTypeWord(device.groups[device.pointGroup])) + ",C,C,2,5,215,,7,15");
  EXPECT_EQ(f.GetString("WatchExpressions", "Expr0"), "1,[tab]+R0*2");
  EXPECT_EQ(f.GetString("WatchExpressions", "Expr1"), "2,$");
  WatchViewModel other(ctx);
  ASSERT_TRUE(other.LoadWatchList(file));
  EXPECT_EQ(other.columns(), watch.columns());
  ASSERT_EQ(other.items().size(), 4u);
  EXPECT_TRUE(other.items()[1].expression);
  EXPECT_FALSE(other.items()[3].expression);
  {
    CommandScope scope(link);
    other.RefreshWatch(0x0200);
  }
  // The first sixteen characters cover PC, R0 and both expressions; the cell of C follows them.
  EXPECT_EQ(lastRow(other).substr(0, 16), "0200|01|42|0200|");  // then the register C

  // Expressions in a project's list pass its check beside the records; a
  // second copy of one goes like a second copy of a record.
  ProjectSettings project;
  project.projectPath = (dir / "p.pjt").string();
  project.watches = other.items();
  // A second copy of the expression at place 1.
  project.watches.push_back(project.watches[1]);
  ctx.project = &project;
  WatchViewModel inProject(ctx);
  prompts.expectMessage();
  inProject.ProjectOpened();
  ASSERT_EQ(project.watches.size(), 4u);
  EXPECT_NE(prompts.calls.back().text.find("[tab]+R0*2 is watched already"), std::string::npos);
  // ctx is a fixture member and project is local, so the pointer is cleared before project goes
  // out of scope.
  ctx.project = nullptr;
}

// Menu states follow the item count and the view lock: delete and both save commands need items,
// and adding needs unlocked views.
TEST_F(WatchViewTest, WhatThePopupMenuOffers) {
  WatchViewModel watch(ctx);
  EXPECT_TRUE(watch.WantsAddRegisterOnOpen());
  EXPECT_TRUE(watch.CanAdd());
  EXPECT_FALSE(watch.CanDelete());
  EXPECT_FALSE(watch.ShowsSaveList());
  ASSERT_TRUE(add(watch, reg("R0")));
  EXPECT_TRUE(watch.CanDelete());
  EXPECT_TRUE(watch.CanSaveToFile());
  EXPECT_TRUE(watch.ShowsSaveList());
  session.viewsLocked = true;
  EXPECT_FALSE(watch.CanAdd());
  EXPECT_EQ(watch.pcColumnWidth(), 40);

  // Opened during a session: one row at once, commandActive as it was.
  watch.Clear();
  // Opening during a session makes one row at the session PC and leaves commandActive as it was.
  watch.OpenedInSession();
  ASSERT_EQ(watch.rows().size(), 1u);
  EXPECT_EQ(watch.rows()[0].caption, "0123");
  EXPECT_FALSE(link.commandActive());
  session.debugActive = false;
  // Without a session, opening adds no row.
  watch.OpenedInSession();
  EXPECT_EQ(watch.rows().size(), 1u);
}

}  // namespace
}  // namespace tarvik::test
