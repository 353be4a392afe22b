/*
 * Turns hex record files into the lines of bytes downloaded to the emulator. ReadProgramImage
 * reads a program strictly, turning address records and five-digit addresses into explicit bank
 * records, while ReadSystemFile keeps every usable record and only warns. OrderProgramImage puts
 * code records first and type 22 records after, making 22 records when the file has none.
 * PackRecords merges contiguous records into PreparedLine entries within a byte limit, and Frame
 * gives each line its bytes.
 */
#include "ide/session/hexprep.h"

#include <algorithm>
#include <cstdio>
#include <istream>
#include <streambuf>

#include "tools/common/readfile.h"

namespace tarvik {

namespace {

std::string hex2(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02X", v & 0xFF);
  return b;
}

std::string hexWord(std::uint32_t v, int digits) {
  char b[16];
  std::snprintf(b, sizeof b, "%0*X", digits, v);
  return b;
}

std::string lineRef(const std::string& path, std::size_t line) {
  return path + " line " + std::to_string(line);
}

bool isDataType(std::uint8_t t) { return t == 0x00 || t == 0x20 || t == 0x22; }

}  // namespace

// The bank goes into the top four bits of the segment, high byte first: bank 1 gives 1000H, the
// bytes 10 00.
HexRecord BankRecord(unsigned bank) {
  HexRecord r;
  r.type = 0x02;
  const std::uint16_t seg = static_cast<std::uint16_t>((bank & 0xF) << 12);
  r.data = {static_cast<std::uint8_t>(seg >> 8), static_cast<std::uint8_t>(seg)};
  return r;
}

// A zero byte, the payload count, the address high then low byte, the command, the payload, then a
// zero byte; an EEPROM line puts 08 before its data and counts it. Three bytes at 1234H with
// command 2C give 00 03 12 34 2C, the bytes, 00.
Bytes PreparedLine::Frame() const {
  Bytes payload;
  if (eeprom) payload.push_back(0x08);
  payload.insert(payload.end(), data.begin(), data.end());
  Bytes f;
  f.reserve(payload.size() + 6);
  f.push_back(0);
  f.push_back(static_cast<std::uint8_t>(payload.size() & 0xFF));
  f.push_back(static_cast<std::uint8_t>(address >> 8));
  f.push_back(static_cast<std::uint8_t>(address));
  f.push_back(command);
  f.insert(f.end(), payload.begin(), payload.end());
  f.push_back(0);
  return f;
}

// Any kind not listed gets 208.
std::size_t KindLimit(int kind) {
  switch (kind) {
    case kKindEos: return 64;
    case kKindEid: return 192;
    case kKindComDat: return 128;
    default: return 208;
  }
}

namespace {

// The bytes of a file already in memory as a stream for the record reader.
class MemoryBuf : public std::streambuf {
 public:
  // The get area points straight into the string, so the string must outlive the stream reading
  // it.
  explicit MemoryBuf(std::string& bytes) {
    char* b = bytes.data();
    setg(b, b, b + bytes.size());
  }
};

std::string nothingToDownload(const std::string& path, bool emptyFile) {
  return "Nothing to download in \"" + path + "\": " +
         (emptyFile ? "the file is empty." : "it holds no data records.");
}

}  // namespace

// Returns false only when ReadFileLimited fails; lines that do not parse still go into `lines`
// with their status for the caller to judge.
bool ReadHexFile(const std::string& path, std::vector<kor::hex::LineResult>& lines,
                 std::string* error, kor::hex::ParseOptions opt) {
  lines.clear();
  std::string bytes;
  if (!ReadFileLimited(path, kMaxImageFileSize, &bytes, error)) return false;
  MemoryBuf buf(bytes);
  std::istream in(&buf);
  kor::hex::Reader reader(in, opt);
  kor::hex::LineResult lr;
  while (reader.next(lr)) lines.push_back(lr);
  return true;
}

namespace {

// The records of a program image as they are read: a five-digit line carries
// its own bank; four-digit lines belong to the bank of the last address
// record. Each step returns false with out.error set when the image is refused.
struct ImageRecords {
  const std::string& path;
  bool cirro;
  HexReadResult& out;
  // segmentBank comes from the last address record; bank is that of the last bank record put into
  // out, so a new one goes out only on a change.
  int segmentBank = 0, bank = 0;
  bool anyData = false;

