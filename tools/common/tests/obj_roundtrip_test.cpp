/*
 * Tests for ObjectWriter and readObject. The writer takes a header, a stream of records tagged by
 * an id byte, and the section, external and public tables passed to finish, then lays them out as
 * bytes. readObject parses those bytes into an ObjectFile, checking offsets, counts, names and
 * cross-references, and names the file in every error. fullObject builds one object from most
 * writer calls, which later tests read back, corrupt, truncate and reparse. The byte-exact tests
 * fix where the header fields, the section table at 256 and the record stream sit.
 */
#include "tools/common/objfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace kor::obj;

namespace {

// size, endOrg and org all get the same value, so a test needs only one number per section.
SectionRecord sec(const char* name, uint8_t no, uint32_t type, uint32_t size) {
  SectionRecord s;
  s.name = name;
  s.no = no;
  s.type = type;
  s.size = size;
  s.endOrg = size;
  s.org = size;
  return s;
}

Symbol sym(const char* name, uint32_t kind, uint32_t section, uint32_t value) {
  Symbol s;
  s.name = name;
  s.kind = kind;
  s.section = section;
  s.value = value;
  return s;
}

// An object that uses every record kind once.
std::vector<uint8_t> fullObject() {
  ObjectWriter w;
  EXPECT_TRUE(w.begin(0x12345678, "KOR8 Assembler Ver. 2.15T(Win32)"));
  EXPECT_TRUE(w.listFile("/tmp/p.l"));
  w.romSize(0x10000);
  w.section(0);
  w.origin(0x100);
  w.align(4);
  w.reserve(3);
  const uint8_t code[] = {0xF6, 0x00, 0x10, 0x00};
  const uint8_t attr[] = {0x10, 0, 0, 0};
  EXPECT_TRUE(w.code(code));
  EXPECT_TRUE(w.attributes(attr));
  // The arguments are the byte offset within the preceding code and the target section. The reader
  // rejects an offset the code cannot hold or a section the table lacks, which is what the
  // corruption cases change.
  w.sectionReloc(kRelWordHL, 1, 1, 0x10);
  w.externReloc(kRelLow, 3, 0);
  w.listAddress(200);
  w.listByte(1, 210);
  w.listByte(2, 213);
  w.endStatement();
  w.listLocation(1, 0x20, 300);
  w.listLowByte(1, 0x21, 310);
  w.listWord(1, 0x22, 320, 322);
  EXPECT_TRUE(w.debugSymbol("lab", 5, 17, kDebugLabel));
  EXPECT_TRUE(w.debugSourceFile("/src/a.src"));
  w.debugLine(18);
  EXPECT_TRUE(w.debugMacroCall(19, "mac"));
  CompilerStruct cs;
  cs.name = "s";
  cs.value = 0x01020304;
  cs.op3 = 7;
  cs.op4 = 8;
  cs.op5 = 9;
  cs.op6 = "tag";
  cs.more = {1, 2};
  EXPECT_TRUE(w.compilerStruct(kCompilerStructMember, cs));
  EXPECT_TRUE(w.compilerTag(kCompilerStructTag, "t", 6));
  w.compilerScopeEnd();
  EXPECT_TRUE(w.compilerValue(kCompilerLine, 40));
  EXPECT_TRUE(w.compilerValue(kCompilerFuncStart, 41));
  EXPECT_TRUE(w.compilerValue(kCompilerBlockStart, 42));
  EXPECT_TRUE(w.compilerFile("a.c"));
  w.pageSave();
  w.pageCheck();
  // DATA is section 1, so the relocation above that targets section 1, and the public symbols in
  // section 0, refer to sections that exist.
  std::vector<SectionRecord> s = {sec("CODE", 0, kSecReloc, 4), sec("DATA", 1, kSecData, 0x30)};
  EXPECT_TRUE(w.finish(s, {sym("ext", 0, 0, 0)},
                       {sym("pub", kPublicBit | kSymLabel, 0, 2), sym("k", kPublicBit | kSymEquAbs, 0, 99)}, "mod"));
  return w.bytes();
}

}  // namespace

