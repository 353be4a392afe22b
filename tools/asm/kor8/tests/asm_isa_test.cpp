// KOR8 instruction statements through the instruction-set interface, with a small
// stand-in for the assembler core's services (operand grammar, symbols, output).
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "tools/asm/kor8/asm88.h"
#include "tools/asm/kor8/decode.h"
#include "tools/asm/kor8/kasm88_target.h"
#include "tools/common/objcodes.h"

namespace {

using kasm::Err;
using kasm::Form;
using kasm::Operand;
using kasm::Tok;
using kasm::Token;
using kasm::TokenList;

// Symbol entry of FakeCore. The cls bits use the ClassBits values of table.h: 0x1 write-only, 0x2
// read-only, 0x4 working register. reg() accepts a symbol as a register only when bit 0x4 is set,
// which is how acc at 0xC3 acts as r3.
struct Sym {
    int32_t value;
    int reloc;        // kasm::Reloc
    int section;      // section, or external index
    uint32_t cls;     // own class bits (register symbols, modes)
};

// One relocate() call as recorded: the kind and byte offset the instruction set passed, plus the
// operand's reloc, section, value and high-byte flag. This lets tests check entries after assemble
// returns.
struct RelocRec {
    int kind;
    int offset;
    int reloc;
    int section;
    int32_t value;
    bool high;
};

// Stand-in for the core: a reduced operand grammar (registers, @, #, #x[reg], x.b, +, -,
// unary -, '<', numbers with an H suffix, $ and symbols) that fills Operand the way the
// core does, then lets the instruction set classify it.
class FakeCore : public kasm::Services {
 public:
    // Preset symbols give worked distances from loc 0x100. For jr near (2 bytes), 0x110 - 0x102 =
    // 0x0E. For jr back, 0x84 - 0x102 = -0x7E, stored as 0x82. For jr far, 0x1CB - 0x102 = 201,
    // past +127.
    explicit FakeCore(const kasm::InstructionSet& isa) : isa_(isa) {
        // Section 1 differs from the core's section 0, so any relative jump to lbl crosses
        // sections.
        syms["lbl"] = {0x10, kasm::kRelocatable, 1, 0};        // section 1 (DATA)
        syms["near"] = {0x110, kasm::kRelocatable, 0, 0};      // code section, ahead
        syms["back"] = {0x84, kasm::kRelocatable, 0, 0};
        syms["far"] = {0x100 + 3 + 200, kasm::kRelocatable, 0, 0};
        syms["ext"] = {0, kasm::kExternal, 0, 0};
        // Class 0x2 marks FLAGS read-only, so writing it (ld FLAGS, #1) reports a first-operand
        // write violation.
        syms["FLAGS"] = {0xD5, kasm::kAbsolute, 0, 0x2};       // reg 0D5H, "r"
        syms["OUTP"] = {0xE0, kasm::kAbsolute, 0, 0x1};        // reg 0E0H, "w"
        syms["acc"] = {0xC3, kasm::kAbsolute, 0, 0x4};         // reg r3
    }

    // Each test sets passNo to 1 or 2 before assembling; only pass 2 reports undefined symbols.
    int passNo = 2;
    // Location of the statement being assembled: the value of $ and the base of every relative
    // displacement in these tests.
    uint32_t loc = 0x100;
    int section = 0;
    std::map<std::string, Sym, std::less<>> syms;
    // Number of the first error reported (0 when none); assembleLine copies it into Result.error.
    int pending = 0;
    std::vector<uint8_t> code, attr;
    std::vector<RelocRec> relocs;

    // The core queries below answer from the public fields, so a test can set pass, location and
    // section directly.
    int pass() const override { return passNo; }
    uint32_t location() const override { return loc; }
    int currentSection() const override { return section; }
    bool sectionIsFixed(int) const override { return false; }
    uint32_t romSize() const override { return 65536; }

