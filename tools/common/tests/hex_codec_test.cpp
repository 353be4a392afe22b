/*
 * Tests for the hex record codec. parseLine classifies one text line into a status and fills a
 * Record, and the format functions build single records. Reader numbers the lines of a stream and
 * skips blank ones. Writer gathers bytes added by address into data records, inserting
 * extended-address records when the high part changes and an end record on finish. Expected
 * checksums come from expectedChecksum, written apart from the codec, and every line a Writer
 * emits is parsed back.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/common/hexrec.h"

using namespace kor::hex;

namespace {

// Independent checksum: sum the bytes encoded by the hex digits between the
// ':' and the checksum field, then negate.
// A five-digit address makes the body odd: it then counts as three bytes.
unsigned expectedChecksum(std::string body) {
  // Example: "0112345" "00" "AA" has 13 digits. Inserting a '0' after the count gives the bytes 01
  // 01 23 45 00 AA. They sum to 0x114, whose low byte 0x14 gives the checksum 0x100 - 0x14 = 0xEC.
  if (body.size() % 2) body.insert(2, "0");
  unsigned sum = 0;
  for (std::size_t i = 0; i + 1 < body.size(); i += 2) sum += std::stoul(body.substr(i, 2), nullptr, 16);
  return (0x100 - (sum & 0xFF)) & 0xFF;
}

std::string withSum(const std::string& body) {
  char cs[3];
  // Three bytes hold the two hex digits and the terminator.
  std::snprintf(cs, sizeof cs, "%02X", expectedChecksum(body));
  return ":" + body + cs;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> v;
  std::istringstream is(text);
  for (std::string l; std::getline(is, l);) v.push_back(l);
  return v;
}

}  // namespace

// Trailing CR/LF after a valid record is accepted, and a line of only white space is Blank. Any
// non-hex character, a space included, is BadHexDigit. The digit count must match the byte count
// exactly, and five address digits pass only with allowWideAddress. The 1200-digit line is TooLong
// rather than the BadLength its count field would give.
TEST(HexParse, StatusTable) {
  struct Case {
    std::string line;
    LineStatus status;
    bool wide = false;
  };
  const Case cases[] = {
      {withSum("0201002012AB"), LineStatus::Ok},
      {withSum("0201002012AB") + "\r\n", LineStatus::Ok},
      {withSum("0201002012AB") + "\n", LineStatus::Ok},
      {withSum("00000001"), LineStatus::Ok},
      {":0201002012AB00", LineStatus::ChecksumMismatch},
      {"", LineStatus::Blank},
      {"  \r\n", LineStatus::Blank},
      {"0201002012AB3E", LineStatus::NoColon},
      {":02010020G2AB3E", LineStatus::BadHexDigit},
      {":02010020 12AB3E", LineStatus::BadHexDigit},
      {":020100201", LineStatus::BadLength},            // shorter than any record
      {":0301002012AB3E", LineStatus::BadLength},        // count says 3, two bytes given
      {":0201002012AB3E00", LineStatus::BadLength},      // extra digits
      {withSum("02101002012AB"), LineStatus::BadLength}, // five-digit address not allowed
      {withSum("02101002012AB"), LineStatus::Ok, true},
      {":" + std::string(1200, '0'), LineStatus::TooLong},
  };
  for (const Case& c : cases) {
    Record r;
    ParseOptions opt;
    opt.allowWideAddress = c.wide;
    EXPECT_EQ(parseLine(c.line, r, opt), c.status) << c.line;
  }
}

TEST(HexParse, FieldsAndMismatchStillYieldsRecord) {
  Record r;
  // A checksum mismatch still fills every field, so a caller can report what the line said.
  // Lowercase digits are accepted.
  ASSERT_EQ(parseLine(":02010020128d00\r\n", r), LineStatus::ChecksumMismatch);
  EXPECT_EQ(r.type, 0x20);
  EXPECT_EQ(r.address, 0x0100u);
  EXPECT_EQ(r.data, (std::vector<std::uint8_t>{0x12, 0x8D}));
  EXPECT_EQ(r.checksum, 0x00);

  ASSERT_EQ(parseLine(withSum("02000002" "1000"), r), LineStatus::Ok);
  EXPECT_EQ(r.segmentValue(), 0x1000);

  // With the wide address enabled, addressDigits records 5, and formatRecord writes the address
  // back at that width, so the line round-trips exactly.
  ASSERT_EQ(parseLine(withSum("0112345" "00" "AA"), r, ParseOptions{true}), LineStatus::Ok);
  EXPECT_EQ(r.address, 0x12345u);
  EXPECT_EQ(r.addressDigits, 5);
  EXPECT_EQ(formatRecord(r), withSum("0112345" "00" "AA"));
}

TEST(HexFormat, KnownRecords) {
  const std::uint8_t code[] = {0x8D, 0x12}, attr[] = {0x10, 0x00};
  EXPECT_EQ(formatData(0x0100, code, kCode), ":020100208D123E");
  EXPECT_EQ(formatData(0x0100, attr, kAttr), ":020100221000CB");
  EXPECT_EQ(formatExtSegment(0x1000), ":020000021000EC");
  EXPECT_EQ(formatExtSegment(0x0000), ":020000020000FC");
  // Bank 1 is written as the segment value 0x1000, so both calls give the same line.
  EXPECT_EQ(formatBank(1), ":020000021000EC");
  EXPECT_EQ(formatExtLinear(0x0001), withSum("0200000400" "01"));
  EXPECT_EQ(formatEnd(), ":00000001FF");
  // Round trip over every byte value.
  std::vector<std::uint8_t> all(255);
  // The values 1 to 255 fill a record up to 0xFF bytes, the largest count two hex digits can hold.
  for (int i = 0; i < 255; ++i) all[i] = static_cast<std::uint8_t>(i + 1);
  const std::string line = formatData(0xABCD, all);
  Record r;
  ASSERT_EQ(parseLine(line, r), LineStatus::Ok);
  EXPECT_EQ(r.data, all);
  EXPECT_EQ(r.address, 0xABCDu);
}

// The blank second line produces no result but still counts, so the long line is number 3. The
// over-long line is reported instead of ending the read. The final record is read although no line
// end follows it.
TEST(HexReader, LineNumbersBlankLinesAndLongLines) {
  const std::string text = withSum("0100000011") + "\r\n\r\n" + ":" + std::string(2000, 'A') +
                           "\n" + ":0100100022FF\n" + withSum("00000001");  // no final line end
  std::istringstream in(text);
  Reader rd(in);
  LineResult lr;
  std::vector<std::pair<std::size_t, LineStatus>> got;
  while (rd.next(lr)) got.emplace_back(lr.lineNumber, lr.status);
  const std::vector<std::pair<std::size_t, LineStatus>> want = {
      {1, LineStatus::Ok}, {3, LineStatus::TooLong}, {4, LineStatus::ChecksumMismatch}, {5, LineStatus::Ok}};
  EXPECT_EQ(got, want);
  EXPECT_FALSE(rd.failed());
}

// Each case lists the first nine characters of every output line: colon, count, address and type.
// Under the Maker layout each code record (type 0x20) is followed by an attribute record (type
// 0x22) for the same bytes. That is why the expected dataSum adds the attribute 0x10 per byte for
// that layout only.
TEST(HexWriter, BatchingTable) {
  struct Case {
    const char* name;
    WriterOptions opt;
    std::vector<std::pair<std::uint32_t, int>> runs;  // start address, byte count
    std::vector<std::string> heads;                   // first 9 characters of each line
  };
  const Case cases[] = {
      {"40 bytes in 32-byte records", {Layout::Intel, Extension::Segment, 32}, {{0x100, 40}},
       {":20010000", ":08012000", ":00000001"}},
      {"gap flushes", {Layout::Intel, Extension::Segment, 16}, {{0x10, 4}, {0x20, 2}},
       {":04001000", ":02002000", ":00000001"}},
      {"bank change and back", {Layout::Intel, Extension::Segment, 16}, {{0xFFFE, 4}, {0x200, 1}},
       {":02FFFE00", ":02000002", ":02000000", ":02000002", ":01020000", ":00000001"}},
      {"linear extension", {Layout::Intel, Extension::Linear, 16}, {{0x20000, 1}},
       {":02000004", ":01000000", ":00000001"}},
      {"maker layout pairs", {Layout::Maker, Extension::Segment, 16}, {{0x0, 18}},
       {":10000020", ":10000022", ":02001020", ":02001022", ":00000001"}},
  };
  for (const Case& c : cases) {
    std::ostringstream os;
    Writer w(os, c.opt);
    std::uint64_t sum = 0;
    for (auto [start, n] : c.runs)
      for (int i = 0; i < n; ++i) {
        // Every byte is given attribute 0x10. Only the Maker layout writes it out.
        w.add(start + i, static_cast<std::uint8_t>(i + 1), 0x10);
        sum += i + 1 + (c.opt.layout == Layout::Maker ? 0x10 : 0);
      }
    w.finish();
    const auto ls = lines(os.str());
    ASSERT_EQ(ls.size(), c.heads.size()) << c.name << "\n" << os.str();
    for (std::size_t i = 0; i < ls.size(); ++i) {
      EXPECT_EQ(ls[i].substr(0, 9), c.heads[i]) << c.name << " line " << i;
      Record r;
      EXPECT_EQ(parseLine(ls[i], r), LineStatus::Ok) << c.name << ": " << ls[i];
    }
    EXPECT_EQ(w.dataSum(), sum) << c.name;
  }
}

// An address above 64K needs an extended segment record before its data. Going back below it needs
// an explicit segment 0 record, giving five lines: segment, data, segment, data, end.
TEST(HexWriter, SegmentRecordsCarryTheBank) {
  std::ostringstream os;
  Writer w(os);
  w.add(0x10000, 0xAA);
  w.add(0x0200, 0xBB);
  w.finish();
  const auto ls = lines(os.str());
  ASSERT_EQ(ls.size(), 5u);
  EXPECT_EQ(ls[0], ":020000021000EC");
  EXPECT_EQ(ls[2], ":020000020000FC");
}

TEST(HexReader, ReadErrorIsReportedNotThrown) {
  // Reading a directory exercises Reader::failed and readFile's error string, and shows the
  // failure comes back as a value and not as an exception.
  std::ifstream dir("/", std::ios::binary);  // opens, but every read fails
  Reader rd(dir);
  LineResult lr;
  EXPECT_FALSE(rd.next(lr));
  EXPECT_TRUE(rd.failed());
  std::vector<LineResult> all;
  std::string error;
  EXPECT_FALSE(readFile("/", all, &error));
  EXPECT_FALSE(error.empty());
}

TEST(HexWriter, BlockAddMatchesByteAdd) {
  // Runs that start mid-record, cross 64K banks and leave gaps.
  const std::pair<std::uint32_t, std::size_t> runs[] = {{0x0005, 70}, {0xFFF0, 0x30}, {0x10040, 3}, {0x2FFFF, 2}};
  // The runs start mid-record, cross 64K boundaries and supply fewer attributes than bytes. For
  // every record length and layout, the block add must give the same text and sum as adding byte
  // by byte with attribute 0 past the end of the attributes.
  for (std::size_t len : {1u, 16u, 32u, 255u})
    for (auto layout : {Layout::Intel, Layout::Maker}) {
      std::ostringstream a, b;
      Writer wa(a, {layout, Extension::Segment, len}), wb(b, {layout, Extension::Segment, len});
      for (auto [start, n] : runs) {
        std::vector<std::uint8_t> bytes(n), attrs(n / 2);  // attributes shorter: the rest are 0
        for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(start + i * 7);
        for (std::size_t i = 0; i < attrs.size(); ++i) attrs[i] = static_cast<std::uint8_t>(i | 1);
        wa.add(start, bytes, attrs);
        for (std::size_t i = 0; i < n; ++i)
          wb.add(start + static_cast<std::uint32_t>(i), bytes[i], i < attrs.size() ? attrs[i] : 0);
      }
      wa.finish();
      wb.finish();
      EXPECT_EQ(a.str(), b.str()) << "record length " << len;
      EXPECT_EQ(wa.dataSum(), wb.dataSum());
    }
}
