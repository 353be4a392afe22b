// The memory spaces the memory window offers: the list built from the device
// description, the six spaces with a fixed meaning and the register-group
// spaces, with the memory code, the address range and the paths each is read
// and written through.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ide/link/registers/register_model.h"

namespace tarvik {

enum class SpaceKind {
  None,         // no space chosen, or a name the device does not know
  Program,      // "PROGRAM": code 4
  External,     // "EXTERNAL": code 16, WriteExternal, FillExternal
  Flash,        // "FLASH": code 16, WriteExternal
  DataEeprom,   // "DATA(EEPROM)": code 16, WriteEepromBlock, FillAlignedBlock
  ExtendedRam,  // "EXTENDED(RAM)": as the data EEPROM over its own range
  Hidden,       // "HIDDEN MEMORY": the user's bank code as the memory code
  BitField,     // a register group with one register's bit fields (flag 0x08)
  Nibble,       // a register group of 4-bit cells (flag 0x20)
  Byte,         // any other register group
};

// The space Alt+M shows (not in the device's list until then).
inline constexpr const char* kHiddenMemoryName = "Hidden Memory";

struct MemorySpace {
  std::string name;  // as listed ("Program", "PAGE0", "RAM (Page01)")
  SpaceKind kind = SpaceKind::None;
  int group = -1;    // register-group spaces: the group index
  int page = -1;     // paged groups: the page the item names
  std::uint8_t code = 0;          // memory code of the named spaces (Hidden: the bank code)
  std::uint32_t first = 0;        // lowest address
  std::uint32_t last = 0;         // highest address (first > last: empty)
  int stride = 1;                 // addresses per cell: 2 for nibble memories

  bool named() const { return kind != SpaceKind::None && group < 0; }
  bool isGroup() const { return group >= 0; }
  bool empty() const { return kind == SpaceKind::None || first > last; }
  // Used without a session: the program, external, flash and hidden memories.
  bool needsSession() const;
  // 5 address digits: program memory of the 24-bit model.
  bool wide = false;
};

// Highest program address: four 64 KB banks on the 24-bit model, else 64 KB.
std::uint32_t ProgramEnd(int emulatorModel);

// The items of the space list: "Program", then every memory group (flag 0x02)
// in file order, a paged group once per page "NAME (PageXX)".
std::vector<std::string> MemorySpaceList(const RegisterModel* device);
// Index of the item selected at first: the first whose group has flag bits 0
// and 1 both set; 0 ("Program") when there is none.
int InitialMemorySpace(const RegisterModel* device);

// What a space name stands for (names compared in upper case). A paged item
// sets the device's current page. `bankCode` is the hidden memory's code.
MemorySpace ResolveMemorySpace(std::string_view name, RegisterModel* device, int emulatorModel,
                               std::uint8_t bankCode = 0);

// Index of a group's entry at an address; -1 when there is none.
int EntryAt(const RegisterGroup& group, std::uint32_t address);

}  // namespace tarvik
