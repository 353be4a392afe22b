// Hex record codec shared by the linker, the ROM converter and the IDE download.
//
// A record line is ':' LL AAAA TT data... CC, upper- or lower-case hex digits,
// where CC is the two's complement of the low 8 bits of the sum of all
// preceding bytes. Two layouts use it:
//   - extended Intel: type 00 data, 01 end, 02 extended segment, 04 extended linear;
//   - the maker's layout: type 20 code bytes, each followed by a type 22 record
//     with the attribute bytes of the same addresses, 02 for the bank, 01 end.
// Cirro images may carry a five-digit address (':' LL AAAAA TT ...); the parser
// accepts that only when asked to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kor::hex {

// Record types with a fixed meaning. Records of any other type still parse;
// their meaning is up to the caller.
enum RecordType : std::uint8_t {
  kData = 0x00,        // Intel data bytes
  kEnd = 0x01,         // end of file
  kExtSegment = 0x02,  // extended segment address (also the maker's bank record)
  kExtLinear = 0x04,   // extended linear address
  kCode = 0x20,        // maker's layout: code bytes
  kAttr = 0x22,        // maker's layout: attribute bytes of the preceding code record
};

// The end record as every writer emits it.
inline constexpr std::string_view kEndLine = ":00000001FF";

// Longest line (without its line end) the reader accepts; real records are
// at most 1 + 2 + 5 + 2 + 2*255 + 2 = 522 characters.
inline constexpr std::size_t kMaxLineLength = 999;

struct Record {
  std::uint8_t type = 0;
  std::uint32_t address = 0;        // the address field as written (16 or 20 bits)
  std::vector<std::uint8_t> data;   // count = data.size()
  std::uint8_t checksum = 0;        // as read (parse) or computed (format)
  int addressDigits = 4;            // 4, or 5 for a wide address

  // For 02 and 04 records: the 16-bit value of the two data bytes, high byte
  // first; 0 for a record of another shape.
  std::uint16_t segmentValue() const;
};

// Outcome of parsing one line. ChecksumMismatch still yields a complete record:
// callers report it and use the record all the same.
enum class LineStatus {
  Ok,
  Blank,             // empty, or only blanks/tabs: skip it
  ChecksumMismatch,  // well-formed, but the byte sum is not 0
  NoColon,           // the first character is not ':'
  BadHexDigit,       // a character that is not a hex digit after the ':'
  BadLength,         // the length does not match 11 + 2 * count (or 12 + 2 * count, wide)
  TooLong,           // longer than the reader's line limit
};

// True for Ok and ChecksumMismatch: the record holds usable contents.
inline bool usable(LineStatus s) {
  return s == LineStatus::Ok || s == LineStatus::ChecksumMismatch;
}

// A short English description, for messages ("bad checksum", "illegal character", ...).
const char* statusText(LineStatus s);

struct ParseOptions {
  bool allowWideAddress = false;           // accept ':' LL AAAAA TT ... (length 12 + 2*count)
  std::size_t maxLineLength = kMaxLineLength;
};

// Parses one line. A trailing LF, CR-LF or lone CR is removed first; trailing
// blanks/tabs are ignored. `out` is filled for Ok and ChecksumMismatch and left
// in an unspecified state otherwise.
LineStatus parseLine(std::string_view line, Record& out, const ParseOptions& opt = {});

// The checksum byte for the given fields (two's complement of the byte sum).
// A wide address contributes its three bytes, a 4-digit one its two bytes.
std::uint8_t checksumOf(std::uint8_t type, std::uint32_t address,
                        std::span<const std::uint8_t> data, int addressDigits = 4);

// Formats one record line, upper-case, without a line end. The checksum is
// computed; `rec.checksum` is ignored. Counts above 255 are not representable:
// the caller must split (the Writer does).
std::string formatRecord(const Record& rec);
std::string formatRecord(std::uint8_t type, std::uint32_t address,
                         std::span<const std::uint8_t> data);

// Convenience formatters.
std::string formatData(std::uint32_t address, std::span<const std::uint8_t> data,
                       std::uint8_t type = kData);
