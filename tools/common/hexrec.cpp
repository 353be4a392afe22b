/*
 * Reads and writes Intel HEX style text records, with an optional five-digit address form.
 * parseLine checks one line and fills a Record. Reader pulls lines from a stream in large chunks,
 * caps how much of each line it keeps, and passes each one to parseLine; readFile collects every
 * result. Writer gathers consecutive bytes, with their attribute bytes, into records. It flushes
 * on a gap, on a full record or at a 64K bank boundary, and writes an extended-address record when
 * the bank changes; finish must come last to write the pending bytes and the end line.
 * appendRecord formats every record either path writes.
 */
#include "tools/common/hexrec.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace kor::hex {
namespace {

// Hex digit values; -1 for every other byte.
struct HexTable {
  // Indexed by the byte value of a character.
  signed char v[256];
  // Built at compile time: every entry starts at -1, then only 0-9, A-F and a-f get values, so a
  // negative result rejects any other byte.
  constexpr HexTable() : v() {
    for (int i = 0; i < 256; ++i) v[i] = -1;
    for (int i = 0; i < 10; ++i) v['0' + i] = static_cast<signed char>(i);
    for (int i = 0; i < 6; ++i) {
      v['A' + i] = static_cast<signed char>(10 + i);
      v['a' + i] = static_cast<signed char>(10 + i);
    }
  }
};
constexpr HexTable kHex;

// The cast keeps chars above 127 from becoming negative indexes.
inline int hexValue(char c) { return kHex.v[static_cast<unsigned char>(c)]; }

// The byte at pos (two digits already known to be hex).
inline unsigned byteAt(std::string_view s, std::size_t pos) {
  // Needs both digits checked beforehand, since a -1 would corrupt the result; e.g. "3A" gives 3
  // << 4 | 10 = 0x3A.
  return static_cast<unsigned>(hexValue(s[pos]) << 4 | hexValue(s[pos + 1]));
}

const char kDigits[] = "0123456789ABCDEF";

// Appends one record line (no line end); a 5-digit address when `wide`. The line is
// formed in place: this runs once per record of every image the tools write.
void appendRecord(std::string& s, std::uint8_t type, std::uint32_t address,
                  std::span<const std::uint8_t> data, bool wide) {
  // The checksum covers count, type, both address bytes and the data. E.g. count 1, type 0,
  // address 0x0010, byte 0xFF gives 0x110, and the written checksum is 0xF0, so the total ends in
  // 00.
  unsigned sum = static_cast<unsigned>(data.size()) + type + (address & 0xFF) + ((address >> 8) & 0xFF);
  const size_t at = s.size();
  // Colon, count, four address digits, type and checksum make 11 characters, plus one digit when
  // wide and two per data byte; the line is sized once and then filled through p.
  s.resize(at + 11 + (wide ? 1 : 0) + 2 * data.size());
  char* p = s.data() + at;
  auto put = [&p](unsigned b) {
    *p++ = kDigits[(b >> 4) & 0xF];
    *p++ = kDigits[b & 0xF];
  };
  *p++ = ':';
  put(static_cast<unsigned>(data.size()) & 0xFF);
  // The wide form writes one more digit for address bits 16..19 and counts that byte in the sum.
  if (wide) {
    *p++ = kDigits[(address >> 16) & 0xF];
    sum += (address >> 16) & 0xFF;
  }
  put((address >> 8) & 0xFF);
  put(address & 0xFF);
  put(type);
  for (auto b : data) {
    put(b);
    sum += b;
  }
  // Two's complement of the low byte, so a reader's sum including it is 0 mod 256.
  put(-sum & 0xFF);
}

}  // namespace

// The two data bytes big-endian; any other data length gives 0.
std::uint16_t Record::segmentValue() const {
  if (data.size() != 2) return 0;
  return static_cast<std::uint16_t>((data[0] << 8) | data[1]);
}

const char* statusText(LineStatus s) {
  switch (s) {
    case LineStatus::Ok: return "ok";
    case LineStatus::Blank: return "blank line";
    case LineStatus::ChecksumMismatch: return "bad checksum";
    case LineStatus::NoColon: return "record does not start with ':'";
    case LineStatus::BadHexDigit: return "illegal character in record";
    case LineStatus::BadLength: return "record length does not match its byte count";
    case LineStatus::TooLong: return "line too long";
  }
  // Reached only for a value outside the listed statuses.
  return "?";
}