  bool data(const kor::hex::LineResult& l, HexRecord h) {
    const auto& r = l.record;
    // A five-digit address carries its bank in its top bits: 2ABCD is in bank 2.
    const int b = r.addressDigits == 5 ? static_cast<int>(r.address >> 16) : segmentBank;
    if (b != bank) {
      out.records.push_back(BankRecord(static_cast<unsigned>(b)));
      bank = b;
    }
    if (r.type != 0x22 && !r.data.empty()) anyData = true;
    // h.address keeps only 16 bits, so room is what is left in the bank: FFF0 leaves 16.
    const std::size_t room = 0x10000 - h.address;
    if (h.data.size() <= room) {
      out.records.push_back(std::move(h));
      return true;
    }
    // A 16-bit address would wrap to 0000 and overwrite the reset vector.
    const std::uint32_t last = (static_cast<std::uint32_t>(b) << 16) | 0xFFFF;
    if (!cirro || b >= 0xF) {
      out.error = lineRef(path, l.lineNumber) + ": the record runs past address " +
                  hexWord(last, last > 0xFFFF ? 5 : 4) +
                  (cirro ? ", the end of the program memory"
                         : "; only the Cirro model has program memory above FFFF");
      return false;
    }
    // With 32 bytes at FFF0 in bank 1, 16 stay at 1:FFF0, a bank record for 2 follows, then 16
    // bytes at 2:0000. segmentBank is unchanged, so the next four-digit record emits a bank record
    // back to it.
    HexRecord rest = h;
    h.data.resize(room);
    rest.address = 0;
    rest.data.erase(rest.data.begin(), rest.data.begin() + static_cast<long>(room));
    out.records.push_back(std::move(h));
    bank = b + 1;
    out.records.push_back(BankRecord(static_cast<unsigned>(bank)));
    out.records.push_back(std::move(rest));
    return true;
  }

  bool address(const kor::hex::LineResult& l, const HexRecord& h) {
    const auto& r = l.record;
    if (r.data.size() != 2) {
      out.error = lineRef(path, l.lineNumber) + ": malformed address record";
      return false;
    }
    const unsigned v = h.segment();
    // 02 holds the segment (bank x 1000H), 04 the upper address bits.
    if ((r.type == 0x02 && (v & 0x0FFF) != 0) || (r.type == 0x04 && v > 0xF)) {
      out.error = lineRef(path, l.lineNumber) + ": address record not on a 64 KB bank boundary";
      return false;
    }
    // Both kinds of address record come out as a 02 bank record that keeps its source line.
    bank = segmentBank = static_cast<int>(r.type == 0x02 ? v >> 12 : v);
    HexRecord b = BankRecord(static_cast<unsigned>(bank));
    b.line = l.lineNumber;
    out.records.push_back(std::move(b));
    return true;
  }

