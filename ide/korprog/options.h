// korprog's command line: the options, and the words left for the commands.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ide/programming/prog_status.h"
#include "ide/session/emulator_options.h"

namespace tarvik {

struct KorprogOptions : EmulatorOptions {
  std::string prom = "eprom";
  std::optional<std::string> autoOptions;
  double timeout = 20;
  std::string serial, serialState;
  bool serialOverwrite = false;
  bool json = false;
  bool quiet = false, verbose = false;
  std::string partFile, partFault;
  std::vector<std::string> words;  // the commands and their arguments
};

// The options into `o`; false with *error on a usage error.
bool ParseKorprogOptions(const std::vector<std::string>& args, KorprogOptions& o, std::string* error);

// --auto-options: "erase,smart,ldc,read,lock" or "none".
bool ParseAutoOptions(const std::string& text, AutoOptions& o, std::string* error);

// --prom: the PROM kind and its page type (0..3, "Non paged" .. "128 paged").
struct PromKind {
  bool eeprom = false;
  int pageType = 1;
};
std::optional<PromKind> ParsePromKind(const std::string& text);

}  // namespace tarvik
