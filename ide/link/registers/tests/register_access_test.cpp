// Register operations against a scripted emulator that keeps a register file.
#include "ide/link/registers/register_access.h"

#include <algorithm>
#include <map>

#include "ide/link/tests/link_fixture.h"

namespace tarvik::test {
namespace {

// Fixture whose SetUp installs a responder that plays the emulator's register command 0x05: it
// stores writes in regs and answers single and list reads from it, while two counters script
// failures.
class RegisterAccessTest : public LinkTest {
 protected:
  // Keyed by the 16-bit address alone; the page bytes the frames carry never pick a different
  // slot, so one address on two pages shares one value.
  std::map<uint16_t, uint8_t> regs;  // by address; pages are only recorded
  // Each list read (0x47) while this is positive is acknowledged but gets no reply, and decrements
  // it; three of them make a group read fail with NoAnswer.
  int listReadsToFail = 0;
  // Number of further reads of 0xF8 that report bit 0 set; each such read, single or list,
  // decrements it.
  int eraseBusyReads = 0;

  void SetUp() override {
    override_ = [this](const Bytes& f) -> std::optional<Response> {
      // Only register command frames are scripted; f[4] is the command byte, after the two length
      // bytes and the page bytes P1 and P2.
      if (f[4] != 0x05) return std::nullopt;
      // n is the data length from the two length bytes; d(i) yields 0 past the data, so a short
      // frame reads zeros instead of indexing past its end.
      const size_t n = (size_t(f[0]) << 8) | f[1];
      auto d = [&](size_t i) { return i < n ? f[5 + i] : uint8_t(0); };
      Response r;
      switch (d(0)) {
        case 0x14:
          // Write: d(1) d(2) are the address and d(3) the value, so "14 00 E7 01" stores 1 at
          // 0x00E7. The empty Response leaves the default acknowledgement and no reply.
          regs[uint16_t(d(1) << 8 | d(2))] = d(3);
          return r;
        case 0x11: {
          uint16_t a = uint16_t(d(1) << 8 | d(2));
          // operator[] inserts 0 for an address never written, so unknown registers read as 0.
          uint8_t v = regs[a];
          if (a == 0xF8 && eraseBusyReads > 0) --eraseBusyReads, v |= 1;
          // The reply echoes the request's P1 and P2 and carries the single byte.
          r.chunks.push_back(ScriptedPeer::replyFrame(f[2], f[3], 0x05, {v}));
          return r;
        }
        // List read: after the 0x47 byte come three bytes per entry, the page and then the address
        // high and low. The group's first frame has N 0x31 = 49 = 1 + 16 × 3, so the loop yields
        // 16 values.
        case 0x47: {
          if (listReadsToFail > 0) {
            --listReadsToFail;
            return r;  // acknowledged, no reply
          }
          Bytes v;
          // Stepping by 3 while i + 2 < n keeps a trailing partial entry out.
          for (size_t i = 1; i + 2 < n; i += 3) {
            uint16_t a = uint16_t(d(i + 1) << 8 | d(i + 2));
            // The stack pointer's whole address field reads its low register.
            if (a > 0xFF && regs.count(a) == 0) a &= 0xFF;
            uint8_t value = regs[a];
            // The erase bit stays set for eraseBusyReads reads, then clears.
            if (a == 0xF8) {
              // With regs[0xF8] = 0x10 and two busy reads left, the list reads give 0x11, 0x11 and
              // then 0x10; unlike the single 0x11 read, this path also clears the bit once the
              // count is spent.
              if (eraseBusyReads > 0) --eraseBusyReads, value |= 1;
              else value &= 0xFE;
            }
            v.push_back(value);
          }
          r.chunks.push_back(ScriptedPeer::replyFrame(f[2], f[3], 0x05, v));
          return r;
        }
      }
      // Any other register subcommand is left unscripted.
      return std::nullopt;
    };
  }