// The header keeps the section table offset at 100, the record stream offset at 104 and the later
// table offsets from 108, and the file ends in a 4-byte zero and 0x7F. The section count sits at
// 256, with entries from 260 every 70 bytes, so two sections put the stream at 400. In the stream,
// the list path's length byte counts its NUL, and multi-byte values are little-endian.
TEST(ObjWriter, LayoutIsByteExact) {
  ObjectWriter w;
  ASSERT_TRUE(w.begin(0x01020304, "B"));
  ASSERT_TRUE(w.listFile("x.l"));
  w.romSize(0x8000);
  w.section(0);
  ASSERT_TRUE(w.finish({sec("CODE", 0, kSecReloc, 0), sec("DATA", 1, kSecData, 0)}, {}, {}, ""));
  const auto& f = w.bytes();
  EXPECT_EQ(get32(&f[0]), 0x01020304u);
  const uint8_t head[] = {'B', 0, 0x1A, 1, 2, 3, 0};
  EXPECT_EQ(0, std::memcmp(&f[4], head, sizeof head));
  EXPECT_EQ(get16(&f[96]), 0x0801);
  EXPECT_EQ(f[98], 1);
  EXPECT_EQ(f[99], 0);
  EXPECT_EQ(get32(&f[100]), 256u);
  EXPECT_EQ(get32(&f[104]), 400u);  // two sections: 260 + 140
  EXPECT_EQ(get32(&f[256]), 2u);
  const uint8_t stream[] = {0x0A, 4, 'x', '.', 'l', 0, 0x20, 0, 0x80, 0, 0, 0x04, 0, 0x71};
  EXPECT_EQ(0, std::memcmp(&f[400], stream, sizeof stream));
  uint32_t ext = get32(&f[108]);
  EXPECT_EQ(ext, 400u + sizeof stream);
  EXPECT_EQ(get32(&f[112]), ext + 4);          // empty external table
  EXPECT_EQ(get32(&f[116]), ext + 8);          // empty public table
  EXPECT_EQ(get32(&f[120]), uint32_t(f.size()));
  EXPECT_EQ(f.back(), 0x7F);
  EXPECT_EQ(get32(&f[f.size() - 5]), 0u);
  // Section record fields at their offsets.
  EXPECT_EQ(0, std::memcmp(&f[260], "CODE\0", 5));
  EXPECT_EQ(get32(&f[260 + 36]), 3u);
  // 330 is the start of DATA's entry, and byte 40 of an entry holds the section number.
  EXPECT_EQ(f[330 + 40], 1);
}

// Each case emits one record into an otherwise fixed object. It then compares the bytes at the
// offset where an identical object without that record has its end record. Multi-byte fields are
// little-endian, as listByte(2, 0x105) shows with 5 then 1.
TEST(ObjWriter, RecordPayloadsAreByteExact) {
  struct Case {
    const char* what;
    std::function<void(ObjectWriter&)> emit;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"section reloc", [](ObjectWriter& w) { w.sectionReloc(kRelWordHL, 0, 1, 0x10); },
       {0x02, 3, 0, 0, 0, 0, 1, 0x10}},
      {"extern reloc", [](ObjectWriter& w) { w.externReloc(kRelCall, 1, 0); },
       {0x03, 18, 0, 0, 0, 1, 0, 0, 0, 0}},
      {"list word", [](ObjectWriter& w) { w.listWord(1, 0x10, 0x20, 0x23); },
       {0x0E, 1, 0x10, 0, 0, 0, 0x20, 0, 0, 0, 0x23, 0, 0, 0}},
      {"list byte", [](ObjectWriter& w) { w.listByte(2, 0x105); }, {0x0B, 2, 5, 1, 0, 0}},
      {"symbol", [](ObjectWriter& w) { w.debugSymbol("ab", 1, 2, kDebugConstant); },
       {0x4C, 14, 3, 'a', 'b', 0, 1, 0, 0, 0, 2, 0, 0, 0, 4, 0}},
      {"macro call", [](ObjectWriter& w) { w.debugMacroCall(9, "mc"); },
       {0x4F, 9, 0, 0, 0, 2, 0, 'm', 'c'}},
      {"tag", [](ObjectWriter& w) { w.compilerTag(kCompilerEnumTag, "e", 0x102); },
       {0x42, 2, 'e', 0, 2, 1}},
      {"ln", [](ObjectWriter& w) { w.compilerValue(kCompilerLine, 0x1234); }, {0x46, 0x34, 0x12}},
      {"sm absent op6", [](ObjectWriter& w) {
         CompilerStruct s; s.name = "m"; s.value = 1; w.compilerStruct(kCompilerStructMember, s); },
       {0x40, 14, 2, 'm', 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    ObjectWriter w;
    ASSERT_TRUE(w.begin(0, ""));
    w.code(std::vector<uint8_t>(4, 0));
    size_t before = 0;
    {
      ObjectWriter probe;
      probe.begin(0, "");
      probe.code(std::vector<uint8_t>(4, 0));
      probe.finish({}, {}, {}, "");
      // The probe writes the same four code bytes, so its end record starts where the case's
      // record starts in w. The 14 bytes from there are the end record, the two empty table counts
      // and the closing zero and 0x7F.
      before = probe.bytes().size() - 14;  // position of 0x71 in an object with no sections
    }
    c.emit(w);
    ASSERT_TRUE(w.finish({}, {}, {}, "")) << c.what;
    const auto& f = w.bytes();
    ASSERT_GE(f.size(), before + c.bytes.size()) << c.what;
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + before, f.begin() + before + c.bytes.size()), c.bytes)
        << c.what;
  }
}

