/*
 * Runs the build driver with this process's arguments, console and environment.
 */
#include "tools/korasm/korasm.h"

#include <iostream>

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  return kor::korasm::runKorasm(args, std::cout, kor::korasm::processEnvironment());
}
