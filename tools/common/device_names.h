// Parts whose part number does not follow the naming rules, in both namings.
//
// Two part-number schemes name the same devices: the old one ("88C9001", which
// romcast reads with the maker's "QM" in front) and the new one ("V7C8901").
// Most names convert by rule and spell their ROM size; the parts listed here
// do not, so romcast's device decoding and the IDE's old/new conversion both
// take them from this one table.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kor {

struct NamedDevice {
  const char* oldName;  // old scheme, without the maker's "QM"
  const char* newName;  // new scheme
  int series;           // core series as romcast reports it (57, 88, ...)
  std::uint32_t romSize;
};

std::span<const NamedDevice> namedDevices();

// Look-ups without regard to case; nullptr when the name is not listed.
// `oldName` is the part number without "QM".
const NamedDevice* findNamedByOldName(std::string_view oldName);
const NamedDevice* findNamedByNewName(std::string_view newName);

}  // namespace kor
