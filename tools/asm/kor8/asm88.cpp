// KOR8 instruction statements: operand classes, form choice, checks and encoding.
#include "tools/asm/kor8/asm88.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "tools/asm/core/name_index.h"
#include "tools/asm/kor8/kasm88_target.h"

namespace kor8 {

namespace {

using kasm::Operand;
using kasm::Services;
using OF = kasm::Form;

using kasm::Err;

constexpr uint32_t kMarks = kRelocatable | kExternal | kHighByte;

bool isWorking(int32_t v) { return v >= 0xC0 && v <= 0xCF; }
bool isRegAddr(int32_t v) { return (v >= 0 && v <= 0xBF) || (v >= 0xD0 && v <= 0xFF); }

// Pass 2 output for a statement whose bytes could not be built: `n` zero bytes keep the
// size both passes agreed on.
void emitFill(Services& svc, uint32_t n) {
    if (svc.pass() != 2) return;
    for (uint32_t i = 0; i < n; ++i) svc.emit(0, 0);
}

}  // namespace

std::optional<std::pair<int32_t, uint32_t>> workingRegister(std::string_view name) {
    auto low = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; };
    if (name.size() < 2 || low(name[0]) != 'r') return std::nullopt;
    bool pair = low(name[1]) == 'r';
    std::string_view digits = name.substr(pair ? 2 : 1);
    if (digits.empty() || digits.size() > 2) return std::nullopt;
    if (digits.size() == 2 && digits[0] == '0') return std::nullopt;
    int n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    if (n > 15 || (pair && (n & 1))) return std::nullopt;
    return std::make_pair(int32_t(0xC0 + n), pair ? uint32_t(kWorkReg | kPair) : uint32_t(kWorkReg));
}

// The table's names by packed key; a name the index cannot hold goes through the
// table's own search.
class MnemonicIndex {
 public:
    explicit MnemonicIndex(const InstructionSet& set)
        : set_(&set), index_(set.count, [&set](size_t i) { return std::string_view(set.entries[i].name); }) {}

    int find(std::string_view name) const {
        if (index_.complete() && kasm::ShortNameIndex::packable(name)) return index_.find(name);
        const Mnemonic* m = kor8::findMnemonic(*set_, name);
        return m ? int(m - set_->entries) : -1;
    }

 private:
    const InstructionSet* set_;
    kasm::ShortNameIndex index_;
};

Isa::Isa(const kor8::InstructionSet& set) : set_(set), index_(std::make_unique<MnemonicIndex>(set)) {}

Isa::~Isa() = default;

int Isa::findMnemonic(std::string_view name) const {
    return index_->find(name);
}

std::vector<std::string> Isa::mnemonicNames() const {
    std::vector<std::string> names;
    names.reserve(set_.count);
    for (size_t i = 0; i < set_.count; ++i) names.emplace_back(set_.entries[i].name);
    return names;
}

std::optional<std::pair<int32_t, uint32_t>> Isa::registerName(std::string_view name) const {
    return workingRegister(name);
}

