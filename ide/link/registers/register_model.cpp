/*
 * Loads a device description into a RegisterModel. The file is a series of length-prefixed
 * records, and Parse walks them as lines. Each "Group" line picks the parser for the lines that
 * follow: system-file prefixes, the flash map, or register entries with page lists and memory-map
 * lines. After the walk, findNamedEntries locates the PASR entries, the stack top and the EMT
 * register. UnusableReason judges the result, and LoadDeviceDescription finds the file, reads it,
 * parses it and reports why it was refused. The segment helpers at the end turn an entry's pages
 * or address into a segment byte for a device family.
 */
#include "ide/link/registers/register_model.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "ide/link/status.h"
#include "tools/common/readfile.h"

namespace tarvik {

namespace {

std::string Upper(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

std::string TrimBlanks(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return std::string(s.substr(b, e - b));
}

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool IsAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// At most eight digits, so the value always fits 32 bits; "1F" gives 31, and empty or non-hex text
// gives nullopt.
std::optional<uint32_t> Hex(std::string_view s) {
  if (s.empty() || s.size() > 8) return std::nullopt;
  uint32_t v = 0;
  for (char c : s) {
    if (!IsHex(c)) return std::nullopt;
    v = v * 16 + static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                                                    : (std::toupper(c) - 'A' + 10));
  }
  return v;
}

// Characters [from, from+len) of a line, 0-based; shorter lines give less.
std::string_view Chars(std::string_view line, size_t from, size_t len = std::string_view::npos) {
  if (from >= line.size()) return {};
  return line.substr(from, len);
}

// word must already be upper case, since only the line's side is upper-cased.
bool StartsWithNoCase(std::string_view line, std::string_view word) {
  return line.size() >= word.size() && Upper(line.substr(0, word.size())) == word;
}

// Words separated by anything but letters and digits.
std::vector<std::string> AlnumWords(std::string_view line) {
  // For example, "MODE, FMCR 5A" gives MODE, FMCR and 5A.
  std::vector<std::string> w;
  std::string cur;
  for (char c : line) {
    if (IsAlnum(c)) cur += c;
    else if (!cur.empty()) w.push_back(std::move(cur)), cur.clear();
  }
  if (!cur.empty()) w.push_back(cur);
  return w;
}

// Runs of blanks count as one separator, and leading or trailing blanks give no empty fields.
std::vector<std::string> BlankFields(std::string_view line) {
  std::vector<std::string> f;
  std::string cur;
  for (char c : line) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (!cur.empty()) f.push_back(std::move(cur)), cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) f.push_back(cur);
  return f;
}

// One-per-line groups: every single space ends a field.
std::vector<std::string> SpaceFields(std::string_view line) {
  // Starts with one empty field, so "a  b" gives "a", "", "b", and an empty line gives one empty
  // field.
  std::vector<std::string> f(1);
  for (char c : line) {
    if (c == ' ') f.emplace_back();
    else if (c != '\r' && c != '\n') f.back() += c;
  }
  return f;
}

GroupType TypeOfName(const std::string& upperName) {
  if (upperName == "WORKING REGISTER") return GroupType::Working;
  if (upperName == "SYSTEM REGISTER") return GroupType::System;
  if (upperName == "CONTROL REGISTER") return GroupType::Control;
  if (upperName == "STACK") return GroupType::Stack;
  if (upperName == "POINT REGISTER") return GroupType::Point;
  return GroupType::Generic;
}

constexpr size_t kMaxNameLength = 30;
constexpr size_t kMaxGroupNameLength = 100;

}  // namespace

// For example, "\x03abc\x1A\x1A" gives the single record "abc"; the trailing 0x1A bytes are not
// read as a length byte.
std::vector<std::string> ReadDeviceRecords(std::string_view bytes, DeviceRecordCut* cut) {
  std::vector<std::string> lines;
  if (cut) *cut = {};
  // Tools of the DOS days ended a file with an end-of-file mark, or padded its
  // last block with them; that is the end, not a record.
  const size_t lastByte = bytes.find_last_not_of('\x1A');
  const size_t end = lastByte == std::string_view::npos ? 0 : lastByte + 1;
  size_t pos = 0;
  while (pos < end) {
    size_t len = static_cast<unsigned char>(bytes[pos]);
    // The length check uses the whole buffer, not the trimmed end, so a record may still use 0x1A
    // bytes as its content.
    if (pos + 1 + len > bytes.size()) {
      // A record shorter than its length byte ends the file.
      if (cut) *cut = {lines.size() + 1, pos, len, bytes.size() - pos - 1};
      break;
    }
    std::string line(bytes.substr(pos + 1, len));
    // The top bit of every character is cleared, so each record reads as 7-bit text.
    for (char& c : line) c = static_cast<char>(static_cast<unsigned char>(c) & 0x7F);
    lines.push_back(std::move(line));
    pos += 1 + len;
  }
  return lines;
}

