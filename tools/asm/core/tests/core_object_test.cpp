// The object file written by the assembler (read back with the object reader) and the
// list file's columns.
#include "tools/asm/core/tests/helpers.h"

namespace kasm::test {
namespace {

using kor::obj::Record;

// Record ids become two-digit hex joined by spaces, for example "0A 20 04 71". These strings are
// compared as wholes.
std::string ids(const Result& r) {
  std::string s;
  char b[4];
  for (const Record& rec : r.obj.records) {
    std::snprintf(b, sizeof b, "%02X", rec.id);
    if (!s.empty()) s += ' ';
    s += b;
  }
  return s;
}

// An empty source still produces the head, the two default sections CODE and DATA, and four
// records.
TEST(Object, FixedHeadAndEmptySource) {
  Result r = assemble("\tend\n");
  ASSERT_TRUE(r.objOk);
  EXPECT_EQ(r.obj.time, 1000000000u);
  EXPECT_EQ(r.obj.banner, "KOR8 Assembler Ver. 2.15T(Win32)");
  EXPECT_EQ(r.obj.header.recordStream, 400u);
  ASSERT_EQ(r.obj.sections.size(), 2u);
  EXPECT_EQ(r.obj.sections[0].name, "CODE");
  EXPECT_EQ(r.obj.sections[1].name, "DATA");
  EXPECT_EQ(ids(r), "0A 20 04 71");
  EXPECT_EQ(r.obj.records[0].text, "/mem/t.l");
  EXPECT_EQ(r.obj.records[1].value, 65536u);
  const auto& o = r.out.object;
  EXPECT_EQ(std::vector<uint8_t>(o.begin() + 36, o.begin() + 41), (std::vector<uint8_t>{0, 0x1A, 1, 2, 3}));
}

// ds 10H puts lab at 10H in DATA, so dw lab emits 00 10. It carries a kind-3 section relocation at
// byte 0 against section 1. call ext emits F6 00 00 with a kind-18 external relocation at byte 1.
// DATA ends at 11H after the nop.
TEST(Object, CodeRelocationAndListPatchRecords) {
  Result r = assemble("\tDATA\n\tds 10H\nlab:\tnop\n\tCODE\n\tdw lab\n\tcall ext\n\textern ext\n\tend\n");
  ASSERT_TRUE(r.objOk) << r.out.console;
  EXPECT_EQ(ids(r), "0A 20 04 04 11 34 01 10 0C 60 04 01 10 02 0C 0B 0B 60 01 10 03 0C 0B 0B 60 71");
  const auto& rec = r.obj.records;
  EXPECT_EQ(hex(rec[11].bytes), "00 10");
  EXPECT_EQ(hex(rec[12].bytes), "00 00");
  EXPECT_EQ(rec[13].kind, 3u);
  EXPECT_EQ(rec[13].byteOffset, 0u);
  EXPECT_EQ(rec[13].section, 1u);
  EXPECT_EQ(hex(rec[18].bytes), "F6 00 00");
  EXPECT_EQ(hex(rec[19].bytes), "10 00 00");
  EXPECT_EQ(rec[20].kind, 18u);
  EXPECT_EQ(rec[20].byteOffset, 1u);
  EXPECT_EQ(rec[20].externIndex, 0u);
  // The patch positions point at the digits in the list file.
  EXPECT_EQ(r.out.list.substr(rec[14].listPos, 4), "0000");
  EXPECT_EQ(r.out.list.substr(rec[15].listPos, 2), "00");
  EXPECT_EQ(r.out.list.substr(rec[16].listPos, 2), "10");
  EXPECT_EQ(rec[16].byteOffset, 1u);
  EXPECT_EQ(r.obj.sections[1].dirty, 1u);
  EXPECT_EQ(r.obj.sections[1].size, 1u);
  EXPECT_EQ(r.obj.sections[1].endOrg, 0x11u);
}

// When a callback receives the list, the list output stays empty. The concatenated pieces must
// equal the one-piece list, and every address and byte patch must still land on hex digits. 4000
// call/dw pairs give more than 8000 patches.
TEST(Object, ListHandedOverInPiecesKeepsPatchPositions) {
  // Enough lines for several pieces: the pieces make the same list and the same object
  // (whose patch positions still point at digits across the piece boundaries).
  std::string src = "\textern ext\n";
  for (int i = 0; i < 4000; ++i) src += "\tcall ext\n\tdw $\n";
  src += "\tend\n";
  Result whole = assemble(src);
  ASSERT_TRUE(whole.objOk) << whole.out.console;

  MemoryFiles fs;
  fs.files[kSrc] = src;
  std::string list;
  int pieces = 0;
  Outputs out = assembleSource(kasm88Target(), Options{}, fs, kSrc, 1000000000, [&](std::string_view p) {
    list += p;
    ++pieces;
  });
  ASSERT_TRUE(out.objectWritten);
  EXPECT_GT(pieces, 2);
  EXPECT_TRUE(out.list.empty());
  EXPECT_EQ(list, whole.out.list);
  EXPECT_EQ(out.object, whole.out.object);
  int checked = 0;
  for (const Record& rec : whole.obj.records) {
    if (rec.id == kor::obj::kListAddress) {
      ASSERT_LT(rec.listPos + 4, list.size());
      EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(list[rec.listPos])));
      ++checked;
    } else if (rec.id == kor::obj::kListByte) {
      ASSERT_LT(rec.listPos + 2, list.size());
      EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(list[rec.listPos])) &&
                  std::isxdigit(static_cast<unsigned char>(list[rec.listPos + 1])));
      ++checked;
    }
  }
  EXPECT_GT(checked, 8000);
}

