// Replacing the Dorn emulator's own firmware: the loader's frames and statuses,
// the file checksum, and the update as a sequence (switch to the loader, erase
// and blank check, 512-byte blocks, the loader's size-and-checksum verdict)
// that reports to a dialog through callbacks. The loader's wire numbers and the
// checksum are header-only, so the simulated emulator's loader speaks through
// the same names.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ide/link/status.h"

namespace tarvik {

using Bytes = std::vector<std::uint8_t>;
class EmulatorLink;

namespace loader {

// Where the image goes in the emulator's flash, and how it is cut.
inline constexpr std::uint32_t kImageBase = 0x40006000;
inline constexpr std::size_t kBlockSize = 512;
// The largest image the loader takes; the dialog refuses bigger files before
// it switches the emulator into its loader.
inline constexpr std::size_t kMaxImageSize = 256 * 1024;

// Frame after the start byte: N (2, big-endian, 6 + payload), address (4,
// big-endian), operation (2), three zero bytes, payload, checksum.
inline constexpr std::size_t kHeaderSize = 11;
inline constexpr std::size_t kAddressOffset = 2;
inline constexpr std::size_t kOperationOffset = 6;
inline constexpr std::size_t kPayloadOffset = 11;
inline constexpr std::size_t kFinishPayload = 6;  // size (4) and checksum (2)

enum Operation : std::uint16_t {
  kOpWrite = 0x0901,
  kOpErase = 0x0902,
  kOpFinish = 0x090E,
};

// Replies are 12 bytes: the start byte, N = 00 06, a zero address, the status
// word in bytes 7 to 10, the checksum.
inline constexpr std::size_t kReplyLength = 12;
inline constexpr std::size_t kStatusOffset = 7;

// Status words (bytes 7 to 10, big-endian).
enum Status : std::uint32_t {
  kEraseStart = 0x09120000,
  kBlankCheck = 0x09140000,
  kEraseSuccess = 0x091C0000,
  kEraseError = 0x09130000,
  kBlankCheckError = 0x09150000,
  kVerifyStart = 0x09180000,
  kDownloadSuccess = 0x09100000,
  kWriteOk = 0x091A0000,
  kDownloadFail = 0x09110000,
  kVerifyError = 0x09190000,
};

// The memo text of a status; empty for a word the loader does not send.
constexpr std::string_view StatusText(std::uint32_t status) {
  switch (status) {
    case kEraseStart: return "Flash erase start";
    case kBlankCheck: return "Flash blank check";
    case kEraseSuccess: return "Flash erase success";
    case kEraseError: return "Flash erase Error";
    case kBlankCheckError: return "Flash blank check error";
    case kVerifyStart: return "Verify start";
    case kDownloadSuccess: return "FLASH DN SUCESS";
    case kWriteOk: return "Flash Write OK";
    case kDownloadFail: return "FLASH DN FAIL";
    case kVerifyError: return "Verify Error";
    default: return {};
  }
}

// True for the two verdicts of a finish frame that mean the image is in place.
constexpr bool IsFinishSuccess(std::uint32_t status) {
  return status == kDownloadSuccess || status == kWriteOk;
}

// CRC-16/ARC: reflected polynomial 0xA001, initial value 0, no final inversion,
// a byte at a time through a 256-entry table.
inline constexpr std::array<std::uint16_t, 256> kCrcTable = [] {
  std::array<std::uint16_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    std::uint16_t c = static_cast<std::uint16_t>(i);
    for (int k = 0; k < 8; ++k)
      c = static_cast<std::uint16_t>((c & 1) ? (c >> 1) ^ 0xA001 : c >> 1);
    t[i] = c;
  }
  return t;
}();

constexpr std::uint16_t Crc16Arc(const std::uint8_t* data, std::size_t size,
                                 std::uint16_t crc = 0) {
  for (std::size_t i = 0; i < size; ++i)
    crc = static_cast<std::uint16_t>((crc >> 8) ^ kCrcTable[(crc ^ data[i]) & 0xFF]);
  return crc;
}

inline std::uint16_t Crc16Arc(const Bytes& data) { return Crc16Arc(data.data(), data.size()); }

// A loader frame with its checksum slot, as the link sends it (byte 0 is the
// count's high byte, the last byte the checksum; both already filled in).
inline Bytes BuildFrame(std::uint32_t address, std::uint16_t operation, const std::uint8_t* payload,
                        std::size_t size) {
  Bytes f(kHeaderSize + size + 1, 0);
  const std::size_t n = 6 + size;
  f[0] = static_cast<std::uint8_t>(n >> 8);
  f[1] = static_cast<std::uint8_t>(n);
  for (int i = 0; i < 4; ++i)
    f[kAddressOffset + i] = static_cast<std::uint8_t>(address >> (24 - 8 * i));
  f[kOperationOffset] = static_cast<std::uint8_t>(operation >> 8);
  f[kOperationOffset + 1] = static_cast<std::uint8_t>(operation);
  for (std::size_t i = 0; i < size; ++i) f[kPayloadOffset + i] = payload[i];
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i + 1 < f.size(); ++i) sum = static_cast<std::uint8_t>(sum + f[i]);
  f.back() = static_cast<std::uint8_t>(0x100 - sum);
  return f;
}

