// Reading, ordering and packing of hex files for download.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

#include "ide/session/hexprep.h"
#include "tools/common/hexrec.h"

namespace tarvik {
namespace {

// Creates a uniquely named file under /tmp holding the text and returns its path. mkstemp fills in
// the XXXXXX of name in place, and the descriptor is closed at once because the text is written
// through a stream opened by name. Each caller removes the file with std::remove when done.
std::string writeTemp(const std::string& text) {
  char name[] = "/tmp/hexprepXXXXXX";
  int fd = ::mkstemp(name);
  ::close(fd);
  std::ofstream(name, std::ios::binary) << text;
  return name;
}

// Appends a newline to the formatted record so that several calls can be joined into one file
// text, one record per line.
std::string rec(std::uint8_t type, std::uint16_t addr, Bytes data) {
  return kor::hex::formatRecord(type, addr, data) + "\n";
}

// Builds a type 20 record whose address is written with five hex digits, so addresses up to FFFFF
// fit in one line. The tests use it for lines that only the Cirro model reads as bank selections.
std::string wide(std::uint32_t addr, Bytes data) {
  kor::hex::Record r;
  r.type = 0x20;
  r.address = addr;
  r.data = std::move(data);
  r.addressDigits = 5;
  return kor::hex::formatRecord(r) + "\n";
}

Bytes fill(std::size_t n, std::uint8_t v) { return Bytes(n, v); }

// "TT@AAAA/N" per record or line: a compact picture of an order or a packing.
std::string picture(const std::vector<HexRecord>& rs) {
  std::string s;
  char b[32];
  for (const auto& r : rs) {
    // A type 02 record is drawn as the bank it selects. The shift drops the low 12 bits of the
    // segment, so a segment of 0x1000 is drawn as bank1.
    if (r.type == 0x02)
      std::snprintf(b, sizeof b, "%sbank%X", s.empty() ? "" : " ", r.segment() >> 12);
    else
      std::snprintf(b, sizeof b, "%s%02X@%04X/%zu", s.empty() ? "" : " ", r.type, r.address,
                    r.data.size());
    s += b;
  }
  return s;
}
std::string picture(const std::vector<PreparedLine>& ls) {
  std::string s;
  char b[40];
  for (const auto& l : ls) {
    // A bank line (type and command both 02) shows the high nibble of its first data byte. Any
    // other line shows an EE prefix when it is an EEPROM block, then its command, address and byte
    // count, e.g. "EE04@8000/32".
    if (l.type == 0x02 && l.command == 0x02)
      std::snprintf(b, sizeof b, "%sbank%X", s.empty() ? "" : " ", l.data[0] >> 4);
    else
      std::snprintf(b, sizeof b, "%s%s%02X@%04X/%zu", s.empty() ? "" : " ", l.eeprom ? "EE" : "",
                    l.command, l.address, l.data.size());
    s += b;
  }
  return s;
}

// The expected order sends every type 20 record through its banks first, returns to bank0, then
// walks the same bank sequence again for the type 22 records.
TEST(OrderProgramImage, MakerImageSendsCodeThenBankZeroThenAttributes) {
  std::string f = writeTemp(rec(0x20, 0x0100, fill(4, 0xAA)) + rec(0x22, 0x0100, fill(4, 0x10)) +
                            kor::hex::formatBank(1) + "\n" + rec(0x20, 0x0000, fill(2, 0xBB)) +
                            rec(0x22, 0x0000, fill(2, 0x10)) + ":00000001FF\n");
  auto rr = ReadProgramImage(f, true);
  ASSERT_TRUE(rr.ok) << rr.error;
  EXPECT_EQ(picture(OrderProgramImage(rr.records)),
            "20@0100/4 bank1 20@0000/2 bank0 22@0100/4 bank1 22@0000/2");
  std::remove(f.c_str());
}

// Plain type 00 data gets generated type 22 records covering the same addresses in the same banks.
TEST(OrderProgramImage, PlainIntelGetsAttributesInTheirBanks) {
  std::string f = writeTemp(rec(0x00, 0x00F0, fill(16, 1)) + rec(0x00, 0x0100, fill(16, 2)) +
                            kor::hex::formatBank(1) + "\n" + rec(0x00, 0x0200, fill(8, 3)) +
                            ":00000001FF\n");
  auto rr = ReadProgramImage(f, true);
  ASSERT_TRUE(rr.ok) << rr.error;
  auto order = OrderProgramImage(rr.records);
  EXPECT_EQ(picture(order),
            "00@00F0/16 00@0100/16 bank1 00@0200/8 bank0 22@00F0/16 22@0100/16 bank1 22@0200/8");
  // order[5] is the first generated record, 22@00F0, and order[6] is 22@0100, so the attribute
  // value changes at 0100.
  EXPECT_EQ(order[5].data, fill(16, 0x00));  // below 0100
  EXPECT_EQ(order[6].data, fill(16, 0x10));
  std::remove(f.c_str());
}

// records holds the expected picture when ok is true; otherwise it is a fragment the error text
// must contain.
struct ReadCase {
  const char* name;
  std::string text;
  bool cirro;
  bool ok;
  std::string records;  // picture of what was read, or part of the error
  int warnings;
};

TEST(ReadProgramImage, AcceptsProgramRecordsAndRefusesOthers) {
  const std::string data = rec(0x20, 0x0000, {1, 2});
  std::string badSum = data;
  // The line ends in a newline, so size()-2 is the last checksum digit. Flipping it between '0'
  // and '1' leaves the line well formed, but the checksum no longer matches.
  badSum[badSum.size() - 2] = badSum[badSum.size() - 2] == '0' ? '1' : '0';
  // In the Cirro carry case, 16 bytes at FFF8 end at 10007. The first 8 bytes stay in bank 0 and
  // the other 8 go to 0000 of bank 1, after which the reader switches back to bank0 for the next
  // record.
  const std::vector<ReadCase> cases = {
      {"start-address and end records are dropped, nothing after the end",
       data + ":0400000500000100F6\n:00000001FF\n" + data, false, true, "20@0000/2", 0},
      {"run-control type 05 elsewhere is still only a start address",
       ":0400000300000100F8\n" + data, false, true, "20@0000/2", 0},
      {"a type 06 record is refused", data + ":0100000600F9\n", false, false,
       "line 2: record type 06 is not a program record", 0},
      {"a bad checksum is refused", badSum, false, false, "line 1", 0},
      {"an 04 record is a bank", ":020000040001F9\n" + data, true, true, "bank1 20@0000/2", 0},
      {"a CR left at the end does not make a five-digit line",
       kor::hex::formatRecord(0x20, 0x0010, Bytes{7}) + "\r\n" +
           kor::hex::formatRecord(0x22, 0x0010, Bytes{0x10}) + "\r",
       false, true, "20@0010/1 22@0010/1", 0},
      {"five-digit lines are skipped without Cirro", wide(0x10000, {1, 2}) + data, false, true,
       "20@0000/2", 1},
      {"five-digit lines select the bank on Cirro", wide(0x10000, {1, 2}) + data, true, true,
       "bank1 20@0000/2 bank0 20@0000/2", 0},
      // Past FFFF a 16-bit address would wrap to 0000 over the reset vector.
      {"a record running past FFFF is refused without Cirro, naming its line",
       data + rec(0x20, 0xFFF8, fill(16, 9)), false, false,
       "line 2: the record runs past address FFFF; only the Cirro model has program memory above FFFF",
       0},
      {"so is one running past the end of a higher bank",
       kor::hex::formatBank(1) + "\n" + rec(0x00, 0xFFFF, {1, 2}), false, false,
       "line 2: the record runs past address 1FFFF", 0},
      {"on Cirro it carries into the next bank, and the bank after it is the file's again",
       rec(0x20, 0xFFF8, fill(16, 9)) + rec(0x22, 0xFFF8, fill(16, 0x10)) + data, true, true,
       "20@FFF8/8 bank1 20@0000/8 bank0 22@FFF8/8 bank1 22@0000/8 bank0 20@0000/2", 0},
      {"a five-digit record carries too", wide(0x2FFFF, {1, 2, 3}), true, true,
       "bank2 20@FFFF/1 bank3 20@0000/2", 0},
      {"past the last bank there is nothing to carry into", wide(0xFFFFE, {1, 2, 3}), true, false,
       "line 1: the record runs past address FFFFF, the end of the program memory", 0},
      {"a record that ends exactly at FFFF is whole", rec(0x20, 0xFFF0, fill(16, 1)), false, true,
       "20@FFF0/16", 0},
  };
  // Each case gets its own temporary file. A failing case only checks that the error contains the
  // fragment, while the warning count is checked in every case.
  for (const auto& c : cases) {
    std::string f = writeTemp(c.text);
    auto rr = ReadProgramImage(f, c.cirro);
    EXPECT_EQ(rr.ok, c.ok) << c.name << ": " << rr.error;
    if (c.ok)
      EXPECT_EQ(picture(rr.records), c.records) << c.name;
    else
      EXPECT_NE(rr.error.find(c.records), std::string::npos) << c.name << ": " << rr.error;
    EXPECT_EQ(static_cast<int>(rr.warnings.size()), c.warnings) << c.name;
    std::remove(f.c_str());
  }
}

// Each text is read under both models and as a system file. All three reads must give the same
// message, quoting the file's path.
TEST(ReadProgramImage, NothingToDownloadIsAnErrorNamingTheFile) {
  struct Case {
    const char* text;
    const char* why;
  } cases[] = {
      {"", "the file is empty."},
      {"\n\n", "the file is empty."},
      {":00000001FF\n", "it holds no data records."},
      {":020000021000EC\n:00000001FF\n", "it holds no data records."},
      {":00010020DF\n:00000001FF\n", "it holds no data records."},  // an empty data record
  };
  for (const Case& c : cases) {
    std::string f = writeTemp(c.text);
    for (bool cirro : {false, true}) {
      auto rr = ReadProgramImage(f, cirro);
      EXPECT_FALSE(rr.ok) << c.text;
      EXPECT_EQ(rr.error, "Nothing to download in \"" + f + "\": " + c.why) << c.text;
    }
    auto sys = ReadSystemFile(f);
    EXPECT_FALSE(sys.ok) << c.text;
    EXPECT_EQ(sys.error, "Nothing to download in \"" + f + "\": " + c.why) << c.text;
    std::remove(f.c_str());
  }
  // Five-digit lines are all that a Belo image would have: nothing is left.
  std::string f = writeTemp(wide(0x10000, {1, 2}));
  // Without Cirro the only line is skipped with one warning, which leaves no data, so the read
  // fails.
  auto rr = ReadProgramImage(f, false);
  EXPECT_FALSE(rr.ok);
  EXPECT_EQ(rr.warnings.size(), 1u);
  std::remove(f.c_str());
}

// /dev/zero never ends, so both readers must stop at the 64 MB limit instead of reading forever.
TEST(ReadHexFile, ImagesThatNeverEndAreRefusedAtTheLimit) {
  for (auto read : {+[](const std::string& p) { return ReadProgramImage(p, false); },
                    +[](const std::string& p) { return ReadSystemFile(p); }}) {
    auto rr = read("/dev/zero");
    EXPECT_FALSE(rr.ok);
    EXPECT_EQ(rr.error, "/dev/zero is larger than 64 MB, the most a file of this kind may hold");
  }
  std::vector<kor::hex::LineResult> lines;
  std::string err;
  EXPECT_FALSE(ReadHexFile("/nonexistent/x.hex", lines, &err));
  // rfind with position 0 matches only at the start, so this checks that the error begins with the
  // path.
  EXPECT_EQ(err.rfind("cannot open /nonexistent/x.hex: ", 0), 0u) << err;
}

// Unlike a program image, a system file only warns about bad lines. Here the garbage line and the
// bad checksum give two warnings, and the garbage line is not kept.
TEST(ReadSystemFile, BadLinesAreWarnings) {
  std::string good = rec(0x00, 0x0000, fill(16, 0x41));
  std::string badSum = good;
  badSum[badSum.size() - 2] = badSum[badSum.size() - 2] == '0' ? '1' : '0';
  std::string f = writeTemp(good + "garbage\n" + badSum + ":00000001FF\n");
  auto rr = ReadSystemFile(f);
  ASSERT_TRUE(rr.ok);
  EXPECT_EQ(rr.warnings.size(), 2u);
  EXPECT_EQ(rr.records.size(), 3u);  // both data lines and the end record
  std::remove(f.c_str());
}

// Makes count records of one type at consecutive addresses, each size bytes filled with its own
// index. For example, run(0x20, 0, 14, 16) starts records at 0000, 0010, up to 00D0. The address
// is cast to 16 bits, so it wraps past FFFF.
std::vector<HexRecord> run(std::uint8_t type, std::uint16_t from, int count, std::size_t size) {
  std::vector<HexRecord> v;
  for (int i = 0; i < count; ++i) {
    HexRecord r;
    r.type = type;
    r.address = static_cast<std::uint16_t>(from + i * size);
    r.data = fill(size, static_cast<std::uint8_t>(i));
    v.push_back(r);
  }
  return v;
}
std::vector<HexRecord> cat(std::vector<std::vector<HexRecord>> parts) {
  std::vector<HexRecord> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(PackRecords, LinesByKindLimitAndModel) {
  struct Case {
    const char* name;
    std::vector<HexRecord> records;
    PackOptions opt;
    std::string lines;
    std::size_t skipped;
  };
  // Default options stand for the Belo model. Each of the others changes only the fields set here.
  PackOptions belo;
  PackOptions cirro;
  cirro.cirro = true;
  PackOptions flash;
  flash.flashDebug = true;
  flash.limit = 256;
  PackOptions eos;
  eos.kind = kKindEos;
  eos.limit = 64;
  PackOptions eeprom;
  eeprom.eepromStart = 0x8000;
  eeprom.eepromEnd = 0x80FF;
  // For the first case, 14 records of 16 bytes make 224 bytes: 208 of them fill one line and the
  // last 16 start at 00D0 (13 × 16). In the Belo case, the 32 skipped bytes are the two records
  // after bank1.
  const std::vector<Case> cases = {
      {"16-byte records merge into 208-byte lines", run(0x20, 0, 14, 16), belo,
       "20@0000/208 20@00D0/16", 0},
      {"a gap or a type change starts a new line",
       cat({run(0x20, 0, 2, 16), run(0x20, 0x40, 1, 16), run(0x22, 0x50, 1, 16)}), belo,
       "20@0000/32 20@0040/16 22@0050/16", 0},
      {"Belo leaves out what lies above 64 KB",
       cat({run(0x20, 0, 1, 16), {BankRecord(1)}, run(0x20, 0, 2, 16), {BankRecord(0)},
            run(0x22, 0, 1, 16)}),
       belo, "20@0000/16 22@0000/16", 32},
      {"Cirro selects banks", cat({run(0x20, 0, 1, 16), {BankRecord(1)}, run(0x20, 0, 1, 16)}),
       cirro, "20@0000/16 bank1 20@0000/16", 0},
      {"flash debug: a whole 256-byte sector is one line, blocks never mix",
       cat({run(0x20, 0x0100, 16, 16), run(0x20, 0x0200, 1, 8), run(0x22, 0x0100, 1, 16)}), flash,
       "2C@0100/256 2C@0200/8 22@0100/16", 0},
      {"flash debug splits records at sector boundaries", run(0x20, 0x00F8, 1, 16), flash,
       "2C@00F8/8 2C@0100/8", 0},
      {"system files carry the kind's command", run(0x00, 0, 5, 16), eos, "30@0000/64 30@0040/16",
       0},
      {"code in the data EEPROM is followed by EEPROM blocks", run(0x20, 0x7FF0, 3, 16), eeprom,
       "20@7FF0/48 EE04@8000/32", 0},
  };
  // In the flash case, 16 records of 16 bytes from 0100 fill exactly one 256-byte sector and
  // become command 2C. A record at 00F8 of 16 bytes crosses 0100 and splits 8 and 8.
  for (const auto& c : cases) {
    auto res = PackRecords(c.records, c.opt);
    EXPECT_EQ(picture(res.lines), c.lines) << c.name;
    EXPECT_EQ(res.skippedAbove64K, c.skipped) << c.name;
  }
}

// A full 256-byte sector gives a frame of 262 bytes, six more than its data.
TEST(PreparedLine, FrameOfAFullSectorCountsInTwoBytes) {
  PreparedLine l;
  l.command = 0x2C;
  l.address = 0x0100;
  l.data = fill(256, 0xEE);
  Bytes f = l.Frame();
  ASSERT_EQ(f.size(), 256u + 6);
  EXPECT_EQ(f[1], 0x00);  // count low byte; SendFrame puts the high byte 01 in byte 0
  EXPECT_EQ(f[4], 0x2C);
  l.eeprom = true;
  l.command = 0x04;
  l.data = {1, 2};
  EXPECT_EQ(l.Frame(), (Bytes{0, 3, 0x01, 0x00, 0x04, 0x08, 1, 2, 0}));
}

// A list line as the assembler writes it: number, address, bytes, statement.
}  // namespace
}  // namespace tarvik
