// Decoding KOR8 instructions from the table, and formatting them as assembler text.
#include "tools/asm/kor8/decode.h"

#include <cctype>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace kor8 {

namespace {

// One table row that may decode bytes starting with a given first byte.
struct Candidate {
    const Mnemonic* m;
    const Form* f;
};

// Per first byte, the rows that may start with it, in order of preference: rows with a
// full opcode byte before rows that put a register into the opcode's high nibble (so that
// 8B is "jr RA" and not "jr t, RA"), and within a mnemonic the later rows first (they
// take full register addresses where earlier rows only take working registers).
struct Index {
    // Indexed by the first instruction byte; each vector keeps the candidates in the order
    // decode() tries them.
    std::vector<Candidate> byFirst[256];
};

// The first pass files full-opcode rows under their opcode, and the second pass files
// register-nibble rows. Within a pass mnemonics go in table order and each mnemonic's forms in
// reverse. Forms whose kind has length 0 are skipped.
std::unique_ptr<Index> buildIndex(const InstructionSet& set) {
    auto idx = std::make_unique<Index>();
    for (int pass = 0; pass < 2; ++pass) {
        const bool nibble = pass == 1;
        for (size_t e = 0; e < set.count; ++e) {
            const Mnemonic& m = set.entries[e];
            for (int k = int(m.formCount) - 1; k >= 0; --k) {
                const Form& f = m.forms[k];
                if (kindHasRegNibble(f.kind) != nibble || !kindLength(f.kind)) continue;
                if (!nibble) {
                    idx->byFirst[f.opcode].push_back({&m, &f});
                } else {
                    // A nibble row is filed under all 16 first bytes sharing its opcode's low
                    // nibble. For example, low nibble B lands under 0B, 1B through FB, after any
                    // full-byte row already there.
                    for (int h = 0; h < 16; ++h)
                        idx->byFirst[(h << 4) | (f.opcode & 0x0F)].push_back({&m, &f});
                }
            }
        }
    }
    return idx;
}

// The main table's index is built once, in a function-local static. Any other set gets its own
// index, built on first use and cached by the set's address under a mutex.
const Index& indexFor(const InstructionSet& set) {
    if (&set == &kor8Set()) {
        static const std::unique_ptr<Index> main = buildIndex(set);
        return *main;
    }
    static std::mutex mu;
    static std::map<const InstructionSet*, std::unique_ptr<Index>> others;
    std::lock_guard<std::mutex> lock(mu);
    // operator[] inserts an empty pointer the first time a set is seen, which triggers the build
    // just below.
    auto& slot = others[&set];
    if (!slot) slot = buildIndex(set);
    return *slot;
}

// These operand types take a 4-bit field that holds a working-register number, or a condition code
// for cc.
bool isNibbleType(Opd t) {
    switch (t) {
    case Opd::r: case Opd::rr: case Opd::Ir: case Opd::Irr: case Opd::rb: case Opd::Xr:
    case Opd::Xrr: case Opd::XLrr: case Opd::cc:
        return true;
    default:
        return false;
    }
}

bool isPairType(Opd t) { return t == Opd::rr || t == Opd::Irr || t == Opd::Xrr || t == Opd::XLrr; }

// Raw fields of one operand as the kind lays them out.
struct Raw {
    // Main field of the operand.
    uint32_t v = 0;
    // Second field: a bit number, or an index offset read from later bytes.
    uint32_t x = 0;
    bool nib = false;   // v is a 4-bit field
    bool wide = false;  // v is a 16-bit field
};

// Fills r[] from the bytes as the form's kind lays them out. It returns false for an unknown kind,
// or when a marker bit or nibble does not match the kind. b must hold at least the kind's length;
// decode() passes a zero-filled 4-byte copy.
bool extract(const Form& f, const uint8_t* b, Raw r[3]) {
    auto hiN = [](uint8_t v) { return uint32_t(v >> 4); };
    auto loN = [](uint8_t v) { return uint32_t(v & 0xF); };
    // The bit number sits in bits 1..3, so a byte of 0x47 gives (0x47 >> 1) & 7 = 3.
    auto bitNo = [](uint8_t v) { return uint32_t((v >> 1) & 7); };
    auto nib = [](Raw& x, uint32_t v) { x.v = v; x.nib = true; };
    auto full = [](Raw& x, uint32_t v) { x.v = v; };
    auto wide = [](Raw& x, uint32_t v) { x.v = v; x.wide = true; };
    switch (f.kind) {
    case 1: break;
    case 2: nib(r[0], hiN(b[0])); break;
    case 3: nib(r[0], hiN(b[1])); nib(r[1], loN(b[1])); break;
    case 4: nib(r[1], hiN(b[1])); nib(r[0], loN(b[1])); break;
    case 5: case 6: full(r[0], b[1]); break;
    case 7: case 8:
        // Kinds 7 and 8 share a layout and differ only in bit 0 of the second byte: 0 for kind 7,
        // 1 for kind 8.
        if ((b[1] & 1) != (f.kind == 8 ? 1 : 0)) return false;
        nib(r[0], hiN(b[1])); r[0].x = bitNo(b[1]);
        break;
    case 9: case 10: case 11: nib(r[0], hiN(b[0])); full(r[1], b[1]); break;
    case 12: nib(r[1], hiN(b[0])); full(r[0], b[1]); break;
    case 13: full(r[0], b[1]); full(r[1], b[2]); break;
    case 14: full(r[1], b[1]); full(r[0], b[2]); break;
    case 15:
        if (b[1] & 1) return false;
        nib(r[0], hiN(b[1])); r[1].x = bitNo(b[1]); full(r[1], b[2]);
        break;
    case 16:
        if (!(b[1] & 1)) return false;
        nib(r[1], hiN(b[1])); r[0].x = bitNo(b[1]); full(r[0], b[2]);
        break;
    case 17: case 30:
        if ((b[1] & 1) != (f.kind == 30 ? 1 : 0)) return false;
        nib(r[1], hiN(b[1])); r[1].x = bitNo(b[1]); full(r[0], b[2]);
        break;
    case 18: nib(r[1], hiN(b[1])); nib(r[0], loN(b[1])); full(r[2], b[2]); break;
    case 19: nib(r[0], hiN(b[1])); nib(r[1], loN(b[1])); r[1].x = b[2]; break;
    case 20: nib(r[1], hiN(b[1])); nib(r[0], loN(b[1])); r[0].x = b[2]; break;
    // Kind 21 reads its 16-bit field high byte first: bytes xx 12 34 give 0x1234. Kinds 22 and 29
    // do the same, while kinds 23 to 28 read low byte first.
    case 21: wide(r[0], uint32_t(b[1]) << 8 | b[2]); break;
    case 22: nib(r[0], hiN(b[0])); wide(r[1], uint32_t(b[1]) << 8 | b[2]); break;
    case 23: nib(r[0], hiN(b[1])); nib(r[1], loN(b[1])); r[1].x = b[2] | uint32_t(b[3]) << 8; break;
    case 24: nib(r[1], hiN(b[1])); nib(r[0], loN(b[1])); r[0].x = b[2] | uint32_t(b[3]) << 8; break;
    case 25: case 27:
        // The low nibble of the second byte must be 0 for kind 25 and 1 for kind 27.
        if (loN(b[1]) != (f.kind == 27 ? 1u : 0u)) return false;
        nib(r[0], hiN(b[1])); wide(r[1], b[2] | uint32_t(b[3]) << 8);
        break;
    case 26: case 28:
        if (loN(b[1]) != (f.kind == 28 ? 1u : 0u)) return false;
        nib(r[1], hiN(b[1])); wide(r[0], b[2] | uint32_t(b[3]) << 8);
        break;
    case 29: full(r[0], b[1]); wide(r[1], uint32_t(b[2]) << 8 | b[3]); break;
    default: return false;
    }
    return true;
}

// Turns the raw fields into operands of the row's types; false when the bytes do not fit
// the row (for example an odd pair where ldc needs an even one).
bool convert(const Mnemonic& m, const Form& f, const Raw r[3], Decoded& d) {
    // True for mnemonics whose pair operands mark bit 0 of the nibble, so that bit is a flag
    // rather than part of the register number.
    const bool pairFlag = m.flags & (kPairBit0Clear | kPairBit0Set);
    for (int i = 0; i < 3; ++i) {
        const Opd t = f.opd[i];
        DecodedOperand& o = d.op[i];
        o = DecodedOperand{};
        if (t == Opd::None) continue;
        o.type = t;
        d.count = uint8_t(i + 1);
        // The field width does not match the type: a nibble type read from a full byte, or the
        // reverse.
        if (isNibbleType(t) != r[i].nib) {
            // A working register written as its full address (never chosen first, but a
            // full-byte field may hold one).
            if (r[i].nib || r[i].wide) return false;
            // A full byte counts as a working register only in 0xC0..0xCF, and never for a
            // condition code.
            if (t == Opd::cc || r[i].v < 0xC0 || r[i].v > 0xCF) return false;
            if (isPairType(t) && (r[i].v & 1)) return false;
            o.value = int32_t(r[i].v);
        } else if (t == Opd::cc) {
            o.value = int32_t(r[i].v);
        } else if (r[i].nib) {
            uint32_t n = r[i].v;
            if (isPairType(t)) {
                // Example: with kPairBit0Set, nibble 5 passes the check, drops to 4 and decodes as
                // 0xC4, that is rr4.
                if (pairFlag) {
                    const uint32_t want = (m.flags & kPairBit0Set) ? 1 : 0;
                    if ((n & 1) != want) return false;
                    n &= 0xE;
                    if (t == Opd::XLrr && n == 0) return false;  // that byte is the DA form
                } else if (n & 1) {
                    return false;
                }
            }
            // Nibble n becomes the register address 0xC0 | n, so 3 becomes 0xC3.
            o.value = int32_t(0xC0 | n);
        } else {
            o.value = int32_t(r[i].v);
        }
        switch (t) {
        // The relative displacement is sign-extended: 0xFE becomes -2.
        case Opd::RA: o.value = int8_t(uint8_t(r[i].v)); break;
        case Opd::IM:
            if (m.flags & kSrp) {
                // For kSrp mnemonics the immediate's low three bits must equal srpAdd and are
                // dropped, so 0x23 with srpAdd 3 gives 0x20.
                if ((r[i].v & 7) != m.srpAdd) return false;
                o.value = int32_t(r[i].v & 0xF8);
            }
            break;
        case Opd::rb: case Opd::Rb: o.second = int32_t(r[i].x); break;
        case Opd::Xr: o.second = int32_t(r[i].x & 0xFF); break;
        // Short index offsets are signed bytes; the long XLrr offset below is taken as unsigned
        // 16-bit.
        case Opd::Xrr: o.second = int8_t(uint8_t(r[i].x)); break;
        case Opd::XLrr: o.second = int32_t(r[i].x & 0xFFFF); break;
        default: break;
        }
    }
    return true;
}

// Prints v zero-padded to at least `digits` uppercase digits, then adds a leading 0 when the first
// digit is a letter. For example (0xAB, 2) gives "0ABH" and (0x12, 4) gives "0012H".
std::string hexNum(uint32_t v, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*X", digits, v);
    std::string s = buf;
    if (s[0] >= 'A' && s[0] <= 'F') s.insert(s.begin(), '0');
    return s + "H";
}

// Addresses 0xC0..0xCF print as r or rr names, with pairs only when even; anything else prints as
// two hex digits of the low byte. For example, 0xC5 as a pair gives "0C5H".
std::string regAddr(int32_t v, bool pair) {
    if (v >= 0xC0 && v <= 0xCF && (!pair || (v & 1) == 0))
        return (pair ? "rr" : "r") + std::to_string(v & 0xF);
    return hexNum(uint32_t(v) & 0xFF, 2);
}

std::string operandText(const Decoded& d, int i, const FormatOptions& opt) {
    const DecodedOperand& o = d.op[i];
    // Both names are built from the low nibble whatever the type is; only the cases that need them
    // use them.
    const std::string wr = "r" + std::to_string(o.value & 0xF);
    const std::string wp = "rr" + std::to_string(o.value & 0xF);
    switch (o.type) {
    case Opd::None: return {};
    case Opd::r: return wr;
    case Opd::rr: return wp;
    case Opd::R: return regAddr(o.value, false);
    case Opd::RR: return regAddr(o.value, true);
    case Opd::Ir: return "@" + wr;
    case Opd::Irr: return "@" + wp;
    case Opd::IR: return "@" + regAddr(o.value, false);
    case Opd::IRR: return "@" + regAddr(o.value, true);
    // Kind 29 carries a 16-bit immediate and prints 4 digits; all other immediates print 2.
    case Opd::IM: return "#" + hexNum(uint32_t(o.value), d.form->kind == 29 ? 4 : 2);
    case Opd::rb: return wr + "." + std::to_string(o.second);
    case Opd::Rb: return regAddr(o.value, false) + "." + std::to_string(o.second);
    case Opd::DA: return hexNum(uint32_t(o.value) & 0xFFFF, 4);
    case Opd::RA:
        // With showTargets the operand prints as the absolute address the jump reaches; otherwise
        // it prints as the signed decimal displacement.
        if (opt.showTargets) return hexNum(relativeTarget(d, opt.address), 4);
        return std::to_string(o.value);
    case Opd::cc: return conditionName(o.value);
    case Opd::Xr: return "#" + hexNum(uint32_t(o.second), 2) + "[" + wr + "]";
    case Opd::Xrr:
        // Negative offsets print as a minus sign and the magnitude, so -3 with rr2 gives
        // "#-03H[rr2]".
        return (o.second < 0 ? "#-" + hexNum(uint32_t(-o.second), 2) : "#" + hexNum(uint32_t(o.second), 2)) +
               "[" + wp + "]";
    case Opd::XLrr: return "#" + hexNum(uint32_t(o.second), 4) + "[" + wp + "]";
    }
    return {};
}

}  // namespace

