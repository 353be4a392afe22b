// The linker's output files: hex records, binary image, map, list patching,
// merged list, symbol information and debug files.
#include "tools/link/tests/link_helpers.h"

using namespace linktest;

namespace {

// An object whose only section is a Direct one at `origin`, holding `code`.
std::vector<uint8_t> directObject(uint32_t origin, std::vector<std::vector<uint8_t>> stmts,
                                  std::vector<uint8_t> attrs = {}) {
  ObjSpec s;
  uint32_t n = 0;
  // Sums all statement lengths so the single Direct section's declared size equals the bytes
  // emitted.
  for (auto& c : stmts) n += uint32_t(c.size());
  s.sections = {{"ABS", kSecDirect, n}};
  s.romSize = 0x100000;  // code above 64K stays within the ROM
  s.body = [=](ObjectWriter& w) {
    // The given attributes apply only to a statement of the same length; other statements get zero
    // attributes from stmt.
    for (auto& c : stmts) stmt(w, c, {}, attrs.size() == c.size() ? attrs : std::vector<uint8_t>{});
  };
  auto b = buildObject(s);
  // ObjSpec has no origin field, so the section origin is written into the finished image at a
  // fixed offset.
  set32(&b[260 + 50], origin);
  return b;
}

}  // namespace

// Each case links Direct-section objects and compares every line of the hex output. The file is
// named after the first object, o0. Expectations include the end-of-file record.
TEST(LinkHex, RecordsAndFlushRules) {
  struct Case {
    const char* what;
    std::vector<std::string> opts;
    std::vector<std::pair<uint32_t, std::vector<std::vector<uint8_t>>>> objects;  // origin, stmts
    std::vector<uint8_t> attrs;
    std::vector<std::string> want;
  } cases[] = {
      {"maker's code and attribute records", {}, {{0x100, {{0x8D, 0x12}}}}, {0x10, 0x00},
       {":020100208D123E", ":020100221000CB", ":00000001FF"}},
      {"40 bytes: 32 then 8", {"-ci"}, {{0, {std::vector<uint8_t>(40, 0)}}}, {},
       {":20000000" + std::string(64, '0') + "E0", ":080020000000000000000000D8", ":00000001FF"}},
      {"bank records around 10000H", {"-ci"}, {{0x10000, {{0xAA}}}, {0x200, {{0xBB}}}}, {},
       {":020000021000EC", ":01000000AA55", ":020000020000FC", ":01020000BB42", ":00000001FF"}},
      {"a statement across 10000H is cut at the bank", {"-ci"}, {{0xFFFF, {{1, 2}}}}, {},
       {":01FFFF000100", ":020000021000EC", ":0100000002FD", ":00000001FF"}},
  };
  for (auto& c : cases) {
    TempDir t;
    std::vector<std::string> args = {"-q", "-O"};
    args.insert(args.end(), c.opts.begin(), c.opts.end());
    int i = 0;
    for (auto& [org, stmts] : c.objects) {
      // Objects are named o0.o, o1.o, ... in case order, and their order on the command line
      // follows.
      std::string n = "o" + std::to_string(i++) + ".o";
      writeBytes(n, directObject(org, stmts, c.attrs));
      args.push_back(n);
    }
    auto r = link(args);
    ASSERT_EQ(r.status, 0) << c.what << r.out;
    EXPECT_EQ(lines(readText("o0.hex")), c.want) << c.what;
  }
}

// Cross-checks the hex output with srec_cat: converting a.hex to binary with the same fill must
// give the linker's own a.b byte for byte.
TEST(LinkHex, IntelOutputAgreesWithSrecCatAndTheBinaryImage) {
  // The build registers this test with the srec_cat it found, and leaves it out without one.
  const char* srec = std::getenv("KOR_SREC_CAT");
  ASSERT_NE(srec, nullptr) << "KOR_SREC_CAT is not set";
  TempDir t;
  std::vector<uint8_t> a(100), b(37);
  for (size_t i = 0; i < a.size(); ++i) a[i] = uint8_t(i * 7);
  for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(0xC0 + i);
  writeBytes("a.o", directObject(0x10, {a}));
  writeBytes("b.o", directObject(0x300, {b}));
  // -C takes the gap fill value in hex, here 0x5A.
  auto r = link({"-q", "-ci", "-b", "-C", "5A", "a.o", "b.o"});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string cmd =
      "'" + std::string(srec) + "' a.hex -intel -fill 0x5A 0 0x325 -o check.bin -binary >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(readText("check.bin"), readText("a.b"));
}

