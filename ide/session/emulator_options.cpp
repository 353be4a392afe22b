/*
 * Reads the emulator options shared by two command-line tools, one argument word at a time.
 * ReadEmulatorOption recognizes an option word and takes its value through OptionValue. It stores
 * text options as given, checks the rate with DecimalOption and maps the model name through
 * ModelFromName.
 */
#include "ide/session/emulator_options.h"

#include <cerrno>
#include <cstdlib>

#include "ide/link/model_caps.h"

namespace tarvik {

OptionRead ReadEmulatorOption(const std::vector<std::string>& args, std::size_t& i, EmulatorOptions& o,
                              std::string* error) {
  const std::string& a = args[i];
  // The four text options share one path through a pointer to their field; the pointer is null for
  // --baud, --model and every other word.
  std::string* text = a == "--port"      ? &o.port
                      : a == "--project" ? &o.project
                      : a == "--device"  ? &o.device
                      : a == "--root"    ? &o.root
                                         : nullptr;
  if (!text && a != "--baud" && a != "--model") return OptionRead::Other;
  std::string v;
  // On success i is left on the value word, so the caller's loop steps past it.
  if (!OptionValue(args, i, v, error)) return OptionRead::Failed;
  if (text) {
    *text = v;
    return OptionRead::Taken;
  }
  if (a == "--baud") {
    const auto n = DecimalOption(v);
    if (!n || (*n != 19200 && *n != 38400 && *n != 57600 && *n != 115200)) {
      *error = "--baud must be 19200, 38400, 57600 or 115200";
      return OptionRead::Failed;
    }
    o.baud = static_cast<int>(*n);
    return OptionRead::Taken;
  }
  o.model = ModelFromName(v);
  if (o.model < 0) {
    *error = "unknown model \"" + v + "\" (ardo, belo, cirro, dorn)";
    return OptionRead::Failed;
  }
  return OptionRead::Taken;
}

bool OptionValue(const std::vector<std::string>& args, std::size_t& i, std::string& out, std::string* error) {
  if (i + 1 >= args.size()) {
    *error = args[i] + " needs a value";
    return false;
  }
  out = args[++i];
  return true;
}

std::optional<long> DecimalOption(const std::string& word, int base) {
  if (word.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(word.c_str(), &end, base);
  // A trailing character, as in "12x", leaves end on it and refuses the word; errno refuses values
  // beyond the range of long.
  if (errno || *end) return std::nullopt;
  return v;
}

std::optional<double> SecondsOption(const std::string& word, double most) {
  char* end = nullptr;
  const double t = std::strtod(word.c_str(), &end);
  if (word.empty() || *end || !(t > 0) || (most > 0 && t > most)) return std::nullopt;
  return t;
}

}  // namespace tarvik