// Only trailing line ends, spaces and tabs are trimmed; leading whitespace counts only for the
// blank test, so " :00..." reports NoColon.
LineStatus parseLine(std::string_view line, Record& out, const ParseOptions& opt) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ' ||
                           line.back() == '\t'))
    line.remove_suffix(1);
  std::size_t first = 0;
  while (first < line.size() && (line[first] == ' ' || line[first] == '\t')) ++first;
  if (first == line.size()) return LineStatus::Blank;
  if (line.size() > opt.maxLineLength) return LineStatus::TooLong;
  if (line[0] != ':') return LineStatus::NoColon;
  // Every character after the colon must be a hex digit, so byteAt below always reads valid
  // digits.
  for (std::size_t i = 1; i < line.size(); ++i)
    if (hexValue(line[i]) < 0) return LineStatus::BadHexDigit;
  // 11 is the shortest record: colon, count, four address digits, type and checksum.
  if (line.size() < 11) return LineStatus::BadLength;
  const std::size_t count = byteAt(line, 1);
  int digits;
  // The count fixes the width. With count 2, a 15-character line has a four-digit address; a
  // 16-character one has five digits, and only when allowWideAddress is set.
  if (line.size() == 11 + 2 * count)
    digits = 4;
  else if (opt.allowWideAddress && line.size() == 12 + 2 * count)
    digits = 5;
  else
    return LineStatus::BadLength;

  out.addressDigits = digits;
  std::uint32_t address = 0;
  for (int i = 0; i < digits; ++i) address = address << 4 | static_cast<unsigned>(hexValue(line[3 + i]));
  out.address = address;
  std::size_t pos = 3 + static_cast<std::size_t>(digits);
  out.type = static_cast<std::uint8_t>(byteAt(line, pos));
  pos += 2;
  out.data.resize(count);
  // For a four-digit address the bits above 16 are zero, so one sum serves both widths.
  unsigned sum = static_cast<unsigned>(count) + out.type + (address & 0xFF) + ((address >> 8) & 0xFF) +
                 ((address >> 16) & 0xFF);
  for (std::size_t i = 0; i < count; ++i, pos += 2) {
    const unsigned b = byteAt(line, pos);
    out.data[i] = static_cast<std::uint8_t>(b);
    sum += b;
  }
  out.checksum = static_cast<std::uint8_t>(byteAt(line, pos));
  // Valid when the sum of all fields including the checksum is 0 mod 256.
  return ((sum + out.checksum) & 0xFF) == 0 ? LineStatus::Ok : LineStatus::ChecksumMismatch;
}

// The same rule as appendRecord; the byte above bit 16 counts only for addresses of more than four
// digits.
std::uint8_t checksumOf(std::uint8_t type, std::uint32_t address,
                        std::span<const std::uint8_t> data, int addressDigits) {
  unsigned sum = static_cast<unsigned>(data.size()) + type + (address & 0xFF) + ((address >> 8) & 0xFF);
  if (addressDigits > 4) sum += (address >> 16) & 0xFF;
  for (auto b : data) sum += b;
  return static_cast<std::uint8_t>(-sum);
}

// The address is cut to 20 bits when wide and to 16 otherwise; 13 characters of reserve cover the
// wide header.
std::string formatRecord(const Record& rec) {
  std::string s;
  s.reserve(13 + 2 * rec.data.size());
  const bool wide = rec.addressDigits > 4;
  appendRecord(s, rec.type, wide ? rec.address & 0xFFFFF : rec.address & 0xFFFF, rec.data, wide);
  return s;
}

// Always a four-digit address; any bits above 16 are dropped.
std::string formatRecord(std::uint8_t type, std::uint32_t address,
                         std::span<const std::uint8_t> data) {
  std::string s;
  s.reserve(11 + 2 * data.size());
  appendRecord(s, type, address & 0xFFFF, data, false);
  return s;
}