TEST(LinkBinary, GapsAreFilledFromAddressZero) {
  TempDir t;
  writeBytes("a.o", directObject(0x100, {{1, 2, 3, 4}}));
  auto r = link({"-q", "-b", "a.o"});
  ASSERT_EQ(r.status, 0) << r.out;
  std::string img = readText("a.b");
  // The image runs from address 0 to the last byte: 0x100 bytes of gap plus 4 code bytes.
  ASSERT_EQ(img.size(), 0x104u);
  EXPECT_EQ(img.substr(0, 0x100), std::string(0x100, '\xFF'));
  EXPECT_EQ(img.substr(0x100), std::string("\x01\x02\x03\x04", 4));
  // Without any code there is no image and the run reports it.
  TempDir t2;
  ObjSpec e;
  // The default ObjSpec has no body, so CODE is empty and nothing can be imaged.
  writeBytes("e.o", buildObject(e));
  r = link({"-q", "-b", "e.o"});
  EXPECT_EQ(r.status, kor::link::kExitLinkErrors);
  EXPECT_NE(r.out.find("Cannot generate binary file -- Program contains no code/data"), std::string::npos);
  EXPECT_NE(r.out.find("Error Found."), std::string::npos);
  EXPECT_FALSE(fs::exists("e.b"));
  EXPECT_FALSE(fs::exists("e.hex"));
}

TEST(LinkMap, LayoutAndNoMapAfterAnError) {
  TempDir t;
  ObjSpec a;
  a.sections = {{"CODE", kSecReloc, 3}, {"DATA", kSecData, 0}};
  // Declared in the order zeta, alpha, r0, but the map lists symbols sorted by name, each with its
  // file, value and type word.
  a.publics = {pub("zeta", 0, 1), pub("alpha", 0, 2, kSymEquAbs), pub("r0", 0, 5, kSymRegister)};
  a.body = [](ObjectWriter& w) { stmt(w, {1, 2, 3}); };
  writeBytes("a.o", buildObject(a));
  auto r = link({"-q", "-m", "a.o"});
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.out.find(" Generating map file...\n     sorting symbols...\n"), std::string::npos);
  std::string want =
      " SECTION SUMMARY\n"
      " -----------------------------------------------------------------------\n"
      "   Section Name                  start end    start end    size\n"
      " -----------------------------------------------------------------------\n"
      " a.o\n"
      "     CODE                        0000  0003                0003\n"
      " -----------------------------------------------------------------------\n\n"
      " SYMBOLS\n"
      " -----------------------------------------------------------------------\n"
      " Symbol Name                       File         Value  Type\n"
      " -----------------------------------------------------------------------\n"
      " alpha                             a.o           0002  equ       \n"
      " r0                                a.o           0005  reg       \n"
      " zeta                              a.o           0001  label     \n"
      " -----------------------------------------------------------------------\n"
      "       3 symbols\n";
  EXPECT_EQ(readText("a.map"), want);

  // The same label in two objects: an error, no map and no image.
  writeBytes("b.o", buildObject(a));
  // Removes the first run's map so that its absence after the failing run proves none was written.
  fs::remove("a.map");
  r = link({"-q", "-m", "a.o", "b.o"});
  EXPECT_EQ(r.status, kor::link::kExitLinkErrors);
  EXPECT_NE(r.out.find(" ERROR :  Duplicated Label zeta\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n Linking Status: Error Found.\n"), std::string::npos);
  EXPECT_FALSE(fs::exists("a.map"));
  EXPECT_FALSE(fs::exists("a.hex"));
}