TEST(Object, ListPatchRecordsOnlyWhileListing) {
  Result r = assemble("\tlist off\nlab:\tdw lab\n\tds 2\n\tlist\n\tdw lab\n\tend\n");
  ASSERT_TRUE(r.objOk);
  // The list patch ids 0C and 0B follow only the second dw, the one assembled after list is turned
  // back on.
  EXPECT_EQ(ids(r), "0A 20 04 01 10 02 60 34 01 10 02 0C 0B 0B 60 71");
}

// Forty 8-byte values make 320 bytes, split into 248 (31 whole elements) and 72. The sdb string
// expands to 314 blanks, and lab adds one byte, for 315 bytes split 255 and 60. lab is at 320,
// which is 140H, so its listed byte is 40.
TEST(Object, LongDataStatementsComeInPieces) {
  std::string d = "\tdouble 1";
  for (int i = 1; i < 40; ++i) d += ",1";
  // the string starts at column 12: the first tab gives 2 blanks, the others 8 each
  std::string s = "lab:\tsdb \"" + std::string(40, '\t') + "\", lab\n";
  Result r = assemble(d + "\n" + s + "\tend\n");
  ASSERT_TRUE(r.objOk) << r.out.console;
  EXPECT_EQ(ids(r), "0A 20 04 01 10 0C 60 01 10 60 01 10 0C 60 01 10 02 0B 60 71");
  const auto& rec = r.obj.records;
  EXPECT_EQ(rec[3].bytes.size(), 248u);  // whole 8-byte elements
  EXPECT_EQ(rec[7].bytes.size(), 72u);
  EXPECT_EQ(rec[10].bytes.size(), 255u);
  EXPECT_EQ(rec[14].bytes.size(), 60u);
  EXPECT_EQ(rec[15].bytes.size(), 60u);
  EXPECT_EQ(rec[16].byteOffset, 59u);
  EXPECT_EQ(rec[17].byteOffset, 59u);
  EXPECT_EQ(r.out.list.substr(rec[17].listPos, 2), "40");
  EXPECT_EQ(r.obj.sections[0].size, 320u + 315u);
}

