// Every KOR4 mnemonic and form, assembled from source by both cores; expected bytes are
// worked out by hand from the instruction table and the encoding kinds.
#include "tools/asm/kor4/tests/helpers.h"

namespace kor4::test {
namespace {

// Case is one test row: the statements to assemble, then the expected code bytes for kasm57 and
// for kasm56. Both expected columns use the format hex() produces: two uppercase hex digits per
// byte, one space between bytes, no trailing space.
struct Case {
    const char* source;  // statements, each on its own line
    // Bytes expected from the kasm57 core, compared against every code record of the object in
    // record order.
    const char* k57;
    // Bytes expected from the kasm56 core, in the same format; many rows differ from k57 only in
    // their opcode bytes.
    const char* k56;
};

// check() assembles the row once per core and compares the code bytes with that core's column. A
// row passes only if both cores assemble it without errors and write an object.
void check(const Case& c) {
    for (Core core : {Core::K57, Core::K56}) {
        // Names the core and the source, so a failure inside the loop shows which row and which
        // core produced it.
        SCOPED_TRACE(std::string(coreName(core)) + ": " + c.source);
        // The appended line " end" starts with a space like the rows' own statements; only labels
        // such as "LB:" start in the first column.
        Result r = assemble(core, std::string(c.source) + "\n end\n");
        // ASSERT returns from check() alone, not from the calling TEST, so the remaining rows
        // still run; the console text shows the assembler's messages.
        ASSERT_EQ(r.out.errors, 0) << r.out.console;
        // assemble() fills r.code only when an object was written, so without this assert the
        // comparison would run against an empty string.
        ASSERT_TRUE(r.out.objectWritten);
        // hex(r.code) joins all kCode records. Multi-statement rows therefore expect the bytes of
        // every statement in source order, including the zero bytes of blkb.
        EXPECT_EQ(hex(r.code), core == Core::K57 ? c.k57 : c.k56);
    }
}

// Covers flag, interrupt, skip, jump, call and return mnemonics, including forward and backward
// labels for the relative and short forms.
TEST(Kor4Encode, ControlAndJumps) {
    const Case cases[] = {
        {" scf", "E7", "E7"},
        {" rcf", "E6", "E6"},
        {" ccf", "D6", "D6"},
        {" ei", "FF B2", "9D B2"},
        {" di", "FE B2", "9C B2"},
        {" idle", "FF A3", "9D A3"},
        {" stop", "FF B3", "9D B3"},
        {" nop", "A0", "60"},
        {" smb 5", "DD 45", "99 15"},
        {" srb 3", "DD 53", "99 23"},
        {" cpse H,#5", "D9 53", "9A 53"},
        {" cpse @HL,#7", "DD 77", "99 67"},
        {" cpse A,Y", "DD 6F", "99 0F"},
        {" cpse A,@HL", "38", "80"},
        {" cpse EA,@HL", "DC 09", "AA 19"},
        {" cpse EA,WX", "DC EC", "AA 4C"},
        {" jp 1234H", "DB 12 34", "AB 12 34"},
        {" org 20H\n tjp 123H", "01 23", "01 23"},
        {" jps 0ABCH", "9A BC", "5A BC"},
        {" jr 3", "12", "02"},
        {" jr -2", "0D", "FD"},
        {"LB: nop\n jr LB", "A0 0E", "60 FE"},
        {" jr LB\n nop\nLB: nop", "11 A0 A0", "01 60 60"},  // displacement 1
        {" jps AHEAD\n blkb 0EH\nAHEAD: nop", "90 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 A0",
         "50 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 60"},
        {" jr @WX", "DD 64", "99 04"},
        {" jr @EA", "DD 60", "99 00"},
        {" ljp 0FFFFH", "D8 FF FF", "BB FF FF"},
        {" call 1234H", "DB 52 34", "AB 52 34"},
        {" org 7EH\n tcall 3FFH", "43 FF", "43 FF"},
        {" calls 7FFH", "EF FF", "47 FF"},
        {" lcall 0ABCDH", "DA AB CD", "BA AB CD"},
        {" ret\n iret\n sret", "C5 D5 E5", "EE EF E0"},
        {" ref 21H\n ref 7FH", "20 77", "21 7F"},
        {" vent0 1,0,123H\n vent15 0,1,3FFFH", "81 23 7F FF", "81 23 7F FF"},
    };
    // Each row is checked on both cores in turn.
    for (const Case& c : cases) check(c);
}

// Covers xch, ld, ldc, rrc, push and pop in their register, memory, indirect and immediate forms.
TEST(Kor4Encode, LoadsAndExchanges) {
    const Case cases[] = {
        {" xch A,20H", "79 20", "B3 20"},
        {" xch A,E", "69", "D9"},
        {" xch A,@HL\n xch A,@WX\n xch A,@WL", "7D 7E 7F", "E9 EC ED"},
        {" xch EA,30H", "CF 30", "B2 30"},
        {" xch EA,YZ", "DC E6", "AA 46"},
        {" xch EA,@HL", "DC 01", "AA 11"},
        {" xchi A,@HL\n xchd A,@HL", "7A 7B", "EA EB"},
        {" ld A,#3", "B3", "73"},
        {" ld A,#-8", "B8", "78"},
        {" ld A,@HL\n ld A,@WX\n ld A,@WL", "8D 8E 8F", "E1 E4 E5"},
        {" ld A,20H", "8C 20", "A3 20"},
        {" ld A,Z", "DD 0E", "99 7E"},
        {" ld H,#9", "D9 9B", "9A 9B"},
        {" ld EA,#12H", "81 12", "89 12"},
        {" ld HL,#12H", "83 12", "8B 12"},
        {" ld YZ,#0FFFH", "87 FF", "8F FF"},
        {" ld 20H,A", "89 20", "93 20"},
        {" ld L,A", "DD 02", "99 72"},
        {" ld EA,@HL", "DC 08", "AA 18"},
        {" ld EA,20H", "CE 20", "A2 20"},
        {" ld EA,WX", "DC FC", "AA 5C"},
        {" ld @HL,A", "C4", "E8"},
        {" ld 20H,EA", "CD 20", "92 20"},
        {" ld HL,EA", "DC F2", "AA 52"},
        {" ld @HL,EA", "DC 00", "AA 10"},
        {" ldi A,@HL\n ldd A,@HL", "8A 8B", "E2 E3"},
        {" ldc EA,@WX\n ldc EA,@EA", "CC C8", "D4 D0"},
        {" rrc A", "88", "98"},
        {" push HL\n push SB", "2B DD 67", "4B 99 07"},
        {" pop WX\n pop SB", "2C DD 66", "4C 99 06"},
    };
    // A row's failure does not stop the rows after it, because check() returns on its own asserts.
    for (const Case& c : cases) check(c);
}

// Covers the 4-bit and 8-bit logic and arithmetic forms; rows with several statements check that
// consecutive encodings concatenate.
TEST(Kor4Encode, Arithmetic) {
    const Case cases[] = {
        {" and A,#5\n and A,@HL", "DD 15 39", "99 35 90"},
        {" and EA,HL\n and WX,EA", "DC 1A DC 14", "AA 9A AA 94"},
        {" or A,#5\n or A,@HL", "DD 25 3A", "99 45 A0"},
        {" or EA,YZ\n or HL,EA", "DC 2E DC 22", "AA AE AA A2"},
        {" xor A,#0EH\n xor A,@HL", "DD 3E 3B", "99 5E B0"},
        {" xor EA,WX\n xor YZ,EA", "DC 3C DC 36", "AA BC AA B6"},
        {" com A", "DD 3F", "99 5F"},
        {" adc A,@HL\n adc EA,HL\n adc WX,EA", "3E DC AA DC A4", "A9 AA DA AA D4"},
        {" ads A,#5\n ads EA,#12H", "A5 C9 12", "65 B9 12"},
        {" ads A,@HL\n ads EA,YZ\n ads HL,EA", "3F DC 9E DC 92", "D2 AA CE AA C2"},
        {" sbc A,@HL\n sbc EA,HL\n sbc WX,EA", "3C DC CA DC C4", "B8 AA FA AA F4"},
        {" sbs A,@HL\n sbs EA,WX\n sbs YZ,EA", "3D DC BC DC B6", "A8 AA EC AA E6"},
        {" decs Y\n decs HL", "4F DC DA", "CF AA 6A"},
        {" incs X\n incs 20H", "5C CA 20", "C4 82 20"},
        {" incs @HL\n incs WX", "DD 62 84", "99 02 8C"},
    };
    for (const Case& c : cases) check(c);
}

// Bit forms that need no register-area definition: DA.b below F00H, FC.@r (its cell is
// chosen by the register at run time) and @r+DA.b.
TEST(Kor4Encode, BitInstructions) {
    // Rows pair a 0FC0H-based form with an @r form of the same mnemonic, both two bytes long.
    const Case cases[] = {
        {" btst C", "D7", "D7"},
        {" btst 20H.1", "D3 20", "97 20"},
        {" btst 0FC4H.@L", "F9 41", "BF 41"},
        {" btst @L.2", "F9 20", "BF 20"},
        {" btsf 20H.3", "F2 20", "B6 20"},
        {" btsf 0FFCH.@Y\n btsf @E.0", "F8 4F F8 00", "BE 4F BE 00"},
        {" btstz 0FC8H.@E\n btstz @H.1", "FD 42 FD 10", "9F 42 9F 10"},
        {" bits 20H.2\n bits 0FC0H.@X\n bits @W.3", "E1 20 FF 40 FF 30", "A5 20 9D 40 9D 30"},
        {" bitr 21H.0\n bitr 0FC0H.@Z\n bitr @Y.1", "C0 21 FE 40 FE 10", "84 21 9C 40 9C 10"},
        {" band C,0FC0H.@L\n band C,@X.3", "F5 40 F5 30", "AC 40 AC 30"},
        {" bor C,0FFCH.@Y\n bor C,@L.1", "F6 4F F6 10", "AE 4F AE 10"},
        {" bxor C,0FC4H.@H\n bxor C,@W.0", "F7 41 F7 00", "BC 41 BC 00"},
        {" ldb 0FC4H.@L,C\n ldb @Z.1,C", "FC 41 FC 10", "9B 41 9B 10"},
        {" ldb C,0FC4H.@L\n ldb C,@E.2", "F4 41 F4 20", "BD 41 BD 20"},
    };
    // Both cores must accept every bit row; the byte pattern differs only in the first byte.
    for (const Case& c : cases) check(c);
}

// The first row mixes case in mnemonics and register names and must give the same bytes as the
// lower-case forms elsewhere in this file.
TEST(Kor4Encode, CaseOfNamesAndDifferingFormOrder) {
    // Mnemonics and registers without regard to case; kasm56 tries "r, #imm4" and
    // "rr, #imm8" after the other ld forms, with the same result.
    const Case cases[] = {
        {" LD a,#3\n Ld hl,#12H\n XCH ea,@hl", "B3 83 12 DC 01", "73 8B 12 AA 11"},
        {" ld E,#0FH\n ld A,#0FH", "D9 F9 BF", "9A F9 7F"},
    };
    // The second row checks that kasm56's later place for the "r, #imm4" form does not change the
    // encoding of ld E,#0FH or ld A,#0FH.
    for (const Case& c : cases) check(c);
}

// Attribute bytes that go with the code, per instruction group.
TEST(Kor4Encode, Attributes) {
    // Like Case, but each column holds the expected attribute bytes rather than the code bytes.
    struct A {
        const char* line;
        const char* a57;
        const char* a56;
    } cases[] = {
        {" ret", "30", "30"},          {" ldc EA,@WX", "30", "30"},  {" ref 20H", "30", "30"},
        {" jr 3", "90", "90"},         {" ldi A,@HL", "90", "90"},   {" xchd A,@HL", "90", "90"},
        {" nop", "10", "10"},          {" jr @WX", "10 80", "10 80"}, {" calls 100H", "30 00", "10 00"},
        {" ld A,20H", "10 00", "10 00"}, {" jp 100H", "10 00 00", "10 00 00"},
        {" vent3 0,0,100H", "00 00", "00 00"},
    };
    // Each line is assembled separately on each core.
    for (const A& c : cases)
        for (Core core : {Core::K57, Core::K56}) {
            // The core name and the line are concatenated without a separator; the line's leading
            // space keeps them apart.
            SCOPED_TRACE(std::string(coreName(core)) + c.line);
            Result r = assemble(core, std::string(c.line) + "\n end\n");
            // Only the error count is asserted here. If no object is written, r.attr stays empty
            // and the comparison below fails.
            ASSERT_EQ(r.out.errors, 0) << r.out.console;
            // Compares all kAttributes records joined together. Of the rows, only calls 100H has
            // an attribute byte that differs between the cores.
            EXPECT_EQ(hex(r.attr), core == Core::K57 ? c.a57 : c.a56);
        }
}

}  // namespace
}  // namespace kor4::test
