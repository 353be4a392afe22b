// The register area: what `reg` and `bit` define for it, the bit forms that address it,
// and the rights and width checks on its registers.
#include <deque>
#include <map>

#include "tools/asm/kor4/asm4.h"
#include "tools/asm/kor4/tests/helpers.h"

namespace kor4::test {
namespace {

using kasm::Err;

// Just enough of the assembler's services for the directive helper: numbers as
// operands, errors recorded.
class FakeServices : public kasm::Services {
 public:
    // Fixed answers: pass 2, location 0, section 0, no section fixed, and no symbols found.
    int pass() const override { return 2; }
    uint32_t location() const override { return 0; }
    int currentSection() const override { return 0; }
    bool sectionIsFixed(int) const override { return false; }
    uint32_t romSize() const override { return 65536; }
    kasm::Operand evaluate(const kasm::TokenList& t) override { return evaluateExpression(t); }
    // Only a single Number token is parsed, with a trailing H or h meaning hex. "0DFH" loses its H
    // and parses as 0x0DF, while "1" parses as 1. Names such as "r" or "rw", and longer token
    // lists, come back as Form::Immediate with no value set.
    kasm::Operand evaluateExpression(const kasm::TokenList& t) override {
        kasm::Operand op;
        op.form = kasm::Form::Value;
        if (t.size() == 1 && t[0].kind == kasm::Tok::Number) {
            std::string s(t[0].text);
            const bool h = s.back() == 'H' || s.back() == 'h';
            if (h) s.pop_back();
            op.value = int32_t(std::stol(s, nullptr, h ? 16 : 10));
        } else {
            op.form = kasm::Form::Immediate;
        }
        return op;
    }
    std::optional<kasm::SymbolInfo> findSymbol(std::string_view) const override { return std::nullopt; }
    // error and errorRaw keep the first error of a definition and replaceError overwrites it. A
    // stored 0 means no error, which is why the test compares err with number(c.error).
    void error(kasm::Err e) override { if (!err) err = kasm::number(e); }
    void replaceError(kasm::Err e) override { err = kasm::number(e); }
    void errorRaw(int no) override { if (!err) err = no; }
    bool hasError() const override { return err != 0; }
    void warning(kasm::Warn) override {}
    void emit(uint8_t, uint8_t) override {}
    void relocate(uint8_t, int, const kasm::Operand&) override {}
    void rawRecord(std::span<const uint8_t>) override {}
    int err = 0;
};

// A value-initialized Err; the table uses it for definitions that must be accepted.
constexpr kasm::Err kNoError{};

// Tokens and operands are views: what they view is kept for the whole test program.
kasm::TokenList tok(const std::string& text) {
    // Deques never move their elements on emplace_back, so the string_view in each token and the
    // Token pointer inside the returned TokenList stay valid after later calls. A vector could
    // reallocate and leave them dangling.
    static std::deque<std::string> texts;
    static std::deque<kasm::Token> tokens;
    kasm::Token& t = tokens.emplace_back();
    // A leading digit makes a Number, so "0DFH" and "40H" are numbers and "r", "wr" and "read" are
    // names.
    t.kind = (text[0] >= '0' && text[0] <= '9') ? kasm::Tok::Number : kasm::Tok::Name;
    t.text = texts.emplace_back(text);
    return kasm::TokenList(&t, 1);
}

// Each row gives the directive form, the address and bit, the operands after the address, the
// expected error, and the read/write rights, width mask and alias expected after an accepted
// definition.
TEST(Kor4Area, RegisterDefinitions) {
    struct Case {
        bool bit;
        int32_t address, bitNo;
        std::vector<std::string> rest;
        kasm::Err error;  // kNoError when the definition is accepted
        bool read, write;
        int width;
        // The alias is the address in lowercase hex, with ".bit" for `bit` definitions. It is
        // empty for the address outside the area.
        const char* name;
    } cases[] = {
        {false, 0xF80, 0, {}, kNoError, true, true, 0xDF, "0xf80"},
        {false, 0xF81, 0, {}, kNoError, true, true, 0x5F, "0xf81"},        // odd: no 8-bit access
        {false, 0xF82, 0, {"r"}, kNoError, true, false, 0xDF, "0xf82"},
        {false, 0xF82, 0, {"W"}, kNoError, false, true, 0xDF, "0xf82"},
        {false, 0xF82, 0, {"wr", "50H"}, kNoError, true, true, 0x50, "0xf82"},
        {false, 0xF82, 0, {"40H"}, kNoError, true, true, 0x40, "0xf82"},    // width without access
        {false, 0xF83, 0, {"rw", "0DFH"}, kNoError, true, true, 0x5F, "0xf83"},  // odd wins over width
        {false, 0x20, 0, {"r"}, kNoError, true, false, 0xDF, ""},           // outside the area
        {false, 0xF80, 0, {"read"}, Err::IllegalReadWriteMode, true, true, 0xDF, "0xf80"},
        {false, 0xF80, 0, {"r", "r"}, Err::BadValue, true, false, 0xDF, "0xf80"},
        {false, 0xF80, 0, {"1", "2"}, Err::IllegalReadWriteMode, true, true, 0x02, "0xf80"},
        {false, 0xF80, 0, {"r", "1", "2"}, Err::OperandCountMismatch, true, true, 0xDF, "0xf80"},
        {true, 0xFB3, 2, {}, kNoError, true, true, 0x14, "0xfb3.2"},
        {true, 0xFF3, 0, {"r"}, kNoError, true, false, 0x11, "0xff3.0"},
        {true, 0xFB3, 1, {"10H"}, Err::IllegalReadWriteMode, true, true, 0x12, "0xfb3.1"},
    };
    const Isa& isa = kasm::kor4InstructionSet(Core::K57);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.address) + (c.rest.empty() ? "" : " " + c.rest[0]));
        FakeServices svc;
        kasm::Operand addr;
        // A `bit` definition passes its bit number in value2 with Form::ValueBit; a `reg` uses
        // Form::Value.
        addr.form = c.bit ? kasm::Form::ValueBit : kasm::Form::Value;
        addr.value = c.address;
        addr.value2 = c.bitNo;
        std::vector<kasm::TokenList> rest;
        for (const std::string& s : c.rest) rest.push_back(tok(s));
        std::optional<kasm::RegisterDefinition> d = isa.registerDirective(svc, c.bit, addr, rest);
        // A definition comes back even when an error is recorded. Rows with an error check only
        // the error number and then skip the rest.
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(svc.err, kasm::number(c.error));
        if (c.error != kNoError) continue;
        EXPECT_EQ(bool(d->cls & kSymRead), c.read);
        EXPECT_EQ(bool(d->cls & kSymWrite), c.write);
        EXPECT_EQ(widthOf(d->cls), c.width);
        EXPECT_EQ(d->alias, c.name);
    }
}

