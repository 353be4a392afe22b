// The kasm88 target: program texts, message tables and the KOR8 instruction set.
#pragma once

#include "tools/asm/core/isa.h"

namespace kasm {

// The KOR8 instruction set (mnemonic table, operand classes, encoding).  Implemented with
// the KOR8 table in tools/asm/kor8 (not in this file's .cpp); one shared instance.
const InstructionSet& kor8InstructionSet();

// The complete kasm88 target description.
const Target& kasm88Target();

// Message texts of kasm88 (error numbers 1..59, warnings 1..4); nullptr for other numbers.
const char* kasm88ErrorText(int no);
const char* kasm88WarningText(int no);

}  // namespace kasm