void Isa::classify(Services& svc, Operand& op) const {
    auto range = [this](int32_t v) {
        uint32_t r = rangeBits(v);
        return set_.regAddrClass ? r : (r & ~uint32_t(kRegAddr));
    };
    switch (op.form) {
    case OF::None:
        op.cls = kAbsent;
        break;
    case OF::Register:
        op.cls |= kWorkReg;
        if (!isWorking(op.value)) svc.error(Err::RegisterOutOfRange);
        break;
    case OF::Value:
        op.cls |= range(op.value);
        break;
    case OF::IndirectRegister:
        if (op.registerForward) {
            // Not yet known to be a register (pass 1): sized as an indirect value.
            op.cls |= kIndirect | range(op.value);
        } else {
            op.cls |= kIndirect | kWorkReg;
            if (!isWorking(op.value)) svc.error(Err::RegisterOutOfRange);
        }
        break;
    case OF::IndirectValue:
        op.cls |= kIndirect | range(op.value);
        break;
    case OF::Immediate:
        op.cls |= kImmediate | (range(op.value) & ~uint32_t(kRegAddr));
        break;
    case OF::Indexed:
        if (op.cls & kPair) {
            // A long offset when it does not fit a byte or is not known yet, so that both
            // passes choose the same length.
            const bool longOffset = op.reloc != kasm::kAbsolute || op.forward ||
                                    (op.value2 >= 128 && op.value2 <= 65535);
            op.cls |= kIndexed | kWorkReg | kPair | (longOffset ? kIdx16 : kIdx8);
        } else {
            op.cls |= kIndexed | kIdxWork | kWorkReg;
        }
        // The index register goes into a 4-bit field: anything but r0..r15 would be
        // encoded as some other register.
        if (!op.registerForward && !isWorking(op.value)) svc.error(Err::RegisterOutOfRange);
        break;
    case OF::RegisterBit:
        op.cls |= kBitOp | kWorkReg | ((op.value2 >= 0 && op.value2 <= 7) ? uint32_t(kBitNo) : 0u);
        if (!isWorking(op.value)) svc.error(Err::RegisterOutOfRange);
        break;
    case OF::ValueBit:
        op.cls |= kBitOp | kFitsU8 | range(op.value) | ((op.value2 >= 0 && op.value2 <= 7) ? uint32_t(kBitNo) : 0u);
        break;
    default:
        break;  // forms of other cores' grammar never match a KOR8 form
    }
}

uint32_t Isa::passOneSize(int index) const {
    if (index < 0 || size_t(index) >= set_.count) return 0;
    const Mnemonic& m = set_.entries[index];
    return m.hasSingleLength() ? uint32_t(m.minLength()) : 0;
}

namespace {

// The operands of a statement whose count was checked; a condition code first where the
// mnemonic takes one. An absent operand has the class kAbsent.
void readOperands(const Isa& isa, Services& svc, const Mnemonic& m, std::span<const kasm::TokenList> operands,
                  size_t count, Operand (&ops)[3]) {
    for (Operand& o : ops) o.cls = kAbsent;
    size_t next = 0;
    if ((m.flags & kCondFirst) && count == m.operandCount) {
        const kasm::TokenList& t = operands[0];
        int code = (t.size() == 1 && t[0].kind == kasm::Tok::Name) ? findCondition(t[0].text) : -1;
        if (code < 0) {
            svc.error(Err::BadConditionCode);
            code = 0;
        }
        ops[0].form = OF::Value;
        ops[0].tokenCount = uint32_t(t.size());
        ops[0].value = code;
        ops[0].cls = 0;
        isa.classify(svc, ops[0]);
        next = 1;
    }
    for (size_t i = next; i < count; ++i) {
        ops[i] = svc.evaluate(operands[i]);
        if (ops[i].form == OF::None) ops[i].cls = kAbsent;
    }
}

// A relative target becomes its displacement from the end of the instruction.
void makeRelative(Services& svc, const Mnemonic& m, size_t count, Operand (&ops)[3]) {
    const long ri = m.relOperand < 0 ? long(count) - 1 : long(m.relOperand);
    if (ri < 0 || size_t(ri) >= count || ops[ri].form != OF::Value) return;
    Operand& t = ops[ri];
    int64_t disp = t.value;
    if (t.reloc == kasm::kRelocatable) {
        if (t.section != svc.currentSection()) svc.error(Err::RelativeJumpBetweenSections);
        disp = int64_t(t.value) - (int64_t(svc.location()) + m.relLength);
        if (disp < -128 || disp > 127) svc.error(Err::OutOfRelativeJumpRange);
    } else if (t.reloc == kasm::kExternal) {
        svc.error(Err::RelativeJumpToExternSymbol);
        disp = 0;
    }
    if ((m.flags & kDispCheck) && !svc.hasError() && (disp < -128 || disp > 127))
        svc.error(Err::BadValue);
    t.value = int32_t(disp);
    t.reloc = kasm::kAbsolute;
    t.cls &= ~kMarks;
}

// Registers some mnemonics refuse: rr0 as a long index, the flags as a destination.
void checkRegisters(Services& svc, const Mnemonic& m, size_t count, const Operand (&ops)[3]) {
    if (m.flags & kNoLongIndexRR0) {
        for (size_t i = 0; i < count; ++i)
            if (ops[i].form == OF::Indexed && (ops[i].cls & kIdx16) && ops[i].value == 0xC0)
                svc.error(Err::Rr0InIndexedMode);
    }

    if ((m.flags & kFlagsDestCheck) && count >= 1 && ops[0].form != OF::Immediate &&
        ops[0].form != OF::None && ops[0].value == 0xD5)
        svc.error(Err::FlagRegisterAsDestination);
}

}  // namespace

