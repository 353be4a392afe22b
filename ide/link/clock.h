// The two target-clock encodings sent by SetClock: the clock word of the first
// clock generator (command 0x12) and the ten bytes of the second (command 0x17).
#pragma once

#include <array>
#include <cstdint>

namespace tarvik {

// Three-byte clock word for a clock of fKHz kHz (sent low byte first).
std::uint32_t clockWord(std::uint32_t fKHz);

// Range parameters of the second clock generator for fKHz.
struct ClockRange {
  std::uint32_t F, b, c, d;
};
ClockRange secondClockRange(std::uint32_t fKHz);

// The ten clock bytes of the second clock generator, most significant first.
std::array<std::uint8_t, 10> secondClockBytes(std::uint32_t fKHz);

}  // namespace tarvik
