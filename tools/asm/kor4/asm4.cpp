// KOR4 instruction statements: operand classes, form choice, checks and encoding.
#include "tools/asm/kor4/asm4.h"

#include <cstdio>

#include "tools/common/objcodes.h"

namespace kor4 {

namespace {

using kasm::Operand;
using kasm::Services;
using OF = kasm::Form;
using kasm::Err;

// A message of the KOR4 table that kasm88 has not.
void errorKor4(Services& svc, Kor4Err e) { svc.errorRaw(number(e)); }

constexpr uint32_t kCoreMarks = kasm::kClsRelocatable | kasm::kClsExternal | kasm::kClsHighByte;
constexpr uint32_t kRegIdMask = 0xFu << kRegIdShift;

bool inArea(int32_t v) { return v >= 0xF00 && v <= 0xFFF; }

uint32_t rangeMarks(int32_t v) {
    uint32_t c = 0;
    if (v >= -8 && v <= 7) c |= kFitsS4;
    if (v >= 0 && v <= 15) c |= kFitsU4;
    if (v >= -128 && v <= 127) c |= kFitsS8;
    if ((v >= 0 && v <= 255) || inArea(v)) c |= kFitsU8;
    if (v >= 0 && v <= 0x7FF) c |= kFits11;
    if (v >= 0 && v <= 0xFFF) c |= kFits12;
    if (v >= 0 && v <= 0x3FFF) c |= kFits14;
    if (inArea(v)) c |= kArea;
    if ((v >= 0xFB0 && v <= 0xFBF) || (v >= 0xFF0 && v <= 0xFFF)) c |= kAreaFB;
    if (v >= 0xFC0 && v <= 0xFFF) c |= kAreaFC;
    return c;
}

// The register an operand names (register forms), or nullptr.  A register written with
// an offset ("L+1") names no register by itself.
const Register* regOf(const Operand& op) {
    if (!(op.cls & kRegister)) return nullptr;
    const Register* r = registerById(int((op.cls & kRegIdMask) >> kRegIdShift));
    if (!r) return nullptr;
    if (op.form == OF::Register && op.value != r->id) return nullptr;
    return r;
}

bool isKind(const Register* r, std::initializer_list<RegKind> kinds) {
    if (!r) return false;
    for (RegKind k : kinds)
        if (r->kind == k) return true;
    return false;
}

bool named(const Register* r, const char* name) { return r && std::string_view(r->name) == name; }

// Structural match: register identity, pair, indirect, immediate, bit and area marks.
bool structural(const Operand& op, Cls c) {
    const Register* r = (op.form == OF::Register || op.form == OF::IndirectRegister ||
                         op.form == OF::IndirectBit) ? regOf(op) : nullptr;
    const bool reg = op.form == OF::Register, ind = op.form == OF::IndirectRegister;
    switch (c) {
    case Cls::None: return op.form == OF::None;
    case Cls::A: return reg && isKind(r, {RegKind::Acc});
    case Cls::EA: return reg && isKind(r, {RegKind::ExtAcc});
    case Cls::SB: return reg && isKind(r, {RegKind::StackBank});
    case Cls::C: return reg && isKind(r, {RegKind::Carry});
    case Cls::r: return reg && isKind(r, {RegKind::Acc, RegKind::Reg4});
    case Cls::rp: return reg && isKind(r, {RegKind::Reg4});
    // WL has no pair field of its own (its number 7 would be cut to 6, YZ): it is only a
    // pointer, @WL.
    case Cls::rr: return reg && isKind(r, {RegKind::ExtAcc, RegKind::Pair});
    case Cls::rrp: return reg && isKind(r, {RegKind::Pair});
    case Cls::IHL: return ind && named(r, "HL");
    case Cls::IWX: return ind && named(r, "WX");
    case Cls::IEA: return ind && named(r, "EA");
    case Cls::Irr: return ind && (named(r, "HL") || named(r, "WX") || named(r, "WL"));
    case Cls::Imm4: case Cls::Imm8: return op.form == OF::Immediate;
    case Cls::n: case Cls::DA: case Cls::ADR: case Cls::rel: return op.form == OF::Value;
    case Cls::DAb: return op.form == OF::ValueBit && !(op.cls & kAreaFB);
    case Cls::FBb: return op.form == OF::ValueBit && (op.cls & kAreaFB);
    case Cls::FCr:
        return op.form == OF::BitByRegister && (op.cls & kAreaFC) &&
               isKind(registerById(op.value2), {RegKind::Reg4});
    case Cls::IrDAb: return op.form == OF::IndirectBit && isKind(r, {RegKind::Reg4});
    }
    return false;
}

// Offset of an indirect bit operand "@r+DA.b": what the register's value carries beyond
// the register itself.
int32_t offsetOf(const Operand& op) {
    const Register* r = registerById(int((op.cls & kRegIdMask) >> kRegIdShift));
    return r ? op.value - r->id : op.value;
}

// Range marks the form's class requires (any one of them).
bool inRange(const Operand& op, Cls c, Special sp) {
    switch (c) {
    case Cls::Imm4: return op.cls & (kFitsS4 | kFitsU4);
    case Cls::Imm8: return op.cls & (kFitsS8 | kFits12);
    case Cls::n: return op.cls & kFitsU4;
    case Cls::DA: case Cls::DAb: return op.cls & kFitsU8;
    case Cls::ADR:
        if (sp == Special::LongJp) return op.value >= 0 && op.value <= 0xFFFF;
        return op.cls & kFits14;
    case Cls::IrDAb: {
        const int32_t off = offsetOf(op);
        return off >= 0 && off <= 15;
    }
    default: return true;
    }
}

// Rights and width of a register-area operand.
struct AreaReg {
    bool present = false;
    bool read = true, write = true;
    uint8_t width = 0xDF;
};

void emitFill(Services& svc, uint32_t n) {
    if (svc.pass() != 2) return;
    for (uint32_t i = 0; i < n; ++i) svc.emit(0, 0);
}

// Page of a jps at location L: the 4 KB page that holds the instruction's last byte.
uint32_t jpsPage(uint32_t location) {
    uint32_t p = location & 0x7000u;
    if ((location & 0x0FFFu) >= 0x0FFEu) p += 0x1000u;
    return p;
}

constexpr int kPageDirectiveCount = 2;
const char* const kPageDirective[kPageDirectiveCount] = {"savepage", "checkpage"};

// ---- the steps of one instruction statement

// Checks of single mnemonics on their value operand (and bit numbers on every operand).
void checkSpecial(Services& svc, const Mnemonic& m, const Operand (&ops)[3], size_t count) {
    // Bit numbers first: a bit operand names bit 0 to 3 of a 4-bit cell.
    for (size_t i = 0; i < count; ++i)
        if ((ops[i].form == OF::ValueBit || ops[i].form == OF::IndirectBit) &&
            (ops[i].value2 < 0 || ops[i].value2 > 3))
            errorKor4(svc, Kor4Err::BadOperand);

    const Operand& v = ops[0];
    const bool value0 = count >= 1 && v.form == OF::Value && !v.forward;
    const bool ext0 = v.reloc == kasm::kExternal;
    switch (m.special) {
    case Special::Srb:
        if (value0 && v.value > 3) errorKor4(svc, Kor4Err::InvalidOperandValue);
        break;
    case Special::Ref:
        if (value0 && !ext0 && (v.value < 0x20 || v.value > 0x7F)) errorKor4(svc, Kor4Err::TableAddressRange);
        break;
    case Special::TableJump:
        if (svc.location() < 0x20 || svc.location() > 0x7F) errorKor4(svc, Kor4Err::TableJumpPlace);
        break;
    case Special::Jp:
        if (value0 && (v.value < 0 || v.value > 0x3FFF)) errorKor4(svc, Kor4Err::OperandOutOfRange);
        break;
    case Special::LongJp:
        if (value0 && (v.value < 0 || v.value > 0xFFFF)) errorKor4(svc, Kor4Err::OperandOutOfRange);
        break;
    case Special::Calls:
        if (value0 && !ext0 && (v.value < 0 || v.value > 0x7FF)) errorKor4(svc, Kor4Err::OperandOutOfRange);
        break;
    case Special::Jps:
        if (count >= 1 && v.form == OF::Value) {
            if (ext0) errorKor4(svc, Kor4Err::JpsExternal);
            else if (v.hasOperators) errorKor4(svc, Kor4Err::JpsExpression);
            else if (!v.forward) {
                // Unsigned page arithmetic: a signed comparison would refuse every jump
                // on page 0.
                const int64_t target = v.value;
                const uint32_t page = jpsPage(svc.location());
                if (target < 0 || target > int64_t(svc.romSize()) || uint32_t(target) < page ||
                    uint32_t(target) > page + 0x0FFFu)
                    errorKor4(svc, Kor4Err::OperandOutOfRange);
            }
        }
        break;
    case Special::Vent:
        for (int i = 0; i < 2; ++i)
            if (ops[i].form == OF::Value && !ops[i].forward && ops[i].value != 0 && ops[i].value != 1)
                errorKor4(svc, Kor4Err::OnlyZeroOrOne);
        break;
    default: break;
    }
}

// jr to a value: the displacement from the next instruction (pass 2 only; 0 otherwise).
int32_t jrDisplacement(Services& svc, const Mnemonic& m, const Operand& v) {
    if (m.special != Special::Jr || v.form != OF::Value || svc.pass() != 2) return 0;
    int64_t d = 0;
    bool ok = true;
    if (v.reloc == kasm::kRelocatable) {
        if (v.section != svc.currentSection()) {
            svc.error(Err::RelativeJumpBetweenSections);
            ok = false;
        }
        d = int64_t(v.value) - (int64_t(svc.location()) + 1);
    } else if (v.reloc == kasm::kExternal) {
        svc.error(Err::RelativeJumpToExternSymbol);
        ok = false;
    } else {
        d = int64_t(v.value) - 1;
    }
    if (ok && (d < -16 || d > 15 || d == -1 || d == 0)) svc.error(Err::OutOfRelativeJumpRange);
    return int32_t(d);
}

// The first form, in the core's order, whose operand classes the operands match.
const Form* chooseForm(const Mnemonic& m, Core core, const Operand (&ops)[3]) {
    const Form* order[24];
    const int n = formOrder(m, core, order, 24);
    for (int k = 0; k < n; ++k) {
        const Form& f = *order[k];
        if (structural(ops[0], f.opd[0]) && structural(ops[1], f.opd[1]) && structural(ops[2], f.opd[2]))
            return &f;
    }
    return nullptr;
}

// Register-area operands: their rights and widths come from the register defined at
// that address.  Program addresses (jumps, calls, table jumps, vent targets) and
// FC.@r (whose cell is chosen at run time by the register) are not data operands.
void readAreas(Services& svc, const Form& form, const Operand (&ops)[3], size_t count, AreaReg (&area)[3]) {
    for (size_t i = 0; i < count; ++i) {
        const Cls cl = form.opd[i];
        if (cl != Cls::DA && cl != Cls::DAb && cl != Cls::FBb) continue;
        if (!inArea(ops[i].value)) continue;
        const uint32_t addr = uint32_t(ops[i].value);
        std::optional<kasm::SymbolInfo> s;
        const bool bit = cl != Cls::DA;
        if (bit) s = svc.findSymbol(areaBitName(addr, uint32_t(ops[i].value2)));
        if (!s) s = svc.findSymbol(areaName(addr));
        if (!s) {
            errorKor4(svc, Kor4Err::BadOperand);
            continue;
        }
        AreaReg& a = area[i];
        a.present = true;
        if (s->cls & kSymDefined) {
            a.read = s->cls & kSymRead;
            a.write = s->cls & kSymWrite;
            a.width = widthOf(s->cls);
        }
        if (bit) {
            const int b = ops[i].value2;
            const bool allowed = a.width == 0xDF || ((a.width & 0x10) && b >= 0 && b <= 3 && ((a.width >> b) & 1));
            if (!allowed) errorKor4(svc, Kor4Err::BadOperand);
        }
    }
}

// The rights the instruction needs on its register-area operands, then the width the
// other operand asks of them.
void checkAreas(Services& svc, const Mnemonic& m, int c, const Form& form, size_t count, const AreaReg (&area)[3]) {
    if (!svc.hasError()) {
        for (int i = 0; i < 2; ++i) {
            if (!area[i].present) continue;
            const uint8_t acc = m.access[c][i];
            if (acc == kNoCheck) continue;
            if ((acc & kRead) && !area[i].read)
                svc.error(i ? Err::SecondOperandReadViolation : Err::FirstOperandReadViolation);
            if ((acc & kWrite) && !area[i].write)
                svc.error(i ? Err::SecondOperandWriteViolation : Err::FirstOperandWriteViolation);
        }
    }
    if (!svc.hasError() && count == 2) {
        for (int i = 0; i < 2; ++i) {
            if (!area[i].present) continue;
            const Cls other = form.opd[1 - i];
            uint8_t need = 0;
            switch (other) {
            case Cls::C: case Cls::DAb: case Cls::FBb: case Cls::FCr: case Cls::IrDAb: need = 0x10; break;
            case Cls::EA: case Cls::rr: case Cls::rrp: need = 0x80; break;
            case Cls::A: case Cls::r: case Cls::rp: case Cls::SB: need = 0x40; break;
            default: break;
            }
            if (need && !(area[i].width & need)) errorKor4(svc, Kor4Err::OperandWidth);
        }
    }
}

// Packs the operands into the form's bytes, emits them and their relocations.
void encode(Services& svc, const Mnemonic& m, const Form& form, Core core, const Operand (&ops)[3], size_t count,
            int32_t displacement, uint32_t size) {
    EncOperand enc[3];
    for (size_t i = 0; i < count; ++i) {
        const Operand& o = ops[i];
        switch (form.opd[i]) {
        case Cls::A: case Cls::EA: case Cls::SB: case Cls::C: case Cls::r: case Cls::rp:
        case Cls::rr: case Cls::rrp: case Cls::IHL: case Cls::IWX: case Cls::IEA: case Cls::Irr:
            enc[i].value = regOf(o) ? regOf(o)->number : 0;
            break;
        case Cls::rel: enc[i].value = displacement; break;
        case Cls::IrDAb: enc[i].value = offsetOf(o); enc[i].bit = o.value2; break;
        default: enc[i].value = o.value; enc[i].bit = o.value2; break;
        }
    }
    Packed p;
    pack(m, form, core, enc, p);
    for (uint32_t i = 0; i < size; ++i) svc.emit(p.bytes[i], p.attr[i]);
    bool carried[3] = {false, false, false};
    for (int r = 0; r < p.relocCount; ++r) {
        const Operand& src = ops[p.reloc[r].operand];
        if (form.opd[p.reloc[r].operand] == Cls::rel) continue;  // a displacement is absolute
        carried[p.reloc[r].operand] = true;
        if (src.reloc != kasm::kAbsolute) svc.relocate(p.reloc[r].rkind, p.reloc[r].offset, src);
    }
    // A field without a relocation kind (register-area addresses, bit and pointer fields)
    // cannot follow a value the linker moves: the bytes would silently be wrong.
    for (size_t i = 0; i < count; ++i)
        if (!carried[i] && form.opd[i] != Cls::rel && ops[i].reloc != kasm::kAbsolute)
            svc.error(ops[i].reloc == kasm::kExternal ? Err::TooManyExternalSymbols
                                                      : Err::TooManyRelocatableSymbols);
}

}  // namespace

std::string areaName(uint32_t address) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%x", address);
    return b;
}

