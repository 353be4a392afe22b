// Device specifics for the simulator from a device description file of the
// installation (include/dev/<NAME>.Dev).
#pragma once

#include <string>

#include "sim/engine.h"

namespace korsim {

// Installation root: `root` when given, else $TARVIK_ROOT, else the parent of
// the directory holding the running program.
std::string installationRoot(const std::string& root);

// Fills `out` from <root>/include/dev/<name>.Dev (names matched without regard
// to case). False with a message naming the file and what is wrong when it is
// missing, unreadable, too large, cut short or describes no registers.
bool loadDevice(const std::string& root, const std::string& name, Model model, Device& out,
                std::string& error);

}  // namespace korsim