// Each limit is probed at its edge. A banner of 86 characters fits but 87 does not, a list path of
// 254 fits but 255 does not, and 255 code bytes fit but 256 do not. compilerValue refuses id 0x47,
// and finish refuses 32-character module, section and symbol names. A refused call returns false
// and leaves the writer usable for the next call.
TEST(ObjWriter, RefusesWhatTheFormatCannotCarry) {
  ObjectWriter w;
  EXPECT_FALSE(w.begin(0, std::string(87, 'b')));
  ASSERT_TRUE(w.begin(0, std::string(86, 'b')));
  EXPECT_FALSE(w.listFile(std::string(255, 'p')));
  EXPECT_NE(w.error().find("too long"), std::string::npos);
  EXPECT_TRUE(w.listFile(std::string(254, 'p')));
  EXPECT_FALSE(w.debugSourceFile(std::string(300, 'p')));
  EXPECT_FALSE(w.code(std::vector<uint8_t>(256, 0)));
  EXPECT_TRUE(w.code(std::vector<uint8_t>(255, 0)));
  EXPECT_FALSE(w.compilerValue(0x47, 1));
  EXPECT_FALSE(w.finish({}, {}, {}, std::string(32, 'm')));
  ObjectWriter w2;
  ASSERT_TRUE(w2.begin(0, ""));
  EXPECT_FALSE(w2.finish({sec("ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", 0, 3, 0)}, {}, {}, ""));
  ObjectWriter w3;
  ASSERT_TRUE(w3.begin(0, ""));
  EXPECT_FALSE(w3.finish({}, {}, {sym("ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", 10, 0, 0)}, ""));
}

