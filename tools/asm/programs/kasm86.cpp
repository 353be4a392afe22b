// kasm86: the assembler of the KOR8 cores with the reduced instruction set.
#include <iostream>

#include "tools/asm/core/assembler.h"
#include "tools/asm/kor8r/kasm86_target.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return kasm::runAssembler(kasm::kasm86Target(), args, std::cout);
}