std::string WriteDeviceRecords(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) {
    // Lines are cut to 255 bytes, because the length has to fit in the single byte before them.
    std::string t = l.size() > 255 ? l.substr(0, 255) : l;
    out += static_cast<char>(t.size());
    out += t;
  }
  return out;
}

// For example, a name like "5xC…" gives mode 1 and "4xC…" gives mode 2; any name shorter than
// three characters, starting with V, or without C as its third character gives 0.
int RegisterModel::RegisterModeFor(std::string_view device) {
  if (device.size() < 3 || device[0] == 'V' || device[0] == 'v') return 0;
  if (device[2] != 'C' && device[2] != 'c') return 0;
  return device[0] == '5' ? 1 : 2;
}

// Everything else is reset, but the register mode survives, so the nibble-page tests keep working
// after a Clear.
void RegisterModel::Clear() {
  int mode = registerMode;
  *this = RegisterModel();
  registerMode = mode;
}

// Nibble pages exist only in mode 1; in every other mode all pages hold whole bytes.
bool RegisterModel::NibbleReadPage(uint8_t p) const {
  return registerMode == 1 && (p == 4 || (p >= 7 && p <= 10) || (p >= 22 && p <= 32));
}

bool RegisterModel::NibbleWritePage(uint8_t p) const {
  return registerMode == 1 && (p == 8 || (p >= 11 && p <= 14) || (p >= 26 && p <= 36));
}

// A nibble page gives one digit ("A"), any other page gives two ("3F").
std::string RegisterModel::ValueText(uint8_t readPage, uint8_t value) const {
  static const char* kDigits = "0123456789ABCDEF";
  if (NibbleReadPage(readPage)) return std::string(1, kDigits[value & 0x0F]);
  return {kDigits[value >> 4], kDigits[value & 0x0F]};
}

const RegisterEntry* RegisterModel::Entry(int g, int e) const {
  if (g < 0 || g >= static_cast<int>(groups.size())) return nullptr;
  const auto& en = groups[g].entries;
  if (e < 0 || e >= static_cast<int>(en.size())) return nullptr;
  return &en[e];
}

// Reuses the const lookup, so both overloads share the same bounds checks.
RegisterEntry* RegisterModel::Entry(int g, int e) {
  return const_cast<RegisterEntry*>(static_cast<const RegisterModel*>(this)->Entry(g, e));
}

// Where Parse is in the file: the section and the group the lines belong to,
// and the line number problems are noted with.
struct RegisterModel::ParseState {
  enum class Mode { None, Prefixes, FlashMap, Registers } mode = Mode::None;
  int cur = -1;  // group the lines belong to
  size_t lineNo = 0;
  char modelDigit = '0';
  // Points at the model's own problem list, so notes made during the parse stay in the model.
  std::vector<std::string>& problems;

  void problem(const std::string& what, const std::string& line) {
    problems.push_back("line " + std::to_string(lineNo) + ": " + what + ": " + line);
  }
};