    // Picks the addressing form from the token shape, checked in this order: a leading # (indexed
    // when the last token is ], else immediate), a leading @, any Dot (bit operand), a lone
    // register name, else a plain value. An empty list is classified with the default form.
    Operand evaluate(const TokenList& t) override {
        Operand op;
        op.tokenCount = uint32_t(t.size());
        if (t.empty()) {
            isa_.classify(*this, op);
            return op;
        }
        // Holds the index of the last Dot token; t.size() means there is none.
        size_t dot = t.size();
        for (size_t i = 0; i < t.size(); ++i)
            if (t[i].kind == Tok::Dot) dot = i;
        // For #10H[r2] the tokens are # 10H [ r2 ]. The offset expression spans tokens 1..lb-1 and
        // is moved to value2; the register between the brackets becomes value (0xC2) and adds its
        // class.
        if (t[0].isOp("#")) {
            if (t.back().isOp("]")) {
                size_t lb = 1;
                while (lb < t.size() && !t[lb].isOp("[")) ++lb;
                expr(TokenList(t.begin() + 1, t.begin() + long(lb)), op);
                op.value2 = op.value;
                auto r = reg(TokenList(t.begin() + long(lb) + 1, t.end() - 1));
                op.value = r.first;
                op.cls |= r.second;
                op.form = Form::Indexed;
            } else {
                expr(TokenList(t.begin() + 1, t.end()), op);
                op.form = Form::Immediate;
            }
        } else if (t[0].isOp("@")) {
            TokenList rest(t.begin() + 1, t.end());
            auto r = reg(rest);
            if (r.second) {
                op.value = r.first;
                op.cls |= r.second;
                op.form = Form::IndirectRegister;
            } else {
                expr(rest, op);
                op.form = Form::IndirectValue;
            }
        } else if (dot < t.size()) {
            TokenList left(t.begin(), t.begin() + long(dot)), right(t.begin() + long(dot) + 1, t.end());
            auto r = reg(left);
            Operand b;
            expr(right, b);
            if (r.second) {
                op.value = r.first;
                op.cls |= r.second;
                op.form = Form::RegisterBit;
            } else {
                expr(left, op);
                op.form = Form::ValueBit;
            }
            op.value2 = b.value;
        } else if (auto r = reg(t); r.second) {
            op.value = r.first;
            op.cls |= r.second;
            op.form = Form::Register;
        } else {
            expr(t, op);
            op.form = Form::Value;
        }
        // Classification by the instruction set adds the range and form bits that form matching
        // compares.
        isa_.classify(*this, op);
        return op;
    }
    // Evaluates a bare expression with no classification, always with the Value form.
    Operand evaluateExpression(const TokenList& t) override {
        Operand op;
        expr(t, op);
        op.form = Form::Value;
        return op;
    }
    // No symbol is ever found through this query; lookups in these tests go through syms inside
    // expr().
    std::optional<kasm::SymbolInfo> findSymbol(std::string_view) const override { return std::nullopt; }
    // Only the first error is kept. That is why each error test expects exactly one error number
    // even when later checks could also fail.
    void error(Err e) override {
        if (!pending) pending = kasm::number(e);
    }
    // Unlike error(), this overwrites any pending error.
    void replaceError(Err e) override { pending = kasm::number(e); }
    // Raw numbers are offset by 1000 so they cannot be mistaken for an Err number.
    void errorRaw(int n) override {
        if (!pending) pending = 1000 + n;
    }
    bool hasError() const override { return pending != 0; }
    void warning(kasm::Warn) override {}
    // Code and attribute bytes are collected in step; Result turns both into hex text.
    void emit(uint8_t c, uint8_t a) override {
        code.push_back(c);
        attr.push_back(a);
    }
    void relocate(uint8_t kind, int offset, const Operand& op) override {
        relocs.push_back({kind, offset, op.reloc, op.section, op.value, op.highTaken});
    }
    // Raw records are dropped; no test inspects them.
    void rawRecord(std::span<const uint8_t>) override {}

 private:
    // A register name or a symbol with the working-register class.
    std::pair<int32_t, uint32_t> reg(const TokenList& t) {
        // Only a single Name token can be a register. Register names come first, then symbols with
        // the working-register bit. The result {0, 0} means no register, and callers test .second.
        if (t.size() != 1 || t[0].kind != Tok::Name) return {0, 0};
        if (auto r = isa_.registerName(t[0].text)) return *r;
        auto it = syms.find(t[0].text);
        // acc yields {0xC3, 0x4}, so ld acc, #1 takes the working-register form 3C 01.
        if (it != syms.end() && (it->second.cls & 0x4)) return {it->second.value, it->second.cls};
        return {0, 0};
    }

    // Optional leading < selects the high byte. Terms follow, separated by runs of + and - where
    // each - flips the sign. Numbers with an H suffix are hex, $ is loc, and names come from syms.
    // An undefined name leaves 0, sets forward, and is an error only in pass 2.
    void expr(const TokenList& t, Operand& op) {
        size_t i = 0;
        bool high = false;
        if (i < t.size() && t[i].isOp("<")) {
            high = true;
            ++i;
        }
        int64_t total = 0;
        int relocCount = 0;
        while (i < t.size()) {
            int sign = 1;
            while (i < t.size() && (t[i].isOp("+") || t[i].isOp("-"))) {
                if (t[i].isOp("-")) sign = -sign;
                ++i;
            }
            if (i >= t.size()) break;
            const Token& k = t[i++];
            int64_t v = 0;
            if (k.kind == Tok::Number) {
                std::string s(k.text);
                int base = 10;
                if (s.back() == 'H' || s.back() == 'h') {
                    base = 16;
                    s.pop_back();
                }
                // "1234H" loses its suffix and is read in base 16; numbers begin with a digit,
                // hence 0FFH for 255.
                v = std::stoll(s, nullptr, base);
            } else if (k.kind == Tok::Location) {
                v = loc;
                op.reloc = kasm::kRelocatable;
                op.section = section;
                ++relocCount;
            } else {
                auto it = syms.find(k.text);
                if (it == syms.end()) {
                    op.forward = true;
                    // Pass 1 stays silent so a forward reference can still be sized (see
                    // PassOneSizes).
                    if (passNo == 2) error(Err::UndefinedSymbolInOperand);
                } else {
                    v = it->second.value;
                    op.cls |= it->second.cls;
                    if (it->second.reloc != kasm::kAbsolute) {
                        op.reloc = uint8_t(it->second.reloc);
                        op.section = it->second.section;
                        ++relocCount;
                    }
                }
            }
            total += sign * v;
        }
        // Two relocatable terms give an absolute result: #near-back is 0x110 - 0x84 = 0x8C with no
        // relocation entry.
        if (relocCount == 2) op.reloc = kasm::kAbsolute;
        int32_t value = int32_t(total);
        // For 0x1234, lowBeforeHigh keeps 0x34 and value becomes 0x12. For lbl (0x10) the value
        // becomes 0x00, giving 1C 00 for ld r1, #<lbl.
        if (high) {
            op.lowBeforeHigh = uint8_t(value & 0xFF);
            value = (value >> 8) & 0xFF;
            op.highTaken = true;
            op.cls |= kasm::kClsHighByte;
        }
        // These class bits mirror the relocation type so classify and the packer can see
        // relocatable and external operands.
        if (op.reloc == kasm::kRelocatable) op.cls |= kasm::kClsRelocatable;
        if (op.reloc == kasm::kExternal) op.cls |= kasm::kClsExternal;
        op.value = value;
    }