// In debug mode, blkb 300 splits into 254 and 46. The public pub has kind 1, and c is an absolute
// equate with kind 4. sm decodes back into its fields. lib mod names the module, and in lib mode
// the name comes from the source file instead.
TEST(Object, BlocksDebugAndCompilerRecords) {
  Options o;
  o.debug = true;
  Result r = assemble(
      "pub::\tblkb 300, 0AAH\nm\tmacro\n\tnop\n\tendm\n\tm\nc\tequ 5\n\tln 12\n\tfs 1\n\tbs 2\n\tst tag, 7\n"
      "\tsm name, 1, 2, 3, 4, other, 9, 10\n\tfile \"x.c\"\n\tse\n\tlib mod\n\tend\n",
      o);
  ASSERT_TRUE(r.objOk) << r.out.console;
  EXPECT_EQ(ids(r),
            "0A 20 04 4D 4C 11 01 10 60 01 10 60 4F 4E 01 10 0C 60 4C 46 48 4A 41 40 47 45 71");
  const auto& rec = r.obj.records;
  EXPECT_EQ(rec[6].bytes.size(), 254u);
  EXPECT_EQ(rec[9].bytes.size(), 46u);
  EXPECT_EQ(rec[3].text, "/mem/t.src");
  EXPECT_EQ(rec[4].text, "pub");
  EXPECT_EQ(rec[4].kind, 1u);  // public relocatable
  EXPECT_EQ(rec[12].text, "m");
  EXPECT_EQ(rec[13].line, 5u);  // lines of an expansion carry the call's line
  EXPECT_EQ(rec[18].kind, 4u);  // absolute equate
  EXPECT_EQ(rec[19].value, 12u);
  kor::obj::CompilerStruct cs;
  ASSERT_TRUE(kor::obj::decodeCompilerStruct(rec[23].bytes, cs));
  EXPECT_EQ(cs.name, "name");
  EXPECT_EQ(cs.value, 1u);
  EXPECT_EQ(cs.op6, "other");
  EXPECT_EQ(cs.more, (std::vector<uint16_t>{9, 10}));
  EXPECT_EQ(r.obj.header.lnCount, 1u);
  EXPECT_EQ(r.obj.header.fsCount, 1u);
  EXPECT_EQ(r.obj.header.bsCount, 1u);
  EXPECT_EQ(r.obj.header.compilerCount, 7u);
  EXPECT_EQ(r.obj.header.moduleName, "mod");
  Options lib;
  lib.libMode = true;
  Result l = assemble("\tlib other\n\tend\n", lib);
  EXPECT_EQ(l.obj.header.moduleName, "t");
}

// A debug source-file record is emitted at each switch, into the include and back out again.
TEST(Object, DebugFileRecordFollowsIncludes) {
  MemoryFiles fs;
  fs.files["/mem/a.inc"] = "\tnop\n";
  Options o;
  o.debug = true;
  Result r = assemble("\tnop\n\tinclude \"a.inc\"\n\tnop\n\tend\n", o, &fs);
  ASSERT_TRUE(r.objOk) << r.out.console;
  std::vector<std::string> files;
  for (const Record& rec : r.obj.records)
    if (rec.id == kor::obj::kDebugSourceFile) files.push_back(rec.text);
  EXPECT_EQ(files, (std::vector<std::string>{"/mem/t.src", "/mem/a.inc", "/mem/t.src"}));
}

TEST(Object, PublicTableFollowsHashSlots) {
  Result r = assemble("a::\tnop\nstart::\tnop\nabcdefghijkl::\tnop\n\tend\n");
  ASSERT_TRUE(r.objOk);
  ASSERT_EQ(r.obj.publics.size(), 3u);
  // slots 873, 7994 and 9320
  EXPECT_EQ(r.obj.publics[0].name, "a");
  EXPECT_EQ(r.obj.publics[1].name, "start");
  EXPECT_EQ(r.obj.publics[2].name, "abcdefghijkl");
  // The third nop is at address 2, so that is the value of abcdefghijkl.
  EXPECT_EQ(r.obj.publics[2].value, 2u);
}

