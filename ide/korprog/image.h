// A program image as bytes by address: read from a hex file with the checks
// of a download (so a file korprog accepts is one the emulator takes), patched
// with a serial number, and written back as an Intel hex file.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace tarvik {

struct ProgImage {
  std::map<std::uint32_t, std::uint8_t> bytes;  // program bytes; attributes are left out

  // Reads a program image; false with *error when a download would refuse it.
  bool Read(const std::string& path, std::string* error);
  // Writes Intel hex records (16 bytes a line) through a temporary name.
  bool Write(const std::string& path, std::string* error) const;
  // The Intel hex text Write writes; false with *error when an address is
  // beyond what it can hold.
  bool Text(std::string* text, std::string* error) const;
  // 16-bit sum of start..end, 0xFF where the image holds nothing (an erased
  // part's cells).
  std::uint16_t Sum(std::uint32_t start, std::uint32_t end) const;
  std::optional<std::uint8_t> At(std::uint32_t address) const;
};

// The image with its serial number, for the download to read by a name: a
// temporary file, removed at once where /proc names it by its descriptor (so
// a run killed meanwhile leaves nothing behind), else once it was read.
class TempImage {
 public:
  TempImage() = default;
  TempImage(const TempImage&) = delete;
  TempImage& operator=(const TempImage&) = delete;
  ~TempImage() { release(); }
  // The name the download reads; empty with *error on failure.
  std::string write(const std::string& text, std::string* error);
  void release();

 private:
  int fd_ = -1;
  std::string path_;  // while the file still has a name
};

}  // namespace tarvik
