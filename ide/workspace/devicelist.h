// The programmer's device list ("include/dev/DeviceList.dat").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik {

struct ProgrammerDevice {
  std::string name;     // upper case, at most 20 characters
  int memoryType = 0;   // 0 OTP, 1 MTP, 2 POTP, 3 HFLASH, 4 FFLASH, 5 EPROM, 6 EEPROM
  int32_t extra = 0;    // kept only for types 5 and 6
  int32_t vccTenths = 0;
  int32_t vppTenths = 0;
  int32_t startAddress = 0;
  int32_t endAddress = 0;
};

int MemoryTypeCode(std::string_view word);

// Parses the file's text: upper-cased, sorted lines; short lines (6 characters
// or fewer) and lines beginning with '/' are skipped. Fields that are not
// numbers read as 0; `problems` (optional) gets one message per such field.
std::vector<ProgrammerDevice> ParseDeviceList(std::string_view text,
                                              std::vector<std::string>* problems = nullptr);
// Reads <root>/include/dev/DeviceList.dat (names matched without regard to
// case); an empty list when the file does not exist, or when it cannot be read
// or is larger than kMaxSettingsFileSize (then `problems` gets the reason).
std::vector<ProgrammerDevice> LoadDeviceList(const std::string& installRoot,
                                             std::vector<std::string>* problems = nullptr);

}  // namespace tarvik