// Only reorders the arguments of formatRecord.
std::string formatData(std::uint32_t address, std::span<const std::uint8_t> data,
                       std::uint8_t type) {
  return formatRecord(type, address, data);
}

// The segment goes big-endian into two data bytes at address 0.
std::string formatExtSegment(std::uint16_t segment) {
  const std::uint8_t d[2] = {static_cast<std::uint8_t>(segment >> 8),
                             static_cast<std::uint8_t>(segment)};
  return formatRecord(kExtSegment, 0, d);
}

std::string formatExtLinear(std::uint16_t upper) {
  const std::uint8_t d[2] = {static_cast<std::uint8_t>(upper >> 8),
                             static_cast<std::uint8_t>(upper)};
  return formatRecord(kExtLinear, 0, d);
}

Reader::Reader(std::istream& in, ParseOptions opt, bool reportBlank)
    : in_(in), opt_(opt), reportBlank_(reportBlank) {}

// Any exception ends reading and sets failed_, so callers must check failed() to tell a read error
// from end of input.
bool Reader::next(LineResult& out) {
  // A stream buffer may throw on a read error (a directory opened as a file):
  // that is a failed read, not a crash.
  try {
    return nextLine(out);
  } catch (...) {
    failed_ = true;
    return false;
  }
}

// chunk_, pos_ and len_ persist across calls, so one block read can serve many lines.
bool Reader::nextLine(LineResult& out) {
  std::streambuf* sb = in_.rdbuf();
  if (!sb) return false;
  // A 64 KiB block is allocated on the first call only.
  if (chunk_.empty()) chunk_.resize(1 << 16);
  // At most maxLineLength + 2 characters are kept. A line of exactly the limit plus '\r' still
  // reaches parseLine, which trims the '\r'; anything longer is only flagged.
  const std::size_t keep = opt_.maxLineLength + 2;  // enough to tell "too long"
  for (;;) {
    // Read in blocks so an endless line costs no more than the limit in memory.
    buf_.clear();
    bool any = false, tooLong = false;
    for (;;) {
      if (pos_ == len_) {
        if (atEnd_) break;
        // A zero count from sgetn marks the end of the stream.
        len_ = static_cast<std::size_t>(sb->sgetn(chunk_.data(), static_cast<std::streamsize>(chunk_.size())));
        pos_ = 0;
        if (len_ == 0) {
          atEnd_ = true;
          break;
        }
      }
      const char* start = chunk_.data() + pos_;
      // Without a '\n' in the rest of the block, the whole rest belongs to this line and the next
      // block continues it.
      const char* nl = static_cast<const char*>(std::memchr(start, '\n', len_ - pos_));
      const std::size_t n = nl ? static_cast<std::size_t>(nl - start) : len_ - pos_;
      any = true;
      // Characters beyond the kept part are dropped, but pos_ still moves past them, so the next
      // line starts at the right place.
      const std::size_t room = buf_.size() < keep ? keep - buf_.size() : 0;
      buf_.append(start, n < room ? n : room);
      if (n > room) tooLong = true;
      pos_ += n;
      if (nl) {
        // Step over the '\n' itself.
        ++pos_;
        break;
      }
    }
    // Only no bytes at all means end of input; a last line without '\n' is still returned.
    if (!any) {
      in_.setstate(std::ios::eofbit);
      return false;
    }
    // Skipped blank lines are numbered too, so line numbers match the file.
    ++line_;
    out.lineNumber = line_;
    out.status = tooLong || buf_.size() > opt_.maxLineLength + 1 ? LineStatus::TooLong
                                                                : parseLine(buf_, out.record, opt_);
    if (out.status == LineStatus::Blank && !reportBlank_) continue;
    return true;
  }
}

// Binary mode hands '\r' to parseLine, which trims it; on a read error the partial results are
// cleared.
bool readFile(const std::string& path, std::vector<LineResult>& out, std::string* error,
              ParseOptions opt) {
  out.clear();
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    if (error) *error = "cannot open " + path;
    return false;
  }
  Reader r(f, opt);
  LineResult lr;
  while (r.next(lr)) out.push_back(lr);
  if (r.failed()) {
    out.clear();
    if (error) *error = "error reading " + path;
    return false;
  }
  return true;
}

