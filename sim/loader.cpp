/*
 * Plays the emulator's firmware loader against framed commands. Erase queues timed reports, and
 * poll releases them as time passes. Only the erase-success report arms writing. Write frames
 * store blocks into a flash copy, and any misplaced block makes the session fault. The finish
 * frame checks the size and CRC-16/ARC and queues a verdict. A passing image is kept, and leave
 * extracts its version.
 */
#include "sim/loader.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "ide/link/firmware.h"
#include "ide/link/protocol.h"

namespace korsim {

namespace ld = tarvik::loader;

namespace {

std::string replyOf(uint32_t status) {
  const tarvik::Bytes r = ld::BuildReply(status);
  return std::string(r.begin(), r.end());
}

int hexDigit(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// Tries every "FWVER:" occurrence in turn. It moves one byte past each start, so a malformed tag
// does not hide a later one. For "FWVER:2.05S" the result is {2, 0x05, 'S'}. The major part takes
// at most three digits and must be at most 255.
bool findVersionTag(const std::vector<uint8_t>& image, std::array<uint8_t, 3>& version) {
  static constexpr std::string_view kTag = "FWVER:";
  auto it = image.begin();
  while ((it = std::search(it, image.end(), kTag.begin(), kTag.end())) != image.end()) {
    size_t i = size_t(it - image.begin()) + kTag.size();
    ++it;
    unsigned major = 0;
    size_t digits = 0;
    while (i < image.size() && std::isdigit(image[i]) && digits < 3) major = major * 10 + (image[i++] - '0'), ++digits;
    if (!digits || major > 255 || i + 4 > image.size() || image[i] != '.') continue;
    const int hi = hexDigit(image[i + 1]), lo = hexDigit(image[i + 2]);
    const uint8_t letter = image[i + 3];
    if (hi < 0 || lo < 0 || !std::isalpha(letter)) continue;
    version = {uint8_t(major), uint8_t(hi << 4 | lo), letter};
    return true;
  }
  return false;
}

// Keeps flash_, written_, image_ and the version. Only flags and pending reports start fresh.
void Loader::enter() {
  active_ = true;
  erased_ = false;
  fault_ = false;
  reports_.clear();
}

// The version changes only if a finish in this session was judged kWriteOk.
void Loader::leave() {
  if (active_ && imagePending_) {
    std::array<uint8_t, 3> v;
    if (findVersionTag(image_, v)) version_ = v;
  }
  imagePending_ = false;
  active_ = false;
  reports_.clear();
}

std::vector<std::string> Loader::frame(const uint8_t* f, size_t size, int64_t now) {
  // The acknowledgement comes first even for ignored or faulting frames.
  std::vector<std::string> out{std::string(tarvik::wire::kUsbAck)};
  // Anything shorter than a loader frame (the emulator's own commands) is
  // taken and ignored.
  if (size < ld::kHeaderSize + 1) return out;
  // Everything after the header except the final checksum byte.
  const size_t payload = size - ld::kHeaderSize - 1;
  const uint8_t* p = f + ld::kPayloadOffset;
  uint32_t address = 0;
  for (int i = 0; i < 4; ++i) address = address << 8 | f[ld::kAddressOffset + i];
  const uint16_t op = uint16_t(f[ld::kOperationOffset] << 8 | f[ld::kOperationOffset + 1]);

  switch (op) {
    // Replaces any pending reports. erased_ becomes true only when poll delivers kEraseSuccess,
    // eraseUs + blankCheckUs later. Until then, writes fault.
    case ld::kOpErase:
      erased_ = false;
      fault_ = false;
      flash_.clear();
      written_ = 0;
      reports_ = {{now, ld::kEraseStart},
                  {now + opt_.eraseUs, ld::kBlankCheck},
                  {now + opt_.eraseUs + opt_.blankCheckUs, ld::kEraseSuccess}};
      break;
    case ld::kOpWrite: {
      // Computed in 64 bits so address + payload cannot wrap. A fault skips the block and lasts
      // until the next erase.
      const uint64_t end = uint64_t(address) + payload;
      if (!erased_ || address < ld::kImageBase || end > ld::kImageBase + ld::kMaxImageSize ||
          payload > ld::kBlockSize) {
        fault_ = true;
        break;
      }
      const size_t offset = address - ld::kImageBase;
      if (flash_.size() < offset + payload) flash_.resize(offset + payload, 0xFF);
      std::copy(p, p + payload, flash_.begin() + std::ptrdiff_t(offset));
      written_ = std::max(written_, offset + payload);
      // The first byte of block corruptBlock is flipped. For example, corruptBlock 2 hits offset
      // 1024, so the CRC check fails.
      if (payload && opt_.corruptBlock >= 0 && offset == size_t(opt_.corruptBlock) * ld::kBlockSize)
        flash_[offset] ^= 0xFF;
      break;
    }
    case ld::kOpFinish: {
      uint32_t verdict = ld::kDownloadFail;
      if (payload == ld::kFinishPayload && erased_ && !fault_) {
        const uint32_t imageSize = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        const uint16_t crc = uint16_t(p[4] << 8 | p[5]);
        // The size must equal the end of the highest block written, not just be covered by it.
        if (imageSize == 0 || imageSize != written_) verdict = ld::kDownloadFail;
        else if (ld::Crc16Arc(flash_.data(), imageSize) != crc) verdict = ld::kVerifyError;
        else verdict = ld::kWriteOk;
      }
      lastVerdict_ = verdict;
      if (verdict == ld::kWriteOk) {
        image_.assign(flash_.begin(), flash_.begin() + std::ptrdiff_t(written_));
        imagePending_ = true;
      }
      // Another image needs another erase.
      erased_ = false;
      // Inserted after every report due at or before its time, so the report order stays sorted
      // for poll.
      const Report verdictReport{now + opt_.verifyUs, verdict};
      reports_.insert(std::upper_bound(reports_.begin(), reports_.end(), verdictReport,
                                       [](const Report& a, const Report& b) { return a.at < b.at; }),
                      verdictReport);
      break;
    }
    default:
      break;
  }
  return out;
}

std::vector<std::string> Loader::poll(int64_t now) {
  std::vector<std::string> out;
  while (!reports_.empty() && reports_.front().at <= now) {
    const uint32_t status = reports_.front().status;
    reports_.erase(reports_.begin());
    if (status == ld::kEraseSuccess) erased_ = true;
    out.push_back(replyOf(status));
  }
  return out;
}

int64_t Loader::nextDeadline() const { return reports_.empty() ? -1 : reports_.front().at; }

}  // namespace korsim
