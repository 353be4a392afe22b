// The KOR4 checks and their message numbers, relocation entries, page records, and the
// program texts of kasm57 and kasm56.
#include <sstream>

#include "tools/asm/kor4/tests/helpers.h"

namespace kor4::test {
namespace {

struct ErrCase {
    const char* source;
    int no;  // the message expected (both cores)
};

// An `end` is appended. The check needs at least one error, no object file, and a console line for
// `no`. Other errors on the same source do not fail it.
void expectError(Core core, const std::string& source, int no) {
    SCOPED_TRACE(std::string(coreName(core)) + ": " + source);
    Result r = assemble(core, source + "\n end\n");
    EXPECT_GE(r.out.errors, 1);
    EXPECT_FALSE(r.out.objectWritten);
    EXPECT_NE(r.out.console.find(errorLine(core, no)), std::string::npos) << r.out.console;
}

// Together with AcceptedEdges, these rows mark the limits. tjp and tcall pass from locations 20H
// to 7FH and fail at 1FH and 80H. jp fails at 4000H, ljp at 10000H and calls at 800H. jr accepts
// 16 and -15 but refuses 20 and a zero displacement (36). jps fails when the target or its end
// lies on another page, and also past romsize.
TEST(Kor4Checks, ErrorsAndNumbers) {
    const ErrCase cases[] = {
        {" srb 4", 42},
        {" vent0 2,0,100H", 45},
        {" vent1 0,3,100H", 45},
        {" ref 80H", 44},
        {" ref 1FH", 44},
        {" tjp 100H", 43},                       // location 0
        {" org 80H\n tjp 100H", 43},
        {" org 1FH\n tcall 100H", 43},
        {" jp 4000H", 55},
        {" call -1", 55},
        {" ljp 10000H", 55},
        {" calls 800H", 55},
        {" extern EXT\n jps EXT", 57},
        {"LB: jps LB+2", 58},
        {" jps 1000H", 55},                      // next page
        {" jps NEXT\n org 1000H\nNEXT: nop", 55},
        {" org 0FFEH\n jps 0FFFH", 55},          // ends on the next page
        {" romsize 800H\n jps 900H", 55},
        {"LB: jr LB+1", 36},                        // displacement 0
        {" jr 20", 36},
        {" extern EXT\n jr EXT", 29},
        {"OTHER section\n OTHER\nFX: nop\n CODE\n jr FX", 28},
        {" bits 20H.5", 41},
        {" ld A,0F80H", 41},                      // no register defined there
        {" ld A,#16", 41},
        {" ld A,#-9", 41},
        {" ld EA,#1000H", 41},
        {" ld A,100H", 41},
        {" smb 16", 41},
        {" decs SB", 10},                         // SB is not a 4-bit register
        {" push C", 10},
        {" xch A,A", 10},
        {" incs WL", 10},
        {" push WL", 10},                         // WL would encode as YZ
        {" ld WL,#12H", 10},
        {" and EA,WL", 10},
        {" ld @WX,A", 10},
        {" band C,20H.1", 10},                    // no DA.b form
        {" btst 0F80H.@L", 10},                   // FC.@r needs FC0H..FFFH
        {" btst 0FC0H.@A", 10},
        {" ld A", 4},
        {" nop A", 4},
        {" extern EXT\n ld A,EXT*2", 49},
        {" extern EXT,EXT2\n ld A,EXT+EXT2", 60},
        {"LB: nop\n ld A,LB+LB", 61},
        {" org 10H\n nop\n org 5H", 32},
        {" extern EXT\n cpse L,#EXT", 41},          // 4-bit field a relocation cannot reach
        {" extern EXT\n ld H,#EXT", 41},
        {" ram_equ 5", 3},
        {" sdb \"x\"", 3},
    };
    // The same message number is expected from both cores.
    for (const ErrCase& c : cases) {
        for (Core core : {Core::K57, Core::K56}) expectError(core, c.source, c.no);
    }
}

// The values just inside each limit refused above, such as #-8 and #15 for A and #-128 and 0FFFH
// for EA. Each must assemble with no error on either core.
TEST(Kor4Checks, AcceptedEdges) {
    // The edges that must not be refused.
    const char* ok[] = {
        " org 20H\n tjp 100H", " org 7FH\n tcall 100H", " jp 3FFFH",  " ljp 0FFFFH",
        " calls 7FFH",         " srb 3",                " ref 20H",   " vent0 1,1,0",
        " extern EXT\n ref EXT\n calls EXT", " extern EXT\n ld A,EXT+1", " jr 16",
        " jr -15",             " jps 0FFFH",            " org 0FFDH\n jps 0",  " org 0FFEH\n jps 1000H",
        " ld A,#-8",           " ld A,#15",             " ld EA,#-128",        " ld EA,#0FFFH",
    };
    for (const char* s : ok)
        for (Core core : {Core::K57, Core::K56}) {
            SCOPED_TRACE(std::string(coreName(core)) + ": " + s);
            Result r = assemble(core, std::string(s) + "\n end\n");
            EXPECT_EQ(r.out.errors, 0) << r.out.console;
        }
}

// An out-of-range jr is reported once (36). The listing still shows the following nop at 0001, so
// jr kept one byte, and no "LABEL VALUE CHANGED" means both passes agreed on the sizes.
TEST(Kor4Checks, OutOfRangeJrKeepsOneByteInBothPasses) {
    // The error must not change the size: the label after it keeps its address.
    for (Core core : {Core::K57, Core::K56}) {
        Result r = assemble(core, " jr FAR\n nop\n org 40H\nFAR: nop\n end\n");
        EXPECT_EQ(r.out.errors, 1) << r.out.console;
        EXPECT_NE(r.out.console.find(errorLine(core, 36)), std::string::npos);
        EXPECT_EQ(r.out.console.find("LABEL VALUE CHANGED"), std::string::npos);
        EXPECT_NE(r.out.list.find("0001   "), std::string::npos);
    }
}

// kind57 and kind56 are the expected relocation kind numbers, and the offsets are the byte within
// the instruction that the entry patches.
struct RelocCase {
    const char* source;
    bool external;
    uint32_t kind57, kind56;  // 0: no entry
    uint8_t offset57, offset56;
    // kasm56 refuses these rows with an error, so they are skipped for that core here and checked
    // in FieldsWithoutRelocationRefuseMovableValues.
    bool refused56 = false;  // kasm56's field has no relocation kind (see below)
};

TEST(Kor4Checks, RelocationKinds) {
    const RelocCase cases[] = {
        {" extern EXT\n jp EXT", true, 9, 9, 1, 1},
        {" extern EXT\n call EXT", true, 9, 9, 1, 1},
        {" extern EXT\n ljp EXT", true, 16, 16, 1, 1},
        {" extern EXT\n lcall EXT", true, 16, 16, 1, 1},
        {" extern EXT\n org 20H\n tjp EXT", true, 9, 9, 0, 0},
        {" extern EXT\n org 20H\n tcall EXT", true, 9, 9, 0, 0},
        {" extern EXT\n calls EXT", true, 7, 7, 0, 0},
        {" extern EXT\n ref EXT", true, 17, 17, 0, 0},
        {" extern EXT\n vent0 0,0,EXT", true, 18, 1, 0, 1},
        {" extern EXT\n ld A,EXT", true, 1, 1, 1, 1},
        {" extern EXT\n ld 20H+EXT,EA", true, 1, 1, 1, 1},
        {" extern EXT\n bits EXT.1", true, 1, 0, 1, 0, true},
        {" extern EXT\n ld HL,#EXT", true, 1, 1, 1, 1},
        {" extern EXT\n ads EA,#EXT", true, 1, 0, 1, 0, true},
        {"LB: jps LB", false, 8, 8, 0, 0},
        {" jps AHEAD\n blkb 0EH\nAHEAD: nop", false, 8, 8, 0, 0},
        {"LB: jp LB", false, 9, 9, 1, 1},
        {" DATA\nV: ds 1\n CODE\n incs V", false, 1, 1, 1, 1},
    };
    for (const RelocCase& c : cases)
        for (Core core : {Core::K57, Core::K56}) {
            if (core == Core::K56 && c.refused56) continue;
            SCOPED_TRACE(std::string(coreName(core)) + ": " + c.source);
            Result r = assemble(core, std::string(c.source) + "\n end\n");
            ASSERT_EQ(r.out.errors, 0) << r.out.console;
            std::vector<kor::obj::Record> relocs;
            // Section and external relocations are gathered together; a row expects exactly one,
            // with the id matching whether the value is external.
            for (const auto& rec : r.obj.records)
                if (rec.id == kor::obj::kSectionReloc || rec.id == kor::obj::kExternReloc) relocs.push_back(rec);
            const uint32_t kind = core == Core::K57 ? c.kind57 : c.kind56;
            if (kind == 0) {
                EXPECT_TRUE(relocs.empty());
                continue;
            }
            ASSERT_EQ(relocs.size(), 1u);
            EXPECT_EQ(relocs[0].id, c.external ? kor::obj::kExternReloc : kor::obj::kSectionReloc);
            EXPECT_EQ(relocs[0].kind, kind);
            EXPECT_EQ(relocs[0].byteOffset, core == Core::K57 ? c.offset57 : c.offset56);
        }
}

// A value the linker moves cannot go into a field that no relocation kind carries: the
// bytes would be silently wrong.  Relocatable: 61; external: 60.
TEST(Kor4Checks, FieldsWithoutRelocationRefuseMovableValues) {
    // The indirect bit offset refuses movable values on both cores. kasm56 also refuses the direct
    // bit address and the ads immediate, which kasm57 relocates with kind 1 in RelocationKinds.
    struct Case {
        const char* source;
        bool k57, k56;  // refused by the core
        int error;
    } cases[] = {
        {" extern EXT\n bits @L+EXT.1", true, true, 60},
        {" DATA\nV: ds 1\n CODE\n bits @L+V.1", true, true, 61},
        {" extern EXT\n bits EXT.1", false, true, 60},
        {" extern EXT\n ads EA,#EXT", false, true, 60},
    };
    for (const Case& c : cases)
        for (Core core : {Core::K57, Core::K56}) {
            SCOPED_TRACE(std::string(coreName(core)) + ": " + c.source);
            Result r = assemble(core, std::string(c.source) + "\n end\n");
            const bool refused = core == Core::K57 ? c.k57 : c.k56;
            // A refusal must be the only error, and it must leave no object file.
            EXPECT_EQ(r.out.errors, refused ? 1 : 0) << r.out.console;
            if (refused) {
                EXPECT_NE(r.out.console.find(errorLine(core, c.error)), std::string::npos) << r.out.console;
                EXPECT_FALSE(r.out.objectWritten);
            }
        }
}

TEST(Kor4Checks, PageRecordsOnlyInKasm57) {
    Result r = assemble(Core::K57, " nop\n savepage\n checkpage\n nop\n end\n");
    ASSERT_EQ(r.out.errors, 0) << r.out.console;
    std::vector<uint8_t> ids;
    // Only page and code records are kept, in object order, so the expected list checks both that
    // the page records exist and where they sit between the code.
    for (const auto& rec : r.obj.records)
        if (rec.id == kor::obj::kPageSave || rec.id == kor::obj::kPageCheck || rec.id == kor::obj::kCode)
            ids.push_back(rec.id);
    EXPECT_EQ(ids, (std::vector<uint8_t>{0x01, 0x50, 0x51, 0x01}));
    // Only the two nops produce bytes; the page directives add records and no code.
    EXPECT_EQ(hex(r.code), "A0 A0");

    // A savepage operand gives 4 on kasm57. On kasm56 both directives give 3, the same message as
    // ram_equ and sdb.
    expectError(Core::K57, " savepage 1", 4);
    expectError(Core::K56, " savepage", 3);
    expectError(Core::K56, " checkpage", 3);
}

TEST(Kor4Checks, OverLongLinesInBothCores) {
    const std::string longLine = " nop ;" + std::string(300, 'x');
    for (Core core : {Core::K57, Core::K56}) {
        // " db " plus 130 digits, a comma and 130 digits makes 265 characters, past the 256 limit,
        // so error 64 is expected.
        Result r = assemble(core, " db " + std::string(130, '1') + "," + std::string(130, '2') + "\n end\n");
        EXPECT_NE(r.out.console.find(errorLine(core, 64)), std::string::npos) << r.out.console;
        // This line is 306 characters, yet the long text is a comment and must not count toward
        // the limit.
        Result c = assemble(core, longLine + "\n end\n");  // a long comment is no token
        EXPECT_EQ(c.out.errors, 0) << c.out.console;
    }
}

// The boundaries of both tables: 1 and 40 from the family, 41 and 64 from kOwn, and nullptr just
// outside at 0 and 65.
TEST(Kor4Texts, MessageTables) {
    EXPECT_STREQ(kasm::kor4ErrorText(1), "DUPLICATED LABEL");
    EXPECT_STREQ(kasm::kor4ErrorText(40), "MISSING ')'");
    EXPECT_STREQ(kasm::kor4ErrorText(41), "BAD OPERAND");
    EXPECT_STREQ(kasm::kor4ErrorText(48), "NOT DECLERED RAM_OGR DIRECTIVE");
    EXPECT_STREQ(kasm::kor4ErrorText(63), "ONE OF THE OPERANDS NOT ALLOWED IN 1BIT, 4BIT OR 8BIT OPERATION");
    EXPECT_STREQ(kasm::kor4ErrorText(64), "LINE TOO LONG (MAX LENGTH 256)");
    EXPECT_EQ(kasm::kor4ErrorText(65), nullptr);
    EXPECT_EQ(kasm::kor4ErrorText(0), nullptr);
    // The core's numbers of directive and expression errors land on the same meaning.
    using kasm::Err;
    using K = kor4::Kor4Err;
    // The first two rows keep their family numbers; the rest move to KOR4 numbers, except
    // NotAvailableAddress, which takes the family's org-below-location number.
    const std::pair<Err, int> map[] = {
        {Err::UndefinedSymbolInOperand, kasm::number(Err::UndefinedSymbolInOperand)},
        {Err::OutOfRelativeJumpRange, kasm::number(Err::OutOfRelativeJumpRange)},
        {Err::NoMatchMacroArguments, number(K::NoMatchMacroArgument)},
        {Err::OutOfRamRange, number(K::OutOfRamRange)},
        {Err::RamOrgNotDeclared, number(K::RamOrgNotDeclared)},
        {Err::OnlyAddSubtractOnExternal, number(K::OnlyAddSubtractOnExternal)},
        {Err::NotAvailableAddress, kasm::number(Err::OrgBelowLocation)},
        {Err::VariableNameUsedForOtherSymbol, number(K::VariableNameUsedForOtherSymbol)},
        {Err::UndefinedVarSymbol, number(K::UndefinedVarSymbol)},
        {Err::ErrorOrgAddress, number(K::ErrorOrgAddress)},
        {Err::NewLineBeforeEndOfFile, number(K::NewLineBeforeEndOfFile)},
        {Err::TooManyExternalSymbols, number(K::TooManyExternalSymbols)},
        {Err::TooManyRelocatableSymbols, number(K::TooManyRelocatableSymbols)},
        {Err::MacroArgumentNull, number(K::MacroArgumentNull)},
        {Err::LineTooLong, number(K::LineTooLong)},
    };
    for (auto& [canonical, own] : map)
        EXPECT_EQ(kasm::kor4ErrorNumber(canonical), own) << kasm::number(canonical);
}

// Everything runAssembler writes goes to the stream and is returned as one string.
std::string run(const kasm::Target& t, std::vector<std::string> args) {
    std::ostringstream out;
    kasm::runAssembler(t, args, out);
    return out.str();
}

TEST(Kor4Texts, BannersVersionsAndUsage) {
    const std::string v57 = run(kasm::kasm57Target(), {"-V"});
    // rfind with position 0 succeeds only at 0, so this is a starts-with check. kasm56's banner
    // has no dot after "Ver".
    EXPECT_EQ(v57.rfind("KOR4 Assembler for 57 Core Ver. 2.14T(Win32)\n", 0), 0u) << v57;
    EXPECT_NE(v57.find("\n Version 2.14T(Win32)\n"), std::string::npos);
    const std::string v56 = run(kasm::kasm56Target(), {"-V"});
    EXPECT_EQ(v56.rfind("KOR4 Assembler for 56 Core Ver 2.14T(Win32)\n", 0), 0u) << v56;
    EXPECT_NE(v56.find("\n Version 2.14T(Win32)\n"), std::string::npos);
    // Both an unknown option and an empty argument list are expected to print the usage text.
    EXPECT_NE(run(kasm::kasm57Target(), {"-q"}).find("  KASM57  -[eEmSV] file\n  -exxx"), std::string::npos);
    EXPECT_NE(run(kasm::kasm56Target(), {}).find("  KASM56  -[eEmSV] file\n"), std::string::npos);
}

TEST(Kor4Texts, Headings) {
    kasm::Options opt;
    // With an error file named, the error information file is written even though the source has
    // no errors.
    opt.errFile = "t.err";
    // kasm57: short list heading; error file with the long heading and a blank line
    // before its own name.
    Result a = assemble(Core::K57, " nop\n end\n", "/k4/t.asm", opt);
    EXPECT_NE(a.out.list.find("\n\n     KOR4 Assembler for 57 Core Ver. 2.14T(Win32)\n\n"), std::string::npos);
    EXPECT_NE(a.out.list.find("Source File Name : t.asm\n"), std::string::npos) << a.out.list;
    EXPECT_NE(a.out.errInfo.find(" : t.l\n\nAssembly Error Information File: t.err\n\n"), std::string::npos)
        << a.out.errInfo;
    // kasm56: short heading in both files, and the source always named with ".src".
    Result b = assemble(Core::K56, " nop\n end\n", "/k4/t.asm", opt);
    EXPECT_NE(b.out.list.find("Source File Name : t.src\n"), std::string::npos) << b.out.list;
    EXPECT_NE(b.out.errInfo.find("Source File Name : t.src\n"), std::string::npos);
    EXPECT_NE(b.out.errInfo.find(" : t.l\n\n\nAssembly Error Information File: t.err\n\n"), std::string::npos)
        << b.out.errInfo;
}

}  // namespace
}  // namespace kor4::test