// Gives back each operand's value and second field in the shape the encoder's adjust and pack
// steps take.
void Decoded::encOperands(EncOperand out[3]) const {
    for (int i = 0; i < 3; ++i) out[i] = EncOperand{op[i].value, op[i].second};
}

// Tries the first byte's candidates in index order. The first one that fits in `avail` and
// survives both extract and convert wins. `out` is reset first, so on failure it holds an empty
// Decoded.
bool decode(const InstructionSet& set, const uint8_t* bytes, size_t avail, Decoded& out) {
    out = Decoded{};
    if (!bytes || avail == 0) return false;
    const Index& idx = indexFor(set);
    for (const Candidate& c : idx.byFirst[bytes[0]]) {
        const int len = kindLength(c.f->kind);
        if (size_t(len) > avail) continue;
        // extract reads only the kind's length, and the zero fill keeps the unused tail bytes
        // defined.
        uint8_t b[4] = {};
        for (int i = 0; i < len; ++i) b[i] = bytes[i];
        Raw raw[3];
        if (!extract(*c.f, b, raw)) continue;
        Decoded d;
        if (!convert(*c.m, *c.f, raw, d)) continue;
        d.mnemonic = c.m;
        d.form = c.f;
        d.length = uint8_t(len);
        for (int i = 0; i < len; ++i) d.bytes[i] = b[i];
        out = d;
        return true;
    }
    return false;
}

// The target is the address after the instruction plus the displacement, wrapped to 16 bits. For
// example, address 0x100, length 2 and displacement -2 give 0x100. Without an RA operand the
// address itself is returned.
uint32_t relativeTarget(const Decoded& d, uint32_t address) {
    for (int i = 0; i < 3; ++i)
        if (d.op[i].type == Opd::RA) return (address + d.length + uint32_t(d.op[i].value)) & 0xFFFF;
    return address & 0xFFFF;
}

// Produces the mnemonic, a space, then the operands separated by ", ". upperCase uppercases the
// whole line, including register names and the H suffix. An undecoded value gives an empty string.
std::string format(const Decoded& d, const FormatOptions& opt) {
    if (!d.mnemonic || !d.form) return {};
    std::string s = d.mnemonic->name;
    for (int i = 0; i < d.count; ++i) {
        s += i ? ", " : " ";
        s += operandText(d, i, opt);
    }
    if (opt.upperCase)
        for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace kor8
