#include "sim/device.h"

#include <unistd.h>

#include <cstdlib>

#include "ide/link/registers/register_model.h"

namespace korsim {

std::string installationRoot(const std::string& root) {
  if (!root.empty()) return root;
  if (const char* env = std::getenv("TARVIK_ROOT"); env && *env) return env;
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string exe(buf, size_t(n));
  std::string dir = exe.substr(0, exe.rfind('/'));
  size_t up = dir.rfind('/');
  return up == std::string::npos ? "." : dir.substr(0, up == 0 ? 1 : up);
}

bool loadDevice(const std::string& root, const std::string& name, Model model, Device& out,
                std::string& error) {
  const std::string dir = root + "/include/dev";
  tarvik::RegisterModel m;
  // The reader says what is wrong: missing, unreadable, too large, cut short,
  // or describing no registers. Serving such a device would look like a
  // target without registers instead.
  if (!tarvik::LoadDeviceDescription(m, dir, name, int(model), nullptr, &error)) return false;
  out.name = name;
  out.stackTop = uint8_t(m.stackTop > 0xFF ? 0xFF : m.stackTop);
  out.resetSpl = uint8_t(out.stackTop + 1);
  if (m.eepromEnd > m.eepromStart) {
    out.eepromStart = uint16_t(m.eepromStart);
    out.eepromEnd = uint16_t(m.eepromEnd);
  }
  // Family digits "86": the reduced-instruction core.
  out.reduced = name.size() >= 2 && name[0] == '8' && name[1] == '6';
  // Family digits 57 / 56 (new part numbers: V7C7 / V7C6): a KOR4 device.
  if (name.size() >= 4 && (name[0] == 'V' || name[0] == 'v'))
    out.core4 = name[3] == '7' ? 57 : name[3] == '6' ? 56 : 0;
  else if (name.size() >= 2 && name[0] == '5')
    out.core4 = name[1] == '7' ? 57 : name[1] == '6' ? 56 : 0;
  // The page register of paged groups (system group first, then point group).
  const int pg = m.systemPasr >= 0 ? m.systemGroup : m.pointPasr >= 0 ? m.pointGroup : -1;
  const int pe = m.systemPasr >= 0 ? m.systemPasr : m.pointPasr;
  if (pg >= 0 && pe >= 0) out.pasr = uint16_t(m.groups[size_t(pg)].entries[size_t(pe)].address & 0xFFF);
  return true;
}

}  // namespace korsim