  // Parses the record lines for the device and model; the streamed front() is evaluated only when
  // the expectation fails, so an empty problem list is never indexed.
  RegisterModel Model(const std::vector<std::string>& lines, const char* device = "88C9001") {
    RegisterModel m;
    m.Parse(WriteDeviceRecords(lines), device, kModelBelo);
    EXPECT_TRUE(m.problems.empty()) << m.problems.front();
    return m;
  }
};

// One record line of count consecutive entries "RP WP ADDR 00 Rxx", space-separated: Entries(0xC0,
// 2) gives "02 05 00C0 00 RC0 02 05 00C1 00 RC1".
std::string Entries(int first, int count, int rp = 2, int wp = 5) {
  std::string s;
  for (int a = first; a < first + count; ++a) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%s%02X %02X %04X 00 R%02X", s.empty() ? "" : " ", rp, wp, a, a);
    s += buf;
  }
  return s;
}

TEST_F(RegisterAccessTest, GroupValuesAreReadInChunksOfSixteen) {
  openSerial();
  // 10 + 9 readable entries at 0xC0 to 0xD2 plus one at 0xE0 with read page 00 make twenty
  // entries, sent as 16 and then 4; the second frame's N 0x0D = 1 + 4 × 3.
  RegisterModel m = Model({"Group 05 [WORKING REGISTER]", Entries(0xC0, 10), Entries(0xCA, 9),
                           "00 05 00E0 00 WONLY"});
  // Entry i reads 0xA0 + i, so entry 18 at 0xD2 gives 0xB2.
  for (int i = 0; i < 19; ++i) regs[uint16_t(0xC0 + i)] = uint8_t(0xA0 + i);
  RegisterAccess ra(link, m, "KOR8", notify);
  ASSERT_TRUE(ra.ReadGroup(0));
  auto frames = sentFrames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].substr(0, 25), "31 00 00 05 | 47 02 00 C0");  // 16 entries
  EXPECT_EQ(frames[1].substr(0, 25), "0D 00 00 05 | 47 02 00 D0");  // the other 4
  EXPECT_EQ(m.groups[0].entries[0].value, "A0");
  EXPECT_EQ(m.groups[0].entries[18].value, "B2");
  EXPECT_EQ(m.groups[0].entries[19].value, "xx");  // read page 0

  // Three silent attempts fail the read; the texts stay.
  listReadsToFail = 3;
  // Changed so that a read that did land would show 11 instead of A0.
  regs[0xC0] = 0x11;
  // Group 0, from entry 0, one entry; the three silent lists use up listReadsToFail.
  EXPECT_FALSE(ra.ReadGroupValues(0, 0, 1));
  EXPECT_EQ(m.groups[0].entries[0].value, "A0");
  EXPECT_TRUE(messages.messages.empty());
}

TEST_F(RegisterAccessTest, PagedGroupsSetAndRestoreThePageRegister) {
  openSerial();
  // Group 1 is the paged one ("Page 00 01"); PASR at 0xE7 has read page 02 and write page 05.
  RegisterModel m = Model({"Group 09 [POINT REGISTER]", "02 05 00D5 00 FLAGS 00FF", "02 05 00E7 00 PASR 00FF",
                           "Group 15 [PERIPHERAL]", "Page 00 01", "02 05 0010 00 PR0"});
  // The page written before the group is read; the 0x00 saved from 0xE7 is what goes back
  // afterwards.
  m.currentPage = 1;
  regs[0xE7] = 0x00;
  RegisterAccess ra(link, m, "KOR8", notify);
  ASSERT_TRUE(ra.ReadGroup(1));
  // Reads carry their page in the list data and writes carry it in P2, so both writes show PASR's
  // 05 there.
  EXPECT_EQ(sentFrames(), (std::vector<std::string>{
                              "04 00 00 05 | 47 02 00 E7",  // save the page register
                              "04 00 05 05 | 14 00 E7 01",  // the chosen page
                              "04 00 00 05 | 47 02 00 10",  // the group
                              "04 00 05 05 | 14 00 E7 00",  // back to the saved page
                          }));
}

