// Relocation of the KOR4 instruction fields: addresses packed into the low
// bits of opcode bytes, the page-relative jump and the table-address byte.
#include "tools/common/objfile.h"
#include "tools/link/linker.h"

#include <cinttypes>
#include <cstdio>

namespace kor::link {

namespace {

constexpr int64_t kPage = 0x1000;

std::string rangeText(const char* what, uint64_t value, uint64_t at) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "%s[0x%" PRIx64 "] %s at Address[0x%" PRIx64 "]\n",
                "Relocation Address", value, what, at);
  return buf;
}

// The page a location belongs to: its 4K page, except that the last two
// bytes of a page count as the next one (a two-byte jump there runs on into it).
int64_t pageOf(int64_t addr) {
  int64_t p = addr & 0x7000;
  int64_t low = addr & 0xFFF;
  if (low == 0xFFE || low == 0xFFF) p += kPage;
  return p;
}

}  // namespace

bool writtenFor56Core(std::string_view banner) { return banner.find(" for 56 Core ") != std::string_view::npos; }

FieldStatus applyKor4Relocation(std::span<uint8_t> code, const Kor4Reloc& r, std::string& message) {
  message.clear();
  namespace obj = kor::obj;
  unsigned width = obj::relocFieldWidth(r.kind);
  if (width == 0) {
    message = "Unknown relocation type.";
    return FieldStatus::Unknown;
  }
  if (size_t(r.offset) + width > code.size()) return FieldStatus::OutsideCode;
  uint8_t* p = code.data() + r.offset;
  const uint64_t at = uint64_t(r.location) + r.memberOffset;
  const uint64_t base = r.base;
  bool outOfRange = false;
  switch (r.kind) {
    case obj::kRelK4Bits11:
    case obj::kRelK4Bits14: {
      bool eleven = r.kind == obj::kRelK4Bits11;
      uint64_t fieldMask = eleven ? 0x7FF : 0x3FFF;
      uint8_t keep = eleven ? 0xF8 : 0xC0;
      uint8_t high = eleven ? 0x07 : 0x3F;
      uint64_t v = (((uint64_t(p[0]) << 8) & fieldMask) | p[1]) + base;
      if (v > fieldMask) {
        message = rangeText(eleven ? "Exceed 11 Bit Range" : "Exceed 14 Bit Range", v, at);
        outOfRange = true;
      }
      p[1] = uint8_t(v);
      p[0] = uint8_t((p[0] & keep) | ((v >> 8) & high));
      break;
    }
    case obj::kRelK4Bits15: {
      uint64_t v = (((uint64_t(p[0]) << 8) & 0x7FFF) | p[1]) + base;
      if (v > 0x7FFF) {
        message = rangeText("Exceed 15 Bit Range", v, at);
        outOfRange = true;
      }
      // The whole two bytes take the addition, as a plain high-first word.
      uint16_t w = uint16_t((p[0] << 8 | p[1]) + base);
      p[0] = uint8_t(w >> 8);
      p[1] = uint8_t(w);
      break;
    }
    case obj::kRelK4Table: {
      const uint64_t field = r.plainTableByte ? uint64_t(p[0]) : uint64_t(p[0] & 0xF0) + uint64_t(p[0] & 0x0F) * 2;
      uint64_t a = field + base;
      if (a > 0x7F || a < 0x20) {
        message = rangeText("Exceed Range [0x20,0x7F]", a, at);
        outOfRange = true;
      }
      p[0] = r.plainTableByte ? uint8_t(a) : uint8_t((a & 0xF0) | ((a >> 1) & 0x07));
      break;
    }
    case obj::kRelK4Page12: {
      // Signed: on page 0 the lower bound PI - 2 is below zero.
      int64_t f = ((int64_t(p[0]) << 8) | p[1]) & 0xFFF;
      int64_t L = r.location;
      int64_t b = int64_t(base);
      int64_t pl = pageOf(L);
      int64_t pi = pageOf(b + L);
      // A target offset in the last two bytes names the page below.
      if ((f == 0xFFE || f == 0xFFF) && pl >= kPage) pl -= kPage;
      int64_t t = b + f + pl;
      if (t < pi - 2 || t > pi + 0xFFF) {
        char buf[160];
        std::snprintf(buf, sizeof buf,
                      "JPS Address[0x%" PRIx64 "] Out of Page Range at Address[0x%" PRIx64 "]\n",
                      uint64_t(t), at);
        message = buf;
        outOfRange = true;
      }
      p[1] = uint8_t(t);
      p[0] = uint8_t((p[0] & 0xF0) | ((t >> 8) & 0x0F));
      break;
    }
    default:
      applyRelocation(code, r.kind, r.offset, r.base, r.lowByte, r.withCarry);
      break;
  }
  return outOfRange ? FieldStatus::OutOfRange : FieldStatus::Ok;
}

}  // namespace kor::link