// List patching changes only the address and byte digits the records name;
// a field that does not hold hex digits of the expected width is skipped and
// reported, and the file never grows.
TEST(LinkList, PatchesInPlaceAndMerges) {
  TempDir t;
  const std::string line1 = "    1  0000  F6 00 00   \tcall far\n";
  const std::string line2 = "    2  0003  00 00      \tdw here\n";
  const std::string line3 = "    3  0005  00         \tdb >here\n";
  const std::string list = "heading\n" + line1 + line2 + line3 + "Total\n";
  writeText("a.l", list);
  // l1 is the length of "heading\n"; l2 and l3 are the offsets where the next lines start. Inside
  // a line, +7 is the address field and +13, +16 and +19 are the byte columns.
  uint32_t l1 = 8, l2 = l1 + uint32_t(line1.size()), l3 = l2 + uint32_t(line2.size());
  ObjSpec pad;
  // pad fills 0x100 bytes of CODE before a.o, so a.o's code is relocated to 0x100 and the listed
  // addresses become 0100, 0103, 0105.
  pad.sections = {{"CODE", kSecReloc, 0x100}, {"DATA", kSecData, 0}};
  pad.body = [](ObjectWriter& w) { w.reserve(0x100); };
  pad.listFile = "missing.l";  // cannot be opened: neither patched nor merged
  ObjSpec a;
  a.listFile = (t.path() / "a.l").string();
  a.sections = {{"CODE", kSecReloc, 6}, {"DATA", kSecData, 0}};
  a.externs = {ext("far", 0)};
  // far is both extern and equate 0x2000, so the call's two address bytes are patched to 20 00 and
  // listed as F6 20 00.
  a.publics = {pub("far", 0, 0x2000, kSymEquAbs)};
  a.body = [=](ObjectWriter& w) {
    w.code(std::vector<uint8_t>{0xF6, 0, 0});
    w.attributes(std::vector<uint8_t>{0, 0, 0});
    w.externReloc(kRelCall, 1, 0);
    w.listAddress(l1 + 7);
    w.listByte(1, l1 + 16);
    w.listByte(2, l1 + 19);
    w.endStatement();
    w.code(std::vector<uint8_t>{0, 3});
    w.attributes(std::vector<uint8_t>{0, 0});
    // "here" lies at section offset 3, so after relocation by 0x100 the word becomes 0x103, stored
    // and listed high byte first as 01 03.
    w.sectionReloc(kRelWordHL, 0, 0, 3);
    w.listAddress(l2 + 7);
    w.listByte(0, l2 + 13);
    w.listByte(1, l2 + 16);
    w.endStatement();
    w.code(std::vector<uint8_t>{0});
    w.attributes(std::vector<uint8_t>{0});
    w.listAddress(l3 + 7);
    w.listByte(0, l3 + 24);              // points at text: skipped
    w.listWord(0, 3, l3 + 13, 9999);     // high byte patched; low position outside the file
    w.endStatement();
  };
  // "far" is an equate so its value does not move.
  writeBytes("pad.o", buildObject(pad));
  writeBytes("a.o", buildObject(a));
  // -o sets the output base, so the merged list is prog.lst and a later capture file is prog.mg2.
  auto r = link({"-q", "-M", "-o", "prog", "pad.o", "a.o"});
  ASSERT_EQ(r.status, 0) << r.out;
  std::string got = readText("a.l");
  std::string want = "heading\n"
                     "    1  0100  F6 20 00   \tcall far\n"
                     "    2  0103  01 03      \tdw here\n"
                     "    3  0105  01         \tdb >here\n"
                     "Total\n";
  EXPECT_EQ(got, want);
  EXPECT_NE(r.out.find("List file " + (t.path() / "a.l").string() + " not patched at position " +
                       std::to_string(l3 + 24)), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("not patched at position 9999"), std::string::npos);
  // The merged list heads each file with a FILE NO banner; pad.o's missing.l gets neither entry
  // nor banner.
  EXPECT_EQ(readText("prog.lst"), " -------  FILE NO #1 : a.l -------\n" + want);
  EXPECT_NE(r.out.find("Success."), std::string::npos);

  // Linking again gives the same list; with -s the report reaches the capture file too.
  r = link({"-q", "-s", "-o", "prog", "pad.o", "a.o"});
  EXPECT_EQ(readText("a.l"), want);
  EXPECT_NE(readText("prog.mg2").find("not patched at position 9999"), std::string::npos);
  // With -s the same report goes to the error stream as well as to prog.mg2.
  EXPECT_NE(r.err.find("not patched at position 9999"), std::string::npos);
}