void RegisterModel::Parse(std::string_view bytes, std::string_view device, int emulatorModel) {
  // The register mode is set after Clear and before the lines are read, because findNamedEntries
  // picks the stack group's name from it.
  Clear();
  registerMode = RegisterModeFor(device);
  deviceName = std::string(device);
  // Only the low four bits of the emulator model become the digit, e.g. model 3 gives '3'.
  ParseState st{.modelDigit = static_cast<char>('0' + (emulatorModel & 0x0F)), .problems = problems};

  const std::vector<std::string> records = ReadDeviceRecords(bytes, &cut);
  lineCount = records.size();
  for (const std::string& raw : records) {
    ++st.lineNo;
    std::string line = raw;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    // Group lines are checked before blank lines are skipped, and they switch the mode even after
    // a bad group.
    if (StartsWithNoCase(line, "GROUP")) {
      parseGroupLine(line, st);
      continue;
    }
    if (TrimBlanks(line).empty()) continue;
    switch (st.mode) {
      case ParseState::Mode::None:
        break;  // before the first group, or after a bad group line
      case ParseState::Mode::Prefixes: parsePrefixLine(line, st); break;
      case ParseState::Mode::FlashMap: parseFlashMapLine(line, st); break;
      case ParseState::Mode::Registers: parseRegisterLine(line, st); break;
    }
  }

  findNamedEntries();
  // Only the first 64 KiB are checked, and only when no group was found, for a leading "GROUP" or
  // one at the start of a line.
  if (groups.empty()) {
    // The lines of a description saved as text instead of records: the
    // record reader then finds nothing that begins with "Group".
    const std::string u = Upper(bytes.substr(0, std::min<size_t>(bytes.size(), 1 << 16)));
    looksLikeText = u.rfind("GROUP", 0) == 0 || u.find("\nGROUP") != std::string::npos;
  }
  loaded = true;
}

// "Group NN name": group 00 holds the system-file prefixes, 43 the flash map,
// every other code a register group.
void RegisterModel::parseGroupLine(const std::string& line, ParseState& st) {
  // The code is read from columns 6–7, after "Group "; anything other than exactly two hex digits
  // there ends the current section.
  auto code = Hex(Chars(line, 6, 2));
  if (!code || Chars(line, 6, 2).size() != 2) {
    st.problem("group line without a hex code", line);
    st.mode = ParseState::Mode::None;
    st.cur = -1;
    return;
  }
  std::string name;
  // The name runs from column 10 up to, but not including, the line's last character, and is then
  // trimmed.
  if (line.size() > 11) name = TrimBlanks(std::string_view(line).substr(10, line.size() - 11));
  if (name.size() > kMaxGroupNameLength) name.resize(kMaxGroupNameLength);
  // Code 00 opens the prefix section and creates no group, so later register lines find no current
  // group.
  if (*code == 0x00) {
    st.mode = ParseState::Mode::Prefixes;
    st.cur = -1;
    return;
  }
  RegisterGroup g;
  g.name = name;
  // The flash map group gets fixed flags; any other group's code becomes its flags byte as it
  // stands.
  if (*code == 0x43) {
    g.flags = 0x42;
    g.type = GroupType::Generic;
    st.mode = ParseState::Mode::FlashMap;
  } else {
    g.flags = static_cast<uint8_t>(*code);
    g.type = TypeOfName(Upper(name));
    st.mode = ParseState::Mode::Registers;
  }
  groups.push_back(std::move(g));
  const int cur = st.cur = static_cast<int>(groups.size()) - 1;
  int* slot = nullptr;
  switch (groups[cur].type) {
    case GroupType::Working: slot = &workingGroup; break;
    case GroupType::System: slot = &systemGroup; break;
    case GroupType::Control: slot = &controlGroup; break;
    case GroupType::Stack: slot = &stackGroup; break;
    case GroupType::Point: slot = &pointGroup; break;
    default: break;
  }
  // Only the first group of each type is recorded; later groups with the same name keep their
  // entries but are not looked up by type.
  if (slot && *slot < 0) *slot = cur;
}

// A system-file prefix: the first of each kind for this emulator model counts.
void RegisterModel::parsePrefixLine(const std::string& line, const ParseState& st) {
  const char modelDigit = st.modelDigit;
  std::string u = Upper(line);
  // The second character must be the emulator model digit; with '3', "S3ABCxyz" gives "S3ABC".
  if (u.size() >= 5 && u[1] == modelDigit) {
    std::string prefix = std::string(1, u[0]) + modelDigit + u.substr(2, 3);
    // Lines starting with S fill eosPrefix and any other letter fills eidPrefix, each only once.
    if (u[0] == 'S') {
      if (eosPrefix.empty()) eosPrefix = prefix;
    } else if (eidPrefix.empty()) {
      eidPrefix = prefix;
    }
  }
}

void RegisterModel::lookupRegister(const std::string& name, FlashRegister& reg, ParseState& st) {
  // Only entries parsed before this line can be found, so the flash map must come after the groups
  // it names.
  auto [g, e] = FindRegister(name);
  reg.group = g;
  reg.entry = e;
  if (g < 0) st.problems.push_back("line " + std::to_string(st.lineNo) + ": register " + name + " is not described before it is used");
}