TEST(ObjReader, ReadsBackEverything) {
  auto f = fullObject();
  ObjectFile o;
  std::string err;
  ASSERT_TRUE(readObject(f, "full.o", o, err)) << err;
  EXPECT_EQ(o.time, 0x12345678u);
  EXPECT_EQ(o.banner, "KOR8 Assembler Ver. 2.15T(Win32)");
  EXPECT_EQ(o.header.moduleName, "mod");
  EXPECT_EQ(o.header.lnCount, 1u);
  EXPECT_EQ(o.header.fsCount, 1u);
  EXPECT_EQ(o.header.bsCount, 1u);
  EXPECT_EQ(o.header.compilerCount, 7u);
  EXPECT_TRUE(o.endSeen);
  ASSERT_EQ(o.sections.size(), 2u);
  EXPECT_EQ(o.sections[1].name, "DATA");
  EXPECT_EQ(o.sections[1].size, 0x30u);
  ASSERT_EQ(o.externs.size(), 1u);
  EXPECT_EQ(o.externs[0].name, "ext");
  ASSERT_EQ(o.publics.size(), 2u);
  EXPECT_EQ(o.publics[0].kind, kPublicBit | kSymLabel);
  EXPECT_EQ(o.publics[1].value, 99u);
  std::vector<uint8_t> ids;
  for (auto& r : o.records) ids.push_back(r.id);
  std::vector<uint8_t> want = {0x0A, 0x20, 0x04, 0x05, 0x06, 0x34, 0x01, 0x10, 0x02, 0x03,
                               0x0C, 0x0B, 0x0B, 0x60, 0x11, 0x0F, 0x0E, 0x4C, 0x4D, 0x4E,
                               0x4F, 0x40, 0x41, 0x45, 0x46, 0x48, 0x4A, 0x47, 0x50, 0x51, 0x71};
  EXPECT_EQ(ids, want);
  auto& R = o.records;
  EXPECT_EQ(R[0].text, "/tmp/p.l");
  EXPECT_EQ(R[1].value, 0x10000u);
  EXPECT_EQ(R[3].value, 0x100u);
  EXPECT_EQ(R[6].bytes, (std::vector<uint8_t>{0xF6, 0, 0x10, 0}));
  EXPECT_EQ(R[8].kind, kRelWordHL);
  EXPECT_EQ(R[8].byteOffset, 1);
  EXPECT_EQ(R[8].section, 1);
  EXPECT_EQ(R[8].lowByte, 0x10);
  EXPECT_EQ(R[9].externIndex, 0u);
  EXPECT_EQ(R[16].listPos, 320u);
  EXPECT_EQ(R[16].listPos2, 322u);
  EXPECT_EQ(R[17].text, "lab");
  EXPECT_EQ(R[17].line, 17u);
  EXPECT_EQ(R[17].kind, kDebugLabel);
  EXPECT_EQ(R[20].text, "mac");
  CompilerStruct cs;
  ASSERT_TRUE(decodeCompilerStruct(R[21].bytes, cs));
  EXPECT_EQ(cs.op6, "tag");
  EXPECT_EQ(cs.more, (std::vector<uint16_t>{1, 2}));
  EXPECT_EQ(cs.value, 0x01020304u);
}

// Every corruption is reported with the file's name; none crashes.
TEST(ObjReader, ReportsViolationsNamingTheFile) {
  // Each case changes one field of a good object, located through the record positions of a first
  // read or the header's table offsets. readObject must then fail with an error containing both
  // the file name and the expected fragment.
  const auto good = fullObject();
  ObjectFile o;
  std::string err;
  ASSERT_TRUE(readObject(good, "x.o", o, err));
  // recPos gives the offset of the first record with that id, so +1 is the first byte after the
  // id.
  auto recPos = [&](uint8_t id) {
    for (auto& r : o.records)
      if (r.id == id) return size_t(r.pos);
    return size_t(0);
  };
  // Both tables begin with a 4-byte count, so +4 reaches the first entry, and byte 44 of a public
  // entry holds its section.
  uint32_t extTab = o.header.externTable, pubTab = o.header.publicTable;
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> mutate;
    const char* expect;
  } cases[] = {
      {"magic", [](auto& f) { f[96] = 0x02; }, "Bad Magic Number in x.o"},
      {"section count", [](auto& f) { set32(&f[256], 1000); }, "section count"},
      {"section name", [](auto& f) { std::memset(&f[260], 'A', 32); }, "without terminator"},
      {"section of 0x04", [&](auto& f) { f[recPos(0x04) + 1] = 7; }, "section number 7"},
      {"section of reloc", [&](auto& f) { f[recPos(0x02) + 6] = 9; }, "section number 9"},
      {"extern index", [&](auto& f) { f[recPos(0x03) + 6] = 1; }, "external index 1"},
      {"reloc offset", [&](auto& f) { f[recPos(0x02) + 5] = 3; }, "byte offset 3"},
      {"list byte offset", [&](auto& f) { f[recPos(0x0B) + 1] = 4; }, "offset 4"},
      {"path terminator", [&](auto& f) { f[recPos(0x0A) + 1] = 3; }, "without terminator"},
      {"extern count", [=](auto& f) { set32(&f[extTab], 0x7FFFFFFF); }, "does not fit"},
      {"public name", [=](auto& f) { std::memset(&f[pubTab + 4], 'x', 32); }, "without terminator"},
      {"public section", [=](auto& f) { f[pubTab + 4 + 44] = 5; }, "section 5"},
      {"stream offset", [](auto& f) { set32(&f[104], 0xFFFFFF00); }, "record stream offset"},
  };
  for (const auto& c : cases) {
    auto f = good;
    c.mutate(f);
    ObjectFile out;
    std::string e;
    EXPECT_FALSE(readObject(f, "x.o", out, e)) << c.what;
    EXPECT_NE(e.find("x.o"), std::string::npos) << c.what << ": " << e;
    EXPECT_NE(e.find(c.expect), std::string::npos) << c.what << ": " << e;
  }
}

