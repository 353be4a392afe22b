// Identifiers of the Dorn emulator on the USB bus, kept in one place: the udev rule
// (sample/udev/70-tarvik-dorn.rules) and the libusb look-up use these.
#pragma once

#include <cstdint>

namespace dorn {

// From the vendor id shared by open projects, in its range of product ids set aside for
// tests, so no real maker's device ever matches.
inline constexpr std::uint16_t kDornVendorId = 0x1209;
inline constexpr std::uint16_t kDornProductId = 0x0007;

// Pipes as the request model numbers them: the n-th endpoint of the first interface.
inline constexpr int kDornInterface = 0;

}  // namespace dorn