std::string areaBitName(uint32_t address, uint32_t bit) {
    char b[24];
    std::snprintf(b, sizeof b, "0x%x.%x", address, bit);
    return b;
}

int Isa::findMnemonic(std::string_view name) const {
    const Mnemonic* m = kor4::findMnemonic(name);
    size_t count = 0;
    const Mnemonic* all = entries(count);
    if (m) return int(m - all);
    return -1;
}

int Isa::findDirective(std::string_view name) const {
    if (pageRecords_)
        for (int k = 0; k < kPageDirectiveCount; ++k)
            if (kasm::equalNoCase(name, kPageDirective[k])) return k;
    return -1;
}

std::vector<std::string> Isa::mnemonicNames() const {
    size_t count = 0;
    const Mnemonic* all = entries(count);
    std::vector<std::string> names;
    for (size_t i = 0; i < count; ++i) names.emplace_back(all[i].name);
    return names;
}

std::optional<std::pair<int32_t, uint32_t>> Isa::registerName(std::string_view name) const {
    const Register* r = findRegister(name);
    if (!r) return std::nullopt;
    return std::make_pair(int32_t(r->id), uint32_t(kRegister | (uint32_t(r->id) << kRegIdShift)));
}

void Isa::classify(Services&, Operand& op) const {
    const uint32_t marks = op.cls & kCoreMarks;
    const uint32_t reg = op.cls & (kRegister | kRegIdMask);
    switch (op.form) {
    case OF::None: op.cls = 0; return;
    case OF::Register: op.cls = marks | reg; return;
    case OF::IndirectRegister: op.cls = marks | reg | kIndirect; return;
    case OF::IndirectBit: op.cls = marks | reg | kIndirect | kBitOp; return;
    case OF::BitByRegister: op.cls = marks | kBitOp | rangeMarks(op.value); return;
    case OF::Value: op.cls = marks | rangeMarks(op.value); return;
    case OF::IndirectValue: op.cls = marks | kIndirect | rangeMarks(op.value); return;
    case OF::Immediate:
        op.cls = marks | kImmediate | (rangeMarks(op.value) & ~(kArea | kAreaFB | kAreaFC));
        return;
    case OF::ValueBit: op.cls = marks | kBitOp | rangeMarks(op.value); return;
    default: op.cls = marks; return;  // register bit, indexed: matched by no instruction
    }
}

