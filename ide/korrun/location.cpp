#include "ide/korrun/location.h"

#include <cctype>

namespace tarvik {

namespace {

bool allOf(const std::string& s, int (*pred)(int)) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!pred(c)) return false;
  return true;
}

std::optional<std::uint32_t> hexValue(const std::string& digits) {
  if (!allOf(digits, std::isxdigit) || digits.size() > 8) return std::nullopt;
  return static_cast<std::uint32_t>(std::stoul(digits, nullptr, 16));
}

}  // namespace

std::optional<Location> ParseLocation(const std::string& text, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<Location> {
    if (error) *error = "\"" + text + "\": " + why;
    return std::nullopt;
  };
  if (text.empty()) return fail("no location given");
  Location loc;
  const std::size_t colon = text.rfind(':');
  if (colon != std::string::npos && colon > 0 && allOf(text.substr(colon + 1), std::isdigit)) {
    const std::string number = text.substr(colon + 1);
    if (number.size() > 9 || std::stol(number) < 1) return fail("line numbers start at 1");
    loc.kind = Location::Kind::Line;
    loc.file = text.substr(0, colon);
    loc.line = static_cast<int>(std::stol(number));
    return loc;
  }
  const unsigned char first = static_cast<unsigned char>(text[0]);
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    auto v = hexValue(text.substr(2));
    if (!v) return fail("not a hex address");
    loc.address = *v;
    return loc;
  }
  if (std::isdigit(first)) {
    std::string digits = text;
    if (digits.back() == 'H' || digits.back() == 'h') digits.pop_back();
    auto v = hexValue(digits);
    if (!v) return fail("not a hex address");
    loc.address = *v;
    return loc;
  }
  if (std::isalpha(first) || first == '_') {
    loc.kind = Location::Kind::Label;
    loc.label = text;
    return loc;
  }
  return fail("neither FILE:LINE, an address nor a label");
}

}  // namespace tarvik
