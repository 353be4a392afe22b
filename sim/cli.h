// The korsim program: options and the pty server, callable in-process.
#pragma once

#include <atomic>
#include <ostream>
#include <string>
#include <vector>

#include "sim/engine.h"

namespace korsim {

struct CliOptions {
  bool help = false;
  bool pty = false;
  Model model = Model::Belo;
  int baud = 19200;
  bool pace = false;
  std::string device;
  std::string root;
  std::string logFile;
};

extern const char* const kUsage;

// Parses the arguments (without the program name). False with a message on error.
bool parseCli(const std::vector<std::string>& args, CliOptions& o, std::string& error);

// Creates the pseudo-terminal, writes its slave path as the first line of
// `out`, and serves until `stop` is set. Returns the exit status.
int runPty(const CliOptions& o, const std::atomic<bool>& stop, std::ostream& out, std::ostream& err);

}  // namespace korsim