// pad places a.o's CODE at 0x123, so glob at offset 1 reads 0x124 and the second statement starts
// at 0x123 + 3 = 0x126.
TEST(LinkSit, LinesSymbolsAndBoundedCodeField) {
  TempDir t;
  ObjSpec pad;
  pad.sections = {{"CODE", kSecReloc, 0x123}, {"DATA", kSecData, 0}};
  pad.body = [](ObjectWriter& w) { w.reserve(0x123); };
  ObjSpec a;
  a.sections = {{"CODE", kSecReloc, 3 + 30}, {"DATA", kSecData, 0}};
  a.publics = {pub("glob", 0, 1)};
  a.body = [](ObjectWriter& w) {
    w.debugSourceFile("/src/dir/main.src");
    w.debugLine(17);
    w.debugSymbol("glob", 1, 17, kDebugPublicLabel);
    stmt(w, {0x06, 0xC1, 0x03});
    w.debugLine(18);
    w.debugMacroCall(18, "mac");
    w.debugSymbol("loc", 3, 18, kDebugLabel);
    // The RAM-flagged label at 0x40 is shown in area 2 at 0x163, that is 0x123 + 0x40, so it is
    // also offset by the section base.
    w.debugSymbol("ram", 0x40, 18, kDebugLabel + kDebugRam);
    w.debugSymbol("k", 0x99, 3, kDebugConstant);
    w.debugSymbol("bt", 0x30020, 3, kDebugBit);
    stmt(w, std::vector<uint8_t>(30, 0xAB));
  };
  writeBytes("pad.o", buildObject(pad));
  writeBytes("a.o", buildObject(a));
  auto r = link({"-q", "-S", "pad.o", "a.o"});
  ASSERT_EQ(r.status, 0) << r.out;
  // The code field of a LINE entry is 37 characters wide: 3 bytes (6 digits) pad with 31 blanks,
  // and 30 bytes are cut to 18 (36 digits) plus one blank.
  std::string want = "260691KLO\nFORMULA 1, (PROGRAM)(ADDRESS)\nFORMULA 2, (DATA)(ADDRESS)\n"
                     "MODULE main, /src/dir/main.src\n"
                     "LINE 1:0x123, 17, 06C103" + std::string(31, ' ') + "\n"
                     "GLOBAL glob, 1:17:0x124\n"
                     "LINE 1:0x126, 18, " + [] { std::string s; for (int i = 0; i < 18; ++i) s += "AB"; return s; }() + " \n"
                     "MACRO mac 1:0x126, 18\n"
                     "LABEL loc, 1:18:0x126\n"
                     "LABEL ram, 2:18:0x163\n"
                     "CONSTANT k, 0x99\n"
                     "BIT bt, 0x30020\n";
  EXPECT_EQ(readText("pad.sit"), want);
}

TEST(LinkDbg, HeaderSectionAndLineEntries) {
  TempDir t;
  ObjSpec a;
  a.sections = {{"CODE", kSecReloc, 2}, {"DATA", kSecData, 0}};
  a.body = [](ObjectWriter& w) {
    w.compilerFile("main.c");
    w.compilerValue(kCompilerLine, 12);
    stmt(w, {1});
    w.compilerValue(kCompilerLine, 13);
    stmt(w, {2});
  };
  writeBytes("a.o", buildObject(a));
  auto r = link({"-q", "-g", "a.o"});
  ASSERT_EQ(r.status, 0) << r.out;
  std::string d = readText("a.dbg");
  // 60 bytes of headers, 12 bytes for two 6-byte line entries (address, line), and 36 bytes for
  // two 18-byte symbol entries.
  ASSERT_GE(d.size(), 60u + 12u + 36u);
  // Little-endian readers over the file's bytes; u32 combines two u16 halves.
  auto u8 = [&](size_t i) { return uint8_t(d[i]); };
  auto u16 = [&](size_t i) { return unsigned(u8(i) | u8(i + 1) << 8); };
  auto u32 = [&](size_t i) { return u16(i) | u16(i + 2) << 16; };
  EXPECT_EQ(u16(0), 0x0801u);
  EXPECT_EQ(u16(2), 1u);
  // 72 is 60 + 2 × 6, the end of the line entries.
  EXPECT_EQ(u32(8), 72u);   // symbols follow the two line entries
  EXPECT_EQ(u32(12), 2u);   // .file and its auxiliary entry
  EXPECT_EQ(d.substr(20, 5), ".text");
  EXPECT_EQ(u32(20 + 28), 60u);
  EXPECT_EQ(u16(20 + 34), 2u);
  EXPECT_EQ(u32(60), 0u);
  EXPECT_EQ(u16(64), 12u);
  EXPECT_EQ(u32(66), 1u);
  EXPECT_EQ(u16(70), 13u);
  EXPECT_EQ(d.substr(72, 5), ".file");
  EXPECT_EQ(u8(72 + 16), 103);
  // The auxiliary entry at 72 + 18 = 90 holds the source file name given by compilerFile.
  EXPECT_EQ(d.substr(90, 6), "main.c");
}
