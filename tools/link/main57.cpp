/*
 * Runs the KOR4 linker on the command line and standard streams.
 */
#include "tools/link/linker.h"

#include <iostream>

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  return kor::link::runLinker(kor::link::kKor4Linker, args, std::cin, std::cout, std::cerr);
}
