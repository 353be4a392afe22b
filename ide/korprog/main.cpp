// korprog: device programming from the command line; all the work is in
// RunKorprog. The program brings the simulated emulator for the "SIM" port.
#include <unistd.h>

#include <iostream>

#include "ide/korprog/korprog.h"
#include "ide/korprog/sim_port.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return tarvik::RunKorprog(args, std::cout, std::cerr, tarvik::RegisterSimProgrammer,
                            ::isatty(STDOUT_FILENO) == 1);
}
