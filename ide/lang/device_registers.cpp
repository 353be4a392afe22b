/*
 * Reads a device's description file at most once per directory and device, flattening its named
 * register groups into one list of registers and bit fields that stays cached for the life of the
 * process; DescribeRegister renders one entry as markdown, with addresses, masks and pages through
 * the local Hex helper.
 */
#include "ide/lang/device_registers.h"

#include <cstdio>
#include <map>

#include "ide/link/registers/register_model.h"
#include "ide/workspace/paths.h"
#include "tools/common/readfile.h"

namespace korls {

namespace {

std::string Hex(unsigned v, int digits) {
  // As the sources write numbers: a leading letter gets a 0.
  char b[24];
  // The width pads but never cuts, so 0x1E0 with two digits still gives "1E0"; for example 0xE0
  // gives "E0", then "0E0H" below, and 5 gives "05H".
  std::snprintf(b, sizeof b, "%0*X", digits, v);
  char out[28];
  std::snprintf(out, sizeof out, "%s%sH", b[0] >= 'A' ? "0" : "", b);
  return out;
}

}  // namespace

const std::vector<DeviceRegister>& DeviceRegisters(const std::string& deviceDir, const std::string& device) {
  static std::map<std::string, std::vector<DeviceRegister>> cache;
  const std::string dir = deviceDir.empty() ? tarvik::JoinPath(tarvik::InstallationRoot(), "include/dev") : deviceDir;
  // Joining directory and device with a newline keeps two directories' copies of one device apart.
  const std::string key = dir + "\n" + device;
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  // The entry exists before the file is read, so every early return hands back the same stored,
  // possibly empty, list and a missing file is not looked for again; std::map keeps the returned
  // reference valid as other keys are added.
  std::vector<DeviceRegister>& out = cache[key];
  const std::string file = tarvik::FindDeviceFile(dir, device);
  if (file.empty()) return out;
  std::string bytes;
  if (!tarvik::ReadFileLimited(file, tarvik::kMaxSettingsFileSize, &bytes)) return out;
  tarvik::RegisterModel model;
  model.Parse(bytes, device, 1);
  for (const tarvik::RegisterGroup& g : model.groups) {
    // Address-range groups (register pages, memory) hold numbered cells, not names.
    // The working registers are the core's r0..r15.
    if (g.kind() == 3 || (g.flags & tarvik::kGroupMemory) || (g.flags & tarvik::kGroupMemoryMap) ||
        g.type == tarvik::GroupType::Working)
      continue;
    const bool bits = g.type == tarvik::GroupType::Point;
    for (size_t i = 0; i < g.entries.size(); ++i) {
      const tarvik::RegisterEntry& e = g.entries[i];
      if (e.name.empty()) continue;
      DeviceRegister r{e.name, g.name, e.address, e.readPage, e.writePage, false, e.mask, {}};
      // In a point-register group the first entry is the register, those after it its bits.
      if (bits && i > 0) {
        r.bit = true;
        r.owner = g.entries[0].name;
      }
      out.push_back(std::move(r));
    }
  }
  return out;
}

std::string DescribeRegister(const DeviceRegister& r, const std::string& device) {
  std::string access = r.readPage && r.writePage ? "read/write" : r.readPage ? "read only"
                     : r.writePage ? "write only" : "no access";
  std::string s = "**" + r.name + "**";
  if (r.bit) {
    s += ": bit field of " + r.owner + " (" + Hex(r.address, 2) + "), mask " + Hex(r.mask, 2);
  } else {
    s += ": register " + Hex(r.address, 2) + ", " + access;
    if (r.readPage || r.writePage) s += " (page " + Hex(r.readPage ? r.readPage : r.writePage, 2) + ")";
  }
  s += "\n\n" + r.group + " of " + device;
  return s;
}

}  // namespace korls
