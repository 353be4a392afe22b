/*
 * Tests the romcast command-line tool through run() and decodeDevice(), with Intel HEX inputs
 * built and outputs read back by helpers that never call the tool's own codec. Each fixture test
 * gets a fresh temporary directory. put() writes the inputs, run() makes the file words absolute
 * and captures the console and error text, and get() and imageOf() turn the results into bytes.
 * These bytes, and checksums recomputed here, are compared with the expected fills, sizes, record
 * layouts and messages. The last two tests compare the output with srec_cat and run the built
 * program in a child process.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tools/romcast/device.h"
#include "tools/romcast/romcast.h"

namespace fs = std::filesystem;
using namespace kor::romcast;

namespace {

// ---- independent helpers (no use of the codec under test) -----------------

std::string hex2(unsigned v) {
  char b[8];
  // Masks to the low byte, so callers can pass a full 16-bit address and get only its low two
  // digits.
  std::snprintf(b, sizeof b, "%02X", v & 0xFF);
  return b;
}

// ':' + count + address + type + data + checksum, computed here.
std::string record(unsigned type, unsigned addr, const std::vector<unsigned>& data) {
  // The record checksum is the two's complement of the low byte of count, both address bytes, type
  // and data. For the end record (count 0, address 0, type 1) the sum is 1, so 0x100 - 1 gives FF,
  // as in kEnd.
  unsigned sum = static_cast<unsigned>(data.size()) + (addr >> 8) + (addr & 0xFF) + type;
  std::string s = ":" + hex2(static_cast<unsigned>(data.size())) + hex2(addr >> 8) + hex2(addr) + hex2(type);
  for (unsigned b : data) {
    s += hex2(b);
    sum += b;
  }
  // When the low byte of the sum is 0 this yields 0x100, which hex2 masks to "00".
  return s + hex2(0x100 - (sum & 0xFF));
}

// One parsed record. sumOk is true only when the record's checksum balances and the line has
// exactly the length its count calls for.
struct Rec {
  unsigned type = 0, addr = 0;
  std::vector<unsigned> data;
  bool sumOk = true;
};

// Parses every line of a text independently of the codec.
std::vector<Rec> parseAll(const std::string& text) {
  std::vector<Rec> out;
  std::istringstream is(text);
  for (std::string l; std::getline(is, l);) {
    if (l.empty()) continue;
    Rec r;
    // Reads the two hex digits at a fixed column. std::stoul throws on non-hex text, so the helper
    // is meant only for the tool's well-formed output.
    auto byteAt = [&](std::size_t pos) { return static_cast<unsigned>(std::stoul(l.substr(pos, 2), nullptr, 16)); };
    const unsigned n = byteAt(1);
    r.addr = byteAt(3) * 256 + byteAt(5);
    r.type = byteAt(7);
    unsigned sum = n + byteAt(3) + byteAt(5) + r.type;
    for (unsigned i = 0; i < n; ++i) {
      r.data.push_back(byteAt(9 + 2 * i));
      sum += r.data.back();
    }
    sum += byteAt(9 + 2 * n);
    // A line holds ':' plus 2 count, 4 address, 2 type, 2n data and 2 checksum digits, so 11 + 2n
    // characters. One data byte gives 13. A line that keeps a trailing '\r' fails this check.
    r.sumOk = (sum & 0xFF) == 0 && l.size() == 11 + 2 * n;
    out.push_back(r);
  }
  return out;
}

// Plain image of a ".obj" (types 00 with 02 segments).
std::vector<unsigned> imageOf(const std::string& text) {
  std::vector<unsigned> img;
  unsigned base = 0;
  for (const Rec& r : parseAll(text)) {
    // A type 02 record's two bytes give a segment that is shifted left by 4. For example, {0x10,
    // 0x00} makes the base 0x1000 * 16 = 0x10000.
    if (r.type == 2) base = (r.data[0] * 256 + r.data[1]) * 16;
    if (r.type != 0) continue;
    for (std::size_t i = 0; i < r.data.size(); ++i) {
      const unsigned a = base + r.addr + static_cast<unsigned>(i);
      // Unwritten addresses hold 0x100, which no byte can equal, so a hole in the tool's output
      // shows up as a mismatch instead of passing as 00 or FF.
      if (img.size() <= a) img.resize(a + 1, 0x100);
      img[a] = r.data[i];
    }
  }
  return img;
}

std::string checksumText(unsigned sum) {
  char b[64];
  // Builds the tool's checksum line: the low 16 bits of the sum, as four zero-padded hex digits.
  std::snprintf(b, sizeof b, "           Check-sum : %04X\n", sum & 0xFFFF);
  return b;
}

class Romcast : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so each test gets its own directory, and TearDown removes
    // the directory with all it contains.
    char tmpl[] = "/tmp/romcast_test_XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  void put(const std::string& name, const std::string& text) const {
    std::ofstream(path(name), std::ios::binary) << text;
  }
  std::string get(const std::string& name) const {
    std::ifstream f(path(name), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  bool exists(const std::string& name) const { return fs::exists(path(name)); }

  // Runs with file arguments made absolute: words ending in a known
  // extension or marked with '@' are files in the test directory.
  int run(std::vector<std::string> args) {
    // The match is on a substring, so any word containing one of these extensions, including a
    // path such as "nodir/x.log", is placed under the test directory. Device names and numbers
    // stay as they are.
    for (auto& a : args)
      if (a.find(".hex") != std::string::npos || a.find(".obj") != std::string::npos ||
          a.find(".HEX") != std::string::npos || a.find(".log") != std::string::npos)
        a = path(a);
    std::ostringstream o, e;
    Environment env;
    env.out = &o;
    env.err = &e;
    // Gives the tool the test directory for its split work file, so the split test can check that
    // no such file remains.
    env.workDir = dir_;
    const int rc = ::kor::romcast::run(args, env);
    out_ = o.str();
    err_ = e.str();
    return rc;
  }

  std::string dir_, out_, err_;
};

// Intel HEX end-of-file record: count 0, address 0, type 01, checksum FF.
const std::string kEnd = ":00000001FF\n";

}  // namespace

// ---- device names ----------------------------------------------------------

TEST(RomcastDevice, DecodingTable) {
  struct Case {
    const char* name;
    bool merge;
    DeviceError error;
    int series;
    unsigned size;
    int kind;
  };
  // Each row gives the name, whether it is looked up for merging, the expected error, and, only
  // when the error is None, the expected series, ROM size and merge kind.
  const Case cases[] = {
      // the installation's devices, both namings
      {"qm88c9001", false, DeviceError::None, 88, 0x4000, 0},
      {"QM88C9002", false, DeviceError::None, 88, 0x1000, 0},
      {"QM88C9003", false, DeviceError::None, 88, 0x20000, 0},
      {"QM57C1001", false, DeviceError::None, 57, 0x1000, 0},
      {"v7c8903", false, DeviceError::None, 88, 0x20000, 0},
      // sizes spelled by the name
      {"QM88C1016", false, DeviceError::None, 88, 16 * 1024, 0},
      {"QM86C10032", false, DeviceError::None, 86, 32 * 1024, 0},
      {"QM17C100013", false, DeviceError::InvalidSeries, 0, 0, 0},
      {"QM17C10013", false, DeviceError::None, 17, 0x1DC00, 0},
      {"QM17C1048", false, DeviceError::None, 17, 48 * 1024, 0},
      {"QM56C800", false, DeviceError::None, 56, 8 * 1024, 0},
      {"QM56C801", false, DeviceError::None, 56, 8 * 1024 - 128, 0},
      {"QM56C1200", false, DeviceError::None, 56, 12 * 1024, 0},
      {"QM51104", false, DeviceError::None, 51, 2038, 0},
      {"QM51100", false, DeviceError::None, 51, 512, 0},
      {"QM51999", false, DeviceError::InvalidSeries, 0, 0, 0},
      {"QM5110", false, DeviceError::InvalidSeries, 0, 0, 0},
      {"QM57C16", false, DeviceError::InvalidSeries, 0, 0, 0},
      {"QM88C10x6", false, DeviceError::IllegalChar, 0, 0, 0},
      {"QM99C1016", false, DeviceError::InvalidName, 0, 0, 0},
      {"QM", false, DeviceError::InvalidName, 0, 0, 0},
      {"X88C1016", false, DeviceError::InvalidName, 0, 0, 0},
      // new family: char 3 series, char 6 size
      {"V7C8xx5", false, DeviceError::None, 88, 0x4000, 0},
      {"V7CBxxK", false, DeviceError::None, 8, 0x100000, 0},
      {"V7CIxx9", false, DeviceError::None, 1, 0x8000, 0},
      {"V7CZxxE", false, DeviceError::None, 0, 0x30000, 0},
      {"V7C8xxI", false, DeviceError::InvalidRomSize, 0, 0, 0},
      {"V7C8xx:", false, DeviceError::InvalidRomSize, 0, 0, 0},
      {"V7C8xx0", false, DeviceError::InvalidRomSize, 0, 0, 0},
      {"V7C8", false, DeviceError::InvalidName, 0, 0, 0},
      // merge table
      {"QM88C9048", true, DeviceError::None, 88, 0xC000, 3},
      {"v7c31282", true, DeviceError::None, 17, 0x20000, 2},
      {"QM88C1016", true, DeviceError::InvalidName, 0, 0, 0},
  };
  // Series, size and kind are checked only for names that decode without error. A failing case
  // asserts nothing about those fields.
  for (const Case& c : cases) {
    const DeviceResult r = decodeDevice(c.name, c.merge);
    EXPECT_EQ(r.error, c.error) << c.name;
    if (c.error != DeviceError::None) continue;
    EXPECT_EQ(r.info.series, c.series) << c.name;
    EXPECT_EQ(r.info.romSize, c.size) << c.name;
    EXPECT_EQ(r.info.mergeKind, c.kind) << c.name;
  }
  EXPECT_EQ(decodeDevice("QM88C10x6", false).line,
            " ERROR : ILLEGAL CHARACTER <x> IN DEVICE NAME <QM88C10x6>\n");
  EXPECT_EQ(decodeDevice("QM57C16", false).line, " ERROR : INVALID 57K SERIES\n");
  // The example of device names comes with an invalid name in the normal lookup, but not when a
  // name is missing from the merge table.
  EXPECT_TRUE(decodeDevice("QM99C1016", false).example);
  EXPECT_FALSE(decodeDevice("QM88C1016", true).example);
}

// ---- make ------------------------------------------------------------------

TEST_F(Romcast, MakeFillsGapsAndSumsEveryByte) {
  // The inputs mix type 20 and type 22 records, '\n' and "\r\n" line ends, and a final end record.
  // The expected image shows only the type 20 bytes and the type 00 bytes at 0FFE-0FFF; every
  // other address is FF.
  put("p.hex", record(0x20, 0x0100, {0x8D, 0x12}) + "\n" + record(0x22, 0x0100, {0x10, 0x00}) +
                   "\r\n" + record(0x00, 0x0FFE, {0x01, 0x02}) + "\n" + kEnd);
  // A stale p.obj must be replaced by the new image.
  put("p.obj", "stale");
  ASSERT_EQ(run({"/M", "QM88C9002", "p.hex"}), 0) << err_;
  const std::string obj = get("p.obj");
  const auto recs = parseAll(obj);
  // A 4096-byte device gives 4096 / 16 = 256 data rows, plus the end record, so 257 records.
  ASSERT_EQ(recs.size(), 257u);
  for (const Rec& r : recs) EXPECT_TRUE(r.sumOk);
  const auto img = imageOf(obj);
  ASSERT_EQ(img.size(), 0x1000u);
  unsigned sum = 0;
  for (std::size_t a = 0; a < img.size(); ++a) {
    const unsigned want = a == 0x100 ? 0x8D : a == 0x101 ? 0x12 : a == 0xFFE ? 1 : a == 0xFFF ? 2 : 0xFF;
    EXPECT_EQ(img[a], want) << a;
    // The expected sum covers all 4096 bytes, FF fills included, so it checks that the tool sums
    // the whole ROM and not only the input bytes.
    sum += want;
  }
  EXPECT_EQ(obj.substr(obj.size() - kEnd.size()), kEnd);
  EXPECT_NE(out_.find(" Reading .hex file   : " + path("p.hex") + "\n Writing .obj file   : " + path("p.obj") +
                      "\n" + checksumText(sum)),
            std::string::npos)
      << out_;
  EXPECT_NE(out_.find(" Target Device       : QM88C9002\n Target Device Series: 88K\n"
                      " Target Device Size  : 4096 (1000h) bytes\n"),
            std::string::npos);
}

// Lower-case "-m" is accepted like "/M".
TEST_F(Romcast, RomNotMultipleOf16And51KFolding) {
  // 2038-byte 51K part: 127 full rows and one of 6 bytes at 07F0.
  put("f.hex", record(0, 0x0140, {0xA1}) + "\n" + record(0, 0x0205, {0xA2}) + "\n" + kEnd);
  // 2038 = 127 * 16 + 6, so the rows run up to 07E0 and one short row starts at 07F0 = 2032. That
  // is 128 data records plus the end record.
  ASSERT_EQ(run({"-m", "QM51104", "f.hex"}), 0) << err_;
  const auto recs = parseAll(get("f.obj"));
  ASSERT_EQ(recs.size(), 129u);
  EXPECT_EQ(recs[127].addr, 0x07F0u);
  EXPECT_EQ(recs[127].data.size(), 6u);
  const auto img = imageOf(get("f.obj"));
  // Both input addresses lie beyond 2038, yet the image keeps exactly the device size; the two
  // bytes must land at the positions given.
  ASSERT_EQ(img.size(), 2038u);
  EXPECT_EQ(img[0x40], 0xA1u);
  EXPECT_EQ(img[0x85], 0xA2u);

  // 512-byte part: 0F05 is taken as 0705.
  put("g.hex", record(0, 0x0F05, {0x5A}) + "\n");
  ASSERT_EQ(run({"-m", "QM51100", "g.hex"}), 0) << err_;
  EXPECT_EQ(imageOf(get("g.obj"))[0x1C5], 0x5Au);
}

TEST_F(Romcast, LargeRomGetsSegmentRecords) {
  // The segment {0x10, 0x00} sets the base to 0x10000, so the byte at 0010 belongs at 0x10010. The
  // second segment record returns to bank 0 before the end record.
  put("big.hex", record(2, 0, {0x10, 0x00}) + "\n" + record(0, 0x0010, {0x77}) + "\n" +
                     record(2, 0, {0x00, 0x00}) + "\n" + kEnd);
  ASSERT_EQ(run({"/m", "QM88C9003", "big.hex"}), 0) << err_;
  const std::string obj = get("big.obj");
  // This segment record's checksum is 0x100 - (2 + 2 + 0x10) = 0xEC. Its line is 16 characters
  // with the newline, so the record that follows it starts at pos + 16 and must be a full 16-byte
  // row at address 0000.
  const auto pos = obj.find(":020000021000EC\n");
  ASSERT_NE(pos, std::string::npos);
  EXPECT_EQ(obj.substr(pos + 16, 9), ":10000000");
  const auto img = imageOf(obj);
  ASSERT_EQ(img.size(), 0x20000u);
  EXPECT_EQ(img[0x10010], 0x77u);
  // The first 64K needs no segment record, so the output must have no segment record after the one
  // that starts the second bank.
  EXPECT_EQ(obj.find(":02000002", pos + 1), std::string::npos);  // only one segment record
}

TEST_F(Romcast, FixSizeAndUserSize) {
  put("p.hex", record(0, 0x10, {1, 2, 3}) + "\n");
  // "/r 2" sets the size in Kbytes instead of the device's own size: 2 * 1024 = 2048.
  ASSERT_EQ(run({"/r", "2", "QM88C9001", "p.hex"}), 0) << err_;
  EXPECT_EQ(imageOf(get("p.obj")).size(), 2048u);
  EXPECT_NE(out_.find(" Target Device Size  : 2048 (800h) bytes"), std::string::npos);
  // "/u1" takes a size of 1 Kbyte without a device name, so no device lines are printed.
  ASSERT_EQ(run({"/u1", "p.hex"}), 0) << err_;
  EXPECT_EQ(imageOf(get("p.obj")).size(), 1024u);
  EXPECT_EQ(out_.find(" Target Device       :"), std::string::npos);
}

TEST_F(Romcast, BadLineChecksumIsReportedAndUsed) {
  std::string bad = record(0, 0x20, {0x55});
  // Overwrites the two checksum digits so that the second line no longer balances.
  bad.replace(bad.size() - 2, 2, "00");
  put("p.hex", record(0, 0x10, {0x11}) + "\n" + bad + "\n");
  ASSERT_EQ(run({"/m", "QM88C9002", "p.hex"}), 0);
  // The report gives the 1-based line number and the record's address. The run still exits with 0
  // and keeps the line's byte.
  EXPECT_NE(out_.find(" !! Line Checksum ERROR  Line: 0002  Addr: 0020 \n"), std::string::npos) << out_;
  EXPECT_EQ(imageOf(get("p.obj"))[0x20], 0x55u);
}

TEST_F(Romcast, SeveralInputsAreJoined) {
  // a.hex moves into bank 1 and ends with an end record. b.hex follows it in the same run.
  put("a.hex", record(2, 0, {0x10, 0x00}) + "\n" + record(0, 0x0000, {0xA0}) + "\n" + kEnd);
  put("b.hex", record(0, 0x0000, {0xB0}) + "\n" + kEnd);
  ASSERT_EQ(run({"/m", "QM88C9003", "a.hex", "b.hex"}), 0) << err_;
  // The inputs are joined into a work file named after the first input. The first file's end
  // record must be left out, or it would end the data before b.hex.
  EXPECT_EQ(get("a.tmp").find(":00000001FF"), std::string::npos);
  const auto img = imageOf(get("a.obj"));
  EXPECT_EQ(img[0x10000], 0xA0u);
  // The segment base starts again at 0 for each input file.
  EXPECT_EQ(img[0x00000], 0xB0u);  // b.hex starts again in bank 0
}

TEST_F(Romcast, NoSizeCheckDropsBytesBeyondRom) {
  // Four bytes at 0FFE run two bytes past the end of a 4096-byte device.
  put("p.hex", record(0, 0x0FFE, {1, 2, 3, 4}) + "\n");
  EXPECT_EQ(run({"/m", "QM88C9002", "p.hex"}), 1);
  EXPECT_NE(err_.find(" 1002  ERROR : ROMSIZE exceeds!\n"), std::string::npos) << err_;
  // Without the x option the overflow is an error and no image is written.
  EXPECT_FALSE(exists("p.obj"));
  // With x the bytes beyond the ROM are dropped. The image keeps its size, and its last byte is
  // the second input byte.
  ASSERT_EQ(run({"/mx", "QM88C9002", "p.hex"}), 0) << err_;
  const auto img = imageOf(get("p.obj"));
  ASSERT_EQ(img.size(), 0x1000u);
  EXPECT_EQ(img[0xFFF], 2u);
}

// ---- checksum ----------------------------------------------------------------

TEST_F(Romcast, ChecksumModeWarnsOnSizeMismatch) {
  std::string text;
  unsigned sum = 0;
  // Builds a .obj of 0x1FFF = 8191 bytes in 16-byte rows, the last row holding 15. That is one
  // byte short of the 8192-byte device.
  for (unsigned a = 0; a < 0x1FFF; a += 16) {
    std::vector<unsigned> row;
    for (unsigned i = a; i < std::min(a + 16, 0x1FFFu); ++i) {
      row.push_back(i & 0xFF);
      sum += i & 0xFF;
    }
    text += record(0, a, row) + "\n";
  }
  put("c.obj", text + kEnd);
  ASSERT_EQ(run({"/c", "QM88C1008", "c.obj"}), 0) << err_;
  char line[64];
  // This mode prints the sum with "%4X", padded with spaces instead of zeros.
  std::snprintf(line, sizeof line, "           Check-sum : %4X\n", sum & 0xFFFF);
  EXPECT_NE(out_.find(std::string(" ************ ROMSIZE WARNING ************\n"
                                  "  Target device size =     8192 (    2000h)\n"
                                  "   .obj  file   size =     8191 (    1FFFh)\n") +
                      line),
            std::string::npos)
      << out_;
  // The check mode reads the image only; it writes no .hex file.
  EXPECT_FALSE(exists("c.hex"));
}

// ---- fill ------------------------------------------------------------------

TEST_F(Romcast, FillInterleavesCodeAndAttributes) {
  // Type 20 and type 22 records at 0021 each give two bytes, which the fill must keep.
  const std::string orig = record(0x20, 0x0021, {0x8D, 0x12}) + "\n" + record(0x22, 0x0021, {0x00, 0x00}) + "\n" + kEnd;
  put("p.hex", orig);
  put("p.old", "older");
  // c adds the checksum line to f. "AA" is the byte for empty type 20 space.
  ASSERT_EQ(run({"/cf", "AA", "QM88C1001", "p.hex"}), 0) << err_;
  // Before the file is rewritten, the original is saved as p.old, replacing the older p.old.
  EXPECT_EQ(get("p.old"), orig);
  const auto recs = parseAll(get("p.hex"));
  // A 1024-byte device gives 1024 type 20 and 1024 type 22 bytes, so 2048 / 16 = 128 rows, plus
  // the end record.
  ASSERT_EQ(recs.size(), 2 * 1024u / 16 + 1);
  unsigned sum = 0;
  for (std::size_t i = 0; i + 1 < recs.size(); ++i) {
    const Rec& r = recs[i];
    // Records come in groups of four covering 32 addresses: type 20 at the group start, type 22 at
    // the same address, then both again at +16. For example, i = 6 is a type 20 record at 32 + 16
    // = 48.
    const unsigned group = static_cast<unsigned>(i / 4) * 32;
    EXPECT_TRUE(r.sumOk);
    EXPECT_EQ(r.type, (i % 2) ? 0x22u : 0x20u);
    EXPECT_EQ(r.addr, group + ((i % 4) >= 2 ? 16u : 0u));
    for (std::size_t k = 0; k < 16; ++k) {
      const unsigned a = r.addr + static_cast<unsigned>(k);
      // Empty type 22 bytes become 10, empty type 20 bytes become the given fill.
      unsigned want = r.type == 0x22 ? 0x10 : 0xAA;
      if (a == 0x21 || a == 0x22) want = r.type == 0x22 ? 0x00 : (a == 0x21 ? 0x8D : 0x12);
      EXPECT_EQ(r.data[k], want) << "addr " << a << " type " << r.type;
      // The expected sum covers the bytes of both record types.
      sum += r.data[k];
    }
  }
  EXPECT_NE(out_.find(" Writing .hex file   : " + path("p.hex") + "\n" + checksumText(sum)), std::string::npos) << out_;
  // The fill leaves no .ext work file behind.
  EXPECT_FALSE(exists("p.ext"));
}

TEST_F(Romcast, FillOfRomNotMultipleOf32CutsLastGroup) {
  put("p.hex", kEnd);
  // The empty fill code gives FF bytes.
  ASSERT_EQ(run({"/f", "", "QM51104", "p.hex"}), 0) << err_;  // empty code means FF
  const auto recs = parseAll(get("p.hex"));
  // 63 whole groups of four records; 22 bytes left: 16 + 6.
  ASSERT_EQ(recs.size(), 63u * 4 + 4 + 1);
  // recs[254] is the last group's second type 20 record, at 2016 + 16 = 2032.
  EXPECT_EQ(recs[254].addr, 2032u);
  EXPECT_EQ(recs[254].data.size(), 6u);
  EXPECT_EQ(recs[255].type, 0x22u);
  EXPECT_EQ(recs[255].data.size(), 6u);
  EXPECT_EQ(recs[0].data[0], 0xFFu);
  EXPECT_EQ(out_.find("Check-sum"), std::string::npos);  // only with c

  // A failed fill leaves the original where it was.
  const std::string bad = record(0x20, 0x10, {1}) + "\n:0100200001\n";
  put("p.hex", bad);
  fs::remove(path("p.old"));
  EXPECT_EQ(run({"/f", "AA", "QM51104", "p.hex"}), 1);
  // After the failure the input is unchanged, and no .old or .ext file has been made.
  EXPECT_EQ(get("p.hex"), bad);
  EXPECT_FALSE(exists("p.old"));
  EXPECT_FALSE(exists("p.ext"));
}

TEST_F(Romcast, BlockFill) {
  put("p.hex", record(0x20, 0x0550, {0x01}) + "\n" + kEnd);
  // Each range is given as start, end and byte, in hex. Lower-case "bb" is accepted.
  ASSERT_EQ(run({"-b", "500", "600", "AA", "700", "800", "bb", "QM88C1004", "p.hex"}), 0) << err_ << out_;
  std::map<unsigned, unsigned> code;
  for (const Rec& r : parseAll(get("p.hex")))
    if (r.type == 0x20)
      for (std::size_t k = 0; k < r.data.size(); ++k) code[r.addr + static_cast<unsigned>(k)] = r.data[k];
  ASSERT_EQ(code.size(), 4096u);
  for (unsigned a = 0; a < 4096; ++a) {
    unsigned want = 0xFF;
    // Both range ends are included.
    if (a >= 0x500 && a <= 0x600) want = 0xAA;
    if (a >= 0x700 && a <= 0x800) want = 0xBB;
    // A byte from the input is kept even inside a fill range.
    if (a == 0x550) want = 0x01;
    ASSERT_EQ(code[a], want) << a;
  }
}

// ---- merge -----------------------------------------------------------------

TEST_F(Romcast, MergeKinds) {
  // The empty line in the program file is skipped.
  put("prog.hex", record(0, 0x0000, {0x11, 0x22}) + "\n\n" + kEnd);
  put("font.hex", record(0, 0x8000, {0x33}) + "\n" + kEnd);
  // With this device the merge gives a 0xC000 image: the program from 0, the font at 0x8000.
  ASSERT_EQ(run({"/a", "0", "QM88C9048", "prog.hex", "font.hex"}), 0) << err_;
  const auto img = imageOf(get("prog.obj"));
  ASSERT_EQ(img.size(), 0xC000u);
  EXPECT_EQ(img[1], 0x22u);
  EXPECT_EQ(img[0x8000], 0x33u);
  // The merge's work file prog.tmp is left in place.
  EXPECT_TRUE(exists("prog.tmp"));

  // A program byte at 0xC000 lies beyond the merged ROM.
  put("prog.hex", record(0, 0xC000, {0x11}) + "\n");
  EXPECT_EQ(run({"/a", "0", "QM88C9048", "prog.hex", "font.hex"}), 1);
  EXPECT_NE(err_.find(" ERROR :  PROGRAM ROM SIZE OVER !\n"), std::string::npos) << err_;
  EXPECT_FALSE(exists("prog.obj"));

  // The program's byte at 0x8000 lands on the font's byte there, so the two files overlap.
  put("prog.hex", record(0, 0x7FF0, {1, 2, 3}) + "\n" + record(0, 0x8000, {4}) + "\n");
  EXPECT_EQ(run({"/a", "0", "QM88C9048", "prog.hex", "font.hex"}), 1);
  EXPECT_NE(err_.find("Two files are overlaid!"), std::string::npos);
}

// ---- split -----------------------------------------------------------------

TEST_F(Romcast, SplitIntoBankParts) {
  // The segment {0x20, 0x00} sets the base to 0x20000, so the byte at 0004 goes to the third 64K
  // part at offset 4.
  put("s.hex", record(2, 0, {0x20, 0x00}) + "\n" + record(0, 0x0004, {0x42}) + "\n" + kEnd);
  // The device has a 0x30000-byte ROM, so s splits it into three 64K parts.
  ASSERT_EQ(run({"/ms", "V7C8xxE", "s.hex"}), 0) << err_;
  for (int k = 0; k < 3; ++k) {
    const std::string name = "s_" + std::to_string(k) + ".obj";
    ASSERT_TRUE(exists(name)) << name;
    const std::string t = get(name);
    EXPECT_EQ(t.substr(t.size() - kEnd.size()), kEnd);
    const auto img = imageOf(t);
    ASSERT_EQ(img.size(), 0x10000u);
    unsigned sum = 0;
    for (unsigned v : img) sum += v;
    // Each part is addressed from 0 on its own, so no part needs a segment record.
    EXPECT_EQ(t.find(":02000002"), std::string::npos);
    EXPECT_NE(out_.find(" Writing .obj file   : " + path(name) + "\n" + checksumText(sum)), std::string::npos)
        << out_;
    if (k == 2) {
      EXPECT_EQ(img[4], 0x42u);
    }
  }
  // The split work file in workDir is removed, and no whole image is left beside the parts.
  EXPECT_FALSE(exists("t_m_p_t.obj"));
  EXPECT_FALSE(exists("s.obj"));
}

// ---- errors and messages ---------------------------------------------------

TEST_F(Romcast, ErrorTable) {
  struct Case {
    std::vector<std::string> args;
    std::string hex;  // contents of p.hex ("" = no file)
    int status;
    std::string text;  // expected in stdout + stderr
    // 1 means the stale p.obj must be gone, 2 that it must be untouched.
    int obj = 0;       // p.obj afterwards: 0 any, 1 removed (no stale image), 2 kept
  };
  const std::string ok = record(0, 0, {1}) + "\n";
  const Case cases[] = {
      {{"/m", "QM88C9002", "p.hex"}, "", 1, " ERROR : ", 1},
      {{"/m", "QM88C9002", "p.obj"}, "", 1, "is both input and output", 2},
      {{"/m", "QM88C9002", "d.hex"}, "", 1, " ERROR : error in reading source\n"},
      {{"/m", "QM88C9002", "p.hex"}, ":0100000001FE\n:01000000ZZ00\n", 1, " ERROR : illegal char in source\n", 1},
      {{"/m", "QM88C9002", "p.hex"}, ":0200000001FE\n", 1, " ERROR : illegal char in source\n", 1},
      {{"/m", "QM88C9002", "p.hex"}, ":" + std::string(1500, '0') + "\n", 1, " ERROR : error in reading source\n", 1},
      {{"/m", "QM88C9002", "p.hex"}, record(4, 0, {0, 1}) + "\n", 1, " ERROR : type 04 is not supported\n", 1},
      {{"/m", "QM88C9002", "p.hex"}, record(2, 0, {0x10, 0}) + "\n", 1, " ERROR : ROMSIZE exceeds!\n", 1},
      {{"/m", "/r", "0", "QM88C9002", "p.hex"}, ok, 1, "\nExceed ROM SIZE! \n"},
      {{"/m", "QM88C1000", "p.hex"}, ok, 1, "\nExceed ROM SIZE! \n"},
      {{"/m", "/r", "8x", "QM88C9002", "p.hex"}, ok, 1, "\tFormat:  romcast /option device inputfile\n"},
      {{"/u", "2000", "/m", "p.hex"}, ok, 1, " ERROR :  Rom size is Too big!\n"},
      {{"/m"}, ok, 1, "\tFormat:"},
      {{"/m", "QZ88C9002", "p.hex"}, ok, 1, " ERROR : INVALID DEVICE NAME\n  Device Name Example\n"},
      {{"/m", "V7C8xxI", "p.hex"}, ok, 1, " ERROR : INVALID ROM SIZE\n"},
      {{"/a", "0", "prog.hex", "font.hex"}, ok, 1, "\tFormat:"},
      {{"/b", "600", "500", "AA", "QM88C9002", "p.hex"}, ok, 1, "\tFormat:"},
      {{"/b", "500", "QM88C9002", "p.hex"}, ok, 1, "data is not available!\n"},
      {{"/b", "500", "600", "QM88C9002", "p.hex"}, ok, 1, "data is not available!\n"},
      {{"/b", "500", "6g0", "AA", "QM88C9002", "p.hex"}, ok, 1, " ERROR : illegal char in source\n"},
      {{"/b", "500", "1000", "AA", "QM88C9002", "p.hex"}, ok, 1, " ERROR : Exceed address!\n"},
      {{"/f", "AG", "QM88C9002", "p.hex"}, ok, 1, " ERROR : illegal char\n"},
      {{"/f", "AA", "/s", "QM88C9002", "p.hex"}, ok, 1, " ERROR : s-option can't be used with f-option\n"},
      {{"/b", "0", "1", "AA", "/s", "QM88C9002", "p.hex"}, ok, 1, " ERROR : s-option can't be used with b-option\n"},
      {{"/z", "QM88C9002", "p.hex"}, ok, 0, "\t\t\th or ? : this help message\n"},
      {{"--help"}, ok, 0, std::string(55, '-') + "\n"},
      {{"QM88C9002", "p.hex"}, ok, 0, " Target Device Size  : 4096 (1000h) bytes\n"},
  };
  // A directory named like an input can be opened but not read, which gives the read error.
  fs::create_directory(path("d.hex"));  // opens, but cannot be read
  for (const Case& c : cases) {
    fs::remove(path("p.hex"));
    fs::remove(path("p.obj"));
    // An empty hex field means no input file is written for that case.
    if (!c.hex.empty()) put("p.hex", c.hex);
    put("p.obj", "stale image");
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_EQ(run(c.args), c.status) << joined;
    EXPECT_NE((out_ + err_).find(c.text), std::string::npos) << joined << "\n" << out_ << err_;
    // Every run, failed or not, prints the banner before anything else on the console.
    EXPECT_EQ(out_.rfind(" romcast", 0), 0u) << joined;  // banner first
    // A failed conversion must not leave an old image that passes for a new one,
    // and must never destroy its own input.
    if (c.obj == 1) {
      EXPECT_FALSE(exists("p.obj")) << joined;
    } else if (c.obj == 2) {
      EXPECT_EQ(get("p.obj"), "stale image") << joined;
    }
  }
}

TEST_F(Romcast, LogFileTakesTheMessages) {
  put("P.HEX", record(0, 0, {1}) + "\n");
  // "/o" sends the messages to the log instead of the console. The input P.HEX is found under the
  // name "p.hex".
  ASSERT_EQ(run({"/o", "run.log", "/m", "QM88C9002", "p.hex"}), 0) << err_;  // found without regard to case
  const std::string log = get("run.log");
  EXPECT_NE(log.find(" Target Device       : QM88C9002"), std::string::npos);
  EXPECT_NE(log.find("Check-sum"), std::string::npos);
  EXPECT_EQ(out_.find("Check-sum"), std::string::npos);
  EXPECT_TRUE(exists("p.obj"));
  // A log in a directory that does not exist cannot be opened, and the run fails with its path in
  // the error.
  EXPECT_EQ(run({"/o", "nodir/x.log", "/m", "QM88C9002", "p.hex"}), 1);
  EXPECT_NE(err_.find(" ERROR : " + path("nodir") + "/x.log"), std::string::npos);
}

// ---- agreement with srec_cat -----------------------------------------------

namespace {
// Runs a program with arguments, capturing stdout; -1 when it cannot run.
int capture(const std::vector<std::string>& argv, std::string& out) {
  // The child writes its standard output into the pipe. The parent closes its own write end first,
  // so read() sees end of file once the child exits.
  int fd[2];
  if (pipe(fd) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fd[1], 1);
    close(fd[0]);
    close(fd[1]);
    std::vector<char*> a;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    // execv does no PATH search, so argv[0] must be a full path. If it cannot run, the child exits
    // with 127.
    execv(a[0], a.data());
    _exit(127);
  }
  close(fd[1]);
  out.clear();
  char buf[4096];
  for (ssize_t n; (n = read(fd[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  close(fd[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  // A child ended by a signal gives -1; otherwise the result is its exit code.
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}
}  // namespace

TEST_F(Romcast, AgreesWithSrecCat) {
  // The build registers this test with the srec_cat it found, and leaves it out without one.
  const char* found = std::getenv("KOR_SREC_CAT");
  ASSERT_NE(found, nullptr) << "KOR_SREC_CAT is not set";
  const std::string srec = found;
  ASSERT_EQ(access(srec.c_str(), X_OK), 0) << srec << " cannot be run";
  std::string in;
  // Three-byte rows every 0x30 from 0x100, then a byte pair at 0x10040 behind a segment record, so
  // both banks of a 128K part and the 80K size hold data.
  for (unsigned a = 0x100; a < 0x900; a += 0x30) in += record(0, a, {a & 0xFF, (a >> 4) & 0xFF, 0x5A}) + "\n";
  in += record(2, 0, {0x10, 0x00}) + "\n" + record(0, 0x0040, {0xC3, 0x3C}) + "\n" + kEnd;
  struct Case {
    std::vector<std::string> opts;
    unsigned size;
  };
  // The same input is converted at the device's full 128K and at an 80K size set by /r.
  const Case cases[] = {{{"/m", "QM88C9003"}, 0x20000}, {{"/r", "80", "QM88C9003"}, 80 * 1024}};
  for (const Case& c : cases) {
    put("i.hex", in);
    auto args = c.opts;
    args.push_back("i.hex");
    ASSERT_EQ(run(args), 0) << err_;
    const std::string size = std::to_string(c.size);
    std::string dump;
    // The image's bytes, filled the same way.
    ASSERT_EQ(capture({srec, path("i.hex"), "-intel", "-fill", "0xFF", "0", size, "-crop", "0", size, "-o",
                       path("s.bin"), "-binary"},
                      dump),
              0);
    // The tool's .obj is converted as it stands, so any missing or extra address makes the two
    // files differ.
    ASSERT_EQ(capture({srec, path("i.obj"), "-intel", "-o", path("r.bin"), "-binary"}, dump), 0);
    EXPECT_EQ(get("s.bin"), get("r.bin")) << size;
    // Its 16-bit sum, placed big-endian at the end of the ROM.
    ASSERT_EQ(capture({srec, path("i.obj"), "-intel", "-crop", "0", size, "-checksum-positive-b-e", size, "2", "1",
                       "-crop", size, std::to_string(c.size + 2), "-offset", "-" + size, "-o", "-", "-binary"},
                      dump),
              0);
    ASSERT_EQ(dump.size(), 2u);
    // The two bytes are joined high byte first and printed as the tool formats its checksum line.
    const unsigned srecSum = (static_cast<unsigned char>(dump[0]) << 8) | static_cast<unsigned char>(dump[1]);
    char want[64];
    std::snprintf(want, sizeof want, "Check-sum : %04X\n", srecSum);
    EXPECT_NE(out_.find(want), std::string::npos) << out_;
  }
}

TEST_F(Romcast, ProgramExitStatus) {
  // romcast is built with this test program: a missing one is a failure.
  const char* bin = std::getenv("KOR_BIN_DIR");
  ASSERT_NE(bin, nullptr) << "KOR_BIN_DIR is not set";
  // The real program is expected to map run()'s return value to its exit status.
  const std::string prog = std::string(bin) + "/romcast";
  put("p.hex", record(0, 0, {1}) + "\n");
  std::string out;
  EXPECT_EQ(capture({prog, "-m", "QM88C9002", path("p.hex")}, out), 0);
  EXPECT_NE(out.find("Check-sum : "), std::string::npos);
  EXPECT_TRUE(exists("p.obj"));
  // The 'x' in the device name is an illegal character, so the process exits with 1.
  EXPECT_EQ(capture({prog, "-m", "QM88C10x2", path("p.hex")}, out), 1);
  EXPECT_EQ(capture({prog, "--help"}, out), 0);
  EXPECT_NE(out.find("Format:"), std::string::npos);
}