// A line of the flash map: memory bounds, the flash registers and the sector size.
void RegisterModel::parseFlashMapLine(const std::string& line, ParseState& st) {
  auto w = AlnumWords(line);
  if (w.empty()) return;
  std::string k = Upper(w[0]);
  auto hexWord = [&](size_t i) -> std::optional<uint32_t> {
    if (i >= w.size()) return std::nullopt;
    return Hex(w[i]);
  };
  auto regAndValue = [&](FlashRegister& reg) {
    // The problem is noted and the rest of the line is skipped.
    if (w.size() < 2) return st.problem("register name missing", line);
    lookupRegister(w[1], reg, st);
    auto v = hexWord(2);
    if (!v) return st.problem("value missing", line);
    // The value is cut to its low byte.
    reg.value = static_cast<uint8_t>(*v);
  };
  // Recognised by the line's beginning, SECTORH/SECTORL before SECTOR.
  std::string u = Upper(line);
  if (u.rfind("SADDR", 0) == 0 || u.rfind("EADDR", 0) == 0) {
    auto v = hexWord(1);
    if (!v) {
      st.problem("address missing", line);
      return;
    }
    bool start = u[0] == 'S';
    (start ? programStart : programEnd) = *v;
    std::string gname = Upper(groups[st.cur].name);
    if (gname == "DATA(EEPROM)") (start ? eepromStart : eepromEnd) = *v;
    else if (gname == "FLASH") {
      (start ? flashStart : flashEnd) = *v;
      // For example, start 0x8000 and end 0xFFFF give 0x8000. The size uses the start known at
      // this point, so SADDR must come before EADDR; an end below the start gives 0.
      if (!start) flashSize = flashEnd >= flashStart ? flashEnd - flashStart + 1 : 0;
    } else {
      (start ? extStart : extEnd) = *v;
    }
  } else if (u.rfind("MODE", 0) == 0) regAndValue(flashMode);
  else if (u.rfind("ERASE", 0) == 0) regAndValue(flashErase);
  else if (u.rfind("ENABLE", 0) == 0) regAndValue(flashEnable);
  else if (u.rfind("DISABLE", 0) == 0) regAndValue(flashDisable);
  else if (u.rfind("SECERASE", 0) == 0) regAndValue(flashSecErase);
  else if (u.rfind("SECTORH", 0) == 0) {
    // A SECTORH or SECTORL line without a name is ignored without a note.
    if (w.size() >= 2) lookupRegister(w[1], flashSectorH, st);
  } else if (u.rfind("SECTORL", 0) == 0) {
    if (w.size() >= 2) lookupRegister(w[1], flashSectorL, st);
  } else if (u.rfind("SECTOR", 0) == 0) {
    auto v = hexWord(1);
    if (v) sectorSize = *v;
    else st.problem("sector size missing", line);
  } else {
    st.problem("unknown keyword", line);
  }
}

