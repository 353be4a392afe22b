// ko2ka: converts a source of the single-file assembler Kora for the kasm assemblers.
#include <iostream>
#include <string>
#include <vector>

#include "tools/ko2ka/ko2ka.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return kor::ko2ka::Run(args, std::cout, std::cerr);
}
