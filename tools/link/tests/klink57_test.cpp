// The KOR4 linker: its texts, the instruction-field relocations, page
// records, the hex file without bank records, and libraries indexed by the
// function each module provides.
#include "tools/link/tests/link_helpers.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <tuple>

using namespace linktest;
using kor::link::FieldStatus;

namespace {

// A relocation kind the object format does not define.
constexpr uint32_t kNoSuchKind = 6;

bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// Code records of a hex text: address -> data digits (types 20 and 00).
std::map<unsigned, std::string> codeRecords(const std::string& hexText) {
  // Keys are the 16-bit record addresses, so a later record at the same address replaces an
  // earlier one. Records of other types, such as the end record, are skipped.
  std::map<unsigned, std::string> m;
  for (const std::string& l : lines(hexText)) {
    // Eleven characters is the shortest record: the colon, count, address, type and checksum, as
    // in ":00000001FF".
    if (l.size() < 11 || l[0] != ':') continue;
    int type = std::stoi(l.substr(7, 2), nullptr, 16);
    if (type != 0x20 && type != 0x00) continue;
    unsigned count = unsigned(std::stoul(l.substr(1, 2), nullptr, 16));
    // The data starts after the type field and spans two digits per counted byte, so the checksum
    // is left out.
    m[unsigned(std::stoul(l.substr(3, 4), nullptr, 16))] = l.substr(9, 2 * count);
  }
  return m;
}

// Code of each statement of a symbol information text: address -> code digits (from
// the LINE lines, which also a link with errors writes).
std::map<unsigned, std::string> sitCode(const std::string& sitText) {
  std::map<unsigned, std::string> m;
  for (const std::string& l : lines(sitText)) {
    // This is a prefix test, because rfind from position 0 matches only at the start.
    if (l.rfind("LINE 1:0x", 0) != 0) continue;
    size_t comma = l.find(", ");
    // The second ", " separates the line number from the code field.
    size_t digits = l.find(", ", comma + 2);
    if (comma == std::string::npos || digits == std::string::npos) continue;
    std::string code = l.substr(digits + 2);
    // Strips the padding of the code field. A field that was never filled becomes an empty string.
    code.erase(code.find_last_not_of(' ') + 1);
    m[unsigned(std::stoul(l.substr(9, comma - 9), nullptr, 16))] = code;
  }
  return m;
}

// The code of the statements from `from` up to `to`, joined.
std::string joined(const std::map<unsigned, std::string>& code, unsigned from, unsigned to) {
  std::string s;
  // The range is half-open: statements from `from` up to, but not including, `to`, in address
  // order.
  for (auto it = code.lower_bound(from); it != code.end() && it->first < to; ++it) s += it->second;
  return s;
}

// An object with one Direct section at `origin` whose body the test writes.
std::vector<uint8_t> directObject(uint32_t origin, uint32_t length, std::function<void(ObjectWriter&)> body,
                                  std::vector<Symbol> publics = {}, std::vector<Symbol> externs = {}) {
  ObjSpec s;
  s.sections = {{"CODE", kSecDirect, length}};
  s.romSize = 0x100000;  // code above 64K stays within the ROM
  s.body = std::move(body);
  s.publics = std::move(publics);
  s.externs = std::move(externs);
  auto b = buildObject(s);
  // Writes `origin` into the built bytes at the fixed offset this helper uses for the Direct
  // section's origin.
  set32(&b[260 + 50], origin);
  return b;
}

// An object with a relocatable CODE section of `length` bytes.
std::vector<uint8_t> relocObject(uint32_t length, std::function<void(ObjectWriter&)> body,
                                 std::vector<Symbol> publics = {}, std::vector<Symbol> externs = {}) {
  ObjSpec s;
  // The DATA section is empty, so CODE is the only section with a body.
  s.sections = {{"CODE", kSecReloc, length}, {"DATA", kSecData, 0}};
  s.body = std::move(body);
  s.publics = std::move(publics);
  s.externs = std::move(externs);
  return buildObject(s);
}

}  // namespace

