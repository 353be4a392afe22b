// The "SIM" port of korprog: a fresh in-process simulated emulator whose
// programmer holds the part of --part and fails as --part-fault says. Only
// the program and the tests link it, never korprog_lib.
#pragma once

#include <string>

#include "ide/korprog/korprog.h"

namespace tarvik {

bool RegisterSimProgrammer(const ProgSimRequest& request, std::string* error);

}  // namespace tarvik