// The count field is one byte, so records hold at most 255 bytes; 0 becomes 1 so the room left in
// a record never goes below zero.
Writer::Writer(std::ostream& out, WriterOptions opt) : out_(out), opt_(opt) {
  if (opt_.recordLength == 0) opt_.recordLength = 1;
  if (opt_.recordLength > 255) opt_.recordLength = 255;
  code_.reserve(opt_.recordLength);
  attr_.reserve(opt_.recordLength);
}

// A byte joins the pending record only when it follows the last one, the record has room, and it
// does not start a new 64K bank. E.g. with 3 bytes pending from 0x0100, 0x0103 joins but 0x0105
// flushes first.
void Writer::add(std::uint32_t address, std::uint8_t byte, std::uint8_t attr) {
  if (!code_.empty()) {
    const std::uint32_t next = start_ + static_cast<std::uint32_t>(code_.size());
    if (address != next || code_.size() >= opt_.recordLength || (address & 0xFFFF) == 0) flush();
  }
  if (code_.empty()) start_ = address;
  code_.push_back(byte);
  attr_.push_back(attr);
}

void Writer::add(std::uint32_t address, std::span<const std::uint8_t> bytes,
                 std::span<const std::uint8_t> attrs) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // The first byte goes through the checks; the bytes that still fit into
    // the same record (and the same 64K bank) follow in one piece.
    const std::uint32_t a = address + static_cast<std::uint32_t>(i);
    // The first byte passes through the single-byte checks, which may flush and start a new
    // record.
    add(a, bytes[i], i < attrs.size() ? attrs[i] : 0);
    ++i;
    const std::uint32_t low = (a + 1) & 0xFFFF;
    // Bytes that fit after a before the next 64K boundary: a = 0xFFFE leaves 1, while at 0xFFFF
    // none, and the next loop's add flushes.
    const std::size_t toBank = low == 0 ? 0 : 0x10000 - low;
    const std::size_t n = std::min({opt_.recordLength - code_.size(), bytes.size() - i, toBank});
    code_.insert(code_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i),
                 bytes.begin() + static_cast<std::ptrdiff_t>(i + n));
    // Bytes without a matching attribute get 0.
    for (std::size_t k = i; k < i + n; ++k) attr_.push_back(k < attrs.size() ? attrs[k] : 0);
    i += n;
  }
}

void Writer::flush() {
  if (code_.empty()) return;
  line_.clear();
  const std::uint32_t bank = start_ >> 16;
  if (bank != bank_) {
    // Linear records carry the bank number, segment records the bank shifted by 12: bank 2 gives
    // 0x0002 or 0x2000, and 0x2000 * 16 = 0x20000.
    const std::uint16_t v = opt_.extension == Extension::Linear ? static_cast<std::uint16_t>(bank)
                                                                : static_cast<std::uint16_t>(bank << 12);
    const std::uint8_t d[2] = {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
    appendRecord(line_, opt_.extension == Extension::Linear ? kExtLinear : kExtSegment, 0, d, false);
    line_.push_back('\n');
    ++records_;
    bank_ = bank;
  }
  const std::uint32_t a = start_ & 0xFFFF;
  // Maker layout writes a code record and an attribute record at the same address; both kinds of
  // bytes add to sum_.
  if (opt_.layout == Layout::Maker) {
    appendRecord(line_, kCode, a, code_, false);
    line_.push_back('\n');
    appendRecord(line_, kAttr, a, attr_, false);
    line_.push_back('\n');
    records_ += 2;
    for (auto b : attr_) sum_ += b;
  } else {
    appendRecord(line_, kData, a, code_, false);
    line_.push_back('\n');
    ++records_;
  }
  for (auto b : code_) sum_ += b;
  // One write for the extension record and the record lines of this flush.
  out_.write(line_.data(), static_cast<std::streamsize>(line_.size()));
  code_.clear();
  attr_.clear();
}

// Pending bytes are flushed before the end line, which counts as a record.
void Writer::finish() {
  flush();
  out_ << kEndLine << '\n';
  ++records_;
  out_.flush();
}

}  // namespace kor::hex