inline std::string formatEnd() { return std::string(kEndLine); }
// ':02000002' + segment (high byte first) + checksum; the segment is address >> 4.
std::string formatExtSegment(std::uint16_t segment);
// ':02000004' + upper 16 address bits + checksum.
std::string formatExtLinear(std::uint16_t upper);
// The maker's bank record: an extended segment record of bank * 0x1000.
inline std::string formatBank(unsigned bank) {
  return formatExtSegment(static_cast<std::uint16_t>((bank & 0xF) << 12));
}

// One parsed line of a file; lineNumber counts every physical line from 1.
struct LineResult {
  std::size_t lineNumber = 0;
  LineStatus status = LineStatus::Ok;
  Record record;
};

// Reads records from a stream line by line. Blank lines are skipped unless
// `reportBlank` is set. Lines longer than the limit are consumed whole and
// reported as TooLong. A read error of the stream makes next() return false
// with failed() true.
class Reader {
 public:
  explicit Reader(std::istream& in, ParseOptions opt = {}, bool reportBlank = false);
  // Fills `out` with the next line's result; false at the end of the input.
  bool next(LineResult& out);
  bool failed() const { return failed_; }
  std::size_t lineNumber() const { return line_; }

 private:
  bool nextLine(LineResult& out);
  std::istream& in_;
  ParseOptions opt_;
  bool reportBlank_;
  bool failed_ = false;
  std::size_t line_ = 0;
  std::string buf_;    // the current line
  std::string chunk_;  // block read from the stream
  std::size_t pos_ = 0, len_ = 0;
  bool atEnd_ = false;
};

// Reads a whole file. Returns false (and leaves `out` empty) when the file
// cannot be opened or read; `error` then holds a reason.
bool readFile(const std::string& path, std::vector<LineResult>& out, std::string* error = nullptr,
              ParseOptions opt = {});

enum class Layout {
  Intel,  // type 00 records
  Maker,  // type 20 records, each followed by its type 22 attribute record
};

enum class Extension {
  Segment,  // type 02: segment = address >> 4 of the 64K bank
  Linear,   // type 04: the upper 16 address bits
};

struct WriterOptions {
  Layout layout = Layout::Intel;
  Extension extension = Extension::Segment;
  std::size_t recordLength = 16;  // bytes per data record, 1..255
};

// Batches bytes into records. A record is flushed when it holds recordLength
// bytes, when the next byte does not follow the previous one (an address gap),
// at every 64K boundary, and on flush(). Before a record of another 64K bank
// than the previous one (the first bank being 0) an extended address record is
// written. Only the low 16 bits of the address go into a data record.
// Addresses up to 0xFFFFF (16 banks) with segment records; the end record
// comes from finish().
class Writer {
 public:
  explicit Writer(std::ostream& out, WriterOptions opt = {});
  // Adds one byte; `attr` is used with the maker's layout only.
  void add(std::uint32_t address, std::uint8_t byte, std::uint8_t attr = 0);
  // Adds consecutive bytes from `address`; missing attributes (`attrs`
  // shorter than `bytes`, or empty) are 0.
  void add(std::uint32_t address, std::span<const std::uint8_t> bytes,
           std::span<const std::uint8_t> attrs = {});
  // Writes the pending record, if any.
  void flush();
  // Flushes and writes the end record.
  void finish();
  // Sum of all data bytes written (code and attribute), unbounded; callers cut it.
  std::uint64_t dataSum() const { return sum_; }
  std::size_t recordsWritten() const { return records_; }
  // The stream's state after the last write.
  bool ok() const { return static_cast<bool>(out_); }

 private:
  std::ostream& out_;
  WriterOptions opt_;
  std::vector<std::uint8_t> code_, attr_;
  std::string line_;  // the text of one flush, written in one piece
  std::uint32_t start_ = 0;
  std::uint32_t bank_ = 0;  // bank of the previous flushed record
  std::uint64_t sum_ = 0;
  std::size_t records_ = 0;
};

}  // namespace kor::hex