namespace kor4::test {
namespace {

// Reusing P1 and P2 as labels later must raise no duplicate-label error, and the code is just the
// three nops.
TEST(Kor4Checks, PageDirectivesIgnoreTheirLabelAndShowNoAddress) {
    // The labels on savepage/checkpage define nothing: the same names label code later
    // without a duplicate-definition error.
    Result r = assemble(Core::K57, " nop\nP1: savepage\nP2: checkpage\nP1: nop\nP2: nop\n end\n");
    ASSERT_EQ(r.out.errors, 0) << r.out.console;
    EXPECT_EQ(hex(r.code), "A0 A0 A0");
    // Listed like a line without code: the line number, then blanks up to the source text.
    for (const char* text : {"P1: savepage", "P2: checkpage"}) {
        SCOPED_TRACE(text);
        size_t at = r.out.list.find(text);
        ASSERT_NE(at, std::string::npos);
        // `head` is the text from the start of the listing line up to the label.
        size_t begin = r.out.list.rfind('\n', at) + 1;
        std::string head = r.out.list.substr(begin, at - begin);
        size_t digits = head.find_first_not_of(' ');
        ASSERT_NE(digits, std::string::npos);
        // After the first run of digits (the line number), only blanks may follow before the
        // source text, so no address column is printed.
        size_t after = head.find_first_not_of("0123456789", digits);
        EXPECT_EQ(head.find_first_not_of(' ', after), std::string::npos) << head;
    }
}

}  // namespace
}  // namespace kor4::test
