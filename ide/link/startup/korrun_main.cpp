// korrun: scripted runs on an emulator; all the work is in RunKorrun.
#include <iostream>

#include "ide/link/startup/korrun.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return tarvik::RunKorrun(args, std::cout, std::cerr);
}
