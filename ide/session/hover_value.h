// The value the editor shows under the mouse while the target is halted: a
// program symbol (a label's address, a constant, the data a db/dw/dl defines),
// "[name]" for the byte at a symbol's address, or a device register with its
// bit fields. The reads are passed in, so that a test may give its own.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "ide/debuginfo/debug_info.h"
#include "ide/link/registers/register_model.h"
#include "ide/link/emulator_link.h"

namespace tarvik {

struct HoverReads {
  // A register of the device description; nullopt when the read failed.
  std::function<std::optional<int>(std::uint8_t page, std::uint16_t address)> readRegister;
  // Bytes of program memory; fewer than asked for when the read failed.
  std::function<Bytes(std::uint32_t address, std::size_t count)> readProgram;
};

// "0E0H": hexadecimal as the sources write it, at least `digits` digits.
std::string SourceHex(std::uint32_t value, int digits = 2);

// The tool tip's lines for `word` ("name" or "[name]"); nullopt when the word
// names nothing the program or the device knows, or its value cannot be read.
std::optional<std::string> HoverValueText(const std::string& word, const DebugInfo& info,
                                          const RegisterModel* device, const HoverReads& reads);

}  // namespace tarvik
