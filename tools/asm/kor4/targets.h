// The kasm57 and kasm56 targets: program texts, message tables and the KOR4 set per core.
#pragma once

#include "tools/asm/core/isa.h"
#include "tools/asm/kor4/asm4.h"

namespace kasm {

const kor4::Isa& kor4InstructionSet(kor4::Core core);

const Target& kasm57Target();
const Target& kasm56Target();

// Message texts of the KOR4 assemblers (errors 1..64, warnings 1..4); nullptr for other
// numbers.  Both cores share the table; 64 is the over-long-line message.
const char* kor4ErrorText(int no);
const char* kor4WarningText(int no);

// kasm88 error number -> KOR4 number.  1..40 are shared; the rest follow the KOR4 table:
//   41..43 -> 46..48, 44 (register used before its `reg`) -> 41, 45 -> 49,
//   46 (org below the location) -> 32, 47..51 -> 50..54, 52 -> 56, 53..56 -> 59..62,
//   57, 58 (KOR8 register checks, never raised here) -> 41, 59 -> 64.
int kor4ErrorNumber(Err e);

}  // namespace kasm
