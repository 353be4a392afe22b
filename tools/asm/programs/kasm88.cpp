// kasm88: the KOR8 assembler.
#include <iostream>

#include "tools/asm/core/assembler.h"
#include "tools/asm/kor8/kasm88_target.h"

// Passes the arguments after the program name; runAssembler's result is the exit status.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return kasm::runAssembler(kasm::kasm88Target(), args, std::cout);
}