    const kasm::InstructionSet& isa_;
};

// Tokens view their text: the texts made here are kept for the whole test program.
std::string_view keep(std::string text) {
    // Adding at the end of a deque keeps every earlier string in place, so the views handed out
    // earlier stay valid.
    static std::deque<std::string> arena;
    return arena.emplace_back(std::move(text));
}

// Spaces are skipped. A name starts with a letter or underscore. A number starts with a digit,
// runs over hex digits and takes an optional H, so 0C5H is one token. Every other character
// becomes a one-character operator, so -5 is an operator followed by a number.
std::vector<Token> tokenize(const std::string& s) {
    std::vector<Token> out;
    size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (c == ' ') {
            ++i;
            continue;
        }
        Token t;
        t.column = int(i);
        if (std::isalpha((unsigned char)c) || c == '_') {
            size_t j = i;
            while (j < s.size() && (std::isalnum((unsigned char)s[j]) || s[j] == '_')) ++j;
            t.kind = Tok::Name;
            t.text = keep(s.substr(i, j - i));
            i = j;
        } else if (std::isdigit((unsigned char)c)) {
            size_t j = i;
            while (j < s.size() && std::isxdigit((unsigned char)s[j])) ++j;
            if (j < s.size() && (s[j] == 'H' || s[j] == 'h')) ++j;
            t.kind = Tok::Number;
            t.text = keep(s.substr(i, j - i));
            i = j;
        } else if (c == '.') {
            t.kind = Tok::Dot;
            t.text = ".";
            ++i;
        } else if (c == '$') {
            t.kind = Tok::Location;
            t.text = "$";
            ++i;
        } else {
            t.kind = Tok::Operator;
            t.text = keep(std::string(1, c));
            ++i;
        }
        out.push_back(t);
    }
    return out;
}

// Outcome of one assembled line: the size assemble returned, the first error number (0 if none),
// and the emitted code and attribute bytes as hex text.
struct Result {
    uint32_t size = 0;
    int error = 0;
    std::string bytes;
    std::string attr;
    std::vector<RelocRec> relocs;
};

// Formats bytes as upper-case pairs separated by spaces, e.g. {0x74, 0x30, 0x20} gives "74 30 20".
// t holds a space, two digits and the terminator.
std::string hex(const std::vector<uint8_t>& b) {
    std::string s;
    char t[4];
    for (size_t i = 0; i < b.size(); ++i) {
        std::snprintf(t, sizeof t, i ? " %02X" : "%02X", b[i]);
        s += t;
    }
    return s;
}

