/*
 * Simulates a device programmer. It holds a 64-Kbyte part image that starts blank (0xFF) or comes
 * from an Intel hex file. Control writes must follow a fixed sequence before paged commands may
 * drive the supplies. command decodes the operation and range and acts on the part and the
 * caller's memory buffer. It answers with a title, progress records, a checksum and a result line.
 * Protection flags and an injected PartFault change the outcomes.
 */
#include "sim/programmer.h"

#include <cstdio>
#include <fstream>

namespace korsim {

namespace {

std::string hex4(std::uint32_t v) {
  char b[8];
  std::snprintf(b, sizeof b, "%04X", v & 0xFFFF);
  return b;
}

// Returns -1 when fewer than two characters remain or either one is not a hex digit.
int hexByte(const std::string& s, std::size_t at) {
  if (at + 2 > s.size()) return -1;
  int v = 0;
  for (std::size_t i = at; i < at + 2; ++i) {
    const char c = s[i];
    v <<= 4;
    if (c >= '0' && c <= '9') v |= c - '0';
    else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
    else return -1;
  }
  return v;
}

// What an operation is, whatever memory type's code it came with.
enum class Op { Copy, Program, VerifyMemory, VerifyDevice, ReadProtect, Erase, Smart, Ldc, HardLock, Unknown };

// The command's fifth data byte is AA for the paged form (POTP and PROM parts),
// which has its own operation codes.
Op operationOf(std::uint8_t o, bool paged) {
  // Copy, program, device verify and read protect have separate codes in each form. Any code not
  // matched there falls to the shared codes, so 21 in the paged form is Unknown.
  if (paged) {
    switch (o) {
      case 1: return Op::Copy;
      case 2: return Op::Program;
      case 3: return Op::VerifyDevice;
      case 13: return Op::ReadProtect;
      default: break;
    }
  } else {
    switch (o) {
      case 21: return Op::Copy;
      case 22: return Op::Program;
      case 23: return Op::VerifyDevice;
      case 24: case 8: return Op::ReadProtect;
      default: break;
    }
  }
  switch (o) {
    case 5: return Op::VerifyMemory;
    case 7: return Op::Erase;
    case 11: return Op::Smart;
    case 9: return Op::Ldc;
    case 10: return Op::HardLock;
    default: return Op::Unknown;
  }
}

const char* titleOf(Op op) {
  switch (op) {
    case Op::Copy: return "Copy device to memory";
    case Op::Program: return "Programming";
    case Op::VerifyMemory: return "Memory checksum";
    case Op::VerifyDevice: return "Device checksum";
    case Op::ReadProtect: return "Read protection";
    case Op::Erase: return "Erasing";
    case Op::Smart: return "SMART option";
    case Op::Ldc: return "LDC protection";
    case Op::HardLock: return "Hard lock";
    default: return "Unknown command";
  }
}

}  // namespace

bool parsePartFault(const std::string& text, PartFault& fault) {
  if (text == "notblank") fault = PartFault::NotBlank;
  else if (text == "verify") fault = PartFault::Verify;
  else if (text == "protected") fault = PartFault::Protected;
  else return false;
  return true;
}

Programmer::Programmer() { blank(); }

// The injected fault is not cleared here.
void Programmer::blank() {
  part_.assign(kSize, 0xFF);
  readProtected = ldcProtected = hardLocked = smartDone = false;
}

bool Programmer::loadPart(const std::string& hexFile, std::string* error) {
  std::ifstream in(hexFile);
  if (!in) {
    if (error) *error = "cannot read the part file \"" + hexFile + "\"";
    return false;
  }
  // The image is built apart from part_, so a failed load leaves the current part unchanged.
  std::vector<std::uint8_t> img(kSize, 0xFF);
  std::uint32_t base = 0;
  int lastType = -1, lastLen = -1, lastAddress = -1;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty()) continue;
    auto bad = [&](const char* why) {
      if (error) *error = hexFile + ":" + std::to_string(number) + ": " + why;
      return false;
    };
    if (line[0] != ':') return bad("not a hex record");
    const int len = hexByte(line, 1), ah = hexByte(line, 3), al = hexByte(line, 5), type = hexByte(line, 7);
    // 11 characters is the colon, count, address, type and checksum. The data adds two characters
    // per byte.
    if (len < 0 || ah < 0 || al < 0 || type < 0 || line.size() < std::size_t(11 + 2 * len))
      return bad("malformed record");
    int check = len + ah + al + type;
    std::vector<std::uint8_t> d;
    for (int i = 0; i <= len; ++i) {
      const int b = hexByte(line, std::size_t(9 + 2 * i));
      if (b < 0) return bad("malformed record");
      check += b;
      if (i < len) d.push_back(std::uint8_t(b));
    }
    // All bytes including the checksum must sum to 0 modulo 256. For example, count 01, address
    // 0000, type 00, data 3C, checksum C3: 0x01 + 0x3C + 0xC3 = 0x100.
    if (check & 0xFF) return bad("bad checksum");
    const int address = ah << 8 | al;
    if (type == 0x01) break;
    if (type == 0x02 || type == 0x04) {
      if (len != 2) return bad("malformed extended address record");
      // A type 02 segment is shifted left 4, and a type 04 upper address left 16. For example, 04
      // with 0001 sets base 0x10000, so any data after it fails the 64-Kbyte check.
      base = std::uint32_t(d[0] << 8 | d[1]) << (type == 0x02 ? 4 : 16);
    } else if (type == 0x00 || type == 0x20) {
      const std::uint32_t a = base + std::uint32_t(address);
      if (a + d.size() > kSize) return bad("data beyond 64 Kbytes");
      for (std::size_t i = 0; i < d.size(); ++i) img[a + i] = d[i];
    } else if (type == 0x22) {
      // The attributes of the code record just read: same count and address.
      if (lastType != 0x20 || lastLen != len || lastAddress != address)
        return bad("attribute record (22) without its code record (20)");
    } else {
      char t[3];
      std::snprintf(t, sizeof t, "%02X", type);
      return bad((std::string("unknown record type ") + t).c_str());
    }
    lastType = type;
    lastLen = len;
    lastAddress = address;
  }
  // Clears the protection and lock flags before installing the new image.
  blank();
  part_ = std::move(img);
  return true;
}

