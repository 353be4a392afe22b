/*
 * Runs romcast on the command-line words after the program name, with console streams, returning
 * its status.
 */
#include <iostream>
#include <string>
#include <vector>

#include "tools/romcast/romcast.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  kor::romcast::Environment env;
  env.out = &std::cout;
  env.err = &std::cerr;
  return kor::romcast::run(args, env);
}
