/*
 * Converts device part numbers between an old and a new naming scheme and lists the device files
 * of a family. Each conversion trims and upper-cases the name and sets aside a trailing "T". It
 * then takes an exact match from the shared named-device table, or else rebuilds the name by rule
 * from kCores, kSizeCodes and the letter codes of CodeLetter and CodeValue, and adds the "T" back.
 * Both directions search the same tables linearly, each by its own column.
 */
#include "ide/workspace/part_number.h"

#include <algorithm>
#include <cctype>

#include "ide/workspace/ini.h"
#include "ide/workspace/paths.h"
#include "tools/common/device_names.h"

namespace tarvik {
namespace {

// Size codes of the new scheme and the two size digits of the old one.
constexpr struct {
  char code;
  const char* digits;
} kSizeCodes[] = {{'0', "00"}, {'1', "01"}, {'2', "02"}, {'3', "12"}, {'4', "04"},
                  {'5', "16"}, {'6', "06"}, {'7', "24"}, {'8', "08"}, {'9', "32"},
                  {'A', "48"}, {'B', "64"}, {'C', "96"}};

// Core digit of the new scheme and the core of the old one.
constexpr struct {
  char core;
  const char* oldPrefix;
} kCores[] = {{'7', "57C"}, {'8', "88C"}, {'9', "86C"}};

constexpr const char* kNewPrefix = "V7C";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Splits off a trailing "T", which both schemes append the same way.
std::string WithoutT(std::string& name) {
  // name is shortened in place, so the table lookup and the rule both see it without the T. size >
  // 1 keeps a name that is only "T" unchanged.
  if (name.size() > 1 && name.back() == 'T') {
    name.pop_back();
    return "T";
  }
  return "";
}

}  // namespace

std::vector<std::string> DeviceNamesFor(const std::string& deviceDir, std::string_view family,
                                        bool newNaming) {
  std::vector<const char*> patterns;
  // A family other than these two leaves patterns empty, and the result is then empty.
  if (EqualsNoCase(family, "KOR4"))
    patterns = newNaming ? std::vector<const char*>{"v7c6*.dev", "v7c7*.dev"}
                         : std::vector<const char*>{"5*.dev"};
  else if (EqualsNoCase(family, "KOR8"))
    patterns = newNaming ? std::vector<const char*>{"v7c8*.dev", "v7c9*.dev", "v7f8*.dev", "v7f9*.dev"}
                         : std::vector<const char*>{"8*.dev"};
  std::vector<std::string> names;
  for (const char* p : patterns)
    for (const std::string& file : ListMatching(deviceDir, p)) {
      // The name is cut at the first '.' and upper-cased, then added once, so "57c01.dev" and
      // "57C01.DEV" give a single entry. A name starting with '.' is empty and skipped.
      std::string name = ToUpper(file.substr(0, file.find('.')));
      if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end())
        names.push_back(std::move(name));
    }
  std::sort(names.begin(), names.end());
  return names;
}

bool IsNewPartNumber(std::string_view device) {
  return !device.empty() && std::toupper(static_cast<unsigned char>(device[0])) == kNewPrefix[0];
}

// Values 0 to 33 map to 0-9, A-H, J-O and Q-Z, so 12 gives 'C' and 20 gives 'L'. 'I' and 'P' are
// never produced, and values outside 0-33 have no code.
std::optional<char> CodeLetter(int value) {
  if (value < 0) return std::nullopt;
  if (value <= 9) return static_cast<char>('0' + value);
  if (value <= 17) return static_cast<char>('A' + value - 10);
  if (value <= 23) return static_cast<char>('J' + value - 18);
  if (value <= 24 + ('Z' - 'Q')) return static_cast<char>('Q' + value - 24);
  return std::nullopt;
}

// 'I' reads as 18 like 'J', and 'P' reads as 24 like 'Q'. For any other code,
// CodeLetter(CodeValue(c)) gives back c.
std::optional<int> CodeValue(char letter) {
  char c = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  if (IsDigit(c)) return c - '0';
  if (c >= 'A' && c <= 'H') return 10 + (c - 'A');
  if (c == 'I') return 18;
  if (c >= 'J' && c <= 'O') return 18 + (c - 'J');
  if (c == 'P') return 24;
  if (c >= 'Q' && c <= 'Z') return 24 + (c - 'Q');
  return std::nullopt;
}

std::optional<std::string> NewToOldPartNumber(std::string_view device) {
  std::string name = ToUpper(Trim(device));
  std::string t = WithoutT(name);
  if (const kor::NamedDevice* d = kor::findNamedByNewName(name)) return std::string(d->oldName) + t;
  // prefix (3), core digit, c5, c6, size code
  if (name.size() != 7 || name.compare(0, 3, kNewPrefix) != 0) return std::nullopt;
  const char* core = nullptr;
  for (const auto& c : kCores)
    if (c.core == name[3]) core = c.oldPrefix;
  if (!core) return std::nullopt;
  std::optional<int> number = CodeValue(name[5]);
  const char* size = nullptr;
  for (const auto& s : kSizeCodes)
    if (s.code == name[6]) size = s.digits;
  if (!number || !size) return std::nullopt;
  // Traced for "V7C8901": core digit '8' selects "88C", name[4] '9' is copied, name[5] '0' gives
  // the number 0, and size code '1' gives "01". The result is "88C9001".
  return std::string(core) + name[4] + std::to_string(*number) + size + t;
}

std::optional<std::string> OldToNewPartNumber(std::string_view device) {
  std::string name = ToUpper(Trim(device));
  std::string t = WithoutT(name);
  if (const kor::NamedDevice* d = kor::findNamedByOldName(name)) return std::string(d->newName) + t;
  // core (2), 'C', c4, one digit or two (the letter code's number), two size digits
  if ((name.size() != 7 && name.size() != 8) || name[2] != 'C') return std::nullopt;
  // Only the first two characters of each old prefix are compared; name[2] has already been
  // checked to be 'C'.
  char core = 0;
  for (const auto& c : kCores)
    if (name.compare(0, 2, c.oldPrefix, 2) == 0) core = c.core;
  if (!core) return std::nullopt;
  char c6 = name[4];
  // An eight-character name carries the letter code as two digits: "88C91201" gives CodeLetter(12)
  // = 'C' and becomes "V7C89C01". In a seven-character name the single digit is itself the code.
  if (name.size() == 8) {
    if (!IsDigit(name[4]) || !IsDigit(name[5])) return std::nullopt;
    auto letter = CodeLetter((name[4] - '0') * 10 + (name[5] - '0'));
    if (!letter) return std::nullopt;
    c6 = *letter;
  } else if (!IsDigit(c6)) {
    return std::nullopt;
  }
  std::string digits = name.substr(name.size() - 2);
  char size = 0;
  for (const auto& s : kSizeCodes)
    if (digits == s.digits) size = s.code;
  if (!size) return std::nullopt;
  return std::string(kNewPrefix) + core + name[3] + c6 + size + t;
}

std::string FamilyDigits(std::string_view device) {
  if (device.empty()) return "";
  // Old names give their first two characters as written, with no case change; a one-character
  // name gives itself.
  if (!IsNewPartNumber(device)) return std::string(device.substr(0, std::min<size_t>(2, device.size())));
  // A new name needs a fourth character; any fourth character other than 6-9 gives the empty
  // string.
  if (device.size() < 4) return "";
  switch (device[3]) {
    case '6': return "56";
    case '7': return "57";
    case '8': return "88";
    case '9': return "86";
    default: return "";
  }
}

}  // namespace tarvik