// A loader reply carrying `status`, start byte included.
inline Bytes BuildReply(std::uint32_t status) {
  Bytes r{0x3A, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00};
  for (int i = 0; i < 4; ++i) r.push_back(static_cast<std::uint8_t>(status >> (24 - 8 * i)));
  std::uint8_t sum = 0;
  for (std::size_t i = 1; i < r.size(); ++i) sum = static_cast<std::uint8_t>(sum + r[i]);
  r.push_back(static_cast<std::uint8_t>(0x100 - sum));
  return r;
}

// The status word of a 12-byte reply (0 for any other length).
inline std::uint32_t ReplyStatus(const Bytes& reply) {
  if (reply.size() != kReplyLength) return 0;
  std::uint32_t s = 0;
  for (int i = 0; i < 4; ++i) s = (s << 8) | reply[kStatusOffset + i];
  return s;
}

}  // namespace loader

// The dialog's texts.
namespace fwtext {
inline constexpr const char* kCaption = "Dorn Firmware Update";
inline constexpr const char* kFilter = "Binary(*.Bin)|*.Bin";
inline constexpr const char* kDefaultExt = "Bin";
inline constexpr const char* kPanelFile = "Filename:";
inline constexpr const char* kPanelSize = "FileSize:";
inline constexpr const char* kPanelCrc = "CheckSum:";
inline constexpr const char* kChosenFile = "FileName:";
inline constexpr const char* kClosedPort = "Closed port";
inline constexpr const char* kPortOpenError = "Port open ERROR!!!";
inline constexpr const char* kInitializeError = "Initialize ERROR!!!";
inline constexpr const char* kEraseFail = "Flash erase fail!!!";
inline constexpr const char* kDownloadFail = "Download fail!!!";
inline constexpr const char* kChecksumError = "Checksum ERROR!!!";
inline constexpr const char* kDoneCaption = "FW Update OK ";
inline constexpr const char* kDoneText = "Push Reset button";
inline constexpr const char* kFailedCaption = "FW Update Failed";
inline constexpr const char* kNoVerdict = "no answer from the loader";
inline constexpr const char* kEraseLinkClosed = "Flash erase stopped: the link was closed";
inline constexpr const char* kStoppedByClose = "Update stopped: the dialog was closed";
inline constexpr const char* kEmptyFile = "Refused: the file is empty";
inline constexpr const char* kTooLarge = "Refused: the file is larger than 256 KB";
}  // namespace fwtext

// The closing message after a failed update: the loader's verdict, and the
// reset the emulator needs to leave its loader.
std::string FailedUpdateText(const std::string& verdict);

// The firmware update over the link (either transport). It runs on the
// user-interface thread; the waits process pending events, so the dialog can
// close meanwhile (FormClose), which ends the update at its next step.
class FirmwareUpdate {
 public:
  struct Gauge {
    bool visible = false;
    std::size_t maximum = 0, position = 0;
  };

  explicit FirmwareUpdate(EmulatorLink& link);

  // What the dialog shows; every change is also reported through the callbacks.
  const std::vector<std::string>& memo() const { return memo_; }
  const std::array<std::string, 3>& panels() const { return panels_; }
  const Gauge& gauge() const { return gauge_; }
  std::function<void(const std::string&)> onMemo;
  std::function<void(int, const std::string&)> onPanel;
  std::function<void(const Gauge&)> onGauge;
  // The closing message box and the open's notices: the dialog shows them.
  Notify onMessage;

  // Longest erase and blank check the poll waits for.
  int eraseLimitMs = 120000;

  // Opens the link when it is closed ("Port open ERROR!!!" when that fails).
  void FormShow();
  // Ends a running update and closes the link.
  void FormClose();
  // The "Update" button once a file was chosen: checks the port and the file,
  // then switches, erases and writes. commandActive brackets the exchanges
  // and is clear when it returns, whatever the outcome.
  bool Update(const std::string& path);
  bool running() const { return running_; }
  bool closed() const { return closed_; }

  bool PrepareFirmwareUpdate();
  bool EraseFirmwareFlash();
  bool WriteFirmwareImage(const std::string& path);
  bool WriteFirmwareImage(const Bytes& image);

  // The file's bytes, or a memo line and false when it cannot be read, is
  // empty or is larger than the loader takes.
  bool LoadImage(const std::string& path, Bytes& image);

 private:
  void addMemo(const std::string& line);
  void setPanel(int index, const std::string& text);
  void setGauge(bool visible, std::size_t maximum, std::size_t position);
  void message(const std::string& caption, const std::string& text, NoticeKind kind);
  bool sendFrame(const Bytes& frame);
  bool openLink();  // shows the open's notices
  bool waitSteps(int steps, int ms);  // false when the dialog closed meanwhile

  EmulatorLink& link_;
  std::vector<std::string> memo_;
  std::array<std::string, 3> panels_;
  Gauge gauge_;
  bool running_ = false;
  bool closed_ = false;
};

}  // namespace tarvik
