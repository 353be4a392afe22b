// Section placement, relocation and symbol resolution.
#include "tools/link/tests/link_helpers.h"

using namespace linktest;

namespace {

// Reads a whole output file through the text reader and returns its bytes, so a binary image can
// be indexed by address.
std::vector<uint8_t> image(const std::string& path) {
  std::string s = readText(path);
  return std::vector<uint8_t>(s.begin(), s.end());
}

}  // namespace

// Each case applies one relocation kind to a copy of its bytes at offset off, with the given base,
// low byte and carry flag. "low byte wraps" adds 20H to F0H, giving 110H, and keeps 10H. "word
// high first carries" reads 00F0H high byte first, adds 0110H and writes 02 00. "word low first"
// reads F0 00 as 00F0H and writes 00 02. "long" adds 10001H to 0000FFFFH, giving 00020000H.
TEST(LinkRelocation, KindsChangeTheirFieldWithCarry) {
  struct Case {
    const char* what;
    uint32_t kind;
    std::vector<uint8_t> before;
    unsigned off;
    uint32_t base;
    uint8_t low;
    bool carry;
    std::vector<uint8_t> after;
  } cases[] = {
      {"low byte wraps", 1, {0x00, 0xF0}, 1, 0x0120, 0, true, {0x00, 0x10}},
      {"high byte with carry", 2, {0x00}, 0, 0x0010, 0xF0, true, {0x01}},
      {"high byte, no carry", 2, {0x00}, 0, 0x0010, 0x10, true, {0x00}},
      {"extern high byte ignores carry", 2, {0x00}, 0, 0x12F0, 0xF0, false, {0x12}},
      {"word high first carries", 3, {0xF6, 0x00, 0xF0}, 1, 0x0110, 0, true, {0xF6, 0x02, 0x00}},
      {"call word", 18, {0xF6, 0x00, 0x00}, 1, 0x1234, 0, false, {0xF6, 0x12, 0x34}},
      {"word low first", 4, {0xF0, 0x00}, 0, 0x0110, 0, true, {0x00, 0x02}},
      {"word wraps in 16 bits", 3, {0xFF, 0xFF}, 0, 2, 0, true, {0x00, 0x01}},
      {"long", 5, {0x00, 0x00, 0xFF, 0xFF}, 0, 0x10001, 0, true, {0x00, 0x02, 0x00, 0x00}},
      {"unknown kind untouched", 99, {0x12}, 0, 0x55, 0, true, {0x12}},
      {"KOR4 kind untouched here", 7, {0x07, 0xFF}, 0, 1, 0, true, {0x07, 0xFF}},
  };
  // Each case works on its own copy, so one case's result never feeds the next, and the case text
  // labels any failure.
  for (auto& c : cases) {
    auto b = c.before;
    EXPECT_TRUE(kor::link::applyRelocation(b, c.kind, c.off, c.base, c.low, c.carry)) << c.what;
    EXPECT_EQ(b, c.after) << c.what;
  }
  // A word relocation at offset 0 of a one-byte buffer has no room for its second byte, so it must
  // report failure.
  std::vector<uint8_t> one = {0};
  EXPECT_FALSE(kor::link::applyRelocation(one, 3, 0, 1, 0, true));
}