// A table of cases for applyKor4Relocation. Each case relocates a copy of its bytes and compares
// the status, the bytes and the message. In the first case, AB10H keeps its top five bits (A800H),
// and its 11-bit field 310H plus the base 100H gives 410H, so the word becomes AC10H. An overflow
// still writes the wrapped field, and the message names L + B as the address, for example 20H +
// 100H = 120H.
TEST(Klink57Fields, EachKindChangesItsFieldAndChecksItsRange) {
  struct Case {
    const char* what;
    uint32_t kind;
    std::vector<uint8_t> bytes;
    uint32_t base, L, B;
    std::vector<uint8_t> want;
    FieldStatus status;
    std::string message;
  } cases[] = {
      // 11 bits: five opcode bits kept
      {"calls field plus base", kRelK4Bits11, {0xAB, 0x10}, 0x100, 0, 0, {0xAC, 0x10}, FieldStatus::Ok, ""},
      {"calls 7FFH + 1 overflows and wraps", kRelK4Bits11, {0x07, 0xFF}, 1, 0x20, 0x100, {0x00, 0x00},
       FieldStatus::OutOfRange, "Relocation Address[0x800] Exceed 11 Bit Range at Address[0x120]\n"},
      // 14 bits: two opcode bits kept
      {"14-bit field", kRelK4Bits14, {0xC1, 0x00}, 0x2FFF, 0, 0, {0xF0, 0xFF}, FieldStatus::Ok, ""},
      {"14-bit overflow", kRelK4Bits14, {0x3F, 0xFF}, 1, 4, 0, {0x00, 0x00}, FieldStatus::OutOfRange,
       "Relocation Address[0x4000] Exceed 14 Bit Range at Address[0x4]\n"},
      // 15 bits: the whole word takes the addition
      {"15-bit field adds with carry", kRelK4Bits15, {0x80, 0xF0}, 0x1234, 0, 0, {0x93, 0x24}, FieldStatus::Ok, ""},
      {"15-bit overflow", kRelK4Bits15, {0x7F, 0xFF}, 1, 0, 0x10, {0x80, 0x00}, FieldStatus::OutOfRange,
       "Relocation Address[0x8000] Exceed 15 Bit Range at Address[0x10]\n"},
      // table address byte: 23H stands for 26H
      {"table byte relocated by 0", kRelK4Table, {0x23}, 0, 0, 0, {0x23}, FieldStatus::Ok, ""},
      {"table byte relocated by 10H", kRelK4Table, {0x23}, 0x10, 0, 0, {0x33}, FieldStatus::Ok, ""},
      {"table byte above 7FH", kRelK4Table, {0x23}, 0x60, 0x40, 0, {0x83}, FieldStatus::OutOfRange,
       "Relocation Address[0x86] Exceed Range [0x20,0x7F] at Address[0x40]\n"},
      {"table byte below 20H", kRelK4Table, {0x02}, 0, 0, 0, {0x02}, FieldStatus::OutOfRange,
       "Relocation Address[0x4] Exceed Range [0x20,0x7F] at Address[0x0]\n"},
      // page-relative jump
      {"jps on page 0", kRelK4Page12, {0x90, 0x20}, 0, 0x10, 0, {0x90, 0x20}, FieldStatus::Ok, ""},
      {"jps at 0FFEH to 0FFFH belongs below", kRelK4Page12, {0x9F, 0xFF}, 0, 0xFFE, 0, {0x9F, 0xFF},
       FieldStatus::Ok, ""},
      {"jps on page 1 keeps the page offset", kRelK4Page12, {0x92, 0x34}, 0, 0x1010, 0, {0x92, 0x34},
       FieldStatus::Ok, ""},
      {"jps in a section moved to page 1", kRelK4Page12, {0x90, 0x20}, 0x1000, 0x10, 0x1000, {0x90, 0x20},
       FieldStatus::Ok, ""},
      {"jps whose section straddles a page", kRelK4Page12, {0x90, 0x10}, 0xF80, 0x100, 0xF80, {0x9F, 0x90},
       FieldStatus::OutOfRange, "JPS Address[0xf90] Out of Page Range at Address[0x1080]\n"},
      // the kinds of the 8-bit cores still apply
      {"word high first", kRelWordHL, {0x12, 0x34}, 0x1F0, 0, 0, {0x14, 0x24}, FieldStatus::Ok, ""},
      {"unknown kind left alone", kNoSuchKind, {0x12, 0x34}, 0x100, 0, 0, {0x12, 0x34}, FieldStatus::Unknown,
       "Unknown relocation type."},
  };
  // base is the value added, L the location and B the member offset. In the straddling jps case,
  // the target F80H + 10H = F90H lies on page 0 while the instruction at 100H + F80H = 1080H is on
  // page 1, so the field is written but reported.
  for (auto& c : cases) {
    std::vector<uint8_t> b = c.bytes;
    kor::link::Kor4Reloc r;
    r.kind = c.kind;
    r.base = c.base;
    r.location = c.L;
    r.memberOffset = c.B;
    std::string msg;
    EXPECT_EQ(kor::link::applyKor4Relocation(b, r, msg), c.status) << c.what;
    // For the table byte above 7FH, the written byte is the plain sum 23H + 60H = 83H, while the
    // message gives the address that byte stands for.
    EXPECT_EQ(b, c.want) << c.what;
    EXPECT_EQ(msg, c.message) << c.what;
  }
  // A 56-core object's table byte is the address itself.
  EXPECT_FALSE(kor::link::writtenFor56Core("KOR4 Assembler for 57 Core Ver. 2.14T(Win32)"));
  // Whether a table byte is plain is judged from the assembler name text, and only the 56-core
  // string gives true.
  ASSERT_TRUE(kor::link::writtenFor56Core("KOR4 Assembler for 56 Core Ver 2.14T(Win32)"));
  // With plainTableByte set, the byte is the address itself and the sum is checked against 7FH:
  // 7EH + 1 passes, while 7FH + 1 = 80H fails.
  for (auto [byte, base, want, status] :
       {std::tuple{0x2B, 0x00, 0x2B, FieldStatus::Ok}, std::tuple{0x00, 0x2B, 0x2B, FieldStatus::Ok},
        std::tuple{0x7E, 0x01, 0x7F, FieldStatus::Ok}, std::tuple{0x7F, 0x01, 0x80, FieldStatus::OutOfRange}}) {
    std::vector<uint8_t> b = {uint8_t(byte)};
    kor::link::Kor4Reloc r;
    r.kind = kRelK4Table;
    r.base = uint32_t(base);
    r.plainTableByte = true;
    std::string msg;
    EXPECT_EQ(kor::link::applyKor4Relocation(b, r, msg), status) << byte << "+" << base;
    EXPECT_EQ(b[0], uint8_t(want)) << byte << "+" << base;
  }

  // The call word relocation sits at byte 1 of a three-byte instruction.
  std::vector<uint8_t> call = {0xDB, 0x12, 0x34};
  kor::link::Kor4Reloc r;
  r.kind = kRelCall;
  // Offset 1 puts the 16-bit word at bytes 1 and 2, so 1234H + 100H gives 1334H.
  r.offset = 1;
  r.base = 0x100;
  std::string msg;
  EXPECT_EQ(kor::link::applyKor4Relocation(call, r, msg), FieldStatus::Ok);
  EXPECT_EQ(call, (std::vector<uint8_t>{0xDB, 0x13, 0x34}));
  // At offset 2 the word would run past the three-byte instruction, which gives OutsideCode.
  r.offset = 2;
  EXPECT_EQ(kor::link::applyKor4Relocation(call, r, msg), FieldStatus::OutsideCode);
}

