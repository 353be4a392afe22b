/*
 * Reads an Intel hex program image into a sparse map from address to byte, answers byte and 16-bit
 * sum queries with 0xFF for empty cells, and writes the map back as hex text. Read scans the file
 * itself for an end record, then decodes it with the download's reader and applies segment records
 * to later addresses. Text breaks the map into data lines and fails above FFFF. TempImage holds
 * that text in a temporary file for a download to read by name, and release closes and removes it.
 */
#include "ide/korprog/image.h"

#include "ide/workspace/ini.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <vector>

#include "ide/session/hexprep.h"
#include "tools/common/hexrec.h"
#include "tools/common/readfile.h"

namespace tarvik {

bool ProgImage::Read(const std::string& path, std::string* error) {
  // Only a regular file, and only a whole one: a file cut at a line boundary
  // reads as a shorter image, so the end record must be there.
  std::string text;
  // The file is bounded by kMaxImageFileSize; this text is scanned only for the end record, since
  // ReadProgramImage below reads the path again.
  if (!ReadRegularFileLimited(path, kMaxImageFileSize, &text, error)) return false;
  std::istringstream in(text);
  kor::hex::Reader reader(in);
  bool ended = false;
  // Scanning stops at the first good type 01 record; a line with a bad status does not count as
  // the end.
  for (kor::hex::LineResult line; !ended && reader.next(line);)
    ended = line.status == kor::hex::LineStatus::Ok && line.record.type == 0x01;
  const HexReadResult r = ReadProgramImage(path, false);
  if (!r.ok) {
    *error = r.error;
    return false;
  }
  bytes.clear();
  std::uint32_t bank = 0;
  for (const HexRecord& rec : r.records) {
    if (rec.type == 0x02) {
      // A type 02 record sets a segment added to later addresses: segment 0x1000 puts the
      // following data at 0x10000 and up.
      bank = static_cast<std::uint32_t>(rec.segment()) << 4;
      continue;
    }
    if (rec.type != 0x00 && rec.type != 0x20) continue;  // 0x22: attributes, no part cells
    for (std::size_t i = 0; i < rec.data.size(); ++i) bytes[bank + rec.address + i] = rec.data[i];
  }
  // The empty-image error takes precedence over the missing end record.
  if (bytes.empty()) {
    *error = path + ": no program bytes";
    return false;
  }
  if (!ended) {
    *error = path + ": the hex file has no end record: it may be cut short";
    return false;
  }
  return true;
}

std::optional<std::uint8_t> ProgImage::At(std::uint32_t address) const {
  const auto it = bytes.find(address);
  if (it == bytes.end()) return std::nullopt;
  return it->second;
}

std::uint16_t ProgImage::Sum(std::uint32_t start, std::uint32_t end) const {
  std::uint32_t sum = 0;
  // a >= start stops the loop when end is 0xFFFFFFFF and a wraps to zero; the sum is truncated to
  // 16 bits on return.
  for (std::uint32_t a = start; a <= end && a >= start; ++a) sum += At(a).value_or(0xFF);
  return static_cast<std::uint16_t>(sum);
}

bool ProgImage::Write(const std::string& path, std::string* error) const {
  std::string text;
  return Text(&text, error) && WriteFileAtomic(path, text, error);
}

bool ProgImage::Text(std::string* out, std::string* error) const {
  std::string text;
  auto it = bytes.begin();
  while (it != bytes.end()) {
    // A line of consecutive addresses, at most 16 bytes, inside one 64 KB bank.
    const std::uint32_t first = it->first;
    std::vector<std::uint8_t> line;
    // A line ends at a gap, at 16 bytes or at a 64 KB boundary: bytes at 0x10-0x2F make two lines,
    // and a byte at 0x31 starts a third.
    while (it != bytes.end() && it->first == first + line.size() && line.size() < 16 &&
           (it->first >> 16) == (first >> 16))
      line.push_back(it++->second);
    // Checked after the line is built; no type 02 records are written, so only 16-bit addresses
    // can be expressed.
    if (first > 0xFFFF) {
      *error = "an address beyond FFFF cannot be written";
      return false;
    }
    text += kor::hex::formatData(first, line) + "\n";
  }
  text += kor::hex::formatEnd() + "\n";
  *out = std::move(text);
  return true;
}

std::string TempImage::write(const std::string& text, std::string* error) {
  std::string tmp = (std::filesystem::temp_directory_path() / "korprog-serial.XXXXXX").string();
  fd_ = ::mkstemp(tmp.data());
  if (fd_ < 0) {
    *error = "cannot make a temporary file: " + std::string(std::strerror(errno));
    return {};
  }
  const std::string byFd = "/proc/self/fd/" + std::to_string(fd_);
  // The file is unlinked only if its /proc name is readable, so the returned name still reaches
  // the data. path_ then stays empty and release only closes the descriptor.
  const bool unlinked = ::access(byFd.c_str(), R_OK) == 0 && ::unlink(tmp.c_str()) == 0;
  if (!unlinked) path_ = tmp;
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
    // A write interrupted by a signal is retried; a zero or failed write ends it with the errno
    // text.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = "cannot write " + tmp + ": " + std::strerror(errno);
      release();
      return {};
    }
    done += static_cast<std::size_t>(n);
  }
  return unlinked ? byFd : tmp;
}

void TempImage::release() {
  // Resetting fd_ and path_ makes a second release, such as the destructor's after programPart's,
  // do nothing.
  if (fd_ >= 0) ::close(fd_);
  if (!path_.empty()) ::unlink(path_.c_str());
  fd_ = -1;
  path_.clear();
}

}  // namespace tarvik
