// The reduced KOR8 instruction set (kasm86): 41 mnemonics of the full KOR8 table.
//
// The entries reuse the full table's Form rows (kor8::formsOf), so an opcode can never
// differ between the two sets; only the mnemonic numbering and the missing rows differ
// (`call` has no immediate form).  The result is an ordinary kor8::InstructionSet, so the
// KOR8 decoder reads code of this set as well: kor8::decode(kor8r::reducedSet(), ...).
#pragma once

#include "tools/asm/kor8/table.h"

namespace kor8r {

// The 41 entries, sorted by name; Mnemonic::index holds the reduced set's own numbers
// (0..41, 10 unused).
const kor8::InstructionSet& reducedSet();

}  // namespace kor8r