// The bit forms that address the register area, packed from the table directly.
TEST(Kor4Area, AreaBitEncodings) {
    struct Case {
        const char* mnemonic;
        Cls first, second;
        int32_t address, bit;
        const char* k57;
        const char* k56;
    } cases[] = {
        {"bits", Cls::FBb, Cls::None, 0xFB3, 2, "FF A3", "9D A3"},
        {"bits", Cls::FBb, Cls::None, 0xFF3, 2, "FF E3", "9D E3"},
        {"btst", Cls::FBb, Cls::None, 0xFB0, 0, "F9 80", "BF 80"},
        {"btsf", Cls::FBb, Cls::None, 0xFFF, 3, "F8 FF", "BE FF"},
        {"btstz", Cls::FBb, Cls::None, 0xFBA, 1, "FD 9A", "9F 9A"},
        {"bitr", Cls::FBb, Cls::None, 0xFF5, 1, "FE D5", "9C D5"},
        {"band", Cls::C, Cls::FBb, 0xFB1, 3, "F5 B1", "AC B1"},
        {"bor", Cls::C, Cls::FBb, 0xFF1, 0, "F6 C1", "AE C1"},
        {"bxor", Cls::C, Cls::FBb, 0xFB2, 1, "F7 92", "BC 92"},
        {"ldb", Cls::FBb, Cls::C, 0xFB4, 2, "FC A4", "9B A4"},
        {"ldb", Cls::C, Cls::FBb, 0xFF4, 2, "F4 E4", "BD E4"},
        {"bits", Cls::DAb, Cls::None, 0xF80, 3, "F1 80", "B5 80"},
        {"btst", Cls::DAb, Cls::None, 0xF8A, 1, "D3 8A", "97 8A"},
    };
    // When several forms match the two operand classes, the last one found is used.
    for (const Case& c : cases) {
        const Mnemonic* m = findMnemonic(c.mnemonic);
        ASSERT_NE(m, nullptr);
        const Form* f = nullptr;
        for (int k = 0; k < m->formCount; ++k)
            if (m->forms[k].opd[0] == c.first && m->forms[k].opd[1] == c.second) f = &m->forms[k];
        ASSERT_NE(f, nullptr) << c.mnemonic;
        EncOperand ops[3];
        // In the forms whose first operand is C (band, bor, bxor and ldb C,b), the bit address is
        // the second operand, so it goes in ops[1]. The other slots stay default-constructed.
        const int bitAt = c.first == Cls::C ? 1 : 0;
        ops[bitAt].value = c.address;
        ops[bitAt].bit = c.bit;
        // The same operands are packed for each core and compared with that core's column.
        for (Core core : {Core::K57, Core::K56}) {
            Packed p;
            ASSERT_TRUE(pack(*m, *f, core, ops, p));
            EXPECT_EQ(hex(p.bytes, p.length), core == Core::K57 ? c.k57 : c.k56) << c.mnemonic;
        }
    }
}