// A line of a register group: a page list, a memory-map line, or register entries.
void RegisterModel::parseRegisterLine(const std::string& line, ParseState& st) {
  RegisterGroup& g = groups[st.cur];
  std::string u = Upper(line);
  // Each run of hex digits after column 5 is one page, and only its low byte is kept; "PAGE 00 01
  // 1F" gives 0, 1 and 0x1F. Runs longer than eight digits keep their last eight so Hex cannot
  // fail.
  if (g.paged() && u.rfind("PAGE", 0) == 0) {
    std::vector<uint8_t> pages;
    std::string run;
    for (char c : std::string_view(line).substr(std::min<size_t>(5, line.size()))) {
      if (IsHex(c)) run += c;
      else if (!run.empty()) pages.push_back(static_cast<uint8_t>(*Hex(run.substr(run.size() > 8 ? run.size() - 8 : 0)))), run.clear();
    }
    if (!run.empty()) pages.push_back(static_cast<uint8_t>(*Hex(run.substr(run.size() > 8 ? run.size() - 8 : 0))));
    g.pageLists.push_back(std::move(pages));
    return;
  }
  // Memory-map lines are consumed first; any other line in such a group lists registers.
  if ((g.flags & kGroupMemoryMap) && parseMemoryMapLine(g, line, st)) return;
  auto addEntry = [&](const std::vector<std::string>& f, size_t at, bool withBits) {
    auto rp = Hex(f[at]), wp = Hex(f[at + 1]), ad = Hex(f[at + 2]);
    // Fields are read page, write page, address, an unchecked fourth field, then a required name;
    // pages must fit a byte and the address 16 bits.
    if (!rp || !wp || !ad || *rp > 0xFF || *wp > 0xFF || *ad > 0xFFFF || f[at + 4].empty()) {
      st.problem("bad register entry", line);
      return;
    }
    RegisterEntry e;
    e.flags = g.flags;
    e.readPage = static_cast<uint8_t>(*rp);
    e.writePage = static_cast<uint8_t>(*wp);
    e.address = static_cast<uint16_t>(*ad);
    e.name = f[at + 4].substr(0, kMaxNameLength);
    e.alias = e.name;
    if (withBits && f.size() > at + 5 && !f[at + 5].empty()) {
      auto bits = Hex(f[at + 5]);
      if (!bits || *bits > 0xFFFF) st.problem("bad shift and mask", line);
      else e.shift = static_cast<uint8_t>(*bits >> 8), e.mask = static_cast<uint8_t>(*bits);
    }
    g.entries.push_back(std::move(e));
  };
  if (g.flags & kGroupOnePerLine) {
    auto f = SpaceFields(line);
    if (f.size() < 5) st.problem("register entry with fewer than five fields", line);
    else addEntry(f, 0, true);
  } else {
    auto f = BlankFields(line);
    // A leftover is noted, but the whole entries before it are still added.
    if (f.size() % 5 != 0) st.problem("fields left over after the last whole entry", line);
    for (size_t i = 0; i + 5 <= f.size(); i += 5) addEntry(f, i, false);
  }
}

// The stack pointer, ROM size and address lines of a memory-map group; false
// when the line is none of them (then it lists registers).
bool RegisterModel::parseMemoryMapLine(const RegisterGroup& g, const std::string& line, ParseState& st) {
  const std::string u = Upper(line);
  if (u.rfind("SP", 0) == 0) {
    auto page = Hex(Chars(line, 5, 2));
    auto addr = Hex(Chars(line, 11, 4));
    // The page is read from columns 5–6 and the address from columns 11–14.
    if (!page || !addr) st.problem("bad stack pointer line", line);
    else spPage = static_cast<uint8_t>(*page), spAddress = static_cast<uint16_t>(*addr);
    // Returns true even for a bad line, so it is never also taken as register entries.
    return true;
  }
  if (u.rfind("ROM", 0) == 0) {
    auto v = Hex(TrimBlanks(Chars(line, 10)));
    if (!v) st.problem("bad ROM size", line);
    else romSize = *v;
    return true;
  }
  if (u.rfind("SADDR", 0) == 0 || u.rfind("EADDR", 0) == 0) {
    auto w = AlnumWords(line);
    auto v = w.size() >= 2 ? Hex(w[1]) : std::nullopt;
    if (!v) {
      st.problem("address missing", line);
      return true;
    }
    bool start = u[0] == 'S';
    std::string gname = Upper(g.name);
    if (gname == "DATA(EEPROM)") (start ? eepromStart : eepromEnd) = *v;
    else if (gname == "FLASH") {
      (start ? flashStart : flashEnd) = *v;
      if (!start) flashSize = flashEnd >= flashStart ? flashEnd - flashStart + 1 : 0;
    } else {
      (start ? extStart : extEnd) = *v;
    }
    return true;
  }
  return false;
}

// PASR entries, the stack top, the EMT register.
void RegisterModel::findNamedEntries() {
  auto indexIn = [&](int g, std::string_view name) {
    if (g < 0) return -1;
    const auto& en = groups[g].entries;
    for (size_t i = 0; i < en.size(); ++i)
      if (Upper(en[i].name) == name) return static_cast<int>(i);
    return -1;
  };
  pointPasr = indexIn(pointGroup, "PASR");
  systemPasr = indexIn(systemGroup, "PASR");
  // The stack top is the last entry's address in the group named BANK0 in mode 1 or PAGE0
  // otherwise, capped at 255; it stays 255 when no such group has entries.
  const std::string stackPage = registerMode == 1 ? "BANK0" : "PAGE0";
  stackTop = 255;
  for (const RegisterGroup& g : groups)
    if (Upper(g.name) == stackPage) {
      if (!g.entries.empty()) stackTop = std::min<uint16_t>(g.entries.back().address, 255);
      break;
    }
  // EMT is looked for only when a ROM size or an EEPROM start was given, in the control group
  // before the system group.
  if (romSize != 0 || eepromStart != 0) {
    for (int g : {controlGroup, systemGroup}) {
      int e = indexIn(g, "EMT");
      if (e >= 0) {
        emtGroup = g;
        emtEntry = e;
        break;
      }
    }
  }
}