  HexReadResult finish(bool noLines) {
    // Only records of types 00 and 20 with data count; the message tells an empty file from one
    // without data.
    if (!anyData) {
      out.records.clear();
      out.error = nothingToDownload(path, noLines);
      return out;
    }
    out.ok = true;
    return out;
  }
};

}  // namespace

// Any line that does not parse ends the read with its error, unlike ReadSystemFile.
HexReadResult ReadProgramImage(const std::string& path, bool cirro) {
  HexReadResult out;
  std::vector<kor::hex::LineResult> lines;
  kor::hex::ParseOptions po;
  po.allowWideAddress = true;
  std::string err;
  if (!ReadHexFile(path, lines, &err, po)) {
    out.error = err;
    return out;
  }
  ImageRecords image{path, cirro, out};
  for (const auto& l : lines) {
    if (l.status != kor::hex::LineStatus::Ok) {
      out.error = lineRef(path, l.lineNumber) + ": " + kor::hex::statusText(l.status);
      return out;
    }
    const auto& r = l.record;
    // The record is skipped whole, so its bank is never selected.
    if (r.addressDigits == 5 && !cirro) {
      out.warnings.push_back(lineRef(path, l.lineNumber) +
                             ": five-digit address, skipped (only the Cirro model has "
                             "24-bit program addresses)");
      continue;
    }
    HexRecord h;
    h.type = r.type;
    h.address = static_cast<std::uint16_t>(r.address & 0xFFFF);
    h.data = r.data;
    h.line = l.lineNumber;
    switch (r.type) {
      case 0x00:
      case 0x20:
      case 0x22:
        if (!image.data(l, std::move(h))) return out;
        break;
      case 0x02:
      case 0x04:
        if (!image.address(l, h)) return out;
        break;
      case 0x01:  // end of file: what follows is not part of the image
        return image.finish(lines.empty());
      case 0x03:
      case 0x05:  // start address: the emulator starts from the reset vector
        break;
      default:
        out.error = lineRef(path, l.lineNumber) + ": record type " + hex2(r.type) +
                    " is not a program record";
        return out;
    }
  }
  return image.finish(lines.empty());
}

// Unusable lines are dropped with a warning; every other record passes through with its address
// cut to 16 bits and no bank handling.
HexReadResult ReadSystemFile(const std::string& path) {
  HexReadResult out;
  std::vector<kor::hex::LineResult> lines;
  std::string err;
  if (!ReadHexFile(path, lines, &err)) {
    out.error = err;
    return out;
  }
  bool anyData = false;
  for (const auto& l : lines) {
    if (!kor::hex::usable(l.status)) {
      out.warnings.push_back(lineRef(path, l.lineNumber) + ": " +
                             kor::hex::statusText(l.status) + ", line skipped");
      continue;
    }
    if (l.status == kor::hex::LineStatus::ChecksumMismatch)
      out.warnings.push_back(lineRef(path, l.lineNumber) + ": bad checksum");
    HexRecord h;
    h.type = l.record.type;
    h.address = static_cast<std::uint16_t>(l.record.address & 0xFFFF);
    h.data = l.record.data;
    h.line = l.lineNumber;
    if (isDataType(h.type) && !h.data.empty()) anyData = true;
    out.records.push_back(std::move(h));
  }
  if (!anyData) {
    out.records.clear();
    out.error = nothingToDownload(path, lines.empty());
    return out;
  }
  out.ok = true;
  return out;
}

std::vector<HexRecord> OrderProgramImage(const std::vector<HexRecord>& records) {
  // When the first data record is of type 00, the file is taken to have no 22 records, and one is
  // made for each 00 record.
  bool maker = false;
  for (const auto& r : records)
    if (isDataType(r.type)) {
      maker = r.type != 0x00;
      break;
    }
  bool banks = false;
  std::vector<HexRecord> code, attrs;
  for (const auto& r : records) {
    // Bank records go to both lists, so each list keeps its own bank changes.
    if (r.type == 0x02) {
      banks = true;
      code.push_back(r);
      attrs.push_back(r);
    } else if (maker) {
      // Split by type rather than by position: a misplaced record can then
      // never land in the other memory.
      (r.type == 0x22 ? attrs : code).push_back(r);
    } else {
      code.push_back(r);
      if (r.type == 0x00 && !r.data.empty()) {
        HexRecord a = r;
        a.type = 0x22;
        a.line = 0;
        // The made record copies address and size, filled with 10 from 0100 on and 00 below.
        std::fill(a.data.begin(), a.data.end(), r.address >= 0x0100 ? 0x10 : 0x00);
        attrs.push_back(std::move(a));
      }
    }
  }
  std::vector<HexRecord> out = std::move(code);
  // [02 bank 1, 00] becomes 02 bank 1, 00, 02 bank 0, 02 bank 1, 22.
  if (banks) out.push_back(BankRecord(0));
  out.insert(out.end(), attrs.begin(), attrs.end());
  return out;
}

namespace {

// Splits records of data types that cross a block boundary of size L.
std::vector<HexRecord> splitAtBlocks(const std::vector<HexRecord>& in, std::size_t L) {
  std::vector<HexRecord> out;
  for (const auto& r : in) {
    if (!isDataType(r.type) || r.data.empty() || L == 0) {
      out.push_back(r);
      continue;
    }
    // With L 208 (D0), 32 bytes at 00C0 become 16 bytes at 00C0 and 16 at 00D0.
    std::size_t done = 0;
    while (done < r.data.size()) {
      const std::uint32_t a = r.address + static_cast<std::uint32_t>(done);
      const std::size_t room = L - (a % L);
      const std::size_t n = std::min(room, r.data.size() - done);
      HexRecord p = r;
      p.address = static_cast<std::uint16_t>(a);
      p.data.assign(r.data.begin() + static_cast<long>(done),
                    r.data.begin() + static_cast<long>(done + n));
      out.push_back(std::move(p));
      done += n;
    }
  }
  return out;
}

// A session image with flashDebug sends 00 and 20 records with 2C; other records use their type as
// the command.
std::uint8_t kindCommand(int kind, std::uint8_t type, bool flash) {
  switch (kind) {
    case kKindEos: return 0x30;
    case kKindEid: return 0x11;
    case kKindComDat: return 0x10;
    default: break;
  }
  if (kind == kKindSessionImage && flash && (type == 0x20 || type == 0x00)) return 0x2C;
  return type;
}

// Parts of a code line inside [lo, hi] as lines of at most 32 bytes that do
// not cross a 32-byte boundary.
void addRangeLines(const PreparedLine& line, std::uint32_t lo, std::uint32_t hi, bool eeprom,
                   std::vector<PreparedLine>& out) {
  if (hi < lo) return;
  const std::uint32_t start = line.address;
  const std::uint32_t end = start + static_cast<std::uint32_t>(line.data.size());  // exclusive
  std::uint32_t a = std::max(start, lo);
  const std::uint32_t stop = std::min(end, hi + 1);
  while (a < stop) {
    // A line at 8010 of 40H bytes with the range 8000 to 801F gives one piece of 16 bytes at 8010.
    const std::uint32_t next = std::min<std::uint32_t>((a & ~31u) + 32, stop);
    PreparedLine p;
    p.type = line.type;
    p.eeprom = eeprom;
    p.command = eeprom ? 0x04 : 0x2C;
    p.address = static_cast<std::uint16_t>(a);
    p.data.assign(line.data.begin() + (a - start), line.data.begin() + (next - start));
    out.push_back(std::move(p));
    a = next;
  }
}

}  // namespace

PackResult PackRecords(const std::vector<HexRecord>& input, const PackOptions& opt) {
  PackResult res;
  const bool program = IsProgramKind(opt.kind);
  // Flash mode is only for program kinds other than the OTP image with flashDebug set; a limit of
  // 0 means 208.
  const bool flash = opt.flashDebug && opt.kind != kKindOtpImage && program;
  const std::size_t L = opt.limit ? opt.limit : 208;
  // Only session and file images in flash mode are cut at L-byte blocks first.
  std::vector<HexRecord> records =
      flash && (opt.kind == kKindSessionImage || opt.kind == kKindFileImage)
          ? splitAtBlocks(input, L)
          : input;

  std::vector<PreparedLine>& lines = res.lines;
  bool open = false;
  bool skipping = false;
  auto close = [&] { open = false; };
  for (const auto& r : records) {
    // Closing here keeps records of two banks from merging when their 16-bit addresses touch.
    if (program && r.type == 0x02) {
      close();
      if (opt.cirro) {
        PreparedLine b;  // selects the bank when it is sent
        b.type = b.command = 0x02;
        b.data = r.data;
        lines.push_back(std::move(b));
      } else {
        // Without Cirro's banks, everything above 64 KB is left out; the bank
        // record itself is no emulator command.
        skipping = r.segment() != 0;
      }
      continue;
    }
    if (r.data.empty()) continue;
    if (skipping) {
      if (r.type != 0x22) res.skippedAbove64K += r.data.size();
      continue;
    }
    if (open) {
      PreparedLine& cur = lines.back();
      const std::uint32_t end = cur.address + static_cast<std::uint32_t>(cur.data.size());
      bool fits = cur.type == r.type && end == r.address;
      if (fits) {
        if (flash) {
          // With L 208, 200 bytes at 0000 take 8 more at 00C8, the last byte 00CF still in block
          // 0, but a byte at 00D0 starts a new line.
          fits = cur.data.size() + r.data.size() <= L &&
                 cur.address / L == (r.address + r.data.size() - 1) / L;
        } else {
          // A line ends once it holds the limit; it never exceeds one count byte.
          fits = cur.data.size() < L && cur.data.size() + r.data.size() <= 255;
        }
      }
      if (fits) {
        cur.data.insert(cur.data.end(), r.data.begin(), r.data.end());
        continue;
      }
    }
    PreparedLine p;
    p.type = r.type;
    // kindCommand gets opt.flashDebug itself, not the flash flag above.
    p.command = kindCommand(opt.kind, r.type, opt.flashDebug);
    p.address = r.address;
    p.data = r.data;
    lines.push_back(std::move(p));
    open = true;
  }

  // Each nonempty 20 line is followed by its parts inside the EEPROM range and, when extEnd is
  // set, inside the ext range.
  if (opt.kind == kKindSessionImage && opt.eepromStart >= 0x8000) {
    std::vector<PreparedLine> withExtras;
    for (auto& l : lines) {
      withExtras.push_back(l);
      if (l.type == 0x20 && !l.data.empty()) {
        addRangeLines(l, opt.eepromStart, opt.eepromEnd, true, withExtras);
        if (opt.extEnd) addRangeLines(l, opt.extStart, opt.extEnd, false, withExtras);
      }
    }
    lines.swap(withExtras);
  }
  return res;
}

}  // namespace tarvik