uint32_t Isa::assemble(Services& svc, int index, std::span<const kasm::TokenList> operands) const {
    if (index < 0 || size_t(index) >= set_.count) return 0;
    const Mnemonic& m = set_.entries[index];
    const int pass = svc.pass();

    // Pass 1 only needs the size: a single possible length settles it.
    if (pass == 1 && m.hasSingleLength()) return uint32_t(m.minLength());
    const uint32_t maxLen = uint32_t(m.maxLength());

    size_t count = operands.size();
    bool allEmpty = true;
    for (const kasm::TokenList& t : operands) allEmpty = allEmpty && t.empty();
    if (allEmpty) count = 0;
    const bool countOk = count == m.operandCount ||
                         ((m.flags & kOptionalFirst) && count + 1 == m.operandCount);
    if (!countOk || count > 3) {
        svc.error(Err::OperandCountMismatch);
        emitFill(svc, maxLen);
        return maxLen;
    }

    Operand ops[3];
    readOperands(*this, svc, m, operands, count, ops);
    if (m.flags & kRelative) makeRelative(svc, m, count, ops);
    checkRegisters(svc, m, count, ops);
    const bool errorBeforeForm = svc.hasError();

    const Form* form = nullptr;
    for (int k = 0; k < m.formCount && !form; ++k) {
        const Form& f = m.forms[k];
        if (classMatches(ops[0].cls, f.mask(0)) && classMatches(ops[1].cls, f.mask(1)) &&
            classMatches(ops[2].cls, f.mask(2)))
            form = &f;
    }
    if (!form) {
        // Sizes must agree between the passes: pass 1 gave a single-length mnemonic its
        // length without looking at the operands, and an error found before the form
        // leaves the longest length.
        uint32_t size = 0;
        if (errorBeforeForm || m.hasSingleLength()) size = maxLen;
        if (!errorBeforeForm && pass == 2) svc.error(Err::UnknownAddressingMode);
        emitFill(svc, size);
        return size;
    }

    if (!svc.hasError()) {
        for (int i = 0; i < 2; ++i) {
            if (ops[i].form == OF::None) continue;
            const uint8_t acc = m.access[i];
            if ((ops[i].cls & kWriteOnly) && !(acc & 1))
                svc.error(i ? Err::SecondOperandReadViolation : Err::FirstOperandReadViolation);
            if ((ops[i].cls & kReadOnly) && !(acc & 2))
                svc.error(i ? Err::SecondOperandWriteViolation : Err::FirstOperandWriteViolation);
        }
    }

    for (int i = 0; i < 3; ++i)
        if (isRegAddrType(form->opd[i]) && !isRegAddr(ops[i].value)) svc.error(Err::RegisterOutOfRange);

    // A statement whose form was found keeps that form's length even after an error, so
    // that an error reported in pass 2 only (an undefined name) does not move everything
    // after it; without a form an earlier error leaves the longest length.
    const uint32_t size = uint32_t(kindLength(form->kind));
    if (pass != 2) return size;

    EncOperand enc[3];
    for (int i = 0; i < 3; ++i) enc[i] = EncOperand{ops[i].value, ops[i].value2};
    adjustOperands(m, *form, enc);
    Packed p;
    pack(*form, enc, p);
    for (uint32_t i = 0; i < size; ++i) svc.emit(p.bytes[i], p.attr[i]);
    for (int r = 0; r < p.relocCount; ++r) {
        const Operand& src = ops[p.reloc[r].operand];
        if (src.reloc != kasm::kAbsolute) svc.relocate(p.reloc[r].rkind, p.reloc[r].offset, src);
    }
    return size;
}

}  // namespace kor8

namespace kasm {

const InstructionSet& kor8InstructionSet() {
    static const kor8::Isa isa(kor8::kor8Set());
    return isa;
}

}  // namespace kasm