// Checks the usage text and version answers. An empty command line prints the banner and usage and
// returns -1, and the unknown code format "-cx" returns 1 with the format line of the usage.
TEST(Klink57CommandLine, TextsOfTheKor4Linker) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string expect;
  } cases[] = {
      {{}, -1, "KOR4 Linker Ver. 2.14T(Win32)\n"},
      {{}, -1, " KLINK57  -[bBcCfgLMmoqSV]  file[s]\n KLINK56  -[bBcCfgLMmoqSV]  file[s]\n -b      : Generate"},
      {{"-V"}, 0, " Version 2.14T(Win32)\n"},
      {{"--help"}, 0, " KLINK57  -[bBcCfgLMmoqSV]  file[s]\n"},
      {{"-cx", "a.o"}, 1, " -cx     : Code File Format\n"},
  };
  for (auto& c : cases) {
    TempDir t;
    auto r = link57(c.args);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_TRUE(has(r.out, c.expect)) << c.expect << "\n---\n" << r.out;
    // No answer may contain the 8-bit linker's name or version.
    EXPECT_FALSE(has(r.out, "KLINK88") || has(r.out, "2.07T")) << r.out;
  }
}

TEST(Klink57Hex, NoBankRecordsEvenAbove64K) {
  struct Case {
    const char* what;
    std::vector<std::string> opts;
    uint32_t origin;
    std::vector<uint8_t> code;
    std::vector<std::string> want;
  } cases[] = {
      {"maker's format", {}, 0x100, {0x8D, 0x12},
       {":020100208D123E", ":020100220000DB", ":00000001FF"}},
      {"Intel format across 10000H", {"-ci"}, 0xFFFF, {1, 2}, {":01FFFF000100", ":0100000002FD", ":00000001FF"}},
  };
  for (auto& c : cases) {
    TempDir t;
    auto code = c.code;
    // The code at the origin is one statement, and the expected lines are the whole hex file.
    writeBytes("a.o", directObject(c.origin, uint32_t(code.size()), [&](ObjectWriter& w) { stmt(w, code); }));
    std::vector<std::string> args = {"-q"};
    args.insert(args.end(), c.opts.begin(), c.opts.end());
    args.push_back("a.o");
    auto r = link57(args);
    ASSERT_EQ(r.status, 0) << c.what << r.out;
    // In Intel format, the byte after FFFFH is written at address 0000H with no extended address
    // record in between.
    EXPECT_EQ(lines(readText("a.hex")), c.want) << c.what;
  }
}