// The file is cut just before the end record. The table offsets and the size field are rewritten
// so every other check passes and only the missing end record can fail.
TEST(ObjReader, StreamWithoutEndRecordIsAnError) {
  ObjectWriter w;
  ASSERT_TRUE(w.begin(0, ""));
  w.section(0);
  ASSERT_TRUE(w.finish({sec("CODE", 0, kSecReloc, 0)}, {}, {}, ""));
  auto f = w.bytes();
  // +2 skips the section switch, which is its id plus one section byte.
  size_t end = get32(&f[104]) + 2;  // the 0x71 after the section switch
  ASSERT_EQ(f[end], 0x71);
  f.resize(end);
  set32(&f[108], 200);  // tables moved into the zero area of the header block
  set32(&f[112], 200);
  set32(&f[120], uint32_t(f.size()));
  ObjectFile o;
  std::string e;
  EXPECT_FALSE(readObject(f, "n.o", o, e));
  EXPECT_NE(e.find("n.o"), std::string::npos);
  EXPECT_NE(e.find("ends before its end record"), std::string::npos) << e;
}

// Every prefix shorter than the whole object, including the empty one, must be rejected. n is
// streamed on failure so the offending length shows.
TEST(ObjReader, EveryTruncationFailsCleanly) {
  const auto good = fullObject();
  for (size_t n = 0; n < good.size(); ++n) {
    std::vector<uint8_t> f(good.begin(), good.begin() + n);
    ObjectFile o;
    std::string e;
    // The tables sit after the stream: cutting anywhere loses something.
    EXPECT_FALSE(readObject(f, "t.o", o, e)) << n;
  }
}

// An unknown id stops the record stream but the read still succeeds. The reader keeps the id and
// its offset, and endSeen stays false because the end record is never reached.
TEST(ObjReader, UnknownIdStopsTheStreamWithoutFailing) {
  auto f = fullObject();
  ObjectFile o;
  std::string err;
  ASSERT_TRUE(readObject(f, "u.o", o, err));
  uint32_t at = 0;
  for (auto& r : o.records)
    if (r.id == kEndStatement) at = r.pos;
  f[at] = 0x77;
  ASSERT_TRUE(readObject(f, "u.o", o, err)) << err;
  EXPECT_TRUE(o.undefinedId);
  EXPECT_EQ(o.badId, 0x77);
  EXPECT_EQ(o.badIdPos, at);
  EXPECT_FALSE(o.endSeen);
}

// The list path and ROM size records pass, but the origin record, id 5, is refused because the
// object declares no sections. The id appears in decimal in the message.
TEST(ObjReader, RecordsNeedASection) {
  ObjectWriter w;
  ASSERT_TRUE(w.begin(0, ""));
  ASSERT_TRUE(w.listFile("a.l"));
  w.romSize(1);
  w.origin(5);
  ASSERT_TRUE(w.finish({}, {}, {}, ""));
  ObjectFile o;
  std::string e;
  EXPECT_FALSE(readObject(w.bytes(), "s.o", o, e));
  EXPECT_NE(e.find("record 5 in an object without sections"), std::string::npos) << e;
  EXPECT_NE(e.find("s.o"), std::string::npos);
}

TEST(ObjReader, RecordsCanBeReadAgainLater) {
  const auto f = fullObject();
  ObjectFile lean, full;
  std::string e;
  // With false as the last argument, records are not kept, yet endSeen shows the stream was still
  // read to its end. readRecords later rebuilds the same list, with the same ids and positions,
  // from the bytes and the lean result.
  ASSERT_TRUE(readObject(f, "r.o", lean, e, false));
  ASSERT_TRUE(readObject(f, "r.o", full, e));
  EXPECT_TRUE(lean.records.empty());
  EXPECT_TRUE(lean.endSeen);
  std::vector<Record> recs;
  ASSERT_TRUE(readRecords(f, lean, recs, e)) << e;
  ASSERT_EQ(recs.size(), full.records.size());
  for (size_t i = 0; i < recs.size(); ++i) {
    EXPECT_EQ(recs[i].id, full.records[i].id);
    EXPECT_EQ(recs[i].pos, full.records[i].pos);
  }
}
