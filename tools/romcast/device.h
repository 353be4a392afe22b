// Target device names understood by romcast: the ROM size and series follow
// from the part number. Two naming families exist: the old one ("QM" + core
// digits + 'C' + digits) and the new one ("V7" + part letter + series code
// + two characters + a one-character ROM size code + ...).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kor::romcast {

struct DeviceInfo {
  std::string name;        // upper-cased
  int series = 0;          // 51, 17, 32, 55, 56, 57, 88, 86, 15, 8, 16, 1 or 0
  std::uint32_t romSize = 0;
  int mergeKind = 0;       // 0..3, merge mode only
};

enum class DeviceError {
  None,
  InvalidName,          // " ERROR : INVALID DEVICE NAME" (example block when `example`)
  IllegalChar,          // a non-digit in the numeric part of an old-family name
  InvalidSeries,        // "INVALID nnK SERIES"
  InvalidRomSize,       // new family: unknown size code
};

struct DeviceResult {
  DeviceInfo info;
  DeviceError error = DeviceError::None;
  bool example = false;  // print the example block after the error line
  std::string line;      // the complete error line, "\n"-terminated
};

// Decodes a device name as typed. `merge` selects the merge table instead of
// the series rules.
DeviceResult decodeDevice(std::string_view typed, bool merge);

// "  Device Name Example\n" and one line per series.
std::string exampleBlock();

// The series line of the device report (" Target Device Series: ...\n").
std::string seriesLine(int series);

}  // namespace kor::romcast