TEST(Klink57Hex, A4KProgramHasOnlyDataAndEndRecords) {
  TempDir t;
  // Thirty-two statements of 80H bytes, with statement i filled with byte i, make a 1000H-byte
  // image.
  writeBytes("a.o", directObject(0, 0x1000, [](ObjectWriter& w) {
    for (int i = 0; i < 0x1000 / 0x80; ++i) stmt(w, std::vector<uint8_t>(0x80, uint8_t(i)));
  }));
  auto r = link57({"-q", "a.o"});
  ASSERT_EQ(r.status, 0) << r.out;
  auto ls = lines(readText("a.hex"));
  // Each 32 bytes of code get two records of 20H bytes, of types 20 and 22, plus one end record: 2
  // × 80H + 1 = 257 lines.
  ASSERT_EQ(ls.size(), 2u * 0x1000 / 32 + 1);
  for (size_t i = 0; i + 1 < ls.size(); ++i) {
    std::string type = ls[i].substr(7, 2);
    EXPECT_TRUE(type == "20" || type == "22") << ls[i];
    EXPECT_EQ(ls[i].substr(1, 2), "20") << ls[i];
  }
  EXPECT_EQ(ls.back(), ":00000001FF");
  auto code = codeRecords(readText("a.hex"));
  std::string last;
  for (int k = 0; k < 32; ++k) last += "1F";
  // FE0H lies in the last statement, number 1FH, because FE0H / 80H rounds down to 1FH.
  EXPECT_EQ(code[0xFE0], last);
}

