// What an instruction in program memory does to the flow, decoded with the
// cores' own opcode maps: the coverage report needs it for lines never run
// (which are branches, which labels a call names).
#pragma once

#include <cstdint>

#include "sim/engine.h"

namespace korsim {

struct Flow {
  enum class Kind : uint8_t {
    Plain,   // falls through, or always jumps
    Branch,  // a conditional jump
    Skip,    // may pass over the next instruction (KOR4)
    Call,    // a call, with its target when the instruction names it
    Return,
  };
  Kind kind = Kind::Plain;
  bool hasTarget = false;
  uint32_t target = 0;
};

// The instruction at `address` (KOR8: the bank above bit 15) of the program
// memory of the engine's current core.
Flow flowAt(Engine& e, uint32_t address);

}  // namespace korsim