// A group read that fails says why: a group or entry that does not exist is
// refused unsent, a silent emulator did not answer, and a page register that
// could not be set is that write's failure (told as well).
TEST_F(RegisterAccessTest, FailedGroupReadsSayWhy) {
  openSerial();
  RegisterModel m = Model({"Group 09 [POINT REGISTER]", "02 05 00D5 00 FLAGS 00FF", "02 05 00E7 00 PASR 00FF",
                           "Group 15 [PERIPHERAL]", "Page 00 01", "02 05 0010 00 PR0"});
  bool pageRefused = false;
  // Kept so the wrapper can pass on every frame it does not refuse.
  const auto generic = override_;
  override_ = [&](const Bytes& f) -> std::optional<Response> {
    // While pageRefused is set, any register write gets a damaged acknowledgement in place of the
    // default one and no reply; reads still reach the generic responder.
    if (pageRefused && f[4] == 0x05 && f[5] == 0x14) {
      Response r;
      r.defaultAck = false;
      r.ack = {';', '|', '?'};  // a damaged acknowledgement
      return r;
    }
    return generic(f);
  };
  RegisterAccess ra(link, m, "KOR8", notify);
  struct Case { const char* what; int group, first, listFails; bool pageRefused; LinkError code; bool sends; };
  // Group 7, and entry 5 of group 0 (which has two entries), lie outside the parsed model, so they
  // are refused unsent; the paged group 1 first reads PASR, which is answered, and then fails on
  // the damaged write.
  const Case cases[] = {
      {"no such group", 7, 0, 0, false, LinkError::BadArgument, false},
      {"no such entry", 0, 5, 0, false, LinkError::BadArgument, false},
      {"the list unanswered", 0, 0, 3, false, LinkError::NoAnswer, true},
      {"the page not set", 1, 0, 0, true, LinkError::NoAcknowledgement, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared per case so the sends check and the message count see only this case.
    peer->clear();
    messages.messages.clear();
    listReadsToFail = c.listFails;
    pageRefused = c.pageRefused;
    const Status read = ra.ReadGroupValues(c.group, c.first, 1);
    EXPECT_EQ(read.code, c.code) << LinkErrorName(read.code);
    EXPECT_EQ(peer->frames().empty(), !c.sends);
    // Only the page register's failure is told here; a failed read is the caller's to tell.
    ASSERT_EQ(messages.messages.size(), c.pageRefused ? 1u : 0u);
    if (c.pageRefused) {
      EXPECT_EQ(messages.messages[0].text, "Set PASR register write error...");
    }
  }
}

TEST_F(RegisterAccessTest, WritesAreRefusedMaskedAndReadBack) {
  openSerial();
  // L differs from Y in its write page 00, and its write is expected to be refused unsent; on the
  // KOR4 model, Y's 0xA7 is stored as 0x07 and read back as the one digit "7".
  RegisterModel m = Model({"Group 05 [WORKING REGISTER]", "07 0B 0002 00 Y  07 00 0003 00 L"}, "57C1001");
  RegisterAccess ra(link, m, "KOR4", notify);
  EXPECT_FALSE(ra.WriteRegisterChecked(0, 1, 0x12));
  ASSERT_EQ(messages.messages.size(), 1u);
  EXPECT_EQ(messages.messages[0].text, "This register can not write...");
  EXPECT_TRUE(peer->frames().empty());  // no traffic for a refused write
  ASSERT_TRUE(ra.WriteRegisterChecked(0, 0, 0xA7));
  EXPECT_EQ(regs[0x02], 0x07);
  EXPECT_EQ(m.groups[0].entries[0].value, "7");
  // The accepted write goes out on Y's write page 0B, and then a list read on read page 07 reads
  // it back.
  EXPECT_EQ(sentFrames(), (std::vector<std::string>{"04 00 0B 05 | 14 00 02 07", "04 00 00 05 | 47 07 00 02"}));

  // A write the change guard declines (the user kept the recorded future):
  // nothing is sent and no error box follows the question.
  link.setChangeGuard([] { return false; });
  const size_t sent = peer->frames().size();
  messages.messages.clear();
  EXPECT_FALSE(ra.WriteRegisterChecked(0, 0, 0x03));
  EXPECT_FALSE(ra.WriteRegisterVerified(7, 0x0B, 0x02, 0x03));
  EXPECT_EQ(peer->frames().size(), sent);
  EXPECT_TRUE(messages.messages.empty());
  EXPECT_EQ(regs[0x02], 0x07);
  // An empty guard is set back before the test ends.
  link.setChangeGuard({});
}

TEST_F(RegisterAccessTest, VerifiedWritesAndBitFields) {
  openSerial();
  // The last four hex digits of a field entry are shift then mask: FLAGS 00FF is the whole byte, C
  // 0780 is bit 7 and Z 0640 is bit 6.
  RegisterModel m = Model({"Group 09 [POINT REGISTER]", "02 05 00D5 00 FLAGS 00FF", "02 05 00D5 00 C 0780",
                           "02 05 00D5 00 Z 0640"});
  RegisterAccess ra(link, m, "KOR8", notify);
  EXPECT_TRUE(ra.WriteRegisterVerified(2, 5, 0xD5, 0x5A));
  EXPECT_EQ(regs[0xD5], 0x5A);
  // The verified write ends with a single 0x11 read of 0xD5 whose P2 is the first argument, 02.
  EXPECT_EQ(sentFrames().back(), "04 00 02 05 | 11 00 D5 01");

  struct Case {
    const char* before;
    int column;
    std::optional<std::string> input;
    bool written;
    uint8_t after;
  } cases[] = {
      {"01", 2, "1", true, 0x81},  // C: shift 7, mask 80
      {"C1", 3, "0", true, 0x81},  // Z: shift 6, mask 40
      {"01", 2, "2", false, 0x01},  // bit columns take 0 or 1
      {"01", 2, std::nullopt, false, 0x01},  // cancelled
      {"xx", 2, "1", false, 0x01},  // the other bits are unknown
  };
  for (const Case& c : cases) {
    // Reset on each case so a refused edit leaves 0x01. The new byte is built from the before
    // text: "C1" with Z set to 0 gives 0xC1 & ~0x40 = 0x81.
    regs[0xD5] = 0x01;
    // column is 1-based, and the before text sits on the edited column's own entry.
    m.groups[0].entries[c.column - 1].value = c.before;
    EXPECT_EQ(ra.EditRegisterField(0, c.column, c.input), c.written) << c.before << " col " << c.column;
    EXPECT_EQ(regs[0xD5], c.after) << c.before << " col " << c.column;
  }
  // A value that does not come back fails without a message.
  override_ = [](const Bytes& f) -> std::optional<Response> {
    Response r;
    if (f[4] == 0x05 && f[5] == 0x11) r.chunks.push_back(ScriptedPeer::replyFrame(f[2], f[3], 0x05, {0x00}));
    return r;
  };
  messages.messages.clear();
  EXPECT_FALSE(ra.WriteRegisterVerified(2, 5, 0xD5, 0x5A));
  EXPECT_TRUE(messages.messages.empty());
}

TEST_F(RegisterAccessTest, TwoEntryGroupsEditNibbles) {
  openSerial();
  // HI is shift 4, mask F0 and LO is shift 0, mask 0F; "21" with HI set to a gives (0x21 & 0x0F) |
  // (0xA << 4) = 0xA1, shown as upper-case "A1".
  RegisterModel m = Model({"Group 09 [POINT REGISTER]", "02 05 00D6 00 HI 04F0", "02 05 00D6 00 LO 000F"});
  RegisterAccess ra(link, m, "KOR8", notify);
  EXPECT_STREQ(RegisterAccess::FieldDialogTitle(m.groups[0]), "Memory value(Hexa Nibble)");
  m.groups[0].entries[0].value = "21";
  EXPECT_TRUE(ra.EditRegisterField(0, 1, "a"));
  EXPECT_EQ(regs[0xD6], 0xA1);
  EXPECT_EQ(m.groups[0].entries[0].value, "A1");
  EXPECT_FALSE(ra.EditRegisterField(0, 2, "10"));  // one hex digit only
  EXPECT_EQ(regs[0xD6], 0xA1);
}

TEST_F(RegisterAccessTest, SixteenBitStackIsReadFromDataMemory) {
  openSerial();
  RegisterModel m = Model({"Group 01 [STACK]"});
  RegisterAccess ra(link, m, "KOR8", notify);
  // A wide pointer is read as one data-memory read, command 0x14 with data bytes 10 and a count of
  // 16, filling sixteen entries from 0xFFF0.
  ASSERT_TRUE(ra.ReadStack({0xFFF0, true}));
  const auto& st = m.groups[0].entries;
  ASSERT_EQ(st.size(), 16u);
  EXPECT_EQ(st[0].address, 0xFFF0);
  EXPECT_EQ(st[15].value, "FF");  // the scripted memory answers the address's low byte
  EXPECT_EQ(sentFrames().at(0), "02 FF F0 14 | 10 10");
}

TEST_F(RegisterAccessTest, StackPointerAndStack) {
  openSerial();
  // PAGE0's record lines cover 0x00 to 0xEF four entries at a time, TOP sits at 0xFF, and the SP
  // line names 0xD8 and 0xD9 for the pointer.
  std::vector<std::string> lines = {"Group 05 [CONTROL REGISTER]", "01 04 00EE 00 EMT", "Group 03 [PAGE0]"};
  for (int a = 0; a < 0xF0; a += 4) lines.push_back(Entries(a, 4));
  lines.push_back("02 05 00FF 00 TOP");
  lines.push_back("Group 01 [STACK]");
  lines.push_back("Group 40 [MAP]");
  lines.push_back("SP   02 00 D8D9");
  lines.push_back("ROM       4000");
  RegisterModel m = Model(lines);
  ASSERT_EQ(m.stackTop, 0xFF);
  RegisterAccess ra(link, m, "KOR8", notify);
  regs[0xEE] = 0x00;  // EMT: 8-bit stack pointer
  regs[0xD9] = 0xF8;
  // 0xF8 to 0xFF hold 0x08 to 0x0F; 0x08 has bit 0 clear, so the erase-bit masking at 0xF8 leaves
  // it unchanged.
  for (int a = 0xF8; a <= 0xFF; ++a) regs[uint16_t(a)] = uint8_t(a - 0xF0);
  auto sp = ra.ReadStackPointer();
  ASSERT_TRUE(sp);
  EXPECT_FALSE(sp->wide);
  EXPECT_EQ(sp->value, 0xF8);
  // From pointer 0xF8 up to the top 0xFF: eight entries, the last on read page 2 showing 0x0F.
  ASSERT_TRUE(ra.ReadStack(*sp));
  const auto& st = m.groups[m.stackGroup].entries;
  ASSERT_EQ(st.size(), 8u);
  EXPECT_EQ(st.front().address, 0xF8);
  EXPECT_EQ(st.back().address, 0xFF);
  EXPECT_EQ(st.back().readPage, 2);
  EXPECT_EQ(st.back().value, "0F");

  regs[0xEE] = 0x02;  // 16-bit stack pointer
  regs[0xD8] = 0x12;
  sp = ra.ReadStackPointer();
  ASSERT_TRUE(sp);
  EXPECT_TRUE(sp->wide);
  // Wide: 0xD8 gives the high byte 0x12 and 0xD9 the low byte 0xF8.
  EXPECT_EQ(sp->value, 0x12F8);
  // An 8-bit pointer of 0 is expected to leave the stack group empty.
  EXPECT_TRUE(ra.ReadStack({0, false}));
  EXPECT_TRUE(m.groups[m.stackGroup].entries.empty());
}

TEST_F(RegisterAccessTest, FlashEraseWaitsForTheBusyBit) {
  openSerial();
  // FMCON at 0xF8 shares its address with the responder's scripted busy bit.
  RegisterModel m = Model({"Group 05 [CONTROL REGISTER]", "02 05 00F8 00 FMCON  02 05 00F9 00 FMUSR",
                           "02 05 00FA 00 FMSECH  02 05 00FB 00 FMSECL", "Group 43 [FLASH]", "MODE FMUSR A5",
                           "ERASE FMCON 11", "ENABLE FMCON 51", "DISABLE FMCON 00", "SECTORH FMSECH",
                           "SECTORL FMSECL", "SECTOR 100"});
  RegisterAccess ra(link, m, "KOR8", notify);
  // Two busy reads; the test expects one pause of 300 for each of them.
  eraseBusyReads = 2;
  regs[0xF8] = 0x10;
  EXPECT_TRUE(ra.FlashErase());
  EXPECT_EQ(std::count(waiter.pauses.begin(), waiter.pauses.end(), 300), 2);
  EXPECT_TRUE(ra.WriteSectorRegisters(0x1234));
  // Sector 0x1234 is split over FMSECH and FMSECL, high byte first.
  EXPECT_EQ(regs[0xFA], 0x12);
  EXPECT_EQ(regs[0xFB], 0x34);
  EXPECT_TRUE(ra.FlashEnable());
  EXPECT_EQ(regs[0xF8], 0x51);
  // ENABLE writes 0x51 to FMCON, and MODE's A5 lands in FMUSR.
  EXPECT_EQ(regs[0xF9], 0xA5);
  // Twenty-five busy reads are expected to outlast the erase's wait, so it fails.
  eraseBusyReads = 25;
  EXPECT_FALSE(ra.FlashErase());
}

}  // namespace
}  // namespace tarvik::test
