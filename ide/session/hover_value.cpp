#include "ide/session/hover_value.h"

#include <cctype>
#include <cstdio>

#include "ide/link/protocol.h"
#include "ide/session/debugger.h"
#include "ide/session/startup.h"

namespace tarvik {

namespace {

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The program's symbol of that name: the exact spelling first, then any case.
const SymbolEntry* FindSymbol(const DebugInfo& info, const std::string& name) {
  const SymbolEntry* anyCase = nullptr;
  for (const SymbolEntry& s : info.symbols()) {
    if (s.name == name) return &s;
    if (!anyCase && SameName(s.name, name)) anyCase = &s;
  }
  return anyCase;
}

std::string Number(std::uint32_t v, int digits) { return SourceHex(v, digits) + " (" + std::to_string(v) + ")"; }

int AddressDigits(const DebugInfo& info) { return info.wideAddress() ? 5 : 4; }

// A register the device lists by name; bit fields (entries of a one-per-line
// group with a shift and mask) are not registers of their own here: their
// short names ("C", "Z") are condition codes in the sources.
const RegisterEntry* FindDeviceRegister(const RegisterModel& device, const std::string& name) {
  for (const RegisterGroup& g : device.groups) {
    const bool fields = g.flags & kGroupOnePerLine;
    for (const RegisterEntry& e : g.entries)
      if (SameName(e.name, name) && !(fields && e.mask != 0 && e.mask != 0xFF)) return &e;
  }
  return nullptr;
}

// The bit fields the device describes for the register at that page and address.
std::string BitFields(const RegisterModel& device, const RegisterEntry& reg, int value) {
  std::string line;
  for (const RegisterGroup& g : device.groups) {
    if (!(g.flags & kGroupOnePerLine)) continue;
    for (const RegisterEntry& e : g.entries) {
      if (e.address != reg.address || e.readPage != reg.readPage || e.mask == 0 || e.mask == 0xFF) continue;
      const unsigned shift = e.shift & 0x1F;
      const unsigned field = (static_cast<unsigned>(value) & e.mask) >> shift;
      const unsigned width = static_cast<unsigned>(e.mask) >> shift;
      line += (line.empty() ? "" : "  ") + e.name + "=" + (width == 1 ? std::to_string(field) : SourceHex(field, 1));
    }
  }
  return line;
}

std::optional<std::string> RegisterValue(const RegisterModel& device, const RegisterEntry& reg, const HoverReads& reads,
                                         const std::string& shownName) {
  if (reg.readPage == 0 || !reads.readRegister) return std::nullopt;
  const std::optional<int> read = reads.readRegister(reg.readPage, reg.address);
  if (!read) return std::nullopt;
  const bool nibble = device.NibbleReadPage(reg.readPage);
  const unsigned v = static_cast<unsigned>(*read) & (nibble ? 0x0F : 0xFF);
  char where[64];
  std::snprintf(where, sizeof where, "register page %02X at %s", reg.readPage, SourceHex(reg.address, 2).c_str());
  std::string text = shownName + " = " + Number(v, nibble ? 1 : 2) + ", " + where;
  const std::string bits = BitFields(device, reg, static_cast<int>(v));
  if (!bits.empty()) text += "\nbits: " + bits;
  return text;
}

// The device register at an address of the register file (the first one listed).
const RegisterEntry* RegisterAt(const RegisterModel& device, std::uint32_t address) {
  for (const RegisterGroup& g : device.groups)
    for (const RegisterEntry& e : g.entries)
      if (e.address == address && e.readPage != 0 && !(g.flags & kGroupOnePerLine)) return &e;
  return nullptr;
}

}  // namespace

std::string SourceHex(std::uint32_t value, int digits) {
  char x[16];
  std::snprintf(x, sizeof x, "%0*X", digits, value);
  return (std::isalpha(static_cast<unsigned char>(x[0])) ? "0" : "") + std::string(x) + "H";
}

std::optional<std::string> HoverValueText(const std::string& word, const DebugInfo& info, const RegisterModel* device,
                                          const HoverReads& reads) {
  const bool indirect = word.size() > 2 && word.front() == '[' && word.back() == ']';
  const std::string name = indirect ? word.substr(1, word.size() - 2) : word;
  if (name.empty()) return std::nullopt;
  const SymbolEntry* s = FindSymbol(info, name);
  if (indirect) {
    if (!s) return std::nullopt;
    // A constant names a register of the register file; a label or data,
    // program memory.
    if ((s->kind == 2 || s->kind == 3) && device) {
      const RegisterEntry* r = RegisterAt(*device, s->numeric);
      if (!r) return std::nullopt;
      return RegisterValue(*device, *r, reads, word + " (" + r->name + ")");
    }
    if (!reads.readProgram) return std::nullopt;
    const Bytes b = reads.readProgram(s->numeric, 1);
    if (b.size() != 1) return std::nullopt;
    return word + " = " + Number(b[0], 2) + ", program memory at " + SourceHex(s->numeric, AddressDigits(info));
  }
  if (s) {
    const std::string at = SourceHex(s->numeric, AddressDigits(info));
    switch (s->kind) {
      case 2:
      case 3:
        return s->name + " = " + Number(s->numeric, s->numeric > 0xFF ? 4 : 2) + ", constant";
      case 4:
      case 5:
      case 6: {
        const std::size_t n = s->kind == 4 ? 1 : s->kind == 5 ? 2 : 4;
        const Bytes b = reads.readProgram ? reads.readProgram(s->numeric, n) : Bytes{};
        if (b.size() != n) return std::nullopt;
        // As the watch window reads them: a dw low byte first, a dl high byte first.
        std::uint32_t v = 0;
        if (n == 2) v = b[0] | (b[1] << 8);
        else for (std::uint8_t x : b) v = (v << 8) | x;
        return s->name + " = " + Number(v, static_cast<int>(n) * 2) + ", program memory at " + at;
      }
      default:
        return s->name + " = " + at + " (" + std::to_string(s->numeric) + "), address in program memory";
    }
  }
  if (device)
    if (const RegisterEntry* r = FindDeviceRegister(*device, name)) return RegisterValue(*device, *r, reads, r->name);
  return std::nullopt;
}

std::optional<std::string> Debugger::HoverValue(const std::string& word) {
  // Only a halted target answers without disturbing a run or a command.
  if (!session_.debugActive || debugState() != Halted || link_.commandActive()) return std::nullopt;
  ActiveScope busy(link_);
  HoverReads reads;
  reads.readRegister = [this](std::uint8_t page, std::uint16_t address) -> std::optional<int> {
    const Result<int> v = link_.ReadRegister(page, address);
    if (!v) return std::nullopt;
    return *v;
  };
  reads.readProgram = [this](std::uint32_t address, std::size_t count) {
    const Result<Bytes> b = link_.ReadMemory(address, wire::kSpaceProgram, count);
    return b ? *b : Bytes{};
  };
  return HoverValueText(word, info_, device, reads);
}

}  // namespace tarvik