TEST(Klink57Link, RelocationErrorsAreReportedAndTheFieldStillWritten) {
  struct Case {
    const char* what;
    uint32_t origin;
    uint32_t kind;
    std::vector<uint8_t> code;
    std::vector<std::string> errors;  // empty: links cleanly
    std::string bytes;                // the statement's code at origin + 100H
  } cases[] = {
      {"jps leaving its page", 0xF80, kRelK4Page12, {0x90, 0x10},
       {" ERROR : JPS Address[0xf90] Out of Page Range at Address[0x1080]\n"}, "9F90"},
      {"jps in its page", 0x000, kRelK4Page12, {0x90, 0x10}, {}, "9010"},
      {"calls beyond 11 bits", 0x7F0, kRelK4Bits11, {0xC0, 0x20},
       {" ERROR : Relocation Address[0x810] Exceed 11 Bit Range at Address[0x8f0]\n"}, "C010"},
      {"unknown relocation kind", 0x000, kNoSuchKind, {0x12, 0x34}, {" ERROR : Unknown relocation type.\n"}, "1234"},
  };
  // In the calls case, 20H + 7F0H = 810H exceeds 7FFH. The wrapped field 010H is written, giving
  // C010, and it is reported at 7F0H + 100H = 8F0H.
  for (auto& c : cases) {
    TempDir t;
    auto code = c.code;
    uint32_t kind = c.kind;
    // The 100H reserved bytes put the statement at origin + 100H, and its line record makes the
    // symbol information file list its code.
    writeBytes("a.o", directObject(c.origin, 0x102, [&](ObjectWriter& w) {
      w.reserve(0x100);
      w.debugLine(1);
      stmt(w, code, [&](ObjectWriter& x) { x.sectionReloc(kind, 0, 0, 0); });
    }));
    auto r = link57({"-q", "-S", "a.o"});
    EXPECT_EQ(r.status, c.errors.empty() ? 0 : kor::link::kExitLinkErrors) << c.what << r.out;
    for (auto& e : c.errors) EXPECT_TRUE(has(r.out, e)) << c.what << "\n" << e << "---\n" << r.out;
    EXPECT_TRUE(has(r.out, c.errors.empty() ? "Linking Status: Success." : "Linking Status: Error Found."))
        << c.what << r.out;
    // The field is written also when its value is out of range; only a clean link leaves an image.
    EXPECT_EQ(sitCode(readText("a.sit"))[c.origin + 0x100], c.bytes) << c.what;
    // A link with errors still writes the symbol information file but writes no hex file.
    EXPECT_EQ(fs::exists("a.hex"), c.errors.empty()) << c.what;
  }
}

