// The programmer's device list: any text parses.
#include <cstdint>
#include <string>

#include "ide/workspace/devicelist.h"

// Any input must parse without crashing, and no parsed device may have a name longer than 20
// characters.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> problems;
  auto list = tarvik::ParseDeviceList(std::string_view(reinterpret_cast<const char*>(data), size), &problems);
  for (const auto& d : list)
    if (d.name.size() > 20) __builtin_trap();
  return 0;
}
