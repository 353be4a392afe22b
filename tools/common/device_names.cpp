/*
 * Holds the fixed list of parts named outside the rules and finds one by either its old or its new
 * name, ignoring case. Both look-ups scan the list in order and return a pointer into it, or
 * nullptr when no name matches.
 */
#include "tools/common/device_names.h"

#include <cctype>
#include <iterator>

namespace kor {
namespace {

// The parts the installation ships description files for.
const NamedDevice kNamedDevices[] = {
    {"88C9001", "V7C8901", 88, 0x4000},
    {"88C9002", "V7C8902", 88, 0x1000},
    {"88C9003", "V7C8903", 88, 0x20000},
    {"57C1001", "V7C7101", 57, 0x1000},
};

// Different lengths fail at once; each character goes through unsigned char so that bytes above
// 127 are valid for toupper.
bool sameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

// The span views the static array, so it stays valid for the whole program.
std::span<const NamedDevice> namedDevices() { return kNamedDevices; }

const NamedDevice* findNamedByOldName(std::string_view oldName) {
  for (const NamedDevice& d : kNamedDevices)
    if (sameNoCase(d.oldName, oldName)) return &d;
  return nullptr;
}

const NamedDevice* findNamedByNewName(std::string_view newName) {
  for (const NamedDevice& d : kNamedDevices)
    if (sameNoCase(d.newName, newName)) return &d;
  return nullptr;
}

}  // namespace kor
