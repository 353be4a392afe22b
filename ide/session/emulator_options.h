// The command-line options korrun and korprog share: which emulator, over
// which port and rate, with which project or device, from which installation.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/long_options.h"

namespace tarvik {

struct EmulatorOptions {
  std::string port = "SIM";
  int baud = 19200;
  int model = -1;  // -1: the settings' model
  std::string project, device, root;
};

using OptionRead = kor::WordRead;

// When args[i] is --port, --baud, --model, --project, --device or --root,
// takes it and its value into `o` and leaves i on the value: Taken, or Failed
// with *error; Other for any other word.
OptionRead ReadEmulatorOption(const std::vector<std::string>& args, std::size_t& i, EmulatorOptions& o,
                              std::string* error);
// The same as the first reader of kor::ReadLongOptions, so korrun and korprog
// read the emulator's options before their own table.
inline kor::WordReader EmulatorOptionReader(EmulatorOptions& o) {
  return [&o](const std::vector<std::string>& args, std::size_t& i, std::string* error) {
    return ReadEmulatorOption(args, i, o, error);
  };
}

// The word after the option args[i] into `out`, i left on it; false with
// *error "<option> needs a value" when there is none.
bool OptionValue(const std::vector<std::string>& args, std::size_t& i, std::string& out, std::string* error);
// The value of an option's decimal number; empty when the word is none.
std::optional<long> DecimalOption(const std::string& word, int base = 10);
// Seconds above 0 (and at most `most` when that is above 0); empty otherwise.
std::optional<double> SecondsOption(const std::string& word, double most = 0);

}  // namespace tarvik
