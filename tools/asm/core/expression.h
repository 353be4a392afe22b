// One expression outside a source file, by the assembler's own operator rules:
// the debugger's watch evaluates what the user types exactly as the assembler
// would read it in an operand (priorities, radix suffixes, '<' high byte and
// '>' low byte, character constants).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "tools/asm/core/isa.h"

namespace kasm {

// What a name of the expression stands for: a value, or why it has none.
struct NameValue {
  bool ok = false;
  uint32_t value = 0;
  std::string why;
};
// Called for every name (and for "$"); `memory` is set for "[name]", the byte
// at the name's address.
using NameResolver = std::function<NameValue(std::string_view name, bool memory)>;

struct ExpressionValue {
  bool ok = false;
  uint32_t value = 0;
  std::string error;  // why it was refused (the target's message text, or the resolver's)
  int column = -1;    // where, from 0; -1 when the fault has no one place
  bool parsed = false;  // the text was read: a fault came from computing (a division by zero)
};

// Evaluates `text` with `target`'s messages. Names are resolved left to right
// before anything is computed; the first name that has no value refuses the
// expression with its reason.
ExpressionValue evaluateExpressionText(const Target& target, std::string_view text,
                                       const NameResolver& resolve);

}  // namespace kasm