// Assembles "mnemonic op, op, ..." in the given pass.
Result assembleLine(const std::string& line, int pass = 2, int section = 0) {
    const kasm::InstructionSet& isa = kasm::kor8InstructionSet();
    // A new core per line means no errors, bytes or relocations carry over between calls.
    FakeCore core(isa);
    core.passNo = pass;
    core.section = section;
    const size_t sp = line.find(' ');
    const std::string name = line.substr(0, sp);
    // Adding to a deque leaves earlier vectors in place, so TokenLists made from them stay valid
    // as more operands are added.
    std::deque<std::vector<Token>> tokens;  // the operands view these
    std::vector<TokenList> ops;
    if (sp != std::string::npos) {
        std::string rest = line.substr(sp + 1);
        size_t start = 0;
        while (true) {
            size_t comma = rest.find(',', start);
            ops.push_back(tokens.emplace_back(
                tokenize(rest.substr(start, comma == std::string::npos ? std::string::npos : comma - start))));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    // An unknown mnemonic fails the test and returns an empty Result, so the later comparisons
    // fail as well.
    const int index = isa.findMnemonic(name);
    EXPECT_GE(index, 0) << name;
    Result r;
    if (index < 0) return r;
    r.size = isa.assemble(core, index, ops);
    r.error = core.pending;
    r.bytes = hex(core.code);
    r.attr = hex(core.attr);
    r.relocs = core.relocs;
    // In pass 2 the byte count emitted must equal the size assemble returns; pass 1 is only
    // checked through its size.
    if (pass == 2) {
        EXPECT_EQ(core.code.size(), r.size) << line;
    }
    return r;
}

// "h4 30 20" with h = 7 gives "74 30 20": the first byte's high nibble comes from h.
std::string withHigh(const char* pattern, int h) {
    // Only a leading 'h' is replaced; a pattern without it is returned unchanged.
    std::string s = pattern;
    if (s[0] == 'h') s[0] = "0123456789ABCDEF"[h];
    return s;
}

// Each pass runs on its own core, so pass 1 is checked only through its returned size and its lack
// of errors.
void expectEncodes(const std::string& line, const std::string& bytes) {
    SCOPED_TRACE(line);
    Result r2 = assembleLine(line, 2);
    EXPECT_EQ(r2.error, 0);
    EXPECT_EQ(r2.bytes, bytes);
    // Pass 1 must size the statement as pass 2 does.
    Result r1 = assembleLine(line, 1);
    EXPECT_EQ(r1.error, 0);
    EXPECT_EQ(r1.size, r2.size);
}

// Each mnemonic fixes the high nibble of the opcode and the form fixes the low nibble (2..6). A
// register address is written as C0+n for a working register, and the source byte comes before the
// destination: adc 20H, 30H gives 14 30 20. With #1234H only the low byte 34 is kept.
TEST(Kor8Isa, ArithmeticFamilyEveryForm) {
    const std::pair<const char*, int> mnemonics[] = {
        {"add", 0}, {"adc", 1}, {"sub", 2}, {"sbc", 3}, {"or", 4},
        {"and", 5}, {"tcm", 6}, {"tm", 7},  {"cp", 0xA}, {"xor", 0xB}};
    const std::pair<const char*, const char*> forms[] = {
        {"r1, r2", "h2 12"},        {"r1, @r2", "h3 12"},       {"r1, 20H", "h4 20 C1"},
        {"20H, r2", "h4 C2 20"},    {"20H, 30H", "h4 30 20"},   {"r1, @20H", "h5 20 C1"},
        {"20H, @r2", "h5 C2 20"},   {"20H, @30H", "h5 30 20"},  {"r1, #3", "h6 C1 03"},
        {"20H, #3", "h6 20 03"},    {"0FFH, #1234H", "h6 FF 34"}};
    for (auto& [m, h] : mnemonics)
        for (auto& [ops, bytes] : forms) expectEncodes(std::string(m) + " " + ops, withHigh(bytes, h));
}

// Register and register-address forms use the base opcode; the indirect forms use base + 1. So dec
// @r3 gives 01 C3.
TEST(Kor8Isa, SingleOperandFamilyEveryForm) {
    const std::pair<const char*, int> mnemonics[] = {
        {"clr", 0xB0}, {"com", 0x60}, {"da", 0x40}, {"dec", 0x00}, {"rl", 0x90}, {"rlc", 0x10},
        {"rr", 0xE0},  {"rrc", 0xC0}, {"sra", 0xD0}, {"swap", 0xF0}, {"pop", 0x50}, {"push", 0x70}};
    for (auto& [m, op] : mnemonics) {
        char a[8], b[8];
        std::snprintf(a, sizeof a, "%02X", op);
        std::snprintf(b, sizeof b, "%02X", op + 1);
        expectEncodes(std::string(m) + " r3", std::string(a) + " C3");
        expectEncodes(std::string(m) + " 20H", std::string(a) + " 20");
        expectEncodes(std::string(m) + " @r3", std::string(b) + " C3");
        expectEncodes(std::string(m) + " @20H", std::string(b) + " 20");
    }
}

struct Case {
    const char* line;
    const char* bytes;
};

TEST(Kor8Isa, OtherMnemonicsEveryForm) {
    // Relative targets are counted from the instruction's end at loc 0x100. btjrf near is 3 bytes:
    // 0x110 - 0x103 = 0x0D. btjrt back gives 0x84 - 0x103 = -0x7F, stored as 0x81. An index offset
    // of 0x80 exceeds -128..127, so ldc takes the 4-byte form. lde differs from ldc by bit 0 of
    // the pair byte (24 against 25). srp #0C7H keeps 0xC7 & 0xF8 = 0xC0.
    const Case cases[] = {
        // one byte
        {"ccf", "EF"}, {"di", "8F"}, {"ei", "9F"}, {"enter", "1F"}, {"exit", "2F"}, {"idle", "6F"},
        {"iret", "BF"}, {"next", "0F"}, {"nop", "FF"}, {"rcf", "CF"}, {"ret", "AF"}, {"sb0", "4F"},
        {"sb1", "5F"}, {"scf", "DF"}, {"stop", "7F"}, {"wfi", "3F"}, {"NOP", "FF"},
        // word and inc
        {"decw rr4", "80 C4"}, {"decw 20H", "80 20"}, {"decw @r3", "81 C3"}, {"decw @20H", "81 20"},
        {"incw rr14", "A0 CE"}, {"incw 20H", "A0 20"}, {"incw @r3", "A1 C3"}, {"incw @20H", "A1 20"},
        {"inc r1", "1E"}, {"inc r15", "FE"}, {"inc 20H", "20 20"}, {"inc @r3", "21 C3"}, {"inc @20H", "21 20"},
        // bits
        {"band r1, r2.3", "67 16 C2"}, {"band r1, 20H.3", "67 16 20"}, {"band r2.3, r1", "67 17 C2"},
        {"band 20H.3, r1", "67 17 20"}, {"bor r1, r2.0", "07 10 C2"}, {"bxor r1, 20H.7", "27 1E 20"},
        {"ldb r1, r2.3", "47 16 C2"}, {"ldb 20H.3, r1", "47 17 20"}, {"bcp r1, r2.3", "17 16 C2"},
        {"bcp r1, 20H.3", "17 16 20"}, {"bitc r2.5", "57 2A"}, {"bitr r2.5", "77 2A"},
        {"bits r2.5", "77 2B"}, {"btjrf 5, r2.3", "37 26 05"}, {"btjrt 5, r2.3", "37 27 05"},
        {"btjrf near, r2.3", "37 26 0D"}, {"btjrt back, r2.3", "37 27 81"},
        // jumps and calls
        {"jp c, 1234H", "7D 12 34"}, {"jp 1234H", "8D 12 34"}, {"jp NZ, 1234H", "ED 12 34"},
        {"jp @rr4", "30 C4"}, {"jp @20H", "30 20"}, {"jr 8", "8B 08"}, {"jr ne, -2", "EB FE"},
        {"jr near", "8B 0E"}, {"jr uge, back", "FB 82"}, {"jr -128", "8B 80"},
        {"djnz r3, 5", "3A 05"}, {"djnz r3, near", "3A 0E"},
        {"cpije r1, @r2, 5", "C2 21 05"}, {"cpijne r1, @r2, near", "D2 21 0D"},
        {"call 1234H", "F6 12 34"}, {"call @rr4", "F4 C4"}, {"call @20H", "F4 20"}, {"call #40H", "D4 40"},
        // ld
        {"ld r1, r2", "18 C2"}, {"ld r1, 20H", "18 20"}, {"ld 20H, r2", "29 20"}, {"ld r1, #5", "1C 05"},
        {"ld 20H, #5", "E6 20 05"}, {"ld r1, @r2", "C7 12"}, {"ld @r1, r2", "D7 12"},
        {"ld 20H, 30H", "E4 30 20"}, {"ld r1, @20H", "E5 20 C1"}, {"ld 20H, @r2", "E5 C2 20"},
        {"ld 20H, @30H", "E5 30 20"}, {"ld @r1, #5", "D6 C1 05"}, {"ld @20H, #5", "D6 20 05"},
        {"ld @r1, 20H", "F5 20 C1"}, {"ld @20H, r2", "F5 C2 20"}, {"ld @20H, 30H", "F5 30 20"},
        {"ld r1, #10H[r2]", "87 12 10"}, {"ld #10H[r2], r1", "97 12 10"}, {"ld acc, #1", "3C 01"},
        // ldc / lde
        {"ldc r2, @rr4", "C3 24"}, {"ldc @rr4, r2", "D3 24"}, {"ldc r1, #10H[rr2]", "E7 12 10"},
        {"ldc #10H[rr2], r1", "F7 12 10"}, {"ldc r1, #-5[rr2]", "E7 12 FB"},
        {"ldc r1, #1234H[rr2]", "A7 12 34 12"}, {"ldc #1234H[rr2], r1", "B7 12 34 12"},
        {"ldc r1, #80H[rr2]", "A7 12 80 00"}, {"ldc r1, 1234H", "A7 10 34 12"},
        {"ldc 1234H, r1", "B7 10 34 12"}, {"lde r2, @rr4", "C3 25"}, {"lde @rr4, r2", "D3 25"},
        {"lde r1, #10H[rr2]", "E7 13 10"}, {"lde #10H[rr2], r1", "F7 13 10"},
        {"lde r1, #1234H[rr2]", "A7 13 34 12"}, {"lde #1234H[rr2], r1", "B7 13 34 12"},
        {"lde r1, 1234H", "A7 11 34 12"}, {"lde 1234H, r1", "B7 11 34 12"},
        {"ldc r1, #10H[rr0]", "E7 10 10"},
        {"ldcd r2, @rr4", "E2 24"}, {"lded r2, @rr4", "E2 25"}, {"ldci r2, @rr4", "E3 24"},
        {"ldei r2, @rr4", "E3 25"}, {"ldcpd @rr4, r2", "F2 24"}, {"ldepd @rr4, r2", "F2 25"},
        {"ldcpi @rr4, r2", "F3 24"}, {"ldepi @rr4, r2", "F3 25"},
        // word loads, multiply, divide, user stacks, register pointer
        {"ldw rr4, rr6", "C4 C6 C4"}, {"ldw rr4, 30H", "C4 30 C4"}, {"ldw 20H, rr6", "C4 C6 20"},
        {"ldw 20H, 30H", "C4 30 20"}, {"ldw rr4, @r6", "C5 C6 C4"}, {"ldw 20H, @30H", "C5 30 20"},
        {"ldw rr4, #1234H", "C6 C4 12 34"}, {"ldw 20H, #1234H", "C6 20 12 34"},
        {"mult rr4, r6", "84 C6 C4"}, {"mult 20H, 30H", "84 30 20"}, {"mult rr4, @r6", "85 C6 C4"},
        {"mult 20H, @30H", "85 30 20"}, {"mult rr4, #7", "86 07 C4"}, {"div rr4, r6", "94 C6 C4"},
        {"div 20H, @r6", "95 C6 20"}, {"div rr4, #7", "96 07 C4"},
        {"pushud @r1, r2", "82 C1 C2"}, {"pushud @20H, 30H", "82 20 30"}, {"pushui @r1, 30H", "83 C1 30"},
        {"popud r1, @r2", "92 C2 C1"}, {"popud 20H, @30H", "92 30 20"}, {"popui 20H, @r2", "93 C2 20"},
        {"srp #0C0H", "31 C0"}, {"srp #0C7H", "31 C0"}, {"srp0 #0C5H", "31 C2"}, {"srp1 #0C0H", "31 C1"},
    };
    for (const Case& c : cases) expectEncodes(c.line, c.bytes);
}

// size is what assemble returns in pass 2 despite the error, the length the statement still takes.
struct ErrorCase {
    const char* line;
    Err error;
    uint32_t size;  // size in pass 2
};

// When no form matches, the size is 0, unless the mnemonic has a single length (bitc r1.8 gives
// 2). An operand count mismatch takes the longest length: 3 for ld, 4 for ldc, 1 for nop. jr 200
// is a bad value because an absolute displacement must fit -128..127.
TEST(Kor8Isa, ErrorsAndTheSizeTheyLeave) {
    const ErrorCase cases[] = {
        {"ld 0C3H, r1", Err::RegisterOutOfRange, 2},                // working register written as a plain address
        {"ld r1, 100H", Err::RegisterOutOfRange, 2},                // beyond the register space
        {"ld @0C3H, #1", Err::RegisterOutOfRange, 3},
        {"band 0C5H.1, r1", Err::RegisterOutOfRange, 3},
        {"add 0D5H, #1", Err::FlagRegisterAsDestination, 3},        // flags register as destination
        {"inc 0D5H", Err::FlagRegisterAsDestination, 2},
        // immediate destination: no form, not the flags check
        {"add #0D5H, #1", Err::UnknownAddressingMode, 0},
        {"ld r1", Err::OperandCountMismatch, 3},                    // operand count: the longest length
        {"nop r1", Err::OperandCountMismatch, 1},
        {"ldc r1, r2, r3", Err::OperandCountMismatch, 4},
        {"jp xx, 1234H", Err::BadConditionCode, 3},
        {"jr 1, 5", Err::BadConditionCode, 2},
        {"ldc r1, #1234H[rr0]", Err::Rr0InIndexedMode, 4},
        {"lde #1234H[rr0], r1", Err::Rr0InIndexedMode, 4},
        {"ld @r1, @r2", Err::UnknownAddressingMode, 0},
        {"bitc r1.8", Err::UnknownAddressingMode, 2},               // single length: pass 1 sized it already
        {"decw r3", Err::UnknownAddressingMode, 2},
        {"jr far", Err::OutOfRelativeJumpRange, 2},                 // 200 bytes ahead
        {"jr 200", Err::BadValue, 2},
        {"jr -129", Err::BadValue, 2},
        {"btjrf 128, r1.1", Err::BadValue, 3},
        {"djnz r1, 200", Err::BadValue, 2},
        {"cpije r1, @r2, -200", Err::BadValue, 3},
        {"jr lbl", Err::RelativeJumpBetweenSections, 2},            // label of another section
        {"djnz r2, lbl", Err::RelativeJumpBetweenSections, 2},
        {"jr ext", Err::RelativeJumpToExternSymbol, 2},
        {"ld FLAGS, #1", Err::FirstOperandWriteViolation, 3},       // read-only register written
        {"cp r1, OUTP", Err::SecondOperandReadViolation, 3},        // write-only register read
        {"cp OUTP, r1", Err::FirstOperandReadViolation, 3},
        {"ldcd r1, @FLAGS", Err::UnknownAddressingMode, 2},         // @R is no form of ldcd
        {"popud r1, @FLAGS", Err::SecondOperandWriteViolation, 3},  // popud's second operand is read and written
        {"ld r1, undefined", Err::UndefinedSymbolInOperand, 2},     // keeps the length pass 1 gave it
        {"ld r0, #1, r2", Err::OperandCountMismatch, 3},
    };
    for (const ErrorCase& c : cases) {
        Result r = assembleLine(c.line);
        EXPECT_EQ(r.error, kasm::number(c.error)) << c.line;
        EXPECT_EQ(r.size, c.size) << c.line;
    }
}

// Each case yields exactly one entry. The kind constants come from objcodes and the offset is the
// patched code byte. The long ldc forms keep the address low byte first (10 00), while ldw #lbl
// keeps it high byte first (00 10).
TEST(Kor8Isa, Relocations) {
    struct RelCase {
        const char* line;
        const char* bytes;
        int kind, offset, reloc, section;
    };
    const RelCase cases[] = {
        {"ld r1, lbl", "18 10", kor::obj::kRelLow, 1, kasm::kRelocatable, 1},
        {"ld lbl, #5", "E6 10 05", kor::obj::kRelLow, 1, kasm::kRelocatable, 1},
        {"ld 20H, #lbl", "E6 20 10", kor::obj::kRelLow, 2, kasm::kRelocatable, 1},
        {"jp lbl", "8D 00 10", kor::obj::kRelCall, 1, kasm::kRelocatable, 1},
        {"jp c, ext+2", "7D 00 02", kor::obj::kRelCall, 1, kasm::kExternal, 0},
        {"call ext", "F6 00 00", kor::obj::kRelCall, 1, kasm::kExternal, 0},
        {"call #lbl", "D4 10", kor::obj::kRelLow, 1, kasm::kRelocatable, 1},
        {"ldc r1, lbl", "A7 10 10 00", kor::obj::kRelWordLH, 2, kasm::kRelocatable, 1},
        {"lde lbl, r1", "B7 11 10 00", kor::obj::kRelWordLH, 2, kasm::kRelocatable, 1},
        {"ldc r1, #lbl[rr2]", "A7 12 10 00", kor::obj::kRelWordLH, 2, kasm::kRelocatable, 1},
        {"ld r1, #lbl[r2]", "87 12 10", kor::obj::kRelLow, 2, kasm::kRelocatable, 1},
        {"ldw rr4, #lbl", "C6 C4 00 10", kor::obj::kRelCall, 2, kasm::kRelocatable, 1},
        {"ld r1, #<lbl", "1C 00", kor::obj::kRelLow, 1, kasm::kRelocatable, 1},
    };
    for (const RelCase& c : cases) {
        SCOPED_TRACE(c.line);
        Result r = assembleLine(c.line);
        EXPECT_EQ(r.error, 0);
        EXPECT_EQ(r.bytes, c.bytes);
        ASSERT_EQ(r.relocs.size(), 1u);
        EXPECT_EQ(r.relocs[0].kind, c.kind);
        EXPECT_EQ(r.relocs[0].offset, c.offset);
        EXPECT_EQ(r.relocs[0].reloc, c.reloc);
        EXPECT_EQ(r.relocs[0].section, c.section);
    }
    // Two relocatable operands: one entry each, in byte order.
    Result two = assembleLine("ld lbl, #lbl");
    ASSERT_EQ(two.relocs.size(), 2u);
    EXPECT_EQ(two.relocs[0].offset, 1);
    EXPECT_EQ(two.relocs[1].offset, 2);
    // Relative targets become displacements: no entry.
    EXPECT_TRUE(assembleLine("jr near").relocs.empty());
    EXPECT_TRUE(assembleLine("btjrf near, r1.1").relocs.empty());
    // The difference of two labels of one section is absolute.
    Result diff = assembleLine("ld r1, #near-back");
    EXPECT_EQ(diff.bytes, "1C 8C");
    EXPECT_TRUE(diff.relocs.empty());
}

// The first byte carries 0x30 for a one-byte instruction (nop, and inc r1 = 1E) and 0x10
// otherwise. A displacement byte carries 0x20, whether it sits at byte 1 (jr) or byte 2 (btjrt,
// cpije).
TEST(Kor8Isa, Attributes) {
    const Case cases[] = {
        {"nop", "30"}, {"inc r1", "30"}, {"inc 20H", "10 00"}, {"jr 5", "10 20"},
        {"jr c, 5", "10 20"}, {"djnz r1, 5", "10 20"}, {"btjrt 5, r1.1", "10 00 20"},
        {"cpije r1, @r2, 5", "10 00 20"}, {"ldc r1, 1234H", "10 00 00 00"}, {"jp 1234H", "10 00 00"},
    };
    for (const Case& c : cases) EXPECT_EQ(assembleLine(c.line).attr, c.bytes) << c.line;
}

// later is undefined in pass 1. ld r1, later still gets the 2-byte size of a register operand, and
// ldc with a forward index offset gets the 4-byte form. ld r1 gets the longest ld length (3), and
// a form that never matches gets 0.
TEST(Kor8Isa, PassOneSizes) {
    // A forward reference sizes like its final value would; an indexed offset not known
    // yet takes the long form in both passes.
    const std::pair<const char*, uint32_t> cases[] = {
        {"ld r1, later", 2}, {"ld later, #1", 3}, {"jp later", 3}, {"ldc r1, #later[rr2]", 4},
        {"jr later", 2}, {"ld @later, r1", 3}, {"nop", 1}, {"ld r1", 3}, {"ld @r1, @r2", 0},
    };
    for (auto& [line, size] : cases) EXPECT_EQ(assembleLine(line, 1).size, size) << line;
}

TEST(Kor8Isa, NamesAndRegisters) {
    const kasm::InstructionSet& isa = kasm::kor8InstructionSet();
    EXPECT_EQ(isa.mnemonicNames().size(), 78u);
    EXPECT_GE(isa.findMnemonic("LDEPI"), 0);
    EXPECT_EQ(isa.findMnemonic("lde2"), -1);
    struct R {
        const char* name;
        int32_t value;
        uint32_t cls;
    };
    const R regs[] = {{"r0", 0xC0, 0x4},  {"R15", 0xCF, 0x4}, {"rr0", 0xC0, 0xC}, {"RR14", 0xCE, 0xC},
                      {"r16", -1, 0},     {"rr3", -1, 0},     {"r01", -1, 0},     {"rr", -1, 0},
                      {"r", -1, 0},       {"rx1", -1, 0},     {"rr16", -1, 0}};
    for (const R& r : regs) {
        auto got = isa.registerName(r.name);
        if (r.value < 0) {
            EXPECT_FALSE(got.has_value()) << r.name;
        } else {
            ASSERT_TRUE(got.has_value()) << r.name;
            EXPECT_EQ(got->first, r.value);
            EXPECT_EQ(got->second, r.cls);
        }
    }
}

// Each row feeds classify a pre-built Operand and checks only the bits outside kIgnoredBits. A
// working-register class with a value outside 0xC0..0xCF (0xD4, 0xB0, 0x20) must report the listed
// error.
TEST(Kor8Isa, ClassifyByAddressingForm) {
    const kasm::InstructionSet& isa = kasm::kor8InstructionSet();
    FakeCore core(isa);
    struct C {
        Form form;
        uint32_t own;
        int32_t value, value2;
        bool forward, regForward;
        uint8_t reloc;
        uint32_t cls;  // compared bits only
        int error;     // 0 or an Err
    };
    // For indexed operands with a pair, an offset of -128 or 127 sets 0x1000, while 128, 65535, a
    // forward offset or a relocatable offset set 0x4000. A single working register sets 0x2000
    // whatever the offset. A bit number adds 0x200 only within 0..7.
    const C cases[] = {
        {Form::Register, 0x4, 0xC3, 0, false, false, 0, 0x4, 0},
        {Form::Register, 0x4, 0xD4, 0, false, false, 0, 0x4, 58},  // r0+20
        {Form::Register, 0xC, 0xC4, 0, false, false, 0, 0xC, 0},
        {Form::IndirectRegister, 0xC, 0xC4, 0, false, false, 0, 0x1000C, 0},
        {Form::IndirectRegister, 0x4, 0xB0, 0, false, false, 0, 0x10004, 58},
        {Form::IndirectRegister, 0, 0, 0, true, true, 0, 0x10000, 0},
        {Form::IndirectValue, 0, 0x20, 0, false, false, 0, 0x10000, 0},
        {Form::Immediate, 0, 0x20, 0, false, false, 0, 0x40000, 0},
        {Form::Indexed, 0xC, 0xC2, 127, false, false, 0, 0x8100C, 0},
        {Form::Indexed, 0xC, 0xC2, -128, false, false, 0, 0x8100C, 0},
        {Form::Indexed, 0xC, 0xC2, 70000, false, false, 0, 0x8100C, 0},
        {Form::Indexed, 0xC, 0xC2, 128, false, false, 0, 0x8400C, 0},
        {Form::Indexed, 0xC, 0xC2, 65535, false, false, 0, 0x8400C, 0},
        {Form::Indexed, 0xC, 0xC2, 0, true, false, 0, 0x8400C, 0},
        {Form::Indexed, 0xC, 0xC2, 0, false, false, kasm::kRelocatable, 0x8400C, 0},
        {Form::Indexed, 0x4, 0xC2, 300, false, false, 0, 0x82004, 0},
        {Form::RegisterBit, 0x4, 0xC2, 7, false, false, 0, 0x20204, 0},
        {Form::RegisterBit, 0x4, 0xC2, 8, false, false, 0, 0x20004, 0},
        {Form::RegisterBit, 0x4, 0x20, 1, false, false, 0, 0x20204, 58},
        {Form::ValueBit, 0, 0x20, 0, false, false, 0, 0x20200, 0},
        {Form::ValueBit, 0, 0x20, -1, false, false, 0, 0x20000, 0},
        {Form::Value, 0, 0x20, 0, false, false, 0, 0, 0},
    };
    for (const C& c : cases) {
        Operand op;
        op.form = c.form;
        op.cls = c.own;
        op.value = c.value;
        op.value2 = c.value2;
        op.forward = c.forward;
        op.registerForward = c.regForward;
        op.reloc = c.reloc;
        core.pending = 0;
        isa.classify(core, op);
        EXPECT_EQ(op.cls & ~kor8::kIgnoredBits, c.cls) << int(c.form) << " " << c.value << " " << c.value2;
        EXPECT_EQ(core.pending, c.error) << int(c.form) << " " << c.value;
    }
    // Range bits of plain values.
    Operand v;
    // 0xC5 is within 0..255 and 16 bits. It gets no kFitsS8 (above 127), no kEven (odd) and no
    // kRegAddr, because it lies in 0xC0..0xCF.
    v.form = Form::Value;
    v.value = 0xC5;
    isa.classify(core, v);
    EXPECT_EQ(v.cls, uint32_t(kor8::kFitsU8 | kor8::kFits16));
    Operand im;
    im.form = Form::Immediate;
    im.value = 0x20;
    isa.classify(core, im);
    // An immediate carries no register-address bit even for a value such as 0x20.
    EXPECT_EQ(im.cls & kor8::kRegAddr, 0u);
    Operand none;
    // An Operand left at its defaults is classified as absent, matching the kAbsent mask of
    // Opd::None.
    isa.classify(core, none);
    EXPECT_EQ(none.cls, kor8::kAbsent);
}

}  // namespace

namespace {

// Whether the text of a decoded instruction names a working register where the bytes hold
// a full register address, or a long index with a short offset: such text assembles to
// an equivalent but shorter encoding, so it cannot give the same bytes back.
bool hasShorterSpelling(const kor8::Decoded& d) {
    // For example, bytes holding 0xC3 as a register address print as 0C3H, which the assembler
    // refuses (RegisterOutOfRange). Also, xl[rr2] with offset 0x10 reassembles as the shorter E7
    // form instead of A7.
    for (int i = 0; i < d.count; ++i) {
        const kor8::DecodedOperand& o = d.op[i];
        if (kor8::isRegAddrType(o.type) && o.value >= 0xC0 && o.value <= 0xCF) return true;
        if (o.type == kor8::Opd::XLrr && o.second < 128) return true;
    }
    return false;
}

// Every byte sequence the decoder accepts is printed as text that the assembler turns
// back into the very same bytes.
TEST(Kor8Isa, DecodedTextAssemblesToTheSameBytes) {
    int checked = 0;
    // Two tails for the third and fourth bytes, one small and one with the top bits set, so
    // operands in bytes 2 and 3 are seen with both kinds of values.
    const uint8_t tails[][2] = {{0x12, 0x34}, {0x80, 0xFF}};
    for (int b0 = 0; b0 < 256; ++b0) {
        for (int b1 = 0; b1 < 256; ++b1) {
            for (const auto& tail : tails) {
                const uint8_t bytes[4] = {uint8_t(b0), uint8_t(b1), tail[0], tail[1]};
                kor8::Decoded d;
                if (!kor8::decode(bytes, 4, d)) continue;
                // The break leaves only the tails loop. The outer loops go on, so each one-byte
                // instruction is checked only for b1 == 0, and every other b1 is decoded and
                // skipped.
                if (d.length == 1 && b1) break;  // same instruction for every b1
                if (hasShorterSpelling(d)) continue;
                // format prints what decode read back; assembling it must give exactly the first
                // d.length bytes.
                const std::string text = kor8::format(d);
                Result r = assembleLine(text);
                const std::vector<uint8_t> want(bytes, bytes + d.length);
                // The flags register as destination is refused but still encoded.
                ASSERT_TRUE(r.error == 0 || r.error == kasm::number(Err::FlagRegisterAsDestination))
                    << text << ": error " << r.error;
                ASSERT_EQ(r.bytes, hex(want)) << text;
                ++checked;
            }
        }
    }
    // Guards against a decoder that accepts almost nothing, which would let the loop pass while
    // checking little.
    EXPECT_GT(checked, 50000);
}

}  // namespace
