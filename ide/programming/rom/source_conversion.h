// Source conversion: a source of the older single-file assembler turned into
// kasm syntax by the converter "ko2ka" (tools/ko2ka, installed beside the programs).
#pragma once

#include <string>

#include "ide/programming/rom/program_runner.h"

namespace tarvik {

class Prompts;

enum class CaseOption { Keep = 0, ToUpper = 1, ToLower = 2 };

// The converter's option word: "" / "-u" / "-l".
std::string CaseOptionWord(CaseOption option);

// The converter in `binDir` (the programs' own folder, where it is installed),
// else on PATH; empty when it is nowhere.
std::string FindConverter(const std::string& binDir);

struct ConversionResult {
  enum class Outcome { Nothing, MissingInput, NotInstalled, Failed, Converted };
  Outcome outcome = Outcome::Nothing;
  std::string status;  // the status bar's text afterwards
  std::string output;  // the converter's messages
};

// Converts `file` with `converter` (a path, "" when none was found). A blank
// name does nothing; a missing file, a missing converter and a converter that
// fails are each told to the user, never reported as converted.
ConversionResult ConvertSource(const std::string& converter, const std::string& file,
                               CaseOption option, ProgramRunner& runner, Prompts& prompts);

}  // namespace tarvik
