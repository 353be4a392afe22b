// korrun: scripted runs on an emulator; all the work is in RunKorrun. The
// program brings the simulated emulator for the "SIM" port.
#include <iostream>

#include "ide/korrun/korrun.h"
#include "sim/inproc.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // A fresh simulated emulator per run, as every korrun process gets one.
  auto sim = [](const tarvik::SimPortRequest& r, std::string*) {
    korsim::registerFreshSimPort(r.model, r.root, r.device);
    return true;
  };
  return tarvik::RunKorrun(args, std::cout, std::cerr, sim);
}
