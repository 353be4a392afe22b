// Turning hex files into the frames of a download: reading and checking the
// records, ordering a program image (code, then attributes), and packing the
// records into prepared lines, one frame each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/common/hexrec.h"

namespace tarvik {

using Bytes = std::vector<std::uint8_t>;

// What is downloaded; decides the record conversion, frame size and command.
enum DownloadKind : int {
  kKindSessionImage = 0,  // program image of a debug session
  kKindEos = 1,           // EOS system file
  kKindEid = 2,           // EID system file
  kKindFileImage = 3,     // a hex file chosen with "File for Download"
  kKindComDat = 4,        // the common system file "Com.Dat"
  kKindOtpImage = 7,      // OTP programming image
};

inline bool IsProgramKind(int kind) {
  return kind == kKindSessionImage || kind == kKindFileImage || kind == kKindOtpImage;
}

struct HexRecord {
  std::uint8_t type = 0;
  std::uint16_t address = 0;
  Bytes data;
  std::size_t line = 0;  // line number in the file (0: made up here)
  // Segment of an 02 record (high byte first); 0 for other shapes.
  std::uint16_t segment() const {
    return data.size() == 2 ? static_cast<std::uint16_t>(data[0] << 8 | data[1]) : 0;
  }
};

// An 02 record selecting a 64 KB bank.
HexRecord BankRecord(unsigned bank);

// One frame of a download.
struct PreparedLine {
  std::uint8_t type = 0;     // type of the record that opened the line
  std::uint8_t command = 0;  // frame command (0x04 for an EEPROM block)
  bool eeprom = false;       // EEPROM block: the frame data is 0x08 followed by `data`
  std::uint16_t address = 0;
  Bytes data;
  // [0 N P1 P2 C data 0], completed by SendFrame; N may exceed 255 (count high byte).
  Bytes Frame() const;
};

struct HexReadResult {
  bool ok = false;
  std::vector<HexRecord> records;
  std::string error;                  // why the file was refused
  std::vector<std::string> warnings;  // lines skipped or doubtful, the file still usable
};

// Reads the lines of a hex file of at most kMaxImageFileSize bytes (a file that
// never ends, like /dev/zero or a FIFO fed forever, is refused at that size
// instead of filling memory). False with *error naming the file when it cannot
// be read or is larger. Program images and system files are read through it.
bool ReadHexFile(const std::string& path, std::vector<kor::hex::LineResult>& lines,
                 std::string* error, kor::hex::ParseOptions opt = {});

// Reads a program image (kinds 0, 3, 7). Refuses unreadable files, malformed
// lines, bad checksums, record types that are no program records, and images
// without a single data record (nothing to download). End and start-address
// records are dropped; an 04 record becomes the equivalent bank record.
// Five-digit-address lines are Cirro's: with `cirro` they are kept (with bank
// records made from their top digit), otherwise reported and skipped.
// A data record that runs past the end of its 64 KB bank continues in the next
// bank on Cirro, as the emulator's memory writes do there (the record is split
// and a bank record put between the parts); the other models have no memory
// above FFFF, so the image is refused, naming the line.
HexReadResult ReadProgramImage(const std::string& path, bool cirro);

// Reads a system file (kinds 1, 2, 4): bad lines are warnings, not refusals;
// a file without any data record is refused.
HexReadResult ReadSystemFile(const std::string& path);

// Orders a program image for download: the code records with the bank records
// in place, then (when the image has bank records) a return to bank 0, then
// the attribute records with the bank records again in place. A plain Intel
// image gets an attribute record per data record: 0x10 bytes at and above
// 0x0100, 0x00 below.
std::vector<HexRecord> OrderProgramImage(const std::vector<HexRecord>& records);

struct PackOptions {
  int kind = kKindSessionImage;
  std::size_t limit = 208;  // frame data limit (a power of two with flash debug)
  bool flashDebug = false;
  bool cirro = false;
  // Data-EEPROM and extended ranges of the device (kind 0 with an EEPROM at or
  // above 0x8000 gets extra EEPROM and extended-memory lines).
  std::uint32_t eepromStart = 0, eepromEnd = 0, extStart = 0, extEnd = 0;
};

struct PackResult {
  std::vector<PreparedLine> lines;
  std::size_t skippedAbove64K = 0;  // data bytes not sent (banks above 0 without Cirro)
};

PackResult PackRecords(const std::vector<HexRecord>& records, const PackOptions& opt);

// The frame data limit of a kind (system files) or 208 (program images).
std::size_t KindLimit(int kind);

}  // namespace tarvik