void Isa::directive(Services& svc, int index, std::span<const kasm::TokenList> operands) const {
    if (index < 0 || index >= kPageDirectiveCount) return;
    for (const kasm::TokenList& t : operands)
        if (!t.empty()) {
            svc.error(Err::OperandCountMismatch);
            return;
        }
    // savepage and checkpage: the records of the linker's page check.
    const uint8_t id = index == 0 ? kor::obj::kPageSave : kor::obj::kPageCheck;
    svc.rawRecord(std::span<const uint8_t>(&id, 1));
}

uint32_t Isa::passOneSize(int index) const {
    size_t tableCount = 0;
    const Mnemonic* all = entries(tableCount);
    if (index < 0 || size_t(index) >= tableCount) return 0;
    return all[index].hasSingleLength() ? uint32_t(all[index].maxLength()) : 0;
}

uint32_t Isa::assemble(Services& svc, int index, std::span<const kasm::TokenList> operands) const {
    size_t tableCount = 0;
    const Mnemonic* all = entries(tableCount);
    if (index < 0 || size_t(index) >= tableCount) return 0;
    const Mnemonic& m = all[index];
    const int pass = svc.pass();
    const int c = int(core_);
    if (pass == 1 && m.hasSingleLength()) return uint32_t(m.maxLength());
    const uint32_t maxLen = uint32_t(m.maxLength());

    size_t count = operands.size();
    bool allEmpty = true;
    for (const kasm::TokenList& t : operands) allEmpty = allEmpty && t.empty();
    if (allEmpty) count = 0;
    if (count != m.operandCount) {
        svc.error(Err::OperandCountMismatch);
        emitFill(svc, maxLen);
        return maxLen;
    }

    Operand ops[3];
    for (size_t i = 0; i < count; ++i) ops[i] = svc.evaluate(operands[i]);
    checkSpecial(svc, m, ops, count);
    const int32_t displacement = jrDisplacement(svc, m, ops[0]);

    const Form* form = chooseForm(m, core_, ops);
    if (!form) {
        // Without a form the statement keeps its longest length in both passes, so that
        // an error does not move the addresses after it.
        if (pass == 2 && !svc.hasError()) svc.error(Err::UnknownAddressingMode);
        emitFill(svc, maxLen);
        return maxLen;
    }
    const uint32_t size = uint32_t(kindLength(form->kind[c]));

    for (size_t i = 0; i < count; ++i)
        if (!inRange(ops[i], form->opd[i], m.special)) errorKor4(svc, Kor4Err::BadOperand);
    // Kind 12 keeps its immediate in the high nibble of byte 1, where a one-byte
    // relocation (which adds to the low bits) cannot reach it: the linker would patch the
    // register field instead.  Such an immediate must be known here.
    if (form->kind[c] == 12 && ops[1].reloc != kasm::kAbsolute) errorKor4(svc, Kor4Err::BadOperand);

    if (pass != 2) return size;

    AreaReg area[3];
    readAreas(svc, *form, ops, count, area);
    checkAreas(svc, m, c, *form, count, area);
    encode(svc, m, *form, core_, ops, count, displacement, size);
    return size;
}

