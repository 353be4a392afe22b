// korrun: scripted runs on an emulator; all the work is in RunKorrun. The
// program brings the simulated emulator for the "SIM" port, and its counts
// for --coverage and --profile.
#include <filesystem>
#include <iostream>

#include "ide/korrun/korrun.h"
#include "ide/korrun/sim_port.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // A fresh simulated emulator per run, as every korrun process gets one.
  tarvik::UseKorrunSimCounts();
  // --test --jobs runs its cases in korrun processes of this same program.
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  tarvik::SetKorrunProgram(ec ? std::string(argv[0]) : self.string());
  return tarvik::RunKorrun(args, std::cout, std::cerr, tarvik::RegisterKorrunSimPort);
}
