// The kasm86 target: the reduced KOR8 set with its program texts and message numbering.
#pragma once

#include "tools/asm/core/isa.h"

namespace kasm {

// The reduced instruction set over kor8r::reducedSet(); one shared instance.
const InstructionSet& kor8rInstructionSet();

// The complete kasm86 target description.
const Target& kasm86Target();

// Message texts of kasm86 (errors 1..58, warnings 1..4); nullptr for other numbers.
const char* kasm86ErrorText(int no);
const char* kasm86WarningText(int no);

// kasm88 error number -> kasm86 number: 1..45 unchanged (45 has kasm86's own text about
// external symbols), 47..59 one lower; 46 (org below the location) becomes 51.
int kasm86ErrorNumber(Err e);

}  // namespace kasm