std::optional<kasm::RegisterDefinition> Isa::registerDirective(Services& svc, bool bit, const Operand& address,
                                                              std::span<const kasm::TokenList> rest) const {
    kasm::RegisterDefinition d;
    bool read = true, write = true;
    int32_t width = 0xDF;
    auto accessWord = [&](const kasm::TokenList& t, bool& isWord) {
        isWord = false;
        if (t.size() != 1 || t[0].kind != kasm::Tok::Name) return;
        const std::string_view w = t[0].text;
        if (kasm::equalNoCase(w, "rw") || kasm::equalNoCase(w, "wr")) {
            read = write = true;
        } else if (kasm::equalNoCase(w, "r")) {
            read = true;
            write = false;
        } else if (kasm::equalNoCase(w, "w")) {
            read = false;
            write = true;
        } else if (w[0] == 'r' || w[0] == 'R' || w[0] == 'w' || w[0] == 'W') {
            svc.error(Err::IllegalReadWriteMode);
        } else {
            return;
        }
        isWord = true;
    };
    auto widthByte = [&](const kasm::TokenList& t) {
        Operand w = svc.evaluateExpression(t);
        if (w.form != OF::Value || w.reloc != kasm::kAbsolute) svc.error(Err::BadValue);
        else width = w.value & 0xFF;
    };
    if (rest.size() > (bit ? 1u : 2u)) {
        svc.error(Err::OperandCountMismatch);
    } else if (!rest.empty()) {
        bool isWord = false;
        accessWord(rest[0], isWord);
        if (bit && !isWord && !svc.hasError()) svc.error(Err::IllegalReadWriteMode);
        if (!bit && !isWord && rest.size() == 1) widthByte(rest[0]);
        if (!bit && !isWord && rest.size() == 2 && !svc.hasError()) svc.error(Err::IllegalReadWriteMode);
        if (!bit && rest.size() == 2) widthByte(rest[1]);
    }
    const uint32_t addr = uint32_t(address.value);
    if (bit) {
        // A bit symbol allows 1-bit operations on its own bit only.
        const int32_t b = address.value2;
        width = 0x10 | ((b >= 0 && b <= 3) ? (1 << b) : 0);
        if (inArea(address.value)) d.alias = areaBitName(addr, uint32_t(b));
    } else {
        // An 8-bit access needs an even address: an odd one clears bit 7 whatever width
        // was written.
        if (addr & 1) width &= 0x7F;
        if (inArea(address.value)) d.alias = areaName(addr);
    }
    d.cls = symbolClass(read, write, uint8_t(width));
    return d;
}

}  // namespace kor4
