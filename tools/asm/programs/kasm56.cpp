// kasm56: the assembler of the KOR4 56 core.
#include <iostream>

#include "tools/asm/core/assembler.h"
#include "tools/asm/kor4/targets.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return kasm::runAssembler(kasm::kasm56Target(), args, std::cout);
}
