// The named registers of a device, from its description file (".Dev", read by
// the register model the debugger's register window uses): for the hover on a
// register name and for completion in operands.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korls {

struct DeviceRegister {
  std::string name;
  std::string group;       // "CONTROL REGISTER"
  uint16_t address = 0;
  uint8_t readPage = 0;    // 0: cannot be read
  uint8_t writePage = 0;   // 0: cannot be written
  bool bit = false;        // a bit field of a register (point-register groups)
  uint8_t mask = 0;
  std::string owner;       // the register a bit field belongs to
};

// The registers of `device`, read once from <deviceDir>/<device>.Dev; empty
// when there is no such file. An empty `deviceDir` is the installation's
// include/dev (TARVIK_ROOT, else beside the program's bin/).
const std::vector<DeviceRegister>& DeviceRegisters(const std::string& deviceDir, const std::string& device);

// "P0: register 0E0H (page 05, read/write), CONTROL REGISTER" as markdown.
std::string DescribeRegister(const DeviceRegister& r, const std::string& device);

}  // namespace korls