// Addresses trace as 100H plus nine nops, 109H. The two-byte ld gives 10BH, the three-byte add
// gives 10EH, and the six-byte db gives 114H. blkb 100 then reaches 178H, and blkw 2 reaches 17CH.
// More than four bytes continue on an unnumbered line. An equate shows its value, and a block
// shows its fill and count. <01> marks the macro level and [01] marks the if level.
TEST(ListFile, Columns) {
  Options o;
  Result r = assemble(
      "; comment\n\torg 100H\n\tnop\n\tnop\n\tnop\n\tnop\n\tnop\n\tnop\n\tnop\n\tnop\n\tnop\n\tld r1, r2\n"
      "\tadd r1, #3\n\tdb 1,2,3,4,5,6\nv\tequ 10\n\tblkb 100, 0FFH\n\tblkw 2, 1234H\n"
      "m\tmacro\n\tnop\n\tendm\n\tm\n\tif 1\n\telse\n\tendif\n\tdb 1,2,3,4\n\tend\n",
      o);
  ASSERT_TRUE(r.out.objectWritten) << r.out.console;
  auto L = listLines(r.out);
  EXPECT_EQ(L[0], "    1                    ; comment");
  EXPECT_EQ(L[1], "    2  0100              \torg 100H");
  EXPECT_EQ(L[11], "   12  0109   18 C2      \tld r1, r2");
  EXPECT_EQ(L[12], "   13  010B   06 C1 03   \tadd r1, #3");
  EXPECT_EQ(L[13], "   14  010E   01 02 03 04\tdb 1,2,3,4,5,6");
  EXPECT_EQ(L[14], "              05 06");
  EXPECT_EQ(L[15], "   15         00 0A      v\tequ 10");
  EXPECT_EQ(L[16], "   16  0114   FF  [  100]\tblkb 100, 0FFH");
  EXPECT_EQ(L[17], "   17  0178   1234[    4]\tblkw 2, 1234H");
  EXPECT_EQ(L[18], "   18                    m\tmacro");
  EXPECT_EQ(L[21], "   21         <01>       \tm");
  EXPECT_EQ(L[22], "   22  017C   FF         \tnop");
  EXPECT_EQ(L[23], "   23         [01]       \tif 1");
  EXPECT_EQ(L[24], "   24         [01]       \telse");
  EXPECT_EQ(L[25], "   25         [01]       \tendif");
  EXPECT_EQ(L[26], "   26  017D   01 02 03 04\tdb 1,2,3,4");
  EXPECT_NE(r.out.list.find("\n\nTotal 26 Lines Assembled - 0 Errors, 0 Warnings\nTotal code size 0x"), std::string::npos);

  // A macro level of 0 lists the call line and hides the expansion, so end comes next.
  Options hide;
  hide.macroLevel = 0;
  Result h = assemble("m\tmacro\n\tnop\n\tendm\n\tm\n\tend\n", hide);
  auto H = listLines(h.out);
  EXPECT_EQ(H[3], "    4         <01>       \tm");
  EXPECT_EQ(H[4], "    5                    \tend");
}

// The heading starts with a 24-character local date line, followed by the banner and the three
// file names.
TEST(ListFile, HeadingLayout) {
  Result r = assemble("\tend\n");
  const std::string& l = r.out.list;
  size_t nl = l.find('\n');
  EXPECT_EQ(nl, 24u);  // "Sun Sep  9 01:46:40 2001" style, local time
  EXPECT_EQ(l.substr(nl, 32), "\n                              \n");
  EXPECT_NE(l.find("\n     KOR8 Assembler Ver. 2.15T(Win32)\n                             \n"
                   "    --------------------------------------------------------------------\n"
                   "                       Source File Name : t.src\n"
                   "                       Output File Name : t.o\n"
                   "                       List File Name   : t.l\n"),
            std::string::npos)
      << l;
}

}  // namespace
}  // namespace kasm::test