// End to end through the assembler: `reg` and `bit` enter the register-area names, and
// the instructions look their operands up there.
TEST(Kor4Area, RegisterAreaThroughTheAssembler) {
    struct Case {
        const char* source;
        const char* k57;  // bytes, or "" when error `no` is expected
        int no;
    } cases[] = {
        {"B1 bit 0FB3H.2\nB2 bit 0FF3H.2\n bits 0FB3H.2\n bits 0FF3H.2", "FF A3 FF E3", 0},
        {" bits 0FB3H.2", "", 41},
        {"P reg 0FB3H\n bits 0FB3H.2\n bits P.1", "FF A3 FF 93", 0},
        {"P reg 0FB3H,rw,0C0H\n bits 0FB3H.2", "", 41},        // no bit operations
        {"P reg 0FB3H,rw,13H\n bits 0FB3H.1\n bits 0FB3H.0", "FF 93 FF 83", 0},
        {"P reg 0FB3H,rw,13H\n bits 0FB3H.2", "", 41},         // bit 2 not allowed
        {"P reg 0F80H,r\n ld 0F80H,A", "", 24},
        {"P reg 0F80H,w\n ld A,0F80H", "", 23},
        {"P reg 0F80H,w\n incs 0F80H", "", 22},
        {"P reg 0F80H,r\n ld A,P", "8C 80", 0},
        {"P reg 0F80H,rw,40H\n ld EA,P", "", 63},                // 4-bit register, 8-bit access
        {"P reg 0F80H,rw,80H\n ld A,P", "", 63},
        {"P reg 0F81H\n ld EA,P", "", 63},                       // odd address
        {" ld A,P\nP reg 0F80H", "", 41},                        // used before its definition
        {"P reg 0F80H,rx", "", 8},
        {"P reg 0F80H\n ld EA,P\n ld P,A", "CE 80 89 80", 0},
        // Program addresses are not looked up in the register area.
        {"P reg 0F80H\n jp 0F80H\n call 0F80H", "DB 0F 80 DB 4F 80", 0},
        {" org 20H\n tjp 0F80H\n vent0 0,0,0F80H", "0F 80 0F 80", 0},
        // FC.@r names a cell chosen by the register at run time: no lookup either.
        {" btst 0FC4H.@L", "F9 41", 0},
        {"F reg 0FC0H,r\n bits 0FC0H.@L", "FF 40", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        // The sources carry no `end`, so one is appended.
        Result r = assemble(Core::K57, std::string(c.source) + "\n end\n");
        // Rows with an error only look for that message's console line; the bytes are not checked.
        if (c.no == 0) {
            EXPECT_EQ(r.out.errors, 0) << r.out.console;
            EXPECT_EQ(hex(r.code), c.k57);
        } else {
            EXPECT_NE(r.out.console.find(errorLine(Core::K57, c.no)), std::string::npos) << r.out.console;
        }
    }
}

// "@r+DA.b" with an offset, once the core reads "@REG + expr . expr".
struct Case {
    const char* source;
    const char* k57;
    const char* k56;
};

// The offset in "@r+expr.bit" has a limit: 0FH assembles, and 10H gives error 41, as the last
// assembly checks.
TEST(Kor4Area, IndirectBitWithOffset) {
    const Case cases[] = {
        {" bits @H+5.2\n btst @E+0FH.0", "FF 25 F9 0F", "9D 25 BF 0F"},
        {" band C,@Y+3.3\n ldb @L+1.1,C", "F5 33 FC 11", "AC 33 9B 11"},
    };
    for (const Case& c : cases)
        for (Core core : {Core::K57, Core::K56}) {
            // The core name in the trace shows which core failed, since each source runs on both
            // cores.
            SCOPED_TRACE(std::string(coreName(core)) + c.source);
            Result r = assemble(core, std::string(c.source) + "\n end\n");
            EXPECT_EQ(r.out.errors, 0) << r.out.console;
            EXPECT_EQ(hex(r.code), core == Core::K57 ? c.k57 : c.k56);
        }
    Result bad = assemble(Core::K57, " bits @H+10H.2\n end\n");
    EXPECT_NE(bad.out.console.find(errorLine(Core::K57, 41)), std::string::npos) << bad.out.console;
}

}  // namespace
}  // namespace kor4::test