TEST(Klink57Link, ExternalsRelocateInstructionFields) {
  TempDir t;
  // calls (11 bits) and jp (14 bits at byte 1) to a routine of another object.
  writeBytes("a.o", relocObject(5, [](ObjectWriter& w) {
    // a.o's five bytes hold a two-byte calls and a three-byte jp, and both are relocated by
    // external 0, sub.
    stmt(w, {0xC0, 0x00}, [](ObjectWriter& x) { x.externReloc(kRelK4Bits11, 0, 0); });
    stmt(w, {0xDB, 0x00, 0x02}, [](ObjectWriter& x) { x.externReloc(kRelK4Bits14, 1, 0); });
  }, {}, {ext("sub", 0)}));
  writeBytes("b.o", relocObject(0x300, [](ObjectWriter& w) {
    w.reserve(0x2F0);
    stmt(w, std::vector<uint8_t>(0x10, 0));
  }, {pub("sub", 0, 0x2F0)}));
  // b.o follows a.o at 5, so calls becomes C000H + 2F5H = C2F5H, and the jp word becomes 0002H +
  // 2F5H = 02F7H, keeping its addend.
  auto r = link57({"-q", "a.o", "b.o"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(has(r.out, "Linking Status: Success.")) << r.out;
  // sub = 5 + 2F0H = 2F5H
  EXPECT_EQ(codeRecords(readText("a.hex"))[0], "C2F5DB02F7");
}

TEST(Klink57Link, KlinkEightyEightIgnoresWhatKlink57Checks) {
  // The same object through both linkers: only the 4-bit one reports.
  TempDir t;
  // The page is saved at F0H, and the 12H bytes that follow move the check to 102H, on the next
  // 100H page. The statement after the check carries an undefined relocation kind.
  writeBytes("a.o", directObject(0, 0x110, [](ObjectWriter& w) {
    w.reserve(0xF0);
    w.pageSave();
    stmt(w, std::vector<uint8_t>(0x12, 0));
    w.pageCheck();
    stmt(w, {0x12, 0x34}, [](ObjectWriter& x) { x.sectionReloc(kNoSuchKind, 0, 0, 0); });
  }));
  // The 8-bit linker accepts the same object and reports neither problem.
  auto r88 = link({"-q", "a.o"});
  EXPECT_TRUE(has(r88.out, "Linking Status: Success.")) << r88.out;
  auto r57 = link57({"-q", "a.o"});
  EXPECT_TRUE(has(r57.out, " ERROR : Unknown relocation type.\n")) << r57.out;
  EXPECT_TRUE(has(r57.out, " ERROR :  Crossed a PAGE boundry in address 0x102 at a.o\n")) << r57.out;
  EXPECT_TRUE(has(r57.out, "Linking Status: Error Found.")) << r57.out;
  EXPECT_EQ(r57.status, kor::link::kExitLinkErrors);
}

TEST(Klink57Pages, OneSavedPageForTheWholeRun) {
  // Object a saves page 1 at 150H; object b checks at its own addresses.
  struct Case {
    const char* what;
    bool save;            // a writes savepage
    uint32_t checkAt;     // b's checkpage address (b placed at 180H)
    bool crossed;
  } cases[] = {
      {"page kept from the previous object", true, 0x1F0, false},
      {"next page", true, 0x200, true},
      {"no savepage: page 0 is saved", false, 0x1F0, true},
  };
  for (auto& c : cases) {
    TempDir t;
    bool save = c.save;
    // a is placed at 100H, and after its 50H reserved bytes its statement sits at 150H.
    writeBytes("a.o", directObject(0x100, 0x60, [&](ObjectWriter& w) {
      w.reserve(0x50);
      if (save) w.pageSave();
      stmt(w, {1});
    }));
    // b's reserved bytes bring its checkpage to checkAt.
    uint32_t skip = c.checkAt - 0x180;
    writeBytes("b.o", directObject(0x180, skip + 1, [&](ObjectWriter& w) {
      w.reserve(skip);
      w.pageCheck();
      stmt(w, {2});
    }));
    auto r = link57({"-q", "a.o", "b.o"});
    char want[80];
    std::snprintf(want, sizeof want, " Crossed a PAGE boundry in address 0x%x at b.o", c.checkAt);
    // The saved page lasts across objects: 1F0H shares page 1 with 150H, but 200H does not.
    // Without a savepage the saved page is 0, which differs from page 1.
    EXPECT_EQ(has(r.out, want), c.crossed) << c.what << "\n" << r.out;
    EXPECT_EQ(has(r.out, "Error Found."), c.crossed) << c.what;
  }
}

namespace {

// A library module: CODE of `len` fill bytes, then what `more` emits
// (`moreLen` bytes), with the given publics and externals.
std::vector<uint8_t> module(std::vector<Symbol> publics, uint8_t fill, uint32_t len = 8,
                            std::vector<Symbol> externs = {}, std::function<void(ObjectWriter&)> more = {},
                            uint32_t moreLen = 0) {
  return relocObject(len + moreLen, [=](ObjectWriter& w) {
    // The line record comes first so that the module's code shows in the symbol information file.
    w.debugLine(1);
    stmt(w, std::vector<uint8_t>(len, fill));
    if (more) more(w);
  }, publics, externs);
}

// main.o: CODE with one `jp` word (kind 9 at byte 1) per external. Modules and callers
// carry line records: the symbol information file shows their code after a link with errors.
std::vector<uint8_t> caller(const std::vector<std::string>& externs) {
  std::vector<Symbol> ex;
  // External i gets index i, and the i-th jp relocation refers to that index.
  for (size_t i = 0; i < externs.size(); ++i) ex.push_back(ext(externs[i], uint32_t(i)));
  // Each external takes three bytes, so with no externals CODE is empty.
  uint32_t n = uint32_t(3 * externs.size());
  return relocObject(n, [n](ObjectWriter& w) {
    for (uint32_t i = 0; i < n / 3; ++i) {
      w.debugLine(i + 1);
      // The jp word at byte 1 starts at 0, so it ends up holding the external's address.
      stmt(w, {0xDB, 0x00, 0x00}, [i](ObjectWriter& x) { x.externReloc(kRelK4Bits14, 1, i); });
    }
  }, {}, ex);
}

}  // namespace

// main.o takes 3 bytes per external starting at 0, and a pulled putc module follows it. With one
// external the module starts at 3, so putc is at 3 + 4 = 7 (DB0007). With two externals the module
// starts at 6, so putc is at 6 + 4 = 0AH and _putc_base at 6. An unresolved call keeps 0000.
TEST(Klink57Library, ModulesArePulledInByFunctionName) {
  struct Case {
    const char* what;
    std::vector<std::string> externs;
    std::string code;                 // main's bytes at 0
    std::vector<std::string> errors;  // expected error lines
    std::vector<std::string> absent;  // must not appear
  } cases[] = {
      // putc's module: first public "_putc_base" at 0, "putc" at 4, "flush" at 6.
      {"external resolved by its own name, not the first public", {"putc"}, "DB0007", {},
       {"Cannot Find"}},
      {"another public of a pulled module is not entered", {"putc", "flush"}, "DB000ADB0000",
       {" ERROR :  Cannot Find flush in main.o\n"}, {}},
      {"the first public is entered too", {"putc", "_putc_base"}, "DB000ADB0006", {}, {"Cannot Find"}},
      {"the function's name missing from its module's publics", {"getc"}, "DB0000",
       {" ERROR :  Cannot Find getc in main.o\n"}, {"Duplicated"}},
      {"index names are functions, not publics", {"flush"}, "DB0000",
       {" ERROR :  Cannot Find flush in main.o\n"}, {}},
  };
  // getc's module is pulled but has no public named getc. flush is only a public inside putc's
  // module, so naming flush alone pulls nothing.
  for (auto& c : cases) {
    TempDir t;
    writeBytes("main.o", caller(c.externs));
    writeBytes("io.lib", buildFunctionLibrary({
        {"putc", module({pub("_putc_base", 0, 0), pub("putc", 0, 4), pub("flush", 0, 6)}, 0xAA)},
        {"getc", module({pub("other", 0, 2)}, 0xBB)},
    }));
    auto r = link57({"-q", "-S", "-L", "io.lib", "main.o"});
    EXPECT_EQ(r.status, c.errors.empty() ? 0 : kor::link::kExitLinkErrors) << c.what << r.out;
    // code.size() / 2 is main's length in bytes, since each byte takes two digits.
    EXPECT_EQ(joined(sitCode(readText("main.sit")), 0, unsigned(c.code.size() / 2)), c.code) << c.what;
    for (auto& e : c.errors) EXPECT_TRUE(has(r.out, e)) << c.what << "\n" << e << "---\n" << r.out;
    for (auto& a : c.absent) EXPECT_FALSE(has(r.out, a)) << c.what << "\n" << r.out;
    EXPECT_TRUE(has(r.out, c.errors.empty() ? "Linking Status: Success." : "Linking Status: Error Found."))
        << c.what << r.out;
  }
}

TEST(Klink57Library, DuplicateFunctionsOnceOnlyAndModulesOfModules) {
  TempDir t;
  // Two objects call putc; putc's module needs "low", which another module of
  // the second library provides. The second library's own putc is a duplicate.
  writeBytes("a.o", caller({"putc"}));
  // a.o sits at 0 and b.o at 3, and both call putc. Only one copy of one.lib's putc module is
  // placed, and low is pulled from two.lib.
  writeBytes("b.o", caller({"putc"}));
  writeBytes("one.lib", buildFunctionLibrary({
      {"putc", module({pub("putc", 0, 0)}, 0xAA, 4, {ext("low", 0)}, [](ObjectWriter& w) {
         w.debugLine(2);
         stmt(w, {0xDB, 0x00, 0x00}, [](ObjectWriter& x) { x.externReloc(kRelK4Bits14, 1, 0); });
       }, 3)},
  }));
  writeBytes("two.lib", buildFunctionLibrary({
      {"putc", module({pub("putc", 0, 0)}, 0xCC)},
      {"low", module({pub("low", 0, 1)}, 0xBB, 2)},
  }));
  // two.lib also lists putc, which is reported as a duplicated library function.
  auto r = link57({"-q", "-m", "-S", "-L", "one.lib", "-L", "two.lib", "a.o", "b.o"});
  EXPECT_EQ(r.status, kor::link::kExitLinkErrors) << r.out;
  EXPECT_TRUE(has(r.out, " ERROR :  two.lib : Duplicated Library Function putc\n")) << r.out;
  EXPECT_FALSE(has(r.out, "Cannot Find")) << r.out;
  EXPECT_FALSE(has(r.out, "Duplicated Label")) << r.out;
  auto code = sitCode(readText("a.sit"));
  // a at 0, b at 3, putc's module at 6 (AA AA AA AA, jp low), low's module at 0DH.
  EXPECT_EQ(code[0], "DB0006");
  EXPECT_EQ(code[3], "DB0006");
  // low's module starts at 0DH, so low is at 0DH + 1 = 0EH, and the jp in putc's module becomes
  // DB000E.
  EXPECT_EQ(joined(code, 6, 0xD), "AAAAAAAADB000E");
  // low's two BBH bytes directly follow putc's module.
  EXPECT_EQ(code[0xD], "BBBB");
}

TEST(Klink57Library, DebugRecordsOfModulePublicsThatWereNotEntered) {
  TempDir t;
  writeBytes("main.o", caller({"putc"}));
  writeBytes("io.lib", buildFunctionLibrary({
      {"putc", module({pub("putc", 0, 0), pub("flush", 0, 6)}, 0xAA, 8, {}, [](ObjectWriter& w) {
         w.debugSymbol("flush", 6, 12, kDebugPublicLabel);
       })},
  }));
  // flush is not entered as a public, yet its GLOBAL line still gets the address from the module's
  // placement.
  auto r = link57({"-q", "-S", "-L", "io.lib", "main.o"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(has(r.out, "Linking Status: Success.")) << r.out;
  // flush lies at 3 + 6 = 9.
  EXPECT_TRUE(has(readText("main.sit"), "GLOBAL flush, 1:12:0x9\n")) << readText("main.sit");
}

TEST(Klink57Library, DamagedLibraryIsFatalNamingItOnlyWhereItIsRead) {
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    bool referenced;     // main.o calls f
    const char* expect;  // empty: links
  } cases[] = {
      {"directory outside", [](auto& l) { set32(&l[16], 0xFFFFFF); }, false, "Bad library file broken.lib"},
      {"function name without its end", [](auto& l) { std::fill_n(l.end() - 96, 36, 'x'); }, false,
       "Bad library file broken.lib: function name"},
      {"module offsets", [](auto& l) { set32(&l[l.size() - 96 + 44], 0xFFFFF); }, true, "broken.lib"},
      {"module magic", [](auto& l) { l[l.size() - 96 + 36] = 0; }, true, "Bad Magic Number in broken.lib"},
      {"a damaged module nobody calls is not read", [](auto& l) { l[l.size() - 96 + 36] = 0; }, false, ""},
  };
  for (auto& c : cases) {
    TempDir t;
    // Builds a library with one function, f, whose module is one byte.
    auto lib = buildFunctionLibrary({{"f", module({pub("f", 0, 0)}, 0x11, 1)}});
    c.damage(lib);
    writeBytes("broken.lib", lib);
    // With no externals, main.o calls nothing.
    writeBytes("main.o", caller(c.referenced ? std::vector<std::string>{"f"} : std::vector<std::string>{}));
    auto r = link57({"-q", "-L", "broken.lib", "main.o"});
    // Damage to the directory or a function name is fatal even when nothing calls f, while a
    // damaged module is read only when it is called. A fatal read exits with 1 and leaves no hex
    // file.
    if (*c.expect) {
      EXPECT_EQ(r.status, 1) << c.what;
      EXPECT_TRUE(has(r.out, c.expect)) << c.what << "\n" << r.out;
      EXPECT_FALSE(fs::exists("main.hex")) << c.what;
    } else {
      EXPECT_EQ(r.status, 0) << c.what;
      EXPECT_TRUE(has(r.out, "Linking Status: Success.")) << c.what << "\n" << r.out;
    }
  }
}

TEST(Klink57Program, AnswersAsKlink56Too) {
  // Both names are made with this test program's build.
  const char* bin = std::getenv("KOR_BIN_DIR");
  // The directory of the built programs comes from the environment.
  ASSERT_NE(bin, nullptr) << "KOR_BIN_DIR is not set";
  for (const char* prog : {"klink57", "klink56"}) {
    std::string cmd = std::string(bin) + "/" + prog + " -V";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    // The loop below reads the pipe until fread returns 0 at the end of the output.
    std::string out;
    char buf[256];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    // pclose gives the program's wait status, which is 0 only for a normal exit with status 0.
    int st = pclose(p);
    EXPECT_EQ(st, 0) << prog;
    EXPECT_TRUE(has(out, "KOR4 Linker Ver. 2.14T(Win32)\n")) << prog << out;
    EXPECT_TRUE(has(out, " Version 2.14T(Win32)\n")) << prog << out;
  }
}
