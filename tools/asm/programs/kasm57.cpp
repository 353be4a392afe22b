// kasm57: the assembler of the KOR4 57 core.
#include <iostream>

#include "tools/asm/core/assembler.h"
#include "tools/asm/kor4/targets.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return kasm::runAssembler(kasm::kasm57Target(), args, std::cout);
}
