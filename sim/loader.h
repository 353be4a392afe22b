// The Dorn emulator's firmware loader, as the simulated emulator plays it: once
// the switch frame (99 with sub-code 0) is acknowledged, every frame goes here
// until the hardware reset. It erases and blank-checks in timed steps, keeps
// the 512-byte blocks written at 0x40006000 and answers the finish frame with
// its verdict on the size and the CRC-16/ARC of what arrived. A good image
// stays in the flash; after the reset its version (a "FWVER:" tag in the image)
// is what the emulator reports.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korsim {

struct LoaderOptions {
  int64_t eraseUs = 1500000;      // erase, reported as running until the blank check
  int64_t blankCheckUs = 400000;  // blank check, until the erase verdict
  int64_t verifyUs = 50000;       // checking the image before the finish verdict
  // Block whose stored bytes are altered once its frame checksum has passed
  // (-1: none), so that the final check fails with "Verify Error".
  int corruptBlock = -1;
};

class Loader {
 public:
  static constexpr int kBaud = 115200;  // the loader's rate on a serial line

  explicit Loader(const LoaderOptions& opt = {}) : opt_(opt) {}

  bool active() const { return active_; }
  // The switch frame was acknowledged: the loader takes over.
  void enter();
  // The emulator's reset: the loader stops, and a verified image starts.
  void leave();

  // A whole frame after the start byte (count, address, operation, zeros,
  // payload, checksum), its checksum already verified. Returns what to send,
  // the acknowledgement first.
  std::vector<std::string> frame(const uint8_t* f, size_t size, int64_t nowUs);
  // Reports whose time has come by nowUs.
  std::vector<std::string> poll(int64_t nowUs);
  // Time of the next report, or -1.
  int64_t nextDeadline() const;

  // The image of the last update that passed the final check.
  const std::vector<uint8_t>& image() const { return image_; }
  // The running firmware's version: major (decimal), minor (two hex digits),
  // letter, as the Dorn information query 99/01 reports them.
  std::array<uint8_t, 3> version() const { return version_; }
  // Status word of the last finish verdict (0 before one).
  uint32_t lastVerdict() const { return lastVerdict_; }

 private:
  struct Report {
    int64_t at;
    uint32_t status;
  };

  LoaderOptions opt_;
  bool active_ = false;
  bool erased_ = false;  // erase and blank check done since the last finish
  bool fault_ = false;   // a block came where it could not be written
  std::vector<uint8_t> flash_;
  size_t written_ = 0;  // end of the highest block written
  std::vector<Report> reports_;
  std::vector<uint8_t> image_;
  bool imagePending_ = false;  // a verified image waits for the reset
  std::array<uint8_t, 3> version_{0x01, 0x00, 'S'};
  uint32_t lastVerdict_ = 0;
};

// The version tag "FWVER:<major>.<two hex digits><letter>" in an image, e.g.
// "FWVER:2.05S"; false when there is none.
bool findVersionTag(const std::vector<uint8_t>& image, std::array<uint8_t, 3>& version);

}  // namespace korsim
