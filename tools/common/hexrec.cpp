#include "tools/common/hexrec.h"

#include <fstream>

namespace kor::hex {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads n hex digits at pos; -1 when one of them is not a hex digit.
long long hexField(std::string_view s, std::size_t pos, std::size_t n) {
  long long v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    int d = hexValue(s[pos + i]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

const char kDigits[] = "0123456789ABCDEF";

void putByte(std::string& s, unsigned b) {
  s.push_back(kDigits[(b >> 4) & 0xF]);
  s.push_back(kDigits[b & 0xF]);
}

}  // namespace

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
  return "?";
}

LineStatus parseLine(std::string_view line, Record& out, const ParseOptions& opt) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ' ||
                           line.back() == '\t'))
    line.remove_suffix(1);
  std::size_t first = 0;
  while (first < line.size() && (line[first] == ' ' || line[first] == '\t')) ++first;
  if (first == line.size()) return LineStatus::Blank;
  if (line.size() > opt.maxLineLength) return LineStatus::TooLong;
  if (line[0] != ':') return LineStatus::NoColon;
  for (std::size_t i = 1; i < line.size(); ++i)
    if (hexValue(line[i]) < 0) return LineStatus::BadHexDigit;
  if (line.size() < 11) return LineStatus::BadLength;
  const auto count = static_cast<std::size_t>(hexField(line, 1, 2));
  int digits;
  if (line.size() == 11 + 2 * count)
    digits = 4;
  else if (opt.allowWideAddress && line.size() == 12 + 2 * count)
    digits = 5;
  else
    return LineStatus::BadLength;

  out.addressDigits = digits;
  out.address = static_cast<std::uint32_t>(hexField(line, 3, digits));
  std::size_t pos = 3 + digits;
  out.type = static_cast<std::uint8_t>(hexField(line, pos, 2));
  pos += 2;
  out.data.resize(count);
  for (std::size_t i = 0; i < count; ++i, pos += 2)
    out.data[i] = static_cast<std::uint8_t>(hexField(line, pos, 2));
  out.checksum = static_cast<std::uint8_t>(hexField(line, pos, 2));
  return checksumOf(out.type, out.address, out.data, digits) == out.checksum
             ? LineStatus::Ok
             : LineStatus::ChecksumMismatch;
}

std::uint8_t checksumOf(std::uint8_t type, std::uint32_t address,
                        std::span<const std::uint8_t> data, int addressDigits) {
  unsigned sum = static_cast<unsigned>(data.size()) + type + (address & 0xFF) + ((address >> 8) & 0xFF);
  if (addressDigits > 4) sum += (address >> 16) & 0xFF;
  for (auto b : data) sum += b;
  return static_cast<std::uint8_t>(-sum);
}

std::string formatRecord(const Record& rec) {
  std::string s;
  s.reserve(13 + 2 * rec.data.size());
  s.push_back(':');
  putByte(s, static_cast<unsigned>(rec.data.size()));
  if (rec.addressDigits > 4) s.push_back(kDigits[(rec.address >> 16) & 0xF]);
  putByte(s, (rec.address >> 8) & 0xFF);
  putByte(s, rec.address & 0xFF);
  putByte(s, rec.type);
  for (auto b : rec.data) putByte(s, b);
  putByte(s, checksumOf(rec.type, rec.address, rec.data, rec.addressDigits));
  return s;
}

std::string formatRecord(std::uint8_t type, std::uint32_t address,
                         std::span<const std::uint8_t> data) {
  std::string s;
  s.reserve(11 + 2 * data.size());
  s.push_back(':');
  putByte(s, static_cast<unsigned>(data.size()));
  putByte(s, (address >> 8) & 0xFF);
  putByte(s, address & 0xFF);
  putByte(s, type);
  for (auto b : data) putByte(s, b);
  putByte(s, checksumOf(type, address & 0xFFFF, data));
  return s;
}

std::string formatData(std::uint32_t address, std::span<const std::uint8_t> data,
                       std::uint8_t type) {
  return formatRecord(type, address, data);
}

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

bool Reader::nextLine(LineResult& out) {
  for (;;) {
    // Read by hand so an endless line costs no more than the limit in memory.
    buf_.clear();
    bool any = false, tooLong = false;
    int c;
    std::streambuf* sb = in_.rdbuf();
    if (!sb || !in_.good()) {
      if (in_.bad()) failed_ = true;
      return false;
    }
    while ((c = sb->sbumpc()) != std::char_traits<char>::eof()) {
      any = true;
      if (c == '\n') break;
      if (buf_.size() <= opt_.maxLineLength + 1)
        buf_.push_back(static_cast<char>(c));
      else
        tooLong = true;
    }
    if (!any) {
      in_.setstate(std::ios::eofbit);
      return false;
    }
    ++line_;
    out.lineNumber = line_;
    out.status = tooLong ? LineStatus::TooLong : parseLine(buf_, out.record, opt_);
    if (out.status == LineStatus::Blank && !reportBlank_) continue;
    return true;
  }
}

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

Writer::Writer(std::ostream& out, WriterOptions opt) : out_(out), opt_(opt) {
  if (opt_.recordLength == 0) opt_.recordLength = 1;
  if (opt_.recordLength > 255) opt_.recordLength = 255;
  code_.reserve(opt_.recordLength);
  attr_.reserve(opt_.recordLength);
}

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
  for (std::size_t i = 0; i < bytes.size(); ++i)
    add(address + static_cast<std::uint32_t>(i), bytes[i], i < attrs.size() ? attrs[i] : 0);
}

void Writer::emitLine(const std::string& line) {
  out_ << line << '\n';
  ++records_;
}

void Writer::flush() {
  if (code_.empty()) return;
  const std::uint32_t bank = start_ >> 16;
  if (bank != bank_) {
    emitLine(opt_.extension == Extension::Linear
                 ? formatExtLinear(static_cast<std::uint16_t>(bank))
                 : formatExtSegment(static_cast<std::uint16_t>(bank << 12)));
    bank_ = bank;
  }
  const std::uint32_t a = start_ & 0xFFFF;
  if (opt_.layout == Layout::Maker) {
    emitLine(formatRecord(kCode, a, code_));
    emitLine(formatRecord(kAttr, a, attr_));
    for (auto b : attr_) sum_ += b;
  } else {
    emitLine(formatRecord(kData, a, code_));
  }
  for (auto b : code_) sum_ += b;
  code_.clear();
  attr_.clear();
}

void Writer::finish() {
  flush();
  emitLine(std::string(kEndLine));
  out_.flush();
}

}  // namespace kor::hex