std::string RegisterModel::UnusableReason() const {
  // Checks run in order, and the first that applies gives the reason; an empty string means the
  // model can be used.
  if (lineCount == 0 && cut.record == 0) return "the file is empty";
  // Without a single group line the bytes are something else altogether; a cut
  // record is then only a symptom of that.
  if (groups.empty()) {
    if (looksLikeText)
      return "it holds plain text lines; a device description is a series of records, "
             "each a length byte and its line";
    return "it is not a device description: no line begins with \"Group\"";
  }
  if (cut.record != 0)
    return "the file is cut short: record " + std::to_string(cut.record) + " (at byte " +
           std::to_string(cut.offset) + ") should hold " + std::to_string(cut.wanted) +
           " bytes, but only " + std::to_string(cut.left) + " are left";
  // A single group with an entry is enough; problems noted along the way do not make the model
  // unusable.
  for (const RegisterGroup& g : groups)
    if (!g.entries.empty()) return {};
  std::string why = "no group lists a register";
  if (!problems.empty()) why += " (" + problems.front() + ")";
  return why;
}

int RegisterModel::FindGroup(std::string_view label) {
  std::string u = Upper(label);
  for (size_t i = 0; i < groups.size(); ++i)
    if (Upper(groups[i].name) == u) return static_cast<int>(i);
  // "NAME (PageNN)" as the memory window writes a paged group's space.
  auto p = u.rfind("PAGE");
  // p < 2 leaves room for " (" before PAGE, and p + 6 for the two page digits; "SFR (Page1F)"
  // gives the group "SFR" and page 0x1F.
  if (p == std::string::npos || p < 2 || p + 6 > u.size()) return -1;
  auto page = Hex(std::string_view(u).substr(p + 4, 2));
  if (!page) return -1;
  std::string name = u.substr(0, p - 2);
  for (size_t i = 0; i < groups.size(); ++i)
    if (Upper(groups[i].name) == name) {
      // Setting the current page is a side effect of this lookup, and it happens only when the
      // name matches a group.
      currentPage = static_cast<uint8_t>(*page);
      return static_cast<int>(i);
    }
  return -1;
}

// Case-insensitive, and the first match in group and entry order wins; {-1, -1} means no match.
std::pair<int, int> RegisterModel::FindRegister(std::string_view name) const {
  std::string u = Upper(name);
  for (size_t g = 0; g < groups.size(); ++g)
    for (size_t e = 0; e < groups[g].entries.size(); ++e)
      if (Upper(groups[g].entries[e].name) == u) return {static_cast<int>(g), static_cast<int>(e)};
  return {-1, -1};
}

// Unlike the lookups above, this match is case-sensitive.
int RegisterModel::FindGroupContaining(std::string_view text) const {
  for (size_t g = 0; g < groups.size(); ++g)
    if (groups[g].name.find(text) != std::string::npos) return static_cast<int>(g);
  return -1;
}

std::string FindDeviceFile(const std::string& deviceDir, const std::string& device) {
  // A name with a slash is refused, so the search stays inside the device directory.
  if (device.empty() || device.find('/') != std::string::npos) return "";
  std::string want = Upper(device + ".Dev");
  std::string dir = deviceDir.empty() ? "." : deviceDir;
  // Looked at, not opened: opening a FIFO of that name would wait for a writer.
  auto isFile = [](const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
  };
  std::string exact = dir + "/" + device + ".Dev";
  if (isFile(exact)) return exact;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return "";
  std::string found;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    // Among names that differ only in case, the smallest in byte order wins, so the result does
    // not depend on readdir order.
    if (Upper(n) == want && isFile(dir + "/" + n) && (found.empty() || n < found)) found = n;
  }
  ::closedir(d);
  return found.empty() ? "" : dir + "/" + found;
}

