// Completion statuses and control codes of the Dorn USB link's request model.
#pragma once

#include <cstdint>

namespace dorn {

// Completion statuses, 32-bit as the main program sees them.
inline constexpr uint32_t kStatusSuccess = 0x00000000;
inline constexpr uint32_t kStatusPending = 0x00000103;
inline constexpr uint32_t kStatusUnsuccessful = 0xC0000001;
inline constexpr uint32_t kStatusInvalidParameter = 0xC000000D;
inline constexpr uint32_t kStatusInsufficientResources = 0xC000009A;
inline constexpr uint32_t kStatusCancelled = 0xC0000120;
// Control requests on a stopped device fail with the first, on a removed one with the second.
inline constexpr uint32_t kStatusDeviceStopped = 0xF0000008;
inline constexpr uint32_t kStatusDeviceRemoved = 0xF0000009;

// Control codes (device type 0x22, buffered, any access).
inline constexpr uint32_t kIoctlWaitNotification = 0x220034;
inline constexpr uint32_t kIoctlCancelNotification = 0x220038;
inline constexpr uint32_t kIoctlGetVersion = 0x22003C;
inline constexpr uint32_t kIoctlResetReadPipe = 0x220040;
inline constexpr uint32_t kIoctlResetWritePipe = 0x220044;
inline constexpr uint32_t kIoctlResetNotifyPipe = 0x220048;
inline constexpr uint32_t kIoctlSetTimeout = 0x22004C;

inline constexpr uint32_t kDriverVersion = 0x00000100;
inline constexpr uint32_t kDefaultTimeoutMs = 1000;
inline constexpr uint32_t kMaxTransfer = 1024;       // read and write slices
inline constexpr uint32_t kNotificationSize = 16;

// Pipe numbers in the pipe table.
inline constexpr int kReadPipe = 0;
inline constexpr int kWritePipe = 1;
inline constexpr int kNotifyPipe = 2;

}  // namespace dorn
