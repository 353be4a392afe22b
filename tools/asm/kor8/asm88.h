// The KOR8 side of the assembler: operand classes, form choice, checks and encoding of
// one instruction statement, over a table of table.h.
//
// kasm::kor8InstructionSet() (declared in kasm88_target.h) is an Isa over kor8Set();
// a variant with a smaller table constructs its own Isa over its InstructionSet.
#pragma once

#include <memory>

#include "tools/asm/core/isa.h"
#include "tools/asm/kor8/table.h"

namespace kor8 {

class MnemonicIndex;

class Isa : public kasm::InstructionSet {
 public:
    explicit Isa(const kor8::InstructionSet& set);
    ~Isa() override;

    int findMnemonic(std::string_view name) const override;
    std::vector<std::string> mnemonicNames() const override;
    std::optional<std::pair<int32_t, uint32_t>> registerName(std::string_view name) const override;
    void classify(kasm::Services& svc, kasm::Operand& op) const override;
    uint32_t assemble(kasm::Services& svc, int index,
                      std::span<const kasm::TokenList> operands) const override;
    uint32_t passOneSize(int index) const override;

    const kor8::InstructionSet& table() const { return set_; }

 private:
    const kor8::InstructionSet& set_;
    std::unique_ptr<const MnemonicIndex> index_;  // name lookup, asked for every statement
};

// Register names of the operand grammar: r0..r15 (0xC0..0xCF, working register class) and
// rr0, rr2 .. rr14 (pair class), without regard to case.
std::optional<std::pair<int32_t, uint32_t>> workingRegister(std::string_view name);

}  // namespace kor8