bool LoadDeviceDescription(RegisterModel& model, const std::string& deviceDir, const std::string& device,
                           int emulatorModel, const Notify& notify, std::string* error) {
  // The model is cleared and given its mode even when no file is found.
  model.Clear();
  model.registerMode = RegisterModel::RegisterModeFor(device);
  const std::string path = FindDeviceFile(deviceDir, device);
  if (path.empty()) {
    if (error)
      *error = "cannot find the device description \"" + device + ".Dev\" in " +
               (deviceDir.empty() ? "." : deviceDir);
    if (notify)
      notify("Warning", "Cannot find Deivce File!!!\r\nConfirm project information.",
             NoticeKind::Warning);
    return false;
  }
  // A reader's message names the file itself; a reason from the parse does not.
  auto refuse = [&](const std::string& what, bool namesFile) {
    // The model is cleared, so a refused file leaves no groups behind.
    model.Clear();
    const std::string line = namesFile ? what : path + ": " + what;
    if (error) *error = line;
    if (notify)
      notify("Warning",
             (namesFile ? "Cannot use Device File: " + what
                        : "Cannot use Device File \"" + path + "\": " + what) +
                 ".\r\nConfirm project information.",
             NoticeKind::Warning);
    return false;
  };
  std::string bytes, readError;
  if (!ReadFileLimited(path, kMaxSettingsFileSize, &bytes, &readError)) return refuse(readError, true);
  model.Parse(bytes, device, emulatorModel);
  if (std::string why = model.UnusableReason(); !why.empty()) return refuse(why, false);
  // filePath is set only on success.
  model.filePath = path;
  return true;
}

uint8_t SegmentCode(std::string_view family, uint8_t rp, uint8_t wp) {
  bool kor4 = Upper(family) == "KOR4";
  // A non-zero read page decides the code; the write page is used only when the read page is 0.
  // For example, KOR4 read page 12 gives 5 and read page 25 gives 7.
  if (rp != 0) {
    uint8_t p = rp;
    if (!kor4) return p == 1 ? 1 : p == 2 ? 0 : 0xFF;
    if (p == 1 || p == 8) return 0;
    if (p == 2 || p == 7) return 1;
    if (p == 3 || p == 4) return 15;
    if (p == 5 || p == 9) return 2;
    if (p == 6) return 3;
    if (p >= 10 && p <= 21) return static_cast<uint8_t>(p - 7);
    if (p >= 22 && p <= 32) return static_cast<uint8_t>(p - 18);
    return 255;
  }
  uint8_t p = wp;
  // For other families only write pages 4, 5 and 7 map to a code; every other page gives 0xFF.
  if (!kor4) return p == 4 ? 1 : (p == 5 || p == 7) ? 0 : 0xFF;
  if (p == 5 || p == 6 || p == 12) return 0;
  if (p == 7 || p == 8) return 15;
  if (p == 9) return 2;
  if (p == 10) return 3;
  if (p == 11) return 1;
  if (p >= 13 && p <= 25) return static_cast<uint8_t>(p - 11);
  if (p >= 26 && p <= 36) return static_cast<uint8_t>(p - 22);
  return 255;
}

uint8_t RegisterSegmentByte(std::string_view family, const RegisterEntry& e) {
  uint8_t code = SegmentCode(family, e.readPage, e.writePage);
  // KOR4 keeps the low four bits, so 255 becomes 0x0F; other families shift left by 5, so 1 gives
  // 0x20 and 0xFF gives 0xE0.
  if (Upper(family) == "KOR4") return code & 0x0F;
  return static_cast<uint8_t>(code << 5);
}

uint8_t AddressSegmentByte(std::string_view family, const RegisterGroup& g, uint32_t address) {
  // Bits 8–11 come from the group's first entry address; for example, 0x0312 gives 3, and a group
  // with no entries gives 0.
  uint8_t bits = g.entries.empty() ? 0 : static_cast<uint8_t>((g.entries.front().address >> 8) & 0x0F);
  if (Upper(family) == "KOR4") return bits;
  // For other families, addresses from 192 up add 80 and lower ones add 64; with bits 3, address
  // 200 gives 83.
  return static_cast<uint8_t>(bits + (address >= 192 ? 80 : 64));
}

}  // namespace tarvik