// Two objects with 20H bytes of CODE: the second is placed at 20H, and a call
// from the first to a label at offset 5 of the second gets 25H.
TEST(LinkPlacement, MembersOfOneNameFollowEachOther) {
  TempDir t;
  ObjSpec a;
  a.sections = {{"CODE", kSecAsk, 0x20}, {"DATA", kSecData, 0}};
  a.externs = {ext("lab", 0)};
  // The three-byte call in a holds a zero word at offset 1, which the extern relocation fills with
  // lab's final address: 20H for b's base plus 5.
  a.body = [](ObjectWriter& w) {
    stmt(w, {0xF6, 0x00, 0x00}, [](ObjectWriter& w) { w.externReloc(kRelCall, 1, 0); });
    stmt(w, std::vector<uint8_t>(0x1D, 0x11));
  };
  ObjSpec b;
  b.sections = {{"CODE", kSecAsk, 0x20}, {"DATA", kSecData, 0}};
  b.publics = {pub("lab", 0, 5)};
  // b's 20H bytes follow a's, so both its own jump target and its public move by 20H.
  b.body = [](ObjectWriter& w) {
    // A jump to its own offset 5: a section relocation by the member's base.
    stmt(w, {0xE0, 0x00, 0x05}, [](ObjectWriter& w) { w.sectionReloc(kRelWordHL, 1, 0, 0x05); });
    stmt(w, std::vector<uint8_t>(0x1D, 0x22));
  };
  writeBytes("a.o", buildObject(a));
  writeBytes("b.o", buildObject(b));
  // -q leaves the offset questions unasked, -b writes the binary image a.b and -m writes the map
  // a.map; both files are named after the first object.
  auto r = link({"-q", "-b", "-m", "a", "b"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Linking Status: Success."), std::string::npos) << r.out;
  auto img = image("a.b");
  ASSERT_EQ(img.size(), 0x40u);
  // Bytes 1..2 of a's call and bytes 21H..22H of b's jump both hold 0025H, high byte first.
  EXPECT_EQ(img[1], 0x00);
  EXPECT_EQ(img[2], 0x25);
  EXPECT_EQ(img[0x21], 0x00);
  EXPECT_EQ(img[0x22], 0x25);
  std::string map = readText("a.map");
  EXPECT_NE(map.find(" lab                               b.o           0025  label     \n"),
            std::string::npos) << map;
}

// FIX is a direct section placed at its own origin, and NEXT, a relocatable section, is stacked
// right behind it.
TEST(LinkPlacement, DirectSectionThenStackedOne) {
  TempDir t;
  ObjSpec a;
  a.sections = {{"CODE", kSecAsk, 0}, {"DATA", kSecData, 0}, {"FIX", kSecDirect, 4},
                {"NEXT", kSecReloc, 2}};
  a.body = [](ObjectWriter& w) {
    w.section(2);
    stmt(w, {1, 2, 3, 4});
    w.section(3);
    stmt(w, {5, 6});
  };
  // A Direct section carries its origin in the offset field.
  auto bytes = buildObject(a);
  // Puts 1000H where, per the comment above, a Direct section keeps its origin. FIX then spans
  // 1000H..1004H for its four bytes, and NEXT's two bytes follow at 1004H..1006H.
  set32(&bytes[260 + 2 * 70 + 50], 0x1000);
  writeBytes("a.o", bytes);
  auto r = link({"-q", "-m", "a.o"});
  ASSERT_EQ(r.status, 0) << r.out;
  std::string map = readText("a.map");
  EXPECT_NE(map.find("     FIX                         1000  1004                "), std::string::npos) << map;
  EXPECT_NE(map.find("     NEXT                        1004  1006  "), std::string::npos) << map;
}

// The answers to the offset questions, one line each; end of input counts
// as an empty line.
TEST(LinkPlacement, OffsetQuestionsWithoutQuiet) {
  struct Case {
    const char* answer;
    uint32_t first;  // where the byte of section ASK lands in the binary image
  } cases[] = {
      {"\n", 0x0000}, {"", 0x0000}, {"200\n", 0x0200}, {"@\n", 0x0000}, {"@300\n", 0x0000},
      {"xyz\n400\n", 0x0400},
  };
  // Each answer gets a fresh directory and a link run without -q, so the linker asks the question
  // and reads the answer from standard input.
  for (auto& c : cases) {
    TempDir t;
    ObjSpec a;
    a.sections = {{"ASK", kSecAsk, 1}, {"DATA", kSecData, 0}};
    a.publics = {pub("p", 0, 0)};
    a.body = [](ObjectWriter& w) { stmt(w, {0xAB}); };
    writeBytes("a.o", buildObject(a));
    auto r = link({"-b", "-m", "a.o"}, c.answer);
    ASSERT_EQ(r.status, 0) << c.answer << r.out;
    EXPECT_NE(r.out.find(" Offset of section ASK : "), std::string::npos) << r.out;
    auto img = image("a.b");
    // The image is padded up to the section's address, so the single byte ABH sits at the last
    // index: for the answer 200 the image is 201H bytes long.
    ASSERT_EQ(img.size(), c.first + 1u) << c.answer;
    EXPECT_EQ(img[c.first], 0xAB);
    std::string map = readText("a.map");
    // "@300" places the section at 0 in the image but relocates its symbols by 300H, which the map
    // shows in its indirect columns and as p's address. "xyz" is not taken as an offset; the next
    // line, 400, is.
    if (std::string(c.answer) == "@300\n") {
      // Indirect at 300: the symbol is relocated by the indirect address.
      EXPECT_NE(map.find("0000  0001   0300  0301   0001"), std::string::npos) << map;
      EXPECT_NE(map.find("a.o           0300"), std::string::npos) << map;
    }
  }
}

// Links the same two objects with and without -O. Only without it does the link fail with the
// overlap message and write no a.hex, the output when -b is not given.
TEST(LinkPlacement, OverlapIsReportedUnlessAllowed) {
  for (bool allow : {false, true}) {
    TempDir t;
    ObjSpec a;
    a.sections = {{"CODE", kSecReloc, 0x102}, {"DATA", kSecData, 0}};
    a.body = [](ObjectWriter& w) {
      w.origin(0x100);
      stmt(w, {1, 2});
    };
    ObjSpec b;
    // b's direct section holds 104H bytes from address 0, the range [0x0, 0x104] reported, and a's
    // code at origin 100H falls inside it.
    b.sections = {{"ABS", kSecDirect, 0x104}, {"DATA", kSecData, 0}};
    b.body = [](ObjectWriter& w) {
      stmt(w, std::vector<uint8_t>(0x82, 0));
      stmt(w, std::vector<uint8_t>(0x82, 0));
    };
    writeBytes("a.o", buildObject(a));
    writeBytes("b.o", buildObject(b));
    std::vector<std::string> args = {"-q", "a.o", "b.o"};
    if (allow) args.insert(args.begin(), "-O");
    auto r = link(args);
    EXPECT_EQ(r.status, allow ? 0 : kor::link::kExitLinkErrors);
    bool reported = r.out.find(" ERROR : Section overlaid [0x0, 0x104].") != std::string::npos;
    EXPECT_EQ(reported, !allow) << r.out;
    EXPECT_NE(r.out.find(allow ? "Success." : "Error Found."), std::string::npos);
    EXPECT_EQ(fs::exists("a.hex"), allow);
  }
}

// A `<` byte of a label at offset F0H in a section based at 10H gives 01.
TEST(LinkPlacement, HighByteCarriesFromTheLowByte) {
  // pad fills CODE from 0 to 0FH, so a's CODE member is based at 10H. Its high-byte relocation of
  // offset F0H computes 10H + F0H = 100H and stores 01 at image byte 11H.
  TempDir t;
  ObjSpec pad;
  pad.sections = {{"CODE", kSecReloc, 0x10}, {"DATA", kSecData, 0}};
  pad.body = [](ObjectWriter& w) { stmt(w, std::vector<uint8_t>(0x10, 0)); };
  ObjSpec a;
  a.sections = {{"CODE", kSecReloc, 2}, {"DATA", kSecData, 0}};
  a.body = [](ObjectWriter& w) {
    stmt(w, {0x60, 0x00}, [](ObjectWriter& w) { w.sectionReloc(kRelHigh, 1, 0, 0xF0); });
  };
  writeBytes("pad.o", buildObject(pad));
  writeBytes("a.o", buildObject(a));
  auto r = link({"-q", "-b", "pad.o", "a.o"});
  ASSERT_EQ(r.status, 0) << r.out;
  auto img = image("pad.b");
  ASSERT_EQ(img.size(), 0x12u);
  EXPECT_EQ(img[0x11], 0x01);
}

// align(8) moves the location from 1 to 8, reserve(7) skips 9..0FH, and the last statement lands
// at 10H..11H. The image is 12H bytes long, and the skipped byte 9 reads FFH.
TEST(LinkPlacement, AlignAndReserveMoveTheLocation) {
  TempDir t;
  ObjSpec a;
  a.sections = {{"CODE", kSecReloc, 0x12}, {"DATA", kSecData, 0}};
  a.body = [](ObjectWriter& w) {
    stmt(w, {1});
    w.align(8);
    stmt(w, {2});
    w.reserve(7);
    stmt(w, {3, 3});
  };
  writeBytes("a.o", buildObject(a));
  auto r = link({"-q", "-b", "a.o"});
  ASSERT_EQ(r.status, 0) << r.out;
  auto img = image("a.b");
  ASSERT_EQ(img.size(), 0x12u);
  EXPECT_EQ(img[0], 1);
  EXPECT_EQ(img[8], 2);
  EXPECT_EQ(img[9], 0xFF);
  EXPECT_EQ(img[0x10], 3);
}