// Example of the sequence: 0xAB to the key gives step 1, the enable gives 2, the enable again
// gives 3, and Vcc then Vpp give 4 and 5, which turns the supply on. Any other key value resets
// the step to 0.
void Programmer::control(std::uint8_t reg, std::uint8_t value) {
  // 0021 <- AB, 0024 <- 80 (cleared), 0024 <- 80 (set), then the supplies.
  if (reg == kCtlKey) step_ = value == 0xAB ? 1 : 0;
  else if (reg == kCtlEnable && step_ >= 1) step_ = step_ == 1 ? 2 : 3;
  else if ((reg == kCtlVccCode || reg == kCtlVppCode) && step_ >= 3) step_ = step_ + 1;
  supplyOn_ = step_ >= 5;
}

// end is inclusive and clipped to the vector. The total wraps modulo 65536.
std::uint16_t Programmer::sum(const std::vector<std::uint8_t>& v, std::uint32_t start, std::uint32_t end) {
  std::uint32_t s = 0;
  for (std::uint32_t a = start; a <= end && a < v.size(); ++a) s += v[a];
  return std::uint16_t(s);
}

std::vector<std::string> Programmer::command(std::uint16_t start, const std::uint8_t* data, std::size_t n,
                                             std::vector<std::uint8_t>& memory, bool usb) {
  std::vector<std::string> out;
  // Commands under nine data bytes get no reply at all.
  if (n < 9) return out;
  const bool paged = data[4] == 0xAA;
  const Op op = operationOf(data[0], paged);
  std::uint32_t s = start, e = std::uint32_t(data[1] << 8 | data[2]);
  const bool prepared = supplyOn_;

  out.push_back(std::string("~00") + titleOf(op) + "...");
  auto finish = [&](std::uint16_t checksum, const std::string& result) {
    // Progress in steps of 128 bytes, the last record at the end address.
    if (e >= s) {
      for (std::uint32_t a = s; a < e; a += 0x80) out.push_back("~10" + hex4(a));
      out.push_back("~10" + hex4(e));
    }
    out.push_back("CSUM = " + hex4(checksum) + (usb ? "~" : ""));
    out.push_back(result + "~");
    out.push_back("~70");
    return out;
  };
  if (op == Op::Unknown) return finish(0, "Command Fail");
  // Checked before the supplies, so a bad range reports Address Fail even when unprepared. memory
  // must hold at least e + 1 bytes.
  if (e < s || e >= kSize) return finish(0, "Address Fail");
  // The paged form drives the programming supplies only once they were set up.
  if (paged && !prepared) return finish(0, "Supply Fail");
  const bool unreadable = readProtected || fault == PartFault::Protected;

  switch (op) {
    case Op::Copy:
      if (unreadable) return finish(0, "Read protected Fail");
      for (std::uint32_t a = s; a <= e; ++a) memory[a] = part_[a];
      return finish(sum(part_, s, e), "Copy OK");
    case Op::Program: {
      if (hardLocked) return finish(sum(part_, s, e), "Hard lock Fail");
      // Programming only clears bits: a byte that needs a bit set back is not blank.
      bool blank = fault != PartFault::NotBlank;
      // Every bit that memory needs set must still be set in the part. For example, part 0xF0 with
      // memory 0x0F fails.
      for (std::uint32_t a = s; a <= e && blank; ++a) blank = (part_[a] & memory[a]) == memory[a];
      if (!blank) return finish(sum(part_, s, e), "Blank check Fail");
      for (std::uint32_t a = s; a <= e; ++a) part_[a] &= memory[a];
      // Bit 0 of the first byte is flipped after programming, so the comparison below fails.
      if (fault == PartFault::Verify) part_[s] ^= 0x01;
      bool same = true;
      for (std::uint32_t a = s; a <= e && same; ++a) same = part_[a] == memory[a];
      return finish(sum(part_, s, e), same ? "Program OK" : "Verify Fail");
    }
    case Op::VerifyMemory: return finish(sum(memory, s, e), "Memory OK");
    case Op::VerifyDevice:
      if (unreadable) return finish(0, "Read protected Fail");
      return finish(sum(part_, s, e), "Device OK");
    case Op::ReadProtect:
      readProtected = true;
      return finish(0, "Protection OK");
    case Op::Erase:
      if (hardLocked) return finish(sum(part_, s, e), "Hard lock Fail");
      for (std::uint32_t a = s; a <= e; ++a) part_[a] = 0xFF;
      readProtected = ldcProtected = smartDone = false;
      // The first byte stays 0x00 after erasing, so a later Program that needs any bit of it set
      // fails its blank check.
      if (fault == PartFault::NotBlank) part_[s] = 0x00;
      return finish(sum(part_, s, e), "Erase OK");
    case Op::Smart:
      smartDone = true;
      return finish(sum(part_, s, e), "SMART OK");
    case Op::Ldc:
      ldcProtected = true;
      return finish(0, "LDC OK");
    case Op::HardLock:
      hardLocked = true;
      return finish(0, "Hard lock OK");
    default: return finish(0, "Command Fail");
  }
}

}  // namespace korsim
