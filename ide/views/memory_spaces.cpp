/*
 * Turns the device description into the memory window's list of space names and maps each name
 * back to a MemorySpace: its kind, memory code and address range. MemorySpaceList and
 * InitialMemorySpace walk the same memory groups in the same order, counting a paged group once
 * per page and any other group once, so an index from the latter points into the former's list
 * after "Program". ResolveMemorySpace checks six fixed names first, then looks the name up as a
 * register group and derives the range from its entries' lowest and highest addresses.
 */
#include "ide/views/memory_spaces.h"

#include <algorithm>
#include <cctype>

#include "ide/link/identity.h"
#include "ide/views/view_common.h"

namespace tarvik {

namespace {

// The cast to unsigned char keeps bytes above 0x7F out of toupper's undefined negative range.
std::string Upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

// The memory windows the emulator serves with code 16 take 16-bit addresses.
constexpr std::uint32_t kWindowEnd = 0xFFFF;

std::uint32_t ClampWindow(std::uint32_t a) { return std::min(a, kWindowEnd); }

}  // namespace

bool MemorySpace::needsSession() const {
  return kind != SpaceKind::Program && kind != SpaceKind::External && kind != SpaceKind::Flash &&
         kind != SpaceKind::Hidden;
}

// 0x3FFFF when the model has banked program memory, else 0xFFFF.
std::uint32_t ProgramEnd(int emulatorModel) {
  return Capabilities(emulatorModel).bankedProgram ? 0x3FFFF : 0xFFFF;
}

// "Program" is always the first item, even without a device.
std::vector<std::string> MemorySpaceList(const RegisterModel* device) {
  std::vector<std::string> items{"Program"};
  if (!device) return items;
  for (const RegisterGroup& g : device->groups) {
    if (!(g.flags & kGroupMemory)) continue;
    std::vector<std::uint8_t> pages;
    if (g.paged())
      for (const auto& list : g.pageLists) pages.insert(pages.end(), list.begin(), list.end());
    // A paged group without page lines has no page to name: it is listed as is.
    if (pages.empty()) {
      items.push_back(g.name);
      continue;
    }
    // A group "RAM" with pages 0 and 1 gives "RAM (Page00)" and "RAM (Page01)".
    for (std::uint8_t p : pages) items.push_back(g.name + " (Page" + HexByte(p) + ")");
  }
  return items;
}

int InitialMemorySpace(const RegisterModel* device) {
  if (!device) return 0;
  int index = 1;
  for (const RegisterGroup& g : device->groups) {
    if (!(g.flags & kGroupMemory)) continue;
    // Only memory groups count. With "Program" at 0, a group with three pages at 1 to 3 and the
    // next group at 4, a match on that next group returns 4.
    if ((g.flags & 0x03) == 0x03) return index;
    std::size_t pages = 0;
    if (g.paged())
      for (const auto& list : g.pageLists) pages += list.size();
    index += static_cast<int>(std::max<std::size_t>(pages, 1));
  }
  return 0;
}

// The first entry with that address wins.
int EntryAt(const RegisterGroup& group, std::uint32_t address) {
  for (std::size_t i = 0; i < group.entries.size(); ++i)
    if (group.entries[i].address == address) return static_cast<int>(i);
  return -1;
}

MemorySpace ResolveMemorySpace(std::string_view name, RegisterModel* device, int emulatorModel,
                               std::uint8_t bankCode) {
  // The name is kept even when the kind stays None.
  MemorySpace s;
  s.name = std::string(name);
  const std::string u = Upper(name);
  if (u.empty()) return s;
  auto named = [&](SpaceKind kind, std::uint8_t code, std::uint32_t first, std::uint32_t last) {
    s.kind = kind;
    s.code = code;
    s.first = first;
    s.last = last;
    return s;
  };
  if (u == "PROGRAM") {
    s.wide = Capabilities(emulatorModel).wideAddresses;
    return named(SpaceKind::Program, wire::kSpaceProgram, 0, ProgramEnd(emulatorModel));
  }
  if (u == "HIDDEN MEMORY") return named(SpaceKind::Hidden, bankCode, 0, 0xFFFF);
  if (u == "EXTERNAL") {
    // The description gives no size of its own for the external memory: the
    // range of its memory-map lines when it has one, else the whole window.
    const std::uint32_t end = device && device->extEnd > 0 ? device->extEnd : kWindowEnd;
    return named(SpaceKind::External, 0x10, 0, ClampWindow(end));
  }
  if (u == "FLASH") {
    // first 1 and last 0 make an empty range when the size is unknown.
    if (!device || device->flashSize == 0) return named(SpaceKind::Flash, 0x10, 1, 0);
    return named(SpaceKind::Flash, 0x10, 0, ClampWindow(device->flashSize - 1));
  }
  if (u == "DATA(EEPROM)") {
    if (!device) return named(SpaceKind::DataEeprom, 0x10, 1, 0);
    return named(SpaceKind::DataEeprom, 0x10, device->eepromStart, ClampWindow(device->eepromEnd));
  }
  if (u == "EXTENDED(RAM)") {
    if (!device) return named(SpaceKind::ExtendedRam, 0x10, 1, 0);
    return named(SpaceKind::ExtendedRam, 0x10, device->extStart, ClampWindow(device->extEnd));
  }
  if (!device) return s;
  const int g = device->FindGroup(name);
  if (g < 0) return s;
  const RegisterGroup& group = device->groups[static_cast<std::size_t>(g)];
  s.group = g;
  // Only a "(PageXX)" item, whose name differs from the group's own, gets a page, taken from the
  // device's current page after FindGroup.
  if (group.paged() && u != Upper(group.name)) s.page = device->currentPage;
  // The one-per-line flag is checked before the nibble flag, so a group carrying both is a bit
  // field.
  if (group.flags & kGroupOnePerLine) s.kind = SpaceKind::BitField;
  else if (group.flags & kGroupNibble) s.kind = SpaceKind::Nibble, s.stride = 2;
  else s.kind = SpaceKind::Byte;
  if (group.entries.empty()) {
    s.first = 1;
    s.last = 0;
    return s;
  }
  // Entries need not be sorted: the scan takes the minimum and maximum of all their addresses.
  s.first = 0xFFFFFFFF;
  s.last = 0;
  for (const RegisterEntry& e : group.entries) {
    s.first = std::min<std::uint32_t>(s.first, e.address);
    s.last = std::max<std::uint32_t>(s.last, e.address);
  }
  return s;
}

}  // namespace tarvik
